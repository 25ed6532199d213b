#include "server/common/protocol/orvpack.h"

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators keep their own count (mallinfo does not see them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testing/scripted_peer.h"

namespace {

std::string Int(int32_t v) { return PeerSocket::Int(v); }

// A connection that records what the package does with it and serves scripted
// bytes; once they run out it answers "nothing yet" or "lost".
class TRecordingConn : public TCustomConn {
public:
  std::string sent;
  std::string incoming;
  size_t at = 0;
  bool lost_when_empty = false;
  std::deque<int32_t> write_results;  // scripted results before writes succeed
  std::vector<std::string> calls;
  int32_t timeout = 0;

  int32_t Read(void* Buffer, int32_t Count) override {
    if (at >= incoming.size()) return lost_when_empty ? CONN_LOST : CONN_NOTHING_YET;
    int32_t n = int32_t(std::min<size_t>(size_t(Count), incoming.size() - at));
    std::memcpy(Buffer, incoming.data() + at, size_t(n));
    at += size_t(n);
    return n;
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (!write_results.empty()) {
      int32_t r = write_results.front();
      if (r != CONN_NOTHING_YET) write_results.pop_front();
      if (r < 0) return r;
      Count = std::min(Count, r);
    }
    sent.append(static_cast<const char*>(Buffer), size_t(Count));
    calls.push_back("Write " + std::to_string(Count));
    return Count;
  }
  void Reconnect(int32_t ms) override { calls.push_back("Reconnect " + std::to_string(ms)); }
  int32_t SetTimeout(int32_t ms) override {
    calls.push_back("SetTimeout " + std::to_string(ms));
    int32_t previous = timeout;
    timeout = ms;
    return previous;
  }
  void BeginSend() override { calls.push_back("BeginSend"); }
  void EndSend() override { calls.push_back("EndSend"); }
  void Release() override { calls.push_back("Release"); }
  void Flush() override { calls.push_back("Flush"); }
  void Trace(const char* Text) override { traces.push_back(Text); }
  std::vector<std::string> traces;

  bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

// The server's side of a file reply: 1008, then value, size and data, through
// LZRW1/KH blocks of `chunk` bytes when compressed.
std::string FileReply(int32_t value, const std::string& data, bool compressed, size_t chunk = 10240) {
  std::string payload = Int(value) + Int(int32_t(data.size())) + data;
  if (!compressed) return Int(1008) + payload;
  std::string out = Int(1008);
  std::vector<uint8_t> body(LZRWCompressBound(chunk));
  for (size_t at = 0; at < payload.size(); at += chunk) {
    size_t n = std::min(chunk, payload.size() - at);
    size_t len = LZRWCompressBlock(reinterpret_cast<const uint8_t*>(payload.data() + at), n, body.data(), body.size());
    out += Int(int32_t(len)) + std::string(reinterpret_cast<char*>(body.data()), len);
  }
  return out;
}

std::string Mixed(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 3000; ++i) s += char(rng());
    } else {
      s += "Rua das Flores, " + std::to_string(rng() % 1000) + " - Centro - S\xE3o Paulo/SP\r\n";
    }
  }
  s.resize(n);
  return s;
}

std::string Contents(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())); }

template <typename E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// --- requests on the wire -----------------------------------------------------------

struct Wire : ::testing::Test {
  TRecordingConn conn;
  TorvPackage package{&conn};
  TorvPackageWriter writer{&package};
  TorvPackageReader reader{&package};
};

TEST_F(Wire, TextRequests) {
  EXPECT_EQ(conn.calls.front(), "SetTimeout 15000");
  writer.WriteTextRequest("");
  EXPECT_EQ(conn.sent, "ORLS" + Int(1000) + Int(0));
  conn.sent.clear();
  conn.calls.clear();
  writer.CompressRequests = true;
  writer.WriteTextRequest("#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS localhost#END#");
  EXPECT_FALSE(writer.CompressRequests);
  EXPECT_EQ(conn.sent, "ORLS" + Int(1000) + Int(61) + "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS localhost#END#");
  // One send burst with the request's timeout, and the previous timeout restored.
  EXPECT_EQ(conn.calls, (std::vector<std::string>{"BeginSend", "SetTimeout 15000", "Write 73", "SetTimeout 15000",
                                                   "Flush", "EndSend"}));
}

