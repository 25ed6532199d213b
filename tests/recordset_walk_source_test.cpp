// A walk over a recordset's rows ends at the last row it holds: a client
// recordset's Eof stays false after its last row while its call has rows left
// to deliver (callers fetch more then), so a loop that runs until Eof may
// never end, and the screen that runs it freezes. On the client's side (the
// client framework, the client plug-in, the data sets, the desktop, the
// host's libraries, and the server framework, which the client plug-in
// carries) no loop ends at the Eof of anything but a data set (TDataSet and
// its views) or a server cursor (IorvCursor and its kin), whose Eof is their
// own and comes after their last record: recordsets are walked with
// ForEachHeldRow, or counted against RecordCount. A loop ends at Eof when
// its condition asks it, when it has no condition and an `if (...) break;`
// (or return) of its own asks it, or through a flag or lambda either reads.
// A loop over an object whose type the check cannot tell (auto, a call's
// result) counts as a recordset walk.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/source_scan.h"

namespace {

using namespace source_scan;

// The declared type of `name` as seen from position `at` of `code`: its last
// declaration before `at`, else any declaration in `code`; empty when none.
std::string DeclaredType(const std::string& code, const std::string& name, size_t at) {
  if (code.find(name) == std::string::npos) return {};
  const std::regex decl_re(R"(([A-Za-z_][\w:]*(?:<[^;(){}]*>)?)\s*(?:const\s*)?(?:\*+|&)?\s*\b)" + name +
                           R"(\s*(?:=(?!=)|[;,){(\[]|:(?!:)))");
  static const std::set<std::string> not_types{"return", "else", "case", "delete", "throw", "new", "sizeof", "goto"};
  std::string before, any;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), decl_re); it != std::sregex_iterator(); ++it) {
    const std::string type = (*it)[1].str();
    if (not_types.count(type)) continue;
    if (size_t(it->position(0)) < at) before = type;
    if (any.empty()) any = type;
  }
  return before.empty() ? any : before;
}

// The class whose body holds `at`, else the class of the member function
// whose body holds it (the one the nearest definition "Class::Name(...) {"
// before it names).
std::string OwnClass(const std::vector<TClassHead>& heads, size_t file, const std::string& code, size_t at) {
  // A definition starts a line (no statement does so in this code base).
  static const std::regex def_re(
      R"((?:^|\n)(?:[\w:<>,*&]+\s+)*?(\w+)\s*::\s*~?\w+\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{)");
  if (const TClassHead* h = EnclosingClass(heads, file, at)) return h->Name;
  std::string owner;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), def_re); it != std::sregex_iterator(); ++it) {
    if (size_t(it->position(0)) >= at) break;
    owner = (*it)[1].str();
  }
  return owner;
}

// The position of the bracket opening the one that closes at `close`, or npos.
size_t Opening(const std::string& code, size_t close) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    const char c = code[i];
    if (c == ')' || c == ']' || c == '}') ++depth;
    else if ((c == '(' || c == '[' || c == '{') && --depth == 0) return i;
  }
  return std::string::npos;
}

// The end of the statement or block that starts at or after `at`: the
// closing brace of a block, the end of the statement an `if` (and its
// `else`), `for`, `while` or `switch` runs, else the ";" ending the statement.
size_t StatementEnd(const std::string& code, size_t at) {
  while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
  if (at < code.size() && code[at] == '{') return Closing(code, at);
  static const std::regex head_re(R"(^(if|for|while|switch)\s*\()");
  static const std::regex else_re(R"(^\s*else\b)");
  std::smatch m;
  const std::string head = code.substr(at, 16);
  if (std::regex_search(head, m, head_re)) {
    const size_t close = Closing(code, at + size_t(m.length(0)) - 1);
    size_t end = close == std::string::npos ? close : StatementEnd(code, close + 1);
    std::smatch e;
    const std::string next = end == std::string::npos ? std::string() : code.substr(end + 1, 16);
    if (m[1].str() == "if" && std::regex_search(next, e, else_re)) end = StatementEnd(code, end + 1 + size_t(e.length(0)));
    return end;
  }
  int depth = 0;
  for (size_t i = at; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth < 0) return std::string::npos;
    else if (c == ';' && depth == 0) return i;
  }
  return std::string::npos;
}

