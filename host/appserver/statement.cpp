/*
 * Turns statement text, SQL mixed with #macros, :parameters and [optional groups], into SQL with
 * placeholders and an ordered list of values to bind, and parses method calls into a path and
 * arguments. SplitStatements cuts a script into classified pieces; SQL pieces suit ExpandSql and
 * #CALL pieces suit ParseCall. ExpandSql runs a TExpander, whose scanner and macro handler call
 * each other recursively while appending to one SQL string and one value list, so placeholders and
 * values must be added in the same order. Parameters are fetched through the TParamSource
 * callbacks, each tested for being set before use. Malformed text raises an Exception.
 */
#include "host/appserver/statement.h"

#include <algorithm>
#include <cctype>

#include "host/appserver/record_data.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"

namespace {
// The cast matters because the ctype functions are undefined for negative char values, which
// accented bytes can be.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Index just past the quoted text starting at i (s[i] is the quote).
size_t SkipQuoted(std::string_view s, size_t i) {
  // Only the apostrophe can be escaped by doubling: for 'a''b' starting at 0 the pair at 2 and 3
  // is stepped over and the result is 6. A double-quoted text ends at the very next double quote.
  char q = s[i++];
  while (i < s.size()) {
    if (s[i] == q) {
      if (q == '\'' && i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  throw Exception("Texto entre aspas sem fim na instru\xE7\xE3o");
}

// Index of the bracket closing the one at `open`, skipping quotes and nesting.
size_t MatchClose(std::string_view s, size_t open) {
  // One counter serves all three bracket kinds. s[open] must itself be an opening bracket, since
  // it is what raises the depth to 1.
  int depth = 0;
  for (size_t i = open; i < s.size();) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
    ++i;
  }
  throw Exception("Par\xEAnteses sem fechamento na instru\xE7\xE3o");
}

// Splits at top-level commas.
std::vector<std::string> SplitArgs(std::string_view s) {
  std::vector<std::string> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // The last piece is added even when blank, so empty input gives one empty string and "a," gives
  // two pieces.
  out.emplace_back(s.substr(start));
  return out;
}

// Moves i past the word and returns it, or returns an empty string with i unmoved. A leading digit
// is accepted here, so callers that need a real identifier test IsIdentStart first.
std::string ReadIdent(std::string_view s, size_t& i) {
  size_t b = i;
  while (i < s.size() && IsIdentChar(s[i])) ++i;
  return std::string(s.substr(b, i - b));
}

// Every byte up to the space counts as blank. The unsigned cast keeps bytes above 127 from
// comparing as negative and being skipped.
void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
}

// Removes a trailing "AUTO" word; true when there was one.
bool StripAuto(std::string& text) {
  std::string t = TrimRight(text);
  // The character before the word must not belong to an identifier: "SELECT 1 AUTO" becomes
  // "SELECT 1", while a name such as X_AUTO is left whole. Without a match the caller's text is
  // not even trimmed.
  if (t.size() >= 4 && SameText(t.substr(t.size() - 4), "AUTO") &&
      (t.size() == 4 || !IsIdentChar(t[t.size() - 5]))) {
    text = TrimRight(t.substr(0, t.size() - 4));
    return true;
  }
  return false;
}

// Both neighbours are checked, so ORDER is not found inside ORDERS, nor WHERE inside NOWHERE.
bool IsWordAt(std::string_view s, size_t i, std::string_view word) {
  if (i + word.size() > s.size()) return false;
  if (!SameText(s.substr(i, word.size()), word)) return false;
  if (i > 0 && IsIdentChar(s[i - 1])) return false;
  return i + word.size() == s.size() || !IsIdentChar(s[i + word.size()]);
}

// "WHERE and x" left by a dropped optional clause becomes "WHERE x", and a
// WHERE with nothing behind it goes. One pass: the blanks stay, the words go.
std::string TidyWhere(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Only apostrophes need skipping, because Expand has already rewritten double-quoted literals.
    // Words inside a literal must not be taken for clauses.
    if (s[i] == '\'') {
      size_t e = SkipQuoted(s, i);
      out.append(s, i, e - i);
      i = e;
      continue;
    }
    if (!IsWordAt(s, i, "WHERE")) {
      out += s[i++];
      continue;
    }
    std::string blanks;
    size_t j = i + 5;
    // Swallows any run of AND/OR directly after WHERE, since several dropped groups can each leave
    // one behind. "WHERE AND x" gives "WHERE", two blanks, then x.
    for (;;) {
      size_t k = j;
      SkipBlanks(s, k);
      blanks.append(s, j, k - j);
      j = k;
      if (IsWordAt(s, j, "AND")) j += 3;
      else if (IsWordAt(s, j, "OR")) j += 2;
      else break;
    }
    // Nothing is left to filter when the text ends, a bracket closes a subquery, or another clause
    // begins: "WHERE AND ORDER BY a" keeps only the blanks and "ORDER BY a".
    bool empty = j >= s.size() || s[j] == ')' || s[j] == ';';
    for (const char* w : {"ORDER", "GROUP", "HAVING", "LIMIT", "UNION"})
      if (IsWordAt(s, j, w)) empty = true;
    if (!empty) out.append(s, i, 5);
    out += blanks;
    i = j;
  }
  return out;
}

// Deepest nesting of brackets and macros in one statement: each level rescans
// its text, so the cap also keeps the expansion linear in the text's size.
constexpr int kMaxNesting = 32;

// Recursive expander for one statement. It keeps references to the parameter source and the
// result, so both must outlive it. SQL text and values go to the buffers passed to Expand, while
// the #RETURN column and #ROWSET entries go straight to out_.
class TExpander {
public:
  TExpander(const TParamSource& p, TDateTime now, TExpandedSql& out) : p_(p), now_(now), out_(out) {}

