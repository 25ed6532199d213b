// Stand-in for the object-creation library: opens a code module of the plug-in
// folder (the folder this library sits in) and asks its DLLCreateObject for an
// object. Module names are identifiers ("Shipdesk" or "Shipdesk.dll", and
// "Name.mfe" for a method-frame extension, the file "Name.mfe.so"); any other
// name (a path, a folder part, dots) is refused, so nothing outside the
// folder is ever loaded. The asynchronous form checks the file on a worker
// thread and reports progress from there; the module itself is loaded and
// asked on the thread that runs the application's event loop, because a
// client module binds its start-up to the thread that loads it.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/com/interface.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "server/common/base/host_libraries.h"


using yostrel::TObjectCallback;
using TDLLCreateObject = bool (*)(IInterface* host, TGUID class_id, TGUID iid, void** obj);

namespace {
std::string PluginFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&PluginFolder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The module's file in the plug-in folder, or empty with the reason.
std::string ModulePath(const char* file_name, std::string& error) {
  std::string name = file_name ? file_name : "";
  std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A method-frame extension "<identifier>.mfe" is the file "<identifier>.mfe.so".
  const bool extension = ext == ".mfe";
  if (ext == ".dll" || extension) name.resize(name.size() - 4);
  if (!IsValidIdent(name)) {
    error = "Nome de m\xF3" "dulo inv\xE1lido: " + std::string(file_name ? file_name : "");
    return {};
  }
  std::string path = PluginFolder() + (extension ? std::string(file_name) : name) + ".so";
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "M\xF3" "dulo n\xE3o encontrado: " + name;
    return {};
  }
  return path;
}

// What the exception being handled says.
std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exce\xE7\xE3o de tipo desconhecido";
  }
}

void KeepLastError(const std::string& error);
std::string LastErrorOfThisThread();

void* Create(const std::string& path, const TGUID& class_id, const TGUID& iid, std::string& error) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) {
    error = dlerror();
    return nullptr;
  }
  auto create = reinterpret_cast<TDLLCreateObject>(dlsym(lib, "DLLCreateObject"));
  if (!create) {
    error = "DLLCreateObject ausente em " + path;
    return nullptr;
  }
  void* obj = nullptr;
  // A module of another make may let its error out of the export: that is
  // this load's failure, told with its reason like any other. A module of
  // ours tells it through COMSetLastError instead.
  KeepLastError({});
  try {
    if (!create(nullptr, class_id, iid, &obj) || !obj) {
      const std::string told = LastErrorOfThisThread();
      error = told.empty() ? std::string("Classe n\xE3o registrada") : "DLLCreateObject de " + path + " falhou: " + told;
    }
  } catch (...) {
    obj = nullptr;
    error = "DLLCreateObject de " + path + " falhou: " + CaughtText();
  }
  KeepLastError({});
  return obj;
}

struct TRequest {
  std::atomic<bool> cancelled{false};
  // What the caller's progress callback raised on the loader's thread, told
  // at the request's end (written by the loader's thread before it posts the
  // end, read by the end).
  std::string callback_error;
};
std::mutex g_lock;
std::map<int32_t, std::shared_ptr<TRequest>> g_requests;
int32_t g_next = 1;

// The last failed creation's reason by thread, under g_lock. A thread is known
// by a number of its own, never given to another thread (a thread id is given
// again once its thread ended), kept in a thread-specific key whose
// destructor drops the thread's reason as the thread ends. Not thread_local:
// this library is loaded by dlopen, and its dynamic TLS block would outlive
// an unloading (the leak checker then reads freed memory at exit). The table
// is never freed: a thread may end after the library's static destructors.
std::map<uintptr_t, std::string>& LastErrors() {
  static auto* errors = new std::map<uintptr_t, std::string>;
  return *errors;
}
uintptr_t g_next_thread = 1;  // under g_lock
pthread_key_t g_thread_key;
bool g_key_made = false;  // under g_lock

void ThreadEnded(void* number) {
  std::lock_guard guard(g_lock);
  LastErrors().erase(reinterpret_cast<uintptr_t>(number));
}

// The calling thread's number, 0 when it has none and `make` is false; under g_lock.
uintptr_t ThreadNumber(bool make) {
  if (!g_key_made) {
    if (!make || pthread_key_create(&g_thread_key, &ThreadEnded) != 0) return 0;
    g_key_made = true;
  }
  auto number = reinterpret_cast<uintptr_t>(pthread_getspecific(g_thread_key));
  if (number || !make) return number;
  number = g_next_thread++;
  // Without its key the thread's reason could outlive it: then none is kept.
  return pthread_setspecific(g_thread_key, reinterpret_cast<void*>(number)) == 0 ? number : 0;
}

