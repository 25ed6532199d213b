/*
 * Binds the object-creation library's entry points by name and wraps them for callers. Each
 * wrapper fetches the shared entry table through Entries(), which loads the library under a lock,
 * and checks its pointer before the call. A missing creation or cancel entry shows a message and
 * gives null, 0 or no action, while the two error-text entries are optional and are skipped
 * silently. The reason for a failure has to be read on the thread that made the failed call.
 */
#include "client/common/core/Yostrel.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"

namespace {
struct TEntries {
  decltype(&yostrel::COMCreateObjectFromFile) create = nullptr;
  decltype(&yostrel::COMCreateObjectFromFileAsyncEx) create_async = nullptr;
  decltype(&yostrel::COMCancelAsync) cancel = nullptr;
  decltype(&yostrel::COMLastError) last_error = nullptr;           // optional
  decltype(&yostrel::COMSetLastError) set_last_error = nullptr;    // optional
};
constinit std::mutex g_lock;
constinit TEntries g_entries;
constinit bool g_bound = false;

// g_bound is set once the library opens, even when some entries were not found, so a missing entry
// is not looked up again; only a failed dlopen is retried at the next call.
const TEntries& Entries() {
  std::lock_guard lock(g_lock);
  if (!g_bound) {
    if (void* lib = dlopen(HostLibraryPath(yostrel::kFileName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
      ORV_BIND_HOST_ENTRY(lib, yostrel, COMCreateObjectFromFile, g_entries.create);
      ORV_BIND_HOST_ENTRY(lib, yostrel, COMCreateObjectFromFileAsyncEx, g_entries.create_async);
      ORV_BIND_HOST_ENTRY(lib, yostrel, COMCancelAsync, g_entries.cancel);
      ORV_BIND_HOST_ENTRY(lib, yostrel, COMLastError, g_entries.last_error);
      ORV_BIND_HOST_ENTRY(lib, yostrel, COMSetLastError, g_entries.set_last_error);
      g_bound = true;
    }
  }
  return g_entries;
}

void NotLoaded() { MessageBoxA(0, "Biblioteca YOSTREL.DLL n\xE3o p\xF4" "de ser carregada", "Error", MB_ICONINFORMATION); }
}  // namespace

ComPtr<IInterface> CreateObjectFromFile(const char* file_name, const TGUID& class_id, const TGUID& iid) {
  auto create = Entries().create;
  if (!create) {
    NotLoaded();
    return nullptr;
  }
  void* obj = nullptr;
  create(file_name, class_id, iid, &obj);
  // Attach takes over the reference that create handed out, without adding another. An obj left
  // null becomes an empty pointer, which is how failure reaches the caller.
  return ComPtr<IInterface>::Attach(static_cast<IInterface*>(obj));
}

ComPtr<IInterface> CreateObjectFromFileOrTell(const char* file_name, const TGUID& class_id, const TGUID& iid) {
  // Checked before creating so that an absent library shows a single message. Without it
  // CreateObjectFromFile would show that message, return null, and the creation error would follow
  // as a second box.
  if (!Entries().create) {
    NotLoaded();
    return nullptr;
  }
  ComPtr<IInterface> made = CreateObjectFromFile(file_name, class_id, iid);
  if (made) return made;
  const std::string name = file_name ? file_name : "";
  MessageBoxA(0, WithCreationError("N\xE3o foi poss\xEDvel criar o objeto de " + name).c_str(), "Erro", MB_ICONERROR);
  return nullptr;
}

std::string LastCreationError() {
  auto last_error = Entries().last_error;
  if (!last_error) return {};
  char text[1024];
  last_error(text, sizeof text);
  return text;
}

void TellCaughtCreationFailure() noexcept {
  try {
    try {
      // Rethrows the exception being handled to learn its type, so this must run inside a catch
      // block: with none in flight, a bare throw ends the process. The outer try takes whatever is
      // thrown while the reason is being passed on, since this function is noexcept.
      throw;
    } catch (const std::exception& e) {
      if (auto set_last_error = Entries().set_last_error) set_last_error(e.what());
    } catch (...) {
      if (auto set_last_error = Entries().set_last_error) set_last_error("exce\xE7\xE3o de tipo desconhecido");
    }
  } catch (...) {
    OutputDroppedException("Telling why no object was made");
  }
}

std::string WithCreationError(const std::string& text) {
  const std::string why = LastCreationError();
  return why.empty() ? text : text + ": " + why;
}

int32_t CreateObjectFromFileAsync(const char* file_name, const TGUID& class_id, const TGUID& iid, void* user_data,
                                  TObjectCallback callback) {
  auto create = Entries().create_async;
  if (!create) {
    NotLoaded();
    return 0;
  }
  return create(file_name, class_id, iid, user_data, callback);
}

void CancelObjectRequest(int32_t handle) {
  auto cancel = Entries().cancel;
  if (!cancel) {
    NotLoaded();
    return;
  }
  cancel(handle);
}

bool AsyncCreationAvailable() { return Entries().create_async != nullptr; }
