// Answers to the client's broadcast question, as the local network may send
// them: each datagram is two bytes of length (little-endian, at most the 512
// bytes a datagram carries) and its text; the input's end is a silent wait.
// Whatever arrives, the answers taken are those to the question, non-empty,
// sorted and at most kMaxLocatorAnswers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/text.h"
#include "server/common/protocol/orvlocatorclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&](int32_t) -> std::optional<std::string> {
    if (size - at < 2) return std::nullopt;
    size_t n = std::min<size_t>(data[at] | data[at + 1] << 8, 512);
    at += 2;
    n = std::min(n, size - at);
    std::string text(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return text;
  };
  std::vector<std::string> results;
  uint32_t expiry = 0;
  const bool found = CollectLocatorAnswers("SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS", 5000, next, results, expiry);
  if (found != !results.empty() || results.size() > kMaxLocatorAnswers) std::abort();
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].empty()) std::abort();
    if (i > 0 && TextLess{}(results[i], results[i - 1])) std::abort();
  }
  return 0;
}
