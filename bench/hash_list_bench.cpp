// THashList against std::unordered_map on the same keys: filling a table sized
// for its entries, and looking every key up (hits and misses).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "server/common/support/GHash.h"

namespace {
// Identifier-like keys as the catalogue and the field definitions hold them.
const std::vector<std::string>& Keys(size_t n) {
  static std::vector<std::string> keys;
  if (keys.size() != n) {
    keys.clear();
    for (size_t i = 0; i < n; ++i) keys.push_back("QUINTARIS.GATEWAY_FRETES.FIELD_" + std::to_string(i * 7919 % 100003));
  }
  return keys;
}

void BM_HashList_Add(benchmark::State& state) {
  const auto& keys = Keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    THashList list(static_cast<int>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) list.Add(keys[i], reinterpret_cast<void*>(i + 1));
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_UnorderedMap_Add(benchmark::State& state) {
  const auto& keys = Keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, void*> map;
    map.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], reinterpret_cast<void*>(i + 1));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_HashList_Find(benchmark::State& state) {
  const auto& keys = Keys(static_cast<size_t>(state.range(0)));
  THashList list(static_cast<int>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) list.Add(keys[i], reinterpret_cast<void*>(i + 1));
  const std::string miss = "QUINTARIS.GATEWAY_FRETES.MISSING";
  for (auto _ : state) {
    void* v = nullptr;
    for (const auto& k : keys) benchmark::DoNotOptimize(list.Find(k, v));
    benchmark::DoNotOptimize(list.Find(miss, v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size() + 1));
}

void BM_UnorderedMap_Find(benchmark::State& state) {
  const auto& keys = Keys(static_cast<size_t>(state.range(0)));
  std::unordered_map<std::string, void*> map;
  map.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], reinterpret_cast<void*>(i + 1));
  const std::string miss = "QUINTARIS.GATEWAY_FRETES.MISSING";
  for (auto _ : state) {
    for (const auto& k : keys) benchmark::DoNotOptimize(map.find(k));
    benchmark::DoNotOptimize(map.find(miss));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size() + 1));
}
}  // namespace

BENCHMARK(BM_HashList_Add)->Arg(255)->Arg(10000);
BENCHMARK(BM_UnorderedMap_Add)->Arg(255)->Arg(10000);
BENCHMARK(BM_HashList_Find)->Arg(255)->Arg(10000);
BENCHMARK(BM_UnorderedMap_Find)->Arg(255)->Arg(10000);