  // Appends the expansion of `s`; sets any_null when a parameter had no value.
  void Expand(std::string_view s, std::string& sql, std::vector<Variant>& vals, bool& any_null) {
    // The outermost call counts as a level too, so 32 nested calls pass and the next one throws.
    // Each bracket group or expanded macro argument costs one level.
    if (depth_ >= kMaxNesting)
      throw Exception("Instru\xE7\xE3o com mais de " + std::to_string(kMaxNesting) + " n\xEDveis aninhados");
    ++depth_;
    // Lowers the depth on every way out, exceptions included, so groups side by side do not add up
    // as if they were nested.
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      if (c == '\'') {
        // Copied untouched, so a colon, bracket or # inside the literal is not interpreted.
        size_t e = SkipQuoted(s, i);
        sql.append(s.substr(i, e - i));
        i = e;
      } else if (c == '"') {
        // Double-quoted literals of the statements are text.
        size_t e = SkipQuoted(s, i);
        // Drops the two quotes; apostrophes inside are then doubled to keep the new literal well
        // formed: "it's" becomes 'it''s'.
        std::string lit(s.substr(i + 1, e - i - 2));
        sql += '\'' + StringReplaceAll(lit, "'", "''") + '\'';
        i = e;
      } else if (c == ':' && i + 1 < s.size() && IsIdentStart(s[i + 1]) &&
                 (i == 0 || (s[i - 1] != ':' && !IsIdentChar(s[i - 1])))) {
        // Getting here needs a letter or underscore after the colon and no colon or identifier
        // character before it, so a cast like x::int and a time like 12:30 stay plain text.
        ++i;
        std::string name = ReadIdent(s, i);
        std::optional<Variant> v;
        // A dot followed by an identifier makes this a field reference, :NAME.FIELD; any other dot
        // is left in the SQL.
        if (i + 1 < s.size() && s[i] == '.' && IsIdentStart(s[i + 1])) {
          ++i;
          std::string field = ReadIdent(s, i);
          v = p_.Field ? p_.Field(name, field) : std::nullopt;
        } else {
          v = p_.Value ? p_.Value(name) : std::nullopt;
        }
        // Records the missing value for the enclosing group. Outside a group the flag has no
        // effect and the parameter is simply bound as Null.
        if (!v || v->IsClear()) any_null = true;
        sql += kPlaceholder;
        // A value is pushed even when there is none, because each placeholder needs its
        // counterpart in the list.
        vals.push_back(v && !v->IsEmpty() ? *v : Variant::Null());
      } else if (c == '[') {
        size_t e = MatchClose(s, i);
        // The group is built in its own buffers, so dropping it discards its text and its values
        // together and the two stay in step.
        std::string inner_sql;
        std::vector<Variant> inner_vals;
        // The inner flag is not passed outwards. In "[and a=:A [and b=:B]]" with only A given, the
        // inner group goes and the outer one stays.
        bool inner_null = false;
        Expand(s.substr(i + 1, e - i - 1), inner_sql, inner_vals, inner_null);
        if (!inner_null) {
          sql += inner_sql;
          vals.insert(vals.end(), inner_vals.begin(), inner_vals.end());
        }
        i = e + 1;
      } else if (c == '#' && i + 1 < s.size() && IsIdentStart(s[i + 1])) {
        ++i;
        std::string macro = AnsiUpperCase(ReadIdent(s, i));
        SkipBlanks(s, i);
        if (i >= s.size() || s[i] != '(') throw Exception("Macro #" + macro + " sem par\xEAnteses");
        size_t e = MatchClose(s, i);
        std::string_view args = s.substr(i + 1, e - i - 1);
        // Steps past the closing bracket; args is a view into s and stays valid during the macro
        // call.
        i = e + 1;
        Macro(macro, args, sql, vals, any_null);
      } else {
        sql += c;
        ++i;
      }
    }
  }

private:
  // Handles one macro, with its name already in upper case and args still unexpanded. Each branch
  // decides which arguments to expand, so parameters in an argument it skips are not bound.
  void Macro(const std::string& m, std::string_view args, std::string& sql, std::vector<Variant>& vals,
             bool& any_null) {
    if (m == "NULL_TO_N" || m == "NULL_TO_S") {
      auto parts = SplitArgs(args);
      sql += "COALESCE(";
      for (size_t k = 0; k < parts.size(); ++k) {
        if (k) sql += ", ";
        std::string part_sql;
        // Missing values are what this macro exists to handle, so they do not drop a surrounding
        // optional group. #NULL_TO_N(:A, 0) gives COALESCE with a placeholder and 0.
        bool ignored = false;
        Expand(Trim(parts[k]), part_sql, vals, ignored);
        sql += m == "NULL_TO_S" ? "CAST(" + part_sql + " AS VARCHAR(4000))" : part_sql;
      }
      sql += ")";
    } else if (m == "NOW") {
      sql += kPlaceholder;
      // The same instant is bound for every #NOW in the statement, so columns filled from it
      // agree.
      vals.push_back(Variant(now_));
    } else if (m == "RETURN") {
      std::string col = Trim(std::string(args));
      // The name is later joined to the SQL as plain text, hence the character check. The macro
      // emits nothing in place; an empty name means no RETURNING, and a later #RETURN replaces an
      // earlier one.
      for (char ch : col)
        if (!IsIdentChar(ch)) throw Exception("Coluna inv\xE1lida em #RETURN: " + col);
      out_.ReturnColumn = col;
    } else if (m == "REPLACET") {
      // Expands the whole argument text in place, commas included.
      Expand(args, sql, vals, any_null);
    } else if (m == "SELECT") {
      auto parts = SplitArgs(args);
      if (parts.empty()) throw Exception("#SELECT sem par\xE2metro");
      std::string pname = Trim(parts[0]);
      // The colon before the parameter is optional: #SELECT(:A, ...) and #SELECT(A, ...) look up
      // the same name.
      if (!pname.empty() && pname[0] == ':') pname.erase(0, 1);
      std::optional<Variant> v = p_.Value ? p_.Value(pname) : std::nullopt;
      bool is_null = !v || v->IsClear();
      // TRUE:/FALSE: switch on a Boolean input (no value counts as false).
      bool is_true = !is_null && VarToBoolDef(*v, false);
      std::string chosen;
      // Every branch is checked for a valid label, chosen or not. Without a value both NULL: and
      // FALSE: match, and when several branches match the last one wins.
      for (size_t k = 1; k < parts.size(); ++k) {
        std::string part = Trim(parts[k]);
        // The first colon ends the label, so later colons in the body can introduce parameters.
        size_t colon = part.find(':');
        if (colon == std::string::npos) throw Exception("#SELECT: esperado NULL:, ELSE:, TRUE: ou FALSE:");
        std::string key = AnsiUpperCase(Trim(part.substr(0, colon)));
        std::string body = Trim(part.substr(colon + 1));
        // Braces let a body hold top-level commas, since SplitArgs does not split inside them.
        // They are removed here: "{x = :A}" becomes "x = :A".
        if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
        if (key != "NULL" && key != "ELSE" && key != "TRUE" && key != "FALSE")
          throw Exception("#SELECT: esperado NULL:, ELSE:, TRUE: ou FALSE:");
        if ((key == "NULL" && is_null) || (key == "ELSE" && !is_null) || (key == "TRUE" && is_true) ||
            (key == "FALSE" && !is_true))
          chosen = body;
      }
      // Only the chosen body is expanded, so parameters of the other branches are neither bound
      // nor counted as missing. With no match the macro adds nothing.
      Expand(chosen, sql, vals, any_null);
    } else if (m == "MAKELIST") {
      MakeList(args, sql, vals);
    } else if (m == "IF") {
      auto parts = SplitArgs(args);
      if (parts.size() < 2 || parts.size() > 3) throw Exception("#IF: esperado (condi\xE7\xE3o, valor[, sen\xE3o])");
      // The condition is decided by the database, not here, so both branches are expanded and
      // bound. #IF(a > 1, 'x') gives CASE WHEN a > 1 THEN 'x' ELSE NULL END.
      sql += "CASE WHEN ";
      Expand(Trim(parts[0]), sql, vals, any_null);
      sql += " THEN ";
      Expand(Trim(parts[1]), sql, vals, any_null);
      sql += " ELSE ";
      Expand(parts.size() == 3 ? Trim(parts[2]) : std::string("NULL"), sql, vals, any_null);
      sql += " END";
    } else if (m == "TRANSLATE") {
      auto parts = SplitArgs(args);
      if (parts.size() < 3) throw Exception("#TRANSLATE: esperado (express\xE3o, chave, valor, ...[, padr\xE3o])");
      sql += "CASE ";
      Expand(Trim(parts[0]), sql, vals, any_null);
      size_t k = 1;
      // Takes key/value pairs while a full pair remains; a single leftover is the default. Six
      // parts give two pairs and a default, five give two pairs and ELSE NULL.
      for (; k + 1 < parts.size(); k += 2) {
        sql += " WHEN ";
        Expand(Trim(parts[k]), sql, vals, any_null);
        sql += " THEN ";
        Expand(Trim(parts[k + 1]), sql, vals, any_null);
      }
      sql += " ELSE ";
      Expand(k < parts.size() ? Trim(parts[k]) : std::string("NULL"), sql, vals, any_null);
      sql += " END";
    } else if (m == "ROWSET") {
      // The nested statement runs after the outer one, per outer row; here
      // it only reserves its column.
      size_t comma = args.find(',');
      std::string name = Trim(std::string(args.substr(0, comma)));
      if (comma == std::string_view::npos || name.empty() || !IsIdentStart(name[0]) ||
          std::any_of(name.begin(), name.end(), [](char ch) { return !IsIdentChar(ch); }))
        throw Exception("#ROWSET: esperado (NOME, SELECT ...)");
      // The nested text is stored unexpanded, so its parameters add nothing to this statement's
      // value list.
      out_.Rowsets.push_back({name, Trim(std::string(args.substr(comma + 1)))});
      sql += "NULL AS " + name;
    } else {
      throw Exception("Macro desconhecida: #" + m);
    }
  }

