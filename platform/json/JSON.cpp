#include "platform/json/JSON.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/json/FastInt64.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {
const char kNoValue[] = "TJSONlist does not have a value by itself - it is an indexed array";
const char kNotArray[] = "TJSONbase is not an array and does not support indexes";
const char kListNames[] = "TJSONlist use only Integer indexes - not String";
const char kEmptyName[] = "Associative arrays do not support empty index";

[[noreturn]] void Fail(const std::string& message) { throw TJSONError(message); }

std::string Format(const char* pattern, long long a, long long b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

[[noreturn]] void IndexOutside(int index, int count) {
  Fail(Format("Index (%lld) is outside the array (%lld)", index, count));
}

struct TWideTable {
  char16_t unit[256];
  TWideTable() {
    for (int b = 0; b < 256; ++b) unit[b] = static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(b)));
  }
};
const TWideTable kWide;

std::u16string Cp1252ToWide(std::string_view s) {
  std::u16string out;
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = kWide.unit[static_cast<unsigned char>(s[i])];
  return out;
}

// UTF-16 to Windows-1252 as the platform's string conversion does it: '?' for
// a code unit outside the code page.
std::string WideToCp1252(std::u16string_view s) {
  std::string out;
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c < 0x80) {
      out[i] = static_cast<char>(c);
      continue;
    }
    int b = UnicodeToCp1252(c);
    out[i] = b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace

// --- writer ----------------------------------------------------------------

std::string TJsonTextBuffer::Take() {
  data_.resize(pos_);
  pos_ = 0;
  return std::move(data_);
}

void TJsonTextBuffer::Grow(size_t n) { data_.resize(data_.size() + std::max(n, kStep)); }

namespace {
// Writes the quoted string of code units s (each mapped by unit()) at out;
// returns the end. Room for 6 bytes a unit plus the quotes must be there.
template <class Char, class Unit>
char* QuoteInto(char* out, const Char* s, size_t n, Unit unit) {
  static const char kHex[] = "0123456789ABCDEF";
  *out++ = '"';
  for (size_t i = 0; i < n; ++i) {
    char16_t c = unit(s[i]);
    if (c >= 32 && c <= 126 && c != '"' && c != '/' && c != '\\') {
      *out++ = static_cast<char>(c);
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case 8: *out++ = 'b'; break;
      case 9: *out++ = 't'; break;
      case 10: *out++ = 'n'; break;
      case 12: *out++ = 'f'; break;
      case 13: *out++ = 'r'; break;
      case '"':
      case '/':
      case '\\': *out++ = static_cast<char>(c); break;
      default:
        *out++ = 'u';
        *out++ = kHex[(c >> 12) & 15];
        *out++ = kHex[(c >> 8) & 15];
        *out++ = kHex[(c >> 4) & 15];
        *out++ = kHex[c & 15];
    }
  }
  *out++ = '"';
  return out;
}
}  // namespace

void WriteJSONString(TJsonTextBuffer& buf, std::u16string_view s) {
  char* start = buf.Room(6 * s.size() + 2);
  buf.Advance(static_cast<size_t>(QuoteInto(start, s.data(), s.size(), [](char16_t c) { return c; }) - start));
}

void WriteJSONString(TJsonTextBuffer& buf, std::string_view s) {
  char* start = buf.Room(6 * s.size() + 2);
  auto unit = [](char c) { return kWide.unit[static_cast<unsigned char>(c)]; };
  buf.Advance(static_cast<size_t>(QuoteInto(start, s.data(), s.size(), unit) - start));
}

// --- node memory -----------------------------------------------------------

// Memory of one parsed document: blocks handed out from the front, never reused,
// all freed when the parse is over and its last node is gone. Every node starts
// with a header naming its arena (null: the general heap); the arrays and texts
// of the document's nodes come from the same blocks without a header while the
// parse runs, and from the heap when they change afterwards, so that a document
// kept and changed for long does not grow.
class TJsonArena {
public:
  // A small document's nodes fit in the arena's own first block.
  TJsonArena() : next_(first_), end_(first_ + sizeof first_) {}
  void* Allocate(size_t n) {
    if (!closed_) return Raw(n);
    ++heap_parts_;
    return ::operator new(n);
  }
  void Free(void* p) noexcept {
    if (heap_parts_ == 0 || Owns(p)) return;
    --heap_parts_;
    ::operator delete(p);
  }
  // Whether Free has anything to do.
  bool HasHeapParts() const { return heap_parts_ != 0; }
  // The document's root, once the parse is over.
  void SetRoot(const void* Root) { root_ = Root; }
  // Whether freeing Node may free the whole document at once: it is the root
  // and no node was changed since the parse (so every node is the parse's own,
  // with nothing of the heap to free).
  bool FreesAll(const void* Node) const { return Node == root_ && !changed_; }
  void Change() { changed_ = true; }
  // Every node but the root is gone with the memory; the root's own release
  // ends the arena.
  void DropAllButRoot() { live_ = 1; }
  // A node's memory.
  void* Take(size_t n) {
    ++live_;
    return Raw(n);
  }
  void* Raw(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (static_cast<size_t>(end_ - next_) < n) NewBlock(n);
    void* p = next_;
    next_ += n;
    return p;
  }
  // A node is freed; false while nodes or the parse still need the arena.
  bool Release() { return --live_ == 0 && closed_; }
  // The parse is over; true when no node is left.
  bool Close() {
    closed_ = true;
    return live_ == 0;
  }

