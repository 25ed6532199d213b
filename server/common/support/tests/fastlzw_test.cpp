#include "server/common/support/fastlzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& in) {
  Bytes out(LZRWCompressBound(in.size()));
  out.resize(LZRWCompressBlock(in.data(), in.size(), out.data(), out.size()));
  return out;
}

Bytes Expand(const Bytes& body, size_t capacity) {
  Bytes out(capacity);
  out.resize(LZRWDecompressBlock(body.data(), body.size(), out.data(), capacity));
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

struct DecodeCase {
  const char* name;
  Bytes body;
  Bytes expected;
};

// A body of literals with one reference (offset, length) after `before` of them
// and `after` more: long enough that it decodes a whole control word at a time.
struct ReferenceBody {
  Bytes body, expected;
};

ReferenceBody WithReference(size_t before, unsigned b0, unsigned b1, size_t after) {
  ReferenceBody r;
  r.body = {0x40};
  size_t items = 0, control_at = 0;
  uint8_t next = 1;
  auto item = [&](bool reference) {
    if (items % 16 == 0) {
      control_at = r.body.size();
      r.body.insert(r.body.end(), {0, 0});
    }
    if (reference) r.body[control_at + (items % 16) / 8] |= uint8_t(0x80 >> (items % 8));
    ++items;
  };
  for (size_t i = 0; i < before + after + 1; ++i) {
    if (i == before) {
      item(true);
      r.body.insert(r.body.end(), {uint8_t(b0), uint8_t(b1)});
      const size_t offset = (b0 << 4) | (b1 >> 4), length = (b1 & 0x0F) + 3;
      for (size_t k = 0; k < length && offset && offset <= r.expected.size(); ++k)
        r.expected.push_back(r.expected[r.expected.size() - offset]);
    } else {
      item(false);
      r.body.push_back(next);
      r.expected.push_back(next);
      next = uint8_t(next * 7 + 3);
    }
  }
  return r;
}

TEST(LZRWDecode, HandBuiltBlocks) {
  const DecodeCase cases[] = {
      {"empty body", {}, {}},
      {"stored", {0x80, 'a', 'b', 'c'}, Text("abc")},
      {"stored empty", {0x80}, {}},
      {"literals", {0x40, 0x00, 0x00, 'x', 'y'}, Text("xy")},
      {"any first byte but 0x80 is compressed", {0x00, 0x00, 0x00, 'q'}, Text("q")},
      // literal 'a', then offset 1 length 5: the copy repeats the last byte.
      {"overlapping copy", {0x40, 0x40, 0x00, 'a', 0x00, 0x12}, Text("aaaaaa")},
      // "ab", then offset 2 length 5 reaching back to the block's first byte.
      {"pattern copy", {0x40, 0x20, 0x00, 'a', 'b', 0x00, 0x22}, Text("abababa")},
      {"run of 20", {0x40, 0x80, 0x00, 0x00, 0x00, 0x04, 'z'}, Repeat('z', 20)},
      {"longest run", {0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 7}, Repeat(7, 4111)},
      // 17 items: the second control word follows the first 16 literals.
      {"second control group",
       [] {
         Bytes b{0x40, 0x00, 0x00};
         for (int i = 0; i < 16; ++i) b.push_back(uint8_t('a' + i));
         b.insert(b.end(), {0x80, 0x00, 0x00, 0x00, 0x00, '!'});
         return b;
       }(),
       [] {
         Bytes b = Text("abcdefghijklmnop");
         b.insert(b.end(), 16, '!');
         return b;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Expand(c.body, 8192), c.expected) << c.name;
  }
}

TEST(LZRWDecode, MalformedBodiesRaiseThePackageError) {
  const struct {
    const char* name;
    Bytes body;
    size_t capacity;
  } cases[] = {
      {"stored longer than the output", {0x80, 1, 2, 3}, 2},
      {"literal past the output", {0x40, 0x00, 0x00, 'x', 'y'}, 1},
      {"run past the output", {0x40, 0x80, 0x00, 0x00, 0x00, 0x04, 'z'}, 19},
      {"copy past the output", {0x40, 0x40, 0x00, 'a', 0x00, 0x12}, 5},
      {"copy before the block's start", {0x40, 0x80, 0x00, 0x00, 0x12}, 100},
      {"offset one past the output so far", {0x40, 0x40, 0x00, 'a', 0x00, 0x22}, 100},
      {"largest offset on a short output", {0x40, 0x40, 0x00, 'a', 0xFF, 0xF0}, 100},
      {"body too short for its control word", {0x40, 0x00}, 100},
      {"control word without items", {0x40, 0x00, 0x00}, 100},
      {"copy item cut short", {0x40, 0x80, 0x00, 0x00}, 100},
      {"run item cut short", {0x40, 0x80, 0x00, 0x00, 0x00, 0x04}, 100},
      {"second control word cut short",
       [] {
         Bytes b{0x40, 0x00, 0x00};
         b.insert(b.end(), 16, 'a');
         b.push_back(0x00);
         return b;
       }(),
       100},
      // Bodies long enough to be decoded a whole control word at a time.
      {"long: copy one before the block's start", WithReference(40, 0x02, 0x90, 400).body, 1000},
      {"long: largest offset early", WithReference(400, 0xFF, 0xFF, 400).body, 1000},
      {"long: run past the output", WithReference(400, 0x00, 0x0F, 400).body, 1000},
      {"long: literals past the output", WithReference(400, 0x00, 0x10, 400).body, 700},
  };
  for (const auto& c : cases) {
    Bytes out(c.capacity);
    EXPECT_THROW(LZRWDecompressBlock(c.body.data(), c.body.size(), out.data(), out.size()), EPackageError)
        << c.name;
  }
}

// Copies are written a word at a time, a short offset repeating its pattern:
// every offset up to past a word and every length, with the output's end far
// (a control word at a time), near and at the copy, give the bytes a
// byte-by-byte copy gives and nothing past the output.
TEST(LZRWDecode, EveryShortOffsetAndLengthRepeatsItsPattern) {
  for (size_t after : {400, 100, 3, 0})
    for (unsigned offset = 1; offset <= 34; ++offset)
      for (unsigned length = 3; length <= 18; ++length) {
        ReferenceBody r = WithReference(400, offset >> 4, ((offset & 15) << 4) | (length - 3), after);
        std::vector<uint8_t> out(r.expected.size() + 40, 0xEE);
        ASSERT_EQ(LZRWDecompressBlock(r.body.data(), r.body.size(), out.data(), r.expected.size()),
                  r.expected.size());
        ASSERT_TRUE(std::equal(r.expected.begin(), r.expected.end(), out.begin()))
            << offset << "/" << length << "/" << after;
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(r.expected.size()), out.end(),
                                [](uint8_t c) { return c == 0xEE; }));
      }
}

