// Ordering (two keys), grouping and filtering of a recordset at 10^4, 10^5,
// 10^6 (and, asked for, 10^7) rows against SQLite in memory on the same rows,
// printed as nanoseconds per row of each side, so that a size where one side
// falls off shows at once. The filter is also run as a plain loop over the rows
// as structs. Every result is checked against SQLite's: the order row by row
// (equal keys in their stored order), the groups' sums and counts, the filter's
// rows. Times are thread CPU time, medians of interleaved rounds.
//   recordset_scaling_bench [--large]: --large (or ORV_BENCH_LARGE=1) adds
//   10^7 rows (several minutes: building the rows on both sides dominates).
//   ORV_BENCH_ROWS=N runs that one size alone.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/bench_timing.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

constexpr int kCities = 500;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "recordset_scaling_bench: %s\n", what.c_str());
  std::exit(1);
}

// The rows, compactly: a city number (-1: null), K2 and V.
struct TRows {
  std::vector<int16_t> City;
  std::vector<int32_t> K2;
  std::vector<double> V;
  size_t Size() const { return K2.size(); }
};

std::string CityName(int c) { return "CITY" + std::to_string(c); }

TRows MakeRows(size_t n) {
  TRows r;
  r.City.resize(n);
  r.K2.resize(n);
  r.V.resize(n);
  std::mt19937 rng(42);
  for (size_t i = 0; i < n; ++i) {
    r.City[i] = rng() % 20 ? int16_t(rng() % kCities) : int16_t(-1);
    r.K2[i] = int32_t(rng() % 1000);
    r.V[i] = int32_t(rng() % 2000000) / 100.0;
  }
  return r;
}

struct TSides {
  const TRows& Rows;
  std::unique_ptr<TorvRecordset> Rs;
  std::string Index;                 // the index in stored order, to undo each sort
  std::vector<int32_t> OffsetOfRow;  // ascending: rows are stored in order
  sqlite3* Db = nullptr;

  explicit TSides(const TRows& rows) : Rows(rows) {
    auto defs = BenchRowsDefinitions();
    Rs = std::make_unique<TorvRecordset>();
    Rs->SetDefinitions(std::move(defs));
    std::vector<std::string> names;
    for (int c = 0; c < kCities; ++c) names.push_back(CityName(c));
    for (size_t i = 0; i < rows.Size(); ++i)
      Rs->AppendRecord({rows.City[i] < 0 ? Variant() : Variant(names[size_t(rows.City[i])]), Variant(rows.K2[i]),
                        Variant(rows.V[i])});
    Index.resize(static_cast<size_t>(Rs->IndexStream()->Size()));
    Rs->IndexStream()->SetPosition(0);
    Rs->IndexStream()->ReadBuffer(Index.data(), static_cast<int32_t>(Index.size()));
    OffsetOfRow.resize(rows.Size());
    for (int32_t i = 0; i < Rs->RecordCount(); ++i) {
      int32_t length;
      Rs->ReadIndexEntry(i, OffsetOfRow[size_t(i)], length);
    }
    if (!std::is_sorted(OffsetOfRow.begin(), OffsetOfRow.end())) Fail("rows not stored in order");

    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t(city TEXT, k2 INTEGER, v REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
    for (size_t i = 0; i < rows.Size(); ++i) {
      sqlite3_reset(ins);
      if (rows.City[i] < 0)
        sqlite3_bind_null(ins, 1);
      else
        sqlite3_bind_text(ins, 1, names[size_t(rows.City[i])].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, rows.K2[i]);
      sqlite3_bind_double(ins, 3, rows.V[i]);
      sqlite3_step(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSides() { sqlite3_close(Db); }

  void Unsort() {
    Rs->IndexStream()->SetPosition(0);
    Rs->IndexStream()->WriteBuffer(Index.data(), static_cast<int32_t>(Index.size()));
    Rs->Resync();
  }
  // Row numbers (from 0) in the recordset's current order.
  std::vector<int64_t> OurRows() {
    std::vector<int64_t> out(size_t(Rs->RecordCount()));
    for (int32_t i = 0; i < Rs->RecordCount(); ++i) {
      int32_t offset, length;
      Rs->ReadIndexEntry(i, offset, length);
      out[size_t(i)] = std::lower_bound(OffsetOfRow.begin(), OffsetOfRow.end(), offset) - OffsetOfRow.begin();
    }
    return out;
  }
  // SQLite's row numbers (rowid - 1) of a query's first column.
  std::vector<int64_t> SqliteRows(const char* sql, bool keep) {
    std::vector<int64_t> out;
    sqlite3_stmt* st;
    if (sqlite3_prepare_v2(Db, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(Db));
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (keep) out.push_back(sqlite3_column_int64(st, 0) - 1);
      ++n;
    }
    sqlite3_finalize(st);
    if (!keep) out.resize(size_t(n));
    return out;
  }
};

struct TResult {
  double ours_ns, sqlite_ns, loop_ns = 0;
};

// Interleaved rounds: the medians of each side's nanoseconds per row.
template <class A, class B>
TResult Race(int rounds, size_t n, A ours, B theirs) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(ours());
      b.push_back(theirs());
    } else {
      b.push_back(theirs());
      a.push_back(ours());
    }
  }
  return {Median(a) * 1e9 / double(n), Median(b) * 1e9 / double(n)};
}

template <class F>
double Timed(F&& f) {
  const double start = ThreadSeconds();
  f();
  return ThreadSeconds() - start;
}

TResult Order(TSides& s, int rounds) {
  const size_t n = s.Rows.Size();
  const char* sql = "SELECT rowid FROM t ORDER BY city, k2";
  TResult r = Race(
      rounds, n,
      [&] {
        s.Unsort();
        return Timed([&] { s.Rs->Order({"CITY", "K2"}, true); });
      },
      [&] { return Timed([&] { s.SqliteRows(sql, false); }); });
  // SQLite's sort is not stable: its equal keys are put in stored order to compare.
  std::vector<int64_t> theirs = s.SqliteRows("SELECT rowid FROM t ORDER BY city, k2, rowid", true);
  if (s.OurRows() != theirs) Fail("the order differs from SQLite's at " + std::to_string(n) + " rows");
  s.Unsort();
  return r;
}

TResult Group(TSides& s, int rounds) {
  const size_t n = s.Rows.Size();
  const char* sql = "SELECT city, sum(v), count(v) FROM t GROUP BY city ORDER BY city";
  std::unique_ptr<TorvRecordset> g;
  TResult r = Race(
      rounds, n,
      [&] {
        return Timed([&] {
          g = s.Rs->Group(false, {"CITY", "SUM(V) as S", "COUNT(V) as N"}, {}, {}, false, false, false, false, false,
                          false, true);
        });
      },
      [&] { return Timed([&] { s.SqliteRows(sql, false); }); });
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s.Db, sql, -1, &st, nullptr);
  g->First();
  bool same = true;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (g->Eof()) {
      same = false;
      break;
    }
    const unsigned char* city = sqlite3_column_text(st, 0);
    Variant ours = g->FieldValueByIndex(0);
    if ((city == nullptr) != ours.IsClear() || (city && ours.AsString() != reinterpret_cast<const char*>(city)))
      same = false;
    for (int c = 1; c <= 2; ++c) {
      double theirs = sqlite3_column_double(st, c), mine = g->FieldValueByIndex(c).AsFloat();
      if (std::fabs(theirs - mine) > 1e-6 * std::max(1.0, std::fabs(theirs))) same = false;
    }
    g->Next();
  }
  sqlite3_finalize(st);
  if (!same || !g->Eof()) Fail("the groups differ from SQLite's at " + std::to_string(n) + " rows");
  return r;
}

