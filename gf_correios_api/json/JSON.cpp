/*
 * Reads Windows-1252 JSON text into a tree of nodes or a stream of events, and writes trees back
 * as compact ASCII JSON. ParseJSON cuts the text at its first zero byte and runs a
 * recursive-descent parser whose functions share one read position. In tree mode the nodes come
 * from an arena published through a thread-local pointer while the parse runs, and the arena lives
 * until both the parse and its last node are gone. Writing walks the tree through the virtual
 * WriteText, appending to one shared buffer. Errors are raised through Fail as TJSONError, except
 * a number that cannot be converted, which raises EConvertError.
 */
#include "gf_correios_api/json/JSON.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "gf_correios_api/json/FastInt64.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {
const char kNoValue[] = "TJSONlist does not have a value by itself - it is an indexed array";
const char kNotArray[] = "TJSONbase is not an array and does not support indexes";
const char kListNames[] = "TJSONlist use only Integer indexes - not String";
const char kEmptyName[] = "Associative arrays do not support empty index";

[[noreturn]] void Fail(const std::string& message) { throw TJSONError(message); }

// Both arguments are passed as long long, so a pattern must use %lld for them; text beyond 159
// characters is cut off.
std::string Format(const char* pattern, long long a, long long b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

[[noreturn]] void IndexOutside(int index, int count) {
  Fail(Format("Index (%lld) is outside the array (%lld)", index, count));
}

// One lookup per byte replaces a conversion call in the decoding loops. The table is filled during
// static initialization, so text may be converted only after that.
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
  // One byte is produced for each UTF-16 unit, so the length is known beforehand; a character
  // stored as a surrogate pair therefore becomes two question marks.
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
  // data_ is kept longer than the text written so far, so the unused tail after pos_ is cut off
  // before the string is handed out.
  data_.resize(pos_);
  pos_ = 0;
  return std::move(data_);
}

// Adds at least kStep bytes even for a small request, so that many short writes do not each resize
// the string.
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
    // The slash is escaped as well, although JSON also allows it bare; what passes here is copied
    // as it is, which keeps the output within 32..126.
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
  // The worst case is reserved first and only the bytes really written are counted. For a, / and
  // U+00E9 that is room for 20 bytes, of which 11 are used: two quotes, one plain character, a
  // two-byte and a six-byte escape.
  char* start = buf.Room(6 * s.size() + 2);
  buf.Advance(static_cast<size_t>(QuoteInto(start, s.data(), s.size(), [](char16_t c) { return c; }) - start));
}

void WriteJSONString(TJsonTextBuffer& buf, std::string_view s) {
  char* start = buf.Room(6 * s.size() + 2);
  auto unit = [](char c) { return kWide.unit[static_cast<unsigned char>(c)]; };
  buf.Advance(static_cast<size_t>(QuoteInto(start, s.data(), s.size(), unit) - start));
}

// --- node memory -----------------------------------------------------------

namespace {
// Memory of the nodes of one parsed document: blocks handed out from the front,
// never reused, all freed when the parse is over and its last node is gone.
// Every node starts with a header naming its arena (null: the general heap).
class TNodeArena {
public:
  void* Take(size_t n) {
    // Sizes are rounded up to a multiple of 16 so that the next node starts aligned too: 100
    // becomes 112.
    n = (n + 15) & ~size_t(15);
    // The rest of the current block is given up when it is too small. New blocks start at 4096
    // bytes and double up to 256 KB; a larger single request gets a block of its own size.
    if (static_cast<size_t>(end_ - next_) < n) {
      size_t size = std::max(n, blockSize_);
      blockSize_ = std::min<size_t>(blockSize_ * 2, 256 * 1024);
      blocks_.push_back(std::make_unique<std::byte[]>(size));
      next_ = blocks_.back().get();
      end_ = next_ + size;
    }
    void* p = next_;
    next_ += n;
    // Counts the nodes handed out; Release takes one off for each node freed. The counter is not
    // atomic, so nodes of one document must not be freed by two threads at once.
    ++live_;
    return p;
  }
  // A node is freed; false while nodes or the parse still need the arena.
  bool Release() { return --live_ == 0 && closed_; }
  // The parse is over; true when no node is left.
  bool Close() {
    // The count may fall to zero in the middle of a parse, when a half-built node is dropped.
    // Without this flag Release would then report the arena as finished while the parser still
    // allocates from it.
    closed_ = true;
    return live_ == 0;
  }

private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  size_t blockSize_ = 4096;
  size_t live_ = 0;
  bool closed_ = false;
};

constexpr size_t kNodeHeader = 16;  // keeps the node 16-byte aligned
// Set only while a parse runs on this thread, so parallel parses on other threads keep their own
// arenas; null sends new nodes to the general heap.
thread_local TNodeArena* tParseArena = nullptr;
}  // namespace

