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
  // The boxes of operation 1001 as the parameters of the change, each box
  // edited by `edit` (given the box's position), sent in one call.
  std::unique_ptr<TorvClientRecordset> Change(const std::function<void(int, TorvRecordset&)>& edit) {
    std::unique_ptr<TorvClientRecordset> answer;
    CallMethod(kCaixas, {}, {1001, "S"}, answer);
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
    std::string edited;
    boxes->SaveToString(edited);
    params->WriteField(params->FieldIndex("CAIXAS"), Variant(edited));
    params->Post();
    auto change = std::make_unique<TorvClientRecordset>();
    change->RaiseErrors = true;
    change->SetStructureName(kAlteraCaixas);
    change->Refresh(params.get());
    return change;
  }
  std::vector<double> Stored(const char* column) {
    auto r = server_->Sql(std::string("SELECT ") + column +
                              " FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 1001 ORDER BY VOLUME_EVENTO",
                          {});
    std::vector<double> values;
    for (const auto& row : r.Rows) values.push_back(row[0].AsFloat());
    return values;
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

TEST_F(RemoteCall, ABrokerContextOnTheThreadLeavesAClientCallRemote) {
  InitBrokerBridge();
  ASSERT_NE(BrokerBridge().SetContext, nullptr);
  ComPtr<TFakeContext> context(new TFakeContext);
  BrokerBridge().SetContext(context.get());
  ASSERT_TRUE(IsInBrokerContext());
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
  EXPECT_EQ(compression, 1);  // asked for, as from any client
  EXPECT_EQ(rs.InFlight, 1);  // queued, not run on this thread
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 5000));
  EXPECT_EQ(rs.RecordCount(), 2);
  ASSERT_FALSE(log.Seen().empty());  // an activity while it ran
  EXPECT_EQ(log.Seen().back(), "1:" + std::string(kConsulta) + " em ");
  rs.SetAsync(false);
  BrokerBridge().SetContext(nullptr);
  DoneBrokerBridge();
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
// is too large, not that the server cannot be reached: both when the server
// stops reading it half-way (the send breaks off) and when it arrives whole
// and the refusal comes in place of the confirmation. The connection is made
// anew for the next call.
TEST_F(RemoteCall, ARequestOverTheLimitIsToldAsTooLarge) {
  serve_.reset();
  TServeOptions options;
  options.MaxRequestBytes = 64 * 1024;
  StartServer(10000, options);
  const std::string expected =
      "Erro chamando orvsystem.files.fileinfo:Requisi\xC3\xA7\xC3\xA3o maior que o limite do servidor de aplica\xC3\xA7\xC3\xA3o (65536 bytes).Reduza os "
      "dados enviados e tente novamente.Se o problema persistir contate o Administrador do Sistema";
  uint32_t seed = 12345;
  for (size_t size : {size_t(80) * 1024, size_t(8) << 20}) {
    // Letters no block compression shortens much.
    std::string name(size, 'a');
    for (char& c : name) c = char('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
    Variant row;
    std::string error;
    try {
      CallMethodToRow("orvsystem.files.fileinfo", {}, {name, false}, row);
    } catch (const std::exception& e) {
      error = Cp1252ToUtf8(e.what());
    }
    EXPECT_EQ(error, expected) << size;
  }
  Variant row;
  EXPECT_TRUE(CallMethodToRow("ORVSYSTEM.SYSTEM.NOW", {}, {}, row));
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
