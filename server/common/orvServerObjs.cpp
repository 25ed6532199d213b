#include "server/common/orvServerObjs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/orvLog.h"

namespace {
// Sorted, case-insensitive; absent until the first registration.
using TRegistry = std::map<std::string, TLibMethod, TextLess>;
// Plain pointers: unloading runs after the library's static destructors.
TRegistry* g_registry = nullptr;
std::mutex* g_registry_lock = nullptr;
std::atomic<TShutdownHook> g_shutdown_hook{nullptr};

struct TCallSlots {
  IorvInput* input = nullptr;
  IorvOutput* output = nullptr;
  IorvContext* context = nullptr;
  // Owned; allocated when a procedure is added, freed when the list runs.
  // A plain pointer keeps the slots trivially destructible, so a thread that
  // ends after the library is unloaded runs no code of it.
  std::vector<std::function<void()>>* cleanup = nullptr;
};
// Static TLS: the plug-in is dlopen'ed, and dynamically allocated TLS blocks
// trip the leak checker's thread scan.
__attribute__((tls_model("initial-exec"))) thread_local TCallSlots t_slots;

std::mutex& RegistryLock() {
  // The lock normally exists from module start; this covers a library whose
  // start-up list has not run (tests linking the framework directly).
  static std::mutex fallback;
  return g_registry_lock ? *g_registry_lock : fallback;
}

void SetError(int& result, const char* method, char* buffer, const std::string& message) {
  result = 100;
  if (buffer && method) {
    size_t n = std::min(message.size(), kOrvErrorBufferSize - 1);
    std::memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
  }
}

void RunDeferredCleanup() noexcept {
  std::unique_ptr<std::vector<std::function<void()>>> list(std::exchange(t_slots.cleanup, nullptr));
  if (!list) return;
  for (auto& proc : *list) {
    try {
      proc();
    } catch (...) {
      // A failing clean-up must not change the call's result.
    }
  }
}

// Holds one reference on each interface for the duration of the call.
struct TCallRefs {
  IorvInput* input;
  IorvOutput* output;
  IorvContext* context;
  TCallRefs(IorvInput* i, IorvOutput* o, IorvContext* c) : input(i), output(o), context(c) {
    if (input) input->AddRef();
    if (output) output->AddRef();
    if (context) context->AddRef();
  }
  ~TCallRefs() {
    if (context) context->Release();
    if (output) output->Release();
    if (input) input->Release();
  }
};
}  // namespace

void RegisterLibMethod(const std::string& name, TLibMethod handler) {
  if (!g_registry) g_registry = new TRegistry;
  g_registry->emplace(name, handler);  // keeps the first handler of a name
}

ComPtr<IorvInput> CurrentInput() { return ComPtr<IorvInput>(t_slots.input); }
ComPtr<IorvOutput> CurrentOutput() { return ComPtr<IorvOutput>(t_slots.output); }
ComPtr<IorvContext> CurrentContext() { return ComPtr<IorvContext>(t_slots.context); }

void AddDeferredCleanup(std::function<void()> proc) {
  if (!t_slots.cleanup) t_slots.cleanup = new std::vector<std::function<void()>>;
  t_slots.cleanup->push_back(std::move(proc));
}

void InitServerObjs() {
  if (!g_registry_lock) g_registry_lock = new std::mutex;
}

void DoneServerObjs() {
  if (g_registry) {
    std::lock_guard lock(RegistryLock());
    delete std::exchange(g_registry, nullptr);
  }
  delete std::exchange(g_registry_lock, nullptr);
}

uintptr_t LibraryModuleHandle() {
  static const uintptr_t handle = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryModuleHandle), &info) == 0) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
  }();
  return handle;
}

void RaiseDataOperationNotSupported(const char* operation) {
  throw Exception(std::string("Operation ") + operation + " is not supported by this data set");
}

void SetShutdownHook(TShutdownHook hook) { g_shutdown_hook.store(hook); }

int orvLibEntryImpl(const char* method, IorvInput* input, IorvOutput* output, IorvContext* context,
                    char* error_buffer) noexcept {
  TCallRefs refs(input, output, context);
  int result = 0;
  if (error_buffer) error_buffer[0] = '\0';
  const std::string name = method ? method : "";
  try {
    TLibMethod handler = nullptr;
    std::string trace;  // written after the lock is left: a trace write may wait for its mutex
    bool not_found = false;
    {
      std::lock_guard lock(RegistryLock());
      if (!g_registry) {
        SetError(result, method, error_buffer, "Implementa\xE7\xE3o do m\xE9todo " + name + " n\xE3o encontrada (1)");
        return result;
      }
      auto it = g_registry->find(name);
      if (it != g_registry->end()) {
        handler = it->second;
      } else {
        not_found = true;
        for (const auto& [registered, _] : *g_registry) trace += registered + "\r\n";
      }
    }
    if (not_found) {
      SetError(result, method, error_buffer, "Implementa\xE7\xE3o do m\xE9todo " + name + " n\xE3o encontrada (2)");
      WriteLog(0, trace, "METHOD_NOT_FOUND");
    }
    SetDecimalSeparator('.');
    if (handler) {
      TCallSlots saved{t_slots.input, t_slots.output, t_slots.context, nullptr};
      t_slots.input = input;
      t_slots.output = output;
      t_slots.context = context;
      TScopeExit restore([&saved] {
        t_slots.input = saved.input;
        t_slots.output = saved.output;
        t_slots.context = saved.context;
      });
      handler(t_slots.input, t_slots.output, t_slots.context);
    }
  } catch (const Exception& e) {
    SetError(result, method, error_buffer, e.Message());
  } catch (...) {
    SetError(result, method, error_buffer, "Erro de SO desconhecido");
  }
  RunDeferredCleanup();
  return result;
}

void orvLibShutdownImpl() noexcept {
  if (auto hook = g_shutdown_hook.load()) {
    try {
      hook();
    } catch (...) {
    }
  }
}
