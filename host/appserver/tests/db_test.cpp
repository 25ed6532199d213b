/*
 * Runs SQL against SQLite and PostgreSQL and expects both to give the same rows, types and dates.
 * The fixture opens a test database for the engine under test and fills a small table. Statements
 * then go through ExpandSql, which turns the macro text and named values into SQL plus parameters,
 * and on to the connection's Execute. Setup scripts skip that expansion and go straight to
 * ExecScript. A separate test, outside the fixture, checks the permissions of the SQLite files on
 * disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "host/appserver/db.h"
#include "host/appserver/statement.h"
#include "testing/param_source.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "testing/db_fixture.h"
#include "testing/error_message.h"

namespace {

// The test parameter is the engine name. SetUp runs again for every test and creates T
// unconditionally, so it relies on Make handing back a database without that table.
class DbEngine : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "dbengine");
    // A skip in SetUp also keeps the test body from running, so no test meets a null conn_.
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    conn_ = OpenDatabase(db_.Spec);
    // Row 1 has every column filled, row 2 has the nulls and row 3 lacks only MOMENTO. The bytes
    // C7 C3 are not valid UTF-8, so the name also checks that single-byte text survives both
    // engines.
    conn_->ExecScript(
        "CREATE TABLE T (ID INTEGER, NOME VARCHAR(40), VALOR NUMERIC(15,4), ATIVO BOOLEAN, DIA DATE, "
        "MOMENTO TIMESTAMP, FLAG VARCHAR(1));"
        "INSERT INTO T VALUES (1, 'A\xC7\xC3O', 1.5, true, '2026-12-13', '2026-12-13 14:05:00', 'S');"
        "INSERT INTO T VALUES (2, 'beta', NULL, false, NULL, NULL, NULL);"
        "INSERT INTO T VALUES (3, 'gama', 3, true, '2026-01-02', NULL, 'N');");
  }
  // The clock given to ExpandSql is fixed at 2026-12-14 10:00:00, so a statement using #NOW() has
  // a known result.
  TDbResult Run(const std::string& sql, const std::map<std::string, Variant>& values = {}) {
    auto e = ExpandSql(sql, MapSource(values), EncodeDateTime({2026, 12, 14, 10, 0, 0, 0}));
    return conn_->Execute(e.Sql, e.Params);
  }
  // Members are destroyed in reverse order, so the connection goes before the database it uses.
  TTestDatabase db_;
  std::unique_ptr<TDbConnection> conn_;
};
}  // namespace

// A bracketed condition drops out when its value is missing: without ID the first case returns all
// three rows, with ID = 2 only that one. The quote-laden value must come back unchanged as data
// and match no NOME. Rows are compared in order, hence the ORDER BY in multi-row cases.
TEST_P(DbEngine, StatementsGiveTheExpectedRows) {
  struct Case {
    const char* sql;
    std::map<std::string, Variant> values;
    std::vector<std::string> want;  // first column of each row, as text
  } cases[] = {
      {"SELECT ID FROM T WHERE [ID = :ID] ORDER BY ID", {}, {"1", "2", "3"}},
      {"SELECT ID FROM T WHERE [ID = :ID] ORDER BY ID", {{"ID", 2}}, {"2"}},
      {"SELECT ID FROM T WHERE [ID = :ID] [and NOME = :NOME] ORDER BY ID", {{"NOME", "gama"}}, {"3"}},
      {"SELECT NOME FROM T WHERE FLAG = \"S\"", {}, {"A\xC7\xC3O"}},
      {"SELECT #NULL_TO_N(VALOR, ID) AS V FROM T WHERE ID = 2", {}, {"2"}},
      {"SELECT #NULL_TO_S(FLAG, NOME) AS V FROM T ORDER BY ID", {}, {"S", "beta", "N"}},
      {"SELECT #REPLACET(:P) AS P, ID FROM T WHERE ID = 1", {{"P", "x' OR '1'='1"}}, {"x' OR '1'='1"}},
      {"SELECT ID FROM T WHERE NOME = :N", {{"N", "x' OR '1'='1"}}, {}},
      {"SELECT ID FROM T WHERE ID IN (:A, :B) ORDER BY ID", {{"A", 3}, {"B", 1}}, {"1", "3"}},
      {"SELECT #SELECT(ti,NULL:{ID},ELSE:{NOME}) AS C FROM T WHERE ID = 3", {}, {"3"}},
      {"SELECT #SELECT(ti,NULL:{ID},ELSE:{NOME}) AS C FROM T WHERE ID = 3", {{"ti", 1}}, {"gama"}},
  };
  for (const auto& c : cases) {
    auto r = Run(c.sql, c.values);
    std::vector<std::string> got;
    for (const auto& row : r.Rows) got.push_back(VarToStr(row[0]));
    EXPECT_EQ(got, c.want) << GetParam() << ": " << c.sql;
  }
}

TEST_P(DbEngine, ValuesComeBackTyped) {
  auto r = Run("SELECT ID, NOME, VALOR, ATIVO, DIA, MOMENTO FROM T WHERE ID = 1");
  ASSERT_EQ(r.Rows.size(), 1u);
  const auto& row = r.Rows[0];
  EXPECT_EQ(row[0].AsInteger(), 1);
  EXPECT_EQ(row[1].AsString(), "A\xC7\xC3O");
  EXPECT_DOUBLE_EQ(row[2].AsFloat(), 1.5);
  EXPECT_EQ(row[3].Type(), VarType::Boolean);
  EXPECT_TRUE(row[3].AsBoolean());
  EXPECT_EQ(row[4].Type(), VarType::DateTime);
  // A DATE comes back as a date-time at midnight.
  EXPECT_EQ(row[4].AsDateTime(), EncodeDate(2026, 12, 13));
  EXPECT_EQ(row[5].AsDateTime(), EncodeDateTime({2026, 12, 13, 14, 5, 0, 0}));
  std::vector<int> codes;
  for (const auto& c : r.Columns) codes.push_back(static_cast<int>(c.TypeCode));  // the codes hosts report
  // In column order: ID 3, NOME 1, VALOR 6, ATIVO 5, DIA 9, MOMENTO 11, the same on both engines.
  EXPECT_EQ(codes, (std::vector<int>{3, 1, 6, 5, 9, 11}));
  EXPECT_TRUE(Run("SELECT VALOR FROM T WHERE ID = 2").Rows[0][0].IsNull());
}

TEST_P(DbEngine, InsertReturnsItsKeyAndErrorsCarryTheEngineMessage) {
  conn_->ExecScript(GetParam() == "sqlite"
                        ? "CREATE TABLE L (K INTEGER PRIMARY KEY AUTOINCREMENT, M VARCHAR(100), D TIMESTAMP)"
                        : "CREATE TABLE L (K SERIAL PRIMARY KEY, M VARCHAR(100), D TIMESTAMP)");
  // #RETURN(K) makes the insert give back a row holding the generated key, which is 1 in a new
  // table.
  auto r = Run("INSERT INTO L (M, D) VALUES (:M, #NOW())#RETURN(K);", {{"M", "falhou"}});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0][0].AsInteger(), 1);
  auto back = Run("SELECT D FROM L");
  EXPECT_EQ(back.Rows[0][0].AsDateTime(), EncodeDateTime({2026, 12, 14, 10, 0, 0, 0}));
  EXPECT_THROW(Run("SELECT * FROM NAO_EXISTE"), Exception);
}

// Fractions of a second come back as written, whatever number of digits the
// engine prints (PostgreSQL drops trailing zeros and keeps microseconds).
TEST_P(DbEngine, FractionsOfASecondSurviveTheRoundTrip) {
  conn_->ExecScript("CREATE TABLE F (ID INTEGER, D TIMESTAMP)");
  // 120 may be printed as .12, while 7 needs its leading zeros: .007 read as .7 would give 700 ms.
  for (int ms : {500, 120, 7, 999}) {
    TDateTime at = EncodeDateTime({2026, 12, 13, 14, 5, 1, ms});
    Run("INSERT INTO F (ID, D) VALUES (:ID, :D)", {{"ID", ms}, {"D", Variant(at)}});
    auto back = Run("SELECT D FROM F WHERE ID = :ID", {{"ID", ms}});
    ASSERT_EQ(back.Rows.size(), 1u);
    ASSERT_EQ(back.Rows[0][0].Type(), VarType::DateTime) << ms;
    EXPECT_EQ(back.Rows[0][0].AsDateTime(), at) << GetParam() << ": " << ms << " ms";
  }
  // Stored with fewer or more digits than three.
  conn_->ExecScript("INSERT INTO F VALUES (1, '2026-12-13 14:05:01.5'); INSERT INTO F VALUES (2, '2026-12-13 14:05:01.123456')");
  auto r = Run("SELECT D FROM F WHERE ID IN (1, 2) ORDER BY ID");
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0][0].AsDateTime(), EncodeDateTime({2026, 12, 13, 14, 5, 1, 500}));
  ASSERT_EQ(r.Rows[1][0].Type(), VarType::DateTime);
  // Digits past the millisecond are lost: .123456 reads back as 123 ms.
  EXPECT_EQ(r.Rows[1][0].AsDateTime(), EncodeDateTime({2026, 12, 13, 14, 5, 1, 123}));
}

TEST_P(DbEngine, RollbackUndoesTheTransaction) {
  conn_->Begin();
  Run("DELETE FROM T");
  conn_->Rollback();
  EXPECT_EQ(Run("SELECT ID FROM T").Rows.size(), 3u);
}

// Text values with a zero byte are refused where they would be cut; binary
// columns take any bytes and give them back as they were.
TEST_P(DbEngine, BinaryValuesAndZeroBytes) {
  conn_->ExecScript(GetParam() == "sqlite" ? "CREATE TABLE B (ID INTEGER, D BLOB, T VARCHAR(40))"
                                           : "CREATE TABLE B (ID INTEGER, D BYTEA, T VARCHAR(40))");
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // These six characters look like an escape sequence and a closing quote, yet must be stored as
  // plain bytes.
  bytes += "\\x00'\\";
  if (GetParam() == "postgresql") {
    Run("INSERT INTO B (ID, D) VALUES (1, :D)", {{"D", bytes}});
    auto r = Run("SELECT D FROM B WHERE ID = 1");
    ASSERT_EQ(r.Rows.size(), 1u);
    EXPECT_EQ(r.Rows[0][0].AsString(), bytes);
    EXPECT_EQ(r.Columns[0].TypeCode, TFieldTypeCode::Blob);
    // The explicit length 3 keeps the zero byte; built from the literal alone, the string would
    // end at "a".
    EXPECT_EQ(MessageOf([&] { Run("INSERT INTO B (ID, T) VALUES (2, :T)", {{"T", std::string("a\0b", 3)}}); }),
              "Valor com byte zero n\xE3o pode ser gravado como texto (par\xE2metro $1)");
    EXPECT_TRUE(Run("SELECT ID FROM B WHERE ID = 2").Rows.empty()) << "nothing cut was stored";
  }
  // A text that expands to nothing runs as nothing on both engines.
  EXPECT_TRUE(Run("[SELECT :X]").Rows.empty());
}

// The database file holds the carriers' passwords: it and its companions are
// created private, whatever the process's umask.
TEST(SqliteFile, CreatedPrivate) {
  TTestDatabase db = TTestDatabase::Make("sqlite", "mode");
  // With umask 022 a file created with mode 0644 would stay readable by others, so 0600 has to
  // come from OpenDatabase. The umask is process-wide and is put back right after opening.
  const mode_t old = ::umask(022);
  auto conn = OpenDatabase(db.Spec);
  ::umask(old);
  // The write brings the -wal and -shm files into being, and conn stays open because SQLite
  // normally removes them when the last connection closes.
  conn->ExecScript("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (1)");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((db.Spec + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

// These strings are also what the tests compare GetParam() with, and they become the suffix of
// each test's name.
INSTANTIATE_TEST_SUITE_P(Engines, DbEngine, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
