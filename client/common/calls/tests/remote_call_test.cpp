// Client calls against the stand-in serving on loopback: rows, remote errors,
// the adjust-volumes round trip, many clients at once, queued calls completed
// on the GUI thread and cancelled on the server.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "client/common/calls/ActivityMon.h"
#include "client/common/calls/orvclient.h"
#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "platform/rtl/text.h"
#include "server/common/base/host_bindings.h"
#include "testing/client_fakes.h"
#include "testing/cutting_proxy.h"
#include "testing/error_message.h"
#include "testing/host_fakes.h"
#include "testing/udp_peer.h"

namespace {

const char kCaixas[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS";
const char kAlteraCaixas[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.ALTERACAIXAS";
// Calls that only need rows: one per box.
const char* const kConsulta = kListaVolumes;

class RemoteCall : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    server_->Sql(
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO, "
        "NUMERO_OBJETO) VALUES (1001, 'S', 1, 10, 15, 20, 1.25, 'AA100BR')",
        {});
    server_->Sql(
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (1001, 'S', 2, 30, 40, 50, 7.5)",
        {});
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME) VALUES (1002, 'S', 1)", {});
  }
};

TEST_F(RemoteCall, CallMethodReturnsTheBoxesOfTheOperationAsOneRow) {
  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod(kCaixas, {}, {1001, "S"}, rs);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_TRUE(rs->AllFetched);
  EXPECT_EQ(rs->Request.Status, 1);
  rs->First();
  EXPECT_EQ(rs->FieldValue("COD_OPERACAO").AsInteger(), 1001);
  EXPECT_EQ(VarToStr(rs->FieldValue("TIPO_OPERACAO")), "S");
  // What was read, for the change to tell this reader's edits from another's:
  // each box's number and its edited fields in ten-thousandths.
  std::vector<std::string> numbers;
  for (const auto& row :
       server_->Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 1001 ORDER BY VOLUME_EVENTO", {}).Rows)
    numbers.push_back(VarToStr(row[0]));
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(VarToStr(rs->FieldValue("CAIXAS_LIDAS")),
            numbers[0] + "=10000,100000,150000,200000,12500;" + numbers[1] + "=20000,300000,400000,500000,75000");
  auto boxes = rs->NestedRecordset("CAIXAS");
  ASSERT_EQ(boxes->RecordCount(), 2);
  boxes->First();
  EXPECT_EQ(boxes->FieldValue("TIPO_VOLUME").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(boxes->FieldValue("PESO").AsFloat(), 1.25);
  EXPECT_EQ(VarToStr(boxes->FieldValue("NUMERO_OBJETO")), "AA100BR");
  boxes->Next();
  EXPECT_DOUBLE_EQ(boxes->FieldValue("COMPRIMENTO").AsFloat(), 50);
  EXPECT_TRUE(boxes->FieldValue("NUMERO_OBJETO").IsClear());

  // By name, the same call.
  CallMethod(kCaixas, {"TIPO_OPERACAO", "COD_OPERACAO"}, {"S", 1002}, rs);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->NestedRecordset("CAIXAS")->RecordCount(), 1);
  // An operation without boxes has no row.
  CallMethod(kCaixas, {}, {1003, "S"}, rs);
  EXPECT_EQ(rs->RecordCount(), 0);
}

class AdjustedVolumes : public RemoteCall {
protected:
  // The boxes of an operation (1001 unless told) as the parameters of the
  // change: `meanwhile` runs between the read and the edits (another clerk's
  // save); each box is edited by `edit` (given the box's position); the box
  // at `dropped` (a position, -1: none) is deleted after the edits; `add`
  // appends new boxes.
  std::unique_ptr<TorvRecordset> Edited(const std::function<void(int, TorvRecordset&)>& edit,
                                        const std::function<void()>& meanwhile = {}, int dropped = -1,
                                        const std::function<void(TorvRecordset&)>& add = {}, int operation = 1001) {
    std::unique_ptr<TorvClientRecordset> answer;
    CallMethod(kCaixas, {}, {operation, "S"}, answer);
    if (meanwhile) meanwhile();
    std::string rows;
    answer->SaveToString(rows);
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName(kAlteraCaixas);
    params->LoadFromString(rows);
    EXPECT_EQ(params->RecordCount(), 1);
    params->First();
    auto boxes = params->NestedRecordset("CAIXAS");
    int position = 0;
    for (boxes->First(); !boxes->Eof(); boxes->Next()) {
      edit(position++, *boxes);
      boxes->Post();
    }
    if (dropped >= 0) {
      boxes->SetRecNo(dropped);
      boxes->Delete();
    }
    if (add) add(*boxes);
    std::string edited;
    boxes->SaveToString(edited);
    params->WriteField(params->FieldIndex("CAIXAS"), Variant(edited));
    params->Post();
    return params;
  }
  // ALTERACAIXAS with those parameters; its answer.
  static std::unique_ptr<TorvClientRecordset> Send(TorvRecordset& params) {
    auto change = std::make_unique<TorvClientRecordset>();
    change->RaiseErrors = true;
    change->SetStructureName(kAlteraCaixas);
    change->Refresh(&params);
    return change;
  }
  std::unique_ptr<TorvClientRecordset> Change(const std::function<void(int, TorvRecordset&)>& edit,
                                              const std::function<void()>& meanwhile = {}, int dropped = -1) {
    return Send(*Edited(edit, meanwhile, dropped));
  }
  // A box appended as the screen makes it: no number, the screen's key.
  static void NewBox(TorvRecordset& boxes, int type, double weight, const std::string& key) {
    boxes.Append();
    boxes.SetFieldValue("TIPO_VOLUME", type);
    boxes.SetFieldValue("PESO", weight);
    if (!key.empty()) boxes.SetFieldValue("CHAVE_INCLUSAO", Variant(key));
    boxes.PostAppended();
  }
  std::vector<double> Stored(const char* column, int operation = 1001) {
    auto r = server_->Sql(std::string("SELECT ") + column + " FROM VOLUMES_EVENTO WHERE COD_OPERACAO = " +
                              std::to_string(operation) + " ORDER BY VOLUME_EVENTO",
                          {});
    std::vector<double> values;
    for (const auto& row : r.Rows) values.push_back(row[0].AsFloat());
    return values;
  }
  // The number of the box of operation 1001 of that type.
  int64_t NumberOf(int type) {
    auto r = server_->Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 1001 AND TIPO_VOLUME = " +
                              std::to_string(type),
                          {});
    return r.Rows.empty() ? -1 : r.Rows[0][0].AsInt64();
  }
};

