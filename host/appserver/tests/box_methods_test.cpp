// The boxes of an operation read (CONSULTACAIXAS) and saved (ALTERACAIXAS) in
// the server on both engines: a save run twice with a box it adds stores that
// box once, or not at all once the screen deleted it again; a change to a box
// deleted since the read is refused naming the box by its place; a save of a
// screen never undoes a later save of it, and two copies of one save at once
// both succeed, whatever the database server's default isolation; a save
// changes a field only where the stored value is what its screen knew; what
// no screen sends, what the server cannot store as sent or check against
// what its screen knew, is refused, nothing written, while a value already
// stored never stops a save that leaves it; a deleted key counts only for
// the screen that listed it; a screen that added over a thousand boxes and
// deleted some saves; a save carrying more than its operation holds is
// refused at once, and what a save keeps is a digest; a screen open across
// the upgrade repeats its last save; two screens saving one box at once
// store one of them; the boxes are found through the index on their
// operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <future>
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
  std::unique_ptr<TorvRecordset> Read(int operation = 55) {
    bool more = false;
    auto read = ResultRecordset(kConsulta, server_->CallRows(kConsulta, {{{"", operation}, {"", "S"}}}), 0, more);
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
  // What the save answered when the values `over` replace the row's own
  // parameters of those names: a save sent by hand.
  std::string SaveWith(TorvRecordset& params, const TParamList& over) { return Answer(SendWith(params, over), "MESSAGE"); }
  TCallResult SendWith(TorvRecordset& params, const TParamList& over) {
    params.First();
    TParamList sent = RowParams(params);
    for (const auto& [name, value] : over) {
      auto it = std::find_if(sent.begin(), sent.end(), [&](const auto& p) { return SameText(p.first, name); });
      if (it != sent.end()) it->second = value;
      else sent.emplace_back(name, value);
    }
    return server_->CallRows(kAltera, {sent});
  }
  // One value of a call's answer, "" when it has none.
  static std::string Answer(const TCallResult& r, const std::string& column) {
    for (size_t i = 0; i < r.Columns.size() && !r.Rows.empty(); ++i)
      if (r.Columns[i] == column) return VarToStr(r.Rows[0][i]);
    return {};
  }
  // Marks the parameters as save `number` of the screen `screen`.
  static void SaveOf(TorvRecordset& params, const std::string& screen, const Variant& number) {
    params.First();
    params.SetFieldValue("CHAVE_TELA", Variant(screen));
    params.SetFieldVariant(params.FieldIndex("GRAVACAO"), number);
    params.Post();
  }
  // Sets a field of the box at `position` (from 1) of the parameters.
  static void Edit(TorvRecordset& params, int position, const char* field, const Variant& value) {
    EditBoxes(params, [&](TorvRecordset& boxes) {
      boxes.SetRecNo(position - 1);
      boxes.SetFieldVariant(boxes.FieldIndex(field), value);
      boxes.Post();
    });
  }
  // Deletes the box at `position` (from 1) of the parameters.
  static void Delete(TorvRecordset& params, int position) {
    EditBoxes(params, [&](TorvRecordset& boxes) {
      boxes.SetRecNo(position - 1);
      boxes.Delete();
    });
  }
  // How many rows `sql` counts (its first column, as text).
  std::string Count(const std::string& sql) { return VarToStr(server_->Sql(sql, {}).Rows.at(0).at(0)); }
  // Two saves sent at once, each its own request as two connections would
  // carry it: what each was answered (ANERROROCCURRED, MESSAGE and
  // CAIXA_RECUSADA, "|" between them), or what it raised.
  std::array<std::string, 2> AtOnce(TorvRecordset& first, TorvRecordset& second) {
    first.First();
    second.First();
    const std::vector<TParamList> requests[2] = {{RowParams(first)}, {RowParams(second)}};
    std::array<std::string, 2> answers;
    std::latch start(2);
    std::thread saves[2];
    for (int i = 0; i < 2; ++i)
      saves[i] = std::thread([&, i] {
        start.arrive_and_wait();
        try {
          TCallResult r = server_->CallRows(kAltera, requests[i]);
          answers[size_t(i)] =
              Answer(r, "ANERROROCCURRED") + "|" + Answer(r, "MESSAGE") + "|" + Answer(r, "CAIXA_RECUSADA");
        } catch (const std::exception& e) {
          answers[size_t(i)] = std::string("raised: ") + e.what();
        }
      });
    for (std::thread& t : saves) t.join();
    return answers;
  }
  // Two copies of one save that adds a box, sent at once on connections of
  // their own, `trials` times, each a new screen's first save: both are
  // answered with the save's outcome (success) and the box is stored once.
  void TwoCopiesOfOneSaveAtOnce(int trials) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(trial);
      auto params = Read();
      const std::string n = std::to_string(trial);
      AddBox(*params, 100 + trial, 1.5, "Copy" + n + "Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9");
      SaveOf(*params, "Screen" + n + "Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr", 1);
      const auto answers = AtOnce(*params, *params);
      EXPECT_EQ(answers[0], "||");
      EXPECT_EQ(answers[1], "||");
      EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = " + std::to_string(100 + trial)), "1");
    }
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
  // Adds `count` boxes of type 3 at once, their keys `prefix` and a number.
  static void AddBoxes(TorvRecordset& params, int count, const std::string& prefix) {
    EditBoxes(params, [&](TorvRecordset& boxes) {
      for (int i = 0; i < count; ++i) {
        boxes.Append();
        boxes.SetFieldValue("TIPO_VOLUME", 3);
        boxes.SetFieldValue("PESO", 3.0);
        boxes.SetFieldValue("CHAVE_INCLUSAO", Variant(prefix + std::to_string(i)));
        boxes.PostAppended();
      }
    });
  }
  // `count` keys made of `prefix` and a number, ";" between them.
  static std::string Keys(int count, const std::string& prefix) {
    std::string keys;
    for (int i = 0; i < count; ++i) keys += (i ? ";" : "") + prefix + std::to_string(i);
    return keys;
  }
  // Everything a save may write: the boxes, the screens' saves, what each
  // screen wrote, the new boxes' keys.
  std::string Stored() {
    std::string all;
    for (const char* query :
         {"SELECT VOLUME_EVENTO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO FROM VOLUMES_EVENTO ORDER BY VOLUME_EVENTO",
          "SELECT CHAVE_TELA, GRAVACAO, COD_OPERACAO, CONTEUDO_APLICADO FROM VOLUMES_EVENTO_GRAVACOES ORDER BY CHAVE_TELA",
          "SELECT CHAVE_TELA, VOLUME_EVENTO, GRAVADA FROM VOLUMES_EVENTO_GRAVADOS ORDER BY CHAVE_TELA, VOLUME_EVENTO",
          "SELECT * FROM VOLUMES_EVENTO_INCLUSOES ORDER BY CHAVE_INCLUSAO"}) {
      for (const auto& row : server_->Sql(query, {}).Rows) {
        for (const Variant& v : row) all += (v.IsClear() ? "-" : VarToStr(v)) + " ";
        all += "\n";
      }
      all += "--\n";
    }
    return all;
  }
  // Operation 55 made again: boxes of types 1 and 2, weighing 1 and 2.
  void TwoBoxes() {
    server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55", {});
    for (int type : {1, 2})
      server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (55, 'S', " +
                       std::to_string(type) + ", " + std::to_string(type) + ")",
                   {});
  }
  // What the release before kept of a save it applied: all the save sent,
  // each part its length, ":" and itself (a number in ten-thousandths).
  static std::string WholeContent(TorvRecordset& params) {
    params.First();
    auto boxes = params.NestedRecordset("CAIXAS");
    std::string content;
    auto add = [&](const std::string& part) { content += std::to_string(part.size()) + ":" + part; };
    auto text = [](const Variant& v) { return v.IsClear() ? std::string() : VarToStr(v); };
    add(std::to_string(boxes->RecordCount()));
    for (int32_t i = 0; i < boxes->RecordCount(); ++i) {
      boxes->SetRecNo(i);
      const Variant number = boxes->FieldValue("VOLUME_EVENTO");
      add(number.IsClear() ? "" : std::to_string(number.AsInt64()));
      for (const char* field : {"TIPO_VOLUME", "ALTURA", "LARGURA", "COMPRIMENTO", "PESO"}) {
        const Variant v = boxes->FieldValue(field);
        add(v.IsClear() ? "" : std::to_string(std::llround(v.AsFloat() * 10000)));
      }
      add(text(boxes->FieldValue("LIDA")));
      add(text(boxes->FieldValue("CHAVE_INCLUSAO")));
    }
    add(text(params.FieldValue("CAIXAS_LIDAS")));
    add(text(params.FieldValue("CHAVES_EXCLUIDAS")));
    return content;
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

// The saves of one screen carry its key and a number that grows: the save
// applied last, sent again (its answer lost), writes nothing and is
// answered as a success; any other save whose number is not above it (one
// that arrived after a later one, or another with its number) is refused
// and writes nothing; a refused save is not applied, so its number stays
// free.
TEST_P(BoxMethods, ASaveOfAScreenNeverUndoesALaterSaveOfIt) {
  const std::string screen = "Tl8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze";
  std::unique_ptr<TorvRecordset> last;  // the save sent last
  auto weigh = [&](double first, int number) {
    last = Read();
    Edit(*last, 1, "PESO", first);
    SaveOf(*last, screen, number);
    return Save(*last);
  };
  auto late = [](int number, int applied) {
    return "A grava\xE7\xE3o " + std::to_string(number) + " desta tela n\xE3o \xE9 posterior \xE0 \xFAltima aplicada (" +
           std::to_string(applied) + ") nem a repete: nada foi gravado. Reabra a tela.";
  };
  EXPECT_EQ(weigh(9, 2), "");
  EXPECT_EQ(Save(*last), "") << "the later save sent again";
  EXPECT_EQ(Column("PESO"), "9 2");
  const struct {
    const char* name;
    double weight;
    int number;
    std::string message;
    const char* weights;
  } saves[] = {
      {"the earlier save late", 5, 1, late(1, 2), "9 2"},
      {"another save with the later one's number", 7, 2, late(2, 2), "9 2"},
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

// Two copies of one save that adds a box, sent at once: both succeed and the
// box is stored once.
TEST_P(BoxMethods, TwoCopiesOfOneSaveAtOnceBothSucceedAndStoreTheBoxOnce) { TwoCopiesOfOneSaveAtOnce(30); }

// The same on a PostgreSQL whose transactions are repeatable read unless a
// call says otherwise: the copy that waited for the other does not fail on
// the row the other changed.
TEST_P(BoxMethods, TwoCopiesOfOneSaveAtOnceBothSucceedWhateverTheServersDefaultIsolation) {
  if (GetParam() != "postgresql") GTEST_SKIP() << "SQLite has no isolation levels to choose";
  ASSERT_EQ(db_.Spec.back(), '\'');  // options='-csearch_path=...'
  const std::string spec = db_.Spec.substr(0, db_.Spec.size() - 1) + " -cdefault_transaction_isolation=repeatable\\\\ read'";
  server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, spec);
  InstallErpModel(*server_);
  InstallServeMethods(*server_, "");
  ASSERT_EQ(VarToStr(server_->Sql("SHOW default_transaction_isolation", {}).Rows.at(0).at(0)), "repeatable read");
  TwoCopiesOfOneSaveAtOnce(30);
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

// A database made before saves were ordered lacks the tables of the screens'
// saves (and an older one that of the new boxes' keys); one made by an
// earlier release has the screens' table in its first form (a 4-byte save
// number, no operation, a row of a screen open across the upgrade), the new
// boxes' keys without their screens and no index on the boxes' operation. The next start makes what is missing,
// widens the number, and the saves of a screen are ordered there; the
// screen open across the upgrade saves on, its key now its operation's.
TEST_P(BoxMethods, AnOlderDatabaseGetsTheTablesOfTheSavesOnItsNextStart) {
  const struct {
    const char* name;
    const char* script;
  } olders[] = {
      {"before saves were ordered",
       "DROP TABLE VOLUMES_EVENTO_GRAVACOES; DROP TABLE VOLUMES_EVENTO_GRAVADOS; DROP TABLE VOLUMES_EVENTO_INCLUSOES; "
       "DROP INDEX VOLUMES_EVENTO_OPERACAO"},
      {"the release before",
       "DROP TABLE VOLUMES_EVENTO_GRAVACOES; DROP TABLE VOLUMES_EVENTO_GRAVADOS; DROP INDEX VOLUMES_EVENTO_OPERACAO; "
       "DROP TABLE VOLUMES_EVENTO_INCLUSOES; "
       "CREATE TABLE VOLUMES_EVENTO_INCLUSOES (CHAVE_INCLUSAO VARCHAR(40) PRIMARY KEY, VOLUME_EVENTO INTEGER NOT NULL); "
       "CREATE TABLE VOLUMES_EVENTO_GRAVACOES (CHAVE_TELA VARCHAR(40) PRIMARY KEY, GRAVACAO INTEGER NOT NULL); "
       "INSERT INTO VOLUMES_EVENTO_GRAVACOES VALUES ('Upgrade8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V', 7); "
       "INSERT INTO VOLUMES_EVENTO_GRAVACOES VALUES ('Unsaved8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V', 0)"},
  };
  int round = 0;
  for (const auto& older : olders) {
    SCOPED_TRACE(older.name);
    OpenDatabase(db_.Spec)->ExecScript(older.script);
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    EXPECT_FALSE(EnsureErpDatabase(*server_)) << "an existing database is not made again";
    InstallServeMethods(*server_, "");
    const std::string screen = "Ol8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Z" + std::to_string(round++);
    auto later = Read(), earlier = Read();
    AddBox(*later, 3, 9, "Ol3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0X" + screen.substr(31));
    AddBox(*earlier, 3, 3.5, "Ol3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0X" + screen.substr(31));
    EXPECT_EQ(SaveWith(*later, {{"CHAVE_TELA", Variant(screen)}, {"GRAVACAO", Variant(int64_t(2147483648))}}), "");
    EXPECT_EQ(SaveWith(*earlier, {{"CHAVE_TELA", Variant(screen)}, {"GRAVACAO", Variant(int64_t(2147483647))}}),
              "A grava\xE7\xE3o 2147483647 desta tela n\xE3o \xE9 posterior \xE0 \xFAltima aplicada (2147483648) nem a "
              "repete: nada foi gravado. Reabra a tela.");
    EXPECT_EQ(Column("PESO"), "1 2 9");
    server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = 3", {});
  }
  // A screen open across the upgrade that the older release saved is asked
  // to reopen (what that save wrote is not known; the table shows the
  // case); one it had not saved saves on, its key now this operation's.
  auto params = Read();
  Edit(*params, 1, "PESO", 4.0);
  SaveOf(*params, "Upgrade8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V", 8);
  EXPECT_NE(Save(*params).find("Reabra a tela."), std::string::npos);
  EXPECT_EQ(Column("PESO"), "1 2");
  SaveOf(*params, "Unsaved8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V", 1);
  EXPECT_EQ(Save(*params), "");
  EXPECT_EQ(Column("PESO"), "4 2");
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (56, 'S', 4, 4)", {});
  auto other = Read(56);
  SaveOf(*other, "Unsaved8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V", 2);
  EXPECT_NE(Save(*other), "");
  EXPECT_EQ(Count("SELECT COD_OPERACAO FROM VOLUMES_EVENTO_GRAVACOES WHERE CHAVE_TELA = 'Unsaved8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V'"),
            "55");
}

// Box 1 weighs 1; the clerk types 9 and saves, the save is stored but its
// answer lost; the clerk types 1 back (or 5) and saves again: the box
// weighs what the clerk typed last. The screen's second save knows what
// its first one wrote, though its read is older.
TEST_P(BoxMethods, AValuePutBackAfterALostAnswerIsStored) {
  for (double last : {1.0, 5.0}) {
    SCOPED_TRACE(last);
    const std::string screen = "Back" + std::to_string(int(last)) + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0";
    auto params = Read();
    Edit(*params, 1, "PESO", 9.0);
    SaveOf(*params, screen, 1);
    ASSERT_EQ(Save(*params), "");
    ASSERT_EQ(Column("PESO"), "9 2");
    Edit(*params, 1, "PESO", last);
    SaveOf(*params, screen, 2);
    EXPECT_EQ(Save(*params), "");
    EXPECT_EQ(Column("PESO"), (last == 1 ? "1 2" : "5 2"));
    server_->Sql("UPDATE VOLUMES_EVENTO SET PESO = TIPO_VOLUME WHERE COD_OPERACAO = 55", {});
  }
}

// Two screens read the operation; the other saves first, then this one.
// A field this screen changed is written only where it is stored as this
// screen read it: where the other changed it to something else, the whole
// save is refused naming the box, nothing written; what only the other
// changed stays. A box this screen deleted goes only as this screen read
// it; one the other deleted stays deleted. The same whether the saves are ordered (a screen key and a number:
// a screen given up, whose save arrives late) or not (an older screen).
TEST_P(BoxMethods, ASaveChangesOnlyWhatItsScreenKnew) {
  using TEdit = std::function<void(TorvRecordset&)>;
  auto weigh = [](int box, double weight) -> TEdit { return [=](TorvRecordset& p) { Edit(p, box, "PESO", weight); }; };
  const std::string changed = "Volume 1 de 2 foi alterado por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.";
  const struct {
    const char* name;
    TEdit other, self;
    std::string message;  // this screen's answer
    const char* refused;  // CAIXA_RECUSADA
    const char* weights, *heights;
  } cases[] = {
      {"one weight, two values", weigh(1, 4), weigh(1, 9), changed, "1", "4 2", "0 0"},
      {"one weight, one value", weigh(1, 4), weigh(1, 4), "", "", "4 2", "0 0"},
      {"two fields of a box", [](TorvRecordset& p) { Edit(p, 1, "ALTURA", 15.0); }, weigh(1, 9), "", "", "9 2", "15 0"},
      {"two boxes", weigh(2, 7), weigh(1, 9), "", "", "9 7", "0 0"},
      {"a box changed, then deleted", weigh(2, 7), [](TorvRecordset& p) { Delete(p, 2); },
       "Volume 2 de 2 (como lido, exclu\xED" "do nesta tela) foi alterado por outro usu\xE1rio enquanto esta tela estava "
       "aberta. Reabra a tela.",
       "", "1 7", "0 0"},
      {"another box changed, one deleted", weigh(1, 4), [](TorvRecordset& p) { Delete(p, 2); }, "", "", "4", "0"},
      {"one box deleted, another changed", [](TorvRecordset& p) { Delete(p, 2); }, weigh(1, 9), "", "", "9", "0"},
  };
  int round = 0;
  for (bool ordered : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ordered ? ", ordered" : ", not ordered"));
      TwoBoxes();
      auto self = Read(), other = Read();
      const std::string n = std::to_string(round++);
      c.other(*other);
      if (ordered) SaveOf(*other, "Other" + n + "h3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
      ASSERT_EQ(Save(*other), "");
      c.self(*self);
      if (ordered) SaveOf(*self, "Self" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
      self->First();
      const TCallResult r = server_->CallRows(kAltera, {RowParams(*self)});
      EXPECT_EQ(Answer(r, "MESSAGE"), c.message);
      EXPECT_EQ(Answer(r, "CAIXA_RECUSADA"), c.refused);
      EXPECT_EQ(Column("PESO"), c.weights);
      EXPECT_EQ(Column("COALESCE(ALTURA, 0)"), c.heights);
    }
}

// What no screen sends is refused with the reason, alike on both engines,
// and nothing is written: not the boxes, not the screen's row. A screen's
// numbers go on past 2147483647.
TEST_P(BoxMethods, ASaveNoScreenSendsIsRefusedAndWritesNothing) {
  // A key of operation 56's screen.
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (56, 'S', 4, 4)", {});
  const std::string theirs = "Theirs8h3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0";
  auto their = Read(56);
  SaveOf(*their, theirs, 1);
  ASSERT_EQ(Save(*their), "");
  const std::string key = "Mine8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Z", nothing = ": nada foi gravado.";
  const std::string numbers = "O n\xFAmero da grava\xE7\xE3o (GRAVACAO) deve ser inteiro de 1 a 9999999999, n\xE3o ";
  const std::string alone = "A grava\xE7\xE3o traz s\xF3 uma de CHAVE_TELA e GRAVACAO, que v\xEAm juntas" + nothing;
  const std::string long_key(41, 'k');
  const struct {
    const char* name;
    std::string screen;
    Variant number;
    std::string box_key, dropped;  // CHAVE_INCLUSAO of a box added, CHAVES_EXCLUIDAS
    std::string message;
  } cases[] = {
      {"save number 0", key, 0, "", "", numbers + "0" + nothing},
      {"a negative save number", key, -1, "", "", numbers + "-1" + nothing},
      {"a save number past 10 digits", key, Variant(int64_t(10000000000)), "", "", numbers + "10000000000" + nothing},
      {"a save number with a fraction", key, 1.5, "", "", numbers + "1.5" + nothing},
      {"a key without a number", key, Variant(), "", "", alone},
      {"a number without a key", "", 1, "", "", alone},
      {"a key of 41 characters", long_key, 1, "", "", "A chave da tela (CHAVE_TELA) tem mais de 40 caracteres" + nothing},
      {"a key of another operation", theirs, 2, "", "",
       "A chave da tela (CHAVE_TELA) pertence a uma grava\xE7\xE3o de outra opera\xE7\xE3o" + nothing},
      {"a new box's key of 41 characters", key, 1, long_key, "",
       "Volume 3 de 3: a chave do volume inclu\xED" "do (CHAVE_INCLUSAO) tem mais de 40 caracteres."},
      {"a deleted box's key of 41 characters", key, 1, "", "short;" + long_key,
       "Uma chave de volume exclu\xED" "do (CHAVES_EXCLUIDAS) tem mais de 40 caracteres" + nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = Read();
    Edit(*params, 1, "PESO", 9.0);
    if (!c.box_key.empty()) AddBox(*params, 3, 3, c.box_key);
    EXPECT_EQ(SaveWith(*params, {{"CHAVE_TELA", Variant(c.screen)}, {"GRAVACAO", c.number},
                                 {"CHAVES_EXCLUIDAS", Variant(c.dropped)}}),
              c.message);
    EXPECT_EQ(Column("PESO"), "1 2");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO_GRAVACOES WHERE COD_OPERACAO = 55"), "0");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO_GRAVADOS"), "0");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO_INCLUSOES"), "0");
  }
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
  EXPECT_EQ(Count("SELECT GRAVACAO FROM VOLUMES_EVENTO_GRAVACOES WHERE CHAVE_TELA = '" + theirs + "'"), "1");
  // The numbers a screen can reach are applied, past what 4 bytes hold.
  int64_t weight = 2;
  for (int64_t number : {int64_t(2147483647), int64_t(2147483648), int64_t(9999999999)}) {
    SCOPED_TRACE(number);
    auto params = Read();
    Edit(*params, 1, "PESO", double(++weight));
    EXPECT_EQ(SaveWith(*params, {{"CHAVE_TELA", Variant(key)}, {"GRAVACAO", Variant(number)}}), "");
    EXPECT_EQ(Column("PESO"), std::to_string(weight) + " 2");
  }
}

// A save the server cannot store as sent, or check against what its screen
// knew, is refused naming the box where one is at fault, and nothing is
// written, alike on both engines. No screen sends any of these: a box of a
// screen's save without what the screen read of it (nor a read list to tell
// its deletions by), a value the screen's field would not take or its column
// not hold as sent, a save of a screen not newer than the one applied and
// not that one again, more new boxes than a save adds or more deleted keys
// than its screen's saves added, one box sent twice (by its number and by
// its new box's key), a new box's key that another screen's box was stored
// with, a screen whose save an older release applied. Each case meets a box
// another clerk changed since the read where a blind write would show.
TEST_P(BoxMethods, ASaveTheServerCannotStoreAsSentOrCheckIsRefusedAndWritesNothing) {
  using TEdit = std::function<void(TorvRecordset&)>;
  const std::string reopen = "; nada foi gravado. Reabra a tela.";
  const std::string unread = "Volume 1 de 2: o volume como esta tela o leu (LIDA) falta ou est\xE1 danificado" + reopen;
  const std::string list = " (CAIXAS_LIDAS) falta ou est\xE1 danificada" + reopen;
  auto fits = [](const char* box, const char* value, const char* field) {
    return std::string(box) + ": '" + value + "' n\xE3o cabe no campo " + field +
           ": no m\xE1ximo 11 d\xEDgitos inteiros e 4 decimais.";
  };
  auto late = [](int number, int64_t applied) {
    return "A grava\xE7\xE3o " + std::to_string(number) + " desta tela n\xE3o \xE9 posterior \xE0 \xFAltima aplicada (" +
           std::to_string(applied) + ") nem a repete: nada foi gravado. Reabra a tela.";
  };
  auto set = [](int box, const char* field, const Variant& value) -> TEdit {
    return [=](TorvRecordset& p) { Edit(p, box, field, value); };
  };
  // The read list, its box 2's weight as read made no number.
  const TEdit garbled = [](TorvRecordset& p) {
    std::string read = VarToStr(p.FieldValue("CAIXAS_LIDAS"));
    read.replace(read.rfind(",20000"), 6, ",2OOOO");
    p.SetFieldValue("CAIXAS_LIDAS", Variant(read));
    p.Post();
  };
  // The read list as the release before wrote it: numbers alone.
  const TEdit numbers = [](TorvRecordset& p) {
    std::string read = VarToStr(p.FieldValue("CAIXAS_LIDAS"));
    for (size_t at; (at = read.find('=')) != std::string::npos;) read.erase(at, read.find(';', at) - at);
    p.SetFieldValue("CAIXAS_LIDAS", Variant(read));
    p.Post();
  };
  // A thousand keys of boxes deleted on an older screen.
  const std::string deleted = Keys(1000, "Many8Yh3Gf6Dk1Sa9Pq4Wm7Xn2C");
  const double nan = std::nan(""), inf = HUGE_VAL;
  // The screen's save number 2 applied (weight 9) before the save under test.
  const std::function<void(const std::string&)> applied_second = [&](const std::string& key) {
    auto applied = Read();
    Edit(*applied, 1, "PESO", 9.0);
    SaveOf(*applied, key, 2);
    ASSERT_EQ(Save(*applied), "");
  };
  const std::string twice = " aparece mais de uma vez na grava\xE7\xE3o; nada foi gravado.";
  const struct {
    const char* name;
    bool ordered;        // a save of a screen (its key and number 1, unless `over` says otherwise)
    TEdit edit;          // on the parameters as read
    std::function<void(const std::string& key)> before;  // what the save meets (after the read)
    TParamList over;     // parameters sent by hand
    std::string message;
    const char* refused;  // CAIXA_RECUSADA
  } cases[] = {
      // What the screen read, missing or garbled: refused, never written whole.
      {"an empty LIDA", true, set(1, "LIDA", Variant("")), nullptr, {}, unread, "1"},
      {"a null LIDA", true, set(1, "LIDA", Variant::Null()), nullptr, {}, unread, "1"},
      {"a LIDA short of a field", true, set(1, "LIDA", Variant("10000;;;10000")), nullptr, {}, unread, "1"},
      {"a garbled LIDA", true, set(1, "LIDA", Variant("10000;;;;1OOOO")), nullptr, {}, unread, "1"},
      {"an empty read list, a box deleted", true, [](TorvRecordset& p) { Delete(p, 2); }, nullptr,
       {{"CAIXAS_LIDAS", Variant("")}}, "A lista dos volumes que esta tela leu" + list, ""},
      {"a garbled read mark, a box changed since deleted", true,
       [&](TorvRecordset& p) {
         Delete(p, 2);
         garbled(p);
       },
       nullptr, {},
       "Volume 2 de 2 como lido: a lista dos volumes lidos" + list, ""},
      {"a read list of numbers alone, a box changed since deleted", true,
       [&](TorvRecordset& p) {
         Delete(p, 2);
         numbers(p);
       },
       nullptr, {},
       "Volume 1 de 2 como lido: a lista dos volumes lidos" + list, ""},
      // Values no screen's field takes, or no column holds as sent.
      {"a weight not a number", true, set(1, "PESO", nan), nullptr, {},
       "Volume 1 de 2: o valor enviado no campo Peso n\xE3o \xE9 um n\xFAmero.", "1"},
      {"an infinite height", false, set(2, "ALTURA", inf), nullptr, {},
       "Volume 2 de 2: o valor enviado no campo Altura n\xE3o \xE9 um n\xFAmero.", "2"},
      {"a length of minus infinity", true, set(1, "COMPRIMENTO", -inf), nullptr, {},
       "Volume 1 de 2: o valor enviado no campo Comprimento n\xE3o \xE9 um n\xFAmero.", "1"},
      {"a weight of 1e300", false, set(1, "PESO", 1e300), nullptr, {}, fits("Volume 1 de 2", "1e+300", "Peso"), "1"},
      {"a width of 12 whole digits", true, set(2, "LARGURA", 1e11), nullptr, {},
       fits("Volume 2 de 2", "100000000000", "Largura"), "2"},
      {"a weight of 5 decimals, 0 at 4", true, set(1, "PESO", 0.00004), nullptr, {},
       fits("Volume 1 de 2", "0.00004", "Peso"), "1"},
      {"a new box of 12 whole digits", false,
       [](TorvRecordset& p) { AddBox(p, 3, 1e11, "Big8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0"); }, nullptr, {},
       fits("Volume 3 de 3", "100000000000", "Peso"), "3"},
      {"a height below 0", true, set(1, "ALTURA", -0.5), nullptr, {}, "Volume 1 de 2: ALTURA n\xE3o pode ser negativo.", "1"},
      // One box twice, or two new boxes under one key: which would the save store?
      {"a box listed twice", true,
       [](TorvRecordset& p) {
         EditBoxes(p, [](TorvRecordset& boxes) {
           boxes.SetRecNo(0);
           std::vector<Variant> first;
           for (int32_t i = 0; i < boxes.FieldCount(); ++i) first.push_back(boxes.FieldValueByIndex(i));
           boxes.Append();
           for (int32_t i = 0; i < boxes.FieldCount(); ++i) boxes.SetFieldVariant(i, first[size_t(i)]);
           boxes.SetFieldValue("PESO", 7.0);
           boxes.PostAppended();
         });
       },
       nullptr, {}, "Volume 3 de 3: o volume" + twice, "3"},
      {"two new boxes under one key", true,
       [](TorvRecordset& p) {
         AddBox(p, 3, 3, "Twin8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze");
         AddBox(p, 4, 4, "Twin8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze");
       },
       nullptr, {}, "Volume 4 de 4: a chave do volume inclu\xED" "do (CHAVE_INCLUSAO)" + twice, "4"},
      {"a new box's key among the deleted ones", false,
       [](TorvRecordset& p) { AddBox(p, 3, 3, "Gone8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze"); }, nullptr,
       {{"CHAVES_EXCLUIDAS", Variant("Gone8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze")}},
       "Volume 3 de 3: a chave do volume inclu\xED" "do (CHAVE_INCLUSAO) est\xE1 tamb\xE9m entre as dos volumes "
       "exclu\xED" "dos (CHAVES_EXCLUIDAS); nada foi gravado.",
       "3"},
      // A save not newer than the one applied, and not that one again.
      {"another save with the number applied", true, set(1, "PESO", 7.0),
       applied_second,
       {{"GRAVACAO", 2}}, late(2, 2), ""},
      {"an earlier save after a later one", true, set(1, "PESO", 7.0),
       applied_second,
       {}, late(1, 2), ""},
      {"a save after a changeless one numbered 2147483647 by another holder of the key", true, set(1, "PESO", 4.0),
       [&](const std::string& key) {
         auto hostile = Read();
         SaveOf(*hostile, key, 2147483647);
         ASSERT_EQ(Save(*hostile), "");
       },
       {{"GRAVACAO", 2}}, late(2, 2147483647), ""},
      // More than a save adds, or than its screen's saves added: refused
      // before anything is locked, the box past the bound named.
      {"5,001 new boxes", true, [](TorvRecordset& p) { AddBoxes(p, 5001, "Many8Yh3Gf6Dk1Sa9Pq4Wm7Xn2C"); }, nullptr,
       {},
       "Volume 5003 de 5003: esta grava\xE7\xE3o traz 5001 volumes inclu\xED" "dos, e uma grava\xE7\xE3o inclui no "
       "m\xE1ximo 5000: nada foi gravado. Exclua os volumes inclu\xED" "dos a partir deste, efetive e inclua-os de novo "
       "ao reabrir a tela.",
       "5003"},
      {"5,001 deleted keys of boxes no save of the screen added", true, nullptr, nullptr,
       {{"CHAVES_EXCLUIDAS", Variant(Keys(5001, "Many8Yh3Gf6Dk1Sa9Pq4Wm7Xn2C"))}},
       "A grava\xE7\xE3o traz 5001 chaves de volumes exclu\xED" "dos (CHAVES_EXCLUIDAS), mais do que esta tela "
       "incluiu: nada foi gravado. Reabra a tela.",
       ""},
      // A new box's key that names a box the save also sends by its number
      // (added by the screen's earlier save): which value would be stored?
      {"a new box's key naming a box also sent by its number", true,
       [&](TorvRecordset& p) {
         const Variant number = server_->Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = 3", {}).Rows.at(0).at(0);
         AddBox(p, 3, 23, "Both8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze");
         EditBoxes(p, [&](TorvRecordset& boxes) {
           boxes.Append();
           boxes.SetFieldVariant(boxes.FieldIndex("VOLUME_EVENTO"), number);
           boxes.SetFieldValue("TIPO_VOLUME", 3);
           boxes.SetFieldValue("PESO", 22.0);
           boxes.SetFieldValue("LIDA", Variant("30000;;;;30000"));
           boxes.PostAppended();
         });
       },
       [&](const std::string& key) {
         auto first = Read();
         AddBox(*first, 3, 3, "Both8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Ze");
         SaveOf(*first, key, 1);
         ASSERT_EQ(Save(*first), "");
       },
       {{"GRAVACAO", 2}}, "Volume 4 de 4: o volume" + twice, "4"},
      // A new box's key that another screen's save stored its box with.
      {"a new box's key of a box another screen added", true,
       [](TorvRecordset& p) { AddBox(p, 3, 3, "Their8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Z"); },
       [&](const std::string&) {
         server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (56, 'S', 4, 4)", {});
         auto their = Read(56);
         AddBox(*their, 5, 5, "Their8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0Z");
         SaveOf(*their, "TheirScreen8Yh3Gf6Dk1Sa9Pq4Wm7Xn2C", 1);
         ASSERT_EQ(Save(*their), "");
       },
       {},
       "Volume 3 de 3: a chave do volume inclu\xED" "do (CHAVE_INCLUSAO) \xE9 a de um volume de outra tela; nada foi "
       "gravado. Exclua o volume e inclua-o de novo.",
       "3"},
      // A screen open across the upgrade whose first save the older release
      // applied (9 stored, its answer lost): the weight put back is not
      // taken for "nothing changed".
      {"a screen an older release saved", true, nullptr,
       [&](const std::string& key) {
         server_->Sql("INSERT INTO VOLUMES_EVENTO_GRAVACOES (CHAVE_TELA, GRAVACAO) VALUES ('" + key + "', 1)", {});
         server_->Sql("UPDATE VOLUMES_EVENTO SET PESO = 9 WHERE COD_OPERACAO = 55 AND TIPO_VOLUME = 1", {});
       },
       {{"GRAVACAO", 2}},
       "Esta tela foi aberta antes da atualiza\xE7\xE3o do servidor, que j\xE1 aplicou uma grava\xE7\xE3o dela: nada foi "
       "gravado. Reabra a tela.",
       ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Sql("DELETE FROM VOLUMES_EVENTO", {});
    for (const char* table : {"VOLUMES_EVENTO_GRAVACOES", "VOLUMES_EVENTO_GRAVADOS", "VOLUMES_EVENTO_INCLUSOES"})
      server_->Sql(std::string("DELETE FROM ") + table, {});
    TwoBoxes();
    auto params = Read();
    const std::string key = "Check" + std::to_string(round++) + "h3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0";
    // Another clerk changes both boxes' heights after this screen's read.
    server_->Sql("UPDATE VOLUMES_EVENTO SET ALTURA = 5 WHERE COD_OPERACAO = 55", {});
    if (c.before) c.before(key);
    if (c.edit) c.edit(*params);
    if (c.ordered) SaveOf(*params, key, 1);
    const std::string before = Stored();
    TCallResult r;
    ASSERT_NO_THROW(r = SendWith(*params, c.over));
    EXPECT_EQ(Answer(r, "MESSAGE"), c.message);
    EXPECT_EQ(Answer(r, "CAIXA_RECUSADA"), c.refused);
    EXPECT_EQ(Stored(), before);
  }
  // What the screen's fields take is stored as sent: the largest measure,
  // the smallest weight, with a thousand keys an older screen deleted.
  auto params = Read();
  Edit(*params, 1, "ALTURA", 99999999999.9999);
  Edit(*params, 1, "PESO", 0.0001);
  EXPECT_EQ(SaveWith(*params, {{"CHAVES_EXCLUIDAS", Variant(deleted)}}), "");
  EXPECT_EQ(Column("ALTURA"), "99999999999.9999 5");
  EXPECT_EQ(Column("PESO"), "0.0001 2");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO_INCLUSOES"), "1000");
}

// A value stored by another program, or by an older release, that the
// screen's field would not take (or a weight no save writes) never blocks a
// save that leaves it as stored: another box changed, or another field of
// that box, is stored and the value stays; the value changed to one the
// field takes is stored too. A value is judged only where the save writes
// it. (PostgreSQL's columns hold no value past 11 whole digits.)
TEST_P(BoxMethods, AStoredValueNoFieldTakesNeverBlocksASaveThatLeavesIt) {
  const struct {
    const char* name;
    const char* field;  // of box 2, stored as `value`
    const char* value;
    bool everywhere;    // false: SQLite only
  } odd[] = {
      {"a weight of 5 decimals", "PESO", "0.12345", true},
      {"no weight", "PESO", "NULL", true},
      {"a weight of 0", "PESO", "0", true},
      {"a negative height", "ALTURA", "-1", true},
      {"a weight of 12 whole digits", "PESO", "100000000000", false},
      {"a weight of 1e300", "PESO", "1e300", false},
      {"a length of -1e300", "COMPRIMENTO", "-1e300", false},
      {"an infinite weight", "PESO", "1e999", false},
      {"a width of 1e308", "LARGURA", "1e308", false},
  };
  // Box `box`'s `field` as stored.
  auto value = [&](int box, const std::string& field) {
    return Count("SELECT " + field + " FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55 AND TIPO_VOLUME = " +
                 std::to_string(box));
  };
  int round = 0;
  for (const auto& o : odd) {
    if (!o.everywhere && GetParam() != "sqlite") continue;
    const struct {
      const char* name;
      int box;
      std::string field;
    } saves[] = {
        {"another box changed", 1, "PESO"},
        {"another field of the box changed", 2, o.field == std::string("LARGURA") ? "ALTURA" : "LARGURA"},
        {"the value changed", 2, o.field},
    };
    for (bool ordered : {true, false})
      for (const auto& save : saves) {
        SCOPED_TRACE(std::string(o.name) + ", " + save.name + (ordered ? ", ordered" : ", not ordered"));
        TwoBoxes();
        server_->Sql("UPDATE VOLUMES_EVENTO SET " + std::string(o.field) + " = " + o.value +
                         " WHERE COD_OPERACAO = 55 AND TIPO_VOLUME = 2",
                     {});
        const std::string as_stored = value(2, o.field);
        auto params = Read();
        Edit(*params, save.box, save.field.c_str(), 9.75);
        if (ordered) SaveOf(*params, "Odd" + std::to_string(round++) + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
        EXPECT_EQ(Save(*params), "");
        EXPECT_EQ(value(save.box, save.field), "9.75");
        if (save.field != o.field) {
          EXPECT_EQ(value(2, o.field), as_stored);
        }
      }
  }
}

// A key listed as deleted counts only for the screen that listed it (for a
// save of an older screen, without a screen key, for its operation): a
// screen that adds a box with that key stores it, once however often its
// save is repeated, whoever listed the key before.
TEST_P(BoxMethods, AKeyAnotherScreenListedAsDeletedNeverMakesANewBoxVanish) {
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (56, 'S', 4, 4)", {});
  const struct {
    const char* name;
    int operation;
    bool ordered;
  } listers[] = {
      {"a screen of another operation", 56, true},
      {"another screen of the operation", 55, true},
      {"an older screen of another operation", 56, false},
      {"an older screen of the operation", 55, false},
  };
  int round = 0;
  for (const auto& l : listers) {
    SCOPED_TRACE(l.name);
    const std::string n = std::to_string(round++);
    const std::string key = "Vanish" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V";
    auto lister = Read(l.operation);
    lister->SetFieldValue("CHAVES_EXCLUIDAS", Variant(key));
    lister->Post();
    if (l.ordered) SaveOf(*lister, "Lister" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V", 1);
    ASSERT_EQ(Save(*lister), "");
    auto params = Read();
    AddBox(*params, 3, 23, key);
    SaveOf(*params, "Adder" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr", 1);
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(Save(*params), "") << run;
      EXPECT_EQ(Column("PESO"), "1 2 23") << run;
    }
    server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = 3", {});
  }
}

// A clerk adds more than a thousand boxes and deletes some of them again:
// the save stores every box left. A deleted box no save sent (its key is
// listed by a screen of an earlier release) never counts; one an earlier
// save stored (its answer lost) goes.
TEST_P(BoxMethods, AScreenThatAddedMoreThanAThousandBoxesAndDeletedSomeSaves) {
  const struct {
    int added, deleted;
  } cases[] = {{1000, 1}, {990, 11}, {890, 111}, {1001, 11}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.added) + " added, " + std::to_string(c.deleted) + " deleted");
    const std::string n = std::to_string(round++);
    auto params = Read();
    AddBoxes(*params, c.added, "Kept" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2C");
    params->SetFieldValue("CHAVES_EXCLUIDAS", Variant(Keys(c.deleted, "Gone" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2C")));
    params->Post();
    SaveOf(*params, "Many" + n + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
    EXPECT_EQ(Save(*params), "");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55"), std::to_string(2 + c.added));
    server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = 3", {});
  }
  // 1,200 added and saved, the answer lost; 11 of them deleted, saved again.
  const std::string screen = "Again8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr", prefix = "Again8Yh3Gf6Dk1Sa9Pq4Wm7Xn2C";
  auto first = Read(), again = Read();
  AddBoxes(*first, 1200, prefix);
  SaveOf(*first, screen, 1);
  ASSERT_EQ(Save(*first), "");
  ASSERT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55"), "1202");
  AddBoxes(*again, 1200, prefix);
  std::string gone;
  for (int i = 0; i < 11; ++i) {
    Delete(*again, 3 + 100 * i);  // the box keyed `prefix` + (101 * i)
    gone += (i ? ";" : "") + prefix + std::to_string(101 * i);
  }
  again->SetFieldValue("CHAVES_EXCLUIDAS", Variant(gone));
  again->Post();
  SaveOf(*again, screen, 2);
  EXPECT_EQ(Save(*again), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55"), "1191");
}

// A save carries at most what its operation holds (beside the boxes a save
// adds, and those other clerks deleted since the read): 200,000 boxes named
// by numbers of no box of the operation, or 1,000,000 entries in the read
// list, are refused before anything is done or locked (on PostgreSQL while
// another save holds the operation's boxes), and nothing is kept. What a
// save keeps to tell itself again is as small for 1,200 boxes added as for
// one weight changed.
TEST_P(BoxMethods, ASaveCarryingMoreThanItsOperationHoldsIsRefusedAtOnceAndKeepsNothing) {
  const std::string again = "; nada foi gravado. Reabra a tela.";
  const struct {
    const char* name;
    std::function<void(TorvRecordset&)> edit;
    std::string message;
  } cases[] = {
      {"200,000 boxes of no box of the operation",
       [](TorvRecordset& p) {
         EditBoxes(p, [](TorvRecordset& boxes) {
           for (int i = 0; i < 200000; ++i) {
             boxes.Append();
             boxes.SetFieldValue("VOLUME_EVENTO", Variant(int64_t(1000000000) + i));
             boxes.SetFieldValue("TIPO_VOLUME", 1);
             boxes.SetFieldValue("PESO", 1.0);
             boxes.SetFieldValue("LIDA", Variant("10000;;;;10000"));
             boxes.PostAppended();
           }
         });
       },
       "A grava\xE7\xE3o traz 200002 volumes j\xE1 gravados, mais do que a opera\xE7\xE3o tem ou teve enquanto esta "
       "tela estava aberta: nada foi gravado. Reabra a tela."},
      {"1,000,000 read entries",
       [](TorvRecordset& p) {
         std::string read = VarToStr(p.FieldValue("CAIXAS_LIDAS"));
         for (int i = 0; i < 1000000; ++i) read += ";" + std::to_string(1000000000 + i) + "=10000,,,,10000";
         p.SetFieldValue("CAIXAS_LIDAS", Variant(read));
         p.Post();
       },
       "A lista dos volumes que esta tela leu (CAIXAS_LIDAS) traz 1000002 volumes, mais do que a opera\xE7\xE3o tem ou "
       "teve enquanto esta tela estava aberta: nada foi gravado. Reabra a tela."},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = Read();
    c.edit(*params);
    SaveOf(*params, "Huge" + std::to_string(round++) + "Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
    const std::string before = Stored();
    // On PostgreSQL another save holds the operation's boxes meanwhile.
    std::unique_ptr<TDbConnection> holder;
    if (GetParam() == "postgresql") {
      holder = OpenDatabase(db_.Spec);
      holder->Begin();
      holder->ExecScript("UPDATE VOLUMES_EVENTO SET COD_OPERACAO = COD_OPERACAO WHERE COD_OPERACAO = 55");
    }
    auto answer = std::async(std::launch::async, [&] { return Save(*params); });
    const bool answered = answer.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
    if (holder) holder->Rollback();
    EXPECT_TRUE(answered) << "the save waited for the lock of another";
    EXPECT_EQ(answer.get(), c.message);
    EXPECT_EQ(Stored(), before);
  }
  // What a save keeps of what it sent: a digest, whatever the save's size.
  auto kept = [&](const std::string& screen) {
    return Count("SELECT LENGTH(CONTEUDO_APLICADO) FROM VOLUMES_EVENTO_GRAVACOES WHERE CHAVE_TELA = '" + screen + "'");
  };
  auto small = Read(), large = Read();
  Edit(*small, 1, "PESO", 9.0);
  SaveOf(*small, "Small8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
  ASSERT_EQ(Save(*small), "");
  EXPECT_EQ(kept("Small8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0"), "64");
  AddBoxes(*large, 1200, "Large8Yh3Gf6Dk1Sa9Pq4Wm7Xn2C");
  SaveOf(*large, "Large8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
  ASSERT_EQ(Save(*large), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55"), "1202");
  EXPECT_EQ(kept("Large8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0"), "64");
  // Sent again (the answer lost), each is known as done.
  for (auto* params : {small.get(), large.get()}) EXPECT_EQ(Save(*params), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55"), "1202");
}

// A screen open across the upgrade whose last save the release before
// applied (keeping all that save sent, and its new box's key without the
// screen's) sends that save again, its answer lost: it is known as done,
// and nothing else passes for it; the screen's next save finds the box it
// added.
TEST_P(BoxMethods, AScreenOpenAcrossTheUpgradeSendsItsLastSaveAgain) {
  const std::string screen = "Across8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V";
  auto params = Read();
  Edit(*params, 1, "PESO", 9.0);
  AddBox(*params, 3, 3.5, "Across8Yh3Gf6Dk1Sa9Pq4Wm7Xn2Cb5V");
  SaveOf(*params, screen, 1);
  ASSERT_EQ(Save(*params), "");
  server_->Sql("UPDATE VOLUMES_EVENTO_GRAVACOES SET CONTEUDO_APLICADO = :CONTEUDO WHERE CHAVE_TELA = :TELA",
               {{"CONTEUDO", Variant(WholeContent(*params))}, {"TELA", Variant(screen)}});
  server_->Sql("UPDATE VOLUMES_EVENTO_INCLUSOES SET CHAVE_TELA = NULL, COD_OPERACAO = NULL, TIPO_OPERACAO = NULL", {});
  const std::string before = Stored();
  EXPECT_EQ(Save(*params), "");
  EXPECT_EQ(Stored(), before);
  Edit(*params, 1, "PESO", 8.0);
  EXPECT_EQ(Save(*params), "A grava\xE7\xE3o 1 desta tela n\xE3o \xE9 posterior \xE0 \xFAltima aplicada (1) nem a repete: nada "
                           "foi gravado. Reabra a tela.");
  Edit(*params, 3, "PESO", 4.0);
  SaveOf(*params, screen, 2);
  EXPECT_EQ(Save(*params), "");
  EXPECT_EQ(Column("PESO"), "8 2 4");
}

// Two screens read the operation and save one box at once, each its own
// value, many times: one save is stored, the other refused naming the box,
// whichever comes first. The save locks the operation's boxes before it
// reads them; without that lock both would read the weight as their screen
// knew it, and both would be stored (on PostgreSQL: SQLite runs one save at
// a time anyway). Ordered saves (each screen's key) and older screens' alike.
TEST_P(BoxMethods, TwoScreensSavingOneBoxAtOnceStoreOneAndRefuseTheOtherNamingIt) {
  const std::string changed = "Volume 1 de 2 foi alterado por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.";
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    server_->Sql("UPDATE VOLUMES_EVENTO SET PESO = TIPO_VOLUME WHERE COD_OPERACAO = 55", {});
    auto first = Read(), second = Read();
    Edit(*first, 1, "PESO", 4.0);
    Edit(*second, 1, "PESO", 7.0);
    if (trial % 2 == 0) {
      const std::string n = std::to_string(trial);
      SaveOf(*first, "First" + n + "h3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
      SaveOf(*second, "Second" + n + "h3Gf6Dk1Sa9Pq4Wm7Xn2Cb5Vr0", 1);
    }
    const auto answers = AtOnce(*first, *second);
    const int stored = answers[0] == "||" ? 0 : 1;
    EXPECT_EQ(answers[size_t(stored)], "||") << answers[1 - stored];
    EXPECT_NE(answers[size_t(1 - stored)].find("|" + changed + "|1"), std::string::npos) << answers[size_t(1 - stored)];
    EXPECT_EQ(Column("PESO"), stored == 0 ? "4 2" : "7 2");
  }
}

// The boxes of an operation are found through the index on their operation
// (the query the save and the read run), not by reading every box stored.
TEST_P(BoxMethods, TheBoxesOfAnOperationAreFoundThroughItsIndex) {
  const std::string query = "SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 55 AND TIPO_OPERACAO = 'S'";
  auto conn = OpenDatabase(db_.Spec);
  std::string plan;
  if (GetParam() == "postgresql") {
    // Without rows enough to make the scan of the table dearer, the planner is told to avoid it where it can.
    conn->ExecScript("SET enable_seqscan = off");
    for (const auto& row : conn->Execute("EXPLAIN " + query, {}).Rows) plan += VarToStr(row.back()) + "\n";
  } else {
    for (const auto& row : conn->Execute("EXPLAIN QUERY PLAN " + query, {}).Rows) plan += VarToStr(row.back()) + "\n";
  }
  EXPECT_NE(LowerCase(plan).find("volumes_evento_operacao"), std::string::npos) << plan;
}

INSTANTIATE_TEST_SUITE_P(Engines, BoxMethods, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