// A body written item by item, with the bytes it expands to.
struct ItemBody {
  Bytes body{0x40}, expected;
  size_t items = 0, control_at = 0;
  void Item(bool reference) {
    if (items % 16 == 0) {
      control_at = body.size();
      body.insert(body.end(), {0, 0});
    }
    if (reference) body[control_at + (items % 16) / 8] |= uint8_t(0x80 >> (items % 8));
    ++items;
  }
  void Literal(uint8_t b) {
    Item(false);
    body.push_back(b);
    expected.push_back(b);
  }
  void Reference(size_t offset, size_t length) {
    Item(true);
    body.insert(body.end(), {uint8_t(offset >> 4), uint8_t(((offset & 15) << 4) | (length - 3))});
    for (size_t k = 0; k < length; ++k) expected.push_back(expected[expected.size() - offset]);
  }
  void Run(size_t length, uint8_t b) {
    Item(true);
    body.insert(body.end(), {0, uint8_t((length - 16) >> 8), uint8_t(length - 16), b});
    expected.insert(expected.end(), length, b);
  }
};

// A run that brings the output near its end stops the whole-word decoding in
// the middle of a control word; the word's items after the run (literals and
// references in turn) are taken up where it stopped, at every place of the run
// in its word, after short and long runs.
TEST(LZRWDecode, RunNearTheEndHandsOnTheRestOfItsWord) {
  for (size_t run : {20, 300})
    for (size_t place = 0; place < 16; ++place) {
      ItemBody b;
      uint8_t next = 1;
      auto literal = [&] { b.Literal(next), next = uint8_t(next * 7 + 3); };
      for (int i = 0; i < 48; ++i) literal();
      for (size_t i = 0; i < place; ++i) literal();
      b.Run(run, 'r');
      const size_t after_run = b.expected.size();
      for (size_t i = place + 1; i < 16; ++i) i % 2 ? b.Reference(5 + i, 3 + i % 16) : literal();
      // 305 bytes after the run: less room than a whole word may take, which
      // there was before the run.
      while (b.expected.size() < after_run + 305) literal();
      std::vector<uint8_t> out(b.expected.size() + 40, 0xEE);
      ASSERT_EQ(LZRWDecompressBlock(b.body.data(), b.body.size(), out.data(), b.expected.size()), b.expected.size())
          << run << "/" << place;
      ASSERT_TRUE(std::equal(b.expected.begin(), b.expected.end(), out.begin())) << run << "/" << place;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(b.expected.size()), out.end(),
                              [](uint8_t c) { return c == 0xEE; }));
    }
}

