/*
 * Turns the default text of a field into a value. EvaluateDefault splits the text into tokens and
 * tries the known forms in a fixed order, choosing by the field's type letter, the number of
 * tokens and the first token; the first form that fits decides. Method calls and nested rowsets
 * come last, because plain literals are settled by their token count before that. The server's
 * clock is fetched once and shared by all threads under a lock until ResetServerClock.
 */
#include "client/common/views/orvDefaults.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <vector>

#include "client/common/calls/orvclient.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "platform/win/registry.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

// The product's own settings: regvalue reads nowhere else.
constexpr char kSettingsRoot[] = "SOFTWARE\\KESTRAN\\";

// Guards g_server_clock, where 0 stands for not fetched yet.
std::mutex g_clock_lock;
double g_server_clock = 0;

struct TToken {
  // Text marks a quoted token whose S has lost its quotes, so a quoted word can be told from a
  // function name or a sign.
  enum Kind { Word, Integer, Decimal, Text, Symbol, Bound } K;
  std::string S;
  Variant Value;  // a bound value
};

// Identifiers take "." and "_"; ",[]()" and every other sign stand alone.
std::vector<TToken> Tokenize(const std::string& Text, const TDefaultBindings& Bindings) {
  std::vector<TToken> out;
  size_t i = 0;
  const size_t n = Text.size();
  // Bytes from 0x80 up count as letters, which keeps accented names in one token.
  auto identChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c >= 0x80; };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '\'' || c == '"') {
      // Only the same quote sign closes a text, and a missing one lets the text run to the end. A
      // doubled quote is no escape: it ends one token and starts the next.
      size_t end = Text.find(char(c), i + 1);
      if (end == std::string::npos) end = n;
      out.push_back({TToken::Text, Text.substr(i + 1, end - i - 1), {}});
      i = end + 1;
    } else if (std::isdigit(c)) {
      size_t j = i;
      bool dot = false;
      // One dot is allowed per number, so "1.2.3" gives the decimal 1.2 and then the word ".3", as
      // a dot may start a word.
      while (j < n && (std::isdigit(static_cast<unsigned char>(Text[j])) || (Text[j] == '.' && !dot))) {
        if (Text[j] == '.') dot = true;
        ++j;
      }
      out.push_back({dot ? TToken::Decimal : TToken::Integer, Text.substr(i, j - i), {}});
      i = j;
    } else if (identChar(c)) {
      size_t j = i;
      while (j < n && identChar(static_cast<unsigned char>(Text[j]))) ++j;
      std::string word = Text.substr(i, j - i);
      bool bound = false;
      // Quoted texts never get here, so only bare words can be bound. The token carries the value
      // itself, which is therefore not split into tokens again.
      for (const auto& [name, value] : Bindings)
        if (SameText(name, word)) {
          out.push_back({TToken::Bound, word, value});
          bound = true;
          break;
        }
      if (!bound) out.push_back({TToken::Word, word, {}});
      i = j;
    } else {
      out.push_back({TToken::Symbol, std::string(1, char(c)), {}});
      ++i;
    }
  }
  return out;
}

// A quoted 'today' is plain text and must not pass for the function.
bool Is(const TToken& t, const char* w) { return t.K != TToken::Text && SameText(t.S, w); }

// The lock is held during the server call, so threads arriving together cause one call. If that
// call throws, the value stays 0 and the next caller tries again. Once fetched, the clock stands
// still.
TDateTime CachedServerClock() {
  std::lock_guard guard(g_clock_lock);
  if (g_server_clock == 0) g_server_clock = ServerNow().Value;
  return TDateTime(g_server_clock);
}

[[noreturn]] void ExpressionError() { throw Exception("Erro na express\xE3o"); }

