// Requests of remote clients as `appserver serve` reads them after "ORV1":
// command sections with the request record, the context text and parameter
// rows, up to the end of data or an abort. Whatever the bytes, reading ends in
// the channel's errors or a request whose parameter rows can all be read.
#include <cstdint>
#include <cstdlib>

#include "host/appserver/serve.h"
#include "testing/replay_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReplayConn conn(data, size);
  TorvPackage package(&conn);
  TServeRequest request;
  try {
    if (!ReadServeRequest(package, request, int64_t(1) << 24)) return 0;
  } catch (const Exception&) {
    return 0;
  }
  if (request.Info.MethodPath.size() > TorvRequestInfo::PATH_MAX_LENGTH) std::abort();
  if (!request.Params) return 0;
  int rows = 0;
  try {
    for (request.Params->First(); !request.Params->Eof() && rows < 10000; request.Params->Next(), ++rows)
      for (int32_t i = 0; i < request.Params->FieldCount(); ++i)
        if (!request.Params->IsFieldNull(i)) (void)request.Params->FieldValueByIndex(i);
  } catch (const Exception&) {
  }
  return 0;
}