// Unloaded (in a process that does not keep it): no thread's end may call
// into the library any more.
__attribute__((destructor)) void DropThreadKey() {
  std::lock_guard guard(g_lock);
  if (g_key_made) pthread_key_delete(g_thread_key);
  g_key_made = false;
}

void KeepLastError(const std::string& error) {
  std::lock_guard guard(g_lock);
  const uintptr_t thread = ThreadNumber(!error.empty());
  if (!thread) return;
  if (error.empty()) LastErrors().erase(thread);
  else LastErrors()[thread] = error;
}

std::string LastErrorOfThisThread() {
  std::lock_guard guard(g_lock);
  const uintptr_t thread = ThreadNumber(false);
  auto found = LastErrors().find(thread);
  return !thread || found == LastErrors().end() ? std::string() : found->second;
}

// Calls the caller's callback. What it raises is the caller's fault, which
// must not cross the event loop nor end the worker thread: it is written to
// the debug output and returned (empty when the callback returned), for the
// caller to be told; the request goes on.
std::string Call(TObjectCallback callback, const std::string& name, void* user_data, const char* text, uint8_t status,
                 int32_t progress, void** obj) noexcept {
  try {
    callback(user_data, text, status, progress, obj);
    return {};
  } catch (...) {
    try {
      std::string told = "O retorno da cria\xE7\xE3o de " + name + " falhou: " + CaughtText();
      OutputDebugString(told);
      return told;
    } catch (...) {
      // Building the text failed (no memory): there is nothing left to tell it with.
      return {};
    }
  }
}

// The end of an asynchronous request, on the event loop's thread: the module
// is made and handed to the caller's callback.
void Finish(const std::shared_ptr<TRequest>& request, int32_t handle, const std::string& name, const std::string& path,
            const std::string& error, TGUID class_id, TGUID iid, void* user_data, TObjectCallback callback) noexcept {
  void* obj = nullptr;
  TScopeExit release([&] {
    if (obj) static_cast<IInterface*>(obj)->Release();
  });
  std::string err = error;
  if (!request->cancelled && !path.empty()) obj = Create(path, class_id, iid, err);
  {
    std::lock_guard lock(g_lock);
    g_requests.erase(handle);
  }
  if (request->cancelled) return;
  // What the caller's callbacks raised is told on this thread, the one the
  // request ends on, as its last error: the loader's own thread has ended.
  std::string told = Call(callback, name, user_data, obj ? "" : err.c_str(), obj ? 1 : 2, 100, &obj);
  if (told.empty()) told = request->callback_error;
  try {
    if (!told.empty()) KeepLastError(told);
  } catch (...) {
    // No memory to keep it: it was written to the debug output as it happened.
  }
}
}  // namespace

void yostrel::COMCreateObjectFromFile(const char* file_name, TGUID class_id, TGUID iid, void** obj) {
  if (!obj) return;
  *obj = nullptr;
  std::string error;
  std::string path = ModulePath(file_name, error);
  if (!path.empty()) *obj = Create(path, class_id, iid, error);
  KeepLastError(*obj ? std::string() : error);
}

void yostrel::COMLastError(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  const std::string error = LastErrorOfThisThread();
  const size_t n = std::min(error.size(), static_cast<size_t>(size - 1));
  error.copy(buffer, n);
  buffer[n] = '\0';
}

void yostrel::COMSetLastError(const char* reason) {
  try {
    KeepLastError(reason ? reason : "");
  } catch (...) {
    // No memory for the text: the creation's failure keeps the general reason.
  }
}

int32_t yostrel::COMCreateObjectFromFileAsyncEx(const char* file_name, TGUID class_id, TGUID iid,
                                                      void* user_data, TObjectCallback callback) {
  auto* app = QCoreApplication::instance();
  if (!callback || !app) return 0;
  auto request = std::make_shared<TRequest>();
  int32_t handle;
  {
    std::lock_guard lock(g_lock);
    handle = g_next++;
    g_requests[handle] = request;
  }
  std::string name = file_name ? file_name : "";
  std::thread([=] {
    std::string error;
    std::string path = ModulePath(name.c_str(), error);
    if (!request->cancelled)
      request->callback_error = Call(callback, name, user_data, ("Carregando " + name).c_str(), 0, 50, nullptr);
    QMetaObject::invokeMethod(app, [=] { Finish(request, handle, name, path, error, class_id, iid, user_data, callback); },
                              Qt::QueuedConnection);
  }).detach();
  return handle;
}

void yostrel::COMCancelAsync(int32_t handle) {
  std::lock_guard lock(g_lock);
  auto it = g_requests.find(handle);
  if (it == g_requests.end()) return;
  it->second->cancelled = true;
  g_requests.erase(it);
}
