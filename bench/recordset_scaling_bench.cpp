// Ordering (two keys), grouping and filtering of a recordset at 10^4, 10^5,
// 10^6 (and, asked for, 10^7) rows against SQLite in memory on the same rows,
// printed as nanoseconds per row of each side, so that a size where one side
// falls off shows at once. The grouping also runs as a hand-written hash
// aggregation and the filter as a plain loop, both over the rows as structs.
// Every result is checked against SQLite's: the order row by row (equal keys
// in their stored order), the groups' sums and counts, the filter's rows.
// Times are thread CPU time, medians of interleaved rounds. The goals, each
// with its verdict at the end: the filter >= 100M rows/s at 10^6 rows and >= 5x
// SQLite at every size; the two-key order at 10^7 rows within 1.5x the
// nanoseconds per row at 10^6; the grouping >= 0.5x the hash aggregation at
// 10^6 and 10^7.
//   recordset_scaling_bench [--large]: --large (or ORV_BENCH_LARGE=1) adds
//   10^7 rows (several minutes: building the rows on both sides dominates).
//   ORV_BENCH_ROWS=N runs that one size alone; ORV_BENCH_CASE=order, group or
//   filter (or several, by commas) those cases alone; ORV_BENCH_CHECK=1 runs one round of each (results
//   checked, no verdicts) and exits 1 when a result differs.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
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
  double ours_ns, sqlite_ns, loop_ns = 0;  // loop_ns: the hand-written peer's, when there is one
};

// Interleaved rounds: the medians of each side's nanoseconds per row; each
// side (a function returning its seconds) goes first in turn.
template <class... F>
std::vector<double> RaceAll(int rounds, size_t n, F... sides) {
  std::vector<std::function<double()>> runs = {sides...};
  std::vector<std::vector<double>> t(runs.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < runs.size(); ++k) {
      const size_t i = (k + size_t(r)) % runs.size();
      t[i].push_back(runs[i]());
    }
  std::vector<double> out;
  for (auto& v : t) out.push_back(Median(v) * 1e9 / double(n));
  return out;
}

template <class A, class B>
TResult Race(int rounds, size_t n, A ours, B theirs) {
  const std::vector<double> r = RaceAll(rounds, n, ours, theirs);
  return {r[0], r[1]};
}

// The rows as a hand-written program holds them: structs in a vector.
struct TRowStruct {
  std::string City;
  bool Null;
  int32_t K2;
  double V;
};

