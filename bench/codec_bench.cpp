// Block compression of the package channel against LZ4 and zlib level 1, each on the
// same independent 10240-byte chunks the package writer sends, over real files
// (the JSON benchmark documents, a license text, a shared library) and over
// recordset-like rows. The codecs take turns within every round (the first round
// warms up and is not counted); each figure is the median of the rounds' thread
// CPU times. Every round checks every codec's output: the compressed lengths
// against the first pass, the expanded bytes against the input.
// Usage: codec_bench [rounds] (default 11); --check or ORV_BENCH_CHECK=1 runs one round
// (the outputs checked, no verdicts).
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "server/common/support/fastlzw.h"

namespace {

constexpr size_t kChunk = 10240;
constexpr size_t kCorpusSize = 4 << 20;

using Bytes = std::vector<uint8_t>;

Bytes TextCorpus() {
  static const char* words[] = {"Rua",    "Avenida", "das",     "Flores",  "Centro", "S\xC3\xA3o Paulo", "Campinas", "SP",
                                "pedido", "volume",  "etiqueta", "SEDEX",  "PAC",    "entregue",  "postado",  "objeto",
                                "CEP",    "nota",    "fiscal",   "cliente", "filial", "transportadora"};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < kCorpusSize) {
    for (int i = 0, n = 4 + int(rng() % 8); i < n; ++i) {
      s += words[rng() % std::size(words)];
      s += (rng() % 5 == 0) ? ", " + std::to_string(rng() % 100000) + " " : " ";
    }
    s += "\r\n";
  }
  s.resize(kCorpusSize);
  return Bytes(s.begin(), s.end());
}

// Rows of a typical result: an auto number, a code, a price, a date, a flag and two
// fixed-size text fields padded with zeros.
Bytes RecordCorpus() {
  static const char* names[] = {"CAIXA PEQUENA", "CAIXA MEDIA", "ENVELOPE", "PALETE", "SACOLA"};
  static const char* cities[] = {"SAO PAULO", "RIO DE JANEIRO", "CURITIBA", "RECIFE"};
  std::mt19937 rng(2);
  Bytes b;
  b.reserve(kCorpusSize);
  for (int32_t id = 1; b.size() < kCorpusSize; ++id) {
    uint8_t row[4 + 4 + 8 + 8 + 2 + 31 + 21] = {};
    int32_t code = int32_t(rng() % 40);
    double price = double(rng() % 100000) / 100.0;
    double date = 45000.0 + double(id / 50);
    uint16_t flag = (rng() % 3) ? 0xFFFF : 0;
    size_t p = 0;
    std::memcpy(row + p, &id, 4), p += 4;
    std::memcpy(row + p, &code, 4), p += 4;
    std::memcpy(row + p, &price, 8), p += 8;
    std::memcpy(row + p, &date, 8), p += 8;
    std::memcpy(row + p, &flag, 2), p += 2;
    std::strncpy(reinterpret_cast<char*>(row + p), names[rng() % 5], 30), p += 31;
    std::strncpy(reinterpret_cast<char*>(row + p), cities[rng() % 4], 20);
    b.insert(b.end(), row, row + sizeof row);
  }
  b.resize(kCorpusSize);
  return b;
}

Bytes FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

#ifndef ORV_SHARED_DIR
#define ORV_SHARED_DIR "../shared"
#endif

struct TCorpus {
  std::string Name;
  Bytes Data;
};

// The corpora that exist on this machine.
const std::vector<TCorpus>& Corpora() {
  static const std::vector<TCorpus> all = [] {
    std::vector<TCorpus> c;
    const std::pair<const char*, std::string> files[] = {
        {"twitter.json", std::string(ORV_SHARED_DIR) + "/bench-data/json/twitter.json"},
        {"citm.json", std::string(ORV_SHARED_DIR) + "/bench-data/json/citm_catalog.json"},
        {"GPL-3", "/usr/share/common-licenses/GPL-3"},
        {"libc.so", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
    };
    for (const auto& [name, path] : files) {
      Bytes b = FileBytes(path);
      if (b.empty())
        std::fprintf(stderr, "skipped %s: %s not readable\n", name, path.c_str());
      else
        c.push_back({name, std::move(b)});
    }
    c.push_back({"text", TextCorpus()});
    c.push_back({"records", RecordCorpus()});
    return c;
  }();
  return all;
}

struct Codec {
  const char* name;
  // Compresses one chunk into out (room for bound bytes), returns the length.
  size_t (*compress)(const uint8_t*, size_t, uint8_t*, size_t);
  // Expands one body into exactly n bytes; false when it does not.
  bool (*decompress)(const uint8_t*, size_t, uint8_t*, size_t);
  size_t bound;
};

size_t LzrwC(const uint8_t* in, size_t n, uint8_t* out, size_t cap) { return LZRWCompressBlock(in, n, out, cap); }
bool LzrwD(const uint8_t* in, size_t n, uint8_t* out, size_t cap) { return LZRWDecompressBlock(in, n, out, cap) == cap; }
size_t ZlibC(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  uLongf len = cap;
  return compress2(out, &len, in, n, 1) == Z_OK ? len : 0;
}
bool ZlibD(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  uLongf len = cap;
  return uncompress(out, &len, in, n) == Z_OK && len == cap;
}
size_t Lz4C(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  return size_t(LZ4_compress_default(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(n), int(cap)));
}
bool Lz4D(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  return LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(n), int(cap)) ==
         int(cap);
}

const Codec kCodecs[] = {
    {"ours", LzrwC, LzrwD, LZRWCompressBound(kChunk)},
    {"lz4", Lz4C, Lz4D, size_t(LZ4_COMPRESSBOUND(kChunk))},
    {"zlib-1", ZlibC, ZlibD, size_t(compressBound(kChunk))},
};
constexpr size_t kCodecCount = std::size(kCodecs);