TEST(LZRWCompress, BlockForms) {
  // 20 equal bytes are one run item.
  EXPECT_EQ(Compress(Repeat('z', 20)), (Bytes{0x40, 0x80, 0x00, 0x00, 0x00, 0x04, 'z'}));
  // 15 equal bytes are below a run: a literal and an overlapping copy of 14.
  EXPECT_EQ(Compress(Repeat('z', 15)), (Bytes{0x40, 0x40, 0x00, 'z', 0x00, 0x1B}));
  // A repeated phrase becomes a back reference (offset 6, length 6).
  EXPECT_EQ(Compress(Text("abcdefabcdef")),
            (Bytes{0x40, 0x02, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 0x00, 0x63}));
  // Nothing to gain: stored, one byte longer than the input.
  EXPECT_EQ(Compress(Text("abc")), (Bytes{0x80, 'a', 'b', 'c'}));
  EXPECT_EQ(Compress({}), Bytes{0x80});
  std::mt19937 rng(7);
  Bytes noise(10240);
  for (auto& b : noise) b = uint8_t(rng());
  Bytes body = Compress(noise);
  ASSERT_EQ(body.size(), noise.size() + 1);
  EXPECT_EQ(body[0], 0x80);
}

TEST(LZRWCompress, RefusesAnOutputBufferBelowTheBound) {
  Bytes in(100, 'a'), out(LZRWCompressBound(100) - 1);
  EXPECT_THROW(LZRWCompressBlock(in.data(), in.size(), out.data(), out.size()), Exception);
}

// Data shapes that exercise every item kind and the stored fallback.
Bytes Sample(int kind, size_t n, std::mt19937& rng) {
  Bytes b(n);
  static const std::string words[] = {"Rua ", "das ", "Flores", ", ", "123", " - ", "S\xC3\xA3o Paulo", "\r\n", "CEP "};
  switch (kind) {
    case 0:  // noise
      for (auto& c : b) c = uint8_t(rng());
      break;
    case 1: {  // text
      std::string s;
      while (s.size() < n) s += words[rng() % std::size(words)];
      std::copy_n(s.begin(), n, b.begin());
      break;
    }
    case 2:  // runs of varied length, some past the counted maximum
      for (size_t i = 0; i < n;) {
        size_t len = std::min<size_t>(n - i, 1 + rng() % 5000);
        std::fill_n(b.begin() + i, len, uint8_t(rng() % 3));
        i += len;
      }
      break;
    case 3:  // record-like: fixed fields with small counters
      for (size_t i = 0; i < n; ++i) b[i] = (i % 32 < 4) ? uint8_t(i / 32) : uint8_t("ABCD    0000xyz"[i % 15]);
      break;
    default:  // few distinct bytes: short matches everywhere
      for (auto& c : b) c = uint8_t('a' + rng() % 4);
  }
  return b;
}

TEST(LZRWCodec, CompressThenExpandGivesTheInputBack) {
  std::mt19937 rng(12345);
  const size_t sizes[] = {0, 1, 2, 3, 4, 15, 16, 17, 18, 19, 100, 4095, 4096, 4097, 10240, 32768, 65535};
  for (int kind = 0; kind < 5; ++kind) {
    for (size_t n : sizes) {
      Bytes in = Sample(kind, n, rng);
      Bytes body = Compress(in);
      ASSERT_LE(body.size(), n + 1) << kind << "/" << n;
      ASSERT_EQ(Expand(body, n), in) << kind << "/" << n;
      if (n > 0) {
        Bytes small(n - 1);
        EXPECT_THROW(LZRWDecompressBlock(body.data(), body.size(), small.data(), small.size()), EPackageError);
      }
    }
  }
  for (int i = 0; i < 200; ++i) {
    Bytes in = Sample(int(rng() % 5), rng() % 12000, rng);
    ASSERT_EQ(Expand(Compress(in), in.size()), in);
  }
}

