// Block patches and the updater's checksums: records applied in order, each
// part checked by its CRC; every malformed length, entry or kind is "CRC Error".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/streams.h"
#include "server/common/updater/aCRC32.h"
#include "server/common/updater/aDiff.h"

namespace {

// Writes the four bytes lowest first: 0x89ABCDEF becomes EF CD AB 89. The shift works on the
// unsigned value, so -1 gives four FF bytes, which the negative length cases rely on.
std::string Int(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
  return s;
}
int32_t Crc(const std::string& s) { return int32_t(CRC32(s.data(), s.size())); }

// One copy entry: 16-bit length, 1-based source and target.
std::string Entry(int length, int32_t source, int32_t target) {
  // Ten bytes in all (2 + 4 + 4), hence the rule that the entries part must be a multiple of 10.
  return std::string{char(length & 0xFF), char(length >> 8)} + Int(source) + Int(target);
}
// Layout of a kind 0 record: old length, kind byte, data length, CRC of the data, then the data.
// The old length must fit in what the old file holds even though a literal copies nothing from it.
std::string Literal(int32_t old_length, const std::string& data) {
  return Int(old_length) + std::string(1, '\0') + Int(int32_t(data.size())) + Int(Crc(data)) + data;
}
// Layout of a kind 1 record: old length, kind byte, CRC of the new block, CRC of the old block,
// insert length, entries length, then both parts. The new block's CRC comes first; swapping the
// two makes every valid record fail.
std::string Diff(const std::string& old_block, const std::string& new_block, const std::string& insert,
                 const std::string& entries) {
  return Int(int32_t(old_block.size())) + std::string(1, '\1') + Int(Crc(new_block)) + Int(Crc(old_block)) +
         Int(int32_t(insert.size())) + Int(int32_t(entries.size())) + insert + entries;
}
// A kind 0 record with data length 0 ends the patch. It stops after the length and carries no CRC,
// unlike a literal with data.
std::string End(int32_t old_length = 0) { return Int(old_length) + std::string(1, '\0') + Int(0); }

std::string Apply(const std::string& records, const std::string& old) {
  TStringStream patch(records), old_file(old), out;
  ApplyPatch(&patch, &old_file, &out);
  return out.DataString();
}

// Returns a marker when the patch goes through, so a malformed record that is accepted shows up as
// a mismatch. Exceptions of other types are not caught and fail the test.
std::string Failure(const std::string& records, const std::string& old) {
  try {
    Apply(records, old);
  } catch (const EPatchError& e) {
    return e.Message();
  }
  return "(applied)";
}

}  // namespace

TEST(Checksums, StandardCrcAndStreamChecksumWithoutFinalInversion) {
  // 0xCBF43926 is the well-known check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(CRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32("", 0), 0u);
  // The stream's register from its position on, across 65536-byte pieces.
  std::string big(200000, 'q');
  // Offset 70000 lies in the second 65536-byte piece, so the pieces are not all alike and the
  // register has to be carried correctly from one to the next.
  big[70000] = 'x';
  TStringStream s("skip" + big);
  s.Seek(4, soBeginning);
  // StreamChecksum leaves out the final inversion, so it equals the complement of CRC32 over the
  // same bytes. The four bytes of "skip" must not count.
  EXPECT_EQ(StreamChecksum(&s), ~CRC32(big.data(), big.size()));
}

TEST(Patch, HeaderNamesThePatchedFilesChecksum) {
  // The header is 16 bytes: 6 of signature, 6 that the reader ignores, and the checksum, lowest
  // byte first. The signature is built with an explicit length because a plain literal would stop
  // at its first zero byte.
  TStringStream good(std::string("UPDF\0\0", 6) + std::string(6, 'x') + Int(int32_t(0x89ABCDEF)));
  uint32_t sum = 0;
  EXPECT_TRUE(ReadPatchHeader(&good, sum));
  EXPECT_EQ(sum, 0x89ABCDEFu);
  // One header has the full length but a wrong signature, the other a matching start but only four
  // bytes; both must give false rather than raise.
  TStringStream other(std::string("UPDX\0\0", 6) + std::string(10, '\0')), short_one("UPDF");
  EXPECT_FALSE(ReadPatchHeader(&other, sum));
  EXPECT_FALSE(ReadPatchHeader(&short_one, sum));
}