// The filter (A > 5) and (B = 'X'): K2 above 5 in one city.
TResult Filter(TSides& s, int rounds) {
  const size_t n = s.Rows.Size();
  const int city = 7;
  const char* sql = "SELECT rowid FROM t WHERE k2 > 5 AND city = 'CITY7'";
  TResult r = Race(
      rounds, n,
      [&] {
        return Timed([&] {
          s.Rs->Filter("(K2 > 5) and (CITY = 'CITY7')", true);
        });
      },
      [&] { return Timed([&] { s.SqliteRows(sql, false); }); });
  std::vector<int64_t> ours = s.OurRows();
  s.Rs->RemoveFilter();
  if (ours != s.SqliteRows(sql, true)) Fail("the filter's rows differ from SQLite's at " + std::to_string(n) + " rows");

  // The plain loop: structs in a vector, the rows that pass collected.
  struct TRowStruct {
    std::string City;
    bool Null;
    int32_t K2;
    double V;
  };
  std::vector<TRowStruct> rows(n);
  for (size_t i = 0; i < n; ++i)
    rows[i] = {s.Rows.City[i] < 0 ? std::string() : CityName(s.Rows.City[i]), s.Rows.City[i] < 0, s.Rows.K2[i],
               s.Rows.V[i]};
  const std::string wanted = CityName(city);
  std::vector<int64_t> passed;
  std::vector<double> loop;
  for (int k = 0; k < rounds; ++k)
    loop.push_back(Timed([&] {
      passed.clear();
      for (size_t i = 0; i < n; ++i)
        if (rows[i].K2 > 5 && !rows[i].Null && rows[i].City == wanted) passed.push_back(int64_t(i));
    }));
  if (passed != ours) Fail("the plain loop's rows differ");
  r.loop_ns = Median(loop) * 1e9 / double(n);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("ORV_BENCH_LARGE");
  const bool large = (argc > 1 && std::strcmp(argv[1], "--large") == 0) || (env && std::strcmp(env, "1") == 0);
  std::vector<size_t> sizes = {10000, 100000, 1000000};
  if (large) sizes.push_back(10000000);
  if (const char* only = std::getenv("ORV_BENCH_ROWS")) sizes = {size_t(std::atoll(only))};  // one size alone
  std::printf("ns per row (thread CPU time, medians of interleaved rounds); sqlite/ours: how many times faster ours is\n");
  if (!large) std::printf("10^7 rows left out: run with --large or ORV_BENCH_LARGE=1 (several minutes)\n");
  std::printf("%-10s %-8s %12s %12s %12s %12s %14s\n", "rows", "case", "ours ns/row", "sqlite ns/row", "sqlite/ours",
              "loop ns/row", "ours rows/s");
  for (size_t n : sizes) {
    const TRows rows = MakeRows(n);
    TSides sides(rows);
    const int rounds = n >= 10000000 ? 3 : n >= 1000000 ? 5 : 9;
    auto print = [&](const char* what, const TResult& r) {
      std::printf("%-10zu %-8s %12.1f %12.1f %12.2f", n, what, r.ours_ns, r.sqlite_ns, r.sqlite_ns / r.ours_ns);
      if (r.loop_ns > 0)
        std::printf(" %12.1f %14.0f\n", r.loop_ns, 1e9 / r.ours_ns);
      else
        std::printf("\n");
      std::fflush(stdout);
    };
    print("order", Order(sides, rounds));
    print("group", Group(sides, rounds));
    print("filter", Filter(sides, rounds));
  }
  return 0;
}