// The settings key named by a regvalue: under the product's root only.
bool OpenSettingsKey(TRegistry& Reg, std::string Key) {
  // Slashes are unified and leading ones removed before the comparison, so the root is recognised
  // in either spelling.
  for (char& c : Key)
    if (c == '/') c = '\\';
  while (!Key.empty() && Key.front() == '\\') Key.erase(0, 1);
  // sizeof counts the closing zero, hence the - 1. The root ends in a backslash, so a neighbouring
  // key whose name merely begins with the same letters does not match.
  if (Key.size() < sizeof(kSettingsRoot) - 1 || !SameText(Key.substr(0, sizeof(kSettingsRoot) - 1), kSettingsRoot))
    return false;
  if (Key.find("..") != std::string::npos) return false;
  return Reg.OpenKey(Key, false);
}

// regvalue ( key , section , name , default ): tokens 2, 4, 6 and 8. Texts,
// Booleans and numbers are value Name of Section under Key; dates and
// currency the value named by Section directly under Key.
Variant RegValue(const TORVSymbolDef* Def, const std::vector<TToken>& T) {
  // The form has ten tokens, name, brackets and commas included, with the arguments at the even
  // places. A key with backslashes has to be quoted, or it would split into more tokens and miss
  // the count tested by the caller.
  const std::string key = T[2].S, section = T[4].S, name = T[6].S, deflt = T[8].S;
  auto read = [](const std::string& Key, const std::string& Name, bool& Found) {
    TRegistry reg;
    Found = OpenSettingsKey(reg, Key) && reg.ValueExists(Name);
    return Found ? reg.ReadString(Name) : std::string();
  };
  bool found;
  // The default argument serves types A, B and N; dates and currency without a readable value give
  // Null.
  switch (Def->TypeLetter) {
    case 'A': {
      std::string v = read(key + "\\" + section, name, found);
      return found ? Variant(v) : Variant(deflt);
    }
    case 'B': {
      std::string v = read(key + "\\" + section, name, found);
      const std::string& t = found ? v : deflt;
      return Variant(SameText(t, "TRUE") || SameText(t, "T") || t == "1");
    }
    case 'N': {
      std::string v = read(key + "\\" + section, name, found);
      // The default replaces a missing value only. One that is present but no number gives 0.
      auto n = TryStrToInt64(found ? v : deflt);
      return Variant(n ? int(*n) : 0);
    }
    case 'D':
    case 'H':
    case 'T': {
      std::string v = read(key, section, found);
      auto d = found ? TryStrToFloat(v) : std::nullopt;
      return d ? Variant(TDateTime(*d)) : Variant::Null();
    }
    case 'M': {
      std::string v = read(key, section, found);
      auto d = found ? TryStrToFloat(v) : std::nullopt;
      return d ? Variant(Currency::FromDouble(*d)) : Variant::Null();
    }
    default: return Variant::Null();
  }
}

Variant TokenValue(const TToken& T) {
  switch (T.K) {
    case TToken::Bound: return T.Value;
    case TToken::Integer: return Variant(StrToInt(T.S));
    case TToken::Decimal: {
      auto d = TryStrToFloat(T.S);
      // A decimal that cannot be parsed is passed on as its text.
      return d ? Variant(*d) : Variant(T.S);
    }
    default: return Variant(T.S);
  }
}

