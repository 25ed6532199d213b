// Recordset ordering, grouping and filtering on one million rows, against
// SQLite in memory (ORDER BY, GROUP BY, WHERE) and std::stable_sort of the
// keys alone, all on the same rows. Every benchmark reports rows per second; a
// table of ours against each peer, with the ratio, follows the usual output.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_rows.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

using Strings = std::vector<std::string>;
constexpr int kRows = 1000000;

struct TRow {
  std::string City;  // empty: null
  int32_t K2;
  double V;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 rng(42);
    std::vector<TRow> r(kRows);
    for (auto& row : r) {
      row.City = rng() % 20 ? "CITY" + std::to_string(rng() % 500) : std::string();
      row.K2 = static_cast<int32_t>(rng() % 1000);
      row.V = static_cast<int32_t>(rng() % 2000000) / 100.0;
    }
    return r;
  }();
  return rows;
}

// The rows as a recordset, with its original index kept to undo each sort.
struct TOurs {
  TorvRecordset Rs;
  std::string Index;
  TOurs() {
    auto defs = BenchRowsDefinitions();
    Rs.SetDefinitions(std::move(defs));
    for (const auto& r : Rows())
      Rs.AppendRecord({r.City.empty() ? Variant() : Variant(r.City), Variant(r.K2), Variant(r.V)});
    Index.resize(static_cast<size_t>(Rs.IndexStream()->Size()));
    Rs.IndexStream()->SetPosition(0);
    Rs.IndexStream()->ReadBuffer(Index.data(), static_cast<int32_t>(Index.size()));
    for (int32_t i = 0; i < Rs.RecordCount(); ++i) {
      int32_t offset, length;
      Rs.ReadIndexEntry(i, offset, length);
      RowAt[offset] = i;
    }
  }
  std::unordered_map<int32_t, int32_t> RowAt;  // row number by its data offset
  void Unsort() {
    Rs.IndexStream()->SetPosition(0);
    Rs.IndexStream()->WriteBuffer(Index.data(), static_cast<int32_t>(Index.size()));
    Rs.Resync();
  }
};

TOurs& Ours() {
  static TOurs ours;
  return ours;
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* d;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "CREATE TABLE t(city TEXT, k2 INTEGER, v REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
    for (const auto& r : Rows()) {
      sqlite3_reset(ins);
      if (r.City.empty())
        sqlite3_bind_null(ins, 1);
      else
        sqlite3_bind_text(ins, 1, r.City.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, r.K2);
      sqlite3_bind_double(ins, 3, r.V);
      sqlite3_step(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

// Steps a query to its end; returns the rows produced.
int64_t RunQuery(const char* Sql) {
  sqlite3_stmt* st;
  sqlite3_prepare_v2(Sqlite(), Sql, -1, &st, nullptr);
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_finalize(st);
  return n;
}

void PerRow(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations()) * kRows); }

void OrderOurs(benchmark::State& state, std::vector<std::string> names) {
  TOurs& o = Ours();
  for (auto _ : state) {
    state.PauseTiming();
    o.Unsort();
    state.ResumeTiming();
    o.Rs.Order(names, true);
  }
  // The rows come out in key order, nulls first, equal keys in their old order.
  bool sorted = o.Rs.RecordCount() == kRows;
  int32_t prev = -1;
  for (int32_t i = 0; sorted && i < o.Rs.RecordCount(); ++i) {
    int32_t offset, length;
    o.Rs.ReadIndexEntry(i, offset, length);
    int32_t row = o.RowAt.at(offset);
    if (prev >= 0) {
      const TRow &a = Rows()[static_cast<size_t>(prev)], &b = Rows()[static_cast<size_t>(row)];
      int c = 0;
      if (names.size() == 2) c = a.City.empty() != b.City.empty() ? (a.City.empty() ? -1 : 1) : a.City.compare(b.City);
      if (c == 0) c = (a.V > b.V) - (a.V < b.V);
      if (c > 0 || (c == 0 && prev > row)) sorted = false;
    }
    prev = row;
  }
  if (!sorted) state.SkipWithError("rows out of order");
  PerRow(state);
}

void OrderSqlite(benchmark::State& state, const char* sql) {
  Sqlite();
  for (auto _ : state) benchmark::DoNotOptimize(RunQuery(sql));
  PerRow(state);
}

// The keys alone with their row numbers, nulls first as the recordset comparer puts them.
void OrderStableSort(benchmark::State& state, bool twoKeys) {
  struct TKey {
    const std::string* city;
    double v;
    int32_t row;
  };
  std::vector<TKey> base;
  for (int32_t i = 0; i < kRows; ++i) base.push_back({&Rows()[i].City, Rows()[i].V, i});
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TKey> keys = base;
    state.ResumeTiming();
    if (twoKeys)
      std::stable_sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
        if (a.city->empty() != b.city->empty()) return a.city->empty();
        int c = a.city->compare(*b.city);
        return c != 0 ? c < 0 : a.v < b.v;
      });
    else
      std::stable_sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) { return a.v < b.v; });
    benchmark::DoNotOptimize(keys.data());
  }
  PerRow(state);
}