TEST_F(AdjustedVolumes, EveryBoxGoesBackInOneCall) {
  auto change = Change([](int box, TorvRecordset& rs) {
    rs.SetFieldValue("PESO", box == 0 ? 2.5 : 9.75);
    rs.SetFieldValue("ALTURA", 11 + box);
  });
  EXPECT_EQ(change->RecordCount(), 0);  // an accepted change has nothing to say
  EXPECT_EQ(Stored("PESO"), (std::vector<double>{2.5, 9.75}));
  EXPECT_EQ(Stored("ALTURA"), (std::vector<double>{11, 12}));
  EXPECT_EQ(Stored("LARGURA"), (std::vector<double>{15, 40}));
}

// Another clerk saved between this read and this change: a box they added
// and the fields only they changed stay beside the field this reader
// changed; a box this reader deleted goes, one they added does not.
TEST_F(AdjustedVolumes, WhatAnotherCallerSavedSinceTheReadStays) {
  auto change = Change(
      [](int box, TorvRecordset& rs) {
        if (box == 0) rs.SetFieldValue("PESO", 2.5);
      },
      [&] {
        server_->Sql("UPDATE VOLUMES_EVENTO SET LARGURA = 16 WHERE COD_OPERACAO = 1001 AND TIPO_VOLUME = 1", {});
        server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (1001, 'S', 3, 4.5)",
                     {});
      },
      1);
  EXPECT_EQ(change->RecordCount(), 0);
  EXPECT_EQ(Stored("TIPO_VOLUME"), (std::vector<double>{1, 3}));
  EXPECT_EQ(Stored("PESO"), (std::vector<double>{2.5, 4.5}));
  EXPECT_EQ(Stored("COALESCE(LARGURA, -1)"), (std::vector<double>{16, -1}));
  EXPECT_EQ(Stored("COALESCE(ALTURA, -1)"), (std::vector<double>{10, -1}));
}

