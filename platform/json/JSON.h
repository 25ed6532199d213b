#pragma once
// The JSON document model, its parser and its compact writer.
//
// The parser reads single-byte (Windows-1252) text; string values are held as
// UTF-16 so that \u escapes survive a round trip; the writer produces 7-bit
// ASCII with every character outside 32..126 escaped. Member names are
// Windows-1252 text.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/orvHashes.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/variant.h"

enum TJSONKind : uint8_t {
  jkNull = 0,
  jkBoolean = 1,
  jkInteger = 2,
  jkFloat = 3,
  jkString = 4,
  jkList = 5,
  jkObject = 6,
};

class TJSONError : public Exception {
public:
  using Exception::Exception;
};

// The writer's growing text buffer: 50000 bytes at first, then 50000 more
// whenever it is full.
class TJsonTextBuffer {
public:
  static constexpr size_t kStep = 50000;
  TJsonTextBuffer() { data_.resize(kStep); }
  void Put(char c) {
    if (pos_ == data_.size()) Grow(1);
    data_[pos_++] = c;
  }
  void Put(std::string_view s) { std::memcpy(Room(s.size()), s.data(), s.size()), pos_ += s.size(); }
  // Room for at least n bytes at the write position; Advance(k) keeps k of them.
  char* Room(size_t n) {
    if (data_.size() - pos_ < n) Grow(n);
    return data_.data() + pos_;
  }
  void Advance(size_t n) { pos_ += n; }
  // The text written so far; the buffer is empty afterwards.
  std::string Take();

private:
  void Grow(size_t n);
  std::string data_;
  size_t pos_ = 0;
};

class TJSONarray;
class TJSONlist;
class TJSONobject;

// Memory of one parsed document (see TJSONbase::operator new).
class TJsonArena;
// Bytes from the arena (kept until the arena goes), or from the heap without one.
void* JsonAllocate(TJsonArena* Arena, size_t Size);
void JsonFree(TJsonArena* Arena, void* P) noexcept;

