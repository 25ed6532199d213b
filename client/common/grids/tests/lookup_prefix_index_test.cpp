// The first lookup record starting with a text, against the data set's own
// partial-key locate over 100,000 rows, and the texts read again only when
// the rows change.
#include <gtest/gtest.h>

#include "client/common/grids/lookup_prefix_index.h"
#include "client/common/views/orvMethodView.h"
#include "testing/recordset_builder.h"

namespace {

// Names made of three letters from a small alphabet and a number: many rows
// share every one- and two-letter prefix, in no sorted order.
std::string NameOf(int i) {
  const char letters[] = "ABCDE";
  std::string name;
  for (int k = 0, v = i * 7919; k < 3; ++k, v /= 5) name += letters[v % 5];
  return name + std::to_string(i % 1000);
}

TEST(LookupPrefixIndex, FindsWhatAPartialKeyLocateFindsAndReadsTheRowsOncePerLoad) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 100000; ++i) rows.push_back({Variant(i), Variant(NameOf(i))});
  TorvMethodView lookup;
  lookup.AssignRecordset(LocalRecordset({{"CODIGO", 'N', 10}, {"NOME", 'A', 20}}, rows));
  lookup.Open();
  TField* code = lookup.FieldByName("CODIGO");
  TLookupPrefixIndex index;
  for (const char* prefix : {"A", "EB", "CDA", "DAE12", "BBB999", "", "Z", "AAAA", "a"}) {
    SCOPED_TRACE(prefix);
    lookup.First();
    lookup.MoveBy(500);
    const bool expected = lookup.Locate("NOME", Variant(std::string(prefix)), loPartialKey);
    const int expected_code = code->AsInteger();
    lookup.First();
    lookup.MoveBy(500);
    EXPECT_EQ(index.LocateFirst(lookup, "NOME", prefix), expected);
    EXPECT_EQ(code->AsInteger(), expected ? expected_code : 500);
  }
  // The record found already current.
  ASSERT_TRUE(index.LocateFirst(lookup, "NOME", "EB"));
  const int current = code->AsInteger();
  EXPECT_TRUE(index.LocateFirst(lookup, "NOME", "EB"));
  EXPECT_EQ(code->AsInteger(), current);
  EXPECT_EQ(index.Loads(), 1);

  // A record changed: its text is read again.
  ASSERT_TRUE(lookup.Locate("CODIGO", Variant(99999), 0));
  lookup.Edit();
  lookup.FieldByName("NOME")->SetValue(Variant("ZZ"));
  lookup.Post();
  ASSERT_TRUE(index.LocateFirst(lookup, "NOME", "Z"));
  EXPECT_EQ(code->AsInteger(), 99999);
  EXPECT_EQ(index.Loads(), 2);
  // Another field is another index.
  EXPECT_TRUE(index.LocateFirst(lookup, "CODIGO", "4242"));
  EXPECT_EQ(code->AsInteger(), 4242);
  EXPECT_EQ(index.Loads(), 3);
}

}  // namespace
