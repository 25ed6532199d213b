#pragma once
// The JSON document model, its parser and its compact writer.
//
// The parser reads single-byte (Windows-1252) text; string values are held as
// UTF-16 so that \u escapes survive a round trip; the writer produces 7-bit
// ASCII with every character outside 32..126 escaped. Member names are
// Windows-1252 text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gf_correios_api/json/orvHashes.h"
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

class TJSONarray;
class TJSONlist;
class TJSONobject;

// One JSON value. A plain node holds a scalar, or refers (without owning) to a
// container assigned with SetReference.
class TJSONbase {
public:
  explicit TJSONbase(TJSONbase* Parent = nullptr);
  virtual ~TJSONbase() = default;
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
  // Makes this plain node refer to a list or an object; the node never frees it.
  void SetReference(TJSONbase* Container);
  TJSONarray* GetReference() const { return ref_; }

  // Compact JSON text of the node.
  std::string GetText() const;
  virtual void WriteText(std::string& Buffer) const;

  // Containers only; a plain node raises.
  virtual TJSONbase* GetItem(int Index) const;
  virtual void SetItem(int Index, std::unique_ptr<TJSONbase> Node);
  virtual TJSONbase* GetField(std::string_view Name) const;
  virtual void SetField(std::string_view Name, std::unique_ptr<TJSONbase> Node);
  virtual std::string GetFieldName(int Index) const;
  virtual int GetCount() const;

protected:
  // Ends an assignment: a former reference is dropped (never freed).
  void ResetScalar(TJSONKind Kind);

  TJSONKind kind_ = jkNull;
  TJSONbase* parent_ = nullptr;

private:
  bool bool_ = false;
  int32_t int_ = 0;
  double float_ = 0;
  std::u16string text_;
  TJSONarray* ref_ = nullptr;
};

// Common base of the two containers: owns its items.
class TJSONarray : public TJSONbase {
public:
  // Name is the member name of an object, the item index in decimal for a list.
  using TForEachCallback = std::function<void(const std::string& Name, TJSONbase* Item, bool& Stop)>;

  explicit TJSONarray(TJSONbase* Parent = nullptr);

  Variant GetValue() const override;
  void SetValue(const Variant& V) override;
  std::u16string GetWideValue() const override;
  TJSONbase* GetItem(int Index) const override;
  void SetItem(int Index, std::unique_ptr<TJSONbase> Node) override;
  int GetCount() const override { return static_cast<int>(items_.size()); }

  virtual void Clear() = 0;
  virtual void ForEach(const TForEachCallback& Callback) const = 0;

protected:
  std::vector<std::unique_ptr<TJSONbase>> items_;
};

class TJSONlist : public TJSONarray {
public:
  explicit TJSONlist(TJSONbase* Parent = nullptr);

  void WriteText(std::string& Buffer) const override;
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

  void WriteText(std::string& Buffer) const override;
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
  TIntegerHash index_;
  std::vector<std::string> names_;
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

// Appends the quoted, escaped form of a UTF-16 string to Buffer.
void WriteJSONString(std::string& Buffer, std::u16string_view Text);