  // Only integers enter the list, each as a bound value, and no more than the
  // size the statement names: a list of texts or a huge list is an error,
  // never SQL text.
  void MakeList(std::string_view args, std::string& sql, std::vector<Variant>& vals) {
    auto parts = SplitArgs(args);
    if (parts.size() < 2 || parts.size() > 3) throw Exception("#MAKELIST: esperado (par\xE2metro, campo[, tamanho])");
    // Without a third argument the cap is kMaxListItems; a given size can lower it but not exceed
    // it.
    size_t limit = kMaxListItems;
    if (parts.size() == 3) {
      auto n = TryStrToInt64(Trim(parts[2]));
      if (!n || *n < 1 || *n > static_cast<int64_t>(kMaxListItems))
        throw Exception("#MAKELIST: tamanho inv\xE1lido: " + Trim(parts[2]));
      limit = static_cast<size_t>(*n);
    }
    const std::string pname = Trim(parts[0]);
    ComPtr<IorvData> data = p_.Data ? p_.Data(pname) : ComPtr<IorvData>();
    std::string field = Trim(parts[1]);
    std::string list;
    size_t count = 0;
    if (data) {
      // Walks the data from the first record and leaves its cursor at the end, so a caller cannot
      // count on the position it had before.
      for (data->First(); !data->Eof(); data->Next()) {
        Variant v = BindableValue(data.get(), field);
        // Records without a value are skipped and do not count towards the limit. Duplicates are
        // kept, and each one counts.
        if (v.IsClear()) continue;
        std::optional<int64_t> n;
        // Text is accepted when it parses as an integer; any other type leaves n unset and raises
        // the error below.
        if (v.Type() == VarType::Integer || v.Type() == VarType::Int64) n = v.AsInt64();
        else if (v.Type() == VarType::String) n = TryStrToInt64(Trim(VarToStr(v)));
        if (!n) throw Exception("#MAKELIST(" + pname + "): valor n\xE3o inteiro em " + field);
        if (++count > limit)
          throw Exception("#MAKELIST(" + pname + "): mais de " + std::to_string(limit) + " itens");
        if (!list.empty()) list += ", ";
        list += kPlaceholder;
        vals.push_back(Variant(*n));
      }
    }
    // An empty list becomes (NULL), because "IN ()" is not standard SQL. A comparison with NULL is
    // not true, so "x IN (NULL)" selects no rows.
    sql += "(" + (list.empty() ? std::string("NULL") : list) + ")";
  }