// The compressor's output is part of the format peers read: the bodies of a
// fixed corpus keep their exact bytes (a digest of all of them).
TEST(LZRWCompress, BodiesKeepTheirExactBytes) {
  std::mt19937 rng(2024);
  uint64_t digest = 14695981039346656037ull;
  size_t total = 0;
  for (int kind = 0; kind < 5; ++kind)
    for (size_t n : {5, 17, 300, 4096, 20000, 65535}) {
      Bytes body = Compress(Sample(kind, n, rng));
      total += body.size();
      for (uint8_t c : body) digest = (digest ^ c) * 1099511628211ull;
    }
  EXPECT_EQ(total, 207664u);
  EXPECT_EQ(digest, 0x54e5430c6bd222aeull);
}

// The compressor step by step, one byte at a time, as the block format's
// compressor is described; the fast one must give the same bodies.
Bytes PlainCompress(const Bytes& in) {
  const size_t n = in.size();
  Bytes out(n + 10);
  std::vector<uint16_t> table(4096, 0xFFFF);
  out[0] = 0x40;
  size_t x = 0, y = 3, controlAt = 1, items = 0;
  unsigned control = 0;
  while (x < n && y <= n) {
    if (items == 16) {
      out[controlAt] = uint8_t(control >> 8), out[controlAt + 1] = uint8_t(control);
      controlAt = y, y += 2, items = 0;
    }
    size_t run = 1;
    while (run < 4095 && x + run < n && in[x + run] == in[x]) ++run;
    if (run >= 16) {
      out[y] = 0, out[y + 1] = uint8_t((run - 16) >> 8), out[y + 2] = uint8_t(run - 16), out[y + 3] = in[x];
      y += 4, x += run, control = (control << 1) | 1;
    } else {
      size_t match = 0, distance = 0;
      if (x + 3 <= n) {
        unsigned h = ((((((unsigned(in[x]) << 4) ^ in[x + 1]) << 4) ^ in[x + 2]) * 40543u) & 0xFFFF) >> 4 & 4095;
        if (table[h] != 0xFFFF && x - table[h] < 4096) {
          distance = x - table[h];
          while (match < 18 && x + match < n && in[x + match] == in[x + match - distance]) ++match;
        }
        table[h] = uint16_t(x);
      }
      if (match >= 3) {
        unsigned key = unsigned(distance << 4) + unsigned(match - 3);
        out[y] = uint8_t(key >> 8), out[y + 1] = uint8_t(key);
        y += 2, x += match, control = (control << 1) | 1;
      } else {
        out[y++] = in[x++], control <<= 1;
      }
    }
    ++items;
  }
  control <<= 16 - items;
  out[controlAt] = uint8_t(control >> 8), out[controlAt + 1] = uint8_t(control & 0xFF);
  if (y > n) {
    out.assign(1, 0x80);
    out.insert(out.end(), in.begin(), in.end());
    return out;
  }
  out.resize(y);
  return out;
}

// Matches, runs and hashes are read a word at a time: near the end of the
// input they must stop at the same bytes as the plain compressor.
TEST(LZRWCompress, SameBodiesAsThePlainCompressor) {
  std::mt19937 rng(77);
  for (int kind = 0; kind < 5; ++kind)
    for (size_t n = 0; n <= 70; ++n) {
      Bytes in = Sample(kind, n, rng);
      ASSERT_EQ(Compress(in), PlainCompress(in)) << kind << "/" << n;
    }
  // A run or a repeat of every length ending at every distance from the end.
  for (size_t len = 1; len <= 40; ++len)
    for (size_t tail = 0; tail <= 20; ++tail) {
      Bytes run = Sample(1, 30, rng);
      run.insert(run.end(), len, 'r');
      run.insert(run.end(), tail, 't');
      ASSERT_EQ(Compress(run), PlainCompress(run)) << "run " << len << "/" << tail;
      Bytes repeat = Sample(0, 40, rng);
      repeat.insert(repeat.end(), repeat.begin() + 3, repeat.begin() + 3 + static_cast<long>(std::min<size_t>(len, 30)));
      repeat.insert(repeat.end(), tail, 'u');
      ASSERT_EQ(Compress(repeat), PlainCompress(repeat)) << "repeat " << len << "/" << tail;
    }
  for (int i = 0; i < 300; ++i) {
    Bytes in = Sample(int(rng() % 5), rng() % 12000, rng);
    ASSERT_EQ(Compress(in), PlainCompress(in)) << i;
  }
  Bytes longest(65535);
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = uint8_t((i * i) >> 7);
  EXPECT_EQ(Compress(longest), PlainCompress(longest));
}

