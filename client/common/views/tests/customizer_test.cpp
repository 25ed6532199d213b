/*
 * Tests how a customizer merges settings stored at several levels, orders its items, saves one
 * scope and reads it back, along with the helpers that turn values into texts and booleans. The
 * fixture joins a customizer with four defined fields to a store kept in memory. Tests put values
 * straight into the store or set a scope, call Load, and then check the items or the list of keys
 * opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "client/common/views/orvCustomizer.h"
#include "server/common/base/COM.h"

namespace {

// A settings store in memory: per level, keys holding named values (in the
// order written) and one text.
class TMemoryStore : public ISettingsStore, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ISettingsStore)
  ORV_IMPLEMENT_IUNKNOWN_END(ISettingsStore)

  struct TKey {
    // A vector rather than a map, because the save test compares the order in which names were
    // written.
    std::vector<std::pair<std::string, std::string>> Values;
    std::string Text;
  };
  std::map<std::pair<int32_t, std::string>, TKey> Keys;
  std::vector<std::string> Opened;

  void Put(int32_t Level, const std::string& Path, const std::string& Name, const std::string& Value) {
    Keys[{Level, Path}].Values.emplace_back(Name, Value);
  }
  const std::string* Get(int32_t Level, const std::string& Path, const std::string& Name) {
    // The lookup adds an empty key if there was none. The returned pointer holds only until values
    // are added to or cleared from that key.
    for (auto& [n, v] : Keys[{Level, Path}].Values)
      if (n == Name) return &v;
    return nullptr;
  }

  bool OpenKey(int32_t level, const char* path) override {
    // A key is created when missing, so opening succeeds for every level. Map entries do not move
    // when others are added, so open_ stays valid until CloseKey; the value methods need a key to
    // be open.
    open_ = &Keys[{level, path}];
    key_ = std::to_string(level) + ":" + path;
    Opened.push_back(key_);
    return true;
  }
  void ClearValues() override { open_->Values.clear(); }
  void WriteText(IString* text) override { open_->Text = text && text->GetText() ? text->GetText() : ""; }
  void ReadText(ComPtr<IString>& text) override { text = NewString(open_->Text); }
  void WriteValue(const char* name, IString* value) override {
    open_->Values.emplace_back(name, value && value->GetText() ? value->GetText() : "");
  }
  void ReadValue(const char* name, ComPtr<IString>& value) override {
    value = nullptr;
    // There is no early exit: if a name was written twice the last value is given, while Get
    // returns the first.
    for (auto& [n, v] : open_->Values)
      if (n == name) value = NewString(v);
  }
  bool ValueExists(const char* name) override {
    for (auto& [n, v] : open_->Values)
      if (n == name) return true;
    return false;
  }
  void CloseKey(bool) override { open_ = nullptr; }
  void GetKeyText(ComPtr<IString>& text) override { text = NewString(key_); }
  int32_t GetValueCount() override { return static_cast<int32_t>(open_->Values.size()); }
  void GetValueName(int32_t index, ComPtr<IString>& name) override {
    name = NewString(open_->Values[size_t(index)].first);
  }

private:
  TKey* open_ = nullptr;
  std::string key_;
};

std::unique_ptr<TORVSymbolDefs> Definitions() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  struct F {
    const char* Name;
    uint16_t Flags;
    const char* Group;
    int32_t Order;
  };
  // A and D share group G1 but have orders 1 and 4 with B between them, so sorting by group shows.
  // C alone has no flag set.
  for (F f : {F{"A", 0x01, "G1", 1}, F{"B", 0x01, "G2", 2}, F{"C", 0x00, "G3", 3}, F{"D", 0x01, "G1", 4}}) {
    TORVSymbolDef* d = defs->AddSymbol(f.Name);
    d->Flags = f.Flags;
    d->SetGroupName(f.Group);
    d->Order = f.Order;
  }
  defs->Rebuild();
  return defs;
}

class Customizer : public ::testing::Test {
protected:
  void SetUp() override {
    store_ = ComPtr<TMemoryStore>(new TMemoryStore);
    c_.SetObjectName("LIB.OBJ.METHOD");
    c_.SetStore(store_.get());
    auto defs = Definitions();
    c_.SetSymbolDefs(defs.get());
  }
  // Declared before the customizer, so the store reference is released after the customizer is
  // destroyed.
  ComPtr<TMemoryStore> store_;
  TMethodViewCustomizer c_;
};

TEST_F(Customizer, BaseLevelLocksAndMergedLevels) {
  store_->Put(-1, "LIB.OBJ.METHOD", "A.VISIBLE", "0");
  store_->Put(1, "LIB.OBJ.METHOD", "A.VISIBLE", "1");
  store_->Put(-1, "LIB.OBJ.METHOD", "B.READONLY", "1");
  store_->Put(2, "LIB.OBJ.METHOD", "D.READONLY", "1");
  store_->Put(-1, "LIB.OBJ.METHOD", "D.ORDER", "9");
  store_->Put(0, "LIB.OBJ.METHOD", "B.FIELDLABEL", "R\xF3tulo");
  store_->Put(2, "LIB.OBJ.METHOD", "_EXTENSION", "ext.mfe");
  c_.Load();
  // The lower-case name checks that items are found regardless of case.
  TORVCItem* a = c_.FindItem("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->Visible);  // hidden at the base level stays hidden
  EXPECT_FALSE(a->VisibleByDefault);
  TORVCItem* b = c_.FindItem("B");
  EXPECT_TRUE(b->ReadOnly);
  // Level decides the flag: B's read-only comes from level -1 and is locked, not set; D's comes
  // from level 2 and is set.
  EXPECT_TRUE(b->LockedFlags & cfReadOnly);
  EXPECT_FALSE(b->SetFlags & cfReadOnly);
  EXPECT_EQ(b->FieldLabel, "R\xF3tulo");
  TORVCItem* d = c_.FindItem("D");
  EXPECT_TRUE(d->ReadOnly);
  EXPECT_TRUE(d->SetFlags & cfReadOnly);
  EXPECT_EQ(d->Order, 4);  // an order at the base level is ignored
  EXPECT_EQ(c_.Extension, "ext.mfe");
  EXPECT_FALSE(c_.NothingStored);
  EXPECT_EQ(c_.LoadedKeys, "-1:LIB.OBJ.METHOD|0:LIB.OBJ.METHOD|1:LIB.OBJ.METHOD|2:LIB.OBJ.METHOD|");
  // "_EXTENSION" gives one item without a name and without flags.
  TORVCItem* unnamed = c_.FindItem("");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->SetFlags, 0);
  // The four defined fields and the unnamed item.
  EXPECT_EQ(c_.Count(), 5);
  try {
    // Caught by hand instead of with EXPECT_THROW, because the message is checked too.
    c_.Save(false);
    ADD_FAILURE() << "a merged configuration was saved";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Merged configurations can not be save.");
  }
}

TEST_F(Customizer, ScopesReadTheirLevelsOnly) {
  struct Case {
    uint8_t Kind;
    int32_t Id;
    std::vector<std::string> Opened;
  };
  // Kind 1 with id 2 reads the base level and level 2, skipping 0 and 1; kind 2 opens nothing. The
  // four items remain in both cases because they come from the definitions.
  for (const Case& k : {Case{1, 2, {"-1:LIB.OBJ.METHOD", "2:LIB.OBJ.METHOD"}}, Case{2, 0, {}}}) {
    store_->Opened.clear();
    c_.SetScopeKind(k.Kind);
    c_.SetScopeId(k.Id);
    c_.Load();
    EXPECT_EQ(store_->Opened, k.Opened);
    EXPECT_EQ(c_.Count(), 4);
  }
}

TEST_F(Customizer, StoredOrderSortsByGroupsOfVisibleItems) {
  // One stored order is enough to renumber the rest: C takes 0, then G1 gives A 1 and D 2, and B
  // in G2 moves from 2 to 3.
  store_->Put(0, "LIB.OBJ.METHOD", "C.ORDER", "0");
  c_.Load();
  // Groups of visible-by-default items in order: G1 (A, D), G2 (B); C's group G3 is not listed.
  EXPECT_EQ(c_.FindItem("C")->Order, 0);
  EXPECT_EQ(c_.FindItem("A")->Order, 1);
  EXPECT_EQ(c_.FindItem("D")->Order, 2);
  EXPECT_EQ(c_.FindItem("B")->Order, 3);
}

TEST_F(Customizer, SaveWritesSetPropertiesExtrasAndBehaviours) {
  c_.SetScopeKind(1);
  c_.SetScopeId(2);
  c_.ExtraValues.emplace_back("COMPACTMODE", "1");
  c_.Load();
  c_.GetItem("A")->FieldLabel = "Alfa";
  // Only properties with their flag set are saved, so B, C and D leave no names in the list below.
  c_.GetItem("A")->SetFlags |= cfFieldLabel | cfVisible;
  c_.GetItem("A")->Visible = true;
  c_.Behaviors.AddBehavior("quintaris.x.y", TBehaviorType::btPost);
  // The refused call must leave nothing behind: the saved names hold a single BEHbtPost.
  EXPECT_THROW(c_.Behaviors.AddBehavior("z", TBehaviorType::btPost), Exception);
  c_.Save(false);
  const std::string key = "LIB.OBJ.METHOD";
  auto& values = store_->Keys[{2, key}].Values;
  std::vector<std::string> names;
  for (auto& [n, v] : values) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"_EXTENSION", "A.FIELDLABEL", "A.VISIBLE", "COMPACTMODE", "BEHbtPost"}));
  EXPECT_EQ(*store_->Get(2, key, "A.VISIBLE"), "1");
  // Saving also opens a STRUCT key below the object's key at the same level.
  EXPECT_NE(std::find(store_->Opened.begin(), store_->Opened.end(), "2:" + key + "\\STRUCT"), store_->Opened.end());

  TMethodViewCustomizer again;
  again.SetObjectName("LIB.OBJ.METHOD");
  again.SetStore(store_.get());
  again.SetScopeKind(1);
  again.SetScopeId(2);
  auto defs = Definitions();
  again.SetSymbolDefs(defs.get());
  // Starts at 0, so the 1 found after Load can only come from the store.
  again.ExtraValues.emplace_back("COMPACTMODE", "0");
  again.Load();
  EXPECT_EQ(again.FindItem("A")->FieldLabel, "Alfa");
  EXPECT_EQ(again.ExtraValues[0].second, "1");
  EXPECT_TRUE(again.Behaviors.HasByBehavior(TBehaviorType::btPost));
}

TEST(CustomizerHelpers, BooleanTexts) {
  struct Case {
    Variant Value;
    bool Expected;
  };
  // Each outcome has a word, a letter and a number form; null and empty text count as false.
  for (const Case& c : {Case{Variant::Null(), false}, Case{"", false}, Case{"Sim", true}, Case{"T", true},
                        Case{"1", true}, Case{"-1", true}, Case{"N\xE3o", false}, Case{"F", false}, Case{"0", false},
                        Case{true, true}}) {
    EXPECT_EQ(ParseBooleanText(c.Value), c.Expected) << VarToStr(c.Value);
  }
  EXPECT_EQ(BooleanToText(true), "T");
  EXPECT_EQ(VariantToText(Variant::Null()), "");
}

}  // namespace
