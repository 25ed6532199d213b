// Progress reported while a recordset stream is read.
#include <gtest/gtest.h>

#include <vector>

#include "server/common/orvRecordset.h"
#include "server/common/orvRecordsetStorage.h"
#include "server/common/orvSymbolDefs.h"

TEST(RecordsetProgress, PhasesOfTagsDefinitionsDataAndIndex) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = "L.OBJ.T";
  defs->AddSymbol("TXT")->TypeLetter = 'A';
  defs->Rebuild();
  TorvRecordset rs;
  rs.SetDefinitions(std::move(defs));
  // About 200 KB of rows: the data block is copied in several reads.
  std::vector<Variant> row{std::string(1000, 'x')};
  for (int i = 0; i < 200; ++i) rs.AppendRecord(row);
  TStringStream s;
  rs.SaveToStream(&s, rsfDefinitions);
  const std::string bytes = s.DataString();

  for (bool inPlace : {false, true}) {
    TorvRecordset loaded;
    std::vector<int32_t> seen;
    loaded.OnProgress = [&](TorvRecordset* Sender, int32_t Percent, bool&) {
      EXPECT_EQ(Sender, &loaded);
      seen.push_back(Percent);
    };
    TorvBytesStream in(bytes);
    if (inPlace)
      loaded.OpenReadOnly(&in);
    else
      loaded.LoadFromStream(&in, false);
    EXPECT_EQ(loaded.RecordCount(), 200);
    if (inPlace) {
      // Nothing of the rows is copied: only the tags and definitions report.
      EXPECT_EQ(seen, (std::vector<int32_t>{20, 50}));
    } else {
      ASSERT_GE(seen.size(), 5u);
      EXPECT_EQ(seen.front(), 20);
      EXPECT_EQ(seen[1], 50);
      EXPECT_EQ(seen.back(), 100);
      EXPECT_EQ(seen[seen.size() - 2], 90);
      for (size_t i = 2; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], 30);
    }
  }
}
