// The client's reading of a server reply from its bytes: sections, counts and
// error text, and what a reply out of step or with hostile counts gives.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "client/common/calls/orvclient.h"
#include "testing/replay_conn.h"

namespace {

std::string Int(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
  return s;
}

// One section that carries no rows (status 3) or the error text (status 2).
std::string Section(uint8_t status, int32_t row_count, int32_t rows_read, const std::string& error = {}) {
  TorvRequestInfo info;
  info.MethodPath = "LIB.OBJ.METHOD";
  info.Status = status;
  info.RowCount = row_count;
  info.RowsRead = rows_read;
  uint8_t record[TorvRequestInfo::SIZE];
  info.Serialize(record);
  std::string s = Int(pkCommand) + Int(TorvRequestInfo::SIZE) +
                  std::string(reinterpret_cast<const char*>(record), sizeof record) + Int(pkContext) + Int(0);
  if (status == 2) s += Int(int32_t(error.size())) + error;
  return s;
}

struct TReply {
  TorvRequestInfo Request;
  std::string ErrorText;
};

TReply Read(const std::string& bytes) {
  TReplayConn conn(bytes);
  TorvPackage package(&conn);
  if (!AwaitReply(package, 1000, {})) throw Exception("no reply");
  TorvPackageReader reader(&package);
  TReply r;
  TorvRecordset result;
  ReadReplySections(reader, r.Request, &result, r.ErrorText, 0);
  reader.EndRead();
  return r;
}

}  // namespace

TEST(ReplyReader, SectionsAddUpTheirRowsAndCarryTheErrorText) {
  TReply r = Read("ORV1" + Section(3, 30, 0) + Section(2, 0, 30, "Falhou") + Int(pkEndOfData));
  EXPECT_EQ(r.Request.RowsRead, 30);
  EXPECT_EQ(r.Request.Status, 2);
  EXPECT_EQ(r.ErrorText, "Falhou");
  // Notices and keep-alives before the reply are passed over.
  r = Read("ORVF" + std::string("ORVN") + Int(4) + "nota" + Int(7) + '\x01' + "ORV1" + Section(3, 2, 5) +
           Int(pkEndOfData));
  EXPECT_EQ(r.Request.RowsRead, 7);
}

// Counts the peer sends that no server gives end in the channel's error, never
// in a counter that overflows.
TEST(ReplyReader, HostileCountsAreRefused) {
  struct Case {
    const char* name;
    int32_t row_count, rows_read;
  } cases[] = {
      {"sum past the counter", INT32_MAX, 1},
      {"both at the limit", INT32_MAX, INT32_MAX},
      {"negative rows", -1, 0},
      {"negative rows read", 1, INT32_MIN},
  };
  for (const auto& c : cases) {
    try {
      Read("ORV1" + Section(3, c.row_count, c.rows_read) + Int(pkEndOfData));
      ADD_FAILURE() << c.name;
    } catch (const EPackageError& e) {
      EXPECT_EQ(e.Message(), SInconsistentPackage) << c.name;
    }
  }
  EXPECT_EQ(Read("ORV1" + Section(3, INT32_MAX - 1, 1) + Int(pkEndOfData)).Request.RowsRead, INT32_MAX);
}

TEST(ReplyReader, ARefusalOrACutReplyIsTheChannelsError) {
  EXPECT_THROW(Read("ORVC"), ENoConnectionError);
  EXPECT_THROW(Read("OR"), ENoConnectionError);
  EXPECT_THROW(Read("ORV1" + Int(pkCommand) + Int(12)), EPackageError);
  EXPECT_THROW(Read("ORV1" + Section(3, 0, 0)), Exception);  // no end of data
}
