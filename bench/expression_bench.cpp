// A recordset filter evaluated row by row: the expression parser (parsed once,
// evaluated per row with field values fetched by name, nulls propagated as the
// recordset's filter does) against SQLite's in-memory WHERE on the same rows.
// Both count the rows that pass; the counts must agree. The last line gives
// both rates and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "server/common/recordset/orvConstraints.h"
#include "server/common/support/GHash.h"

namespace {

constexpr int kRows = 1000000;

const char* kFilter =
    "(PRICE * QTY > 1000) and (STATUS in ['A', 'C']) or (CITY = 'RECIFE') and not (DISCOUNT = null)";
const char* kWhere =
    "(PRICE * QTY > 1000 AND STATUS IN ('A', 'C')) OR (CITY = 'RECIFE' AND DISCOUNT IS NOT NULL)";

struct Row {
  int qty;
  double price;
  std::string status;
  std::string city;
  bool hasDiscount;
  double discount;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    static const char* cities[] = {"SAO PAULO", "RIO DE JANEIRO", "CURITIBA", "RECIFE", "CAMPINAS"};
    static const char* statuses[] = {"A", "B", "C", "D", "E"};
    std::mt19937 rng(7);
    std::vector<Row> r(kRows);
    for (auto& row : r) {
      row.qty = 1 + int(rng() % 50);
      row.price = double(rng() % 20000) / 100.0;
      row.status = statuses[rng() % 5];
      row.city = cities[rng() % 5];
      row.hasDiscount = rng() % 10 < 7;
      row.discount = double(rng() % 1000) / 100.0;
    }
    return r;
  }();
  return rows;
}

struct Rate {
  double perSecond = 0;
  int64_t passed = -1;
};
Rate ours, peer;

template <class Fn>
void Measure(benchmark::State& state, Rate& rate, Fn pass) {
  int64_t rows = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int64_t n = pass();
    benchmark::DoNotOptimize(n);
    if (rate.passed >= 0 && rate.passed != n) state.SkipWithError("count changed between passes");
    rate.passed = n;
    rows += kRows;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rate.perSecond = rows / secs;
  state.SetItemsProcessed(rows);
  state.counters["passed"] = double(rate.passed);
}

void BM_ExprParserFilter(benchmark::State& state) {
  const auto& rows = Rows();
  enum { cQty, cPrice, cStatus, cCity, cDiscount };
  TObjectHashList<int> columns(5);
  columns.CaseMode = THashList::hlCaseInsensitive;
  const char* names[] = {"QTY", "PRICE", "STATUS", "CITY", "DISCOUNT"};
  for (int i = 0; i < 5; ++i) columns.Add(names[i], new int(i));

  const Row* current = nullptr;
  TExprParser parser;
  parser.PropagateNulls = true;
  parser.OnGetVariable = [&](TExprParser*, const std::string& name, Variant& value) {
    int* col = columns.Find(name);
    if (!col) throw Exception("no field " + name);
    switch (*col) {
      case cQty: value = current->qty; break;
      case cPrice: value = current->price; break;
      case cStatus: value = current->status; break;
      case cCity: value = current->city; break;
      default: value = current->hasDiscount ? Variant(current->discount) : Null;
    }
  };
  parser.Parse(kFilter);
  Measure(state, ours, [&] {
    int64_t n = 0;
    for (const Row& r : rows) {
      current = &r;
      n += parser.Evaluate().AsBoolean();
    }
    return n;
  });
}

void BM_SqliteWhere(benchmark::State& state) {
  const auto& rows = Rows();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(QTY INTEGER, PRICE REAL, STATUS TEXT, CITY TEXT, DISCOUNT REAL)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int(ins, 1, r.qty);
    sqlite3_bind_double(ins, 2, r.price);
    sqlite3_bind_text(ins, 3, r.status.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, r.city.c_str(), -1, SQLITE_STATIC);
    if (r.hasDiscount) sqlite3_bind_double(ins, 5, r.discount);
    else sqlite3_bind_null(ins, 5);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM t WHERE ") + kWhere).c_str(), -1, &q, nullptr);
  Measure(state, peer, [&] {
    sqlite3_step(q);
    int64_t n = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    return n;
  });
  sqlite3_finalize(q);
  sqlite3_close(db);
}

BENCHMARK(BM_ExprParserFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWhere)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ours.perSecond > 0 && peer.perSecond > 0) {
    std::printf("filter per row: ours %.0f evaluations/s, SQLite %.0f rows/s, ratio ours/SQLite %.2f\n",
                ours.perSecond, peer.perSecond, ours.perSecond / peer.perSecond);
    if (ours.passed != peer.passed) {
      std::printf("filter per row: counts differ: ours %lld, SQLite %lld\n", (long long)ours.passed,
                  (long long)peer.passed);
      return 1;
    }
  }
  return 0;
}
