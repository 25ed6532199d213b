/*
 * Forwards object creation and cancellation to functions looked up in yostrel.so at run time. The
 * pointers sit in one shared table, filled under a lock on first use; create and cancel calls show
 * a message box and give up when theirs is null. AsyncCreationAvailable tests its pointer without
 * a message.
 */
#include "client/common/Yostrel.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/vcl/forms.h"

namespace {
struct TEntries {
  TCOMCreateObjectFromFile create = nullptr;
  TCOMCreateObjectFromFileAsyncEx create_async = nullptr;
  TCOMCancelAsync cancel = nullptr;
};
constinit std::mutex g_lock;
constinit TEntries g_entries;
// Set only after the library has opened, so a failed dlopen is tried again at the next call, while
// a symbol dlsym did not find stays null.
constinit bool g_bound = false;

const TEntries& Entries() {
  std::lock_guard lock(g_lock);
  if (!g_bound) {
    // A host library found through the program's run path, like orvconn.
    if (void* lib = dlopen("yostrel.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
      g_entries.create = reinterpret_cast<TCOMCreateObjectFromFile>(dlsym(lib, "COMCreateObjectFromFile"));
      g_entries.create_async = reinterpret_cast<TCOMCreateObjectFromFileAsyncEx>(dlsym(lib, "COMCreateObjectFromFileAsyncEx"));
      g_entries.cancel = reinterpret_cast<TCOMCancelAsync>(dlsym(lib, "COMCancelAsync"));
      g_bound = true;
    }
  }
  return g_entries;
}

// The literal is split after \xF4 because a hex escape takes in all hex digits that follow, here
// the d and e of "de".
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
  return ComPtr<IInterface>::Attach(static_cast<IInterface*>(obj));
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