TEST_F(Wire, TheHandshakeHandsItsStepsToTheConnectionsTrace) {
  using V = std::vector<std::string>;
  TorvRequestInfo request;
  request.MethodPath = "ORVSYSTEM.SYSTEM.NOW";
  conn.incoming = "RECVOK" + std::string("ORVF") + "ORV1";
  writer.WriteCommandHeader(request, "");
  writer.EndCommand();
  package.EndSend(1000);
  EXPECT_EQ(conn.traces, (V{"sending signature", "sent signature OK", "testing send", "sent begin OK",
                            "sending pack_dt_command_h", "sending SendBufferWithMarker", "sending pack_dt_eof",
                            "sent pack_dt_eof", "recv ACK", "recv ACK OK"}));
  conn.traces.clear();
  EXPECT_EQ(package.RecvSignature(1000), skKeepAlive);
  EXPECT_EQ(package.RecvSignature(1000), skReply);
  EXPECT_EQ(package.RecvSignature(1), skNone);  // nothing came: no kind to tell
  package.SendRecvOK();
  EXPECT_EQ(conn.traces, (V{"recv signature", "recv signature OK - " + std::to_string(skKeepAlive), "recv signature",
                            "recv signature OK - " + std::to_string(skReply), "recv signature", "sending RECVOK",
                            "sent RECVOK"}));

  // A send still open is aborted first; a lost connection and a missing
  // acknowledgement are told too.
  package.BeginSend();
  conn.traces.clear();
  package.BeginSend();
  EXPECT_EQ(conn.traces, (V{"!ABORT SEND!", "sending signature", "sent signature OK", "testing send", "sent begin OK"}));
  conn.incoming = "NOTOK!";
  conn.at = 0;
  EXPECT_THROW(package.EndSend(100), EPackageError);
  EXPECT_EQ(conn.traces.back(), "recv ACK !ERROR!");
  conn.traces.clear();
  conn.write_results = {CONN_LOST};
  EXPECT_THROW(package.BeginSend(), ENoConnectionError);
  EXPECT_EQ(conn.traces, (V{"sending signature", "sent signature OK", "testing send", "testing send error"}));
}

TEST_F(Wire, FileRequestBlocksNestAndFlushOnce) {
  writer.BeginFileRequests();
  writer.WriteFileRequest(TFileRequest::Make(frFetch, "apps/QUINTARIS.GF_CORREIOS_API.orv", 123));
  writer.WriteFileRequest(TFileRequest::Make(frList, "apps/*.orv", 99));
  EXPECT_EQ(conn.sent, "");  // nothing leaves before the outer block closes
  writer.WriteFileRequest(TFileRequest::Make(frBatchEnd, std::string(300, 'n'), 7));
  EXPECT_EQ(conn.sent, "");
  writer.EndFileRequests();
  ASSERT_EQ(conn.sent.size(), 4u + 3 * 268);
  EXPECT_EQ(conn.sent.substr(0, 4), "ORFT");
  std::string fetch = conn.sent.substr(4, 268), list = conn.sent.substr(4 + 268, 268), end = conn.sent.substr(4 + 536);
  EXPECT_EQ(fetch[0], 2);
  EXPECT_EQ(uint8_t(fetch[1]), 34);
  EXPECT_EQ(fetch.substr(2, 34), "apps/QUINTARIS.GF_CORREIOS_API.orv");
  EXPECT_EQ(fetch.substr(260), Int(123) + Int(0));
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list.substr(260), Int(0) + Int(2147483647));
  EXPECT_EQ(end[0], 5);
  EXPECT_EQ(uint8_t(end[1]), 255);  // names are cut at 255 bytes
  EXPECT_EQ(end.substr(2, 255), std::string(255, 'n'));
}