// Allocator of a node's arrays and texts: a parsed document's nodes take them
// from the document's arena, every other node from the heap.
template <class T>
class TJsonAllocator {
public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  TJsonAllocator() = default;
  explicit TJsonAllocator(TJsonArena* Arena) : arena_(Arena) {}
  template <class U>
  TJsonAllocator(const TJsonAllocator<U>& Other) : arena_(Other.Arena()) {}
  T* allocate(size_t n) { return static_cast<T*>(JsonAllocate(arena_, n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { JsonFree(arena_, p); }
  TJsonArena* Arena() const { return arena_; }
  template <class U>
  bool operator==(const TJsonAllocator<U>& Other) const {
    return arena_ == Other.Arena();
  }

private:
  TJsonArena* arena_ = nullptr;
};

// One JSON value. A plain node holds a scalar, or refers (without owning) to a
// container assigned with SetReference.
class TJSONbase {
public:
  explicit TJSONbase(TJSONbase* Parent = nullptr);
  virtual ~TJSONbase() { FreeText(); }
  // Nodes made while a text is parsed come from one memory arena per document,
  // released when its last node is freed; any node may still be freed, moved to
  // another tree or outlive its siblings. A document not changed since the
  // parse goes with its root at once, without a call per node.
  static void* operator new(size_t Size);
  static void operator delete(void* P) noexcept;
  TJSONbase(const TJSONbase&) = delete;
  TJSONbase& operator=(const TJSONbase&) = delete;

  virtual TJSONbase* GetParent() const { return parent_; }
  virtual TJSONKind GetKind() const { return kind_; }
  // The scalar value; a string comes back as Windows-1252 text ('?' for
  // characters outside the code page; GetWideValue keeps them).
  virtual Variant GetValue() const;
  virtual void SetValue(const Variant& V);
  // The UTF-16 text of a string node (empty for other kinds).
  virtual std::u16string GetWideValue() const;
  void SetWideValue(std::u16string V);
  // A whole number outside 32 bits: a float node (its value the nearest double)
  // that keeps the exact number, so that the writer gives back every digit.
  void SetWholeNumber(int64_t V);
  // The exact whole number of such a node; false for every other node.
  bool GetWholeNumber(int64_t& V) const;
  // Makes this plain node refer to a list or an object; the node never frees it.
  void SetReference(TJSONbase* Container);
  TJSONarray* GetReference() const { return is_ref_ ? ref_ : nullptr; }

  // Compact JSON text of the node.
  std::string GetText() const;
  virtual void WriteText(TJsonTextBuffer& Buffer) const;

  // Containers only; a plain node raises.
  virtual TJSONbase* GetItem(int Index) const;
  virtual void SetItem(int Index, std::unique_ptr<TJSONbase> Node);
  virtual TJSONbase* GetField(std::string_view Name) const;
  virtual void SetField(std::string_view Name, std::unique_ptr<TJSONbase> Node);
  virtual std::string GetFieldName(int Index) const;
  virtual int GetCount() const;

protected:
  // Ends an assignment: a former reference is dropped (never freed), a former
  // text freed.
  void ResetScalar(TJSONKind Kind);

  // The fields are laid out so that a scalar node takes 40 bytes: the small
  // ones share a word, a text's length shares the scalar's.
  TJSONKind kind_ = jkNull;

private:
  friend class TJSONBuilder;
  // How a string node holds its text: UTF-16 code units, or Windows-1252 bytes
  // (one code unit each; strings read without escapes stay in the bytes they
  // were read in, as most are).
  enum : uint8_t { kNoText, kWideText, kByteText };
  std::u16string_view WideText() const { return {static_cast<const char16_t*>(text_), length_}; }
  std::string_view ByteText() const { return {static_cast<const char*>(text_), length_}; }
  void FreeText() noexcept;

  bool whole_ = false;  // float_ came from the exact whole number wide_
  uint8_t text_form_ = kNoText;
  bool text_in_arena_ = false;  // the text lies in the parse's memory, which frees it
  bool is_ref_ = false;         // ref_ is set
  bool parsed_ = false;       // made by the parser: its container is in the same arena

protected:
  TJSONbase* parent_ = nullptr;

private:
  union {
    double float_ = 0;
    int32_t int_;
    bool bool_;
    size_t length_;  // of the text, in code units
  };
  union {
    int64_t wide_ = 0;
    const void* text_;
    TJSONarray* ref_;
  };
};

// Common base of the two containers: owns its items.
class TJSONarray : public TJSONbase {
public:
  // Name is the member name of an object, the item index in decimal for a list.
  using TForEachCallback = std::function<void(const std::string& Name, TJSONbase* Item, bool& Stop)>;

  explicit TJSONarray(TJSONbase* Parent = nullptr);
  ~TJSONarray() override;

  Variant GetValue() const override;
  void SetValue(const Variant& V) override;
  std::u16string GetWideValue() const override;
  TJSONbase* GetItem(int Index) const override;
  void SetItem(int Index, std::unique_ptr<TJSONbase> Node) override;
  int GetCount() const override { return static_cast<int>(items_.size()); }

  virtual void Clear() = 0;
  virtual void ForEach(const TForEachCallback& Callback) const = 0;

protected:
  friend class TJSONBuilder;
  friend class TJSONbase;
  // A change to a parsed document's container: its nodes must from now on be
  // freed one by one.
  void Changed() const;
  using TItems = std::vector<std::unique_ptr<TJSONbase>, TJsonAllocator<std::unique_ptr<TJSONbase>>>;
  TItems items_;
};

class TJSONlist : public TJSONarray {
public:
  explicit TJSONlist(TJSONbase* Parent = nullptr);

  void WriteText(TJsonTextBuffer& Buffer) const override;
  TJSONbase* GetField(std::string_view Name) const override;
  void SetField(std::string_view Name, std::unique_ptr<TJSONbase> Node) override;
  std::string GetFieldName(int Index) const override;
  void Clear() override;
  void ForEach(const TForEachCallback& Callback) const override;

  // Appends Node, or a new null node when Node is absent; returns the item added.
  TJSONbase* Add(std::unique_ptr<TJSONbase> Node = nullptr);
};

class TJSONobject : public TJSONarray {
public:
  explicit TJSONobject(TJSONbase* Parent = nullptr);
  ~TJSONobject() override;

  void WriteText(TJsonTextBuffer& Buffer) const override;
  // The member of that name (the last one when the name repeats), or nullptr.
  TJSONbase* GetField(std::string_view Name) const override;
  // Replaces the member of that name, or appends a new one.
  void SetField(std::string_view Name, std::unique_ptr<TJSONbase> Node) override;
  std::string GetFieldName(int Index) const override;
  void Clear() override;
  void ForEach(const TForEachCallback& Callback) const override;

  // Appends a member (a new null node when Node is absent), also when the name is
  // already there: both stay, lookup finds the later one. Returns the item added.
  TJSONbase* Add(std::string_view Name, std::unique_ptr<TJSONbase> Node = nullptr);

private:
  friend class TJSONBuilder;
  // The item of the last member called Name, or -1.
  int32_t IndexOf(std::string_view Name) const;
  // A copy of Name's bytes taken from the names' allocator.
  std::string_view KeepName(std::string_view Name);
  void FreeNames() noexcept;

  // Each name's bytes are the object's own, from the same allocator as the list.
  std::vector<std::string_view, TJsonAllocator<std::string_view>> names_;
  // The name index, made on the first lookup of an object too large to scan and
  // brought up to date with the names added since.
  mutable std::unique_ptr<TIntegerHash> index_;
  mutable size_t indexed_ = 0;
};

// Event mode of the parser: no node is built, each element is reported in text order.
enum class TJSONEvent {
  ArrayBegin = 0,
  ArrayEnd = 1,
  ObjectBegin = 2,
  ObjectEnd = 3,
  Name = 4,     // Value: the name
  String = 5,   // Value: the string, or null for null
  Boolean = 6,  // Value: the boolean
  Number = 7,   // Value: the integer or the double
};
// Value carries strings as Windows-1252 text; Text carries names and strings as
// their exact UTF-16 text (empty for the other events).
using TJSONParseEvent = std::function<void(TJSONEvent Event, const Variant& Value, std::u16string_view Text)>;

// Parses a JSON array or object. The text ends at its first zero byte; nullptr,
// empty or white space only give nullptr. With OnEvent no tree is built and the
// result is nullptr. Parse errors raise TJSONError (a malformed number may raise
// the number conversion's EConvertError).
std::unique_ptr<TJSONarray> ParseJSON(std::string_view Text, const TJSONParseEvent& OnEvent = nullptr);
std::unique_ptr<TJSONarray> ParseJSON(const char* Text, const TJSONParseEvent& OnEvent = nullptr);
// The same for text from outside: nullptr also when the text does not parse.
std::unique_ptr<TJSONarray> TryParseJSON(std::string_view Text);

// Appends the quoted, escaped form of a UTF-16 string, or of Windows-1252 text,
// to Buffer.
void WriteJSONString(TJsonTextBuffer& Buffer, std::u16string_view Text);
void WriteJSONString(TJsonTextBuffer& Buffer, std::string_view Cp1252Text);