// Lists and objects inherit this operator, so all node kinds carry the header. It records where
// the memory came from, because a node may be deleted long after tParseArena has changed.
void* TJSONbase::operator new(size_t Size) {
  TNodeArena* arena = tParseArena;
  void* block = arena ? arena->Take(Size + kNodeHeader) : ::operator new(Size + kNodeHeader);
  *static_cast<TNodeArena**>(block) = arena;
  return static_cast<std::byte*>(block) + kNodeHeader;
}

void TJSONbase::operator delete(void* P) noexcept {
  if (!P) return;
  void* block = static_cast<std::byte*>(P) - kNodeHeader;
  // The header decides how the node is freed. For an arena node only the count drops; the memory
  // goes when the last node does, so one node kept from a large document keeps all its blocks.
  TNodeArena* arena = *static_cast<TNodeArena**>(block);
  if (!arena) ::operator delete(block);
  else if (arena->Release()) delete arena;
}

// --- TJSONbase -------------------------------------------------------------

TJSONbase::TJSONbase(TJSONbase* Parent) : parent_(Parent) {}

// The old bool_, int_ and float_ stay in place, since kind_ decides which of them is read. whole_
// must be cleared, or a later float would be written with the digits of an earlier whole number.
void TJSONbase::ResetScalar(TJSONKind Kind) {
  kind_ = Kind;
  ref_ = nullptr;
  whole_ = false;
  text_.clear();
}

Variant TJSONbase::GetValue() const {
  switch (kind_) {
    case jkBoolean: return Variant(bool_);
    case jkInteger: return Variant(int_);
    // A whole number beyond 32 bits comes back as its nearest double here; GetWholeNumber gives
    // the exact value.
    case jkFloat: return Variant(float_);
    case jkString: return Variant(WideToCp1252(text_));
    default: return Variant::Null();
  }
}

std::u16string TJSONbase::GetWideValue() const { return kind_ == jkString ? text_ : std::u16string(); }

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
      // Converted before the reset, so the node keeps its old value if the conversion raises.
      std::u16string w = Cp1252ToWide(*V.StringPtr());
      ResetScalar(jkString);
      text_ = std::move(w);
      break;
    }
    default:
      Fail("Invalid data type assigned to TJSONbase");
  }
}

void TJSONbase::SetWideValue(std::u16string V) {
  ResetScalar(jkString);
  text_ = std::move(V);
}

// Keeps the number twice: float_ for readers of GetValue, wide_ for exact output. With
// 9007199254740993 float_ holds 9007199254740992, while WriteText still prints the digits ending
// in 3.
void TJSONbase::SetWholeNumber(int64_t V) {
  ResetScalar(jkFloat);
  float_ = static_cast<double>(V);
  wide_ = V;
  whole_ = true;
}

// Answers only for numbers stored by SetWholeNumber; a 32-bit integer node gives false too, and V
// is then left untouched.
bool TJSONbase::GetWholeNumber(int64_t& V) const {
  if (kind_ != jkFloat || !whole_) return false;
  V = wide_;
  return true;
}