// One refused box refuses the call: the boxes before and after it keep
// their stored values, and the answer says which box and why.
TEST_F(AdjustedVolumes, OneRefusedBoxLeavesEveryBoxUnchanged) {
  const struct {
    const char* name;
    int refused;  // the box given the bad value
    const char* field;
    double value;
    const char* message;
  } cases[] = {
      {"last box weightless", 1, "PESO", 0, ": o peso deve ser maior que zero."},
      {"first box negative", 0, "LARGURA", -1, ": LARGURA n\xE3o pode ser negativo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto change = Change([&](int box, TorvRecordset& rs) {
      rs.SetFieldValue("ALTURA", 99);
      rs.SetFieldValue("PESO", 5.5);
      if (box == c.refused) rs.SetFieldValue(c.field, c.value);
    });
    change->First();
    EXPECT_TRUE(change->FieldValue("ANERROROCCURRED").AsBoolean());
    const std::string message = VarToStr(change->FieldValue("MESSAGE"));
    EXPECT_EQ(message.rfind("Volume ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(Stored("ALTURA"), (std::vector<double>{10, 30}));
    EXPECT_EQ(Stored("PESO"), (std::vector<double>{1.25, 7.5}));
    EXPECT_EQ(Stored("LARGURA"), (std::vector<double>{15, 40}));
  }
}

// The reply to a save is lost after the request reached the server whole (a
// relay cuts it as it begins): the save ran, the caller hears that the
// server cannot be reached and sends the save again, a new box's weight
// changed meanwhile. Each new box is stored once, under the key the screen gave it,
// with the values of the last save; the changes to the boxes read are
// written again, to the same values.
TEST_F(AdjustedVolumes, ASaveRepeatedAfterItsReplyWasLostStoresEachNewBoxOnce) {
  CuttingProxy proxy(serve_->Address());
  Settings({{"FORCEADDRESS", proxy.Address()}});
  auto params = Edited(
      [](int box, TorvRecordset& rs) {
        if (box == 0) rs.SetFieldValue("PESO", 2.5);
      },
      {}, -1,
      [](TorvRecordset& boxes) {
        NewBox(boxes, 3, 3.5, "k3Jq8XrT0aLm2Zp5Vw9Ys4Cd7Fg1Hn6B");
        NewBox(boxes, 4, 4.5, "p0Qr7Lm2Ns5Kt8Jv3Hw6Gx9Fy1Dz4Cb");
      });
  proxy.CutReplyTo("VOLUMES_EVENTO.ALTERACAIXAS");
  std::string error;
  try {
    Send(*params);
  } catch (const std::exception& e) {
    error = Cp1252ToUtf8(e.what());
  }
  EXPECT_NE(error.find("Sem conex\xC3\xA3o com o servidor"), std::string::npos) << error;
  EXPECT_EQ(proxy.Cuts(), 1);
  EXPECT_EQ(Stored("TIPO_VOLUME"), (std::vector<double>{1, 2, 3, 4}));  // the lost save's work

  params->First();
  auto boxes = params->NestedRecordset("CAIXAS");
  boxes->SetRecNo(2);
  boxes->SetFieldValue("PESO", 3.75);
  boxes->Post();
  std::string edited;
  boxes->SaveToString(edited);
  params->WriteField(params->FieldIndex("CAIXAS"), Variant(edited));
  params->Post();
  EXPECT_EQ(Send(*params)->RecordCount(), 0);
  EXPECT_EQ(Stored("TIPO_VOLUME"), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(Stored("PESO"), (std::vector<double>{2.5, 7.5, 3.75, 4.5}));
  EXPECT_EQ(proxy.Cuts(), 1);
}

// A change to a box another clerk deleted after this read refuses the whole
// save, naming the box by its place among the boxes sent: nothing is written, neither the other changes nor
// the deletion made here. A box left unchanged here that another clerk
// deleted stays deleted, and the save goes on; so does a repeated save whose
// new box was deleted meanwhile refuse, naming it.
TEST_F(AdjustedVolumes, AChangeToABoxAnotherClerkDeletedIsRefusedNamingIt) {
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (1001, 'S', 3, 3)",
               {});
  const int64_t second = NumberOf(2);
  auto deleteSecond = [&] { server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = " + std::to_string(second), {}); };
  auto deleted = [](const std::string& place) {
    return "Volume " + place + " foi exclu\xED" "do por outro usu\xE1rio enquanto esta tela estava aberta. Reabra a tela.";
  };
  auto change = Change([](int box, TorvRecordset& rs) { rs.SetFieldValue("PESO", 10.0 + box); }, deleteSecond, 2);
  ASSERT_EQ(change->RecordCount(), 1);
  change->First();
  EXPECT_TRUE(change->FieldValue("ANERROROCCURRED").AsBoolean());
  EXPECT_EQ(VarToStr(change->FieldValue("MESSAGE")), deleted("2 de 2"));
  EXPECT_EQ(change->FieldValue("CAIXA_RECUSADA").AsInteger(), 2);
  EXPECT_EQ(Stored("TIPO_VOLUME"), (std::vector<double>{1, 3}));
  EXPECT_EQ(Stored("PESO"), (std::vector<double>{1.25, 3}));

  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (1001, 'S', 2, 2)",
               {});
  const int64_t again = NumberOf(2);
  change = Change(
      [](int box, TorvRecordset& rs) {
        if (box == 0) rs.SetFieldValue("PESO", 2.5);
      },
      [&] { server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = " + std::to_string(again), {}); });
  EXPECT_EQ(change->RecordCount(), 0);
  EXPECT_EQ(Stored("TIPO_VOLUME"), (std::vector<double>{1, 3}));
  EXPECT_EQ(Stored("PESO"), (std::vector<double>{2.5, 3}));

  auto params = Edited([](int, TorvRecordset&) {}, {}, -1,
                       [](TorvRecordset& boxes) { NewBox(boxes, 4, 4, "Zx8Cv2Bn5Mq1Wr7Ty3Ui9Op4As6Df0Gh"); });
  EXPECT_EQ(Send(*params)->RecordCount(), 0);
  const int64_t added = NumberOf(4);
  server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = " + std::to_string(added), {});
  change = Send(*params);
  ASSERT_EQ(change->RecordCount(), 1);
  change->First();
  EXPECT_EQ(VarToStr(change->FieldValue("MESSAGE")), deleted("3 de 3"));
  EXPECT_EQ(Stored("TIPO_VOLUME"), (std::vector<double>{1, 3}));
}

// An operation of 800 boxes numbered from 1000000000 is read whole (its read
// list passes 20,000 characters) and saved whole: one box dropped goes, the
// others stay with their edits.
TEST_F(AdjustedVolumes, EveryBoxOfALargeOperationIsReadAndSaved) {
  server_->Sql(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 799) "
      "INSERT INTO VOLUMES_EVENTO (VOLUME_EVENTO, COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) "
      "SELECT 1000000000 + i, 3003, 'S', i, 1 FROM n",
      {});
  std::unique_ptr<TorvClientRecordset> read;
  CallMethod(kCaixas, {}, {3003, "S"}, read);
  ASSERT_EQ(read->RecordCount(), 1);
  read->First();
  const std::string list = VarToStr(read->FieldValue("CAIXAS_LIDAS"));
  EXPECT_GT(list.size(), 20000u);
  EXPECT_EQ(std::count(list.begin(), list.end(), ';'), 799);
  EXPECT_EQ(list.substr(list.rfind(';') + 1), "1000000799=7990000,,,,10000");
  EXPECT_EQ(read->NestedRecordset("CAIXAS")->RecordCount(), 800);

  auto params = Edited([](int box, TorvRecordset& rs) { rs.SetFieldValue("PESO", 2.0 + box); }, {}, 5, {}, 3003);
  EXPECT_EQ(Send(*params)->RecordCount(), 0);
  const std::vector<double> types = Stored("TIPO_VOLUME", 3003), weights = Stored("PESO", 3003);
  ASSERT_EQ(types.size(), 799u);
  for (size_t i = 0; i < types.size(); ++i) {
    const double box = double(i < 5 ? i : i + 1);
    EXPECT_EQ(types[i], box);
    EXPECT_EQ(weights[i], 2.0 + box);
  }
}

void FailingNow(IorvInput*, IorvOutput*, IorvContext*) { throw Exception("Rel\xF3gio indispon\xEDvel"); }

TEST_F(RemoteCall, FailedCallRaisesWithTheServersText) {
  server_->RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", FailingNow);
  Variant row;
  try {
    CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row);
    ADD_FAILURE() << "no error raised";
  } catch (const EorvRemoteError& e) {
    EXPECT_EQ(e.Message(), "Rel\xF3gio indispon\xEDvel");
  }

  // Without RaiseErrors the failure is the recordset's error state.
  TorvClientRecordset rs;
  rs.SetStructureName("ORVSYSTEM.SYSTEM.NOW");
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName("ORVSYSTEM.SYSTEM.NOW");
  rs.Refresh(params.get());
  EXPECT_EQ(rs.Request.Status, 2);
  EXPECT_TRUE(rs.LastErrorFlag());
  EXPECT_EQ(rs.LastErrorMessage(), "Rel\xF3gio indispon\xEDvel");
  EXPECT_TRUE(rs.AllFetched);
}

// A client whose settings name no credential (or another one) is refused with
// the server's text; the client showing the server's credential is answered.
TEST_F(RemoteCall, OnlyTheClientShowingTheCredentialIsAnswered) {
  std::ofstream(Path("other")) << "not the secret\n";
  ::chmod(Path("other").c_str(), 0600);
  for (const std::string& file : {Path("missing"), Path("other")}) {
    Settings({{"CREDENTIALFILE", file}});
    Variant row;
    try {
      CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row);
      ADD_FAILURE() << file << ": no error raised";
    } catch (const EorvRemoteError& e) {
      EXPECT_EQ(e.Message().rfind("Acesso negado", 0), 0u) << file << ": " << e.Message();
    }
  }
  Settings({{"CREDENTIALFILE", CredentialFile()}});
  Variant row;
  EXPECT_TRUE(CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row));
}