  static constexpr size_t kMaxListItems = 1000;

  const TParamSource& p_;
  TDateTime now_;
  TExpandedSql& out_;
  int depth_ = 0;
};
}  // namespace

// Works in two passes: cut at semicolons outside quotes and brackets, then classify each piece by
// its leading # word. Pieces are not expanded here.
std::vector<TStatement> SplitStatements(const std::string& text) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      i = SkipQuoted(text, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ';' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  parts.push_back(text.substr(start));

  std::vector<TStatement> out;
  for (size_t k = 0; k < parts.size(); ++k) {
    std::string t = Trim(parts[k]);
    // Blank pieces, such as the one after a final semicolon, produce no statement.
    if (t.empty()) continue;
    TStatement st;
    if (StartsText("#EACH", t)) {
      // Skips the 5 characters of #EACH and an optional bracketed part, then reads the data
      // parameter's name.
      size_t i = 5;
      SkipBlanks(t, i);
      if (i < t.size() && t[i] == '(') i = MatchClose(t, i) + 1;
      SkipBlanks(t, i);
      st.Kind = TStatementKind::Each;
      st.EachParam = ReadIdent(t, i);
      if (st.EachParam.empty()) throw Exception("#EACH sem par\xE2metro de dados");
      // The body is the next statement.
      while (++k < parts.size() && Trim(parts[k]).empty()) {
      }
      if (k >= parts.size()) throw Exception("#EACH sem instru\xE7\xE3o");
      // The following piece is consumed as the body, so "#EACH ITENS; INSERT ..." is one
      // statement. Its text is not classified again, and Kind stays Each.
      st.Text = Trim(parts[k]);
    } else if (StartsText("#PJMASTER", t) || StartsText("#PJSLAVE", t)) {
      st.Kind = StartsText("#PJMASTER", t) ? TStatementKind::PjMaster : TStatementKind::PjSlave;
      size_t open = t.find('(');
      if (open == std::string::npos) throw Exception("#PJMASTER/#PJSLAVE sem coluna");
      size_t close = MatchClose(t, open);
      // The brackets hold the column and everything after them is the statement text.
      st.PjColumn = Trim(t.substr(open + 1, close - open - 1));
      st.Text = Trim(t.substr(close + 1));
    } else if (StartsText("#CALL", t)) {
      st.Kind = TStatementKind::Call;
      // The #CALL word stays in the text because ParseCall requires it.
      st.Text = t;
    } else {
      st.Text = t;
    }
    // Done after classification so that AUTO is taken from the body actually kept, which for #EACH
    // is the next piece.
    st.Auto = StripAuto(st.Text);
    out.push_back(std::move(st));
  }
  return out;
}

