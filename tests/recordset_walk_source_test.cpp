// A walk over a recordset's rows ends at the last row it holds: a client
// recordset's Eof stays false after its last row while its call has rows left
// to deliver (callers fetch more then), so a loop that runs until Eof may
// never end, and the screen that runs it freezes. On the client's side (the
// client framework, the client plug-in, the data sets, the desktop and the
// host's libraries) no loop's condition asks the Eof of anything but a data
// set (TDataSet and its views, whose Eof is their own and comes after their
// last record): recordsets are walked with ForEachHeldRow, or counted
// against RecordCount. A loop over an object whose type the check cannot
// tell (auto, a call's result) counts as a recordset walk.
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

// "NAME:LINE: problem" for each loop of the client side's sources (those
// whose name starts with one of `checked`) that runs until a recordset's Eof.
std::vector<std::string> UnboundedWalks(const std::vector<TSource>& sources, const std::vector<std::string>& checked) {
  const std::vector<TClassHead> heads = ClassHeads(sources);
  std::set<std::string> data_sets = Descendants(heads, [](const std::string& b) { return b == "TDataSet"; });
  data_sets.insert("TDataSet");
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
    static const std::regex loop_re(R"(\b(for|while)\s*\()");
    static const std::regex eof_re(R"(\bEof\s*\(\s*\))");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), loop_re); it != std::sregex_iterator(); ++it) {
      const size_t open = size_t(it->position(0) + it->length(0) - 1);
      const size_t close = Closing(code, open);
      if (close == std::string::npos) continue;
      std::string condition;
      if ((*it)[1].str() == "while") {
        condition = code.substr(open, close - open);
      } else {
        const std::vector<std::string> parts = SplitTop(code, open, close, ';');
        if (parts.size() != 3) continue;  // a range walk
        condition = parts[1];
      }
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
        found.push_back(name + ":" + std::to_string(LineAt(code, open)) + ": a loop until " + who + " Eof (" +
                        (type.empty() ? "a type the check cannot tell" : type) +
                        "): walk the rows held with ForEachHeldRow or count them against RecordCount");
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

TEST(RecordsetWalks, EveryWalkOnTheClientsSideEndsAtTheLastRowHeld) {
  const std::vector<std::string> client_side{"client/", "shipdesk/", "platform/vcl/db/", "host/desktop/", "host/libs/"};
  const std::vector<TSource> sources =
      ProductSources({"client", "shipdesk", "platform/vcl", "host/desktop", "host/libs", "server/common"});
  EXPECT_GT(sources.size(), 100u);
  std::ostringstream found;
  for (const std::string& f : UnboundedWalks(sources, client_side)) found << f << "\n";
  EXPECT_EQ(found.str(), "");
}

}  // namespace
