// The boxes of an operation read (CONSULTACAIXAS) and saved (ALTERACAIXAS) in
// the server on both engines: a save run twice with a box it adds stores that
// box once, or not at all once the screen deleted it again, and a change to
// a box deleted since the read is refused.
#include <gtest/gtest.h>

#include "host/appserver/appserver.h"
#include "host/appserver/call_records.h"
#include "host/appserver/erp_model.h"
#include "host/appserver/serve.h"
#include "platform/rtl/text.h"
#include "server/common/streams/orvStream.h"
#include "testing/db_fixture.h"

namespace {

const char kConsulta[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS";
const char kAltera[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.ALTERACAIXAS";

class BoxMethods : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "caixas");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    ASSERT_TRUE(EnsureErpDatabase(*server_));
    InstallServeMethods(*server_, "");
    for (int type : {1, 2})
      server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (55, 'S', " +
                       std::to_string(type) + ", " + std::to_string(type) + ")",
                   {});
  }
  // The operation as read, as the parameters of the save.
  std::unique_ptr<TorvRecordset> Read() {
    bool more = false;
    auto read = ResultRecordset(kConsulta, server_->CallRows(kConsulta, {{{"", 55}, {"", "S"}}}), 0, more);
    std::string rows;
    read->SetKeepLongValues(true);
    read->SaveToString(rows);
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName(kAltera);
    params->SetKeepLongValues(true);  // the read list and the deleted keys travel as written
    params->LoadFromString(rows);
    params->First();
    return params;
  }
  // Edits the boxes of the parameters' row.
  static void EditBoxes(TorvRecordset& params, const std::function<void(TorvRecordset&)>& edit) {
    auto boxes = params.NestedRecordset("CAIXAS");
    edit(*boxes);
    std::string edited;
    boxes->SaveToString(edited);
    params.WriteField(params.FieldIndex("CAIXAS"), Variant(edited));
    params.Post();
  }
  // What the save answered: its MESSAGE, or "" when it has nothing to say.
  std::string Save(TorvRecordset& params) {
    params.First();
    TCallResult r = server_->CallRows(kAltera, {RowParams(params)});
    for (size_t i = 0; i < r.Columns.size() && !r.Rows.empty(); ++i)
      if (r.Columns[i] == "MESSAGE") return VarToStr(r.Rows[0][i]);
    return {};
  }
  std::string Column(const char* name) {
    std::string all;
    for (const auto& row : server_->Sql(std::string("SELECT ") + name +
                                            " FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55 ORDER BY VOLUME_EVENTO",
                                        {})
                               .Rows)
      all += (all.empty() ? "" : " ") + VarToStr(row[0]);
    return all;
  }
  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
};

TEST_P(BoxMethods, ASaveRunTwiceStoresTheBoxItAddsOnce) {
  auto params = Read();
  EditBoxes(*params, [](TorvRecordset& boxes) {
    boxes.Append();
    boxes.SetFieldValue("TIPO_VOLUME", 3);
    boxes.SetFieldValue("PESO", 3.5);
    boxes.SetFieldValue("CHAVE_INCLUSAO", Variant("Qw3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0Xc"));
    boxes.PostAppended();
  });
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Save(*params), "") << run;
    EXPECT_EQ(Column("TIPO_VOLUME"), "1 2 3") << run;
  }
  EXPECT_EQ(Column("PESO"), "1 2 3.5");
}

// The clerk adds a box and saves; the answer is lost, the clerk deletes the
// new box on the screen and saves again, sending its key: the stored box and
// its key go. A key naming another operation's box deletes nothing.
TEST_P(BoxMethods, ARepeatedSaveDeletesTheBoxItsEarlierCallAddedWhenTheScreenDeletedIt) {
  const std::string key = "Qw3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0Xc";
  auto first = Read();
  auto retry = Read();  // the boxes as read: the new one deleted again
  EditBoxes(*first, [&](TorvRecordset& boxes) {
    boxes.Append();
    boxes.SetFieldValue("TIPO_VOLUME", 3);
    boxes.SetFieldValue("PESO", 3.5);
    boxes.SetFieldValue("CHAVE_INCLUSAO", Variant(key));
    boxes.PostAppended();
  });
  ASSERT_EQ(Save(*first), "");
  ASSERT_EQ(Column("TIPO_VOLUME"), "1 2 3");
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (56, 'S', 4, 4)", {});
  server_->Sql("INSERT INTO VOLUMES_EVENTO_INCLUSOES (CHAVE_INCLUSAO, VOLUME_EVENTO) "
               "SELECT 'other', VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 56",
               {});
  retry->SetFieldValue("CHAVES_EXCLUIDAS", Variant(key + ";other"));
  retry->Post();
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Save(*retry), "") << run;
    EXPECT_EQ(Column("TIPO_VOLUME"), "1 2") << run;
  }
  EXPECT_EQ(server_->Sql("SELECT CHAVE_INCLUSAO FROM VOLUMES_EVENTO_INCLUSOES", {}).Rows.size(), 1u);
  EXPECT_EQ(server_->Sql("SELECT PESO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 56", {}).Rows.size(), 1u);
}

TEST_P(BoxMethods, AChangeToABoxDeletedSinceTheReadIsRefusedNamingIt) {
  auto params = Read();
  const std::string numbers = Column("VOLUME_EVENTO");
  const std::string second = numbers.substr(numbers.find(' ') + 1);
  server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = " + second, {});
  EditBoxes(*params, [](TorvRecordset& boxes) {
    for (boxes.First(); !boxes.Eof(); boxes.Next()) {
      boxes.SetFieldValue("PESO", 9.0);
      boxes.Post();
    }
  });
  EXPECT_EQ(Save(*params), "Volume " + second +
                               " foi exclu\xED" "do por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.");
  EXPECT_EQ(Column("PESO"), "1");
}

INSTANTIATE_TEST_SUITE_P(Engines, BoxMethods, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
