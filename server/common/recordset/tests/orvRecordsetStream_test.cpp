// Reading recordset streams: progress, a stored recordset opened in place, damaged rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"
#include "server/common/streams/orvStream.h"

namespace {

// A recordset of one field.
std::unique_ptr<TorvRecordset> OneField(const char* Name, char Letter) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = "L.OBJ.T";
  defs->AddSymbol(Name)->TypeLetter = Letter;
  defs->Rebuild();
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(std::move(defs));
  return rs;
}

}  // namespace

TEST(RecordsetStreamRead, ProgressPhasesOfTagsDefinitionsDataAndIndex) {
  auto owned = OneField("TXT", 'A');
  TorvRecordset& rs = *owned;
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

TEST(RecordsetStreamRead, FileOpenedInPlaceWithMode1) {
  auto owned = OneField("N", 'N');
  TorvRecordset& rs = *owned;
  rs.AppendRecord({41});
  rs.AppendRecord({42});
  const std::string name = std::string(ORV_BINARY_DIR) + "/rs-mode1-" + std::to_string(getpid()) + ".bin";
  {
    TFileStream f(name, fmCreate);
    rs.SaveToStream(&f, rsfDefinitions);
  }
  {
    TorvRecordset file(name, "", 1, false);
    EXPECT_TRUE(file.ReadOnly());
    EXPECT_EQ(file.StructureName(), "L.OBJ.T");
    file.Last();
    EXPECT_EQ(file.FieldValue("N"), Variant(42));
  }
  std::remove(name.c_str());
}

// An index entry whose length runs past the data fails as a row-read error
// before any room is made for it.
TEST(RecordsetStreamRead, RowLengthBeyondTheData) {
  auto owned = OneField("N", 'N');
  TorvRecordset& rs = *owned;
  const char stream[] = {1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, '\xF0', '\xFF', '\xFF', 0x7F};
  TorvBytesStream in(std::string_view(stream, sizeof stream));
  rs.LoadFromStream(&in, false);
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_THROW(rs.FieldValue("N"), EorvRecordsetError);
}

// A recordset made on a stream writes its rows into that stream.
TEST(RecordsetStreamRead, RowsWrittenIntoTheGivenStream) {
  auto* target = new TMemoryStream;
  auto rs = TorvRecordset::CreateOnStream(target, true);
  EXPECT_TRUE(rs->IsInput());
  auto defs = OneField("N", 'N');
  rs->AssignDefinitions(defs.get());
  rs->AppendRecord({7});
  ASSERT_EQ(target->Size(), 9);
  int32_t v;
  std::memcpy(&v, target->Memory() + 5, 4);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(rs->FieldValue("N"), Variant(7));
}

// A recordset sharing the data of one that itself shares another's keeps its
// rows when the first source changes.
TEST(RecordsetStreamRead, SharingChainsSurviveAChangeAtTheRoot) {
  auto root = OneField("N", 'N');
  for (int i = 0; i < 3; ++i) root->AppendRecord({i});
  TorvRecordset middle, leaf;
  middle.Assign(root.get(), true, true);
  leaf.Assign(&middle, true, true);
  root->First();
  root->Delete();
  root->AppendRecord({9});
  std::vector<int> got;
  for (leaf.First(); !leaf.Eof(); leaf.Next()) got.push_back(leaf.FieldValue("N").AsInteger());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  middle.Last();
  EXPECT_EQ(middle.FieldValue("N"), Variant(2));
}

// A blob stream over the row buffer reads nothing once its field is gone.
TEST(RecordsetStreamRead, RowBufferBlobAfterTheFieldsChanged) {
  auto rs = OneField("N", 'N');
  rs->AppendRecord({5});
  rs->First();
  auto blob = rs->GetBlobStream("N", false);
  ASSERT_TRUE(blob);
  TorvRecordset none;
  none.SetDefinitions(std::make_unique<TORVSymbolDefs>());
  rs->AssignDefinitions(&none);
  char b[8];
  EXPECT_EQ(blob->Read(b, 8), 0);
}

// Only the stream given to the constructor is owned; one opened later stays the caller's.
TEST(RecordsetStreamRead, LaterSourcesStayTheCallers) {
  auto rs = OneField("N", 'N');
  rs->AppendRecord({1});
  TStringStream first, second;
  rs->SaveToStream(&first, rsfDefinitions);
  rs->SaveToStream(&second, rsfDefinitions);
  first.SetPosition(0);
  second.SetPosition(0);
  {
    TorvRecordset ro(new TStringStream(first.DataString()), true, false, "", true);
    ro.OpenReadOnly(&second);  // frees the owned first stream, keeps this one
    EXPECT_EQ(ro.RecordCount(), 1);
  }
  EXPECT_EQ(second.Size(), first.Size());  // still alive and untouched
}

namespace {

// A file-like stream that can be told to refuse growing or writing, as a full
// disk would.
struct TFailingStream : TStream {
  TMemoryStream mem;
  bool failGrow = false, failWrite = false;
  int32_t Read(void* Buffer, int32_t Count) override { return mem.Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (failWrite) throw EWriteError();
    return mem.Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return mem.Seek(Offset, Origin); }
  void SetSize(int64_t NewSize) override {
    if (failGrow && NewSize > mem.Size()) throw EWriteError();
    mem.SetSize(NewSize);
  }
};

std::vector<std::string> Texts(TorvRecordset& rs) {
  std::vector<std::string> out;
  for (rs.First(); !rs.Eof(); rs.Next()) out.push_back(VarToStr(rs.FieldValue("TXT")));
  return out;
}

}  // namespace

// An edit or delete that fails while the data moves leaves every row readable
// as it was.
TEST(RecordsetStreamRead, FailedEditOrDeleteKeepsRowsAndIndexTogether) {
  auto* data = new TFailingStream;
  auto rs = TorvRecordset::CreateOnStream(data, false);
  auto defs = OneField("TXT", 'A');
  rs->AssignDefinitions(defs.get());
  rs->SetKeepLongValues(true);
  for (const char* t : {"um", "dois", "tres"}) rs->AppendRecord({t});
  const std::vector<std::string> before{"um", "dois", "tres"};

  rs->SetRecNo(1);
  rs->SetFieldValue("TXT", "um texto bem mais longo");
  data->failGrow = true;
  EXPECT_THROW(rs->Post(), EWriteError);
  data->failGrow = false;
  EXPECT_EQ(Texts(*rs), before);

  rs->SetRecNo(0);
  data->failWrite = true;
  EXPECT_THROW(rs->Delete(), EWriteError);
  data->failWrite = false;
  EXPECT_EQ(Texts(*rs), before);

  rs->SetRecNo(1);
  rs->Delete();
  EXPECT_EQ(Texts(*rs), (std::vector<std::string>{"um", "tres"}));
}

// Rows appended while the temporary file behind the recordset cannot grow (a
// full disk; the file size limit stands in for it): the append that failed
// reports it and is not counted, and every counted row stays readable.
TEST(RecordsetStreamRead, FailedSpillToDiskKeepsEveryCountedRowReadable) {
  auto rs = TorvRecordset::CreateOnStream(new TorvBufferedTempStream(8192), true);
  auto defs = OneField("TXT", 'A');
  rs->AssignDefinitions(defs.get());
  rs->SetKeepLongValues(true);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 32 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const std::string row(100, 'r');
  int appended = 0;
  bool failed = false;
  for (int i = 0; i < 2000 && !failed; ++i) {
    try {
      rs->AppendRecord({row + std::to_string(i)});
      ++appended;
    } catch (const Exception&) {
      failed = true;
    }
  }
  // Read while the disk is still full.
  std::vector<std::string> read;
  std::string error;
  try {
    for (rs->First(); !rs->Eof(); rs->Next()) read.push_back(VarToStr(rs->FieldValue("TXT")));
  } catch (const Exception& e) {
    error = e.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(failed) << "the file never reached its limit";
  EXPECT_EQ(rs->RecordCount(), appended);
  EXPECT_EQ(error, "");
  ASSERT_EQ(read.size(), size_t(appended));
  for (int i = 0; i < appended; ++i) EXPECT_EQ(read[size_t(i)], row + std::to_string(i));
}