// A server the broadcast found gets the credential only when it is this
// machine's. "127.1" reaches the loopback server but is no address this
// machine is known by (names are not resolved), as another host's would be:
// the call goes without the secret and the refusal says which setting helps.
TEST_F(RemoteCall, BroadcastFoundServerGetsTheCredentialOnlyOnThisMachine) {
  const std::string port = serve_->Address().substr(serve_->Address().rfind(':') + 1);
  for (const std::string& named : {"127.0.0.1:" + port, "127.1:" + port}) {
    CacheClear();
    TLoopbackUdp responder;
    std::thread answer = responder.AnswerNext({"#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 " + named + "#END#"});
    Settings({{"FORCEADDRESS", ""},
              {"BROADCAST", "1"},
              {"BROADCASTADDRESS", "127.0.0.1"},
              {"BROADCASTPORT", std::to_string(responder.Port())}});
    Variant row;
    std::string error;
    try {
      CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row);
    } catch (const EorvRemoteError& e) {
      error = e.Message();
    }
    answer.join();
    if (named.starts_with("127.0.0.1")) {
      EXPECT_EQ(error, "") << named;
    } else {
      EXPECT_EQ(error.rfind("Acesso negado", 0), 0u) << named << ": " << error;
      EXPECT_NE(error.find("FORCEADDRESS"), std::string::npos) << error;
    }
  }
}

TEST_F(RemoteCall, ServerClockAndRowLimit) {
  Variant row;
  ASSERT_TRUE(CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row));
  double now = Now().Value;
  EXPECT_NEAR(row.AsArray()[0].AsDateTime().Value, now, 1.0 / 24);

  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.RowLimit = 1;
  auto params_owner = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  TorvRecordset& params = *params_owner;
  params.SetStructureName(kConsulta);
  params.AppendRecord({1001, "S"});
  rs.Refresh(&params);
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_FALSE(rs.AllFetched);  // more rows exist
  rs.Last();
  rs.Next();
  EXPECT_FALSE(rs.Eof());  // not all fetched: the end of the stored rows is not the end
}

