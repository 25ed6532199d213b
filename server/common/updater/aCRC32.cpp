#include "server/common/updater/aCRC32.h"

#include <zlib.h>

#include <vector>

#include "platform/rtl/streams.h"

uint32_t CRC32(const void* Data, size_t Count) {
  return uint32_t(crc32_z(crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(Data), Count));
}

// zlib's register is inverted on entry and exit; keeping its running value and
// inverting once at the end leaves the register without the final inversion.
uint32_t StreamChecksum(TStream* Stream) {
  std::vector<uint8_t> piece(65536);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (int32_t n; (n = Stream->Read(piece.data(), int32_t(piece.size()))) > 0;) crc = crc32_z(crc, piece.data(), size_t(n));
  return ~uint32_t(crc);
}
