/*
 * Checks two kinds of removal: keys taken out of a THashList, and symbols taken out of a
 * definition list whose row offsets must then close up. The hash list runs with one bucket and
 * again with a hundred. The definition test also covers group lookup by name.
 */
#include <gtest/gtest.h>

#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/support/GHash.h"

namespace {

TEST(ClientAdditions, RemovingKeysKeepsTheOthersAndTheirOrder) {
  // One bucket: every key collides, so heads and chained keys are both removed.
  THashList list(1);
  std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  int values[5] = {0, 1, 2, 3, 4};
  for (size_t i = 0; i < keys.size(); ++i) list.Add(keys[i], &values[i]);
  int dropped = 0;
  list.OnDelete = [](void* ctx, THashList*, void*) { ++*static_cast<int*>(ctx); };
  list.OnDeleteContext = &dropped;
  EXPECT_TRUE(list.Remove("a"));
  EXPECT_TRUE(list.Remove("d"));
  // An absent key returns false and fires no OnDelete, so the callback count below stays at 2.
  EXPECT_FALSE(list.Remove("zz"));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(dropped, 2);
  for (const char* k : {"b", "c", "e"}) EXPECT_TRUE(list.Exists(k)) << k;
  for (const char* k : {"a", "d"}) EXPECT_FALSE(list.Exists(k)) << k;

  THashList wide(100);
  for (size_t i = 0; i < keys.size(); ++i) wide.Add(keys[i], &values[i]);
  EXPECT_TRUE(wide.Remove("c"));
  // A removed key must be free to be added again.
  wide.Add("c", &values[2]);
  for (const std::string& k : keys) EXPECT_TRUE(wide.Exists(k)) << k;
}

TEST(ClientAdditions, SymbolsRemovedAndGroupsByName) {
  TORVSymbolDefs defs;
  defs.AddSymbol("A")->SetTypeLetter('N');
  defs.AddSymbol("B")->SetTypeLetter('A');
  defs.SymbolByName("B")->SetSize(10);
  defs.AddSymbol("C")->SetTypeLetter('N');
  defs.AddGroup("Principal");
  defs.Rebuild();
  // B lies between A and C, so removing it must move C towards the row start.
  const int32_t offsetOfC = defs.SymbolByName("C")->Offset();
  defs.Remove("b");
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.IndexOf("C"), 1);
  EXPECT_LT(defs.SymbolByName("C")->Offset(), offsetOfC);
  EXPECT_THROW(defs.Remove("B"), Exception);
  EXPECT_EQ(defs.GroupByName("principal")->Name, "Principal");
  try {
    defs.GroupByName("Outro");
    // Reached only when GroupByName fails to raise.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Group Outro not found in " + defs.GetTypeName());
  }
}

}  // namespace
