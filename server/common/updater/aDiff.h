#pragma once
// Block patches: a file of block records that turns an installed file into
// the current one, each part checked by its CRC-32 before it is written.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"

class TStream;

// Every mismatch, malformed record or part beyond the limits.
class EPatchError : public Exception {
public:
  EPatchError() : Exception("CRC Error") {}
};

// Every block and every part of a block (the applier's work buffers).
constexpr int32_t kMaxPatchBlock = 2097152;
constexpr int32_t kPatchHeaderSize = 16;

// True when the 16-byte header at the stream's position is a patch's ("UPDF"
// and zero bytes up to byte 5); Checksum gets the patched file's checksum.
bool ReadPatchHeader(TStream* Patch, uint32_t& Checksum);
// Reads block records from the patch (positioned after its header) up to the
// end record, taking each record's old block from Old in order, and writes the
// new file's bytes to New. Raises EPatchError ("CRC Error").
void ApplyPatch(TStream* Patch, TStream* Old, TStream* New);
// The new block from the old one, the inserted bytes and the copy entries
// (10 bytes each: 16-bit length, 1-based source in the old block, 1-based
// target in the new one). Raises EPatchError for an entry outside its blocks.
std::vector<uint8_t> ApplyBlockDiff(const std::vector<uint8_t>& OldBlock, const std::vector<uint8_t>& Insert,
                                    const std::vector<uint8_t>& Entries);
