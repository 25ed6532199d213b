// Recordset ordering, grouping and filtering on one million rows, against
// SQLite in memory (ORDER BY, GROUP BY, WHERE) and std::stable_sort of the
// keys alone, all on the same rows.
//
// The sides of each case run in interleaved rounds (bench_rounds.h: a warm-up
// round, the order turned every round, each figure the median of the rounds'
// thread CPU times; undoing the last order is not timed). After every round
// each side's result is checked: ours and SQLite's orders row by row against
// the keys (ours also keeps equal keys in their stored order), the groups
// against SQLite's and SQLite's group count against the rows', the rows each
// filter keeps against a count over the rows.
// Usage: recordset_query_bench [rounds] (default 5).
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_rounds.h"
#include "bench/bench_rows.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

using Strings = std::vector<std::string>;
int kRows = 1000000;  // 20,000 in check mode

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

// The first column of every row a query gives, as whole numbers.
std::vector<int64_t> RunQuery(const char* Sql) {
  sqlite3_stmt* st;
  sqlite3_prepare_v2(Sqlite(), Sql, -1, &st, nullptr);
  std::vector<int64_t> rows;
  rows.reserve(kRows);
  while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  return rows;
}

void Report(const char* what, const TBenchSide& ours, const TBenchSide& peer) {
  std::printf("%-16s %-12s %14.0f %14.0f %9.2fx%s\n", what, peer.Name.c_str(), kRows / ours.Median(),
              kRows / peer.Median(), peer.Median() / ours.Median(), ours.Failed || peer.Failed ? "  RESULTS DIFFER" : "");
}

// Compares rows a and b (0-based) by the order's keys: CITY (nulls first) when
// two keys, then V.
int CompareKeys(int32_t a, int32_t b, bool twoKeys) {
  const TRow &x = Rows()[static_cast<size_t>(a)], &y = Rows()[static_cast<size_t>(b)];
  int c = 0;
  if (twoKeys) c = x.City.empty() != y.City.empty() ? (x.City.empty() ? -1 : 1) : x.City.compare(y.City);
  if (c == 0) c = (x.V > y.V) - (x.V < y.V);
  return c;
}

// Rows (0-based numbers) in key order, each row once; Stable: equal keys keep
// their stored order.
bool InKeyOrder(const std::vector<int32_t>& rows, bool twoKeys, bool Stable) {
  if (rows.size() != size_t(kRows)) return false;
  std::vector<uint8_t> seen(kRows);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] < 0 || rows[i] >= kRows || seen[size_t(rows[i])]++) return false;
    if (i == 0) continue;
    int c = CompareKeys(rows[i - 1], rows[i], twoKeys);
    if (c > 0 || (Stable && c == 0 && rows[i - 1] > rows[i])) return false;
  }
  return true;
}

// Our rows in their current order, as row numbers.
std::vector<int32_t> OurOrder() {
  TOurs& o = Ours();
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < o.Rs.RecordCount(); ++i) {
    int32_t offset, length;
    o.Rs.ReadIndexEntry(i, offset, length);
    rows.push_back(o.RowAt.at(offset));
  }
  return rows;
}

bool OrderCase(const char* name, const std::vector<std::string>& names, const char* sql, int rounds) {
  const bool twoKeys = names.size() == 2;
  TOurs& o = Ours();
  struct TKey {
    const std::string* city;
    double v;
    int32_t row;
  };
  std::vector<TKey> base, keys;
  for (int32_t i = 0; i < kRows; ++i) base.push_back({&Rows()[i].City, Rows()[i].V, i});
  std::vector<int64_t> sqliteRows;
  std::vector<TBenchSide> sides{
      {"ours", [&] { o.Rs.Order(names, true); }, [&] { return InKeyOrder(OurOrder(), twoKeys, true); },
       [&] { o.Unsort(); }, 1},
      {"sqlite", [&] { sqliteRows = RunQuery(sql); },
       [&] {
         std::vector<int32_t> rows;
         for (int64_t r : sqliteRows) rows.push_back(int32_t(r - 1));
         return InKeyOrder(rows, twoKeys, false);
       },
       {}, 1},
      {"stable_sort",
       [&] {
         if (twoKeys)
           std::stable_sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
             if (a.city->empty() != b.city->empty()) return a.city->empty();
             int c = a.city->compare(*b.city);
             return c != 0 ? c < 0 : a.v < b.v;
           });
         else
           std::stable_sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) { return a.v < b.v; });
       },
       [&] {
         std::vector<int32_t> rows;
         for (const TKey& k : keys) rows.push_back(k.row);
         return InKeyOrder(rows, twoKeys, true);
       },
       [&] { keys = base; }, 1},
  };
  bool ok = RunInterleaved(sides, rounds, 1);
  Report(name, sides[0], sides[1]);
  Report(name, sides[0], sides[2]);
  o.Unsort();
  return ok;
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

