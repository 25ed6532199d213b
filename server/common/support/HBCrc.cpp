#include "server/common/support/HBCrc.h"

#include <zlib.h>

// zlib inverts the register on entry and on exit; complementing around its
// call leaves the plain register steps.
uint32_t StrCrc32(std::string_view Text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(Text.data()), Text.size());
  return ~static_cast<uint32_t>(crc);
}

void InitCrc32(uint32_t& Crc) { Crc = 0xFFFFFFFFu; }

void UpdateCrc32(uint8_t Byte, uint32_t& Crc) {
  Crc = ~static_cast<uint32_t>(crc32(~Crc & 0xFFFFFFFFu, &Byte, 1));
}
