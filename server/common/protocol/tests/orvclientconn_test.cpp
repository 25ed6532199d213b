// The connection and the package channel over loopback, through the connection
// library loaded from the host program's folder, against a scripted application
// server.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "server/common/base/host_libraries.h"
#include "server/common/protocol/orvClientConn.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/host_folder.h"
#include "testing/scripted_peer.h"
#include "testing/temp_dir.h"

namespace {

std::string Int(int32_t v) { return PeerSocket::Int(v); }

template <typename E, typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

const std::string kHostFolder = ORV_BINARY_DIR "/bin/";

// The library's own switch, reached the way a host would.
void SetServerAccess(bool enabled) {
  void* lib = ::dlopen(HostLibraryPath(orvconn::kFileName).c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  reinterpret_cast<void (*)(bool)>(::dlsym(lib, "SetEnabled"))(enabled);
  ::dlclose(lib);
}

// The host program's folder holds the host libraries the build made.
class ClientConn : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    host_.emplace(kHostFolder, Path("host"), "appserver");
  }
  void TearDown() override {
    UnbindOrvConn();
    host_.reset();
    TempDirTest::TearDown();
  }
  std::optional<THostProgram> host_;
};

std::string Blocks(const std::string& payload) {
  std::string out;
  std::vector<uint8_t> body(LZRWCompressBound(10240));
  for (size_t at = 0; at < payload.size(); at += 10240) {
    size_t n = std::min<size_t>(10240, payload.size() - at);
    size_t len = LZRWCompressBlock(reinterpret_cast<const uint8_t*>(payload.data() + at), n, body.data(), body.size());
    out += Int(int32_t(len)) + std::string(reinterpret_cast<char*>(body.data()), len);
  }
  return out;
}

TEST_F(ClientConn, TextRequestAndReply) {
  const std::string request = "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS 127.0.0.1#END#";
  const std::string reply = "#RESPONSE#QUINTARIS appserver01#END#";
  ScriptedPeer peer([&](PeerSocket& s, int) {
    s.Expect("ORLS");
    s.ExpectInt(1000);
    s.ExpectInt(int32_t(request.size()));
    s.Expect(request);
    s.Write(Int(1000) + Int(int32_t(reply.size())) + reply);
  });
  TClientConn conn(peer.Address(), true);
  TorvPackage package(&conn);
  TorvPackageWriter writer(&package);
  TorvPackageReader reader(&package);
  writer.WriteTextRequest(request);
  std::string text;
  EXPECT_EQ(reader.ReadString(text), int32_t(reply.size()));
  EXPECT_EQ(text, reply);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
}

// What a package writes over a memory stream: the bytes a peer sends.
std::string Written(const std::function<void(TorvPackage&, TorvPackageWriter&)>& write) {
  TMemoryStream out;
  {
    TorvPackage package(&out);
    TorvPackageWriter writer(&package);
    write(package, writer);
    package.Flush(0);
  }
  return std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
}

