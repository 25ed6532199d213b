#include "server/common/orvServerObjs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/orvLog.h"

namespace {
// Case-insensitive hash of a method name: equal under AnsiCompareText, equal hash.
uint64_t NameHash(std::string_view name) {
  const unsigned char* upper = AnsiUpperTable();
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ upper[c]) * 1099511628211ull;
  return h ^ name.size();
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const unsigned char* upper = AnsiUpperTable();
  for (size_t i = 0; i < a.size(); ++i)
    if (upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

// The method registry: sorted and case-insensitive (the order of the
// METHOD_NOT_FOUND trace), with a hash index for the lookup of each call. It
// is filled while the library starts and never changes afterwards, so calls
// read it without a lock; a registration publishes a new copy.
struct TRegistry {
  std::map<std::string, TLibMethod, TextLess> Sorted;
  struct TSlot {
    uint64_t Hash = 0;
    const std::string* Name = nullptr;  // null: empty slot
    TLibMethod Handler = nullptr;
  };
  std::vector<TSlot> Slots;  // open addressing, size a power of two, at most half full

  void BuildIndex() {
    size_t size = 8;
    while (size < Sorted.size() * 2) size *= 2;
    Slots.assign(size, TSlot{});
    for (const auto& [name, handler] : Sorted) {
      uint64_t h = NameHash(name);
      size_t at = h & (size - 1);
      while (Slots[at].Name) at = (at + 1) & (size - 1);
      Slots[at] = TSlot{h, &name, handler};
    }
  }
  TLibMethod Find(std::string_view name) const {
    const uint64_t h = NameHash(name);
    const size_t mask = Slots.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
      const TSlot& slot = Slots[at];
      if (!slot.Name) return nullptr;
      if (slot.Hash == h && SameName(*slot.Name, name)) return slot.Handler;
    }
  }
};
// A plain pointer's worth: unloading runs after the library's static destructors.
std::atomic<TRegistry*> g_registry{nullptr};
std::atomic<TShutdownHook> g_shutdown_hook{nullptr};

// Calls that are reading the registry, counted on one cache line per group of
// threads so that concurrent calls do not share a line. A registry that is
// replaced or freed is deleted only when no call reads it any more.
struct alignas(64) TReaderStripe {
  std::atomic<int64_t> Readers{0};
};
constexpr unsigned kReaderStripes = 64;
constinit TReaderStripe g_readers[kReaderStripes];
std::atomic<unsigned> g_next_stripe{0};

void RetireRegistry(TRegistry* old) {
  if (!old) return;
  for (auto& stripe : g_readers)
    while (stripe.Readers.load() != 0) std::this_thread::yield();
  delete old;
}

struct TCallSlots {
  IorvInput* input = nullptr;
  IorvOutput* output = nullptr;
  IorvContext* context = nullptr;
  // Owned; allocated when a procedure is added, freed when the list runs.
  // A plain pointer keeps the slots trivially destructible, so a thread that
  // ends after the library is unloaded runs no code of it.
  std::vector<std::function<void()>>* cleanup = nullptr;
  unsigned stripe = 0;  // 1 + this thread's reader stripe; 0 until its first call
};
// Static TLS: the plug-in is dlopen'ed, and dynamically allocated TLS blocks
// trip the leak checker's thread scan.
__attribute__((tls_model("initial-exec"))) thread_local TCallSlots t_slots;

TReaderStripe& ReaderStripe() {
  if (t_slots.stripe == 0) t_slots.stripe = 1 + g_next_stripe.fetch_add(1, std::memory_order_relaxed) % kReaderStripes;
  return g_readers[t_slots.stripe - 1];
}

// Marks this thread as reading the registry while it lives.
struct TRegistryRead {
  TReaderStripe& stripe = ReaderStripe();
  TRegistryRead() { stripe.Readers.fetch_add(1); }
  ~TRegistryRead() { stripe.Readers.fetch_sub(1, std::memory_order_release); }
  TRegistryRead(const TRegistryRead&) = delete;
  TRegistryRead& operator=(const TRegistryRead&) = delete;
};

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
  const TRegistry* current = g_registry.load();
  if (current && current->Find(name)) return;  // keeps the first handler of a name
  auto next = std::make_unique<TRegistry>();
  if (current) next->Sorted = current->Sorted;
  next->Sorted.emplace(name, handler);
  next->BuildIndex();
  RetireRegistry(g_registry.exchange(next.release()));
}

ComPtr<IorvInput> CurrentInput() { return ComPtr<IorvInput>(t_slots.input); }
ComPtr<IorvOutput> CurrentOutput() { return ComPtr<IorvOutput>(t_slots.output); }
ComPtr<IorvContext> CurrentContext() { return ComPtr<IorvContext>(t_slots.context); }

void AddDeferredCleanup(std::function<void()> proc) {
  if (!t_slots.cleanup) t_slots.cleanup = new std::vector<std::function<void()>>;
  t_slots.cleanup->push_back(std::move(proc));
}

// The registry needs nothing made at start: calls read it without a lock.
void InitServerObjs() {}

// Frees the registry once the calls that are looking a name up have done so.
void DoneServerObjs() { RetireRegistry(g_registry.exchange(nullptr)); }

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
  const std::string_view name = method ? method : "";
  try {
    TLibMethod handler = nullptr;
    std::string trace;  // written once the registry is left: a trace write may wait for its mutex
    {
      TRegistryRead reading;
      const TRegistry* registry = g_registry.load();
      if (!registry) {
        SetError(result, method, error_buffer,
                 "Implementa\xE7\xE3o do m\xE9todo " + std::string(name) + " n\xE3o encontrada (1)");
        return result;
      }
      handler = registry->Find(name);
      if (!handler)
        for (const auto& [registered, _] : registry->Sorted) trace += registered + "\r\n";
    }
    if (!handler) {
      SetError(result, method, error_buffer,
               "Implementa\xE7\xE3o do m\xE9todo " + std::string(name) + " n\xE3o encontrada (2)");
      WriteLog(0, trace, "METHOD_NOT_FOUND");
    }
    SetDecimalSeparator('.');
    if (handler) {
      TCallSlots saved{t_slots.input, t_slots.output, t_slots.context, nullptr};
      t_slots.input = input;
      t_slots.output = output;
      t_slots.context = context;
      struct Restore {
        TCallSlots& saved;
        ~Restore() {
          t_slots.input = saved.input;
          t_slots.output = saved.output;
          t_slots.context = saved.context;
        }
      } restore{saved};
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