// Where the body of the function holding `at` opens: the outermost brace
// around it that follows a parameter list (a function's or a lambda's).
size_t FunctionStart(const std::string& code, size_t at) {
  std::vector<size_t> open;
  for (size_t i = 0; i < at && i < code.size(); ++i)
    if (code[i] == '{') open.push_back(i);
    else if (code[i] == '}' && !open.empty()) open.pop_back();
  static const std::regex head_re(R"(\)\s*(?:const\s*|noexcept\s*|override\s*|final\s*|mutable\s*|->\s*[\w:<>*& ]+)*$)");
  for (size_t brace : open)
    if (std::regex_search(code.substr(brace > 200 ? brace - 200 : 0, std::min<size_t>(brace, 200)), head_re))
      return brace;
  return 0;
}

// One loop: where its condition's brackets are, its condition (empty when it
// has none or it is always true), and its body.
struct TLoop {
  size_t Open = 0;
  std::string Condition;
  bool Endless = false;
  size_t BodyStart = 0, BodyEnd = 0;
};

std::vector<TLoop> Loops(const std::string& code) {
  static const std::regex loop_re(R"(\b(for|while)\s*\()");
  static const std::regex always_re(R"(^\s*(true|1)?\s*$)");
  std::vector<TLoop> loops;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), loop_re); it != std::sregex_iterator(); ++it) {
    TLoop loop;
    loop.Open = size_t(it->position(0) + it->length(0) - 1);
    const size_t close = Closing(code, loop.Open);
    if (close == std::string::npos) continue;
    if ((*it)[1].str() == "while") {
      loop.Condition = code.substr(loop.Open + 1, close - loop.Open - 1);
    } else {
      const std::vector<std::string> parts = SplitTop(code, loop.Open, close, ';');
      if (parts.size() != 3) continue;  // a range walk ends with its range
      loop.Condition = parts[1];
    }
    loop.Endless = std::regex_search(loop.Condition, always_re);
    // The body: the block before "while" of a do ... while, else what follows.
    size_t before = size_t(it->position(0));
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
    const size_t block = before > 0 && code[before - 1] == '}' ? Opening(code, before - 1) : std::string::npos;
    static const std::regex do_re(R"(\bdo\s*$)");
    if ((*it)[1].str() == "while" && block != std::string::npos &&
        std::regex_search(code.substr(block > 40 ? block - 40 : 0, std::min<size_t>(block, 40)), do_re)) {
      loop.BodyStart = block;
      loop.BodyEnd = before - 1;
    } else {
      loop.BodyStart = close + 1;
      loop.BodyEnd = StatementEnd(code, close + 1);
      if (loop.BodyEnd == std::string::npos) continue;
    }
    loops.push_back(loop);
  }
  return loops;
}

// What ends each loop: its condition, and for a loop without one, each
// `if (...) break;` or `return` of its own body (not of a loop inside it).
std::vector<std::string> Exits(const std::string& code, const std::vector<TLoop>& loops, const TLoop& loop) {
  if (!loop.Endless) return {loop.Condition};
  std::vector<std::string> exits;
  static const std::regex if_re(R"(\bif\s*\()");
  static const std::regex leave_re(R"(\b(break|return)\b)");
  const std::string body = code.substr(0, loop.BodyEnd);
  for (auto it = std::sregex_iterator(body.begin() + long(loop.BodyStart), body.end(), if_re);
       it != std::sregex_iterator(); ++it) {
    const size_t open = loop.BodyStart + size_t(it->position(0) + it->length(0) - 1);
    const bool inner = std::any_of(loops.begin(), loops.end(), [&](const TLoop& l) {
      return &l != &loop && loop.BodyStart < l.BodyStart && l.BodyStart <= open && open < l.BodyEnd;
    });
    const size_t close = Closing(code, open);
    if (inner || close == std::string::npos) continue;
    const size_t end = StatementEnd(code, close + 1);
    if (end == std::string::npos) continue;
    const std::string then = code.substr(close + 1, end + 1 - close - 1);
    if (std::regex_search(then, leave_re)) exits.push_back(code.substr(open + 1, close - open - 1));
  }
  return exits;
}