TEST_F(Wire, CompressedWritesAreIndependentBlocks) {
  EXPECT_EQ(writer.GetChunkSize(), 4096);
  writer.CompressRequests = true;
  EXPECT_EQ(writer.GetChunkSize(), 10230);
  std::string data = Mixed(25000, 1);
  EXPECT_EQ(writer.Write(data.data(), int32_t(data.size())), 25000);
  writer.FlushNow();
  std::string back;
  size_t at = 0;
  std::vector<int> block_outputs;
  while (at < conn.sent.size()) {
    int32_t len;
    std::memcpy(&len, conn.sent.data() + at, 4);
    std::vector<uint8_t> out(10240);
    size_t n = LZRWDecompressBlock(reinterpret_cast<const uint8_t*>(conn.sent.data() + at + 4), size_t(len), out.data(), out.size());
    block_outputs.push_back(int(n));
    back.append(reinterpret_cast<char*>(out.data()), n);
    at += 4 + size_t(len);
  }
  EXPECT_EQ(block_outputs, (std::vector<int>{10240, 10240, 4520}));
  EXPECT_EQ(back, data);

  writer.Compressing = false;  // both switches are needed
  conn.sent.clear();
  writer.Write("abc", 3);
  writer.FlushNow();
  EXPECT_EQ(conn.sent, "abc");
}

TEST_F(Wire, WrongDirectionRaises) {
  char b[4];
  EXPECT_EQ(MessageOf<EPackageError>([&] { writer.Read(b, 4); }), "Cant read from this stream (TorvPackageWriter.Read)");
  EXPECT_EQ(MessageOf<EPackageError>([&] { reader.Write(b, 4); }), "Can't write to this stream (TorvPackageWriter.Read)");
  EXPECT_EQ(writer.Seek(10, soBeginning), 0);
  EXPECT_EQ(reader.Seek(10, soBeginning), 0);
}

// --- replies ------------------------------------------------------------------------------

TEST_F(Wire, FileRepliesAppendAndReportProgress) {
  const struct {
    const char* name;
    bool compressed;
    size_t chunk;
  } cases[] = {{"plain", false, 0}, {"compressed", true, 10240}, {"small blocks", true, 4096}};
  for (const auto& c : cases) {
    std::string data = Mixed(100000, 2);
    conn.incoming = FileReply(77, data, c.compressed, c.chunk);
    conn.at = 0;
    TMemoryStream dest;
    dest.Write("abc", 3);
    std::vector<int32_t> percents;
    reader.OnProgress = [&](void*, int32_t p, bool&) { percents.push_back(p); };
    int32_t value = 0, size = 0;
    reader.ReadFile(&dest, value, c.compressed, size);
    EXPECT_EQ(value, 77) << c.name;
    EXPECT_EQ(size, 100000) << c.name;
    EXPECT_EQ(Contents(dest), "abc" + data) << c.name;
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0) << c.name;
    EXPECT_EQ(percents.back(), 100) << c.name;
    EXPECT_EQ(conn.at, conn.incoming.size()) << c.name;
  }
}

TEST_F(Wire, EmptyFileStillReportsBothEnds) {
  conn.incoming = FileReply(0, "", true);
  TMemoryStream dest;
  std::vector<int32_t> percents;
  reader.OnProgress = [&](void*, int32_t p, bool&) { percents.push_back(p); };
  int32_t value = -1, size = -1;
  reader.ReadFile(&dest, value, true, size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 100}));
}

TEST_F(Wire, ReplyErrors) {
  TMemoryStream dest;
  int32_t value, size;
  conn.incoming = Int(1000) + Int(19) + "Arquivo inexistente";
  EXPECT_EQ(MessageOf<ERemoteFileError>([&] { reader.ReadFile(&dest, value, true, size); }), "Arquivo inexistente");

  const std::string bad_replies[] = {
      Int(1234),                                            // neither text nor file
      Int(1008) + Int(1 << 30),                             // a block no output buffer holds
      Int(1008) + Int(6) + std::string("\x40\x80\x00\x00\x12\x00", 6),  // copy before the block's start
  };
  for (const auto& reply : bad_replies) {
    conn.incoming = reply;
    conn.at = 0;
    EXPECT_THROW(reader.ReadFile(&dest, value, true, size), EPackageError);
  }
  // A negative size from the peer is refused, and not handed back.
  conn.incoming = Int(1008) + Int(7) + Int(-5);
  conn.at = 0;
  size = 0;
  EXPECT_EQ(MessageOf<EPackageError>([&] { reader.ReadFile(&dest, value, false, size); }),
            "Inconsistent package communication");
  EXPECT_EQ(size, 0);
  // An empty block before the reader holds any block buffer: nothing to read.
  TorvPackageReader fresh(&package);
  conn.incoming = Int(1008) + Int(0);
  conn.at = 0;
  EXPECT_EQ(MessageOf<EPackageError>([&] { fresh.ReadFile(&dest, value, true, size); }),
            "Inconsistent package communication");
  conn.incoming = Int(1001) + Int(0);
  conn.at = 0;
  std::string text;
  EXPECT_EQ(MessageOf<EPackageError>([&] { reader.ReadString(text); }), "Inconsistent package communication");
}

