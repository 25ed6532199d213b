// The recordset against SQLite in memory on the same rows: 1 million rows of 10
// mixed fields appended, then read back field by field; a filter of two
// comparisons against SQLite's WHERE; the memory each holds the rows in, against
// the raw bytes of the data; and the recordset's stream form saved and loaded in
// MB/s.
//
// The two sides run in interleaved rounds (bench_rounds.h: a warm-up round, the
// order turned every round, each figure the median of the rounds' thread CPU
// times). After every round each side's result is checked: the rows held, the
// sum of every value read (against the sum over the source rows), the rows a
// filter keeps (against a count over the source rows). Memory is the growth of
// the resident set of a new process of this program while it builds one side's
// rows, so that neither side finds memory another part freed.
// Usage: recordset_bench [rounds] (default 5).
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_rounds.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"

namespace {

int kRows = 1000000;  // 20,000 in check mode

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

int64_t SqliteReadSum(sqlite3* db) {
  int64_t sum = 0;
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
  return sum;
}

int64_t SqliteCount(sqlite3* db, const char* Sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, Sql, -1, &st, nullptr);
  int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

struct TDb {
  sqlite3* Db = nullptr;
  TDb() = default;
  TDb(const TDb&) = delete;
  ~TDb() { sqlite3_close(Db); }
};

// Reads every row of the recordset through ReadRow, which gives what it read summed.
template <class F>
int64_t ReadAll(TorvRecordset& rs, F ReadRow) {
  int64_t sum = 0;
  for (rs.First(); !rs.Eof(); rs.Next()) sum += ReadRow(rs);
  return sum;
}

// The typed reads, as readers that know their fields' types use them.
int64_t ReadTyped(TorvRecordset& rs) {
  int64_t sum = rs.FieldAsInteger(0) + rs.FieldAsInteger(1) + int64_t(rs.FieldAsFloat(2));
  sum += int64_t(rs.FieldText(3).size() + rs.FieldText(4).size());
  sum += int64_t(rs.FieldAsDateTime(5).Value + rs.FieldAsDateTime(6).Value);
  sum += rs.FieldAsBoolean(7) + rs.FieldAsCurrency(8).Raw / 10000;
  return sum + int64_t(rs.FieldText(9).size());
}

// The same through the values of the general interface.
int64_t ReadValues(TorvRecordset& rs) {
  int64_t sum = rs.FieldValueByIndex(0).AsInteger() + rs.FieldValueByIndex(1).AsInteger();
  sum += int64_t(rs.FieldValueByIndex(2).AsFloat());
  sum += int64_t(rs.FieldValueByIndex(3).StringPtr()->size() + rs.FieldValueByIndex(4).StringPtr()->size());
  sum += int64_t(rs.FieldValueByIndex(5).AsDateTime().Value + rs.FieldValueByIndex(6).AsDateTime().Value);
  sum += rs.FieldValueByIndex(7).AsBoolean() + rs.FieldValueByIndex(8).AsCurrency().Raw / 10000;
  Variant note = rs.FieldValueByIndex(9);
  if (const std::string* s = note.StringPtr()) sum += int64_t(s->size());
  return sum;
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

// The data's own bytes: 4 for a whole number, 8 for a float, a date or an
// amount, 1 for a flag, a text's characters; nothing for a null.
int64_t RawBytes() {
  const Rows& d = Data();
  int64_t n = 0;
  for (int i = 0; i < kRows; ++i)
    n += 4 + 4 + 8 + int64_t(d.name[i].size() + d.city[i].size()) + 8 + 8 + 1 + 8 + int64_t(d.note[i].size());
  return n;
}

int64_t ResidentBytes() {
  // Freed memory goes back to the system, so that it does not count.
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The growth of the resident set while one side builds the rows, measured in a
// new process of this program (argument --memory-of SIDE), so that neither side
// reuses memory another part of the bench freed; -1 when that fails.
int64_t ResidentGrowthOf(const char* Side) {
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return -1;
  std::string command = "'" + self + "' --memory-of " + std::string(Side);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  long long grown = -1;
  if (std::fscanf(child, "%lld", &grown) != 1) grown = -1;
  return pclose(child) == 0 ? grown : -1;
}

// The child's part: builds the side's rows after the source rows and prints
// what the resident set grew by; for the recordset also the bytes of its rows
// and of its index.
int MemoryOf(const std::string& Side) {
  Data();
  const int64_t before = ResidentBytes();
  if (Side == "recordset") {
    auto built = Filled();
    const int64_t grown = ResidentBytes() - before;
    if (built->RecordCount() != kRows) return 1;
    std::printf("%lld %lld %lld\n", (long long)grown, (long long)built->DataStream()->Size(),
                (long long)built->IndexStream()->Size());
    return 0;
  }
  TDb built;
  built.Db = NewDb();
  InsertAll(built.Db);
  const int64_t grown = ResidentBytes() - before;
  if (SqliteCount(built.Db, "SELECT count(*) FROM T") != kRows) return 1;
  std::printf("%lld %lld\n", (long long)grown, (long long)sqlite3_memory_used());
  return 0;
}

void PrintPair(const char* what, const TBenchSide& ours, const TBenchSide& peer, const char* note = "") {
  std::printf("%-8s %14.1f %14.1f %10.2fx  %s%s\n", what, ours.Median() * 1e3, peer.Median() * 1e3,
              peer.Median() / ours.Median(), ours.Failed || peer.Failed ? "RESULTS DIFFER " : "", note);
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  if (check) kRows = 20000, setenv("ORV_BENCH_CHECK", "1", 1);  // the memory children too
  if (argc == 3 && std::string(argv[1]) == "--memory-of") return MemoryOf(argv[2]);
  const int rounds = check ? 1 : argc > 1 ? std::max(4, std::atoi(argv[1])) : 5;
  const int64_t expectedSum = ExpectedReadSum(), expectedFiltered = ExpectedFiltered();
  bool ok = true;
  std::printf("recordset against SQLite in memory, %d rows x 10 fields; %d rounds after a warm-up round; medians of "
              "thread CPU time; ours/peer is the peer's time over ours (above 1: ours is faster)\n",
              kRows, rounds);
  std::printf("%-8s %14s %14s %11s\n", "op", "recordset ms", "sqlite ms", "ours/peer");

  {  // append / insert
    std::unique_ptr<TorvRecordset> rs;
    auto db = std::make_unique<TDb>();
    std::vector<TBenchSide> sides{
        {"recordset append", [&] { rs.reset(), rs = Filled(); },
         [&] {
           rs->SetKeepLongValues(true);
           return rs->RecordCount() == kRows && ReadAll(*rs, ReadTyped) == expectedSum;
         },
         {},
         1},
        {"sqlite insert",
         [&] {
           db.reset(), db = std::make_unique<TDb>();
           db->Db = NewDb();
           InsertAll(db->Db);
         },
         [&] { return SqliteCount(db->Db, "SELECT count(*) FROM T") == kRows && SqliteReadSum(db->Db) == expectedSum; },
         {},
         1},
    };
    ok &= RunInterleaved(sides, rounds, 1);
    PrintPair("insert", sides[0], sides[1]);
  }

  auto rs = Filled();
  rs->SetKeepLongValues(true);
  TDb db;
  db.Db = NewDb();
  InsertAll(db.Db);
  {  // read every value
    int64_t typed = 0, values = 0, peer = 0;
    std::vector<TBenchSide> sides{
        {"recordset typed reads", [&] { typed = ReadAll(*rs, ReadTyped); }, [&] { return typed == expectedSum; }, {}, 1},
        {"recordset values", [&] { values = ReadAll(*rs, ReadValues); }, [&] { return values == expectedSum; }, {}, 1},
        {"sqlite select", [&] { peer = SqliteReadSum(db.Db); }, [&] { return peer == expectedSum; }, {}, 1},
    };
    ok &= RunInterleaved(sides, rounds, 1);
    PrintPair("select", sides[0], sides[2], "(typed reads)");
    PrintPair("select", sides[1], sides[2], "(values through Variant)");
  }
  {  // filter
    int64_t kept = 0, peer = 0;
    std::vector<TBenchSide> sides{
        {"recordset filter",
         [&] {
           rs->Filter(kFilter, true);
           kept = rs->RecordCount();
         },
         [&] { return kept == expectedFiltered; }},
        {"sqlite where", [&] { peer = SqliteCount(db.Db, kWhere); }, [&] { return peer == expectedFiltered; }},
    };
    ok &= RunInterleaved(sides, rounds, 1);
    PrintPair("filter", sides[0], sides[1]);
    std::printf("filter   %14.1f M rows/s on one thread (%s)\n", 1e-6 * kRows / sides[0].Median(), kFilter);
    rs->RemoveFilter();
  }
  {  // memory
    const int64_t raw = RawBytes();
    const int64_t ours = ResidentGrowthOf("recordset"), peer = ResidentGrowthOf("sqlite");
    if (ours <= 0 || peer <= 0) {
      std::printf("memory   not measured: a child process failed\n");
      ok = false;
    }
    std::printf("memory   raw %.1f MB; recordset %.1f MB (ours/raw %.2fx); sqlite %.1f MB (sqlite/raw %.2fx); ours/sqlite "
                "%.2fx\n",
                double(raw) / 1e6, double(ours) / 1e6, double(ours) / double(raw), double(peer) / 1e6,
                double(peer) / double(raw), double(ours) / double(peer));
    // Where the recordset's bytes go: its stored rows, its index, what the
    // storage holds beyond both.
    const int64_t rows = rs->DataStream()->Size(), index = rs->IndexStream()->Size();
    std::printf("memory   recordset: rows %.1f MB (%.1f bytes a row against %.1f raw), index %.1f MB (%.0f a row), "
                "beyond both %.1f MB\n",
                double(rows) / 1e6, double(rows) / kRows, double(raw) / kRows, double(index) / 1e6,
                double(index) / kRows, double(ours - rows - index) / 1e6);
  }
  {  // the stream form, no peer
    TStringStream saved;
    rs->SaveToStream(&saved, rsfDefinitions);
    const std::string bytes = saved.DataString();
    int64_t savedSize = 0;
    std::unique_ptr<TorvRecordset> loaded;
    std::vector<TBenchSide> sides{
        {"save",
         [&] {
           TMemoryStream out;
           rs->SaveToStream(&out, rsfDefinitions);
           savedSize = out.Size();
         },
         [&] { return savedSize == int64_t(bytes.size()); }},
        {"load",
         [&] {
           loaded.reset(), loaded = std::make_unique<TorvRecordset>();
           TorvBytesStream in(bytes);
           loaded->LoadFromStream(&in, false);
         },
         [&] {
           loaded->SetKeepLongValues(true);
           return loaded->RecordCount() == kRows && ReadAll(*loaded, ReadTyped) == expectedSum;
         }},
    };
    ok &= RunInterleaved(sides, rounds, 1);
    std::printf("save     %14.1f MB/s\nload     %14.1f MB/s\n", double(bytes.size()) / sides[0].Median() / 1e6,
                double(bytes.size()) / sides[1].Median() / 1e6);
  }
  if (!ok) std::printf("recordset_bench: some side's result differed (see above)\n");
  return ok ? 0 : 1;
}
