#pragma once
// The updater's checksums: the standard CRC-32 of a block of bytes, and the
// stream checksum of update descriptors (the same register without the final
// inversion).
#include <cstddef>
#include <cstdint>

class TStream;

// Reflected polynomial EDB88320, initial value all ones, final inversion.
uint32_t CRC32(const void* Data, size_t Count);
// From the stream's position to its end, in pieces of at most 65536 bytes:
// initial value all ones, no final inversion.
uint32_t StreamChecksum(TStream* Stream);
