/*
 * Turns command text into groups of name=value items and back again, and picks delimiters under
 * which a value can be read back. Parse has a TScanner cut the whole text into tokens first, then
 * walks them by index; the records hold offsets only, so token text comes from the copy the
 * scanner keeps. Variables stay as names in the items until the parser's GetText asks
 * OnGetVariable for their values. The parser looks a name up among the first items of its groups,
 * while a group searches its own items.
 */
#include "client/common/documents/cmdList.h"

#include "platform/rtl/text.h"

namespace {
constexpr const char* kSyntaxError = "Syntax error in command line";

std::string NotFound(std::string_view name) { return "Parameter \"" + std::string(name) + "\" not found"; }

// Numbers are written as they are: they read back as the same text.
bool PlainNumber(std::string_view v) {
  size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
  if (i >= v.size()) return false;
  // One dot is taken, with a digit before it and something after it: "-1.5" passes, while ".5",
  // "1." and "1.2.3" fail and get delimiters when written.
  bool dot = false, digit_before = false;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') digit_before = true;
    else if (v[i] == '.' && !dot && digit_before && i + 1 < v.size()) dot = true;
    else return false;
  }
  return true;
}

// The depth may not drop below zero on the way: "}{" has equal counts but fails, because its first
// "}" would close the surrounding block early.
bool BracesBalanced(std::string_view v) {
  int depth = 0;
  for (char c : v) {
    if (c == '{') ++depth;
    else if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}
}  // namespace

// Tries the forms in order and takes the first that can hold the value unescaped, since nothing is
// escaped inside delimiters. With '"' preferred, say "hi" becomes 'say "hi"'; with '{' preferred,
// a}b becomes "a}b". A preference other than '{' starts with the double quote.
std::string EncodeCommandValue(std::string_view value, char preferred) {
  bool has_nul = value.find('\0') != std::string_view::npos;
  auto fits = [&](char form) {
    // A NUL character rules out every form, so such a value ends in the exception below.
    if (has_nul) return false;
    switch (form) {
      case '"': return value.find('"') == std::string_view::npos;
      case '\'': return value.find_first_of("'\r\n") == std::string_view::npos;
      default: return BracesBalanced(value);
    }
  };
  const char order_quote[] = {'"', '\'', '{'};
  const char order_brace[] = {'{', '"', '\''};
  for (char form : preferred == '{' ? order_brace : order_quote) {
    if (!fits(form)) continue;
    char close = form == '{' ? '}' : form;
    return form + std::string(value) + close;
  }
  throw ESyntaxError("Value cannot be written as command text");
}

// --- TScanner --------------------------------------------------------------------------

void TScanner::Scan(std::string_view text) {
  list_.Clear();
  list_.Text = std::string(text);
  SetSource(text);
  TScanToken t;
  int index = 0;
  while (NextToken(t)) {
    // Skipped comments do not reach OnToken and take no index.
    if (SkipComments && (t.Kind == stComment || t.Kind == stLineComment)) continue;
    TTokenRecord r{static_cast<uint8_t>(t.Kind), t.Start, t.Length};
    bool stop = false, keep = true;
    // The index passed is the place the token gets if it is kept; a dropped token leaves it free
    // for the next one.
    if (OnToken) OnToken(this, index, stop, keep, r);
    if (keep) {
      list_.Items().push_back(r);
      ++index;
    }
    // Tested after storing, so a token can be kept and still end the scan.
    if (stop) break;
  }
}

// The pointer leads into the token vector and holds only until the next Scan.
const TTokenRecord* TScanner::GetToken(int index) const {
  if (index < 0 || index >= TokenCount()) return nullptr;
  return &list_.Items()[index];
}

std::string TScanner::GetTokenText(int index) const {
  const TTokenRecord* t = GetToken(index);
  if (!t || t->Length <= 0) return {};
  return list_.Text.substr(t->Start, t->Length);
}

// False for an index past the end, which lets Parse test the token after the current one without a
// bounds check.
bool TScanner::TokenIs(int index, std::string_view text) const {
  const TTokenRecord* t = GetToken(index);
  return t && static_cast<size_t>(t->Length) == text.size() && GetTokenText(index) == text;
}

// --- TcmdListParser ----------------------------------------------------------------------