std::vector<TRowStruct> RowStructs(const TRows& Rows) {
  std::vector<TRowStruct> rows(Rows.Size());
  for (size_t i = 0; i < Rows.Size(); ++i)
    rows[i] = {Rows.City[i] < 0 ? std::string() : CityName(Rows.City[i]), Rows.City[i] < 0, Rows.K2[i], Rows.V[i]};
  return rows;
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

// A group's city (empty: null), sum and count.
struct TGroupRow {
  std::string City;
  bool Null;
  double Sum;
  int64_t Count;
};

// The hand-written peer: the sums and counts by city in a hash table, the
// null city apart, then the groups ordered by city (null first) as SQLite
// gives them.
std::vector<TGroupRow> HashAggregate(const std::vector<TRowStruct>& Rows) {
  struct TAcc {
    double Sum = 0;
    int64_t Count = 0;
  };
  std::unordered_map<std::string, TAcc> groups;
  TAcc none;
  bool anyNull = false;
  for (const TRowStruct& r : Rows) {
    TAcc& a = r.Null ? none : groups[r.City];
    anyNull = anyNull || r.Null;
    a.Sum += r.V;
    ++a.Count;
  }
  std::vector<TGroupRow> out;
  out.reserve(groups.size() + 1);
  if (anyNull) out.push_back({std::string(), true, none.Sum, none.Count});
  for (auto& [city, a] : groups) out.push_back({city, false, a.Sum, a.Count});
  std::sort(out.begin() + (anyNull ? 1 : 0), out.end(),
            [](const TGroupRow& a, const TGroupRow& b) { return a.City < b.City; });
  return out;
}

bool SameSums(double A, double B) { return std::fabs(A - B) <= 1e-6 * std::max(1.0, std::fabs(A)); }

TResult Group(TSides& s, int rounds) {
  const size_t n = s.Rows.Size();
  const char* sql = "SELECT city, sum(v), count(v) FROM t GROUP BY city ORDER BY city";
  const std::vector<TRowStruct> rows = RowStructs(s.Rows);
  std::unique_ptr<TorvRecordset> g;
  std::vector<TGroupRow> hashed;
  const std::vector<double> r = RaceAll(
      rounds, n,
      [&] {
        return Timed([&] {
          g = s.Rs->Group({"CITY", "SUM(V) as S", "COUNT(V) as N"}, {}, {}, {.PlainCalculatedFields = true});
        });
      },
      [&] { return Timed([&] { s.SqliteRows(sql, false); }); }, [&] { return Timed([&] { hashed = HashAggregate(rows); }); });
  // Ours and the hash aggregation, each group against SQLite's.
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s.Db, sql, -1, &st, nullptr);
  g->First();
  bool same = true, sameHashed = true;
  size_t k = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* city = sqlite3_column_text(st, 0);
    const double sum = sqlite3_column_double(st, 1), count = sqlite3_column_double(st, 2);
    if (g->Eof()) {
      same = false;
    } else {
      Variant ours = g->FieldValueByIndex(0);
      if ((city == nullptr) != ours.IsClear() || (city && ours.AsString() != reinterpret_cast<const char*>(city)))
        same = false;
      if (!SameSums(sum, g->FieldValueByIndex(1).AsFloat()) || !SameSums(count, g->FieldValueByIndex(2).AsFloat()))
        same = false;
      g->Next();
    }
    if (k >= hashed.size() || (city == nullptr) != hashed[k].Null ||
        (city && hashed[k].City != reinterpret_cast<const char*>(city)) || !SameSums(sum, hashed[k].Sum) ||
        !SameSums(count, double(hashed[k].Count)))
      sameHashed = false;
    ++k;
  }
  sqlite3_finalize(st);
  if (!same || !g->Eof()) Fail("the groups differ from SQLite's at " + std::to_string(n) + " rows");
  if (!sameHashed || k != hashed.size()) Fail("the hash aggregation's groups differ from SQLite's");
  return {r[0], r[1], r[2]};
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
  const std::vector<TRowStruct> rows = RowStructs(s.Rows);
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

