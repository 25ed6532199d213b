// A locator server's reply to the client's question: the text reply of the
// package channel, then its "#RESPONSE#...#END#" form with an optional
// "#TIMEOUT" suffix. The first byte picks the way in: the parser alone or the
// whole reading of a reply from the connection. Whatever the bytes, it ends in
// the channel's errors or an address that is part of the reply.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rtl/exception.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "testing/replay_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string address;
  uint32_t expiry = 0;
  if (data[0] & 1) {
    ParseLocatorReply(bytes, expiry, address);
    if (address.size() > bytes.size() || (!address.empty() && bytes.find(address) == std::string::npos)) std::abort();
    return 0;
  }
  TReplayConn conn(bytes);
  TorvPackage package(&conn);
  try {
    ReadLocatorReply(package, address, expiry);
  } catch (const Exception&) {
    return 0;
  }
  if (address.find('%') != std::string::npos) std::abort();  // every prefix removed
  return 0;
}
