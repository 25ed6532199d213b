// The host's settings store over a private registry hive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <vector>

#include "client/common/core/settings_store.h"
#include "platform/rtl/exception.h"
#include "platform/win/registry.h"
#include "server/common/base/COM.h"
#include "testing/refused_hive.h"
#include "testing/temp_dir.h"

namespace {

class ClientSettingsStore : public RegistryDirTest {};

std::string Text(const ComPtr<IString>& s) { return IStringToStr(s); }

TEST_F(ClientSettingsStore, LevelsKeepTheirOwnValuesAndClearingOneLeavesTheOthers) {
  // Level 3 and level -2 lie just outside the two levels used below, -1 and 2, so both edges of
  // the range are pinned.
  ComPtr<TSettingsStore> store(new TSettingsStore);
  EXPECT_FALSE(store->OpenKey(3, "M"));
  EXPECT_FALSE(store->OpenKey(-2, "M"));
  for (int level : {-1, 2}) {
    ASSERT_TRUE(store->OpenKey(level, "LIB.OBJ.METODO\\ResultSet"));
    // Level -1 gets "1" and level 2 gets "0" under one name, so a value read from the wrong level
    // shows at once.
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
  // Clears with level 2 open; the reads at level -1 further down prove that the other level kept
  // its values.
  store->ClearValues();
  EXPECT_EQ(store->GetValueCount(), 0);
  EXPECT_FALSE(store->ValueExists("A.VISIBLE"));

  // Level 2 was not closed first: OpenKey has to move to the new key by itself.
  ASSERT_TRUE(store->OpenKey(-1, "LIB.OBJ.METODO\\ResultSet"));
  store->ReadValue("A.VISIBLE", value);
  EXPECT_EQ(Text(value), "1");
  std::vector<std::string> names;
  for (int i = 0; i < store->GetValueCount(); ++i) {
    ComPtr<IString> name;
    store->GetValueName(i, name);
    names.push_back(Text(name));
  }
  // Sorted so that the check does not depend on the order in which GetValueName gives the names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.DISPLAYWIDTH", "A.VISIBLE"}));
  store->WriteText(NewString("bloco").get());
  ComPtr<IString> text;
  store->ReadText(text);
  EXPECT_EQ(Text(text), "bloco");
}

// A hive others may change is not used: a screen opening its keys reads
// nothing and goes on, and a change (a grid's layout, a customisation) raises
// telling the user why instead of being dropped.
TEST_F(ClientSettingsStore, AChangeUnderARefusedHiveRaisesSayingWhy) {
  const std::string hive = Path("hive");
  ASSERT_EQ(::mkdir(hive.c_str(), 0700), 0);
  const std::string file = hive + "/HKEY_CURRENT_USER";
  // The value sits at the very key opened below, so finding nothing there comes from the refusal
  // and not from a missing value.
  std::ofstream(file) << "[SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\M]\nA.VISIBLE=0\n";
  // The mode is set explicitly because the umask may have trimmed it at creation; 0666 lets others
  // write the file.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  testing::internal::CaptureStderr();  // the refusal is said there too
  ComPtr<TSettingsStore> store(new TSettingsStore);
  EXPECT_FALSE(store->OpenKey(2, "M"));
  EXPECT_EQ(store->GetValueCount(), 0);
  EXPECT_FALSE(store->ValueExists("A.VISIBLE"));
  ExpectEachRaisesTheRefusal({[&] { store->WriteValue("A.VISIBLE", NewString("1").get()); },
                              [&] { store->WriteText(NewString("STRUCT").get()); }},
                             file);
  testing::internal::GetCapturedStderr();
  // The file must be unchanged byte for byte after both raising writes.
  EXPECT_EQ(Slurp(file), "[SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\M]\nA.VISIBLE=0\n");
}

}  // namespace