bool GroupCase(int rounds) {
  TOurs& o = Ours();
  o.Unsort();  // rows in their stored order, as the peer scans them
  std::unique_ptr<TorvRecordset> g;
  std::vector<int64_t> sqliteGroups;
  int64_t distinct = 0;
  {
    std::vector<std::string> cities;
    for (const auto& r : Rows()) cities.push_back(r.City);
    std::sort(cities.begin(), cities.end());
    distinct = std::unique(cities.begin(), cities.end()) - cities.begin();
  }
  std::vector<TBenchSide> sides{
      {"ours",
       [&] { g = o.Rs.Group(kGroupColumns, {}, {}, {.PlainCalculatedFields = true}); },
       [&] { return g->RecordCount() == distinct && GroupsAgree(*g); }, {}, 1},
      {"sqlite", [&] { sqliteGroups = RunQuery(kGroupSql); },
       [&] { return int64_t(sqliteGroups.size()) == distinct; }, {}, 1},
  };
  bool ok = RunInterleaved(sides, rounds, 1);
  Report("group", sides[0], sides[1]);
  return ok;
}

// "and" and "or" bind tighter than the comparisons in this language.
const char* kFilter = "((V > 5000) and (K2 < 500)) or (CITY = 'CITY7')";
const char* kFilterSql = "SELECT rowid FROM t WHERE (v > 5000 AND k2 < 500) OR city = 'CITY7'";

bool FilterCase(int rounds) {
  TOurs& o = Ours();
  o.Unsort();
  int64_t expected = 0;
  for (const auto& r : Rows()) expected += (r.V > 5000 && r.K2 < 500) || r.City == "CITY7";
  int64_t kept = 0;
  std::vector<int64_t> sqliteRows;
  std::vector<TBenchSide> sides{
      {"ours",
       [&] {
         o.Rs.Filter(kFilter, true);
         kept = o.Rs.RecordCount();
       },
       [&] { return kept == expected; }, {}, 1},
      {"sqlite", [&] { sqliteRows = RunQuery(kFilterSql); },
       [&] { return int64_t(sqliteRows.size()) == expected; }, {}, 1},
  };
  bool ok = RunInterleaved(sides, rounds, 1);
  o.Rs.RemoveFilter();
  Report("filter", sides[0], sides[1]);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  if (check) kRows = 20000;
  const int rounds = check ? 1 : argc > 1 ? std::max(4, std::atoi(argv[1])) : 5;
  std::printf("recordset order, group and filter of %d rows against SQLite in memory and std::stable_sort; %d rounds "
              "after a warm-up round; medians of thread CPU time; ours/peer is the peer's time over ours (above 1: "
              "ours is faster)\n",
              kRows, rounds);
  std::printf("%-16s %-12s %14s %14s %10s\n", "case", "peer", "ours rows/s", "peer rows/s", "ours/peer");
  Ours();
  Sqlite();
  bool ok = OrderCase("order one key", {"V"}, "SELECT rowid FROM t ORDER BY v", rounds);
  ok &= OrderCase("order two keys", {"CITY", "V"}, "SELECT rowid FROM t ORDER BY city, v", rounds);
  ok &= GroupCase(rounds);
  ok &= FilterCase(rounds);
  if (!ok) std::printf("recordset_query_bench: some side's result differed (see above)\n");
  return ok ? 0 : 1;
}
