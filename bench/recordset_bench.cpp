// The recordset against SQLite in memory on the same rows: 1 million rows of 10
// mixed fields appended, then read back field by field; and the recordset's
// stream form saved and loaded in MB/s; a filter of two comparisons against
// SQLite's WHERE. Each recordset benchmark runs after its
// SQLite twin and reports the ratio of the two times (above 1: the recordset is
// faster); the summary at the end prints both sides again. Times are the
// thread's CPU time; the values read are checked against the rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"

namespace {

constexpr int kRows = 1000000;

struct Rows {
  std::vector<int32_t> id, code;
  std::vector<double> price, date, stamp, amount;
  std::vector<std::string> name, city, note;
  std::vector<bool> active;
};

const Rows& Data() {
  static const Rows r = [] {
    static const char* names[] = {"CAIXA PEQUENA", "CAIXA MEDIA", "ENVELOPE PARDO", "PALETE", "SACOLA PLASTICA"};
    static const char* cities[] = {"SAO PAULO", "RIO DE JANEIRO", "CURITIBA", "RECIFE", "PORTO ALEGRE"};
    Rows d;
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (int i = 0; i < kRows; ++i) {
      d.id.push_back(i + 1);
      d.code.push_back(int32_t(next() % 100000));
      d.price.push_back(double(next() % 1000000) / 100.0);
      d.date.push_back(45000.0 + double(i / 1000));
      d.stamp.push_back(45000.0 + double(next() % 86400000) / 86400000.0);
      d.amount.push_back(double(next() % 10000000) / 100.0);
      d.name.push_back(std::string(names[next() % 5]) + " " + std::to_string(i % 97));
      d.city.push_back(cities[next() % 5]);
      d.note.push_back(i % 3 ? std::string() : "Entregar em horario comercial, pedido " + std::to_string(i));
      d.active.push_back(next() % 3 != 0);
    }
    return d;
  }();
  return r;
}

std::unique_ptr<TORVSymbolDefs> Definitions() {
  struct F {
    const char* name;
    char letter;
    int size, decimals;
  };
  static const F fields[] = {{"ID", 'N', 8, 0},      {"CODIGO", 'N', 8, 0}, {"PRECO", 'N', 15, 2}, {"NOME", 'A', 40, 0},
                             {"CIDADE", 'A', 30, 0}, {"DATA", 'D', 10, 0},  {"QUANDO", 'H', 10, 0}, {"ATIVO", 'B', 0, 0},
                             {"VALOR", 'M', 15, 2},  {"OBS", 'A', 0, 0}};
  auto d = std::make_unique<TORVSymbolDefs>();
  d->LibraryName = "BENCH";
  d->TypeName = "BENCH.OBJ.ROW";
  for (const auto& f : fields) {
    auto* s = d->AddSymbol(f.name);
    s->TypeLetter = f.letter;
    s->Size = uint16_t(f.size);
    s->Decimals = uint8_t(f.decimals);
  }
  d->Rebuild();
  return d;
}

// Seconds per iteration of each benchmark, for the ratios and the summary.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}

struct Timer {
  double start = ThreadSeconds();
  double Seconds() const { return ThreadSeconds() - start; }
};

// What reading every row sums: the same for both sides, checked against the rows.
int64_t ExpectedReadSum() {
  const Rows& d = Data();
  int64_t sum = 0;
  for (int i = 0; i < kRows; ++i) {
    sum += d.id[i] + d.code[i] + int64_t(d.price[i]) + int64_t(d.name[i].size() + d.city[i].size());
    sum += int64_t(d.date[i] + d.stamp[i]) + int64_t(d.active[i]) + Currency::FromDouble(d.amount[i]).Raw / 10000;
    sum += int64_t(d.note[i].size());
  }
  return sum;
}

void Record(benchmark::State& state, const std::string& key, double seconds, const char* peer) {
  double per = seconds / double(state.iterations());
  Times()[key] = per;
  state.counters["rows/s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
  if (peer && Times().count(peer)) state.counters["x_sqlite"] = Times()[peer] / per;
}

std::unique_ptr<TorvRecordset> Filled() {
  const Rows& d = Data();
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(Definitions());
  std::vector<Variant> v(10);
  for (int i = 0; i < kRows; ++i) {
    v[0] = d.id[i];
    v[1] = d.code[i];
    v[2] = d.price[i];
    v[3] = d.name[i];
    v[4] = d.city[i];
    v[5] = TDateTime(d.date[i]);
    v[6] = TDateTime(d.stamp[i]);
    v[7] = bool(d.active[i]);
    v[8] = Currency::FromDouble(d.amount[i]);
    v[9] = d.note[i].empty() ? Variant::Null() : Variant(d.note[i]);
    rs->AppendRecord(v);
  }
  return rs;
}

// --- SQLite ------------------------------------------------------------------------

sqlite3* NewDb() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE T (ID INTEGER, CODIGO INTEGER, PRECO REAL, NOME TEXT, CIDADE TEXT, DATA REAL, QUANDO "
               "REAL, ATIVO INTEGER, VALOR REAL, OBS TEXT)",
               nullptr, nullptr, nullptr);
  return db;
}

void InsertAll(sqlite3* db) {
  const Rows& d = Data();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(st, 1, d.id[i]);
    sqlite3_bind_int(st, 2, d.code[i]);
    sqlite3_bind_double(st, 3, d.price[i]);
    sqlite3_bind_text(st, 4, d.name[i].data(), int(d.name[i].size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 5, d.city[i].data(), int(d.city[i].size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 6, d.date[i]);
    sqlite3_bind_double(st, 7, d.stamp[i]);
    sqlite3_bind_int(st, 8, d.active[i]);
    sqlite3_bind_double(st, 9, d.amount[i]);
    if (d.note[i].empty())
      sqlite3_bind_null(st, 10);
    else
      sqlite3_bind_text(st, 10, d.note[i].data(), int(d.note[i].size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_SQLiteInsert(benchmark::State& state) {
  Data();
  double total = 0;
  for (auto _ : state) {
    sqlite3* db = NewDb();
    Timer t;
    InsertAll(db);
    total += t.Seconds();
    sqlite3_close(db);
  }
  Record(state, "insert/sqlite", total, nullptr);
}

void BM_RecordsetAppend(benchmark::State& state) {
  Data();
  double total = 0;
  for (auto _ : state) {
    Timer t;
    auto rs = Filled();
    total += t.Seconds();
    if (rs->RecordCount() != kRows) state.SkipWithError("rows missing");
  }
  Record(state, "insert/recordset", total, "insert/sqlite");
}

void BM_SQLiteSelect(benchmark::State& state) {
  sqlite3* db = NewDb();
  InsertAll(db);
  double total = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    Timer t;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM T", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1) + int64_t(sqlite3_column_double(st, 2));
      sum += sqlite3_column_bytes(st, 3) + sqlite3_column_bytes(st, 4);
      sum += int64_t(sqlite3_column_double(st, 5) + sqlite3_column_double(st, 6));
      sum += sqlite3_column_int(st, 7) + Currency::FromDouble(sqlite3_column_double(st, 8)).Raw / 10000;
      if (sqlite3_column_type(st, 9) != SQLITE_NULL) sum += sqlite3_column_bytes(st, 9);
    }
    sqlite3_finalize(st);
    total += t.Seconds();
    if (sum != ExpectedReadSum()) state.SkipWithError("SQLite read other values");
    sum = 0;
  }
  sqlite3_close(db);
  Record(state, "select/sqlite", total, nullptr);
}

// Reads every row through ReadRow (which adds what it read to the sum) and
// checks the sum.
template <class F>
void ReadAll(benchmark::State& state, const char* key, F ReadRow) {
  auto rs = Filled();
  rs->SetKeepLongValues(true);
  double total = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    Timer t;
    for (rs->First(); !rs->Eof(); rs->Next()) sum += ReadRow(*rs);
    total += t.Seconds();
    if (sum != ExpectedReadSum()) state.SkipWithError("the recordset read other values");
    sum = 0;
  }
  Record(state, key, total, "select/sqlite");
}

// The typed reads, as readers that know their fields' types use them.
void BM_RecordsetRead(benchmark::State& state) {
  ReadAll(state, "select/recordset", [](TorvRecordset& rs) {
    int64_t sum = rs.FieldAsInteger(0) + rs.FieldAsInteger(1) + int64_t(rs.FieldAsFloat(2));
    sum += int64_t(rs.FieldText(3).size() + rs.FieldText(4).size());
    sum += int64_t(rs.FieldAsDateTime(5).Value + rs.FieldAsDateTime(6).Value);
    sum += rs.FieldAsBoolean(7) + rs.FieldAsCurrency(8).Raw / 10000;
    return sum + int64_t(rs.FieldText(9).size());
  });
}

// The same through the values of the general interface.
void BM_RecordsetReadValues(benchmark::State& state) {
  ReadAll(state, "values/recordset", [](TorvRecordset& rs) {
    int64_t sum = rs.FieldValueByIndex(0).AsInteger() + rs.FieldValueByIndex(1).AsInteger();
    sum += int64_t(rs.FieldValueByIndex(2).AsFloat());
    sum += int64_t(rs.FieldValueByIndex(3).StringPtr()->size() + rs.FieldValueByIndex(4).StringPtr()->size());
    sum += int64_t(rs.FieldValueByIndex(5).AsDateTime().Value + rs.FieldValueByIndex(6).AsDateTime().Value);
    sum += rs.FieldValueByIndex(7).AsBoolean() + rs.FieldValueByIndex(8).AsCurrency().Raw / 10000;
    Variant note = rs.FieldValueByIndex(9);
    if (const std::string* s = note.StringPtr()) sum += int64_t(s->size());
    return sum;
  });
}

// The filter both sides run, and the rows it keeps, counted from the rows.
const char* kFilter = "(CODIGO > 5) and (CIDADE = 'RECIFE')";
const char* kWhere = "SELECT count(*) FROM T WHERE CODIGO > 5 AND CIDADE = 'RECIFE'";

int64_t ExpectedFiltered() {
  const Rows& d = Data();
  int64_t n = 0;
  for (int i = 0; i < kRows; ++i) n += d.code[i] > 5 && d.city[i] == "RECIFE";
  return n;
}

void BM_SQLiteFilter(benchmark::State& state) {
  sqlite3* db = NewDb();
  InsertAll(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, kWhere, -1, &st, nullptr);
  double total = 0;
  for (auto _ : state) {
    Timer t;
    sqlite3_step(st);
    int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    total += t.Seconds();
    if (n != ExpectedFiltered()) state.SkipWithError("SQLite kept other rows");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  Record(state, "filter/sqlite", total, nullptr);
}

void BM_RecordsetFilter(benchmark::State& state) {
  auto rs = Filled();
  double total = 0;
  for (auto _ : state) {
    Timer t;
    rs->Filter(kFilter, true);
    total += t.Seconds();
    if (rs->RecordCount() != ExpectedFiltered()) state.SkipWithError("the recordset kept other rows");
  }
  Record(state, "filter/recordset", total, "filter/sqlite");
}

void BM_RecordsetSave(benchmark::State& state) {
  auto rs = Filled();
  int64_t bytes = 0;
  double total = 0;
  for (auto _ : state) {
    TMemoryStream out;
    Timer t;
    rs->SaveToStream(&out, rsfDefinitions);
    total += t.Seconds();
    bytes = out.Size();
  }
  state.SetBytesProcessed(bytes * int64_t(state.iterations()));
  Times()["save MB/s"] = double(bytes) / (total / double(state.iterations())) / 1e6;
}

void BM_RecordsetLoad(benchmark::State& state) {
  auto rs = Filled();
  TStringStream saved;
  rs->SaveToStream(&saved, rsfDefinitions);
  const std::string bytes = saved.DataString();
  double total = 0;
  for (auto _ : state) {
    TorvRecordset loaded;
    TorvBytesStream in(bytes);
    Timer t;
    loaded.LoadFromStream(&in, false);
    total += t.Seconds();
    benchmark::DoNotOptimize(loaded.RecordCount());
  }
  state.SetBytesProcessed(int64_t(bytes.size()) * int64_t(state.iterations()));
  Times()["load MB/s"] = double(bytes.size()) / (total / double(state.iterations())) / 1e6;
}

BENCHMARK(BM_SQLiteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordsetAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteSelect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordsetRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordsetReadValues)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteFilter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordsetFilter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordsetSave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecordsetLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& t = Times();
  std::printf("\n%-8s %14s %14s %8s\n", "1M rows", "recordset ms", "sqlite ms", "ratio");
  for (const char* op : {"insert", "select", "filter"}) {
    std::string a = std::string(op) + "/recordset", b = std::string(op) + "/sqlite";
    if (t.count(a) && t.count(b))
      std::printf("%-8s %14.1f %14.1f %8.2f\n", op, t[a] * 1e3, t[b] * 1e3, t[b] / t[a]);
  }
  if (t.count("values/recordset") && t.count("select/sqlite"))
    std::printf("%-8s %14.1f %14.1f %8.2f  (values through Variant)\n", "select", t["values/recordset"] * 1e3,
                t["select/sqlite"] * 1e3, t["select/sqlite"] / t["values/recordset"]);
  if (t.count("filter/recordset"))
    std::printf("filter   %14.1f M rows/s on one thread (%s)\n", 1e-6 * kRows / t["filter/recordset"], kFilter);
  for (const char* k : {"save MB/s", "load MB/s"})
    if (t.count(k)) std::printf("%-10s %12.1f\n", k, t[k]);
  benchmark::Shutdown();
  return 0;
}
