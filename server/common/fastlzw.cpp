#include "server/common/fastlzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint16_t kEmpty = 0xFFFF;
constexpr size_t kWindow = 4096;    // 12-bit offsets
constexpr size_t kMaxMatch = 18;    // 4-bit length + 3
constexpr size_t kMaxRun = 4095;    // what the compressor counts; the format allows 4111
constexpr size_t kMinRun = 16;

[[noreturn]] void Corrupt() { throw EPackageError("Corrupted compressed block"); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many of the first limit bytes of a and b agree, eight at a time.
inline size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t m = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; m + 8 <= limit; m += 8)
      if (uint64_t d = Load64(a + m) ^ Load64(b + m)) return m + (static_cast<size_t>(std::countr_zero(d)) >> 3);
  }
  while (m < limit && a[m] == b[m]) ++m;
  return m;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The hash of the three bytes at p: (((b0 shl 4) xor b1) shl 4) xor b2, times
// 40543, bits 4 to 15.
inline unsigned Hash3(const uint8_t* p) {
  unsigned v = ((((unsigned(p[0]) << 4) ^ p[1]) << 4) ^ p[2]);
  return ((v * 40543u) >> 4) & 0x0FFF;
}
// The same from one four-byte read (p[3] must exist; it is ignored).
inline unsigned Hash3Word(const uint8_t* p) {
  if constexpr (std::endian::native != std::endian::little) return Hash3(p);
  uint32_t w = Load32(p);
  unsigned v = ((w & 0xFF) << 8) ^ ((w >> 4) & 0xFF0) ^ ((w >> 16) & 0xFF);
  return ((v * 40543u) >> 4) & 0x0FFF;
}

// The length of the match of a and b, at most kMaxMatch, when both have that
// many bytes: the three parts are compared at once.
inline size_t LongestMatch(const uint8_t* a, const uint8_t* b) {
  static_assert(kMaxMatch == 18);
  if constexpr (std::endian::native != std::endian::little) return CommonLength(a, b, kMaxMatch);
  uint64_t d0 = Load64(a) ^ Load64(b), d1 = Load64(a + 8) ^ Load64(b + 8);
  uint16_t a2, b2;
  std::memcpy(&a2, a + 16, 2);
  std::memcpy(&b2, b + 16, 2);
  unsigned d2 = unsigned(a2 ^ b2);
  if (d0) return static_cast<size_t>(std::countr_zero(d0)) >> 3;
  if (d1) return 8 + (static_cast<size_t>(std::countr_zero(d1)) >> 3);
  return d2 ? 16 + (static_cast<size_t>(std::countr_zero(d2)) >> 3) : 18;
}

}  // namespace