// The values a name that an exit reads is given between the start of its
// function and the end of the loop: a flag set from Eof, or a lambda asking it.
std::vector<std::string> ValuesOfNames(const std::string& code, const std::string& exit, size_t from, size_t to) {
  static const std::regex name_re(R"((^|[^\w.>:])([A-Za-z_]\w*)\b(?!\s*::))");
  static const std::set<std::string> not_names{"true", "false", "nullptr", "this", "Eof", "sizeof"};
  std::vector<std::string> values;
  std::set<std::string> seen;
  const std::string region = code.substr(from, to - from);
  for (auto it = std::sregex_iterator(exit.begin(), exit.end(), name_re); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2].str();
    if (not_names.count(name) || !seen.insert(name).second) continue;
    const std::regex set_re(R"(\b)" + name + R"(\s*(=(?!=)|\{))");
    for (auto s = std::sregex_iterator(region.begin(), region.end(), set_re); s != std::sregex_iterator(); ++s) {
      const size_t at = from + size_t(s->position(0) + s->length(0));
      // The value ends at its statement's ";", a "," or the bracket around it.
      size_t end = (*s)[1].str() == "{" ? Closing(code, at - 1) : at;
      for (int depth = 0; end < code.size(); ++end) {
        const char c = code[end];
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if ((c == ')' || c == ']' || c == '}') && --depth < 0) break;
        else if ((c == ';' || c == ',') && depth == 0) break;
      }
      values.push_back(code.substr(at, std::min(end, code.size()) - at));
    }
  }
  return values;
}

// "NAME:LINE: problem" for each loop of the client side's sources (those
// whose name starts with one of `checked`) that runs until a recordset's Eof:
// in its condition, in an `if (...) break;` of a loop without a condition, or
// through a flag or lambda such an exit reads.
std::vector<std::string> UnboundedWalks(const std::vector<TSource>& sources, const std::vector<std::string>& checked) {
  const std::vector<TClassHead> heads = ClassHeads(sources);
  // Data sets and the server's cursors: their Eof is their own, after their last row.
  std::set<std::string> data_sets = Descendants(
      heads, [](const std::string& b) { return b == "TDataSet" || b == "IorvCursor"; });
  data_sets.insert({"TDataSet", "IorvCursor"});
  auto is_data_set = [&](const std::string& type) {
    static const std::regex word_re(R"(\w+)");
    for (auto it = std::sregex_iterator(type.begin(), type.end(), word_re); it != std::sregex_iterator(); ++it)
      if (data_sets.count(it->str())) return true;
    return false;
  };
  std::vector<std::string> found;
  for (size_t file = 0; file < sources.size(); ++file) {
    const std::string& name = sources[file].Name;
    if (std::none_of(checked.begin(), checked.end(), [&](const std::string& top) { return name.starts_with(top); }))
      continue;
    const std::string& code = sources[file].Code;
    static const std::regex eof_re(R"(\bEof\s*\(\s*\))");
    const std::vector<TLoop> loops = Loops(code);
    for (const TLoop& loop : loops) {
      const size_t open = loop.Open;
      std::vector<std::string> ends = Exits(code, loops, loop);
      std::string read;
      for (const std::string& e : ends) read += " " + e + " ";
      for (const std::string& v : ValuesOfNames(code, read, FunctionStart(code, open), loop.BodyEnd)) ends.push_back(v);
      std::set<std::string> told;
      for (const std::string& condition : ends)
      for (auto e = std::sregex_iterator(condition.begin(), condition.end(), eof_re); e != std::sregex_iterator(); ++e) {
        // What the Eof is asked of: an object named before "." or "->", a
        // call's result, or (neither) the object itself.
        size_t before = size_t(e->position(0));
        while (before > 0 && std::isspace(static_cast<unsigned char>(condition[before - 1]))) --before;
        const bool member = (before >= 1 && condition[before - 1] == '.') ||
                            (before >= 2 && condition.compare(before - 2, 2, "->") == 0);
        std::string object, type;
        if (member) {
          size_t end = before - (condition[before - 1] == '.' ? 1 : 2);
          while (end > 0 && std::isspace(static_cast<unsigned char>(condition[end - 1]))) --end;
          size_t start = end;
          while (start > 0 && (std::isalnum(static_cast<unsigned char>(condition[start - 1])) || condition[start - 1] == '_'))
            --start;
          object = start < end ? condition.substr(start, end - start) : std::string("a call's result");
          if (start < end) type = DeclaredType(code, object, open);
        } else {
          type = OwnClass(heads, file, code, open);
        }
        if (member && type.empty() && object != "a call's result")
          for (const TSource& other : sources)  // a member declared in the class's header
            if (other.Name != name && other.Name.ends_with(".h") &&
                other.Name.substr(0, other.Name.size() - 2) == name.substr(0, name.rfind('.')))
              type = DeclaredType(other.Code, object, other.Code.size());
        if (member && type.empty() && object != "a call's result") {
          // A member of a base class, declared in another header: a data set
          // when every header that declares that name makes it one.
          std::vector<std::string> types;
          for (const TSource& other : sources)
            if (other.Name.ends_with(".h"))
              if (std::string t = DeclaredType(other.Code, object, other.Code.size()); !t.empty()) types.push_back(t);
          if (!types.empty() && std::all_of(types.begin(), types.end(), is_data_set)) continue;
        }
        if (is_data_set(type)) continue;
        const std::string who = object.empty() ? "its own" : object + "'s";
        const std::string problem = name + ":" + std::to_string(LineAt(code, open)) + ": a loop until " + who +
                                    " Eof (" + (type.empty() ? "a type the check cannot tell" : type) +
                                    "): walk the rows held with ForEachHeldRow or count them against RecordCount";
        if (told.insert(problem).second) found.push_back(problem);
      }
    }
  }
  return found;
}