// A whole method call over loopback while the server's bytes arrive cut in
// every way: the reader serves its fields from what it has read ahead, so the
// acknowledgement, a keep-alive and the reply that come in one segment, or a
// byte at a time, or cut inside their fields, must each be taken in turn, and
// the client's answers must go out between them.
TEST_F(ClientConn, ACallWhoseRepliesArriveCutInEveryWay) {
  TorvRequestInfo request;
  request.RequestId = 7;
  request.MethodPath = "ORVSYSTEM.SYSTEM.NOW";  // its definitions sit beside the host program
  request.Mode = 2;
  const std::string sent = Written([&](TorvPackage& p, TorvPackageWriter& w) {
    w.WriteCommandHeader(request, "USUARIO=ana");
    w.EndCommand();
    p.WriteInt(pkEndOfData);
  });
  TorvRequestInfo answer = request;
  answer.Status = 1;
  answer.RowCount = 3;
  const std::string reply = Written([&](TorvPackage& p, TorvPackageWriter& w) {
    TorvRecordset rows;
    rows.SetStructureName(request.MethodPath);
    for (int i = 1; i <= 3; ++i) rows.AppendRecord({Variant(TDateTime(45000 + i))});
    p.BeginSend();
    w.WriteCommandHeader(answer, "");
    w.WriteCommandAsRecordset(&rows, true, false);
    w.EndCommand();
    p.WriteInt(pkEndOfData);
  });
  // The server's bytes up to the client's first answer: acknowledgement,
  // keep-alive, the reply.
  const std::string out = "RECVOK" + std::string("ORVF") + reply;
  struct Case {
    const char* what;
    std::vector<size_t> cuts;  // where the server's writes end
    bool answer_first = false;  // the reply waits for the keep-alive's answer, as the server does
  } cases[] = {
      {"one segment", {}},
      {"a byte at a time", {}},
      {"cut inside the fields", {3, 7, 9, 13, 15, 19, 150, out.size() - 1}},
      {"acknowledgement alone, the rest together", {6}},
      {"the reply after the keep-alive's answer", {10}, true},
  };
  for (int i = 1; i < int(out.size()); ++i) cases[1].cuts.push_back(size_t(i));
  for (const auto& c : cases) {
    ScriptedPeer peer([&](PeerSocket& s, int) {
      s.Expect(sent);
      size_t at = 0;
      for (size_t cut : c.cuts) {
        s.Write(out.substr(at, cut - at));
        if (c.answer_first) s.ExpectInt(pkKeepWaiting);
        at = cut;
      }
      s.Write(out.substr(at));
      if (!c.answer_first) s.ExpectInt(pkKeepWaiting);
      s.Expect("RECVOK");
    });
    TClientConn conn(peer.Address(), true);
    TorvPackage package(&conn);
    {
      TorvPackageWriter writer(&package);
      writer.WriteCommandHeader(request, "USUARIO=ana");
      writer.EndCommand();
    }
    package.EndSend(5000);
    int32_t kind, keep_alives = 0;
    while ((kind = package.RecvSignature(5000)) == skKeepAlive) {
      package.SendKeepWaiting();
      ++keep_alives;
    }
    EXPECT_EQ(kind, skReply) << c.what;
    EXPECT_EQ(keep_alives, 1) << c.what;
    TorvPackageReader reader(&package);
    ASSERT_TRUE(reader.HasNextCommand()) << c.what;
    TorvRequestInfo got;
    std::string text;
    reader.ReadCommandHeader(got, text);
    EXPECT_EQ(got.Status, 1) << c.what;
    EXPECT_EQ(got.MethodPath, request.MethodPath) << c.what;
    TorvRecordset rows;
    reader.ReadCommandAsRecordset(&rows);
    ASSERT_EQ(rows.RecordCount(), 3) << c.what;
    rows.Last();
    EXPECT_EQ(VarToStr(rows.FieldValueByIndex(0)), VarToStr(Variant(TDateTime(45003)))) << c.what;
    EXPECT_FALSE(reader.HasNextCommand()) << c.what;
    EXPECT_EQ(package.Received(), 0) << c.what;
    package.SendRecvOK();
    reader.EndRead();
    peer.Stop();
    EXPECT_EQ(peer.Failure(), "") << c.what;
  }
}

TEST_F(ClientConn, CompressedFetchOfOneMebibyte) {
  std::mt19937 rng(9);
  std::string file;
  while (file.size() < (1u << 20)) {
    if (rng() % 5 == 0)
      for (int i = 0; i < 2000; ++i) file += char(rng());
    else
      file += "QUINTARIS.GF_CORREIOS_API;" + std::to_string(rng()) + ";ETIQUETA;SEDEX\r\n";
  }
  file.resize(1u << 20);
  ScriptedPeer peer([&](PeerSocket& s, int) {
    s.Expect("ORFT");
    std::string record = s.Read(268);
    if (record[0] != 2 || record.substr(2, uint8_t(record[1])) != "apps/QUINTARIS.orv")
      throw PeerError("peer: unexpected file request");
    if (record.substr(260, 4) != Int(3)) throw PeerError("peer: unexpected offset");
    s.Write(Int(1008) + Blocks(Int(0) + Int(int32_t(file.size())) + file));
  });
  TClientConn conn(peer.Address(), false);
  TorvPackage package(&conn);
  TorvPackageWriter writer(&package);
  TorvPackageReader reader(&package);
  writer.WriteFileRequest(TFileRequest::Make(frFetch, "apps/QUINTARIS.orv", 3));
  TMemoryStream dest;
  dest.Write("old", 3);
  int last = -1;
  reader.OnProgress = [&](void*, int32_t p, bool&) { last = p; };
  int32_t value = -1, size = -1;
  reader.ReadFile(&dest, value, true, size);
  EXPECT_EQ(size, int32_t(file.size()));
  EXPECT_EQ(last, 100);
  ASSERT_EQ(dest.Size(), int64_t(file.size()) + 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.Memory()) + 3, file.size()), file);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
}

TEST_F(ClientConn, SilentServerTimesOutAndReconnects) {
  ScriptedPeer peer([](PeerSocket& s, int index) {
    if (index == 0) s.ReadUntilQuiet(3000);  // takes the request, never answers
  });
  TClientConn conn(peer.Address(), true);
  TorvPackage package(&conn);
  package.DefaultTimeout = 200;
  TorvPackageWriter writer(&package);
  TorvPackageReader reader(&package);
  writer.WriteTextRequest("#COMMAND#X#END#");
  std::string text;
  EXPECT_EQ(MessageOf<EPackageError>([&] { reader.ReadString(text); }), SReceiveError);
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 2);  // the reconnection asked for after the timeout
}

