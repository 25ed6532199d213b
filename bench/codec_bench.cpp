// Block compression of the package channel against zlib level 1 and LZ4, each on the
// same independent 10240-byte chunks the package writer sends, over real files
// (the JSON benchmark documents, a license text, a shared library) and over
// recordset-like rows. Every chunk's round trip is checked. Columns: bytes/s of
// input (thread CPU time), and ratio (compressed bytes / input bytes, lower is
// better); a table of our speed against each peer's follows.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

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
  // Compresses one chunk into out (room for Bound bytes), returns the length.
  size_t (*compress)(const uint8_t*, size_t, uint8_t*, size_t);
  void (*decompress)(const uint8_t*, size_t, uint8_t*, size_t);
  size_t bound;
};

size_t LzrwC(const uint8_t* in, size_t n, uint8_t* out, size_t cap) { return LZRWCompressBlock(in, n, out, cap); }
void LzrwD(const uint8_t* in, size_t n, uint8_t* out, size_t cap) { LZRWDecompressBlock(in, n, out, cap); }
size_t ZlibC(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  uLongf len = cap;
  compress2(out, &len, in, n, 1);
  return len;
}
void ZlibD(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  uLongf len = cap;
  uncompress(out, &len, in, n);
}
size_t Lz4C(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  return size_t(LZ4_compress_default(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(n), int(cap)));
}
void Lz4D(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(n), int(cap));
}

const Codec kCodecs[] = {
    {LzrwC, LzrwD, LZRWCompressBound(kChunk)},
    {ZlibC, ZlibD, size_t(compressBound(kChunk))},
    {Lz4C, Lz4D, size_t(LZ4_COMPRESSBOUND(kChunk))},
};
const char* kCodecNames[] = {"lzrw1kh", "zlib1", "lz4"};

struct Compressed {
  std::vector<Bytes> chunks;
  size_t total = 0;
};

Compressed CompressAll(const Codec& c, const Bytes& in) {
  Compressed r;
  Bytes out(c.bound);
  for (size_t at = 0; at < in.size(); at += kChunk) {
    size_t n = std::min(kChunk, in.size() - at);
    size_t len = c.compress(in.data() + at, n, out.data(), out.size());
    r.chunks.emplace_back(out.begin(), out.begin() + len);
    r.total += len;
  }
  return r;
}

// The decompressed chunks equal the input.
bool RoundTrips(const Codec& c, const Bytes& in, const Compressed& packed) {
  Bytes out(kChunk);
  for (size_t k = 0, at = 0; k < packed.chunks.size(); ++k, at += kChunk) {
    const size_t n = std::min(kChunk, in.size() - at);
    std::fill(out.begin(), out.end(), 0);
    c.decompress(packed.chunks[k].data(), packed.chunks[k].size(), out.data(), n);
    if (!std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(n), in.begin() + static_cast<ptrdiff_t>(at)))
      return false;
  }
  return true;
}

void BM_Compress(benchmark::State& state, int codec, size_t corpus) {
  const Codec& c = kCodecs[codec];
  const Bytes& in = Corpora()[corpus].Data;
  Bytes out(c.bound);
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (size_t at = 0; at < in.size(); at += kChunk)
      total += c.compress(in.data() + at, std::min(kChunk, in.size() - at), out.data(), out.size());
    benchmark::DoNotOptimize(total);
  }
  if (!RoundTrips(c, in, CompressAll(c, in))) state.SkipWithError("a chunk did not come back unchanged");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio"] = double(total) / double(in.size());
}

void BM_Decompress(benchmark::State& state, int codec, size_t corpus) {
  const Codec& c = kCodecs[codec];
  const Bytes& in = Corpora()[corpus].Data;
  Compressed packed = CompressAll(c, in);
  if (!RoundTrips(c, in, packed)) state.SkipWithError("a chunk did not come back unchanged");
  Bytes out(kChunk);
  for (auto _ : state) {
    for (size_t k = 0, at = 0; k < packed.chunks.size(); ++k, at += kChunk)
      c.decompress(packed.chunks[k].data(), packed.chunks[k].size(), out.data(), std::min(kChunk, in.size() - at));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio"] = double(packed.total) / double(in.size());
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) speed_[r.run_name.function_name] = it->second.value;
    }
  }
  void Table() const {
    std::printf("\n%-14s %-10s %12s %12s %12s %9s %9s\n", "file", "", "ours MB/s", "zlib-1 MB/s", "lz4 MB/s",
                "/zlib-1", "/lz4");
    for (const auto& corpus : Corpora())
      for (const char* op : {"compress", "decompress"}) {
        auto get = [&](const char* codec) {
          auto it = speed_.find(std::string(op) + "/" + codec + "/" + corpus.Name);
          return it == speed_.end() ? 0.0 : it->second / 1e6;
        };
        double ours = get("lzrw1kh"), zlib = get("zlib1"), lz4 = get("lz4");
        std::printf("%-14s %-10s %12.1f %12.1f %12.1f %9.2f %9.2f\n", corpus.Name.c_str(), op, ours, zlib, lz4,
                    zlib > 0 ? ours / zlib : 0, lz4 > 0 ? ours / lz4 : 0);
      }
  }

private:
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  for (size_t corpus = 0; corpus < Corpora().size(); ++corpus)
    for (int codec = 0; codec < 3; ++codec) {
      std::string suffix = std::string(kCodecNames[codec]) + "/" + Corpora()[corpus].Name;
      benchmark::RegisterBenchmark(("compress/" + suffix).c_str(), BM_Compress, codec, corpus)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("decompress/" + suffix).c_str(), BM_Decompress, codec, corpus)
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Table();
  benchmark::Shutdown();
  return 0;
}