TEST_F(RemoteCall, SixteenClientsAtOnceAreAllAnswered) {
  constexpr int kClients = 16;
  std::atomic<int> answered{0};
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      try {
        for (int k = 0; k < 5; ++k) {
          std::unique_ptr<TorvClientRecordset> rs;
          CallMethod(kConsulta, {}, {1001 + (i + k) % 2, "S"}, rs);
          if (rs->RecordCount() != ((i + k) % 2 ? 1 : 2)) throw Exception("wrong rows");
        }
        ++answered;
      } catch (const Exception& e) {
        failures[size_t(i)] = e.Message();
      }
    });
  for (auto& t : clients) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(answered, kClients);
}

// A long call: it runs until the server is asked to cancel it.
std::atomic<bool> g_long_started{false};
void LongCall(IorvInput*, IorvOutput* output, IorvContext*) {
  g_long_started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!CurrentRequestCancelled()) {
    if (std::chrono::steady_clock::now() > deadline) {
      output->SetValue("NOW", Now());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw Exception("Cancelada pelo cliente");
}

TEST_F(RemoteCall, QueuedCallCompletesOnTheGuiThreadAndIsCancelledOnTheServer) {
  server_->RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", LongCall);
  g_long_started = false;
  TorvClientRecordset rs;
  rs.SetStructureName("ORVSYSTEM.SYSTEM.NOW");
  rs.SetQueueName("fila");
  rs.SetAsync(true);
  std::thread::id completed_on;
  rs.OnAfterExecute = [&](TorvClientRecordset*) { completed_on = std::this_thread::get_id(); };
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName("ORVSYSTEM.SYSTEM.NOW");
  rs.Refresh(params.get());
  EXPECT_EQ(rs.InFlight, 1);
  ASSERT_TRUE(WaitForCondition([] { return g_long_started.load(); }, 5000));

  // While the long call runs, the server answers others.
  std::unique_ptr<TorvClientRecordset> other;
  CallMethod(kConsulta, {}, {1002, "S"}, other);
  EXPECT_EQ(other->RecordCount(), 1);

  rs.CancelPending();  // asks the server: orvsystem.tasks.cancel
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 5000));
  EXPECT_EQ(completed_on, std::this_thread::get_id());
  EXPECT_EQ(rs.Request.Status, 2);
  EXPECT_EQ(rs.LastErrorMessage(), "Cancelada pelo cliente");
}

// What the activity monitor is told, as "finished:description".
struct TActivityLog {
  TActivityMonitor monitor;
  std::mutex lock;
  std::vector<std::string> seen;
  TActivityLog() {
    monitor.OnActivity = [this](TActivityMonitor*, const TActivity& a) {
      std::lock_guard guard(lock);
      seen.push_back(std::to_string(a.Finished) + ":" + a.Description);
    };
  }
  std::vector<std::string> Seen() {
    std::lock_guard guard(lock);
    return seen;
  }
};

TEST_F(RemoteCall, CallsAreActivitiesUntilTheyEnd) {
  const std::string consulta = std::string(kConsulta) + " em ";
  const std::string now = "ORVSYSTEM.SYSTEM.NOW em ";
  {
    SCOPED_TRACE("synchronous");
    TActivityLog log;
    std::unique_ptr<TorvClientRecordset> rs;
    CallMethod(kConsulta, {}, {1001, "S"}, rs);
    // Begun, its progress moved while the call went on, then ended.
    auto seen = log.Seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), "0:" + consulta);
    EXPECT_EQ(seen.back(), "1:" + consulta);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "1:" + consulta), 1);
    EXPECT_TRUE(GetActivities().empty());
  }
  {
    SCOPED_TRACE("synchronous, failing on the server");
    server_->RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", FailingNow);
    TActivityLog log;
    Variant row;
    EXPECT_THROW(CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row), EorvRemoteError);
    EXPECT_TRUE(GetActivities().empty());
    ASSERT_FALSE(log.Seen().empty());
    EXPECT_EQ(log.Seen().back(), "1:" + now);
  }
  {
    SCOPED_TRACE("queued: an activity while it runs, none after");
    server_->RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", LongCall);
    g_long_started = false;
    TActivityLog log;
    TorvClientRecordset rs;
    rs.SetStructureName("ORVSYSTEM.SYSTEM.NOW");
    rs.SetAsync(true);
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName("ORVSYSTEM.SYSTEM.NOW");
    rs.Refresh(params.get());
    ASSERT_TRUE(WaitForCondition([] { return g_long_started.load(); }, 5000));
    auto running = GetActivities();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].Description, now);
    EXPECT_EQ(running[0].Finished, 0);
    rs.CancelPending();
    ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 5000));
    EXPECT_TRUE(GetActivities().empty());
    EXPECT_EQ(log.Seen().front(), "0:" + now);
    EXPECT_EQ(log.Seen().back(), "1:" + now);
  }
}

// What a client call saw when it ran inside a call of the server.
struct TInsideCall {
  bool in_context = false;
  int32_t in_flight = -1;  // right after Refresh: 0 when it ran at once
  int rows = -1;
  std::string error;
  uint8_t compression = 0xFF;
  std::vector<std::string> activities;
};
TInsideCall g_inside;
const char kInside[] = "QUINTARIS!TESTES.VOLUMES.INTERNO";