TEST_F(Wire, ReadsItsOwnWritersBlocksFromTheFirstBlock) {
  // The writer's 10240-byte chunks must expand in the reader's first block too.
  TRecordingConn wire;
  TorvPackage out(&wire);
  TorvPackageWriter w(&out);
  w.CompressRequests = true;
  std::string payload = Int(5) + Int(30000) + Mixed(30000, 3);
  w.Write(payload.data(), int32_t(payload.size()));
  w.FlushNow();
  conn.incoming = Int(1008) + wire.sent;
  TMemoryStream dest;
  int32_t value, size;
  reader.ReadFile(&dest, value, true, size);
  EXPECT_EQ(Contents(dest), payload.substr(8));
}

// --- timeouts and lost connections on the wire -------------------------------------------

TEST_F(Wire, SendGivesUpAfterItsTimeout) {
  conn.write_results = {CONN_NOTHING_YET};
  package.WriteInt(1);
  EXPECT_EQ(MessageOf<EPackageError>([&] { package.Flush(50); }), SReceiveError);
  EXPECT_TRUE(conn.Called("Reconnect 5000"));
  EXPECT_EQ(conn.timeout, 15000);  // restored
  EXPECT_EQ(conn.calls.back(), "EndSend");
}

TEST_F(Wire, LostWhileWritingOrReading) {
  conn.write_results = {2, CONN_LOST};
  package.WriteInt(1);
  EXPECT_EQ(MessageOf<ENoConnectionError>([&] { package.Flush(0); }), SNoConnectionError);
  EXPECT_TRUE(conn.Called("Reconnect 5000"));
  EXPECT_EQ(conn.sent.size(), 2u);
  // The unsent rest of a failed request does not go out ahead of the next one.
  conn.sent.clear();
  package.WriteInt(7);
  package.Flush(0);
  EXPECT_EQ(conn.sent, Int(7));

  conn.calls.clear();
  conn.lost_when_empty = true;
  EXPECT_EQ(MessageOf<ENoConnectionError>([&] { package.ReadInt(); }), SNoConnectionError);
  EXPECT_TRUE(conn.Called("Reconnect 5000"));
}