TExpandedSql ExpandSql(const std::string& sql, const TParamSource& params, TDateTime now) {
  TExpandedSql out;
  std::string text = TrimLeft(sql);
  // Reports only an AUTO still present in the text passed in; SplitStatements has already removed
  // the one it found.
  out.Auto = StripAuto(text);
  // "SELECT:CLIENTE a FROM t" sets ResultName to CLIENTE and goes on as "SELECT a FROM t". The
  // expander does not treat this colon as a parameter, so the name would otherwise remain in the
  // SQL.
  if (StartsText("SELECT:", text) && text.size() > 7 && IsIdentStart(text[7])) {
    size_t i = 7;
    out.ResultName = ReadIdent(text, i);
    text = "SELECT" + text.substr(i);
  }
  TExpander ex(params, now, out);
  bool any_null = false;
  std::string expanded;
  ex.Expand(text, expanded, out.Params, any_null);
  // Tidying has to wait for the expansion, as only then is it known which optional conditions were
  // dropped.
  out.Sql = TidyWhere(expanded);
  // Only blanks and semicolons go: a trailing placeholder byte is a bound value.
  while (!out.Sql.empty() && std::string_view("; \t\r\n").find(out.Sql.back()) != std::string_view::npos)
    out.Sql.pop_back();
  // Added after the trailing semicolons are gone, otherwise the clause would fall outside the
  // statement.
  if (!out.ReturnColumn.empty()) out.Sql += " RETURNING " + out.ReturnColumn;
  return out;
}