// A method of the server that adds a box to operation 1001 in its own call,
// then lists the operation's boxes through a client call as a screen would,
// asking for a queued, compressed call and a change notice.
void InsideCall(IorvInput*, IorvOutput*, IorvContext* context) {
  context->OpenCommand("quintaris")->Run(
      "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME) VALUES (1001, 'S', 9)");
  g_inside.in_context = IsInBrokerContext();
  TActivityMonitor monitor;
  monitor.OnActivity = [](TActivityMonitor*, const TActivity& a) { g_inside.activities.push_back(a.Description); };
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.RequestCompression = true;
  rs.SetAsync(true);
  rs.OnBeforeExecute = [](TorvClientRecordset*, TorvRequestInfo& r, TorvRecordset*) { g_inside.compression = r.Compression; };
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName(kConsulta);
  params->AppendRecord({1001, "S"});
  rs.Refresh(params.get());
  g_inside.in_flight = rs.InFlight;
  g_inside.rows = rs.RecordCount();
  g_inside.error = rs.LastErrorMessage();
  rs.SetAsync(false);
  // A method that changes a box: outside the server it publishes a change notice.
  std::unique_ptr<TorvClientRecordset> changed;
  CallMethod(kAlteraVolume, {"VOLUME_EVENTO", "COD_OPERACAO", "TIPO_OPERACAO"},
             {Variant(1), Variant(1001), Variant("S")}, changed);
}

// The change notices a screen's host would get.
class TNoticeRegistry : public orv_testing::TFakeRegistry {
public:
  void CreateMessage(ComPtr<IHostMessage>& out, const char* json, int32_t*) override {
    Notices.push_back(json ? json : "");
    out = nullptr;
  }
  std::vector<std::string> Notices;
};

// Inside a call of the application server (its broker hands the thread the
// call's context) a client call runs through that context: in the same call
// (it sees the box the call added and has not committed), at once on the
// calling thread, without activity, compression or change notice. Outside,
// with no context, the same call travels to the server as before.
TEST_F(RemoteCall, InsideTheServerACallRunsThroughTheCallsContext) {
  InitBrokerBridge();
  ASSERT_NE(BrokerBridge().GetContext, nullptr) << "the broker bridge beside the program";
  ComPtr<TNoticeRegistry> registry(new TNoticeRegistry);
  SetGlobalRegistry(registry.get());
  server_->RegisterHostMethod(kInside, InsideCall, TMethodDecl{});
  g_inside = {};
  server_->Call(kInside, {});
  EXPECT_TRUE(g_inside.in_context);
  EXPECT_EQ(g_inside.error, "");
  EXPECT_EQ(g_inside.in_flight, 0) << "run at once, not queued";
  EXPECT_EQ(g_inside.rows, 3) << "the call's own box is among them";
  EXPECT_EQ(g_inside.compression, 0);
  EXPECT_TRUE(g_inside.activities.empty());
  EXPECT_TRUE(registry->Notices.empty());

  // Outside any call: queued, compressed as asked, an activity, over the network.
  EXPECT_FALSE(IsInBrokerContext());
  TActivityLog log;
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.RequestCompression = true;
  rs.SetAsync(true);
  uint8_t compression = 0;
  rs.OnBeforeExecute = [&](TorvClientRecordset*, TorvRequestInfo& r, TorvRecordset*) { compression = r.Compression; };
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName(kConsulta);
  params->AppendRecord({1001, "S"});
  rs.Refresh(params.get());
  EXPECT_EQ(compression, 1);
  EXPECT_EQ(rs.InFlight, 1);
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 5000));
  EXPECT_EQ(rs.RecordCount(), 3);
  ASSERT_FALSE(log.Seen().empty());
  EXPECT_EQ(log.Seen().back(), "1:" + std::string(kConsulta) + " em ");
  rs.SetAsync(false);
  std::unique_ptr<TorvClientRecordset> changed;
  CallMethod(kAlteraVolume, {"VOLUME_EVENTO", "COD_OPERACAO", "TIPO_OPERACAO"},
             {Variant(1), Variant(1001), Variant("S")}, changed);
  EXPECT_EQ(registry->Notices.size(), 1u) << "the change notice of a remote call";
  SetGlobalRegistry(nullptr);
  DoneBrokerBridge();
}

// A failure of the method inside the server is the call's error, as a remote one is.
TEST_F(RemoteCall, InsideTheServerAFailureOfTheMethodIsTheCallsError) {
  InitBrokerBridge();
  server_->RegisterHostMethod(kAlteraVolume,
                              [](IorvInput*, IorvOutput*, IorvContext*) { throw Exception("Volume recusado"); });
  server_->RegisterHostMethod(kInside, [](IorvInput*, IorvOutput*, IorvContext*) {
    std::unique_ptr<TorvClientRecordset> rs;
    g_inside.error = MessageOf([&] {
      CallMethod(kAlteraVolume, {"VOLUME_EVENTO", "COD_OPERACAO", "TIPO_OPERACAO"},
                 {Variant(1), Variant(1001), Variant("S")}, rs);
    });
  }, TMethodDecl{});
  g_inside = {};
  server_->Call(kInside, {});
  EXPECT_EQ(g_inside.error, "Volume recusado") << "the server's text, as a remote call raises it";
  DoneBrokerBridge();
}