  ~TJsonArena() {
    for (const TBlock& b : blocks_) FreeBlock(b.Start, b.Size);
  }

private:
  static constexpr size_t kFirstBlock = 4096, kLastBlock = 256 * 1024;
  void NewBlock(size_t n) {
    size_t size = std::max(n, block_size_);
    block_size_ = std::min<size_t>(block_size_ * 2, kLastBlock);
    blocks_.push_back({TakeBlock(size), size});
    next_ = blocks_.back().Start;
    end_ = next_ + size;
  }
  bool Owns(const void* p) const {
    auto* b = static_cast<const std::byte*>(p);
    auto inside = [b](const std::byte* start, size_t size) {
      return std::less_equal<>()(start, b) && std::less<>()(b, start + size);
    };
    if (inside(first_, sizeof first_)) return true;
    for (const TBlock& block : blocks_)
      if (inside(block.Start, block.Size)) return true;
    return false;
  }

  // Blocks of the largest size outlive their document, a few of them, for the
  // next parse of any thread: a large document then finds its memory present
  // instead of faulting in fresh pages each time.
  struct TKeptBlocks {
    static constexpr size_t kMax = 32;  // 8 MB
    std::mutex lock;
    std::byte* blocks[kMax];
    size_t count = 0;
  };
  static TKeptBlocks& Kept() {
    static TKeptBlocks* kept = new TKeptBlocks;  // never freed: arenas may go at exit
    return *kept;
  }
  static std::byte* TakeBlock(size_t size) {
    if (size == kLastBlock) {
      TKeptBlocks& k = Kept();
      std::lock_guard<std::mutex> g(k.lock);
      if (k.count) return k.blocks[--k.count];
    }
    return new std::byte[size];
  }
  static void FreeBlock(std::byte* block, size_t size) noexcept {
    if (size == kLastBlock) {
      TKeptBlocks& k = Kept();
      std::lock_guard<std::mutex> g(k.lock);
      if (k.count < TKeptBlocks::kMax) {
        k.blocks[k.count++] = block;
        return;
      }
    }
    delete[] block;
  }

  struct TBlock {
    std::byte* Start;
    size_t Size;
  };
  std::vector<TBlock> blocks_;  // past the first
  size_t heap_parts_ = 0;       // parts taken from the heap after the parse
  std::byte* next_;
  std::byte* end_;
  size_t block_size_ = 2 * kFirstBlock;
  size_t live_ = 0;
  bool closed_ = false;
  bool changed_ = false;
  const void* root_ = nullptr;
  alignas(8) std::byte first_[kFirstBlock];
};

void* JsonAllocate(TJsonArena* Arena, size_t Size) { return Arena ? Arena->Allocate(Size) : ::operator new(Size); }

void JsonFree(TJsonArena* Arena, void* P) noexcept {
  if (!Arena) ::operator delete(P);
  else Arena->Free(P);
}

namespace {
constexpr size_t kNodeHeader = sizeof(TJsonArena*);
static_assert(alignof(TJSONobject) <= kNodeHeader && alignof(TJSONlist) <= kNodeHeader);
thread_local TJsonArena* tParseArena = nullptr;
}  // namespace

void* TJSONbase::operator new(size_t Size) {
  TJsonArena* arena = tParseArena;
  void* block = arena ? arena->Take(Size + kNodeHeader) : ::operator new(Size + kNodeHeader);
  *static_cast<TJsonArena**>(block) = arena;
  return static_cast<std::byte*>(block) + kNodeHeader;
}

void TJSONbase::operator delete(void* P) noexcept {
  if (!P) return;
  void* block = static_cast<std::byte*>(P) - kNodeHeader;
  TJsonArena* arena = *static_cast<TJsonArena**>(block);
  if (!arena) ::operator delete(block);
  else if (arena->Release()) delete arena;
}

// --- TJSONbase -------------------------------------------------------------

TJSONbase::TJSONbase(TJSONbase* Parent) : parent_(Parent) {}
static_assert(sizeof(TJSONbase) == 40, "a parsed document's memory is mostly its scalar nodes");

void TJSONbase::FreeText() noexcept {
  if (text_form_ == kNoText) return;
  if (!text_in_arena_) ::operator delete(const_cast<void*>(text_));
  text_form_ = kNoText;
  text_in_arena_ = false;
  length_ = 0;
}

void TJSONbase::ResetScalar(TJSONKind Kind) {
  if (parsed_) static_cast<const TJSONarray*>(parent_)->Changed();
  FreeText();
  kind_ = Kind;
  is_ref_ = false;
  whole_ = false;
  wide_ = 0;
}

Variant TJSONbase::GetValue() const {
  switch (kind_) {
    case jkBoolean: return Variant(bool_);
    case jkInteger: return Variant(int_);
    case jkFloat: return Variant(float_);
    case jkString:
      // Every Windows-1252 byte comes back from its code unit as itself.
      return Variant(text_form_ == kByteText ? std::string(ByteText()) : WideToCp1252(WideText()));
    default: return Variant::Null();
  }
}

std::u16string TJSONbase::GetWideValue() const {
  if (kind_ != jkString) return std::u16string();
  return text_form_ == kByteText ? Cp1252ToWide(ByteText()) : std::u16string(WideText());
}

void TJSONbase::SetValue(const Variant& V) {
  switch (V.Type()) {
    case VarType::Empty:
    case VarType::Null:
      ResetScalar(jkNull);
      break;
    case VarType::Boolean:
      ResetScalar(jkBoolean);
      bool_ = V.AsBoolean();
      break;
    case VarType::Integer:
      ResetScalar(jkInteger);
      int_ = V.AsInteger();
      break;
    case VarType::Float:
    case VarType::Currency:
      ResetScalar(jkFloat);
      float_ = V.AsFloat();
      break;
    case VarType::String: {
      const std::string& s = *V.StringPtr();
      void* text = s.empty() ? nullptr : ::operator new(s.size());
      if (text) std::memcpy(text, s.data(), s.size());
      ResetScalar(jkString);
      text_ = text;
      length_ = s.size();
      text_form_ = kByteText;
      break;
    }
    default:
      Fail("Invalid data type assigned to TJSONbase");
  }
}