const Strings kGroupColumns{"CITY", "SUM(V) as S", "AVG(V) as A", "MIN(V) as LO", "MAX(V) as HI", "COUNT(V) as N"};
const char* kGroupSql = "SELECT city, sum(v), avg(v), min(v), max(v), count(v) FROM t GROUP BY city ORDER BY city";

// Our groups against SQLite's, group by group (SQLite sorts nulls first too).
bool GroupsAgree(TorvRecordset& G) {
  sqlite3_stmt* st;
  sqlite3_prepare_v2(Sqlite(), kGroupSql, -1, &st, nullptr);
  bool same = true;
  int32_t row = 0;
  G.First();
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (G.Eof()) {
      same = false;
      break;
    }
    const unsigned char* city = sqlite3_column_text(st, 0);
    Variant ours = G.FieldValueByIndex(0);
    if ((city == nullptr) != ours.IsClear() || (city && ours.AsString() != reinterpret_cast<const char*>(city)))
      same = false;
    for (int c = 1; c <= 5; ++c) {
      double theirs = sqlite3_column_double(st, c), mine = G.FieldValueByIndex(c).AsFloat();
      if (std::fabs(theirs - mine) > 1e-6 * std::max(1.0, std::fabs(theirs))) same = false;
    }
    G.Next();
    ++row;
  }
  sqlite3_finalize(st);
  return same && G.Eof() && row > 0;
}

void GroupOurs(benchmark::State& state) {
  TOurs& o = Ours();
  o.Unsort();  // rows in their stored order, as the peer scans them
  std::unique_ptr<TorvRecordset> g;
  for (auto _ : state) {
    g = o.Rs.Group(false, kGroupColumns, {}, {}, false, false, false, false, false, false, true);
    benchmark::DoNotOptimize(g->RecordCount());
  }
  if (!GroupsAgree(*g)) state.SkipWithError("groups differ from SQLite's");
  PerRow(state);
}

void GroupSqlite(benchmark::State& state) { OrderSqlite(state, kGroupSql); }

// "and" and "or" bind tighter than the comparisons in this language.
const char* kFilter = "((V > 5000) and (K2 < 500)) or (CITY = 'CITY7')";

void FilterOurs(benchmark::State& state) {
  TOurs& o = Ours();
  o.Unsort();
  for (auto _ : state) {
    o.Rs.Filter(kFilter, true);
    benchmark::DoNotOptimize(o.Rs.RecordCount());
  }
  o.Rs.RemoveFilter();
  PerRow(state);
}

void FilterSqlite(benchmark::State& state) {
  OrderSqlite(state, "SELECT rowid FROM t WHERE (v > 5000 AND k2 < 500) OR city = 'CITY7'");
}

class TTableReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) speed_[r.run_name.function_name] = it->second.value;
    }
  }
  void Table() const {
    const char* pairs[][3] = {
        {"order one key", "order/ours/V", "order/sqlite/V"},
        {"order one key", "order/ours/V", "order/stable_sort/V"},
        {"order two keys", "order/ours/CITY,V", "order/sqlite/CITY,V"},
        {"order two keys", "order/ours/CITY,V", "order/stable_sort/CITY,V"},
        {"group", "group/ours", "group/sqlite"},
        {"filter", "filter/ours", "filter/sqlite"},
    };
    std::printf("\n%-16s %-26s %14s %14s %8s\n", "case", "peer", "ours rows/s", "peer rows/s", "ratio");
    for (const auto& p : pairs) {
      auto get = [&](const char* name) {
        auto it = speed_.find(name);
        return it == speed_.end() ? 0.0 : it->second;
      };
      double ours = get(p[1]), peer = get(p[2]);
      std::printf("%-16s %-26s %14.0f %14.0f %8.2f\n", p[0], p[2], ours, peer, peer > 0 ? ours / peer : 0);
    }
  }

private:
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  auto reg = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->Iterations(3);
  };
  reg("order/ours/V", [](benchmark::State& s) { OrderOurs(s, {"V"}); });
  reg("order/sqlite/V", [](benchmark::State& s) { OrderSqlite(s, "SELECT rowid FROM t ORDER BY v"); });
  reg("order/stable_sort/V", [](benchmark::State& s) { OrderStableSort(s, false); });
  reg("order/ours/CITY,V", [](benchmark::State& s) { OrderOurs(s, {"CITY", "V"}); });
  reg("order/sqlite/CITY,V", [](benchmark::State& s) { OrderSqlite(s, "SELECT rowid FROM t ORDER BY city, v"); });
  reg("order/stable_sort/CITY,V", [](benchmark::State& s) { OrderStableSort(s, true); });
  reg("group/ours", GroupOurs);
  reg("group/sqlite", GroupSqlite);
  reg("filter/ours", FilterOurs);
  reg("filter/sqlite", FilterSqlite);
  benchmark::Initialize(&argc, argv);
  TTableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Table();
  benchmark::Shutdown();
  return 0;
}
