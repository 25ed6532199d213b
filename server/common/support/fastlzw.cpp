#include "server/common/support/fastlzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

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

// The hash of the three bytes at p: (((b0 shl 4) xor b1) shl 4) xor b2, times
// 40543, bits 4 to 15.
inline unsigned Hash3(const uint8_t* p) {
  unsigned v = ((((unsigned(p[0]) << 4) ^ p[1]) << 4) ^ p[2]);
  return ((v * 40543u) >> 4) & 0x0FFF;
}

// The hashes of the count positions from p on (each with two bytes after it), as
// Hash3 gives them: only bits 4 to 15 of the product are kept, so 16-bit
// arithmetic is enough and the loop runs on vectors.
[[gnu::always_inline]] inline void HashSpanBody(const uint8_t* p, size_t count, uint16_t* h) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t v = uint16_t((p[i] << 8) ^ (p[i + 1] << 4) ^ p[i + 2]);
    h[i] = uint16_t(uint16_t(v * 40543u) >> 4);
  }
}

// Built twice on x86-64, for AVX2 (twice the lanes) and without, and called
// through a pointer chosen once at run time. Kept out of line: inlined, its
// unrolled tail crowds the compressor's loop out of registers. (Not a loader
// resolver: that runs before sanitizers' run times start.)
using THashSpan = void (*)(const uint8_t*, size_t, uint16_t*);
[[gnu::noinline]] void HashSpanPlain(const uint8_t* p, size_t count, uint16_t* h) { HashSpanBody(p, count, h); }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::noinline, gnu::target("avx2")]] void HashSpanAvx2(const uint8_t* p, size_t count, uint16_t* h) {
  HashSpanBody(p, count, h);
}
THashSpan ChooseHashSpan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? HashSpanAvx2 : HashSpanPlain;
}
#else
THashSpan ChooseHashSpan() { return HashSpanPlain; }
#endif

void HashSpan(const uint8_t* p, size_t count, uint16_t* h) {
  static const THashSpan chosen = ChooseHashSpan();
  chosen(p, count, h);
}

// The hash ring: a position's hash lives in the slot of its low bits.
constexpr size_t kRing = 2048;
static_assert((kRing & (kRing - 1)) == 0);
// Positions hashed at once when the ring runs short.
constexpr size_t kRefill = 1024;

// Inputs shorter than this go through the careful loop only.
constexpr size_t kFastFrom = 64;
// Items of a control word.
constexpr size_t kGroup = 16;
// How far the items of one control word can carry the position.
constexpr size_t kGroupReach = kGroup * kMaxMatch;
static_assert(kRefill + kGroupReach <= kRing);

inline void Store16BE(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Hashes positions from..to-1 into their ring slots.
inline void FillRing(const uint8_t* in, size_t from, size_t to, uint16_t* ring) {
  while (from < to) {
    size_t slot = from & (kRing - 1), count = std::min(to - from, kRing - slot);
    HashSpan(in + from, count, ring + slot);
    from += count;
  }
}

}  // namespace