void TJSONbase::SetWideValue(std::u16string V) {
  void* text = V.empty() ? nullptr : ::operator new(V.size() * sizeof(char16_t));
  if (text) std::memcpy(text, V.data(), V.size() * sizeof(char16_t));
  ResetScalar(jkString);
  text_ = text;
  length_ = V.size();
  text_form_ = kWideText;
}

void TJSONbase::SetWholeNumber(int64_t V) {
  ResetScalar(jkFloat);
  float_ = static_cast<double>(V);
  wide_ = V;
  whole_ = true;
}

bool TJSONbase::GetWholeNumber(int64_t& V) const {
  if (kind_ != jkFloat || !whole_) return false;
  V = wide_;
  return true;
}

void TJSONbase::SetReference(TJSONbase* Container) {
  TJSONKind kind;
  if (dynamic_cast<TJSONlist*>(Container)) kind = jkList;
  else if (dynamic_cast<TJSONobject*>(Container)) kind = jkObject;
  else Fail("Only TJSONlist or TJSONobject object can be assigned to TJSONbase");
  ResetScalar(kind);
  ref_ = static_cast<TJSONarray*>(Container);
  is_ref_ = true;
}

std::string TJSONbase::GetText() const {
  TJsonTextBuffer buf;
  WriteText(buf);
  return buf.Take();
}

void TJSONbase::WriteText(TJsonTextBuffer& buf) const {
  switch (kind_) {
    case jkNull: buf.Put("null"); break;
    case jkBoolean: buf.Put(bool_ ? "true" : "false"); break;
    case jkInteger: buf.Advance(static_cast<size_t>(FastInt64ToChars(int_, buf.Room(24)))); break;
    case jkFloat:
      // Identifiers of 64 bits travel as whole numbers: 15 digits would change them.
      if (whole_) buf.Advance(static_cast<size_t>(FastInt64ToChars(wide_, buf.Room(24))));
      else buf.Put(FloatToStr(float_));
      break;
    case jkString:
      if (text_form_ == kByteText)
        WriteJSONString(buf, ByteText());
      else WriteJSONString(buf, WideText());
      break;
    default: Fail("Unsupported data type in TJSONbase.Text");
  }
}

TJSONbase* TJSONbase::GetItem(int) const { Fail(kNotArray); }
void TJSONbase::SetItem(int, std::unique_ptr<TJSONbase>) { Fail(kNotArray); }
TJSONbase* TJSONbase::GetField(std::string_view) const { Fail(kNotArray); }
void TJSONbase::SetField(std::string_view, std::unique_ptr<TJSONbase>) { Fail(kNotArray); }
std::string TJSONbase::GetFieldName(int) const { Fail(kNotArray); }
int TJSONbase::GetCount() const { Fail("TJSONbase is not an array and does not have Count property"); }

// --- TJSONarray ------------------------------------------------------------

TJSONarray::TJSONarray(TJSONbase* Parent) : TJSONbase(Parent) {}

TJSONarray::~TJSONarray() {
  TJsonArena* arena = items_.get_allocator().Arena();
  if (!arena || !arena->FreesAll(this)) return;
  // The whole document goes with its memory, without a call per node.
  for (auto& item : items_) (void)item.release();
  arena->DropAllButRoot();
}

void TJSONarray::Changed() const {
  if (TJsonArena* arena = items_.get_allocator().Arena()) arena->Change();
}

Variant TJSONarray::GetValue() const { Fail(kNoValue); }
void TJSONarray::SetValue(const Variant&) { Fail(kNoValue); }
std::u16string TJSONarray::GetWideValue() const { Fail(kNoValue); }

TJSONbase* TJSONarray::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(Index)].get();
}

void TJSONarray::SetItem(int Index, std::unique_ptr<TJSONbase> Node) {
  if (Index < 0 || Index >= GetCount()) IndexOutside(Index, GetCount());
  Changed();
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  items_[static_cast<size_t>(Index)] = std::move(Node);
}

// --- TJSONlist -------------------------------------------------------------

TJSONlist::TJSONlist(TJSONbase* Parent) : TJSONarray(Parent) { kind_ = jkList; }

void TJSONlist::WriteText(TJsonTextBuffer& buf) const {
  buf.Put('[');
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) buf.Put(',');
    items_[i]->WriteText(buf);
  }
  buf.Put(']');
}

TJSONbase* TJSONlist::GetField(std::string_view) const {
  if (items_.empty()) return nullptr;
  Fail(kListNames);
}
void TJSONlist::SetField(std::string_view, std::unique_ptr<TJSONbase>) { Fail(kListNames); }
std::string TJSONlist::GetFieldName(int) const { Fail(kListNames); }

void TJSONlist::Clear() {
  Changed();
  items_.clear();
}

void TJSONlist::ForEach(const TForEachCallback& Callback) const {
  bool stop = false;
  for (size_t i = 0; i < items_.size() && !stop; ++i) Callback(IntToStr(static_cast<int64_t>(i)), items_[i].get(), stop);
}

TJSONbase* TJSONlist::Add(std::unique_ptr<TJSONbase> Node) {
  Changed();
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  items_.push_back(std::move(Node));
  return items_.back().get();
}

// --- TJSONobject -----------------------------------------------------------

TJSONobject::TJSONobject(TJSONbase* Parent) : TJSONarray(Parent) { kind_ = jkObject; }

TJSONobject::~TJSONobject() { FreeNames(); }

std::string_view TJSONobject::KeepName(std::string_view Name) {
  auto* bytes = static_cast<char*>(JsonAllocate(names_.get_allocator().Arena(), Name.size()));
  std::memcpy(bytes, Name.data(), Name.size());
  return {bytes, Name.size()};
}

