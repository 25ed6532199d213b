// Replies from the application server: whatever bytes arrive, the reader ends in
// one of the channel's errors or a complete result, never outside its buffers.
// The first input byte picks the reply kind; the rest is what the peer sends.
#include <cstdint>

#include "server/common/protocol/orvpack.h"
#include "testing/replay_conn.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  TReplayConn conn(data + 1, size - 1);
  TorvPackage package(&conn);
  TorvPackageReader reader(&package);
  int32_t last = 0;
  reader.OnProgress = [&](void*, int32_t percent, bool&) { last = percent; };
  try {
    if (mode == 0) {
      std::string text;
      reader.ReadString(text);
    } else {
      TMemoryStream dest;
      int32_t value = 0, file_size = 0;
      reader.ReadFile(&dest, value, mode == 2, file_size);
      if (dest.Size() != (file_size > 0 ? file_size : 0)) __builtin_trap();  // all of it or an error
    }
  } catch (const Exception&) {
  }
  (void)last;
  return 0;
}
