// The parameter dialog's saved sets on both engines: each user reads, replaces
// and deletes only their own rows, and a set's bytes (a recordset stream,
// zero bytes and all) come back as they went in.
#include <gtest/gtest.h>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "testing/db_fixture.h"
#include "testing/error_message.h"

namespace {

const char kGrava[] = "quintaris.configuracoes.gravaparam";
const char kLer[] = "quintaris.configuracoes.lerparam";
const char kDelete[] = "QUINTARIS.CONFIGURACOES.DELETEPARAM";
const char kKey[] = "SavedMethods\\QUINTARIS!TESTES.VOLUMES.LISTA0";

class ParamSets : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "paramsets");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    ASSERT_TRUE(EnsureErpDatabase(*server_));
  }
  void Save(const std::string& user, const std::string& name, const std::string& value,
            const std::string& key = kKey) {
    TCallUserScope as(user);
    server_->Call(kGrava, {{"PARAMETRO", name}, {"TIPO", "M"}, {"CHAVE", key}, {"VALOR_M", value}});
  }
  // The stored value, or "(none)".
  std::string Read(const std::string& user, const std::string& name, const std::string& key = kKey) {
    TCallUserScope as(user);
    TCallResult r = server_->Call(kLer, {{"PARAMETRO", name}, {"TIPO", "M"}, {"CHAVE", key}});
    if (r.Rows.empty()) return "(none)";
    EXPECT_EQ(r.Rows.size(), 1u);
    for (size_t i = 0; i < r.Columns.size(); ++i)
      if (r.Columns[i] == "VALOR_M") return VarToStr(r.Rows[0][i]);
    ADD_FAILURE() << "no VALOR_M";
    return {};
  }
  void Delete(const std::string& user, const std::string& path) {
    TCallUserScope as(user);
    server_->Call(kDelete, {{"", path}});
  }
  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
};

TEST_P(ParamSets, EachUserReadsAndReplacesOnlyTheirOwnSets) {
  Save("ana", "MRU", "< Padr\xE3o >\r\nsemana\r\n0");
  Save("ana", "semana", "valor da ana");
  Save("bia", "semana", "valor da bia");
  EXPECT_EQ(Read("ana", "semana"), "valor da ana");
  EXPECT_EQ(Read("bia", "semana"), "valor da bia");
  EXPECT_EQ(Read("bia", "MRU"), "(none)");
  EXPECT_EQ(Read("ana", "semana", "SavedMethods\\OUTRO.METODO0"), "(none)");
  // A second save replaces the first, for its user only.
  Save("ana", "semana", "outro valor");
  EXPECT_EQ(Read("ana", "semana"), "outro valor");
  EXPECT_EQ(Read("bia", "semana"), "valor da bia");
  // Outside a served call the store's user is the server's own.
  EXPECT_EQ(Read("", "semana"), "(none)");
}

TEST_P(ParamSets, ASetsBytesComeBackAsTheyWent) {
  std::string bytes("ORV\0\x01\x81\xE7\xFF\r\n'; DROP TABLE PARAMETROS_SALVOS; --", 45);
  for (int i = 0; i < 256; ++i) bytes += char(i);
  Save("ana", "bytes", bytes);
  EXPECT_EQ(Read("ana", "bytes"), bytes);
}

TEST_P(ParamSets, DeleteTakesTheNameAfterTheLastBackslashAndOnlyTheCallersSet) {
  Save("ana", "semana", "a");
  Save("ana", "mes", "b");
  Save("bia", "semana", "c");
  // The key alone is read as a fallback; a delete clears it too.
  Save("ana", "semana", "antigo", "SavedMethods\\QUINTARIS!TESTES.VOLUMES.LISTA");
  Delete("ana", "SavedMethods\\QUINTARIS!TESTES.VOLUMES.LISTA\\semana");
  EXPECT_EQ(Read("ana", "semana"), "(none)");
  EXPECT_EQ(Read("ana", "semana", "SavedMethods\\QUINTARIS!TESTES.VOLUMES.LISTA"), "(none)");
  EXPECT_EQ(Read("ana", "mes"), "b");
  EXPECT_EQ(Read("bia", "semana"), "c");
  for (const char* bad : {"semana", "\\semana", "SavedMethods\\X\\"})
    EXPECT_NE(MessageOf([&] { Delete("ana", bad); }).find("inv\xE1lido"), std::string::npos) << bad;
}

// A database made before the store existed lacks its table: the next start
// makes it (and its unique key), keeping the data already there.
TEST_P(ParamSets, AnOlderDatabaseGetsTheTableOnItsNextStart) {
  OpenDatabase(db_.Spec)->ExecScript("DROP TABLE PARAMETROS_SALVOS");
  const size_t branches = server_->Sql("SELECT FILIAL FROM FILIAIS", {}).Rows.size();
  ASSERT_GT(branches, 0u);
  server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
  InstallErpModel(*server_);
  EXPECT_FALSE(EnsureErpDatabase(*server_)) << "an existing database is not made again";
  EXPECT_EQ(server_->Sql("SELECT FILIAL FROM FILIAIS", {}).Rows.size(), branches);
  Save("ana", "semana", "a");
  Save("ana", "semana", "b");
  EXPECT_EQ(Read("ana", "semana"), "b");
  // The unique key came with the table.
  const char* insert =
      "INSERT INTO PARAMETROS_SALVOS (USUARIO, CHAVE, PARAMETRO, TIPO) VALUES ('ana', 'k', 'p', 'M')";
  server_->Sql(insert, {});
  EXPECT_NE(MessageOf([&] { server_->Sql(insert, {}); }), "<no error>");
  // A further start finds everything in place.
  EXPECT_FALSE(EnsureErpDatabase(*server_));
  EXPECT_EQ(Read("ana", "semana"), "b");
}

INSTANTIATE_TEST_SUITE_P(Engines, ParamSets, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
