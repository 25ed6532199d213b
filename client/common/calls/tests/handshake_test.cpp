// The call exchange byte by byte against a scripted application server: the
// request as it goes out, the ways a reply may begin, and replies that must be
// refused; against the stand-in, keep-alives during a long call and a server
// found by the locator's broadcast.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/common/calls/orvclient.h"
#include "client/common/calls/tests/client_fixture.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "testing/scripted_peer.h"

namespace {

const char* const kConsulta = kListaVolumes;
std::string Int(int32_t v) { return PeerSocket::Int(v); }

// The first connection asks the locator, which names the peer itself.
void AnswerLocator(PeerSocket& s, const std::string& address) {
  s.Expect("ORLS");
  s.ExpectInt(1000);
  int32_t n = s.ReadInt();
  std::string question = s.Read(size_t(n));
  if (question.find("SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS ") == std::string::npos)
    throw PeerError("unexpected locator question " + question);
  std::string reply = "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 " + address + "#END#";
  s.Write(Int(1000) + Int(int32_t(reply.size())) + reply);
}

std::string Sized(PeerSocket& s) {
  int32_t n = s.ReadInt();
  return Int(n) + s.Read(size_t(n));
}

// A request as it arrives: signature, command section, parameter body, end.
// (One read per statement: the pieces must be read in order.)
std::string ReadRequest(PeerSocket& s) {
  std::string got = s.Read(4);               // "ORV1"
  got += s.Read(8 + TorvRequestInfo::SIZE);  // 1002, 132, the record
  got += s.Read(4);                          // 1003
  got += Sized(s);                           // the context text
  got += s.Read(4);                          // 1001
  got += s.Read(2);                          // version, flags (no definitions)
  got += Sized(s);                           // tags
  got += Sized(s);                           // rows
  got += Sized(s);                           // row index
  got += s.Read(4);                          // 1004
  return got;
}

std::string Record(TorvRequestInfo r) {
  uint8_t b[TorvRequestInfo::SIZE];
  r.Serialize(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string Section(uint8_t Status, const std::string& After = {}) {
  TorvRequestInfo r;
  r.MethodPath = kConsulta;
  r.Status = Status;
  return Int(1002) + Int(132) + Record(r) + Int(1003) + Int(0) + After;
}

class Handshake : public ClientTest {
protected:
  void SetUp() override { ClientTest::SetUp(); }
  void Use(ScriptedPeer& peer) { Settings({{"FORCEADDRESS", peer.Address()}, {"TIMEOUT", "3000"}}); }
  // Runs the box list (1001, 'S'); "" or the failure text.
  std::string Call(TorvClientRecordset& rs) {
    rs.SetStructureName(kConsulta);
    auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    params->SetStructureName(kConsulta);
    params->AppendRecord({1001, "S"});
    rs.Refresh(params.get());
    return rs.LastErrorFlag() ? rs.LastErrorMessage() : std::string();
  }
};

TEST_F(Handshake, RequestIsTheRecordAndTheParametersWithTheirTags) {
  std::string captured;
  ScriptedPeer peer([&](PeerSocket& s, int i) {
    if (i == 0) return AnswerLocator(s, "127.0.0.1:" + std::to_string(peer.Port()));
    captured = ReadRequest(s);
    s.Write("RECVOK");
    s.Write("ORV1" + Section(3) + Int(1005));
    s.Expect("RECVOK");
  });
  Use(peer);
  TorvClientRecordset rs;
  rs.DataSource = "unused";
  EXPECT_EQ(Call(rs), "");
  peer.Stop();
  ASSERT_EQ(peer.Failure(), "");

  // The record: the id drawn for the call, the path, the definitions' kind, all else zero.
  TorvRequestInfo expected;
  expected.RequestId = int32_t(uint8_t(captured[12]) | uint8_t(captured[13]) << 8 | uint8_t(captured[14]) << 16 |
                               uint32_t(uint8_t(captured[15])) << 24);
  expected.MethodPath = kConsulta;
  expected.DefinitionsKind = rs.Definitions()->GetKind();
  // The parameters: one row, with the recordset's tags (the data source, empty here).
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName(kConsulta);
  params->AppendRecord({1001, "S"});
  params->Tags().SetTagValue("ORVREQUEST/DEFAULTDS/1.0", "");
  TMemoryStream body;
  params->SaveToStream(&body, 0);
  std::string stream(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size()));

  EXPECT_EQ(captured, "ORV1" + Int(1002) + Int(132) + Record(expected) + Int(1003) + Int(0) + Int(1001) + stream +
                          Int(1004));
  EXPECT_EQ(captured.substr(16, 1), std::string(1, char(std::strlen(kConsulta))));  // path length at offset 4
  EXPECT_EQ(captured[12 + 116], 0);                                                 // status: running
  // A reply without rows leaves the recordset as it was, all fetched.
  EXPECT_EQ(rs.Request.Status, 3);
  EXPECT_TRUE(rs.AllFetched);
  EXPECT_EQ(rs.RecordCount(), 0);
}

struct TWaitCase {
  const char* name;
  std::vector<std::string> chunks;  // sent after the acknowledgement, in pieces
  std::string answer;               // what the client must send while waiting
};

TEST_F(Handshake, WaitingForTheReply) {
  std::string notice = "ORVN" + Int(3) + "abc" + Int(7) + std::string(1, '\1');
  const TWaitCase cases[] = {
      {"signature split", {"OR", "V1"}, ""},
      {"keep-alive answered", {"ORVF", "ORV1"}, Int(1007)},
      {"file request and web verbs ignored", {"ORFT", "GET ", "POST", "ORV1"}, ""},
      {"notice read and dropped", {notice, "ORV1"}, ""},
  };
  for (const auto& c : cases) {
    CacheClear();
    ScriptedPeer peer([&](PeerSocket& s, int i) {
      if (i == 0) return AnswerLocator(s, "127.0.0.1:" + std::to_string(peer.Port()));
      ReadRequest(s);
      s.Write("RECVOK");
      for (const auto& piece : c.chunks) {
        s.Write(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      if (!c.answer.empty()) s.Expect(c.answer);
      s.Write(Section(3) + Int(1004));
      s.Expect("RECVOK");
    });
    Use(peer);
    TorvClientRecordset rs;
    EXPECT_EQ(Call(rs), "") << c.name;
    peer.Stop();
    EXPECT_EQ(peer.Failure(), "") << c.name;
  }
}

struct TRefusedCase {
  const char* name;
  std::string reply;  // after "RECVOK"
  std::string error;  // after "Erro chamando <path>:"
};

TEST_F(Handshake, RepliesThatAreRefused) {
  const std::string inconsistent = "Inconsistent package communication";
  const TRefusedCase cases[] = {
      {"error text beyond the cap", "ORV1" + Section(2, Int(0x7FFFFFF0)), inconsistent},
      {"negative error length", "ORV1" + Section(2, Int(-5)), inconsistent},
      {"context text beyond the cap",
       "ORV1" + Section(1).substr(0, 4 + 4 + 132 + 4) + Int(64 * 1024 * 1024), inconsistent},
      {"unknown section code", "ORV1" + Int(1009), inconsistent},
      {"connection refused", "ORVC", SNoConnectionError},
  };
  for (const auto& c : cases) {
    CacheClear();
    ScriptedPeer peer([&](PeerSocket& s, int i) {
      if (i == 0) return AnswerLocator(s, "127.0.0.1:" + std::to_string(peer.Port()));
      ReadRequest(s);
      s.Write("RECVOK" + c.reply);
      s.ReadUntilQuiet(200);
    });
    Use(peer);
    TorvClientRecordset rs;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(rs), std::string("Erro chamando ") + kConsulta + ":" + c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    EXPECT_EQ(rs.Request.Status, 2);
    peer.Stop();
  }
}

TEST_F(Handshake, AcknowledgementOtherThanRecvOkFailsTheCall) {
  ScriptedPeer peer([&](PeerSocket& s, int i) {
    if (i == 0) return AnswerLocator(s, "127.0.0.1:" + std::to_string(peer.Port()));
    ReadRequest(s);
    s.Write("RECVNO");
    s.ReadUntilQuiet(200);
  });
  Use(peer);
  TorvClientRecordset rs;
  EXPECT_EQ(Call(rs), std::string("Erro chamando ") + kConsulta + ":" + SNotConfirmed);
}

TEST_F(Handshake, CompressedRequestAndReply) {
  StartServer();
  Settings({{"FORCEADDRESS", serve_->Address()}, {"REQUESTCOMPRESSION", "1"}, {"TIMEOUT", "10000"}});
  for (int i = 0; i < 300; ++i)
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (7, 'E', :I, 1.5)",
                 {{"I", i}});
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName(kConsulta);
  params->AppendRecord({7, "E"});
  rs.Refresh(params.get());
  EXPECT_EQ(rs.Request.Compression, 1);
  ASSERT_FALSE(rs.LastErrorFlag()) << rs.LastErrorMessage();
  ASSERT_EQ(rs.RecordCount(), 300);
  rs.Last();
  EXPECT_EQ(rs.FieldValue("TIPO_VOLUME").AsInteger(), 299);
}

TEST_F(Handshake, NoServerWithinTheConnectWindow) {
  // A locator that is not there: each attempt fails at once; the window is TIMEOUT.
  ScriptedPeer closed([](PeerSocket&, int) {});
  std::string address = closed.Address();
  closed.Stop();
  Settings({{"FORCEADDRESS", address}, {"TIMEOUT", "300"}});
  TorvClientRecordset rs;
  auto start = std::chrono::steady_clock::now();
  std::string error = Call(rs);
  EXPECT_EQ(error, std::string("Erro chamando ") + kConsulta + ":N\xE3o foi poss\xEDvel contectar a " + address);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A call that lasts until the server has read three keep-alive answers: its
// reply still arrives, long before TIMEOUT.
std::mutex g_keep_lock;
std::condition_variable g_keep_told;
int g_keep_answers = 0;
void UntilThreeKeepAlives(IorvInput*, IorvOutput* output, IorvContext*) {
  std::unique_lock lock(g_keep_lock);
  g_keep_told.wait_for(lock, std::chrono::seconds(20), [] { return g_keep_answers >= 3; });
  output->SetValue("NOW", Now());
}

TEST_F(Handshake, ALongCallIsKeptAliveAndAnswered) {
  g_keep_answers = 0;
  TServeOptions options;
  options.KeepAliveMs = 20;
  options.OnKeepAlive = [] {
    std::lock_guard guard(g_keep_lock);
    ++g_keep_answers;
    g_keep_told.notify_all();
  };
  StartServer(10000, options);
  server_->RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", UntilThreeKeepAlives);
  TorvClientRecordset rs;
  rs.SetStructureName("ORVSYSTEM.SYSTEM.NOW");
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName("ORVSYSTEM.SYSTEM.NOW");
  rs.Refresh(params.get());
  ASSERT_FALSE(rs.LastErrorFlag()) << rs.LastErrorMessage();
  EXPECT_EQ(rs.RecordCount(), 1);
  std::lock_guard guard(g_keep_lock);
  EXPECT_GE(g_keep_answers, 3);
}

// No locator list: the client asks the local network and the stand-in's
// answer (here on a loopback port of its own) names the server it calls.
TEST_F(Handshake, WithoutALocatorListTheBroadcastFindsTheServer) {
  TServeOptions options;
  options.AnswerBroadcast = true;
  options.BroadcastPort = 0;
  StartServer(10000, options);
  Settings({{"FORCEADDRESS", ""},
            {"BROADCAST", "1"},
            {"BROADCASTADDRESS", "127.0.0.1"},
            {"BROADCASTPORT", std::to_string(serve_->BroadcastPort())}});
  TorvClientRecordset rs;
  EXPECT_EQ(Call(rs), "");
  std::string address;
  ASSERT_TRUE(CacheLookup(LocatorServiceKey(SLibraryServiceKind, "QUINTARIS"), address));
  EXPECT_EQ(address, serve_->Address());
}

}  // namespace
