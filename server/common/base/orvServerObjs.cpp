#include "server/common/base/orvServerObjs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/exception.h"
#include "server/common/base/COM.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "server/common/base/orvLog.h"

namespace {
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes of a name in upper case: ASCII words by bit arithmetic, others
// byte by byte through the case table.
uint64_t FoldWord(uint64_t word) {
  if ((word & kHighBits) == 0) {
    const uint64_t atLeastA = (word + (0x80 - 'a') * kOnes) & kHighBits;
    const uint64_t aboveZ = (word + (0x80 - 'z' - 1) * kOnes) & kHighBits;
    return word ^ ((atLeastA & ~aboveZ) >> 2);  // clears bit 5 of a to z
  }
  const unsigned char* upper = AnsiUpperTable();
  unsigned char bytes[8];
  std::memcpy(bytes, &word, 8);
  for (unsigned char& c : bytes) c = upper[c];
  std::memcpy(&word, bytes, 8);
  return word;
}

// The n (1 to 8) bytes of name from at, in the low bytes of a word. Whole
// loads only: a word assembled from narrower stores stalls its next load.
uint64_t LoadWord(std::string_view name, size_t at, size_t n) {
  uint64_t word;
  if (n == 8) {
    std::memcpy(&word, name.data() + at, 8);
    return word;
  }
  if (name.size() >= 8) {
    std::memcpy(&word, name.data() + name.size() - 8, 8);  // ends where the name ends
    return word >> (8 * (8 - n));
  }
  word = 0;
  for (size_t i = n; i-- > 0;) word = (word << 8) | static_cast<unsigned char>(name[at + i]);
  return word;
}

// A method name folded to upper case (names equal under AnsiCompareText fold
// to the same bytes) and the hash of those bytes.
class TFoldedName {
public:
  explicit TFoldedName(std::string_view name) : size_(name.size()) {
    char* out = size_ <= sizeof(local_) ? local_ : (heap_.resize(size_), heap_.data());
    uint64_t h = 0x9E3779B97F4A7C15ull ^ size_;
    for (size_t at = 0; at < size_; at += 8) {
      const size_t n = std::min<size_t>(8, size_ - at);
      uint64_t word = FoldWord(LoadWord(name, at, n));
      std::memcpy(out + at, &word, n);
      h = (h ^ word) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    // Spread every bit over the low ones that pick the slot.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    data_ = out;
    hash_ = h;
  }
  TFoldedName(const TFoldedName&) = delete;
  TFoldedName& operator=(const TFoldedName&) = delete;
  std::string_view Bytes() const { return {data_, size_}; }
  uint64_t Hash() const { return hash_; }

private:
  size_t size_;
  char local_[128];
  std::string heap_;
  const char* data_ = nullptr;
  uint64_t hash_ = 0;
};

// The method registry: sorted and case-insensitive (the order of the
// METHOD_NOT_FOUND trace), with a hash index of the names folded to upper case
// for the lookup of each call. It is filled while the library starts and never
// changes afterwards, so calls read it without a lock.
struct TRegistry {
  std::map<std::string, TLibMethod, TextLess> Sorted;
  struct TSlot {
    uint64_t Hash = 0;
    std::string Folded;
    TLibMethod Handler = nullptr;  // null: empty slot
  };
  std::vector<TSlot> Slots;  // open addressing, size a power of two, at most half full
  TRegistry* Retired = nullptr;

  void BuildIndex() {
    size_t size = 8;
    while (size < Sorted.size() * 2) size *= 2;
    Slots.assign(size, TSlot{});
    for (const auto& [name, handler] : Sorted) {
      TFoldedName folded(name);
      size_t at = folded.Hash() & (size - 1);
      while (Slots[at].Handler) at = (at + 1) & (size - 1);
      Slots[at] = TSlot{folded.Hash(), std::string(folded.Bytes()), handler};
    }
  }
  TLibMethod Find(std::string_view name) const {
    TFoldedName folded(name);
    const size_t mask = Slots.size() - 1;
    for (size_t at = folded.Hash() & mask;; at = (at + 1) & mask) {
      const TSlot& slot = Slots[at];
      if (!slot.Handler) return nullptr;
      if (slot.Hash == folded.Hash() && slot.Folded == folded.Bytes()) return slot.Handler;
    }
  }
};
std::atomic<TRegistry*> g_registry{nullptr};
std::atomic<TShutdownHook> g_shutdown_hook{nullptr};

// A registry that was replaced or taken down stays allocated until the process
// ends: a call racing an unload reads an outdated registry, never freed
// memory, and calls pay for no reader count.
std::atomic<TRegistry*> g_retired{nullptr};

void RetireRegistry(TRegistry* old) {
  if (!old) return;
  old->Retired = g_retired.load();
  while (!g_retired.compare_exchange_weak(old->Retired, old)) {
  }
}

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

// Registration happens while the library starts, before any call can read the
// registry, so the registry is changed in place.
void RegisterLibMethod(const std::string& name, TLibMethod handler) {
  TRegistry* registry = g_registry.load();
  if (!registry) {
    registry = new TRegistry;
    g_registry.store(registry);
  }
  if (registry->Sorted.emplace(name, handler).second) registry->BuildIndex();  // the first handler of a name stays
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

// Takes the registry down; calls from now on find no method.
void DoneServerObjs() { RetireRegistry(g_registry.exchange(nullptr)); }

uintptr_t LibraryModuleHandle() {
  static const uintptr_t handle = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryModuleHandle), &info) == 0) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
  }();
  return handle;
}

void IorvContext::ExecuteMethod(const std::string& method_path, const std::string&, COM::IStream*,
                                ComPtr<COM::IStream>& reply, uint8_t& status) {
  reply = nullptr;
  status = 2;
  throw Exception("O contexto desta chamada n\xE3o executa o m\xE9todo " + method_path);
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
      OutputDroppedException("orvLibShutdown hook");
    }
  }
}