bool IsIdentifierPath(std::string_view path) {
  // Identifiers joined by ".", the first pair of them by "!" at most once.
  bool bang = false;
  size_t start = 0;
  // Runs one step past the end so the last identifier is closed by the same checks. "A!B.C"
  // passes; "A.B!C", "A..B" and an empty path fail.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && IsIdentChar(path[i])) continue;
    if (i == start || !IsIdentStart(path[start])) return false;
    if (i == path.size()) return true;
    if (path[i] == '!') {
      if (bang || start != 0) return false;
      bang = true;
    } else if (path[i] != '.') {
      return false;
    }
    start = i + 1;
  }
  return false;
}

TCallText ParseCall(const std::string& statement, const TParamSource& params) {
  std::string t = Trim(statement);
  if (!StartsText("#CALL", t)) throw Exception("Instru\xE7\xE3o #CALL esperada");
  // Cuts the 5 characters of #CALL. Semicolons go before AUTO is looked for, so "... AUTO;" is
  // also handled.
  t = Trim(t.substr(5));
  while (!t.empty() && t.back() == ';') t = TrimRight(t.substr(0, t.size() - 1));
  StripAuto(t);
  return ParseMethodCall(t, params);
}

TCallText ParseMethodCall(const std::string& text, const TParamSource& params) {
  std::string t = Trim(text);
  TCallText call;
  size_t open = t.find('(');
  call.Path = Trim(t.substr(0, open));
  if (call.Path.empty()) throw Exception("Chamada sem m\xE9todo");
  if (!IsIdentifierPath(call.Path)) throw Exception("Nome de m\xE9todo inv\xE1lido: " + call.Path);
  // A path without brackets is a complete call with no arguments.
  if (open == std::string::npos) return call;
  size_t close = MatchClose(t, open);
  if (!Trim(t.substr(close + 1)).empty()) throw Exception("Texto ap\xF3s a chamada: " + Trim(t.substr(close + 1)));
  std::string args = t.substr(open + 1, close - open - 1);

  // Drop optional groups whose parameters have no value.
  std::string kept;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == '\'' || args[i] == '"') {
      size_t e = SkipQuoted(args, i);
      kept.append(args, i, e - i);
      i = e;
    } else if (args[i] == '[') {
      size_t e = MatchClose(args, i);
      std::string inner = args.substr(i + 1, e - i - 1);
      bool has_value = true;
      for (size_t k = 0; k < inner.size(); ++k) {
        if (inner[k] == ':' && k + 1 < inner.size() && IsIdentStart(inner[k + 1])) {
          size_t j = k + 1;
          std::string name = ReadIdent(inner, j);
          std::optional<Variant> v;
          bool is_data = false;
          if (j + 1 < inner.size() && inner[j] == '.' && IsIdentStart(inner[j + 1])) {
            ++j;
            std::string field = ReadIdent(inner, j);
            v = params.Field ? params.Field(name, field) : std::nullopt;
          } else {
            v = params.Value ? params.Value(name) : std::nullopt;
            // A data parameter counts as present even when it has no plain value.
            is_data = params.Data && params.Data(name);
          }
          if (!is_data && (!v || v->IsClear())) has_value = false;
        }
      }
      if (has_value) kept += inner;
      i = e + 1;
    } else {
      kept += args[i++];
    }
  }

  for (const std::string& raw : SplitArgs(kept)) {
    std::string a = Trim(raw);
    // Empty pieces are dropped, so a comma left by a removed group does not create an argument.
    if (a.empty()) continue;
    TCallArg arg;
    size_t eq = std::string::npos;
    for (size_t k = 0; k < a.size(); ++k) {
      // The search for "=" stops at the first quote, so 'a=b' is an unnamed text and not an
      // argument called a.
      if (a[k] == '\'' || a[k] == '"') break;
      if (a[k] == '=') {
        eq = k;
        break;
      }
    }
    std::string value = a;
    if (eq != std::string::npos) {
      arg.Name = Trim(a.substr(0, eq));
      value = Trim(a.substr(eq + 1));
      for (char c : arg.Name)
        if (!IsIdentChar(c)) throw Exception("Nome de par\xE2metro inv\xE1lido: " + arg.Name);
    }
    if (value.size() > 1 && value[0] == ':' && IsIdentStart(value[1])) {
      size_t j = 1;
      // References are only recorded by name; their values are not fetched here.
      arg.ParamRef = ReadIdent(value, j);
      if (j + 1 < value.size() && value[j] == '.' && IsIdentStart(value[j + 1])) {
        ++j;
        arg.FieldRef = ReadIdent(value, j);
      }
      // The reference must be the whole value, so ":A+1" is rejected.
      if (j != value.size()) throw Exception("Refer\xEAncia de par\xE2metro inv\xE1lida: " + value);
    } else if (value[0] == '\'' || value[0] == '"') {
      // The literal has to end exactly where the value ends; text after the closing quote is an
      // error.
      if (SkipQuoted(value, 0) != value.size()) throw Exception("Valor inv\xE1lido na chamada: " + value);
      arg.Text = value.substr(1, value.size() - 2);
      // Only apostrophe literals have doubled quotes to undo, matching SkipQuoted.
      if (value[0] == '\'') arg.Text = StringReplaceAll(arg.Text, "''", "'");
      arg.Literal = Variant(arg.Text);
    } else if (arg.Text = value; auto n = TryStrToInt64(value)) {
      // Numbers that fit 32 bits become int and larger ones stay 64-bit, such as 2147483648. The
      // raw text was stored in arg.Text before this test, so the branches below have it too.
      arg.Literal = *n >= INT32_MIN && *n <= INT32_MAX ? Variant(static_cast<int>(*n)) : Variant(*n);
    } else if (auto d = TryStrToFloatSep(value, '.')) {
      // Tried after the integer test, so 10 stays an integer. The decimal separator is always a
      // point, as the comma separates arguments.
      arg.Literal = Variant(*d);
    } else if (SameText(value, "NULL")) {
      arg.Literal = Variant::Null();
    } else {
      // Any other bare word is passed as text.
      arg.Literal = Variant(value);
    }
    call.Args.push_back(std::move(arg));
  }
  return call;
}
