#pragma once
// The contracts of the host's own libraries: file name, exported names and their
// types, declared once. The stand-ins in host/libs define these functions;
// plug-ins and hosts never link them, they bind them by name (BindHostEntry)
// from the library in the host program's folder, by absolute path.
#include <cstddef>
#include <cstdint>
#include <string>

#include <dlfcn.h>

class IorvContext;
struct TGUID;

#define ORV_HOST_LIBRARY_API extern "C" __attribute__((visibility("default")))

// Binds `entry` to the export named `name` of `library`; empty when the library
// or the export is missing.
template <class F>
void BindHostEntry(void* library, const char* name, F*& entry) {
  entry = library ? reinterpret_cast<F*>(::dlsym(library, name)) : nullptr;
}
// The same, with the exported name and the entry's type taken from one
// declaration below: ORV_BIND_HOST_ENTRY(lib, orvconn, UseConn, use_conn).
#define ORV_BIND_HOST_ENTRY(library, ns, name, entry) BindHostEntry<decltype(ns::name)>(library, #name, entry)

// Full path of a host library in the host program's folder.
std::string HostLibraryPath(const char* file_name);

// The connection library: TCP connections to the application server.
//
// An address is "host" or "host:port" (DEFAULT_PORT when no port is given).
// Read and write wait at most the connection's timeout and return the bytes moved,
// NOTHING_YET when nothing could be moved in that time, or LOST when the
// connection is gone. A kept connection that the peer turns out to have closed
// before the handle's first write went out is replaced by a fresh one once,
// and that write goes there; a connection lost after any byte went out is
// never made anew behind the caller's back (the peer may have acted on them).
namespace orvconn {
inline constexpr char kFileName[] = "orvconn.so";
constexpr int32_t NOTHING_YET = -1;
constexpr int32_t LOST = -2;
constexpr int DEFAULT_PORT = 6016;

// A connection handle, or 0 when no connection could be made. The flag asks
// for a pooled handle: it may take a connection kept idle for the same address
// text (one the peer has closed meanwhile is dropped, never handed out); false
// always connects anew.
ORV_HOST_LIBRARY_API int32_t UseConn(const char* address, bool flag);
// Gives the handle up and closes its connection.
ORV_HOST_LIBRARY_API void ReleaseConn(int32_t handle);
// Gives a pooled handle up between two exchanges (the last one ended whole):
// its connection is kept idle for a later pooled handle to the same address,
// unless the address already keeps as many as ConnSetPoolSize allows or the
// handle failed; then it is closed. A kept connection waits at most 30 s for
// its next use, and one the peer has sent anything on meanwhile is never used.
ORV_HOST_LIBRARY_API void ReleaseConnIdle(int32_t handle);
ORV_HOST_LIBRARY_API int32_t WriteConn(int32_t handle, const void* data, int32_t count);
ORV_HOST_LIBRARY_API int32_t ReadConn(int32_t handle, void* buffer, int32_t count);
// Sets the wait of later reads and writes; returns the previous one.
ORV_HOST_LIBRARY_API int32_t SetConnTimeout(int32_t handle, int32_t milliseconds);
// Closes the handle's socket and connects again to the same address within the time;
// on failure later reads and writes answer LOST.
ORV_HOST_LIBRARY_API void ConnReconnect(int32_t handle, int32_t milliseconds);
// The most idle connections kept per address (8 until set; 0 keeps none).
ORV_HOST_LIBRARY_API void ConnSetPoolSize(int32_t size);
ORV_HOST_LIBRARY_API void SetEnabled(bool enabled);
ORV_HOST_LIBRARY_API bool GetEnabled();
}  // namespace orvconn

// The memory-manager library: the host's heap and the allocation-group counters.
namespace orvmemorym {
inline constexpr char kFileName[] = "orvmemorym.so";

struct TMemoryManager {
  void* (*GetMem)(size_t size);
  void (*FreeMem)(void* p);
  void* (*ReallocMem)(void* p, size_t size);
};
ORV_HOST_LIBRARY_API void DllGetMemoryManager(TMemoryManager* mm);
ORV_HOST_LIBRARY_API void DLLPushAllocationGroup(const char* group);
ORV_HOST_LIBRARY_API void DLLPopAllocationGroup();
// How often `group` was pushed.
ORV_HOST_LIBRARY_API int DLLLogAllocationGroup(const char* group);
// Writes "name=pushes" lines into the buffer; returns the length written.
ORV_HOST_LIBRARY_API int DLLDumpMemoryUsage(char* buffer, int size);
}  // namespace orvmemorym

// The broker bridge: the context of the call the application server runs on
// each thread, and whether the process is the application server itself.
namespace orvbrokerbridge {
inline constexpr char kFileName[] = "orvbrokerbridge.so";

ORV_HOST_LIBRARY_API void SetContext(IorvContext* context);
ORV_HOST_LIBRARY_API IorvContext* GetContext();
ORV_HOST_LIBRARY_API void SetInServerEnv(bool in_server);
ORV_HOST_LIBRARY_API bool GetInServerEnv();
}  // namespace orvbrokerbridge

// The object-creation library of the desktop client: opens a code module of the
// installation's plug-in folder and makes an object of a class id.
namespace yostrel {
inline constexpr char kFileName[] = "yostrel.so";

// Status of a callback: 0 progress, 1 created, other values failed. `obj`
// points at the object's interface pointer; a caller that keeps the object
// takes its own reference when status is not 0.
using TObjectCallback = void (*)(void* user_data, const char* text, uint8_t status, int32_t progress, void** obj);

ORV_HOST_LIBRARY_API void COMCreateObjectFromFile(const char* file_name, TGUID class_id, TGUID iid, void** obj);
// The request handle, 0 when the request could not start.
ORV_HOST_LIBRARY_API int32_t COMCreateObjectFromFileAsyncEx(const char* file_name, TGUID class_id, TGUID iid,
                                                            void* user_data, TObjectCallback callback);
ORV_HOST_LIBRARY_API void COMCancelAsync(int32_t handle);
// Why the last COMCreateObjectFromFile of the calling thread made no object
// (empty after one that did), or what the callbacks of a request that ended
// on this thread raised (also those raised on the loader's own thread), copied
// into the buffer (cut to its size, always ended by a zero byte). A module
// whose creation raises made no object: the reason is what it raised. A
// thread's reason ends with the thread: a later thread never reads it.
ORV_HOST_LIBRARY_API void COMLastError(char* buffer, int32_t size);
// Called by a module inside its DLLCreateObject, on the same thread, when it
// makes no object because something raised that it may not let out of its
// export: `reason` is then the reason of that creation's failure.
ORV_HOST_LIBRARY_API void COMSetLastError(const char* reason);
}  // namespace yostrel