// The notice's text as the host reads it, by method type and key.
TEST(ChangeNotice, TextByMethodTypeAndKey) {
  const struct {
    int type;
    Variant key;
    const char* name;
    const char* json;
  } cases[] = {
      {1, Variant(42), "codigo", "{\"operation\":1,\"type\":1,\"keyValue\":42,\"keyName\":\"CODIGO\"}"},
      {2, Variant("AB1"), "Objeto", "{\"operation\":2,\"type\":0,\"keyValue\":\"AB1\",\"keyName\":\"OBJETO\"}"},
      {3, Variant(int64_t(7)), "id", "{\"operation\":3,\"type\":2,\"keyValue\":\"7\",\"keyName\":\"ID\"}"},
      {17, Variant(Variant::Array{Variant(5), Variant(7)}), "item",
       "{\"operation\":17,\"type\":4,\"keyValue\":[ 5,7],\"keyName\":\"ITEM\"}"},
      {17, Variant(Variant::Array{Variant("a"), Variant(3)}), "k",
       "{\"operation\":17,\"type\":4,\"keyValue\":[ \"a\",3],\"keyName\":\"K\"}"},
      {17, Variant(Variant::Array{}), "item", "{\"operation\":17,\"type\":4,\"keyValue\":[],\"keyName\":\"ITEM\"}"},
      {2, Variant(), "id", "{\"operation\":2,\"type\":0}"},
      {2, Variant::Null(), "id", "{\"operation\":2,\"type\":0}"},
      {6, Variant(1), "id", ""},  // a reading method tells nothing
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeNoticeText(c.type, c.key, c.name), c.json) << c.type << " " << c.name;
}

const char kAlteraVarios[] = "QUINTARIS!TESTES.VOLUMES.ALTERA_VARIOS";

// What a call of a changing method tells the host: every row's key for a
// method of kind 17, no key when the row's key is null.
TEST_F(RemoteCall, ChangeNoticesCarryEveryRowsKeyOrNone) {
  server_->RegisterHostMethod(kAlteraVarios, [](IorvInput*, IorvOutput*, IorvContext*) {});
  ComPtr<TNoticeRegistry> registry(new TNoticeRegistry);
  SetGlobalRegistry(registry.get());
  {
    TorvClientRecordset rs;
    rs.SetStructureName(kAlteraVarios);
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName(kAlteraVarios);
    params->AppendRecord({5, 1.5});
    params->AppendRecord({7, 2.5});
    rs.Refresh(params.get());
  }
  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod(kAlteraVolume, {"VOLUME_EVENTO", "COD_OPERACAO", "TIPO_OPERACAO"},
             {Variant::Null(), Variant(1001), Variant("S")}, rs);
  EXPECT_EQ(registry->Notices,
            (std::vector<std::string>{
                "{\"operation\":17,\"type\":4,\"keyValue\":[ 5,7],\"keyName\":\"VOLUME_EVENTO\"}",
                "{\"operation\":2,\"type\":0}"}));
  SetGlobalRegistry(nullptr);
}

// "server@datasource:" in front of a method's path: each part where it belongs.
TEST_F(RemoteCall, APathGivesItsServerDataSourceAndMethod) {
  const std::string path = kConsulta;
  const struct {
    std::string text, server, data_source;
  } cases[] = {{"srv@ds:" + path, "srv", "ds"},
               {path, "", ""},
               {"@" + path, "", ""},
               {"ds:" + path, "", "ds"},
               {"srv@" + path, "srv", ""}};
  for (const auto& c : cases) {
    TorvClientRecordset rs;
    rs.SetStructureName(c.text);
    EXPECT_EQ(rs.Server, c.server) << c.text;
    EXPECT_EQ(rs.DataSource, c.data_source) << c.text;
    EXPECT_EQ(rs.MethodPath, path) << c.text;
  }
  // An empty server argument replaces the path's: the method's own service is asked.
  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod("nowhere@" + path, {}, {1001, "S"}, rs, "");
  EXPECT_EQ(rs->Server, "");
  EXPECT_EQ(rs->RecordCount(), 2);
}

TEST_F(RemoteCall, QueuedCallDeliversItsRowsOnTheGuiThread) {
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.SetAsync(true);
  std::thread::id completed_on;
  rs.OnAfterExecute = [&](TorvClientRecordset*) { completed_on = std::this_thread::get_id(); };
  auto params_owner = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  TorvRecordset& params = *params_owner;
  params.SetStructureName(kConsulta);
  params.AppendRecord({1001, "S"});
  rs.Refresh(&params);
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 5000));
  EXPECT_EQ(completed_on, std::this_thread::get_id());
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_FALSE(rs.LastErrorFlag());
}

TEST_F(RemoteCall, WorkerPumpWaitsForItsOwnCall) {
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.WorkerPump = true;
  auto params_owner = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  TorvRecordset& params = *params_owner;
  params.SetStructureName(kConsulta);
  params.AppendRecord({1002, "S"});
  rs.Refresh(&params);
  EXPECT_EQ(rs.InFlight, 0);
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Worker, nullptr);  // released after the call
}

