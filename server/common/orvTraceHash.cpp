/*
 * Turns a text into a 32-bit hash: the length is the seed, the bytes are mixed in four at a time,
 * then the one to three left over, then a final scramble. An empty text gives 0.
 */
#include "server/common/orvTraceHash.h"

uint32_t SuperFastHashOfText(const std::string& text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  int len = static_cast<int>(text.size());
  if (len <= 0) return 0;
  uint32_t h = static_cast<uint32_t>(len), t;
  auto get16 = [](const unsigned char* d) { return static_cast<uint32_t>(d[0] | (d[1] << 8)); };
  int rem = len & 3;
  for (len >>= 2; len > 0; --len) {
    h += get16(data);
    t = (get16(data + 2) << 11) ^ h;
    h = (h << 16) ^ t;
    data += 4;
    h += h >> 11;
  }
  switch (rem) {
    case 3:
      h += get16(data);
      h ^= h << 16;
      // The odd last byte is sign-extended, here and in the one-byte case: 0xE9 enters as
      // 0xFFFFFFE9. Reading it unsigned would give other hashes.
      h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[2]))) << 18;
      h += h >> 11;
      break;
    case 2:
      h += get16(data);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[0])));
      h ^= h << 10;
      h += h >> 1;
      break;
  }
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  return h;
}
