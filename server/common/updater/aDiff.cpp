/*
 * Turns an old file into a new one by walking block records. ReadPatchHeader must run first, as it
 * takes the header off the stream that ApplyPatch goes on reading. A record either carries its new
 * block whole or gives inserted bytes and copy entries that ApplyBlockDiff joins with the old
 * block. Blocks are written as they are finished, so when a later record fails, New already holds
 * the earlier ones and the caller has to discard them.
 */
#include "server/common/updater/aDiff.h"

#include <cstring>

#include "platform/rtl/streams.h"
#include "server/common/updater/aCRC32.h"

namespace {

int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Exactly Count bytes, or the patch is malformed.
void ReadExactly(TStream* S, void* Buffer, int32_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    int32_t n = S->Read(p, Count);
    if (n <= 0) throw EPatchError();
    p += n;
    Count -= n;
  }
}

int32_t ReadInt(TStream* S) {
  uint8_t b[4];
  ReadExactly(S, b, 4);
  return Le32(b);
}

// A length the records announce: refused when negative or beyond the work
// buffers, before anything is allocated for it.
int32_t ReadLength(TStream* S) {
  int32_t n = ReadInt(S);
  if (n < 0 || n > kMaxPatchBlock) throw EPatchError();
  return n;
}

std::vector<uint8_t> ReadBytes(TStream* S, int32_t Count) {
  std::vector<uint8_t> v(static_cast<size_t>(Count));
  ReadExactly(S, v.data(), Count);
  return v;
}

void CheckCrc(const std::vector<uint8_t>& Data, int32_t Expected) {
  if (CRC32(Data.data(), Data.size()) != uint32_t(Expected)) throw EPatchError();
}

}  // namespace

bool ReadPatchHeader(TStream* Patch, uint32_t& Checksum) {
  uint8_t head[kPatchHeaderSize];
  int32_t got = 0;
  for (int32_t n; got < kPatchHeaderSize && (n = Patch->Read(head + got, kPatchHeaderSize - got)) > 0;) got += n;
  if (got < kPatchHeaderSize || std::memcmp(head, "UPDF\0\0", 6) != 0) return false;
  Checksum = uint32_t(Le32(head + 12));
  return true;
}

void ApplyPatch(TStream* Patch, TStream* Old, TStream* New) {
  for (;;) {
    // Every record names its old block, also the end record.
    std::vector<uint8_t> old_block = ReadBytes(Old, ReadLength(Patch));
    uint8_t kind = 0;
    ReadExactly(Patch, &kind, 1);
    if (kind == 0) {
      int32_t length = ReadLength(Patch);
      // The end record stops here, with no checksum or data after its zero length.
      if (length == 0) return;
      int32_t crc = ReadInt(Patch);
      std::vector<uint8_t> data = ReadBytes(Patch, length);
      CheckCrc(data, crc);
      New->WriteBuffer(data.data(), length);
    } else if (kind == 1) {
      int32_t new_crc = ReadInt(Patch);
      int32_t old_crc = ReadInt(Patch);
      int32_t insert_length = ReadLength(Patch);
      int32_t entries_length = ReadLength(Patch);
      // ApplyBlockDiff would silently pass over an incomplete last entry, so it is refused here.
      if (entries_length % 10 != 0) throw EPatchError();
      std::vector<uint8_t> insert = ReadBytes(Patch, insert_length);
      std::vector<uint8_t> entries = ReadBytes(Patch, entries_length);
      CheckCrc(old_block, old_crc);
      std::vector<uint8_t> block = ApplyBlockDiff(old_block, insert, entries);
      CheckCrc(block, new_crc);
      New->WriteBuffer(block.data(), int32_t(block.size()));
    } else {
      throw EPatchError();
    }
  }
}

// Before each copy the gap up to the entry's target is filled from Insert. With old "ABCDEF",
// insert "xy" and an entry of length 3, source 2, target 3, x and y are pushed until the output's
// size + 1 is 3, then "BCD" is copied, giving "xyBCD".
std::vector<uint8_t> ApplyBlockDiff(const std::vector<uint8_t>& OldBlock, const std::vector<uint8_t>& Insert,
                                    const std::vector<uint8_t>& Entries) {
  std::vector<uint8_t> out;
  size_t insert_at = 0;
  for (size_t e = 0; e + 10 <= Entries.size(); e += 10) {
    const uint8_t* p = Entries.data() + e;
    const size_t length = size_t(p[0]) | size_t(p[1]) << 8;
    const int64_t source = Le32(p + 2);
    const int64_t target = Le32(p + 6);
    // Positions are 1-based; the output position is its length + 1.
    if (target < 1 || target > kMaxPatchBlock + 1) throw EPatchError();
    while (int64_t(out.size()) + 1 < target) {
      if (insert_at >= Insert.size()) throw EPatchError();
      out.push_back(Insert[insert_at++]);
    }
    // The test for source < 1 has to come first: with source 0, size_t(source - 1) + length would
    // wrap round to length - 1 and pass.
    if (source < 1 || size_t(source - 1) + length > OldBlock.size()) throw EPatchError();
    // The fill can reach the limit by itself and an entry adds up to 65535 bytes, so the sum needs
    // its own check.
    if (out.size() + length > size_t(kMaxPatchBlock)) throw EPatchError();
    out.insert(out.end(), OldBlock.begin() + (source - 1), OldBlock.begin() + (source - 1) + int64_t(length));
  }
  return out;
}