// Bytes read ahead belong to the connection they came on: after a reconnection
// the package reads only what the new connection brings. The first server
// sends a wrong acknowledgement with a reply signature behind it in one write;
// the second sends a keep-alive request.
TEST_F(ClientConn, BytesReadAheadDoNotOutliveAReconnection) {
  ScriptedPeer peer([](PeerSocket& s, int index) {
    if (index == 0) {
      s.Expect("ORV1" + Int(pkEndOfData));
      s.Write("RECVNOORV1");
      s.ReadUntilQuiet(3000);
    } else {
      s.Write("ORVF");
    }
  });
  TClientConn conn(peer.Address(), true);
  TorvPackage package(&conn);
  package.BeginSend();
  EXPECT_EQ(MessageOf<EPackageError>([&] { package.EndSend(5000); }), SNotConfirmed);
  EXPECT_EQ(package.Received(), 0);
  EXPECT_EQ(package.RecvSignature(5000), skKeepAlive);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
  EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(ClientConn, DroppedConnection) {
  ScriptedPeer peer([](PeerSocket& s, int index) {
    if (index == 0) {
      s.Expect("ORLS");
      s.Close();
    }
  });
  TClientConn conn(peer.Address(), true);
  TorvPackage package(&conn);
  TorvPackageWriter writer(&package);
  TorvPackageReader reader(&package);
  writer.WriteTextRequest("#COMMAND#X#END#");
  std::string text;
  EXPECT_EQ(MessageOf<ENoConnectionError>([&] { reader.ReadString(text); }), SNoConnectionError);
  peer.Stop();
  EXPECT_EQ(peer.Failure(), "");
  EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(ClientConn, ThreadsConnectAtOnce) {
  ScriptedPeer peer([](PeerSocket& s, int) {
    s.Expect("ORLS");
    s.ExpectInt(1000);
    std::string text = s.Read(size_t(s.ReadInt()));
    s.Write(Int(1000) + Int(int32_t(text.size())) + text);
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      try {
        TClientConn conn(peer.Address(), true);
        TorvPackage package(&conn);
        TorvPackageWriter writer(&package);
        TorvPackageReader reader(&package);
        writer.WriteTextRequest("thread " + std::to_string(i));
        std::string text;
        reader.ReadString(text);
        if (text == "thread " + std::to_string(i)) ++answered;
      } catch (const Exception&) {
      }
    });
  for (auto& t : threads) t.join();
  peer.Stop();
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(peer.Failure(), "");
}

TEST_F(ClientConn, ConnectionFailures) {
  ScriptedPeer peer([](PeerSocket&, int) {});
  std::string address = peer.Address();
  SetServerAccess(false);
  EXPECT_EQ(MessageOf<Exception>([&] { TClientConn c(address, true); }), "O acesso ao servidor est\xE1 desabilitado");
  SetServerAccess(true);
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 0);  // no connection attempted while disabled
  EXPECT_EQ(MessageOf<Exception>([&] { TClientConn c(address, true); }), "N\xE3o foi poss\xEDvel contectar a " + address);
}

// This program's run path holds an orvconn.so; a host whose own folder has none
// must not bind it from anywhere else.
class ClientConnHostFolder : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ORV_HOST_PROGRAM", Path("appserver").c_str(), 1);
  }
  void TearDown() override {
    UnbindOrvConn();
    unsetenv("ORV_HOST_PROGRAM");
    TempDirTest::TearDown();
  }
};

TEST_F(ClientConnHostFolder, LibraryIsTakenFromTheHostProgramsFolderOnly) {
  EXPECT_EQ(MessageOf<Exception>([] { BindOrvConn(); }), "N\xE3o foi poss\xEDvel carregar orvconn.dll");
  std::filesystem::copy_file(kHostFolder + orvconn::kFileName, Path(orvconn::kFileName));
  BindOrvConn();
  void* lib = ::dlopen(Path(orvconn::kFileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);  // the copy beside the host program is the one loaded
  ::dlclose(lib);
}

TEST_F(ClientConn, ReleasedConnectionAnswersZero) {
  ScriptedPeer peer([](PeerSocket& s, int) { s.ReadUntilQuiet(500); });
  TClientConn conn(peer.Address(), false);
  EXPECT_NE(conn.Handle(), 0);
  EXPECT_EQ(conn.SetTimeout(100), 30000);
  conn.Release();
  char b[4] = {};
  EXPECT_EQ(conn.Read(b, 4), 0);
  EXPECT_EQ(conn.Write(b, 4), 0);
  EXPECT_EQ(conn.SetTimeout(100), 0);
  EXPECT_EQ(conn.Seek(5, soBeginning), 0);
}

}  // namespace