// A refusal's notice read after a broken write or in place of the
// confirmation is read whole however it comes: what is there, and the rest
// of a notice begun, waited for (its first piece may come alone). Nothing
// begun, or bytes that are no notice, are not waited for.
TEST_F(Wire, ARefusalsNoticeIsReadWholeWhateverPiecesItComesIn) {
  const std::string why = "Requisi\xE7\xE3o maior que o limite (65536 bytes).";
  const std::string notice = "ORVN" + Int(int32_t(why.size())) + why + Int(0) + std::string(1, '\0') + "ORVC";
  // Reads see the incoming bytes up to `gap` only while they do not wait:
  // the rest comes while a read waits.
  struct TPiecewiseConn : TRecordingConn {
    size_t gap = std::string::npos;
    bool waited = false;  // a read waited longer than the confirmation's (100 ms here)
    int32_t Read(void* Buffer, int32_t Count) override {
      waited = waited || timeout > 100;
      if (at == gap && timeout == 0) return CONN_NOTHING_YET;
      if (gap != std::string::npos && at < gap) Count = int32_t(std::min<size_t>(size_t(Count), gap - at));
      return TRecordingConn::Read(Buffer, Count);
    }
  };
  const struct {
    const char* what;
    std::string incoming;
    size_t gap;
    bool on_ack;  // read in place of the confirmation (else after a broken write)
    std::string message;
    bool waits;
  } cases[] = {
      {"whole, after a broken write", notice, std::string::npos, false, why, false},
      {"whole, in place of the confirmation", notice, std::string::npos, true, why, false},
      {"its signature alone first", notice, 4, false, why, true},
      {"its length cut", notice, 6, true, why, true},
      {"its text cut", notice, 20, false, why, true},
      {"all but the refusal", notice, notice.size() - 4, false, why, true},
      {"nothing", "", std::string::npos, false, SNoConnectionError, false},
      {"no notice", "XXXXXXXX", std::string::npos, false, SNoConnectionError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPiecewiseConn piecewise;
    piecewise.incoming = c.incoming;
    piecewise.gap = c.gap;
    piecewise.lost_when_empty = true;
    TorvPackage p(&piecewise);
    TorvPackageWriter w(&p);
    std::string message;
    try {
      if (c.on_ack) {
        TorvRequestInfo request;
        request.MethodPath = "ORVSYSTEM.SYSTEM.NOW";
        w.WriteCommandHeader(request, "");
        w.EndCommand();
        p.EndSend(100);
      } else {
        piecewise.write_results = {CONN_LOST};
        p.WriteInt(1);
        p.Flush(0);
      }
    } catch (const ERequestRefused& e) {
      message = "refused: " + e.Message();
    } catch (const ENoConnectionError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.message == why ? "refused: " + why : c.message);
    EXPECT_EQ(piecewise.waited, c.waits);
  }
}

TEST_F(Wire, ReadWaitsAreBoundedAndReported) {
  int waits = 0;
  package.OnWait = [&](void*, int32_t, bool&) { ++waits; };
  package.DefaultTimeout = 60;
  EXPECT_EQ(MessageOf<EPackageError>([&] { package.ReadInt(); }), SReceiveError);
  EXPECT_GT(waits, 0);
  EXPECT_TRUE(conn.Called("SetTimeout 60"));
  EXPECT_TRUE(conn.Called("Reconnect 5000"));
  EXPECT_EQ(conn.timeout, 15000);

  conn.incoming = Int(42);
  conn.calls.clear();
  EXPECT_TRUE(package.ReadExact(&waits, 4, 20000));
  EXPECT_EQ(waits, 42);
  EXPECT_TRUE(conn.Called("SetTimeout 10000"));  // a single wait never exceeds 10 s
}

}  // namespace

// --- announced sizes ---------------------------------------------------------------

// Bytes the process holds in its heap now.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Serves its scripted bytes, then notes how much more heap is held than at the
// start (the reader is waiting for the rest) and reports the connection lost.
class TStarvingConn : public TRecordingConn {
public:
  size_t baseline = HeapInUse();
  size_t grown = 0;
  int32_t Read(void* Buffer, int32_t Count) override {
    if (at < incoming.size()) return TRecordingConn::Read(Buffer, Count);
    size_t now = HeapInUse();
    grown = std::max(grown, now > baseline ? now - baseline : 0);
    return CONN_LOST;
  }
};

// A peer that announces a long text and sends a few bytes of it holds no
// memory for the rest; beyond the longest text a peer may send, the
// announcement alone is refused.
TEST(AnnouncedSizes, NothingIsHeldForBytesNotYetSent) {
  struct Case {
    const char* what;
    std::string bytes;
    std::function<void(TorvPackage&)> read;
  } cases[] = {
      {"sized string", Int(MAX_PEER_TEXT) + "abc", [](TorvPackage& p) { p.ReadSizedString(); }},
      {"text reply", Int(1000) + Int(MAX_PEER_TEXT) + "abc",
       [](TorvPackage& p) {
         std::string text;
         TorvPackageReader(&p).ReadString(text);
       }},
  };
  for (const auto& c : cases) {
    TStarvingConn conn;
    conn.incoming = c.bytes;
    TorvPackage package(&conn);
    EXPECT_ANY_THROW(c.read(package)) << c.what;
    EXPECT_LT(conn.grown, size_t(1) << 20) << c.what;
  }
  TRecordingConn conn;
  conn.incoming = Int(1000) + Int(INT32_MAX) + "abc";
  TorvPackage package(&conn);
  std::string text;
  EXPECT_EQ(MessageOf<EPackageError>([&] { TorvPackageReader(&package).ReadString(text); }),
            "Inconsistent package communication");
  // The package reads ahead what the connection has; the text stays unread.
  EXPECT_EQ(package.Received(), 3) << "refused before reading the text";
}