void TJSONobject::FreeNames() noexcept {
  TJsonArena* arena = names_.get_allocator().Arena();
  if (arena && !arena->HasHeapParts()) return;  // all in the arena
  for (std::string_view name : names_) JsonFree(arena, const_cast<char*>(name.data()));
}

void TJSONobject::WriteText(TJsonTextBuffer& buf) const {
  buf.Put('{');
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) buf.Put(',');
    WriteJSONString(buf, std::string_view(names_[i]));
    buf.Put(':');
    items_[i]->WriteText(buf);
  }
  buf.Put('}');
}

int32_t TJSONobject::IndexOf(std::string_view Name) const {
  constexpr size_t kScan = 8;
  if (names_.size() <= kScan) {
    for (size_t i = names_.size(); i-- > 0;)
      if (names_[i] == Name) return static_cast<int32_t>(i);
    return -1;
  }
  if (!index_) {
    Changed();  // the index is the heap's
    index_ = std::make_unique<TIntegerHash>();
  }
  for (; indexed_ < names_.size(); ++indexed_) index_->SetValue(names_[indexed_], static_cast<int32_t>(indexed_));
  return index_->GetValue(Name);
}

TJSONbase* TJSONobject::GetField(std::string_view Name) const {
  if (Name.empty()) Fail(kEmptyName);
  int32_t index = IndexOf(Name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

void TJSONobject::SetField(std::string_view Name, std::unique_ptr<TJSONbase> Node) {
  if (Name.empty()) Fail(kEmptyName);
  Changed();
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  int32_t index = IndexOf(Name);
  if (index >= 0) {
    items_[static_cast<size_t>(index)] = std::move(Node);
    return;
  }
  items_.push_back(std::move(Node));
  names_.push_back(KeepName(Name));
}

std::string TJSONobject::GetFieldName(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(names_.size())) IndexOutside(Index, static_cast<int>(names_.size()));
  return std::string(names_[static_cast<size_t>(Index)]);
}

void TJSONobject::Clear() {
  Changed();
  items_.clear();
  index_.reset();
  indexed_ = 0;
  FreeNames();
  names_.clear();
}

void TJSONobject::ForEach(const TForEachCallback& Callback) const {
  bool stop = false;
  for (size_t i = 0; i < items_.size() && !stop; ++i) Callback(std::string(names_[i]), items_[i].get(), stop);
}

TJSONbase* TJSONobject::Add(std::string_view Name, std::unique_ptr<TJSONbase> Node) {
  if (Name.empty()) Fail(kEmptyName);
  Changed();
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  items_.push_back(std::move(Node));
  names_.push_back(KeepName(Name));
  return items_.back().get();
}

// --- parser ----------------------------------------------------------------

// What the parser sets in the nodes it makes, past the interface's checks.
class TJSONBuilder {
public:
  static void SetBoolean(TJSONbase& Node, bool V) {
    Node.kind_ = jkBoolean;
    Node.bool_ = V;
  }
  static void SetInteger(TJSONbase& Node, int32_t V) {
    Node.kind_ = jkInteger;
    Node.int_ = V;
  }
  // A node the parser made inside a container it made, in the document's
  // arena, laid out as TJSONbase::operator new lays out a node made while the
  // arena is the parse's (its header names the arena).
  [[gnu::always_inline]] static std::unique_ptr<TJSONbase> NewScalar(TJSONbase* Parent, TJsonArena* Arena) {
    auto* block = static_cast<std::byte*>(Arena->Take(sizeof(TJSONbase) + kNodeHeader));
    *reinterpret_cast<TJsonArena**>(block) = Arena;
    std::unique_ptr<TJSONbase> node(::new (block + kNodeHeader) TJSONbase(Parent));
    node->parsed_ = true;
    return node;
  }
  static void SetWhole(TJSONbase& Node, int64_t V) {
    Node.kind_ = jkFloat;
    Node.float_ = static_cast<double>(V);
    Node.wide_ = V;
    Node.whole_ = true;
  }
  static void SetFloat(TJSONbase& Node, double V) {
    Node.kind_ = jkFloat;
    Node.float_ = V;
  }
  // Makes a new Node a string of n code units (Wide) or bytes taken from
  // Arena; returns them to fill.
  [[gnu::always_inline]] static void* SetText(TJSONbase& Node, size_t n, bool Wide, TJsonArena* Arena) {
    Node.kind_ = jkString;
    Node.text_form_ = Wide ? TJSONbase::kWideText : TJSONbase::kByteText;
    Node.text_in_arena_ = true;
    Node.length_ = n;
    Node.text_ = n ? Arena->Raw(Wide ? n * sizeof(char16_t) : n) : nullptr;
    return const_cast<void*>(Node.text_);
  }
  // Moves n items (and, for an object, their names, whose bytes already lie in
  // Arena) into a container whose arrays come from Arena, sized exactly.
  // The container owns the items from here on.
  static void Fill(TJSONarray& Container, TJSONbase* const* Items, size_t n, TJsonArena* Arena) {
    if (n == 0) return;  // an empty container keeps its empty array
    Container.items_ = TJSONarray::TItems(Items, Items + n, TJsonAllocator<std::unique_ptr<TJSONbase>>(Arena));
  }
  static void FillNames(TJSONobject& Object, const std::string_view* Names, size_t n, TJsonArena* Arena) {
    if (n == 0) return;
    Object.names_ = decltype(Object.names_)(Names, Names + n, TJsonAllocator<std::string_view>(Arena));
  }
};

namespace {
// Deeper nesting than any reply we read; bounds the parser's recursion so that a
// hostile or corrupt text cannot exhaust the stack.
constexpr int kMaxDepth = 1000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWhite(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsLetter(char c, char lower) { return (c | 0x20) == lower; }

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight bytes as one word, the first in the low byte.
static_assert(std::endian::native == std::endian::little);
inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
// Marks the zero bytes of v: the lowest mark is exact (higher ones may be false).
inline uint64_t ZeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// n bytes (sizeof(T) <= n <= 2 * sizeof(T)) as a word from each end, which
// overlap in the middle.
template <class T>
inline void CopyEnds(char* d, const char* s, size_t n) {
  T a, b;
  std::memcpy(&a, s, sizeof a);
  std::memcpy(&b, s + n - sizeof b, sizeof b);
  std::memcpy(d, &a, sizeof a);
  std::memcpy(d + n - sizeof b, &b, sizeof b);
}

// Copies n bytes; the short names and strings most documents hold without a
// call, in two overlapping moves.
inline void CopyBytes(void* to, const void* from, size_t n) {
  auto* d = static_cast<char*>(to);
  auto* s = static_cast<const char*>(from);
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    CopyEnds<uint64_t>(d, s, n);
  } else if (n >= 4) {
    CopyEnds<uint32_t>(d, s, n);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// Whether the eight bytes of w are all decimal digits.
inline bool AllDigits(uint64_t w) {
  return ((w & 0xF0F0F0F0F0F0F0F0ull) | (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
         0x3333333333333333ull;
}
// The value of eight decimal digits, the first in the low byte.
inline uint64_t EightDigits(uint64_t w) {
  w -= 0x3030303030303030ull;
  w = w * 10 + (w >> 8);  // pairs of digits in every other byte
  w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  return w;
}

// The first byte at or after p (before n) that is no white space, or n;
// sixteen bytes at a time where the processor has the instructions.
inline size_t SkipWhiteFrom(const char* s, size_t p, size_t n) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                tab = _mm_set1_epi8('\t');
  for (; p + 16 <= n; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    const __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    if (other) return p + static_cast<size_t>(std::countr_zero(other));
  }
#endif
  while (p < n && IsWhite(s[p])) ++p;
  return p;
}

// FindQuoteOrBackslash a word at a time: where the block scan below stops
// (the last bytes of the text, or every byte without the block instructions).
// Apart, so that the block scan's loop does not carry this one's constants.
[[gnu::noinline]] size_t FindQuoteOrBackslashNearEnd(const char* s, size_t p, size_t n) {
  for (; p + 8 <= n; p += 8) {
    const uint64_t w = Load64(s + p);
    const uint64_t stop = ZeroBytes(w ^ (kOnes * '"')) | ZeroBytes(w ^ (kOnes * '\\'));
    if (stop) return p + (static_cast<size_t>(std::countr_zero(stop)) >> 3);
  }
  while (p < n && s[p] != '"' && s[p] != '\\') ++p;
  return p;
}

// The first double quote or backslash at or after p (before n), or n.
inline size_t FindQuoteOrBackslash(const char* s, size_t p, size_t n) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; p + 16 <= n; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    const unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (stop) return p + static_cast<size_t>(std::countr_zero(stop));
  }
#endif
  return FindQuoteOrBackslashNearEnd(s, p, n);
}

// A number as read: a 32-bit integer, a float, or a whole number outside 32 bits
// that fits in 64 (Float then holds its nearest double).
struct TNumber {
  enum TKind { Integer, Real, Whole } Kind;
  int32_t Int = 0;
  double Float = 0;
  int64_t Wide = 0;
};

// A stack of plain values for the parser: a push is a bound check and a store.
template <class T>
class TStack {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  TStack() = default;
  TStack(const TStack&) = delete;
  TStack& operator=(const TStack&) = delete;
  ~TStack() { ::operator delete(begin_); }
  void Reserve(size_t n) {
    if (n > static_cast<size_t>(cap_ - begin_)) Grow(n);
  }
  void Push(T v) {
    if (end_ == cap_) Grow(2 * static_cast<size_t>(cap_ - begin_) + 16);
    *end_++ = v;
  }
  size_t Size() const { return static_cast<size_t>(end_ - begin_); }
  T* Data() { return begin_; }
  void Truncate(size_t n) { end_ = begin_ + n; }

private:
  void Grow(size_t capacity) {
    const size_t n = Size();
    T* to = static_cast<T*>(::operator new(capacity * sizeof(T)));
    if (n) std::memcpy(static_cast<void*>(to), begin_, n * sizeof(T));
    ::operator delete(begin_);
    begin_ = to;
    end_ = to + n;
    cap_ = to + capacity;
  }
  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* cap_ = nullptr;
};

class TJSONParser {
public:
  TJSONParser(std::string_view text, const TJSONParseEvent* events) : s_(text.data()), n_(text.size()), ev_(events) {}

  std::unique_ptr<TJSONarray> Run() {
    // Nodes come from this document's arena; the arena outlives the parse
    // until its last node is freed (at once when the parse fails).
    arena_ = ev_ ? nullptr : new TJsonArena;
    // The open containers' items, a few for each 16 bytes of a small text.
    const size_t items = std::min<size_t>(n_ / 16 + 8, 1024);
    items_.Reserve(items);
    names_.Reserve(items);
    TJsonArena* outer = tParseArena;
    tParseArena = arena_;
    TScopeExit done([&] {
      tParseArena = outer;
      // After a failure, the open containers' items.
      for (size_t i = 0; i < items_.Size(); ++i) delete items_.Data()[i];
      items_.Truncate(0);
      if (arena_ && arena_->Close()) delete arena_;
    });
    std::unique_ptr<TJSONarray> root;
    ParseContainer(nullptr, root);
    SkipWhite();
    if (p_ < n_) Unexpected(p_);
    if (arena_) arena_->SetRoot(root.get());
    return root;
  }

private:
  char At(size_t i) const { return i < n_ ? s_[i] : '\0'; }
  void SkipWhite() {
    size_t p = p_;
    if (p < n_ && static_cast<unsigned char>(s_[p]) > ' ') return;
    // A lone blank, as after a colon, without the block scan.
    if (p + 1 < n_ && s_[p] == ' ' && static_cast<unsigned char>(s_[p + 1]) > ' ') {
      p_ = p + 1;
      return;
    }
#ifdef __SSE2__
    // A line end and the blanks of the next line's indent, sixteen at a time.
    if (p < n_ && s_[p] == '\n') {
      const __m128i space = _mm_set1_epi8(' ');
      for (++p; p + 16 <= n_; p += 16) {
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(
                                   _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + p)), space))) &
                               0xFFFFu;
        if (other) {
          p += static_cast<size_t>(std::countr_zero(other));
          if (static_cast<unsigned char>(s_[p]) > ' ') {
            p_ = p;
            return;
          }
          break;
        }
      }
    }
#endif
    p_ = SkipWhiteFrom(s_, p, n_);
  }
  void Event(TJSONEvent e, const Variant& v = Variant(), std::u16string_view text = {}) const { (*ev_)(e, v, text); }

  [[noreturn]] void FailAt(const char* pattern, size_t pos) const {
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, static_cast<long long>(pos));
    Fail(buf);
  }
  [[noreturn]] void Unexpected(size_t pos) const {
    std::string rest(s_ + pos, std::min<size_t>(20, n_ - pos));
    Fail("Unexpected character at position " + std::to_string(pos) + " - " + rest);
  }
  [[noreturn]] void EmptyElement(size_t pos) const { FailAt("Empty element at position %lld", pos); }

  // A list or an object at the point; false at the end of the text.
  bool ParseContainer(TJSONbase* parent, std::unique_ptr<TJSONarray>& out) {
    SkipWhite();
    if (p_ >= n_) return false;
    char c = s_[p_];
    if (c != '[' && c != '{') Unexpected(p_);
    if (depth_ >= kMaxDepth) FailAt("Too deeply nested element at position %lld", p_);
    ++depth_;
    if (c == '[') ParseArray(parent, out);
    else ParseObject(parent, out);
    --depth_;
    return true;
  }

  // The items of the containers being read wait on one stack and move into
  // their container, sized exactly, when it closes.
  void ParseArray(TJSONbase* parent, std::unique_ptr<TJSONarray>& out) {
    ++p_;
    std::unique_ptr<TJSONlist> list;
    if (ev_) Event(TJSONEvent::ArrayBegin);
    else list = std::make_unique<TJSONlist>(parent);
    const size_t base = items_.Size();
    bool comma = false;
    for (;;) {
      SkipWhite();
      if (p_ >= n_) Fail("Missing closing bracket for array");
      char c = s_[p_];
      if (c == ',') {
        // Event mode keeps no list, so it cannot tell a leading comma.
        if (comma || (list && items_.Size() == base)) EmptyElement(p_);
        ++p_;
        comma = true;
        continue;
      }
      if (c == ']') {
        if (comma) EmptyElement(p_);
        ++p_;
        break;
      }
      size_t at = p_;
      std::unique_ptr<TJSONbase> item;
      if (!ParseValue(list.get(), item)) EmptyElement(at);
      if (list) items_.Push(item.release());
      comma = false;
    }
    if (ev_) Event(TJSONEvent::ArrayEnd);
    if (list) {
      TJSONBuilder::Fill(*list, items_.Data() + base, items_.Size() - base, arena_);
      items_.Truncate(base);
    }
    out = std::move(list);
  }

  void ParseObject(TJSONbase* parent, std::unique_ptr<TJSONarray>& out) {
    ++p_;
    std::unique_ptr<TJSONobject> obj;
    if (ev_) Event(TJSONEvent::ObjectBegin);
    else obj = std::make_unique<TJSONobject>(parent);
    const size_t base = items_.Size();
    bool member = false, comma = false;
    for (;;) {
      SkipWhite();
      if (p_ >= n_) Fail("Missing closing bracket for array");
      char c = s_[p_];
      if (c == ',') {
        if (comma || !member) EmptyElement(p_);
        ++p_;
        comma = true;
        continue;
      }
      if (c == '}') {
        if (comma) EmptyElement(p_);
        ++p_;
        break;
      }
      if (c != '"') FailAt("Unquoted property name at position %lld", p_);
      size_t nameStart = p_ + 1;
      bool escaped;
      std::string_view raw = ScanString(escaped);
      // Names are single-byte text: without escapes they are the bytes as read.
      std::string_view name = raw;
      if (escaped) {
        Unescape(raw, scratch_);
        name_scratch_ = WideToCp1252(scratch_);
        name = name_scratch_;
      } else if (ev_) {
        scratch_ = Cp1252ToWide(raw);
      }
      if (raw.empty()) FailAt("Empty property name at position %lld", nameStart);
      if (ev_) Event(TJSONEvent::Name, Variant(std::string(name)), scratch_);
      if (obj) {
        // Kept before the value is read, which may reuse the scratch texts.
        auto* bytes = static_cast<char*>(arena_->Raw(name.size()));
        CopyBytes(bytes, name.data(), name.size());
        name = std::string_view(bytes, name.size());
      }
      SkipWhite();
      if (At(p_) != ':') FailAt("Missing property name/value delimiter (:) at position %lld", p_);
      ++p_;
      SkipWhite();
      if (At(p_) == ',' || At(p_) == '}') FailAt("Missing property value at position %lld", p_);
      size_t at = p_;
      std::unique_ptr<TJSONbase> value;
      if (!ParseValue(obj.get(), value)) EmptyElement(at);
      if (obj) {
        names_.Push(name);
        items_.Push(value.release());
      }
      member = true;
      comma = false;
    }
    if (ev_) Event(TJSONEvent::ObjectEnd);
    if (obj) {
      const size_t n = items_.Size() - base;
      TJSONBuilder::FillNames(*obj, names_.Data() + names_.Size() - n, n, arena_);
      TJSONBuilder::Fill(*obj, items_.Data() + base, n, arena_);
      items_.Truncate(base);
      names_.Truncate(names_.Size() - n);
    }
    out = std::move(obj);
  }

  // One value at the point; false when none can be read there. Made part of
  // each container's loop, where most values are scalars: only a nested
  // container costs a call.
  [[gnu::always_inline]] bool ParseValue(TJSONbase* parent, std::unique_ptr<TJSONbase>& out) {
    char c = At(p_);
    if (c == '"') {
      bool escaped;
      std::string_view raw = ScanString(escaped);
      if (ev_) {
        std::u16string text = Decode(raw, escaped);
        Event(TJSONEvent::String, Variant(WideToCp1252(text)), text);
        return true;
      }
      out = TJSONBuilder::NewScalar(parent, arena_);
      if (!escaped) {
        if (!raw.empty()) CopyBytes(TJSONBuilder::SetText(*out, raw.size(), false, arena_), raw.data(), raw.size());
        else TJSONBuilder::SetText(*out, 0, false, arena_);
      } else {
        Unescape(raw, scratch_);
        void* to = TJSONBuilder::SetText(*out, scratch_.size(), true, arena_);
        if (!scratch_.empty()) std::memcpy(to, scratch_.data(), scratch_.size() * sizeof(char16_t));
      }
      return true;
    }
    if (c == '-' || IsDigit(c)) {
      TNumber v = ReadNumber();
      if (ev_) {
        Event(TJSONEvent::Number, v.Kind == TNumber::Integer ? Variant(v.Int) : Variant(v.Float));
        return true;
      }
      out = TJSONBuilder::NewScalar(parent, arena_);
      if (v.Kind == TNumber::Integer) TJSONBuilder::SetInteger(*out, v.Int);
      else if (v.Kind == TNumber::Whole) TJSONBuilder::SetWhole(*out, v.Wide);
      else TJSONBuilder::SetFloat(*out, v.Float);
      return true;
    }
    int literal;  // 1 true, 0 false, -1 null
    if (c == 't' || c == 'T') {
      if (!(IsLetter(At(p_ + 1), 'r') && IsLetter(At(p_ + 2), 'u') && IsLetter(At(p_ + 3), 'e'))) return false;
      p_ += 4;
      literal = 1;
    } else if (c == 'f' || c == 'F') {
      if (!(IsLetter(At(p_ + 1), 'a') && IsLetter(At(p_ + 2), 'l') && IsLetter(At(p_ + 3), 's') &&
            IsLetter(At(p_ + 4), 'e')))
        return false;
      p_ += 5;
      literal = 0;
    } else if (c == 'n' || c == 'N') {
      if (!(IsLetter(At(p_ + 1), 'u') && IsLetter(At(p_ + 2), 'l') && IsLetter(At(p_ + 3), 'l'))) return false;
      p_ += 4;
      literal = -1;
    } else {
      return ParseNested(parent, out);
    }
    if (ev_) {
      if (literal < 0) Event(TJSONEvent::String, Variant::Null());
      else Event(TJSONEvent::Boolean, Variant(literal == 1));
      return true;
    }
    out = TJSONBuilder::NewScalar(parent, arena_);
    if (literal >= 0) TJSONBuilder::SetBoolean(*out, literal == 1);
    return true;
  }

  [[gnu::noinline]] bool ParseNested(TJSONbase* parent, std::unique_ptr<TJSONbase>& out) {
    std::unique_ptr<TJSONarray> nested;
    if (!ParseContainer(parent, nested)) return false;
    out = std::move(nested);
    return true;
  }

  // The content of the string at the point (an opening quote), still escaped;
  // the point moves past it.
  std::string_view ScanString(bool& escaped) {
    size_t start = p_ + 1, q = start;
    escaped = false;
    for (;;) {
      q = FindQuoteOrBackslash(s_, q, n_);
      if (q >= n_ || s_[q] == '"') break;
      escaped = true;
      q += 2;
    }
    if (q >= n_) FailAt("Unterminated string at position %lld", start);
    p_ = q + 1;
    return std::string_view(s_ + start, q - start);
  }

  static std::u16string Decode(std::string_view raw, bool escaped) {
    std::u16string w;
    if (escaped) Unescape(raw, w);
    else w = Cp1252ToWide(raw);
    return w;
  }

  // The code units of a string's content (raw, still escaped) into out, in
  // one pass: escapes are never longer than what they stand for.
  static void Unescape(std::string_view raw, std::u16string& out) {
    out.resize(raw.size());
    char16_t* o = out.data();
    const size_t len = raw.size();
    for (size_t i = 0; i < len; ++i) {
#ifdef __SSE2__
      // A run of plain ASCII, sixteen bytes at a time: each byte is its own
      // code unit. All sixteen are widened; the output never runs ahead of
      // the input, so there is room for them.
      while (i + 16 <= len) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i));
        const unsigned stop =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        const size_t run = stop ? static_cast<size_t>(std::countr_zero(stop)) : 16;
        i += run;
        o += run;
        if (stop) break;
      }
      if (i >= len) break;
