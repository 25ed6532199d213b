#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/http/gzip_codec.h"
#include "platform/http/http_connection.h"
#include "testing/postal/fake_postal.h"
#include "testing/scripted_peer.h"

namespace {
// Sets the process-wide reply limit and deadline for one test.
struct HttpLimits {
  HttpLimits(uint64_t bytes, int32_t deadline_ms) {
    HttpSetReplyLimit(bytes);
    HttpSetExchangeDeadline(deadline_ms);
  }
  ~HttpLimits() {
    HttpSetReplyLimit(uint64_t{64} << 20);
    HttpSetExchangeDeadline(10 * 60 * 1000);
  }
};

// A hostile server: reads the request, sends `head`, then calls `body` with
// the socket until a write fails (the client hung up).
ScriptedPeer::Script Hostile(std::string head, std::function<void(PeerSocket&)> body = {}) {
  return [head, body](PeerSocket& s, int) {
    s.ReadUntilQuiet(100);
    s.Write(head);
    if (body)
      for (;;) body(s);
  };
}

// What a GET against `peer` raised: the error code, or 0 for none.
int GetFails(ScriptedPeer& peer) {
  THttpConnection http("127.0.0.1", static_cast<uint32_t>(peer.Port()), false, "agent/1");
  http.OpenRequest("GET", "/");
  try {
    http.Send("");
  } catch (const EHttpError& e) {
    return e.ErrorCode();
  }
  return 0;
}

constexpr int kTooLarge = 63;  // the transfer library's "maximum file size exceeded"
constexpr int kTimedOut = 28;
}  // namespace

TEST(GZip, RoundTripAndFailedDecoding) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "linha " + std::to_string(i) + "\n";
  std::string data = text;
  ASSERT_EQ(CompressGZip(data, true), "gzip");
  EXPECT_LT(data.size(), text.size() / 4);
  EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x1F);  // the gzip wrapper, not raw deflate
  const std::string packed = data;
  ASSERT_EQ(CompressGZip(data, false), "gzip");
  EXPECT_EQ(data, text);

  struct Bad {
    const char* name;
    std::string data;
  } bad[] = {
      {"not gzip", "plain text"},
      {"cut short", packed.substr(0, packed.size() / 2)},
      {"wrong checksum", packed.substr(0, packed.size() - 8) + std::string(8, '\0')},
      {"empty", ""},
  };
  for (const auto& b : bad) {
    std::string d = b.data;
    EXPECT_EQ(CompressGZip(d, false), "") << b.name;
    EXPECT_EQ(d, b.data) << b.name;
  }
}

TEST(HttpConnection, SendsOnlyTheGivenHeaderLines) {
  FakePostal fake;
  fake.On("POST", "/p", FakeReply(200, "ok"));
  THttpConnection http("127.0.0.1", fake.Port(), false, "agent/1");
  http.OpenRequest("POST", "p");
  http.AddHeaders("X-A: 1\r\n\r\nx-a:2\n  X-B :  b  \r\n");
  EXPECT_THROW(http.AddHeaders("no colon here"), EHttpError);
  EXPECT_THROW(http.AddHeaders(": no name"), EHttpError);
  http.Send(std::string(2 * 1024 * 1024, 'z'));  // large enough for a client to ask for 100-continue
  EXPECT_EQ(http.QueryNumber(THttpHeaderQuery::StatusCode), 200u);
  http.CloseRequest();

  const FakeRequest r = fake.Requests().at(0);
  EXPECT_EQ(r.path, "/p");
  EXPECT_EQ(r.Header("X-A"), "1, 2");
  EXPECT_EQ(r.Header("X-B"), "b");
  EXPECT_EQ(r.Header("User-Agent"), "agent/1");
  EXPECT_EQ(r.HeaderCount("Accept"), 0u);
  EXPECT_EQ(r.HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(r.HeaderCount("Expect"), 0u);
  EXPECT_EQ(r.body.size(), 2u * 1024 * 1024);
}

TEST(HttpConnection, UnsafeBytesInThePathAreEscaped) {
  FakePostal fake;
  fake.On("GET", "/a b\xE7", FakeReply(200, "ok"));
  THttpConnection http("127.0.0.1", fake.Port(), false, "agent/1");
  http.OpenRequest("GET", "/a b\xE7?q=x y");
  http.Send("");
  EXPECT_EQ(http.QueryNumber(THttpHeaderQuery::StatusCode), 200u);
  EXPECT_EQ(fake.Requests().at(0).target, "/a%20b%E7?q=x%20y");
}

// Each case ends at the limit it tests: the sizes under a deadline long
// enough that a loaded machine reaches them first; the trickle (1000 bytes at
// four a second would take minutes) at a short deadline.
TEST(HttpConnection, HostileRepliesAreCutAtTheLimits) {
  constexpr int32_t kLongDeadlineMs = 120000, kShortDeadlineMs = 1500;
  const std::string chunk(64 * 1024, 'x');
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    int32_t deadline_ms;
    int want;
  } cases[] = {
      {"4 GB announced, 5 bytes sent",
       Hostile("HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\nhello"), kLongDeadlineMs, kTooLarge},
      {"length past 64 bits", Hostile("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx"),
       kLongDeadlineMs, kTooLarge},
      {"endless body", Hostile("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", [&](PeerSocket& s) { s.Write(chunk); }),
       kLongDeadlineMs, kTooLarge},
      {"two bytes a second",
       Hostile("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
               [](PeerSocket& s) {
                 s.Write("ab");
                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
               }),
       kShortDeadlineMs, kTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpLimits limits(1 << 20, c.deadline_ms);
    ScriptedPeer peer(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetFails(peer), c.want);
    // Well before the minutes the trickle would hold the exchange without its deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
  }
}

TEST(HttpConnection, ReplyAtTheLimitArrivesWhole) {
  HttpLimits limits(1000, 120000);  // the size is tested, not the deadline
  const std::string body(1000, 'b');
  ScriptedPeer peer(Hostile("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body));
  THttpConnection http("127.0.0.1", static_cast<uint32_t>(peer.Port()), false, "agent/1");
  http.OpenRequest("GET", "/");
  http.Send("");
  std::string got(2000, '\0');
  got.resize(http.Read(got.data(), got.size()));
  EXPECT_EQ(got, body);
}

TEST(GZip, BombIsRefusedPastTheReplyLimit) {
  HttpLimits limits(1 << 20, 0);
  std::string bomb(8 << 20, '\0');
  ASSERT_EQ(CompressGZip(bomb, true), "gzip");
  ASSERT_LT(bomb.size(), 16u * 1024);
  const std::string packed = bomb;
  EXPECT_THROW(CompressGZip(bomb, false), EHttpReplyTooLarge);
  EXPECT_EQ(bomb, packed);
  std::string fits(1 << 20, 'a');
  ASSERT_EQ(CompressGZip(fits, true), "gzip");
  ASSERT_EQ(CompressGZip(fits, false), "gzip");
  EXPECT_EQ(fits.size(), 1u << 20);
}
