/*
 * Checks how number ranges are worked out from text settings, and which source supplies them. The
 * first test calls the calculation directly. The others go through LoadNsuRanges, which must run
 * before NsuRanges is read for the result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win/registry.h"
#include "server/common/base/nsuutil.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

TEST(NsuRanges, RangeArithmetic) {
  struct Case {
    // Settings in order: folder, start, end, index, count.
    TNsuSettings s;
    int32_t first, last;
  } cases[] = {
      {{"", "", "", "3", "10"}, 214700000 * 2, 214700000 * 3},
      {{"", "", "", "", ""}, 0, 2147000000},                  // index 1 of 1
      {{"", "5", "50", "3", "10"}, 5, 50},                    // start and end win
      {{"", "x", "y", "", ""}, 1, 2147483647},                // not numbers
      {{"", "5", "", "2", "4"}, 536750000, 1073500000},       // end missing: index and count
      {{"", "", "", "2", "0"}, 2147000000, 2147483647},       // no division by zero; clamped
      {{"", "", "", "1", "3"}, 0, 715666666},
  };
  // Unless start and end are both given, 2147000000 is split by the count: index 2 of 4 gives
  // 536750000 to 1073500000, and 1 of 3 drops the fraction.
  for (const auto& c : cases) {
    TNsuRanges r = ComputeNsuRanges(c.s, "/host/");
    EXPECT_EQ(r.First, c.first) << c.s.RangeIndex << "/" << c.s.RangeMax;
    EXPECT_EQ(r.Last, c.last) << c.s.RangeIndex << "/" << c.s.RangeMax;
  }
  TNsuRanges raw = ComputeNsuRanges({"", "12", "", "abc", "7"}, "/host/");
  EXPECT_EQ(raw.RangeStart, 12);
  // The raw fields keep -1 for empty or non-numeric text; the defaults show only in First and
  // Last.
  EXPECT_EQ(raw.RangeEnd, -1);
  EXPECT_EQ(raw.RangeIndex, -1);
  EXPECT_EQ(raw.RangeMax, 7);
  EXPECT_EQ(raw.CounterFolder, "/host/");
  EXPECT_EQ(ComputeNsuRanges({"/srv/nsu", "", "", "", ""}, "/host/").CounterFolder, "/srv/nsu");
}

namespace {
using NsuSettingsSource = HostFolderTest;
}  // namespace

TEST_F(NsuSettingsSource, RegistryWhenThereIsNoIniFile) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB", true));
  reg.WriteString("RangeIndex", "3");
  reg.WriteString("RangeMax", "10");
  LoadNsuRanges();
  // Index 3 of 10: from 2 * 214700000 to 3 * 214700000.
  EXPECT_EQ(NsuRanges().First, 429400000);
  EXPECT_EQ(NsuRanges().Last, 644100000);
  EXPECT_EQ(NsuRanges().CounterFolder, dir_ + "/");
}

TEST_F(NsuSettingsSource, IniFileBesideTheHostProgramWins) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB", true));
  reg.WriteString("RangeStart", "1");
  reg.WriteString("RangeEnd", "2");
  // The registry holds a complete range too, so 100 and 200 can only come from this file.
  std::ofstream(dir_ + "/orvserver.ini") << "[NSULIB]\nCounterPath=/srv/nsu\nRangeStart=100\nRangeEnd=200\n";
  LoadNsuRanges();
  EXPECT_EQ(NsuRanges().First, 100);
  EXPECT_EQ(NsuRanges().Last, 200);
  EXPECT_EQ(NsuRanges().CounterFolder, "/srv/nsu");
}

TEST_F(NsuSettingsSource, MissingKeyIsCreated) {
  LoadNsuRanges();
  EXPECT_TRUE(TRegistry().KeyExists("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB"));
  // With nothing set, the range is that of index 1 of 1.
  EXPECT_EQ(NsuRanges().First, 0);
  EXPECT_EQ(NsuRanges().Last, 2147000000);
}
