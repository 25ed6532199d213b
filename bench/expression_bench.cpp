// A recordset filter evaluated row by row: the expression parser (parsed once,
// evaluated per row, nulls propagated as the recordset's filter does; field
// values read by column number as the calculation engine resolves them, and
// fetched by name through OnGetVariable) against SQLite's in-memory WHERE on
// the same rows.
// The sides run in interleaved rounds (order turned each round, warm-up not
// counted); every round's counts must agree; the figures are medians of the
// thread's CPU time.
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "server/common/recordset/orvConstraints.h"
#include "server/common/support/GHash.h"

namespace {

int kRows = 1000000;  // 20,000 in check mode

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

// The parser as the recordset's calculation engine uses it: field names are
// resolved to column numbers when the text is parsed, values read by number.
class TRowParser : public TExprParser {
public:
  const Row* Current = nullptr;
  int32_t ResolveVariable(const std::string& name) override {
    static const char* names[] = {"QTY", "PRICE", "STATUS", "CITY", "DISCOUNT"};
    for (int32_t i = 0; i < 5; ++i)
      if (SameText(name, names[i])) return i;
    return -1;
  }
  Variant VariableAt(int32_t slot) override { return Value(*Current, slot); }
  static Variant Value(const Row& r, int32_t column) {
    switch (column) {
      case 0: return r.qty;
      case 1: return r.price;
      case 2: return r.status;
      case 3: return r.city;
      default: return r.hasDiscount ? Variant(r.discount) : Null;
    }
  }
};

// A filter through OnGetVariable: each value fetched by name on every row.
int64_t CountByName(TExprParser& parser, const Row*& current) {
  int64_t n = 0;
  for (const Row& r : Rows()) {
    current = &r;
    n += parser.Evaluate().AsBoolean();
  }
  return n;
}

int64_t CountResolved(TRowParser& parser) {
  int64_t n = 0;
  for (const Row& r : Rows()) {
    parser.Current = &r;
    n += parser.Evaluate().AsBoolean();
  }
  return n;
}

struct Side {
  const char* name;
  std::vector<double> times;
  int64_t passed = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  if (check) kRows = 20000;
  const auto& rows = Rows();
  TObjectHashList<int> columns(5);
  columns.CaseMode = THashList::hlCaseInsensitive;
  const char* names[] = {"QTY", "PRICE", "STATUS", "CITY", "DISCOUNT"};
  for (int i = 0; i < 5; ++i) columns.Add(names[i], new int(i));
  const Row* current = nullptr;
  TExprParser byName;
  byName.PropagateNulls = true;
  byName.OnGetVariable = [&](TExprParser*, const std::string& name, Variant& value) {
    int* col = columns.Find(name);
    if (!col) throw Exception("no field " + name);
    value = TRowParser::Value(*current, *col);
  };
  byName.Parse(kFilter);
  TRowParser resolved;
  resolved.PropagateNulls = true;
  resolved.Parse(kFilter);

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
  auto sqliteCount = [&] {
    sqlite3_step(q);
    int64_t n = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    return n;
  };

  // Interleaved rounds, the order turned each round; warm-up rounds not counted.
  const int kWarmup = check ? 0 : 2, kRounds = check ? 1 : 9;
  Side sides[3] = {{"ours, fields resolved", {}}, {"ours, fields by name", {}}, {"SQLite WHERE", {}}};
  bool ok = true;
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int s = (k + round) % 3;
      const double start = ThreadSeconds();
      const int64_t n = s == 0 ? CountResolved(resolved) : s == 1 ? CountByName(byName, current) : sqliteCount();
      const double t = ThreadSeconds() - start;
      if (round >= kWarmup) sides[s].times.push_back(t);
      sides[s].passed = n;
    }
    ok &= sides[0].passed == sides[2].passed && sides[1].passed == sides[2].passed;
  }
  sqlite3_finalize(q);
  sqlite3_close(db);

  const double peer = Median(sides[2].times);
  for (const Side& s : sides) {
    const double t = Median(s.times);
    std::printf("filter, %-22s %8.1f ns/row  %6.2fM rows/s  passed %lld  ratio ours/SQLite %.2fx\n", s.name,
                t * 1e9 / kRows, kRows / t / 1e6, (long long)s.passed, peer / t);
  }
  if (!ok) {
    std::printf("filter: counts differ: resolved %lld, by name %lld, SQLite %lld\n", (long long)sides[0].passed,
                (long long)sides[1].passed, (long long)sides[2].passed);
    return 1;
  }
  return 0;
}
