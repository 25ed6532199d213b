// Replies of the application server as the client's remote path reads them:
// signatures before the reply (keep-alives, notices, a refusal), then command
// sections with their request record, error text or rows. Whatever the bytes,
// reading ends in the channel's errors or a reply whose counts hold, and the
// rows read can be walked.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/common/calls/orvclient.h"
#include "testing/replay_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReplayConn conn(data, size);
  TorvPackage package(&conn);
  TorvRequestInfo request;
  TorvRecordset result;
  std::string error;
  try {
    if (!AwaitReply(package, 1000, {})) return 0;
    TorvPackageReader reader(&package);
    try {
      ReadReplySections(reader, request, &result, error, 0);
    } catch (const Exception&) {
      reader.EndRead();
      return 0;
    }
    reader.EndRead();
  } catch (const Exception&) {
    return 0;
  }
  if (request.RowsRead < 0) std::abort();
  int rows = 0;
  try {
    for (result.First(); !result.Eof() && rows < 10000; result.Next(), ++rows)
      for (int32_t i = 0; i < result.FieldCount(); ++i) (void)result.FieldValueByIndex(i);
  } catch (const Exception&) {
  }
  return 0;
}
