/*
 * Loads the connection library at run time and presents one of its connection handles as a stream.
 * A new connection binds the library if needed, asks whether access is enabled, and only then
 * obtains a handle; later operations pass that handle through the shared table of entry points. A
 * handle of 0 means no connection, and the operations then do nothing. Unbinding belongs after the
 * last connection has been given up.
 */
#include "server/common/protocol/orvClientConn.h"

#include <dlfcn.h>

#include <mutex>

#include "server/common/base/host_libraries.h"

namespace {

struct TOrvConnBinding {
  void* library = nullptr;
  decltype(&orvconn::UseConn) use_conn = nullptr;
  decltype(&orvconn::ReleaseConn) release_conn = nullptr;
  decltype(&orvconn::ReleaseConnIdle) release_conn_idle = nullptr;  // optional: without it nothing is kept
  decltype(&orvconn::WriteConn) write_conn = nullptr;
  decltype(&orvconn::ReadConn) read_conn = nullptr;
  decltype(&orvconn::SetConnTimeout) set_conn_timeout = nullptr;
  decltype(&orvconn::ConnReconnect) conn_reconnect = nullptr;
  decltype(&orvconn::ConnSetPoolSize) conn_set_pool_size = nullptr;
  decltype(&orvconn::SetEnabled) set_enabled = nullptr;
  decltype(&orvconn::GetEnabled) get_enabled = nullptr;
};

std::mutex g_binding_lock;
TOrvConnBinding g_binding;

// The binding never changes while connections exist, so calls read it unlocked.
const TOrvConnBinding& Binding() { return g_binding; }

}  // namespace

void BindOrvConn() {
  // Held for the whole load, so of two first connections one loads the library and the other finds
  // the table filled.
  std::lock_guard guard(g_binding_lock);
  if (g_binding.library) return;
  TOrvConnBinding b;
  // By absolute path, as the other host libraries: the loader's search would
  // not look beside the host program.
  b.library = ::dlopen(HostLibraryPath(orvconn::kFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, UseConn, b.use_conn);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, ReleaseConn, b.release_conn);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, ReleaseConnIdle, b.release_conn_idle);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, WriteConn, b.write_conn);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, ReadConn, b.read_conn);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, SetConnTimeout, b.set_conn_timeout);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, ConnReconnect, b.conn_reconnect);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, ConnSetPoolSize, b.conn_set_pool_size);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, SetEnabled, b.set_enabled);
  ORV_BIND_HOST_ENTRY(b.library, orvconn, GetEnabled, b.get_enabled);
  // A library without one of the entry points that are called is refused as if
  // it could not be loaded.
  if (!b.library || !b.use_conn || !b.release_conn || !b.write_conn || !b.read_conn || !b.set_conn_timeout ||
      !b.conn_reconnect) {
    if (b.library) ::dlclose(b.library);
    throw Exception("N\xE3o foi poss\xEDvel carregar orvconn.dll");
  }
  // Stored only when complete: a failed load leaves the table empty, and the next connection tries
  // again.
  g_binding = b;
}

// The entry point is optional, so a library without it, or one not bound yet, counts as enabled.
bool ServerAccessEnabled() {
  auto get_enabled = Binding().get_enabled;
  return get_enabled ? get_enabled() : true;
}

// No connection may still hold a handle here: its destructor would call release_conn through the
// table that this empties.
void UnbindOrvConn() {
  std::lock_guard guard(g_binding_lock);
  if (g_binding.library) ::dlclose(g_binding.library);
  g_binding = TOrvConnBinding{};
}

TClientConn::TClientConn(const std::string& Address, bool Flag) {
  BindOrvConn();
  if (!ServerAccessEnabled()) throw Exception("O acesso ao servidor est\xE1 desabilitado");
  handle_ = Binding().use_conn(Address.c_str(), Flag);
  if (handle_ == 0) throw Exception("N\xE3o foi poss\xEDvel contectar a " + Address);
}

TClientConn::~TClientConn() {
  if (handle_ != 0) Binding().release_conn(handle_);
}

int32_t TClientConn::Read(void* Buffer, int32_t Count) {
  return handle_ ? Binding().read_conn(handle_, Buffer, Count) : 0;
}

int32_t TClientConn::Write(const void* Buffer, int32_t Count) {
  return handle_ ? Binding().write_conn(handle_, Buffer, Count) : 0;
}

void TClientConn::Reconnect(int32_t Milliseconds) {
  if (handle_) Binding().conn_reconnect(handle_, Milliseconds);
}

int32_t TClientConn::SetTimeout(int32_t Milliseconds) {
  return handle_ ? Binding().set_conn_timeout(handle_, Milliseconds) : 0;
}

// Zeroing the handle keeps the destructor, or a second call, from releasing it again.
void TClientConn::Release() {
  if (handle_) Binding().release_conn(handle_);
  handle_ = 0;
}

void TClientConn::ReleaseIdle() {
  if (!handle_) return;
  // Without the optional entry point the connection is released in the ordinary way, so callers
  // need not know which kind of library is bound.
  auto release = Binding().release_conn_idle ? Binding().release_conn_idle : Binding().release_conn;
  release(handle_);
  handle_ = 0;
}