// Reads parameters up to "]" and returns one field of the first result row. In M([5,B=2],F,) the 5
// goes to parameter 0 and 2 to B; the four tokens left are a comma, F, a comma and the closing
// bracket.
Variant CallForDefault(const std::string& Server, const std::string& Method, const std::vector<TToken>& T,
                       const TDefaultExecutor& Executor) {
  TorvRecordset params;
  params.SetStructureName(Method);
  params.Append();
  size_t i = 3;  // after METHOD ( [
  int32_t position = 0;
  bool closed = false;
  while (i < T.size()) {
    if (T[i].K == TToken::Symbol && T[i].S == "]") {
      closed = true;
      ++i;
      break;
    }
    // Only the bare sign is refused; a quoted "@" is an ordinary text.
    if (T[i].K == TToken::Symbol && T[i].S == "@") throw Exception("Uso de vari\xE1veis n\xE3o suportado");
    if (i + 2 < T.size() && T[i + 1].K == TToken::Symbol && T[i + 1].S == "=") {
      params.SetFieldValue(T[i].S, TokenValue(T[i + 2]));
      i += 3;
    } else {
      // Values beyond the last parameter are skipped. Named ones do not advance the position.
      if (position < params.FieldCount()) params.SetFieldVariant(position, TokenValue(T[i]));
      ++position;
      ++i;
    }
    // The closing bracket is left for the top of the loop, which has to see it to set closed.
    if (i < T.size() && T[i].K == TToken::Symbol && T[i].S == "]") continue;
    ++i;  // the ","
  }
  if (!closed || T.size() - i != 4 || T[i].S != "," || T[i + 2].S != ",") ExpressionError();
  const std::string field = T[i + 1].S;
  params.PostAppended();
  if (Executor) {
    TorvRecordset* rows = Executor(&params);
    // No row means no default, which is not an error. The recordset from the executor is not
    // deleted here.
    if (!rows || rows->RecordCount() == 0) return Variant::Null();
    rows->First();
    return rows->FieldValue(field);
  }
  TorvClientRecordset call;
  call.RaiseErrors = true;
  call.SetStructureName(Method);
  call.Server = Server;
  call.SetKeepLongValues(true);
  call.Refresh(&params);
  if (call.RecordCount() == 0) return Variant::Null();
  call.First();
  return call.FieldValue(field);
}

// A nested rowset given as Base64 of its recordset stream, copied by field
// name into the field's own structure.
Variant DecodeRows(const TORVSymbolDef* Def, const std::string& Text) {
  TStringStream bytes(Base64Decode(Text));
  TorvRecordset source;
  source.LoadFromStream(&bytes, true);
  TorvRecordset target;
  if (!Def->RecordType.empty()) target.SetStructureName(Def->RecordType);
  for (source.First(); source.RecNo() >= 0 && source.RecNo() < source.RecordCount(); source.Next()) {
    target.Append();
    for (int32_t i = 0; i < target.FieldCount(); ++i) {
      int32_t s = source.FieldIndex(target.FieldInfo(i).Name);
      // A field that the source lacks or holds as null stays as Append left it.
      if (s < 0 || source.IsFieldNull(s)) continue;
      if (target.FieldInfo(i).Long)
        target.SetFieldBytes(i, source.GetFieldData(s));
      else
        target.SetFieldVariant(i, source.FieldValueByIndex(s));
    }
    target.PostAppended();
  }
  return Variant(target.SaveToString());
}

}  // namespace

// Falls back to the local clock when the method is missing, the call reports failure or the row is
// empty. An exception from the call goes on to the caller instead.
TDateTime ServerNow() {
  try {
    if (GetORVInterfaces()->MethodExists("ORVSYSTEM.SYSTEM.NOW")) {
      Variant row;
      if (CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row) && row.Type() == VarType::Array &&
          !row.AsArray().empty())
        return row.AsArray()[0].AsDateTime();
    }
  } catch (const Exception&) {
    throw;
  }
  return Now();
}

void ResetServerClock() {
  std::lock_guard guard(g_clock_lock);
  g_server_clock = 0;
}