size_t LZRWCompressBlock(const uint8_t* in, size_t n, uint8_t* out, size_t out_capacity) {
  if (n > LZRW_MAX_INPUT || out_capacity < LZRWCompressBound(n))
    throw Exception("LZRWCompressBlock: input too large or output buffer too small");
  std::array<uint16_t, 4096> hash;

  out[0] = LZRW_FLAG_COMPRESSED;
  size_t x = 0, y = 3, control_at = 1;
  // The control word being filled, above its items a marker bit that reaches
  // bit 16 when the word has its 16 items.
  unsigned control = 1;
  if (std::endian::native == std::endian::little && n >= kFastFrom) {
    // While a whole match fits before the end, every read is a word and nothing
    // is measured against the end. An empty hash entry holds n - 8 here rather
    // than kEmpty: above every position these loops reach, so out of the window
    // as well, and a place a candidate can be read from without a test.
    const uint16_t empty = uint16_t(n - 8);
    hash.fill(empty);
    std::array<uint16_t, kRing> ring;
    size_t ring_to = 0;  // positions below have their hashes in the ring
    const size_t x_last = n - kMaxMatch;
    // A control word begun at or below this has room for its 16 items (at most
    // four bytes each) without passing n, so the output is measured once a word.
    const size_t y_last = n - 2 - 4 * (kGroup - 1);

    // One item at x (x <= x_last, its hash in the ring); true for a run.
    auto item = [&]() -> bool {
      const uint64_t w = Load64(in + x);
      // A run: bytes x..x+15 two equal words, and those of the first each the
      // same as the next. Words eight bytes apart seldom agree but where a run
      // is, so they are told first, and alone.
      if (w == Load64(in + x + 8) && w == Load64(in + x + 1)) [[unlikely]] {
        size_t run = kMinRun + CommonLength(in + x + kMinRun, in + x + kMinRun - 1, std::min(kMaxRun, n - x) - kMinRun);
        out[y] = 0;
        Store16BE(out + y + 1, unsigned(run - kMinRun));
        out[y + 3] = uint8_t(w);
        y += 4;
        x += run;
        control = (control << 1) | 1;
        return true;
      }
      const unsigned h = ring[x & (kRing - 1)];
      const size_t from = hash[h];
      hash[h] = uint16_t(x);
      // The candidate is read whatever its distance, and the window test
      // (distance >> 12) folded into the tests of its bytes: first whether
      // eight agree (a long match, common in repetitive text, so told first),
      // then whether three do not (a literal).
      static_assert(kWindow == 1 << 12);
      const size_t distance = x - from;
      const uint64_t d0 = w ^ Load64(in + from);
      unsigned match;
      if ((d0 | (distance >> 12)) == 0) {
        if (uint64_t d1 = Load64(in + x + 8) ^ Load64(in + from + 8)) {
          match = 8 + (unsigned(std::countr_zero(d1)) >> 3);
        } else {
          uint16_t a2, b2;
          std::memcpy(&a2, in + x + 16, 2);
          std::memcpy(&b2, in + from + 16, 2);
          const unsigned d2 = unsigned(a2 ^ b2);
          match = d2 ? 16 + (unsigned(std::countr_zero(d2)) >> 3) : 18;
        }
      } else if ((d0 << 40) | (distance >> 12)) {
        out[y++] = uint8_t(w);
        ++x;
        control <<= 1;
        return false;
      } else {
        match = unsigned(std::countr_zero(d0)) >> 3;
      }
      Store16BE(out + y, unsigned(distance << 4) + match - 3);
      y += 2;
      x += match;
      control = (control << 1) | 1;
      return false;
    };
    auto flush = [&] {
      Store16BE(out + control_at, control);
      control_at = y;
      y += 2;
      control = 1;
    };
    // The hashes of the positions one control word can reach from x.
    auto hash_ahead = [&] {
      if (ring_to < x + kGroupReach) {
        size_t from = std::max(ring_to, x);
        ring_to = std::min(from + kRefill, n - 2);
        FillRing(in, from, ring_to, ring.data());
      }
    };

    // Whole control words while one started at or below x_group_last cannot
    // carry x past x_last: only a run, which may, is followed by tests.
    if (x_last >= kGroupReach) {
      const size_t x_group_last = x_last - (kGroup - 1) * kMaxMatch;
      while (x <= x_group_last && (control == 1 || y <= y_last)) {
        if (control != 1) flush();
        hash_ahead();
        do {
          if (item()) {
            if (x > x_group_last) break;
            hash_ahead();
          }
        } while (control < 0x10000);
        if (x > x_group_last) break;
      }
    }
    // Item by item up to the last whole match.
    while (x <= x_last) {
      if (control >= 0x10000) {
        if (y > y_last) break;
        flush();
      }
      if (x >= ring_to) {
        ring_to = std::min((x | (kRing - 1)) + 1, n - 2);
        FillRing(in, x, ring_to, ring.data());
      }
      item();
    }
    // The careful loop below knows empty entries by kEmpty.
    for (uint16_t& e : hash) e = e == empty ? kEmpty : e;
  } else {
    hash.fill(kEmpty);
  }
  // The last bytes, each read measured against the end.
  while (x < n && y <= n) {
    if (control >= 0x10000) {
      Store16BE(out + control_at, control);
      control_at = y;
      y += 2;
      control = 1;
    }
    size_t run = 1;
    while (run < kMaxRun && x + run < n && in[x + run] == in[x]) ++run;
    if (run >= kMinRun) {
      out[y] = 0;
      Store16BE(out + y + 1, unsigned(run - kMinRun));
      out[y + 3] = in[x];
      y += 4;
      x += run;
      control = (control << 1) | 1;
    } else {
      size_t match = 0, distance = 0;
      if (x + 2 < n) {
        unsigned h = Hash3(in + x);
        distance = x - hash[h];
        hash[h] = uint16_t(x);
        if (distance < kWindow) match = CommonLength(in + x, in + x - distance, std::min(kMaxMatch, n - x));
      }
      if (match >= 3) {
        Store16BE(out + y, unsigned(distance << 4) + unsigned(match - 3));
        y += 2;
        x += match;
        control = (control << 1) | 1;
      } else {
        out[y++] = in[x++];
        control <<= 1;
      }
    }
  }
  // A last word with fewer items has them in its high bits.
  control <<= std::countl_zero(control) - 15;
  Store16BE(out + control_at, control);
  if (y > n) {
    out[0] = LZRW_FLAG_STORED;
    if (n) std::memcpy(out + 1, in, n);
    y = n + 1;
  }
  return y;
}

