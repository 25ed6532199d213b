#pragma once
// Command text: the parameters of a screen, the part of a screen link after
// "&". Items are name=value pairs; ";" separates the items of a group and ","
// separates groups (A=1;B=2,C=3 gives the groups A {A, B} and C {C}). A value
// is an identifier (a variable), a number, a quoted string, a block in braces,
// or the bracket form [Name] / [Name=Default] (a variable with a default).
// Writing groups back resolves variables through OnGetVariable; every value
// written goes through one encoder, so texts holding "&", ";", quotes or "="
// read back as they were.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"
#include "server/common/recordset/Scanner.h"

class ESyntaxError : public Exception {
public:
  using Exception::Exception;
};
class EVarNotFound : public Exception {
public:
  using Exception::Exception;
};

struct TTokenRecord {
  uint8_t Kind = 0;
  int32_t Start = 0;   // 0-based offset of the content
  int32_t Length = 0;  // of the content (no quotes, no braces)
};

class TTokenList {
public:
  void Clear() { tokens_.clear(); }
  std::vector<TTokenRecord>& Items() { return tokens_; }
  const std::vector<TTokenRecord>& Items() const { return tokens_; }
  std::string Text;

private:
  std::vector<TTokenRecord> tokens_;
};

// Scans a whole text once and keeps its tokens.
class TScanner : public TCustomScanner {
public:
  bool SkipComments = false;
  // Optional filter: may drop the token (Keep false) or end the scan (Stop).
  std::function<void(TScanner* sender, int index, bool& stop, bool& keep, TTokenRecord& token)> OnToken;

  void Scan(std::string_view text);
  int TokenCount() const { return static_cast<int>(list_.Items().size()); }
  const TTokenRecord* GetToken(int index) const;  // null outside the list
  // By index here; the base's forms by token stay callable beside them.
  using TCustomScanner::GetTokenText;
  using TCustomScanner::TokenIs;
  std::string GetTokenText(int index) const;
  bool TokenIs(int index, std::string_view text) const;
  bool AtEnd(int index) const { return index >= TokenCount(); }
  const TTokenList& Tokens() const { return list_; }

private:
  TTokenList list_;
};

class TcmdListParser;

class TcmdItem {
public:
  explicit TcmdItem(TcmdListParser* owner) : Owner(owner) {}
  virtual ~TcmdItem() = default;
  virtual std::string GetValue() const { return Value; }
  virtual std::string GetRawText() const { return RawText; }

  std::string Value;
  std::string Name;
  bool IsVariable = false;
  std::string RawText;
  std::string Default;
  bool Bracketed = false;
  TcmdListParser* Owner;
};

class TcmdGroup : public TcmdItem {
public:
  using TcmdItem::TcmdItem;
  // The group's own text form.
  std::string GetValue() const override { return GetText(); }
  std::string GetText() const;
  virtual std::string ValueByName(std::string_view name) const;
  virtual std::string ValueByNameDef(std::string_view name, std::string_view def) const;
  // Name equals the group's name (ignoring case).
  bool NameIs(std::string_view name) const;
  int Count() const { return static_cast<int>(Items.size()); }
  TcmdItem* GetItem(int index) const { return Items.at(index).get(); }

  std::vector<std::unique_ptr<TcmdItem>> Items;

protected:
  const TcmdItem* Find(std::string_view name) const;
};

class TcmdListParser : public TcmdGroup {
public:
  TcmdListParser() : TcmdGroup(this) {}
  // Replaces the groups with those of `text`; raises ESyntaxError "Syntax error
  // in command line" (the groups read so far stay).
  void Parse(std::string_view text);
  TcmdGroup* GetGroup(int index) const { return static_cast<TcmdGroup*>(Items.at(index).get()); }
  // The groups written back with variables resolved.
  std::string GetValue() const override { return GetText(); }
  std::string GetText() const;
  // First group whose first item has this name (ASCII case ignored).
  std::string ValueByName(std::string_view name) const override;
  std::string ValueByNameDef(std::string_view name, std::string_view def) const override;

  std::function<void(TcmdListParser* sender, const std::string& name, bool& handled, std::string& value)>
      OnGetVariable;
  std::string Text;
  std::string IdentChars;
  TStringList Variables;

private:
  const TcmdItem* FindFirst(std::string_view name) const;
  std::string Resolve(const TcmdItem& item) const;
};

// A value as command text reads it back: between `preferred` delimiters ('"'
// or '{'), else the other quote, else braces; raises ESyntaxError for a value
// no form can hold (it holds both quotes and unbalanced braces).
std::string EncodeCommandValue(std::string_view value, char preferred = '"');