// The compressor changes its way of working with the block's size (whole
// control words, then item by item, then byte by byte near the end) and when
// its output nears the input's size: bodies at and around those points.
TEST(LZRWCompress, SameBodiesAsThePlainCompressorAtEachChangeOfPace) {
  std::mt19937 rng(31);
  for (int kind = 0; kind < 5; ++kind)
    for (size_t lo : {60, 300, 4090, 10230})
      for (size_t n = lo; n <= lo + 20; ++n) {
        Bytes in = Sample(kind, n, rng);
        ASSERT_EQ(Compress(in), PlainCompress(in)) << kind << "/" << n;
      }
  // Noise, then text or a run: the output passes the input's size, or not, at
  // every place near the end.
  for (size_t noise = 8000; noise <= 9300; noise += 13) {
    Bytes in = Sample(0, noise, rng), text = Sample(1, 10240 - noise, rng);
    in.insert(in.end(), text.begin(), text.end());
    ASSERT_EQ(Compress(in), PlainCompress(in)) << "text after " << noise;
    std::fill(in.begin() + static_cast<long>(noise), in.end(), 'z');
    ASSERT_EQ(Compress(in), PlainCompress(in)) << "run after " << noise;
  }
}

// A run is told by two equal words eight bytes apart whose bytes are all alike:
// stretches that pass the first test only (a period that divides eight, or a
// run broken in its first word) and runs broken at each place must give the
// plain compressor's body.
TEST(LZRWCompress, SameBodiesAsThePlainCompressorNearRuns) {
  std::mt19937 rng(5);
  for (size_t period : {2, 3, 4, 8, 16}) {
    Bytes in = Sample(1, 100, rng);
    for (size_t i = 0; i < 300; ++i) in.push_back(uint8_t('A' + i % period));
    Bytes text = Sample(1, 100, rng);
    in.insert(in.end(), text.begin(), text.end());
    ASSERT_EQ(Compress(in), PlainCompress(in)) << "period " << period;
  }
  for (size_t broken = 0; broken < 20; ++broken) {
    Bytes in = Sample(1, 100, rng);
    const size_t at = in.size();
    in.insert(in.end(), 40, 'q');
    in[at + broken] = 'x';
    Bytes text = Sample(1, 100, rng);
    in.insert(in.end(), text.begin(), text.end());
    ASSERT_EQ(Compress(in), PlainCompress(in)) << "run broken at " << broken;
  }
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Real files (documents, a license text, a shared library) in the package
// writer's 10240-byte chunks.
TEST(LZRWCompress, SameBodiesAsThePlainCompressorOnRealFiles) {
  const std::string shared = ORV_SHARED_DIR;
  const std::string paths[] = {shared + "/bench-data/json/twitter.json", shared + "/bench-data/json/citm_catalog.json",
                               "/usr/share/common-licenses/GPL-3", "/usr/lib/x86_64-linux-gnu/libc.so.6"};
  std::string missing;
  for (const auto& path : paths) {
    Bytes data = FileBytes(path);
    if (data.empty()) {
      missing += " " + path;
      continue;
    }
    for (size_t at = 0; at < data.size(); at += 10240) {
      Bytes chunk(data.begin() + static_cast<long>(at),
                  data.begin() + static_cast<long>(std::min(data.size(), at + 10240)));
      ASSERT_EQ(Compress(chunk), PlainCompress(chunk)) << path << " at " << at;
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "not readable, not checked:" << missing;
}

// A copy may write past its end within the room given, never past the room:
// a body decoded into exactly its size gives every byte.
TEST(LZRWCodec, ExpandsIntoExactlyItsSize) {
  std::mt19937 rng(5);
  for (int kind = 1; kind < 5; ++kind)
    for (size_t n : {3, 19, 40, 1000, 65535}) {
      Bytes in = Sample(kind, n, rng);
      Bytes body = Compress(in);
      std::vector<uint8_t> out(n + 32, 0xEE);
      ASSERT_EQ(LZRWDecompressBlock(body.data(), body.size(), out.data(), n), n);
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << kind << "/" << n;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(n), out.end(), [](uint8_t c) { return c == 0xEE; }));
    }
}

}  // namespace
