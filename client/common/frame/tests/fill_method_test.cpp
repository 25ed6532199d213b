// Fill methods: the duplicate checks of unique fields on rows in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/frame/fill_method.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {

using TRow = std::vector<Variant>;

// Reads the first column from the recordset itself, not through the view, and moves the
// recordset's current row as it goes. The view must be a method view, as the cast to a reference
// throws otherwise.
std::vector<std::string> Codes(TDataSet& data) {
  std::vector<std::string> out;
  TorvRecordset* rs = dynamic_cast<TorvCustomMethodView&>(data).GetRecordset();
  for (int32_t r = 0; r < rs->RecordCount(); ++r) {
    rs->SetRecNo(r);
    // A null gets a text of its own, so the expected lists can tell it from an empty code.
    out.push_back(rs->IsFieldNull(0) ? "<null>" : VarToStr(rs->FieldValueByIndex(0)));
  }
  return out;
}

// Duplicates are judged against what the target held before the fill, not against rows the fill
// has just added: with 1 and 2 held, a source of 2, 3, 3 loses the 2 and adds both 3s.
TEST(FillDuplicates, AUserFillSkipsValuesTheUniqueFieldHeldAndKeepsRepeatsOfNewOnes) {
  const Variant null = Variant::Null();
  struct {
    const char* name;
    bool no_input;
    char source_type;  // of the source's code
    std::vector<TRow> target, source;
    std::vector<std::string> codes;
    int added;
  } cases[] = {
      {"held value skipped, new value twice", false, 'N', {{1, "um"}, {2, "dois"}}, {{2, "dois bis"}, {3, "tres"}, {3, "tres bis"}},
       {"1", "2", "3", "3"}, 2},
      {"a null is refused only when the target held one", false, 'N', {{1, "um"}, {null, "nada"}},
       {{null, "outro nada"}, {4, "quatro"}}, {"1", "<null>", "4"}, 1},
      {"a null is new where none was", false, 'N', {{1, "um"}}, {{null, "nada"}, {null, "nada 2"}},
       {"1", "<null>", "<null>"}, 2},
      {"a text that reads as a held number is that number", false, 'A', {{7, "sete"}}, {{"7", "x"}, {"8", "y"}},
       {"7", "8"}, 1},
      {"an empty target takes every row", false, 'N', {}, {{5, "a"}, {5, "b"}}, {"5", "5"}, 2},
      {"without visible parameters the fill replaces the rows", true, 'N', {{1, "um"}, {2, "dois"}},
       {{2, "dois"}, {9, "nove"}}, {"2", "9"}, 2},
  };
  for (auto& c : cases) {
    TorvMethodView target;
    target.AssignRecordset(LocalRecordset({{"CODIGO", 'N', 10, 0, 0x41}, {"NOME", 'A', 20}}, c.target));
    target.Open();
    TFillMethod fill("");
    fill.NoInput = c.no_input;
    // The source's code column takes its type from the case, so the text "7" can meet the number 7
    // already held.
    fill.View()->AssignRecordset(LocalRecordset({{"CODIGO", c.source_type, 10}, {"NOME", 'A', 20}}, c.source));
    fill.View()->Open();
    // The result counts the rows taken from the source, so the replacing case expects 2 although
    // the target also had 2 before.
    EXPECT_EQ(RunFillMethod(fill, &target), c.added) << c.name;
    EXPECT_EQ(Codes(target), c.codes) << c.name;
    EXPECT_EQ(target.RecordCount(), static_cast<int>(c.codes.size())) << c.name << ": the view shows the rows";
  }
}

}  // namespace