// A request over the server's limit is refused, and the caller hears that it
// is too large, not that the server cannot be reached: when the server stops
// reading it half-way (the send breaks off), when it arrives whole and the
// refusal comes in place of the confirmation, and when it comes compressed
// under the limit and grows past it as it is unpacked. The connection is
// made anew for the next call.
TEST_F(RemoteCall, ARequestOverTheLimitIsToldAsTooLarge) {
  serve_.reset();
  TServeOptions options;
  options.MaxRequestBytes = 64 * 1024;
  StartServer(10000, options);
  const std::string expected =
      "Erro chamando orvsystem.files.fileinfo:Requisi\xC3\xA7\xC3\xA3o maior que o limite do servidor de aplica\xC3\xA7\xC3\xA3o (65536 bytes).Reduza os "
      "dados enviados e tente novamente.Se o problema persistir contate o Administrador do Sistema";
  const struct {
    const char* what;
    size_t size;
    bool compressed;
    bool letters;  // letters no block compression shortens much, else one letter over and over
  } cases[] = {
      {"just over", size_t(80) * 1024, false, true},
      {"far over: refused while still being sent", size_t(8) << 20, false, true},
      {"compressed, far over as sent", size_t(8) << 20, true, true},
      {"compressed under the limit, over once unpacked", size_t(1) << 20, true, false},
  };
  uint32_t seed = 12345;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings({{"REQUESTCOMPRESSION", c.compressed ? "1" : "0"}});
    std::string name(c.size, 'a');
    if (c.letters)
      for (char& l : name) l = char('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
    Variant row;
    std::string error;
    try {
      CallMethodToRow("orvsystem.files.fileinfo", {}, {name, false}, row);
    } catch (const std::exception& e) {
      error = Cp1252ToUtf8(e.what());
    }
    EXPECT_EQ(error, expected);
  }
  Variant row;
  EXPECT_TRUE(CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row));
}

// A call's parameters are made before its connection opens: a large request
// takes a while to make, and a server gives up a connection that shows it
// nothing for a while (the credential within 5 s), so the caller of a request
// over the limit heard of a lost connection instead. The rows of the call's
// parameters tell whether they were read once the call had begun to connect.
TEST_F(RemoteCall, ACallsParametersAreMadeBeforeItsConnectionOpens) {
  serve_.reset();
  TServeOptions options;
  options.MaxRequestBytes = 64 * 1024;
  StartServer(10000, options);
  struct TWatchedRows : TMemoryStream {
    const bool* connecting = nullptr;
    int late = 0;  // reads once the call had begun to connect
    int32_t Read(void* Buffer, int32_t Count) override {
      if (*connecting) ++late;
      return TMemoryStream::Read(Buffer, Count);
    }
  };
  bool connecting = false;
  auto* rows = new TWatchedRows;
  rows->connecting = &connecting;
  auto params = TorvRecordset::CreateOnStream(rows, true);
  params->SetStructureName("orvsystem.files.fileinfo");
  params->AppendRecord({std::string(size_t(80) * 1024, 'x'), false});
  params->First();
  TorvRequestInfo request;
  request.MethodPath = "orvsystem.files.fileinfo";
  TorvRecordset result;
  std::string error;
  // The call tells its progress first as it begins to connect.
  PerformRequest("", nullptr, request, 0, params.get(), &result, error,
                 [&](void*, int32_t, bool&) { connecting = true; }, 0);
  EXPECT_TRUE(connecting);
  EXPECT_EQ(rows->late, 0);
  EXPECT_NE(Cp1252ToUtf8(error).find("Requisi\xC3\xA7\xC3\xA3o maior que o limite do servidor de aplica\xC3\xA7\xC3\xA3o (65536 bytes)"),
            std::string::npos)
      << error;
}

TEST_F(RemoteCall, ServedFilesStayInsideTheirFolder) {
  std::string content(300000, 'x');
  for (size_t i = 0; i < content.size(); i += 7) content[i] = char('a' + i % 26);
  {
    std::ofstream(Path("files/etiqueta.txt"), std::ios::binary) << content;
    std::ofstream(Path("segredo.txt")) << "nao";
  }
  Variant row;
  ASSERT_TRUE(CallMethodToRow("orvsystem.files.fileinfo", {}, {"etiqueta.txt", false}, row));
  EXPECT_EQ(row.AsArray()[1].AsInt64(), int64_t(content.size()));
  for (const char* outside : {"../segredo.txt", "/etc/passwd", "sub/../../segredo.txt"}) {
    ASSERT_TRUE(CallMethodToRow("orvsystem.files.fileinfo", {}, {outside, false}, row));
    EXPECT_EQ(row.AsArray()[1].AsInt64(), 0) << outside;
  }

  std::unique_ptr<TorvClientRecordset> chunk;
  CallMethod("orvsystem.files.readfile", {"FILENAME", "POSITION", "NBYTES", "COMPRESS"},
             {"etiqueta.txt", 128000.0, 128000, true}, chunk);
  ASSERT_EQ(chunk->RecordCount(), 1);
  EXPECT_EQ(chunk->FieldValue("NBYTES").AsInteger(), 128000);
  EXPECT_TRUE(chunk->FieldValue("COMPRESS").AsBoolean());
  std::string packed = chunk->FieldValue("BUFFER").AsString();
  EXPECT_EQ(int32_t(packed.size()), chunk->FieldValue("COMPBYTES").AsInteger());
  std::string plain(128000, '\0');
  uLongf len = plain.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &len, reinterpret_cast<const Bytef*>(packed.data()),
                       uLong(packed.size())),
            Z_OK);
  EXPECT_EQ(plain, content.substr(128000, 128000));
}

}  // namespace