// The kind is found before anything is reset, so a refused container, null included, leaves the
// node unchanged. The container must outlive this node's use of it.
void TJSONbase::SetReference(TJSONbase* Container) {
  TJSONKind kind;
  if (dynamic_cast<TJSONlist*>(Container)) kind = jkList;
  else if (dynamic_cast<TJSONobject*>(Container)) kind = jkObject;
  else Fail("Only TJSONlist or TJSONobject object can be assigned to TJSONbase");
  ResetScalar(kind);
  ref_ = static_cast<TJSONarray*>(Container);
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
    // 24 bytes are enough for the longest 64-bit value, which takes 20 characters with its sign.
    case jkInteger: buf.Advance(static_cast<size_t>(FastInt64ToChars(int_, buf.Room(24)))); break;
    case jkFloat:
      // Identifiers of 64 bits travel as whole numbers: 15 digits would change them.
      if (whole_) buf.Advance(static_cast<size_t>(FastInt64ToChars(wide_, buf.Room(24))));
      else buf.Put(FloatToStr(float_));
      break;
    case jkString: WriteJSONString(buf, text_); break;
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

TJSONarray::TJSONarray(TJSONbase* Parent) : TJSONbase(Parent) { items_.reserve(8); }

Variant TJSONarray::GetValue() const { Fail(kNoValue); }
void TJSONarray::SetValue(const Variant&) { Fail(kNoValue); }
std::u16string TJSONarray::GetWideValue() const { Fail(kNoValue); }

// Reading outside the range answers nullptr, whereas SetItem raises for the same index.
TJSONbase* TJSONarray::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(Index)].get();
}

void TJSONarray::SetItem(int Index, std::unique_ptr<TJSONbase> Node) {
  if (Index < 0 || Index >= GetCount()) IndexOutside(Index, GetCount());
  // An absent node is stored as a JSON null, never as a null pointer: WriteText uses the items
  // without testing them.
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  // The former item is freed here, so pointers obtained for it earlier become invalid.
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
  // An empty list answers like an object without that member; only a list with items raises for a
  // lookup by name.
  if (items_.empty()) return nullptr;
  Fail(kListNames);
}
void TJSONlist::SetField(std::string_view, std::unique_ptr<TJSONbase>) { Fail(kListNames); }
std::string TJSONlist::GetFieldName(int) const { Fail(kListNames); }

void TJSONlist::Clear() { items_.clear(); }

void TJSONlist::ForEach(const TForEachCallback& Callback) const {
  bool stop = false;
  // The size is read again on each round and Stop is looked at after the callback returns, so the
  // item that sets it is still the last one visited.
  for (size_t i = 0; i < items_.size() && !stop; ++i) Callback(IntToStr(static_cast<int64_t>(i)), items_[i].get(), stop);
}

TJSONbase* TJSONlist::Add(std::unique_ptr<TJSONbase> Node) {
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  // The vector holds pointers, so its growth does not move the nodes and addresses returned
  // earlier stay valid. The parent of a node passed in is not changed.
  items_.push_back(std::move(Node));
  return items_.back().get();
}

// --- TJSONobject -----------------------------------------------------------