// One codec's bodies of one corpus: chunk k's body at k * bound.
struct Packed {
  Bytes bodies;
  std::vector<size_t> lengths;
  size_t total = 0;
};

[[noreturn]] void Fail(const char* codec, const std::string& corpus, const char* what) {
  std::fprintf(stderr, "%s on %s: %s\n", codec, corpus.c_str(), what);
  std::exit(1);
}

void CompressAll(const Codec& c, const Bytes& in, Packed& p) {
  p.total = 0;
  for (size_t k = 0, at = 0; at < in.size(); ++k, at += kChunk) {
    const size_t len = c.compress(in.data() + at, std::min(kChunk, in.size() - at), p.bodies.data() + k * c.bound, c.bound);
    p.lengths[k] = len;
    p.total += len;
  }
}

bool DecompressAll(const Codec& c, const Packed& p, size_t size, uint8_t* out) {
  bool ok = true;
  for (size_t k = 0, at = 0; at < size; ++k, at += kChunk)
    ok &= c.decompress(p.bodies.data() + k * c.bound, p.lengths[k], out + at, std::min(kChunk, size - at));
  return ok;
}

struct Figures {
  std::vector<double> compress, decompress;  // seconds of each counted round
  size_t total = 0;
};

// Compresses and expands the corpus `reps` times per timing, every codec in turn,
// the order rotating from round to round.
std::vector<Figures> Measure(const TCorpus& corpus, int rounds) {
  const Bytes& in = corpus.Data;
  const size_t chunks = (in.size() + kChunk - 1) / kChunk;
  // Small files are timed over several passes so one timing spans milliseconds.
  const int reps = int(std::max<size_t>(1, (1u << 20) / in.size()));
  std::vector<Packed> packed(kCodecCount), check(kCodecCount);
  std::vector<Figures> figures(kCodecCount);
  for (size_t i = 0; i < kCodecCount; ++i) {
    for (Packed* p : {&packed[i], &check[i]}) {
      p->bodies.resize(chunks * kCodecs[i].bound);
      p->lengths.resize(chunks);
    }
    CompressAll(kCodecs[i], in, packed[i]);
    figures[i].total = packed[i].total;
  }
  Bytes out(in.size());
  for (int round = 0; round <= rounds; ++round)
    for (size_t turn = 0; turn < kCodecCount; ++turn) {
      const size_t i = (turn + size_t(round)) % kCodecCount;
      const Codec& c = kCodecs[i];
      double start = ThreadSeconds();
      for (int r = 0; r < reps; ++r) CompressAll(c, in, check[i]);
      const double compress = ThreadSeconds() - start;
      if (check[i].lengths != packed[i].lengths) Fail(c.name, corpus.Name, "compressed lengths changed between rounds");
      std::fill(out.begin(), out.end(), uint8_t(0xA5 ^ round));
      bool ok = true;
      start = ThreadSeconds();
      for (int r = 0; r < reps; ++r) ok &= DecompressAll(c, packed[i], in.size(), out.data());
      const double decompress = ThreadSeconds() - start;
      if (!ok || out != in) Fail(c.name, corpus.Name, "a chunk did not come back unchanged");
      if (round > 0) {
        figures[i].compress.push_back(compress / reps);
        figures[i].decompress.push_back(decompress / reps);
      }
    }
  return figures;
}

struct Goal {
  const char* op;
  double least;  // ours / LZ4 at least
};

// Decompression of the JSON documents is held to less: LZ4's long matches there
// exceed this format's longest copy of 18 bytes.
Goal DecompressGoal(const std::string& corpus) {
  return {"decompress", corpus == "twitter.json" || corpus == "citm.json" ? 0.3 : 0.5};
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  const int rounds = check ? 1 : argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
  std::printf("%d counted rounds after one warm-up; medians of thread CPU time; MB/s of input\n\n", rounds);
  std::printf("%-13s %-10s %10s %10s %10s %7s %7s  %s\n", "file", "", "ours", "lz4", "zlib-1", "/lz4", "/zlib-1",
              "goal vs lz4");
  int missed = 0;
  for (const TCorpus& corpus : Corpora()) {
    const std::vector<Figures> f = Measure(corpus, rounds);
    const double mb = double(corpus.Data.size()) / 1e6;
    for (const Goal goal : {Goal{"compress", 0.7}, DecompressGoal(corpus.Name)}) {
      const bool compress = goal.op == std::string("compress");
      double speed[kCodecCount];
      for (size_t i = 0; i < kCodecCount; ++i) speed[i] = mb / Median(compress ? f[i].compress : f[i].decompress);
      const double vs_lz4 = speed[0] / speed[1];
      const bool met = vs_lz4 >= goal.least;
      missed += !met;
      std::printf("%-13s %-10s %10.1f %10.1f %10.1f %7.2f %7.2f  >= %.1f %s\n", corpus.Name.c_str(), goal.op, speed[0],
                  speed[1], speed[2], vs_lz4, speed[0] / speed[2], goal.least, met ? "met" : "MISSED");
    }
    std::printf("%-13s %-10s %10.3f %10.3f %10.3f\n", corpus.Name.c_str(), "ratio",
                double(f[0].total) / double(corpus.Data.size()), double(f[1].total) / double(corpus.Data.size()),
                double(f[2].total) / double(corpus.Data.size()));
  }
  if (check) {
    std::printf("\ncheck: every codec's output came back unchanged\n");
    return 0;
  }
  std::printf("\n%s\n", missed ? "some goals missed" : "every goal met");
  return 0;
}
