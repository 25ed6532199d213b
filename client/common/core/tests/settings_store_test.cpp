// The host's settings store over a private registry hive.
#include <gtest/gtest.h>

#include "client/common/core/settings_store.h"
#include "server/common/base/COM.h"
#include "testing/temp_dir.h"

namespace {

class ClientSettingsStore : public RegistryDirTest {};

std::string Text(const ComPtr<IString>& s) { return IStringToStr(s); }

TEST_F(ClientSettingsStore, LevelsKeepTheirOwnValuesAndClearingOneLeavesTheOthers) {
  ComPtr<TSettingsStore> store(new TSettingsStore);
  EXPECT_FALSE(store->OpenKey(3, "M"));
  EXPECT_FALSE(store->OpenKey(-2, "M"));
  for (int level : {-1, 2}) {
    ASSERT_TRUE(store->OpenKey(level, "LIB.OBJ.METODO\\ResultSet"));
    store->WriteValue("A.VISIBLE", NewString(level < 0 ? "1" : "0").get());
    store->WriteValue("A.DISPLAYWIDTH", NewString("0").get());
    store->CloseKey(true);
  }
  ASSERT_TRUE(store->OpenKey(2, "LIB.OBJ.METODO\\ResultSet"));
  ComPtr<IString> key;
  store->GetKeyText(key);
  EXPECT_EQ(Text(key), "SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\LIB.OBJ.METODO\\ResultSet");
  EXPECT_EQ(store->GetValueCount(), 2);
  ComPtr<IString> value;
  store->ReadValue("A.VISIBLE", value);
  EXPECT_EQ(Text(value), "0");
  EXPECT_TRUE(store->ValueExists("A.DISPLAYWIDTH"));
  store->ClearValues();
  EXPECT_EQ(store->GetValueCount(), 0);
  EXPECT_FALSE(store->ValueExists("A.VISIBLE"));

  ASSERT_TRUE(store->OpenKey(-1, "LIB.OBJ.METODO\\ResultSet"));
  store->ReadValue("A.VISIBLE", value);
  EXPECT_EQ(Text(value), "1");
  std::vector<std::string> names;
  for (int i = 0; i < store->GetValueCount(); ++i) {
    ComPtr<IString> name;
    store->GetValueName(i, name);
    names.push_back(Text(name));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.DISPLAYWIDTH", "A.VISIBLE"}));
  store->WriteText(NewString("bloco").get());
  ComPtr<IString> text;
  store->ReadText(text);
  EXPECT_EQ(Text(text), "bloco");
}

}  // namespace