#endif
      const unsigned char c = static_cast<unsigned char>(raw[i]);
      if (c != '\\') {
        *o++ = kWide.unit[c];
        continue;
      }
      // The scan never ends a string's content with a lone backslash.
      ++i;  // i + 1 is now the 1-based position of the escaped character
      switch (raw[i]) {
        case 'b': *o++ = u'\b'; break;
        case 't': *o++ = u'\t'; break;
        case 'n': *o++ = u'\n'; break;
        case 'f': *o++ = u'\f'; break;
        case 'r': *o++ = u'\r'; break;
        case '"': *o++ = u'"'; break;
        case '\\': *o++ = u'\\'; break;
        case '/': *o++ = u'/'; break;
        case ' ': *o++ = u' '; break;
        case 'u':
        case 'U': {
          int code = 0;
          bool ok = i + 4 < len;
          for (size_t k = 1; ok && k <= 4; ++k) {
            int h = HexValue(static_cast<unsigned char>(raw[i + k]));
            if (h < 0) ok = false;
            code = code * 16 + h;
          }
          if (!ok) EscapeError("Invalid UNICODE escape sequence at position %lld in \"%s\"", i + 1, raw);
          *o++ = static_cast<char16_t>(code);
          i += 4;
          break;
        }
        default:
          EscapeError("Unrecognized escape sequence at position %lld in \"%s\"", i + 1, raw);
      }
    }
    out.resize(static_cast<size_t>(o - out.data()));
  }

  [[noreturn]] static void EscapeError(const char* pattern, size_t pos, std::string_view raw) {
    std::string content(raw);
    std::vector<char> buf(content.size() + 128);
    std::snprintf(buf.data(), buf.size(), pattern, static_cast<long long>(pos), content.c_str());
    Fail(buf.data());
  }

  TNumber ReadNumber() {
    size_t start = p_;
    bool fractional = false;
    // The whole part's value is gathered while it is stepped over.
    const bool negative = s_[p_] == '-';
    uint64_t value = negative ? 0 : static_cast<uint64_t>(s_[p_] - '0');
    size_t p = p_ + 1;
    const size_t firstDigit = negative ? start + 1 : start;
    // Eight digits at a time while there are (a value past 18 digits is not
    // used, so its overflow does no harm).
    for (uint64_t w; p + 8 <= n_ && AllDigits(w = Load64(s_ + p)); p += 8) value = value * 100000000 + EightDigits(w);
    for (char c; p < n_ && IsDigit(c = s_[p]); ++p) value = value * 10 + static_cast<uint64_t>(c - '0');
    p_ = p;
    const size_t digits = p_ - firstDigit;
    const char next = At(p_);
    if (next != '.' && next != 'e' && next != 'E' && digits > 0 && digits <= 18) {
      // Up to 18 digits are exact in 64 bits, and so is their nearest double.
      const int64_t v = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
      TNumber r{TNumber::Integer};
      if (v >= -2147483647 && v <= 2147483647) {
        r.Int = static_cast<int32_t>(v);
        return r;
      }
      r.Kind = TNumber::Whole;
      r.Wide = v;
      r.Float = static_cast<double>(v);
      return r;
    }
    if (At(p_) == '.') {
      fractional = true;
      ++p_;
      if (!IsDigit(At(p_))) FailAt("Missing fractional part of a floating-point number at position %lld", start);
      while (IsDigit(At(p_))) ++p_;
    }
    if (At(p_) == 'e' || At(p_) == 'E') {
      fractional = true;
      ++p_;
      if (At(p_) == '+' || At(p_) == '-') ++p_;
      if (!IsDigit(At(p_))) FailAt("Exponent of the number is not integer at position %lld", start);
      while (IsDigit(At(p_))) ++p_;
    }
    std::string_view text(s_ + start, p_ - start);
    TNumber r{TNumber::Real};
    bool whole = false;
    if (!fractional) {
      auto w = std::from_chars(text.data(), text.data() + text.size(), r.Wide);
      whole = w.ec == std::errc() && w.ptr == text.data() + text.size() && (r.Wide < -2147483647 || r.Wide > 2147483647);
    }
    double d = 0;
    auto f = std::from_chars(text.data(), text.data() + text.size(), d);
    if (f.ec != std::errc() || f.ptr != text.data() + text.size())
      throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    r.Float = d;
    if (whole) r.Kind = TNumber::Whole;
    else if (!fractional && d >= -2147483647.0 && d <= 2147483647.0) {
      r.Kind = TNumber::Integer;
      r.Int = static_cast<int32_t>(d);
    }
    return r;
  }

  const char* s_;
  size_t n_;
  size_t p_ = 0;
  int depth_ = 0;
  const TJSONParseEvent* ev_;
  TJsonArena* arena_ = nullptr;
  TStack<TJSONbase*> items_;  // items of the open containers, owned until they move into theirs
  TStack<std::string_view> names_;  // their names, in the arena
  std::u16string scratch_;                         // an escaped string's text
  std::string name_scratch_;                       // an escaped name's text
};
}  // namespace

std::unique_ptr<TJSONarray> ParseJSON(std::string_view Text, const TJSONParseEvent& OnEvent) {
  // The text ends at its first zero byte, as a zero-terminated text does.
  size_t nul = Text.find('\0');
  if (nul != std::string_view::npos) Text = Text.substr(0, nul);
  TJSONParser parser(Text, OnEvent ? &OnEvent : nullptr);
  return parser.Run();
}

std::unique_ptr<TJSONarray> ParseJSON(const char* Text, const TJSONParseEvent& OnEvent) {
  if (!Text) return nullptr;
  return ParseJSON(std::string_view(Text, std::strlen(Text)), OnEvent);
}

std::unique_ptr<TJSONarray> TryParseJSON(std::string_view Text) {
  try {
    return ParseJSON(Text);
  } catch (const std::exception&) {
    return nullptr;  // the caller treats text that is not JSON as no value
  }
}