std::vector<std::string> UnboundedWalks(const std::vector<TSource>& sources) { return UnboundedWalks(sources, {"c"}); }

TEST(RecordsetWalks, TheCheckFindsEachLoopUntilARecordsetsEof) {
  const std::string data_set = "class TDataSet {\n  bool Eof() const;\n};\nclass TView : public TDataSet {};\n";
  const struct {
    const char* source;
    std::vector<std::string> found;
  } cases[] = {
      // The totals' walk that froze a screen over a limited call.
      {"void T::CalcTotals() {\n  TorvRecordset* rows = DataRows();\n"
       "  for (rows->First(); !rows->Eof(); rows->Next()) Add(*rows);\n}\n",
       {"c.cpp:3: a loop until rows's Eof (TorvRecordset): walk the rows held with ForEachHeldRow or count them "
        "against RecordCount"}},
      {"void F(TorvClientRecordset& answer) {\n  answer.First();\n  while (!answer.Eof()) {\n    Read(answer);\n"
       "    answer.Next();\n  }\n}\n",
       {"c.cpp:3: a loop until answer's Eof (TorvClientRecordset): walk the rows held with ForEachHeldRow or count "
        "them against RecordCount"}},
      {"void F() {\n  auto rows = plan.NestedRecordset(\"X\");\n  for (rows->First(); n < 9 && !rows->Eof(); rows->Next()) {}\n}\n",
       {"c.cpp:3: a loop until rows's Eof (auto): walk the rows held with ForEachHeldRow or count them against "
        "RecordCount"}},
      {"void TorvRecordset::Dump() {\n  for (First(); !Eof(); Next()) Print();\n}\n",
       {"c.cpp:2: a loop until its own Eof (TorvRecordset): walk the rows held with ForEachHeldRow or count them "
        "against RecordCount"}},
      // A data set's own Eof ends; so do a walk of the rows held and a count.
      {"void F(TView* ds) {\n  for (ds->First(); !ds->Eof(); ds->Next()) Tick(ds);\n}\n", {}},
      {"void TView::Clear() {\n  for (First(); !Eof(); Next()) Tick();\n}\n", {}},
      {"void F(TorvRecordset& rows) {\n  ForEachHeldRow(rows, [&] { Add(rows); });\n"
       "  for (int32_t r = 0; r < rows.RecordCount(); ++r) rows.SetRecNo(r);\n"
       "  for (const auto& x : items) if (rows.Eof()) break;\n}\n",
       {}},
      // Comments and texts are no code.
      {"// for (rows->First(); !rows->Eof(); rows->Next())\nconst char* t = \"while (!rs.Eof())\";\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnboundedWalks({Source("c.h", data_set), Source("c.cpp", c.source)}), c.found) << c.source;
  // A member's type comes from the class's header.
  EXPECT_EQ(UnboundedWalks({Source("c.h", data_set + "class T {\n  TView* view_;\n  TorvRecordset* rows_;\n};\n"),
                            Source("c.cpp", "void T::F() {\n  for (view_->First(); !view_->Eof(); view_->Next()) {}\n"
                                            "  while (!rows_->Eof()) rows_->Next();\n}\n")}),
            std::vector<std::string>{"c.cpp:3: a loop until rows_'s Eof (TorvRecordset): walk the rows held with "
                                     "ForEachHeldRow or count them against RecordCount"});
}

// The walk's end need not stand in the loop's condition: a loop without one
// leaves at an `if (...Eof()) break;`, or its condition reads a flag or a
// lambda that asks Eof.
TEST(RecordsetWalks, TheCheckFindsAWalkWhoseEndIsABreakAFlagOrALambda) {
  const std::string data_set = "class TDataSet {\n  bool Eof() const;\n};\nclass TView : public TDataSet {};\n"
                               "class IorvCursor {\n  virtual bool Eof() = 0;\n};\nclass IorvData : public IorvCursor {};\n";
  auto walk = [](const std::string& object, const std::string& type, int line) {
    return "c.cpp:" + std::to_string(line) + ": a loop until " + object + "'s Eof (" + type +
           "): walk the rows held with ForEachHeldRow or count them against RecordCount";
  };
  const struct {
    std::string source;
    std::vector<std::string> found;
  } cases[] = {
      {"void F(TorvRecordset& rs) {\n  rs.First();\n  for (;;) {\n    if (rs.Eof()) break;\n    rs.Next();\n  }\n}\n",
       {walk("rs", "TorvRecordset", 3)}},
      {"void F(TorvRecordset* rs) {\n  for (rs->First();; rs->Next())\n    if (rs->Eof()) { Done(); return; }\n}\n",
       {walk("rs", "TorvRecordset", 2)}},
      {"void F(TorvRecordset* rs) {\n  while (true) {\n    Read(rs);\n    rs->Next();\n    if (!Ok() || rs->Eof())\n"
       "      break;\n  }\n}\n",
       {walk("rs", "TorvRecordset", 2)}},
      {"void F(TorvRecordset* rs) {\n  do {\n    if (rs->Eof()) break;\n    rs->Next();\n  } while (1);\n}\n",
       {walk("rs", "TorvRecordset", 5)}},
      // A flag set from Eof, before the loop or in it.
      {"void F(TorvRecordset& rs) {\n  bool more = !rs.Eof();\n  while (more) {\n    rs.Next();\n"
       "    more = !rs.Eof();\n  }\n}\n",
       {walk("rs", "TorvRecordset", 3)}},
      {"void F(TorvRecordset& rs) {\n  bool done{false};\n  for (rs.First(); !done; rs.Next()) done = rs.Eof();\n}\n",
       {walk("rs", "TorvRecordset", 3)}},
      {"void F(TorvRecordset& rs) {\n  bool done = false;\n  for (;;) {\n    if (done) break;\n    rs.Next();\n"
       "    done = rs.Eof();\n  }\n}\n",
       {walk("rs", "TorvRecordset", 3)}},
      // A lambda that asks Eof, and a walk inside a lambda.
      {"void F(TorvRecordset* rows) {\n  auto at_end = [&] {\n    Sync();\n    return rows->Eof();\n  };\n"
       "  while (!at_end()) rows->Next();\n}\n",
       {walk("rows", "TorvRecordset", 6)}},
      {"void F() {\n  Each(list, [&](auto& rows) {\n    while (!rows.Eof()) rows.Next();\n  });\n}\n",
       {walk("rows", "auto", 3)}},
      // The same forms over a data set or a server cursor end; so does a
      // loop with a bound of its own that leaves early at Eof, and a break
      // that belongs to a loop inside.
      {"void F(TView* ds, IorvData* data) {\n  for (;;) {\n    if (ds->Eof()) break;\n    ds->Next();\n  }\n"
       "  bool more = !data->Eof();\n  while (more) more = (data->Next(), !data->Eof());\n}\n",
       {}},
      {"void F(TorvRecordset& rs) {\n  for (int32_t r = 0; r < rs.RecordCount(); ++r) {\n    rs.SetRecNo(r);\n"
       "    if (rs.Eof()) break;\n  }\n  while (true) {\n    for (int i = 0; i < 3; ++i)\n      if (rs.Eof()) break;\n"
       "    if (Stop()) break;\n  }\n}\n",
       {}},
      // A flag of the same name in another function is another flag.
      {"void G(TorvRecordset& rs) {\n  bool more = !rs.Eof();\n}\nvoid F() {\n  bool more = Ask();\n"
       "  while (more) more = Ask();\n}\n",
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnboundedWalks({Source("c.h", data_set), Source("c.cpp", c.source)}), c.found) << c.source;
}

TEST(RecordsetWalks, EveryWalkOnTheClientsSideEndsAtTheLastRowHeld) {
  const std::vector<std::string> client_side{"client/",       "shipdesk/",  "platform/vcl/db/",
                                             "host/desktop/", "host/libs/", "server/common/"};
  const std::vector<TSource> sources =
      ProductSources({"client", "shipdesk", "platform/vcl", "host/desktop", "host/libs", "server/common"});
  EXPECT_GT(sources.size(), 100u);
  std::ostringstream found;
  for (const std::string& f : UnboundedWalks(sources, client_side)) found << f << "\n";
  EXPECT_EQ(found.str(), "");
}

}  // namespace
