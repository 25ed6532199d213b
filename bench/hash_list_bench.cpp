// THashList against std::unordered_map on the same keys: filling a table sized
// for its entries, and looking every key up (hits and misses). The two sides
// run in interleaved rounds (the order swapped each round, warm-up rounds not
// counted); each round's result is checked against the other side's; the
// figures are medians of the calling thread's CPU time.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "server/common/support/GHash.h"

namespace {

// Check mode: no warm-up, one round of one repetition.
int kWarmup = 3, kRounds = 21;
bool g_check = false;

// Identifier-like keys as the catalogue and the field definitions hold them.
std::vector<std::string> Keys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back("QUINTARIS.GATEWAY_FRETES.FIELD_" + std::to_string(i * 7919 % 100003));
  return keys;
}

// Keys of the same shape that are not in the table: a quarter as many as the hits.
std::vector<std::string> Misses(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n / 4 + 1; ++i) keys.push_back("QUINTARIS.GATEWAY_FRETES.MISSING_" + std::to_string(i));
  return keys;
}

// What a pass yields: entries held (fill) or hits and the sum of their values (lookups).
struct Outcome {
  int64_t count = 0, sum = 0;
  bool operator==(const Outcome&) const = default;
};

volatile int64_t sink;

struct Side {
  std::vector<double> times;
  Outcome result;
};

// Times `pass` `reps` times in a row (one round), keeping its outcome.
template <class F>
void Time(Side& side, int reps, F&& pass) {
  const double start = ThreadSeconds();
  Outcome o;
  for (int r = 0; r < reps; ++r) o = pass();
  side.times.push_back((ThreadSeconds() - start) / reps);
  side.result = o;
}

bool Report(const char* what, size_t n, size_t ops, const Side& ours, const Side& peer) {
  const double a = Median(ours.times), b = Median(peer.times);
  std::printf("%-7s n=%-6zu ours %7.2f ns/op  unordered_map %7.2f ns/op  ratio ours/peer %.2fx\n", what, n,
              a * 1e9 / double(ops), b * 1e9 / double(ops), b / a);
  if (ours.result == peer.result) return true;
  std::printf("%-7s n=%zu: results differ: ours %lld/%lld, unordered_map %lld/%lld\n", what, n,
              (long long)ours.result.count, (long long)ours.result.sum, (long long)peer.result.count,
              (long long)peer.result.sum);
  return false;
}

bool Run(size_t n) {
  const std::vector<std::string> keys = Keys(n), misses = Misses(n);
  // Repetitions per round so that a round lasts well above the clock's grain.
  const int reps = g_check ? 1 : int(2000000 / (n + 1000)) + 1;

  auto fillOurs = [&] {
    THashList list(static_cast<int>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) list.Add(keys[i], reinterpret_cast<void*>(i + 1));
    return Outcome{list.Count(), 0};
  };
  auto fillPeer = [&] {
    std::unordered_map<std::string, void*> map;
    map.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], reinterpret_cast<void*>(i + 1));
    return Outcome{int64_t(map.size()), 0};
  };

  THashList list(static_cast<int>(keys.size()));
  std::unordered_map<std::string, void*> map;
  map.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    list.Add(keys[i], reinterpret_cast<void*>(i + 1));
    map.emplace(keys[i], reinterpret_cast<void*>(i + 1));
  }
  auto findOurs = [&] {
    Outcome o;
    void* v = nullptr;
    for (const auto& k : keys)
      if (list.Find(k, v)) ++o.count, o.sum += reinterpret_cast<intptr_t>(v);
    for (const auto& k : misses)
      if (list.Find(k, v)) ++o.count, o.sum += reinterpret_cast<intptr_t>(v);
    sink = o.sum;
    return o;
  };
  auto findPeer = [&] {
    Outcome o;
    for (const auto& k : keys)
      if (auto it = map.find(k); it != map.end()) ++o.count, o.sum += reinterpret_cast<intptr_t>(it->second);
    for (const auto& k : misses)
      if (auto it = map.find(k); it != map.end()) ++o.count, o.sum += reinterpret_cast<intptr_t>(it->second);
    sink = o.sum;
    return o;
  };

  Side addOurs, addPeer, findO, findP;
  bool ok = true;
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    if (round == kWarmup) addOurs.times.clear(), addPeer.times.clear(), findO.times.clear(), findP.times.clear();
    if (round % 2) {
      Time(addPeer, reps, fillPeer), Time(addOurs, reps, fillOurs);
      Time(findP, reps, findPeer), Time(findO, reps, findOurs);
    } else {
      Time(addOurs, reps, fillOurs), Time(addPeer, reps, fillPeer);
      Time(findO, reps, findOurs), Time(findP, reps, findPeer);
    }
    ok &= addOurs.result == addPeer.result && findO.result == findP.result;
  }
  ok &= Report("add", n, keys.size(), addOurs, addPeer);
  ok &= Report("find", n, keys.size() + misses.size(), findO, findP);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = true;
  if (BenchCheckMode(argc, argv)) {
    g_check = true, kWarmup = 0, kRounds = 1;
    return Run(255) && Run(10000) ? 0 : 1;
  }
  for (size_t n : {255, 10000, 100000}) ok &= Run(n);
  return ok ? 0 : 1;
}
