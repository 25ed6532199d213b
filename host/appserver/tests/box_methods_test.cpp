// The boxes of an operation read (CONSULTACAIXAS) and saved (ALTERACAIXAS) in
// the server on both engines: a save run twice with a box it adds stores that
// box once, or not at all once the screen deleted it again; a change to a box
// deleted since the read is refused naming the box by its place; a save of a
// screen never undoes a later save of it, and two copies of one save at once
// both succeed.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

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
    return Answer(server_->CallRows(kAltera, {RowParams(params)}), "MESSAGE");
  }
  // One value of a call's answer, "" when it has none.
  static std::string Answer(const TCallResult& r, const std::string& column) {
    for (size_t i = 0; i < r.Columns.size() && !r.Rows.empty(); ++i)
      if (r.Columns[i] == column) return VarToStr(r.Rows[0][i]);
    return {};
  }
  // Marks the parameters as save `number` of the screen `screen`.
  static void SaveOf(TorvRecordset& params, const std::string& screen, int number) {
    params.First();
    params.SetFieldValue("CHAVE_TELA", Variant(screen));
    params.SetFieldValue("GRAVACAO", number);
    params.Post();
  }
  static void AddBox(TorvRecordset& params, int type, double weight, const std::string& key) {
    EditBoxes(params, [&](TorvRecordset& boxes) {
      boxes.Append();
      boxes.SetFieldValue("TIPO_VOLUME", type);
      boxes.SetFieldValue("PESO", weight);
      boxes.SetFieldValue("CHAVE_INCLUSAO", Variant(key));
      boxes.PostAppended();
    });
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
  EXPECT_EQ(server_->Sql("SELECT PESO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 56", {}).Rows.size(), 1u);
  // The key stays known as deleted: the first save, arriving once more
  // (late), does not bring the box back.
  EXPECT_EQ(Save(*first), "");
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
}

// A key the screen deleted before any call stored its box is remembered too:
// the call that adds it, arriving after the one that deleted it, adds nothing.
TEST_P(BoxMethods, ANewBoxDeletedBeforeItsSaveArrivedIsNotAddedByIt) {
  const std::string key = "Mn4Bv7Cx1Za9Sd3Fg6Hj2Kl5Qw8Er0Ty";
  auto late = Read();
  auto deleting = Read();
  AddBox(*late, 3, 3.5, key);
  deleting->SetFieldValue("CHAVES_EXCLUIDAS", Variant(key));
  deleting->Post();
  EXPECT_EQ(Save(*deleting), "");
  EXPECT_EQ(Save(*late), "");
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
}

// The saves of one screen carry its key and a number that grows: a save
// whose number is not above the last one applied (the same save again, or
// one that arrived after a later one) writes nothing and is answered as a
// success; a refused save is not applied, so its number stays free.
TEST_P(BoxMethods, ASaveOfAScreenNeverUndoesALaterSaveOfIt) {
  const std::string screen = "Tl8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze";
  auto weigh = [&](double first, int number) {
    auto params = Read();
    EditBoxes(*params, [&](TorvRecordset& boxes) {
      boxes.First();
      boxes.SetFieldValue("PESO", first);
      boxes.Post();
    });
    SaveOf(*params, screen, number);
    return Save(*params);
  };
  const struct {
    const char* name;
    double weight;
    int number;
    const char* message;
    const char* weights;
  } saves[] = {
      {"the later save first", 9, 2, "", "9 2"},
      {"the earlier save late", 5, 1, "", "9 2"},
      {"the later save again", 7, 2, "", "9 2"},
      {"a refused save", 0, 3, "Volume 1 de 2: o peso deve ser maior que zero.", "9 2"},
      {"its number once more", 6, 3, "", "6 2"},
  };
  for (const auto& c : saves) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(weigh(c.weight, c.number), c.message);
    EXPECT_EQ(Column("PESO"), c.weights);
  }
  // Another screen's numbers are its own.
  auto other = Read();
  EditBoxes(*other, [](TorvRecordset& boxes) {
    boxes.Last();
    boxes.SetFieldValue("PESO", 4.0);
    boxes.Post();
  });
  SaveOf(*other, "Other8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr", 1);
  EXPECT_EQ(Save(*other), "");
  EXPECT_EQ(Column("PESO"), "6 4");
}

// Two copies of one save that adds a box, sent at once on connections of
// their own: both are answered with the save's outcome (success) and the box
// is stored once. Tried a number of times, each a new screen's first save.
TEST_P(BoxMethods, TwoCopiesOfOneSaveAtOnceBothSucceedAndStoreTheBoxOnce) {
  constexpr int kTrials = 30;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    auto params = Read();
    const std::string n = std::to_string(trial);
    AddBox(*params, 100 + trial, 1.5, "Copy" + n + "Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9");
    SaveOf(*params, "Screen" + n + "Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr", 1);
    // Each copy its own request, as two connections would carry it.
    params->First();
    const std::vector<TParamList> requests[2] = {{RowParams(*params)}, {RowParams(*params)}};
    std::string answers[2];
    std::latch start(2);
    std::thread copies[2];
    for (int i = 0; i < 2; ++i)
      copies[i] = std::thread([&, i] {
        start.arrive_and_wait();
        try {
          TCallResult r = server_->CallRows(kAltera, requests[i]);
          answers[i] = Answer(r, "ANERROROCCURRED") + Answer(r, "MESSAGE");
        } catch (const std::exception& e) {
          answers[i] = std::string("raised: ") + e.what();
        }
      });
    for (std::thread& t : copies) t.join();
    EXPECT_EQ(answers[0], "");
    EXPECT_EQ(answers[1], "");
    EXPECT_EQ(server_->Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = " + std::to_string(100 + trial),
                           {})
                  .Rows.size(),
              1u);
  }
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
  params->First();
  TCallResult r = server_->CallRows(kAltera, {RowParams(*params)});
  EXPECT_EQ(Answer(r, "MESSAGE"),
            "Volume 2 de 2 foi exclu\xED" "do por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.");
  EXPECT_EQ(Answer(r, "CAIXA_RECUSADA"), "2");
  EXPECT_EQ(Column("PESO"), "1");
}

// A database made before saves were ordered lacks the table of the screens'
// saves (and an older one that of the new boxes' keys): the next start makes
// them, and the saves of a screen are ordered there.
TEST_P(BoxMethods, AnOlderDatabaseGetsTheTablesOfTheSavesOnItsNextStart) {
  OpenDatabase(db_.Spec)->ExecScript("DROP TABLE VOLUMES_EVENTO_GRAVACOES; DROP TABLE VOLUMES_EVENTO_INCLUSOES");
  server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
  InstallErpModel(*server_);
  EXPECT_FALSE(EnsureErpDatabase(*server_)) << "an existing database is not made again";
  InstallServeMethods(*server_, "");
  const std::string screen = "Ol8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze";
  auto later = Read(), earlier = Read();
  AddBox(*later, 3, 9, "Ol3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0Xc");
  AddBox(*earlier, 3, 3.5, "Ol3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0Xc");
  SaveOf(*later, screen, 2);
  SaveOf(*earlier, screen, 1);
  EXPECT_EQ(Save(*later), "");
  EXPECT_EQ(Save(*earlier), "");
  EXPECT_EQ(Column("PESO"), "1 2 9");
}

INSTANTIATE_TEST_SUITE_P(Engines, BoxMethods, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