TEST(Patch, LiteralAndDiffBlocksRebuildTheFile) {
  const std::string old_block = "abcdefghij", tail = "KLM";
  // New block: "XY" + old[3..6] ("cdef") + "Z" + old[1..2] ("ab"); the second
  // entry's target is right after the first copy plus one insert byte.
  const std::string new_block = "XYcdefZab";
  // Traced by 1-based output position: target 3 with the output at 1 takes two insert bytes, "XY";
  // four bytes from source 3 then fill 3 to 6. The output stands at 7, so target 8 takes one more,
  // "Z", and "ab" from source 1 fills 8 and 9.
  const std::string entries = Entry(4, 3, 3) + Entry(2, 1, 8);
  EXPECT_EQ(Apply(Diff(old_block, new_block, "XYZ", entries) + Literal(0, tail) + End(), old_block),
            new_block + tail);
}

TEST(Patch, EntryAtTheOutputPositionCopiesNoInsertBytesFirst) {
  const std::string old_block = "0123456789";
  // Target 1 at output position 1: the copy comes first, inserts stay unused.
  EXPECT_EQ(ApplyBlockDiff({old_block.begin(), old_block.end()}, {'I'}, [] {
              // Source 5 is 1-based, so the copy starts at the character "4" and yields "456".
              std::string e = Entry(3, 5, 1);
              return std::vector<uint8_t>(e.begin(), e.end());
            }()),
            (std::vector<uint8_t>{'4', '5', '6'}));
}

TEST(Patch, MalformedRecordsAreCrcErrors) {
  const std::string old = "abcdefghij";
  // This is bytes 3 to 6 of the old block, so Entry(4, 3, 1) rebuilds it correctly and most diff
  // rows spoil one value of that. Source 8 with length 4 would need byte 11 of 10; target 9 needs
  // eight insert bytes where two exist; cutting a literal at 12 bytes loses the last byte of its
  // CRC.
  const std::string good_new = "cdef";
  struct {
    const char* what;
    std::string records;
  } cases[] = {
      {"kind 2", Int(0) + std::string(1, '\2') + Int(0)},
      {"literal CRC mismatch", Int(0) + std::string(1, '\0') + Int(3) + Int(Crc("abc") ^ 1) + "abc" + End()},
      {"old block CRC mismatch", Diff("abcdefghiX", good_new, "", Entry(4, 3, 1)) + End()},
      {"new block CRC mismatch", Diff(old, "cdeX", "", Entry(4, 3, 1)) + End()},
      {"negative old length", Int(-1) + std::string(1, '\0') + Int(0)},
      {"old length over 2097152", Int(kMaxPatchBlock + 1) + std::string(1, '\0') + Int(0)},
      {"old block beyond the old file", Int(11) + std::string(1, '\0') + Int(0)},
      {"negative literal length", Int(0) + std::string(1, '\0') + Int(-5)},
      {"literal over 2097152", Int(0) + std::string(1, '\0') + Int(kMaxPatchBlock + 1)},
      {"negative insert length",
       Int(10) + std::string(1, '\1') + Int(0) + Int(Crc(old)) + Int(-1) + Int(0)},
      {"entries not a multiple of 10",
       Int(10) + std::string(1, '\1') + Int(0) + Int(Crc(old)) + Int(0) + Int(9) + std::string(9, '\0')},
      {"entries over 2097152", Int(10) + std::string(1, '\1') + Int(0) + Int(Crc(old)) + Int(0) + Int(kMaxPatchBlock + 10)},
      {"source 0", Diff(old, good_new, "", Entry(4, 0, 1)) + End()},
      {"negative source", Diff(old, good_new, "", Entry(4, -3, 1)) + End()},
      {"copy past the old block", Diff(old, good_new, "", Entry(4, 8, 1)) + End()},
      {"negative target", Diff(old, good_new, "", Entry(4, 3, -1)) + End()},
      {"target past the inserts", Diff(old, good_new, "ab", Entry(4, 3, 9)) + End()},
      {"target over 2097152", Diff(old, good_new, "", Entry(4, 3, kMaxPatchBlock + 2)) + End()},
      {"record cut short", Literal(0, "abc").substr(0, 12)},
      {"no end record", Literal(0, "abc")},
  };
  // One message for all cases, including a complete literal that no end record follows: running
  // out of input is an error, not an end.
  for (const auto& c : cases) EXPECT_EQ(Failure(c.records, old), "CRC Error") << c.what;
}