// The result tells whether a function, a call or decoded rows made the value. Literals and
// regvalue also set Value but return false, so false does not mean that nothing was set.
bool EvaluateDefault(const std::string& Server, const TORVSymbolDef* FieldDef, const std::string& Text, Variant& Value,
                     const TDefaultExecutor& Executor, const TDefaultBindings& Bindings) {
  if (Text.empty()) return false;
  const char type = FieldDef->TypeLetter;
  const std::vector<TToken> t = Tokenize(Text, Bindings);
  const size_t n = t.size();
  bool computed = false;
  // Without exactly three tokens the base is returned as it is. The third must be a whole number,
  // and the sum is not wrapped: "month + 1" in December gives 13.
  auto shift = [&](double base) -> double {
    if (n == 3) {
      auto days = TryStrToInt64(t[2].S);
      if (!days) ExpressionError();
      if (t[1].S == "+") return base + *days;
      if (t[1].S == "-") return base - *days;
    }
    return base;
  };
  if (n >= 1 && n <= 3 && (type == 'D' || type == 'H' || type == 'T') && Is(t[0], "today")) {
    double base;
    // Type H takes date and time fresh from the server, while D and T split the cached clock:
    // 45000.75 gives D 45000 and T 0.75.
    if (type == 'H') {
      base = ServerNow().Value;
    } else {
      double clock = CachedServerClock().Value;
      base = type == 'D' ? std::trunc(clock) : clock - std::trunc(clock);
    }
    Value = Variant(TDateTime(shift(base)));
    computed = true;
  } else if (n >= 1 && n <= 3 && type == 'N' && (Is(t[0], "day") || Is(t[0], "month") || Is(t[0], "year"))) {
    // These parts come from the local clock, not from the server's.
    TDateParts p = DecodeDateTime(Now());
    int part = Is(t[0], "day") ? p.Day : Is(t[0], "month") ? p.Month : p.Year;
    Value = Variant(int(shift(part)));
    computed = true;
  } else if (n == 10 && Is(t[0], "regvalue")) {
    Value = RegValue(FieldDef, t);
  } else if (type == 'A' && n > 0 && t[0].S == "(" && t[0].K == TToken::Symbol) {
    // A text in brackets is kept whole, brackets included, but must end with the closing one.
    if (!(t[n - 1].K == TToken::Symbol && t[n - 1].S == ")")) ExpressionError();
    Value = Variant(Text);
  } else if (type == 'A' && FieldDef->Size == 0) {
    Value = Variant(Text);
  } else if (n == 1 && t[0].K == TToken::Bound) {
    Value = t[0].Value;
  } else if (n < 9 && type != 'R') {
    // Three literals split by their own signs are let through as text: 01/02/2024 has five tokens,
    // and 12,5 has three with a comma.
    if (n == 5 && type == 'D')
      Value = Variant(Text);
    else if (n == 3 && Text.find(',') != std::string::npos)
      Value = Variant(Text);
    else if (n == 1 && type == 'N' && Text.find('.') != std::string::npos) {
      // The definition writes a dot; the text is handed on with the decimal separator in force, so
      // 12.5 becomes 12,5 where that is a comma.
      std::string s = Text;
      for (char& c : s)
        if (c == '.') c = GetDecimalSeparator();
      Value = Variant(s);
    } else if (n == 1 || type == 'A')
      Value = Variant(Text);
    else
      ExpressionError();
  } else {
    // Type R arrives here whatever its token count, since Base64 may split anywhere. The server is
    // asked last, after the shape of the text already fits a call.
    const bool call = n >= 3 && t[0].K == TToken::Word && t[1].S == "(" && t[2].S == "[" && GetORVInterfaces()->MethodExists(t[0].S);
    if (call) {
      Value = CallForDefault(Server, t[0].S, t, Executor);
      computed = true;
    } else if (type == 'R') {
      Value = DecodeRows(FieldDef, Text);
      computed = true;
    } else if (type == 'A') {
      Value = Variant(Text);
    } else {
      Value = Variant::Null();
    }
  }
  // Literal Booleans go by number: "0" and text that is no number give false, another number true.
  // A regvalue is already Boolean and passes by.
  if (!computed && type == 'B' && !Value.IsClear() && Value.Type() != VarType::Boolean) {
    auto d = TryStrToFloat(VarToStr(Value));
    Value = Variant(d ? *d != 0 : false);
  }
  return computed;
}