size_t LZRWCompressBlock(const uint8_t* in, size_t n, uint8_t* out, size_t out_capacity) {
  if (n > LZRW_MAX_INPUT || out_capacity < LZRWCompressBound(n))
    throw Exception("LZRWCompressBlock: input too large or output buffer too small");
  std::array<uint16_t, 4096> hash;
  hash.fill(kEmpty);

  out[0] = LZRW_FLAG_COMPRESSED;
  size_t x = 0, y = 3, control_at = 1;
  unsigned bits = 0;
  uint16_t control = 0;
  while (x < n && y <= n) {
    if (bits > 15) {
      out[control_at] = uint8_t(control >> 8);
      out[control_at + 1] = uint8_t(control);
      control_at = y;
      y += 2;
      bits = 0;
    }
    // A run: each byte equal to the one before it. Only 16 or more count, so two
    // words decide whether there is one (bytes x..x+8 and x+7..x+15 all equal).
    if (x + kMinRun <= n && Load64(in + x) == Load64(in + x + 1) && Load64(in + x + 7) == Load64(in + x + 8)) {
      size_t run = kMinRun + CommonLength(in + x + kMinRun, in + x + kMinRun - 1, std::min(kMaxRun, n - x) - kMinRun);
      out[y] = 0;
      out[y + 1] = uint8_t((run - kMinRun) >> 8);
      out[y + 2] = uint8_t(run - kMinRun);
      out[y + 3] = in[x];
      y += 4;
      x += run;
      control = uint16_t((control << 1) | 1);
    } else {
      size_t match = 0, distance = 0;
      if (x + 2 < n) {
        // Far from the end the hash reads a word and the match is measured at once.
        bool far = x + kMaxMatch <= n;
        unsigned h = far ? Hash3Word(in + x) : Hash3(in + x);
        // An empty entry (0xFFFF, above every position) gives a distance past the window.
        distance = x - hash[h];
        hash[h] = uint16_t(x);
        if (distance < kWindow)
          match = far ? LongestMatch(in + x, in + x - distance)
                      : CommonLength(in + x, in + x - distance, std::min(kMaxMatch, n - x));
      }
      if (match >= 3) {
        unsigned key = unsigned(distance << 4) + unsigned(match - 3);
        out[y] = uint8_t(key >> 8);
        out[y + 1] = uint8_t(key);
        y += 2;
        x += match;
        control = uint16_t((control << 1) | 1);
      } else {
        out[y++] = in[x++];
        control = uint16_t(control << 1);
      }
    }
    ++bits;
  }
  control = bits >= 16 ? control : uint16_t(control << (16 - bits));
  out[control_at] = uint8_t(control >> 8);
  out[control_at + 1] = uint8_t(control);
  if (y > n) {
    out[0] = LZRW_FLAG_STORED;
    if (n) std::memcpy(out + 1, in, n);
    y = n + 1;
  }
  return y;
}

size_t LZRWDecompressBlock(const uint8_t* body, size_t len, uint8_t* out, size_t out_capacity) {
  if (len < 1) return 0;
  if (body[0] == LZRW_FLAG_STORED) {
    if (len - 1 > out_capacity) Corrupt();
    if (len > 1) std::memcpy(out, body + 1, len - 1);
    return len - 1;
  }
  // Any other first byte is a compressed body: a control word, then items.
  if (len < 3) Corrupt();
  size_t x = 1, y = 0;
  unsigned bits = 0;
  unsigned control = 0;
  while (x < len) {
    if (bits == 0) {
      if (x + 2 > len) Corrupt();
      control = (unsigned(body[x]) << 8) | body[x + 1];
      x += 2;
      bits = 16;
      if (x >= len) Corrupt();  // a control word always precedes at least one item
    }
    if ((control & 0x8000) == 0) {
      if (y >= out_capacity) Corrupt();
      out[y++] = body[x++];
    } else {
      if (x + 2 > len) Corrupt();
      unsigned b0 = body[x], b1 = body[x + 1];
      size_t offset = (b0 << 4) | (b1 >> 4);
      if (offset == 0) {
        if (x + 4 > len) Corrupt();
        size_t run = ((b1 << 8) | body[x + 2]) + kMinRun;
        if (run > out_capacity - y) Corrupt();
        std::memset(out + y, body[x + 3], run);
        y += run;
        x += 4;
      } else {
        size_t length = (b1 & 0x0F) + 3;
        if (offset > y || length > out_capacity - y) Corrupt();
        const uint8_t* from = out + y - offset;
        if (offset >= 8 && out_capacity - y >= 24) {
          // Three words, each read from bytes already written; what lies past
          // the copy is overwritten by what follows or left over as room.
          uint8_t* to = out + y;
          std::memcpy(to, from, 8);
          std::memcpy(to + 8, from + 8, 8);
          std::memcpy(to + 16, from + 16, 8);
        } else {
          // Byte by byte: a copy longer than its offset repeats the pattern.
          for (size_t k = 0; k < length; ++k) out[y + k] = from[k];
        }
        y += length;
        x += 2;
      }
    }
    control <<= 1;
    --bits;
  }
  return y;
}