namespace {

// A body with this much left after a control word holds that word's 16 items
// whole (at most four bytes each), with room to spare for 16-byte literal reads.
constexpr size_t kGroupBody = 2 + 4 * kGroup + 16;
// Output room in which any 16 items fit, each written as whole words that may
// pass the item's end by up to 21 bytes.
constexpr size_t kGroupRoom = kGroup * kMaxMatch + 32;

// Copies up to 18 bytes from offset bytes back, writing 24. A copy longer than
// its offset repeats the pattern. Eight-byte words: a wider read of bytes just
// written, spanning two earlier writes, waits for both to reach the cache.
[[gnu::always_inline]] inline void CopyBack(uint8_t* to, size_t offset) {
  const uint8_t* from = to - offset;
  if (offset >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + 16, from + 16, 8);
  } else if (offset == 1) {
    std::memset(to, *from, 24);
  } else {
    // The first eight bytes one by one; from there the pattern repeats at a
    // multiple of its period of at least eight, so words follow.
    static constexpr uint8_t kPeriod[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    for (size_t k = 0; k < 8; ++k) to[k] = from[k];
    const size_t period = kPeriod[offset];
    std::memcpy(to + 8, to + 8 - period, 8);
    std::memcpy(to + 16, to + 16 - period, 8);
  }
}

// Where the word-at-a-time loop left a body: the next body byte x and output
// byte y, and when it stopped inside a control word, that word's items left
// (bits) with the next one's bit at bit 15 of control.
struct TDecodeState {
  size_t x, y;
  unsigned bits, control;
};

// Whole control words while the body holds all their items and the output has
// room for them: only back references and runs are tested, and literals in a
// row are copied together.
[[gnu::always_inline]] inline void DecodeWordsBody(const uint8_t* body, size_t len, uint8_t* out, size_t out_capacity,
                                                   TDecodeState& s) {
  size_t x = s.x, y = s.y;
  while (len - x >= kGroupBody && out_capacity - y >= kGroupRoom) {
    // The word's items from bit 31 down, and below them a marker bit: c is
    // never zero, its leading zeros never count past the items left, and c is
    // the marker alone once the word is done.
    constexpr uint32_t kDone = 0x80000000u;
    uint32_t c = (((uint32_t(body[x]) << 8) | body[x + 1]) << 16) | 0x8000u;
    x += 2;
    // Each step: the literals up to the next reference (perhaps none), copied
    // as one word, then that reference. After the word's last reference one
    // more step copies no literal and ends the word.
    for (;;) {
      const unsigned k = unsigned(__builtin_clz(c));
      std::memcpy(out + y, body + x, 16);
      x += k;
      y += k;
      c <<= k;
      if (c == kDone) break;
      const unsigned b0 = body[x], b1 = body[x + 1];
      const size_t offset = (b0 << 4) | (b1 >> 4);
      c <<= 1;
      if (offset == 0) [[unlikely]] {
        const size_t run = ((b1 << 8) | body[x + 2]) + kMinRun;
        if (run > out_capacity - y) Corrupt();
        if (run <= 32) {
          // Most runs are short (indentation, padding): four words, the room
          // being there for the items after a run as well.
          const uint64_t fill = body[x + 3] * 0x0101010101010101ull;
          for (size_t at = 0; at < 32; at += 8) std::memcpy(out + y + at, &fill, 8);
        } else {
          std::memset(out + y, body[x + 3], run);
        }
        y += run;
        x += 4;
        if (out_capacity - y < kGroupRoom) {  // the rest of the word item by item
          s = {x, y, 31 - unsigned(__builtin_ctz(c)), c >> 16};
          return;
        }
      } else {
        if (offset > y) Corrupt();
        CopyBack(out + y, offset);
        y += (b1 & 0x0F) + 3;
        x += 2;
      }
    }
  }
  s.x = x;
  s.y = y;
}

// Built twice on x86-64, with LZCNT and BMI2 (counting the literals and
// shifting the word each take one plain instruction) and without, and called
// through a pointer chosen once at run time, as HashSpan is.
using TDecodeWords = void (*)(const uint8_t*, size_t, uint8_t*, size_t, TDecodeState&);
[[gnu::noinline]] void DecodeWordsPlain(const uint8_t* body, size_t len, uint8_t* out, size_t out_capacity,
                                        TDecodeState& s) {
  DecodeWordsBody(body, len, out, out_capacity, s);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::noinline, gnu::target("lzcnt,bmi2")]] void DecodeWordsBmi(const uint8_t* body, size_t len, uint8_t* out,
                                                                  size_t out_capacity, TDecodeState& s) {
  DecodeWordsBody(body, len, out, out_capacity, s);
}
TDecodeWords ChooseDecodeWords() {
  __builtin_cpu_init();
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
  return lzcnt && __builtin_cpu_supports("bmi2") ? DecodeWordsBmi : DecodeWordsPlain;
}
#else
TDecodeWords ChooseDecodeWords() { return DecodeWordsPlain; }
#endif

}  // namespace

size_t LZRWDecompressBlock(const uint8_t* body, size_t len, uint8_t* out, size_t out_capacity) {
  if (len < 1) return 0;
  if (body[0] == LZRW_FLAG_STORED) {
    if (len - 1 > out_capacity) Corrupt();
    if (len > 1) std::memcpy(out, body + 1, len - 1);
    return len - 1;
  }
  // Any other first byte is a compressed body: a control word, then items.
  if (len < 3) Corrupt();
  static const TDecodeWords decode_words = ChooseDecodeWords();
  TDecodeState state{1, 0, 0, 0};
  decode_words(body, len, out, out_capacity, state);
  size_t x = state.x, y = state.y;
  unsigned bits = state.bits;
  unsigned control = state.control;  // the next item's bit at bit 15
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
        if (out_capacity - y >= 24) {
          // Whole words, each read from bytes already written; what lies past
          // the copy is overwritten by what follows or left over as room.
          CopyBack(out + y, offset);
        } else {
          const uint8_t* from = out + y - offset;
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