// ORV_BENCH_CASE=NAME[,NAME...] runs those cases alone (order, group, filter).
bool Wanted(const char* Case) {
  const char* only = std::getenv("ORV_BENCH_CASE");
  if (!only) return true;
  const std::string list = "," + std::string(only) + ",";
  return list.find("," + std::string(Case) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("ORV_BENCH_LARGE");
  const bool large = (argc > 1 && std::strcmp(argv[1], "--large") == 0) || (env && std::strcmp(env, "1") == 0);
  const char* checkEnv = std::getenv("ORV_BENCH_CHECK");
  const bool check = checkEnv && std::strcmp(checkEnv, "1") == 0;
  std::vector<size_t> sizes = {10000, 100000, 1000000};
  if (large) sizes.push_back(10000000);
  if (check) sizes = {10000};
  if (const char* only = std::getenv("ORV_BENCH_ROWS")) sizes = {size_t(std::atoll(only))};  // one size alone
  std::printf("ns per row (thread CPU time, medians of interleaved rounds); sqlite/ours and peer/ours: how many "
              "times faster ours is (peer: the hash aggregation for group, the plain loop for filter)\n");
  if (!large && !check) std::printf("10^7 rows left out: run with --large or ORV_BENCH_LARGE=1 (several minutes)\n");
  std::printf("%-10s %-8s %12s %13s %12s %12s %10s %14s\n", "rows", "case", "ours ns/row", "sqlite ns/row",
              "sqlite/ours", "peer ns/row", "peer/ours", "ours rows/s");
  std::map<std::pair<std::string, size_t>, TResult> results;
  for (size_t n : sizes) {
    const TRows rows = MakeRows(n);
    TSides sides(rows);
    const int rounds = check ? 1 : n >= 10000000 ? 3 : n >= 1000000 ? 5 : 9;
    auto print = [&](const char* what, const TResult& r) {
      results[{what, n}] = r;
      std::printf("%-10zu %-8s %12.1f %13.1f %12.2f", n, what, r.ours_ns, r.sqlite_ns, r.sqlite_ns / r.ours_ns);
      if (r.loop_ns > 0)
        std::printf(" %12.1f %10.2f", r.loop_ns, r.loop_ns / r.ours_ns);
      else
        std::printf(" %12s %10s", "", "");
      std::printf(" %14.0f\n", 1e9 / r.ours_ns);
      std::fflush(stdout);
    };
    if (Wanted("order")) print("order", Order(sides, rounds));
    if (Wanted("group")) print("group", Group(sides, rounds));
    if (Wanted("filter")) print("filter", Filter(sides, rounds));
  }
  if (check) {
    std::printf("check: every result agreed with SQLite's\n");
    return 0;
  }

  // The goals' verdicts, from the sizes that ran.
  std::printf("\n");
  int missed = 0;
  auto verdict = [&](const std::string& goal, bool measured, bool met, const std::string& figures) {
    if (!measured) {
      std::printf("%-58s not measured at this run's sizes\n", goal.c_str());
      return;
    }
    missed += !met;
    std::printf("%-58s %-34s %s\n", goal.c_str(), figures.c_str(), met ? "met" : "MISSED");
  };
  auto find = [&](const char* what, size_t n) -> const TResult* {
    auto it = results.find({what, n});
    return it == results.end() ? nullptr : &it->second;
  };
  char text[128];
  if (const TResult* f = find("filter", 1000000)) {
    std::snprintf(text, sizeof text, "%.1fM rows/s", 1e3 / f->ours_ns);
    verdict("filter at 10^6 rows >= 100M rows/s", true, 1e3 / f->ours_ns >= 100, text);
  } else {
    verdict("filter at 10^6 rows >= 100M rows/s", false, false, "");
  }
  {
    std::string figures;
    bool met = true, any = false;
    for (size_t n : sizes)
      if (const TResult* f = find("filter", n)) {
        any = true;
        met = met && f->sqlite_ns / f->ours_ns >= 5;
        std::snprintf(text, sizeof text, "%s%.2f", figures.empty() ? "" : " / ", f->sqlite_ns / f->ours_ns);
        figures += text;
      }
    verdict("filter >= 5x SQLite at every size", any, met, figures);
  }
  {
    const TResult* big = find("order", 10000000);
    const TResult* small = find("order", 1000000);
    if (big && small) std::snprintf(text, sizeof text, "%.1f / %.1f ns/row: %.2fx", big->ours_ns, small->ours_ns,
                                    big->ours_ns / small->ours_ns);
    verdict("two-key order at 10^7 within 1.5x the ns/row of 10^6", big && small,
            big && small && big->ours_ns <= 1.5 * small->ours_ns, big && small ? text : "");
  }
  for (size_t n : {size_t(1000000), size_t(10000000)}) {
    const TResult* g = find("group", n);
    if (g) std::snprintf(text, sizeof text, "%.2f", g->loop_ns / g->ours_ns);
    verdict("group at " + std::string(n == 1000000 ? "10^6" : "10^7") + " >= 0.5x the hash aggregation", g != nullptr,
            g && g->loop_ns / g->ours_ns >= 0.5, g ? text : "");
  }
  std::printf("\n%s\n", missed ? "some goals missed" : "every goal measured was met");
  return 0;
}