void TcmdListParser::Parse(std::string_view text) {
  Items.clear();
  Text = std::string(text);
  TScanner s;
  s.SetSymbolChars(";,=?[]");
  s.SetIdentChars("._#" + IdentChars);
  s.Scan(text);
  const int n = s.TokenCount();
  auto kind = [&](int i) { return s.GetToken(i)->Kind; };
  auto is_separator = [&](int i) { return kind(i) == stSymbol; };
  int i = 0;
  while (i < n) {
    // A group starts at an identifier, or at a brace block that is the very first token; other
    // tokens here are stepped over.
    if (!(kind(i) == stIdentifier || (kind(i) == stComment && i == 0))) {
      ++i;
      continue;
    }
    auto group = std::make_unique<TcmdGroup>(this);
    group->Name = s.GetTokenText(i);
    TcmdGroup* g = group.get();
    // Added before its items are read, so a syntax error further on leaves this group in place
    // with what it has so far.
    Items.push_back(std::move(group));
    while (i < n) {
      auto owned = std::make_unique<TcmdItem>(this);
      TcmdItem* item = owned.get();
      g->Items.push_back(std::move(owned));
      if (kind(i) == stIdentifier) {
        item->Name = s.GetTokenText(i);
        if (!s.TokenIs(i + 1, "=")) throw ESyntaxError(kSyntaxError);
        i += 2;
        if (i >= n) throw ESyntaxError(kSyntaxError);
      } else {
        item->Name = "link";
      }
      if (!is_separator(i)) {
        const TTokenRecord* t = s.GetToken(i);
        bool delimited = t->Kind == stString || t->Kind == stComment;
        // Token offsets cover the content only; one character more on both sides brings the
        // delimiters back into RawText.
        item->RawText = delimited ? s.Tokens().Text.substr(t->Start - 1, t->Length + 2) : s.GetTokenText(i);
        item->Value = s.GetTokenText(i);
        item->IsVariable = t->Kind == stIdentifier;
        ++i;
      } else {
        // [Name] or [Name=Default]
        if (i + 1 >= n || kind(i + 1) != stIdentifier) throw ESyntaxError(kSyntaxError);
        item->Value = item->RawText = s.GetTokenText(i + 1);
        item->IsVariable = true;
        item->Bracketed = true;
        i += 2;
        if (i >= n) throw ESyntaxError(kSyntaxError);
        if (s.TokenIs(i, "=")) {
          if (i + 1 >= n) throw ESyntaxError(kSyntaxError);
          item->Default = s.GetTokenText(i + 1);
          i += 2;
        }
        if (i < n) {
          if (!is_separator(i)) throw ESyntaxError(kSyntaxError);
          // Past the closing bracket: what follows is read like after any
          // other value, so a written-back group reads into the same items.
          ++i;
        }
      }
      // For A=1;B=2,C=3 the value 1 leaves i on ";", which is stepped over to read B into the same
      // group; after 2 the "," ends the group and the outer loop starts C. A trailing ";" adds no
      // empty item.
      if (i >= n || s.TokenIs(i, ",")) break;
      ++i;
    }
    ++i;
  }
}

std::string TcmdListParser::Resolve(const TcmdItem& item) const {
  // Starts as true, so a handler has to clear it to report an unknown variable. Then a bracketed
  // item yields its default, even an empty one, while a bare name raises EVarNotFound.
  bool handled = true;
  std::string value;
  OnGetVariable(const_cast<TcmdListParser*>(this), item.Value, handled, value);
  if (handled) return value;
  if (item.Bracketed) return item.Default;
  throw EVarNotFound("Variable " + item.Value + " not found");
}

std::string TcmdListParser::GetText() const {
  std::string out;
  for (const auto& gi : Items) {
    const auto* g = static_cast<const TcmdGroup*>(gi.get());
    for (const auto& it : g->Items) {
      out += it->Name + "=";
      if (it->IsVariable && OnGetVariable) out += EncodeCommandValue(Resolve(*it), '"');
      else if (it->IsVariable) out += it->GetValue();  // still a variable when read back
      else if (PlainNumber(it->GetValue())) out += it->GetValue();
      else out += EncodeCommandValue(it->GetValue(), '"');
      out += ';';
    }
    // Takes off the ";" after the last item; the "," after the last group goes the same way below.
    if (!g->Items.empty()) out.pop_back();
    out += ',';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Looks only at the first item of a group: in A=1;B=2,C=3 it finds A and C, but not B.
const TcmdItem* TcmdListParser::FindFirst(std::string_view name) const {
  for (const auto& gi : Items) {
    const auto* g = static_cast<const TcmdGroup*>(gi.get());
    if (!g->Items.empty() && UpperCase(g->Items.front()->Name) == UpperCase(name)) return g->Items.front().get();
  }
  return nullptr;
}

std::string TcmdListParser::ValueByName(std::string_view name) const {
  if (const TcmdItem* it = FindFirst(name)) return it->GetValue();
  throw ESyntaxError(NotFound(name));
}

std::string TcmdListParser::ValueByNameDef(std::string_view name, std::string_view def) const {
  if (const TcmdItem* it = FindFirst(name)) return it->GetValue();
  return std::string(def);
}

// --- TcmdGroup ------------------------------------------------------------------------------

bool TcmdGroup::NameIs(std::string_view name) const { return SameText(Name, name); }

// An empty name stands for the sole item of a one-item group, whatever that item is called.
const TcmdItem* TcmdGroup::Find(std::string_view name) const {
  if (name.empty() && Items.size() == 1) return Items.front().get();
  for (const auto& it : Items)
    if (SameText(it->Name, name)) return it.get();
  return nullptr;
}

std::string TcmdGroup::ValueByName(std::string_view name) const {
  if (const TcmdItem* it = Find(name)) return it->GetValue();
  throw ESyntaxError(NotFound(name));
}

std::string TcmdGroup::ValueByNameDef(std::string_view name, std::string_view def) const {
  if (const TcmdItem* it = Find(name)) return it->GetValue();
  return std::string(def);
}

// Unlike the parser's GetText, this keeps variables and bracket defaults unresolved:
// A=1;B=x;C=[D=2] is written as A={1};B=x;C=[D="2"].
std::string TcmdGroup::GetText() const {
  if (Items.empty()) return Value;
  std::string out;
  for (const auto& it : Items) {
    std::string prefix, suffix;
    if (it->Bracketed) {
      prefix = "[";
      suffix = it->Default.empty() ? "]" : "=" + EncodeCommandValue(it->Default, '"') + "]";
    }
    if (!it->Name.empty()) out += it->Name + "=" + prefix;
    if (it->IsVariable) out += it->Value + suffix + ";";
    else if (!it->Name.empty()) out += EncodeCommandValue(it->Value, '{') + ";";
    else out += it->Value;
  }
  out.pop_back();
  return out;
}