TJSONobject::TJSONobject(TJSONbase* Parent) : TJSONarray(Parent) {
  // names_ and items_ run in parallel: the name at a position belongs to the item at the same
  // position, so both must be changed together.
  names_.reserve(8);
  kind_ = jkObject;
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

// Finds the position of a name, or a negative number. This const method extends the index as it
// goes, so even lookups on a shared object must not run at the same time.
int32_t TJSONobject::IndexOf(std::string_view Name) const {
  constexpr size_t kScan = 8;
  if (names_.size() <= kScan) {
    // Searching from the end makes the later of two equal names win.
    for (size_t i = names_.size(); i-- > 0;)
      if (names_[i] == Name) return static_cast<int32_t>(i);
    return -1;
  }
  // Only names added since the last lookup are entered: after a lookup with ten members, an
  // eleventh costs one entry. They go in by ascending position, so a repeated name ends with its
  // later one.
  for (; indexed_ < names_.size(); ++indexed_) index_.SetValue(names_[indexed_], static_cast<int32_t>(indexed_));
  return index_.GetValue(Name);
}

TJSONbase* TJSONobject::GetField(std::string_view Name) const {
  if (Name.empty()) Fail(kEmptyName);
  int32_t index = IndexOf(Name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

void TJSONobject::SetField(std::string_view Name, std::unique_ptr<TJSONbase> Node) {
  if (Name.empty()) Fail(kEmptyName);
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  int32_t index = IndexOf(Name);
  if (index >= 0) {
    // The position and the name stay the same, so the member order is kept and the index needs no
    // update.
    items_[static_cast<size_t>(index)] = std::move(Node);
    return;
  }
  items_.push_back(std::move(Node));
  names_.emplace_back(Name);
}

std::string TJSONobject::GetFieldName(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(names_.size())) IndexOutside(Index, static_cast<int>(names_.size()));
  return names_[static_cast<size_t>(Index)];
}

void TJSONobject::Clear() {
  items_.clear();
  index_.Clear();
  // Must go back to zero together with the index, or names added later at the old positions would
  // never be entered and could not be found.
  indexed_ = 0;
  names_.clear();
}

void TJSONobject::ForEach(const TForEachCallback& Callback) const {
  bool stop = false;
  for (size_t i = 0; i < items_.size() && !stop; ++i) Callback(names_[i], items_[i].get(), stop);
}

TJSONbase* TJSONobject::Add(std::string_view Name, std::unique_ptr<TJSONbase> Node) {
  if (Name.empty()) Fail(kEmptyName);
  if (!Node) Node = std::make_unique<TJSONbase>(this);
  // No lookup is made, so parsing a large object does not touch the hash; it is filled when a
  // member is first looked up by name.
  items_.push_back(std::move(Node));
  names_.emplace_back(Name);
  return items_.back().get();
}

// --- parser ----------------------------------------------------------------

namespace {
// Deeper nesting than any reply we read; bounds the parser's recursion so that a
// hostile or corrupt text cannot exhaust the stack.
constexpr int kMaxDepth = 1000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWhite(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
// Setting bit 0x20 turns an uppercase ASCII letter into its lowercase form, 'T' (0x54) into 't'
// (0x74); `lower` must be given in lowercase.
bool IsLetter(char c, char lower) { return (c | 0x20) == lower; }

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive-descent parser for one text, used once. p_ is the next unread position, and each
// parsing function leaves it just after what it has read. The text is not copied, so it must stay
// alive during Run. With ev_ set, elements are reported and the node pointers stay null.
class TJSONParser {
public:
  TJSONParser(std::string_view text, const TJSONParseEvent* events) : s_(text.data()), n_(text.size()), ev_(events) {}

  std::unique_ptr<TJSONarray> Run() {
    // Nodes come from this document's arena; the arena outlives the parse
    // until its last node is freed (at once when the parse fails).
    auto* arena = ev_ ? nullptr : new TNodeArena;
    // The former arena is put back at the end, so a parse started from an event callback does not
    // disturb the outer one. In event mode the pointer is null, which sends nodes built by a
    // callback to the general heap.
    TNodeArena* outer = tParseArena;
    tParseArena = arena;
    TScopeExit done([&] {
      tParseArena = outer;
      if (arena && arena->Close()) delete arena;
    });
    // Declared after the guard and so destroyed before it: when trailing text raises, the tree is
    // freed first and the guard then finds an arena without nodes.
    std::unique_ptr<TJSONarray> root;
    ParseContainer(nullptr, root);
    SkipWhite();
    // Only white space may follow the container: "[1] x" raises for position 4. Empty text arrives
    // here with a null root and returns it.
    if (p_ < n_) Unexpected(p_);
    return root;
  }

private:
  // Reads past the end give a zero character, so looking several characters ahead needs no bounds
  // test. ParseJSON has cut the text at its first zero byte, so a zero can only mean the end.
  char At(size_t i) const { return i < n_ ? s_[i] : '\0'; }
  void SkipWhite() {
    while (p_ < n_ && IsWhite(s_[p_])) ++p_;
  }
  void Event(TJSONEvent e, const Variant& v = Variant(), std::u16string_view text = {}) const { (*ev_)(e, v, text); }

  [[noreturn]] void FailAt(const char* pattern, size_t pos) const {
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, static_cast<long long>(pos));
    Fail(buf);
  }
  [[noreturn]] void Unexpected(size_t pos) const {
    // At most 20 characters of the remaining text are quoted in the message.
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
    // Checked before going down: 1000 open containers are allowed and the next one raises. depth_
    // is not restored after an error, as the parser is then abandoned.
    if (depth_ >= kMaxDepth) FailAt("Too deeply nested element at position %lld", p_);
    ++depth_;
    if (c == '[') ParseArray(parent, out);
    else ParseObject(parent, out);
    --depth_;
    return true;
  }

  void ParseArray(TJSONbase* parent, std::unique_ptr<TJSONarray>& out) {
    ++p_;
    std::unique_ptr<TJSONlist> list;
    if (ev_) Event(TJSONEvent::ArrayBegin);
    else list = std::make_unique<TJSONlist>(parent);
    // True when a comma has been read and no item since, which rejects both "[1,,2]" and "[1,]".
    bool comma = false;
    for (;;) {
      SkipWhite();
      if (p_ >= n_) Fail("Missing closing bracket for array");
      char c = s_[p_];
      if (c == ',') {
        // Event mode keeps no list, so it cannot tell a leading comma.
        if (comma || (list && list->GetCount() == 0)) EmptyElement(p_);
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
      if (list) list->Add(std::move(item));
      comma = false;
    }
    if (ev_) Event(TJSONEvent::ArrayEnd);
    out = std::move(list);
  }

  void ParseObject(TJSONbase* parent, std::unique_ptr<TJSONarray>& out) {
    ++p_;
    std::unique_ptr<TJSONobject> obj;
    if (ev_) Event(TJSONEvent::ObjectBegin);
    else obj = std::make_unique<TJSONobject>(parent);
    // member tells whether a member has been read already, so a leading comma is rejected in event
    // mode as well.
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
      std::u16string wide = escaped || ev_ ? Decode(raw, escaped) : std::u16string();
      // Escaped names are brought back to Windows-1252, the form lookups use. This string must
      // live as long as `name`, which only points into it or into the source text.
      std::string unescaped = escaped ? WideToCp1252(wide) : std::string();
      std::string_view name = escaped ? std::string_view(unescaped) : raw;
      if (raw.empty()) FailAt("Empty property name at position %lld", nameStart);
      if (ev_) Event(TJSONEvent::Name, Variant(std::string(name)), wide);
      SkipWhite();
      if (At(p_) != ':') FailAt("Missing property name/value delimiter (:) at position %lld", p_);
      ++p_;
      SkipWhite();
      // Gives a missing value its own message. Text that ends after the colon gets past this test
      // and is reported below as an empty element: {"a": raises for position 5.
      if (At(p_) == ',' || At(p_) == '}') FailAt("Missing property value at position %lld", p_);
      size_t at = p_;
      std::unique_ptr<TJSONbase> value;
      if (!ParseValue(obj.get(), value)) EmptyElement(at);
      if (obj) obj->Add(name, std::move(value));
      member = true;
      comma = false;
    }
    if (ev_) Event(TJSONEvent::ObjectEnd);
    out = std::move(obj);
  }

  // One value at the point; false when none can be read there.
  bool ParseValue(TJSONbase* parent, std::unique_ptr<TJSONbase>& out) {
    // The first character decides the kind. Literals are matched without regard to case, so True
    // and NULL are accepted; anything not recognised here is left to ParseContainer, which raises
    // for a character that opens no container.
    char c = At(p_);
    Variant v;
    TJSONEvent event;
    std::u16string text;
    bool wide = false, whole = false;
    int64_t wholeValue = 0;
    if (c == 't' || c == 'T') {
      if (!(IsLetter(At(p_ + 1), 'r') && IsLetter(At(p_ + 2), 'u') && IsLetter(At(p_ + 3), 'e'))) return false;
      p_ += 4;
      v = Variant(true);
      event = TJSONEvent::Boolean;
    } else if (c == 'f' || c == 'F') {
      if (!(IsLetter(At(p_ + 1), 'a') && IsLetter(At(p_ + 2), 'l') && IsLetter(At(p_ + 3), 's') &&
            IsLetter(At(p_ + 4), 'e')))
        return false;
      p_ += 5;
      v = Variant(false);
      event = TJSONEvent::Boolean;
    } else if (c == 'n' || c == 'N') {
      if (!(IsLetter(At(p_ + 1), 'u') && IsLetter(At(p_ + 2), 'l') && IsLetter(At(p_ + 3), 'l'))) return false;
      p_ += 4;
      v = Variant::Null();
      event = TJSONEvent::String;
    } else if (c == '"') {
      bool escaped;
      std::string_view raw = ScanString(escaped);
      text = Decode(raw, escaped);
      wide = true;
      event = TJSONEvent::String;
    } else if (c == '-' || IsDigit(c)) {
      v = ReadNumber(whole, wholeValue);
      event = TJSONEvent::Number;
    } else {
      std::unique_ptr<TJSONarray> nested;
      if (!ParseContainer(parent, nested)) return false;
      out = std::move(nested);
      return true;
    }
    if (ev_) {
      if (wide) Event(event, Variant(WideToCp1252(text)), text);
      else Event(event, v);
      return true;
    }
    out = std::make_unique<TJSONbase>(parent);
    // The UTF-16 text is stored directly; going through the variant would turn characters outside
    // Windows-1252 into question marks.
    if (wide) out->SetWideValue(std::move(text));
    else if (whole) out->SetWholeNumber(wholeValue);
    else out->SetValue(v);
    return true;
  }

  // The content of the string at the point (an opening quote), still escaped;
  // the point moves past it.
  std::string_view ScanString(bool& escaped) {
    size_t start = p_ + 1, q = start;
    escaped = false;
    while (q < n_ && s_[q] != '"') {
      if (s_[q] == '\\') {
        escaped = true;
        // Skips the escaped character too, so an escaped quote does not end the string. This may
        // step past the end when the text stops after a backslash, which the test below reports as
        // unterminated.
        q += 2;
      } else {
        ++q;
      }
    }
    if (q >= n_) FailAt("Unterminated string at position %lld", start);
    p_ = q + 1;
    return std::string_view(s_ + start, q - start);
  }

  static std::u16string Decode(std::string_view raw, bool escaped) {
    // Each byte becomes exactly one unit, so positions in the widened text are also positions in
    // raw, and the escape errors can quote them.
    std::u16string w = Cp1252ToWide(raw);
    return escaped ? Unescape(w, raw) : w;
  }

  static std::u16string Unescape(const std::u16string& w, std::string_view raw) {
    std::u16string out;
    out.reserve(w.size());
    size_t len = w.size();
    for (size_t i = 0; i < len; ++i) {
      char16_t c = w[i];
      if (c != '\\') {
        out += c;
        continue;
      }
      ++i;  // i + 1 is now the 1-based position of the escaped character
      // Reading w[i] needs no bounds test: ScanString takes a backslash together with its
      // following character, so the content cannot end in a lone one.
      switch (w[i]) {
        case 'b': out += u'\b'; break;
        case 't': out += u'\t'; break;
        case 'n': out += u'\n'; break;
        case 'f': out += u'\f'; break;
        case 'r': out += u'\r'; break;
        case '"': out += u'"'; break;
        case '\\': out += u'\\'; break;
        case '/': out += u'/'; break;
        case ' ': out += u' '; break;
        case 'u':
        case 'U': {
          int code = 0;
          bool ok = i + 4 < len;
          for (size_t k = 1; ok && k <= 4; ++k) {
            int h = HexValue(w[i + k]);
            if (h < 0) ok = false;
            code = code * 16 + h;
          }
          if (!ok) EscapeError("Invalid UNICODE escape sequence at position %lld in \"%s\"", i + 1, raw);
          out += static_cast<char16_t>(code);
          i += 4;
          break;
        }
        default:
          EscapeError("Unrecognized escape sequence at position %lld in \"%s\"", i + 1, raw);
      }
    }
    return out;
  }

  [[noreturn]] static void EscapeError(const char* pattern, size_t pos, std::string_view raw) {
    std::string content(raw);
    // 128 bytes beyond the content leave room for the message words and the position.
    std::vector<char> buf(content.size() + 128);
    std::snprintf(buf.data(), buf.size(), pattern, static_cast<long long>(pos), content.c_str());
    Fail(buf.data());
  }

  // whole is set for a whole number outside 32 bits that fits in 64, with its
  // exact value; the variant then holds its nearest double.
  Variant ReadNumber(bool& whole, int64_t& wholeValue) {
    // Reads a number in up to three steps: short whole numbers by hand, longer ones as 64-bit
    // integers, and the remaining ones as doubles. A fraction or an exponent makes it a double
    // even when its value is whole, as in 1.0 or 1e2.
    size_t start = p_;
    bool fractional = false;
    ++p_;
    while (IsDigit(At(p_))) ++p_;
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
    if (!fractional) {
      // Up to 18 digits are exact in 64 bits, and so is their nearest double.
      size_t first = text[0] == '-' ? 1 : 0, digits = text.size() - first;
      if (digits > 0 && digits <= 18) {
        int64_t v = 0;
        for (size_t i = first; i < text.size(); ++i) v = v * 10 + (text[i] - '0');
        if (first) v = -v;
        // The range is symmetric, so -2147483648 is not an integer here; like 2147483648 it goes
        // on as a whole number with its exact 64-bit value.
        if (v >= -2147483647 && v <= 2147483647) return Variant(static_cast<int32_t>(v));
        whole = true;
        wholeValue = v;
        return Variant(static_cast<double>(v));
      }
      // 9223372036854775807 still fits and stays exact; one more overflows, whole remains false
      // and only the nearest double is kept.
      auto r = std::from_chars(text.data(), text.data() + text.size(), wholeValue);
      whole = r.ec == std::errc() && r.ptr == text.data() + text.size() &&
              (wholeValue < -2147483647 || wholeValue > 2147483647);
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // Reached by a lone minus sign, which has no digits, and by values outside the range of a
    // double, such as 1e999.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
      throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    // Catches small numbers written with more than 18 digits, such as a 5 after twenty zeros, so
    // that they become integers like their short forms.
    if (!fractional && d >= -2147483647.0 && d <= 2147483647.0) return Variant(static_cast<int32_t>(d));
    return Variant(d);
  }

  const char* s_;
  size_t n_;
  size_t p_ = 0;
  int depth_ = 0;
  const TJSONParseEvent* ev_;
};
}  // namespace

std::unique_ptr<TJSONarray> ParseJSON(std::string_view Text, const TJSONParseEvent& OnEvent) {
  // The text ends at its first zero byte, as a zero-terminated text does.
  size_t nul = Text.find('\0');
  if (nul != std::string_view::npos) Text = Text.substr(0, nul);
  // The parser keeps only a pointer to the callback, which is enough because Run ends before this
  // function returns. An empty callback selects tree mode.
  TJSONParser parser(Text, OnEvent ? &OnEvent : nullptr);
  return parser.Run();
}

std::unique_ptr<TJSONarray> ParseJSON(const char* Text, const TJSONParseEvent& OnEvent) {
  if (!Text) return nullptr;
  return ParseJSON(std::string_view(Text, std::strlen(Text)), OnEvent);
}
