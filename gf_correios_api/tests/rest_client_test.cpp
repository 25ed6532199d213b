/*
 * Drives TRESTClient against a scripted fake server and checks what an exchange returns or throws,
 * which requests and headers reach the server, and when the connection is kept. The fixture holds
 * one fake and the list of retry waits; Client builds a client that reports its waits to that
 * list, and Exchange folds a reply or an exception into an Outcome so both can be compared the
 * same way. Replies are registered with On before the request, and the recorded requests are read
 * afterwards. The CA file and the reply limit are set outside the client, so the tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gf_correios_api/RESTClient.h"
#include "gf_correios_api/orvHttpClient.h"
#include "platform/http/http_connection.h"
#include "testing/postal/fake_postal.h"
#include "testing/postal/test_pki.h"

namespace {

// What an exchange ended in: the exception's class, status and message, or the
// status and body of a normal reply.
struct Outcome {
  std::string error;
  int status = 0;
  std::string body;
};

// The body is assigned when the call returns, so after an exception it is empty. The status keeps
// whatever the call wrote before it threw, which is 0 if it wrote nothing. An exception of a type
// not caught here escapes and fails the test.
Outcome Exchange(const std::function<std::string(int&)>& call) {
  Outcome o;
  try {
    o.body = call(o.status);
  } catch (const ERestClientException& e) {
    o.error = "ERestClientException " + std::to_string(e.Status) + " " + e.Message();
  } catch (const ECrtSocket& e) {
    o.error = "ECrtSocket " + e.Message();
  } catch (const EWinHTTP& e) {
    o.error = "EWinHTTP " + e.Message();
  } catch (const EHttpError& e) {
    o.error = "EHttpError " + std::to_string(e.ErrorCode());
  }
  return o;
}

class RestClientTest : public ::testing::Test {
protected:
  // Waits between attempts are recorded instead of slept, so retries cost no time and their
  // lengths can be compared. The callback captures the fixture, so the client must not be used
  // after the fixture is gone.
  std::unique_ptr<TRESTClient> Client(const std::string& base) {
    auto c = std::make_unique<TRESTClient>(base);
    c->Sleep = [this](uint32_t ms) { sleeps.push_back(ms); };
    return c;
  }

  FakePostal fake;
  std::vector<uint32_t> sleeps;
};

}  // namespace

TEST_F(RestClientTest, ExchangesAgainstTheFake) {
  enum Op { kGet, kGetGzip, kPost, kPostWithStatus };
  FakeReply corrupt_gzip(200, "this is not gzip", {{"Content-Encoding", "gzip"}});
  FakeReply gzipped(200, R"({"cep":"01001000"})");
  gzipped.gzip = true;
  FakeReply empty_gzip(200, "", {{"Content-Encoding", "gzip"}});
  // Announces ten bytes and sends six. The client is expected to return the six as a normal 200
  // reply.
  FakeReply short_body(200, "abcdef");
  short_body.content_length = 10;
  // Sent in chunks, so the client has no length to size its buffer from and must read until the
  // last chunk.
  FakeReply unsized(200, std::string(20000, 'x'));
  unsized.chunked = true;
  const FakeReply redirect = FakeReply::Redirect("/elsewhere");

  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    Op op;
    Outcome want;
    // How many requests the fake must have received. The row with a single redirect expects three,
    // so the fake has to repeat its last scripted reply when the list runs out. That row also
    // expects three waits of 500, one after the last attempt too, while a 200 on the second
    // attempt leaves just one.
    size_t requests;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"200", {FakeReply(200, "ok")}, kGet, {"", 200, "ok"}, 1, {}},
      {"302 three times", {redirect}, kGet, {"ERestClientException 302 HTTP/1.1 302 Found:", 302, ""}, 3,
       {500, 500, 500}},
      {"302 then 200", {redirect, FakeReply(200, "second")}, kGet, {"", 200, "second"}, 2, {500}},
      {"404 on GET", {FakeReply(404, R"({"msgs":["x"]})")}, kGet,
       {R"(ERestClientException 404 HTTP/1.1 404 Not Found:{"msgs":["x"]})", 404, ""}, 1, {}},
      {"500 on POST", {FakeReply(500, "boom")}, kPost,
       {"ERestClientException 500 HTTP/1.1 500 Internal Server Error:boom", 500, ""}, 1, {}},
      {"500 on PostWithStatus", {FakeReply(500, "boom")}, kPostWithStatus, {"", 500, "boom"}, 1, {}},
      {"302 on POST is not retried", {redirect}, kPost, {"ERestClientException 302 HTTP/1.1 302 Found:", 302, ""},
       1, {}},
      {"gzip", {gzipped}, kGetGzip, {"", 200, R"({"cep":"01001000"})"}, 1, {}},
      {"corrupt gzip", {corrupt_gzip}, kGetGzip, {"ECrtSocket gzip uncompress", 0, ""}, 1, {}},
      {"empty gzip body is not decoded", {empty_gzip}, kGetGzip, {"", 200, ""}, 1, {}},
      {"body shorter than its length", {short_body}, kGet, {"", 200, "abcdef"}, 1, {}},
      {"no length, 20000 bytes", {unsized}, kGet, {"", 200, std::string(20000, 'x')}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fake and one list of waits, and the expected counts are per row, so both
    // start empty. The client is new as well, so LastStatus cannot carry over from the row before.
    fake.Reset();
    sleeps.clear();
    fake.On(c.op == kGet || c.op == kGetGzip ? "GET" : "POST", "/svc", c.replies);
    auto client = Client(fake.BaseUrl());
    const Outcome got = Exchange([&](int& status) {
      std::string body;
      switch (c.op) {
        case kGet:
        case kGetGzip:
          body = client->Get("svc", c.op == kGetGzip, 300000);
          // Reached when the call returns. If it throws, the status in the Outcome stays 0 and the
          // check below turns to the client instead.
          status = client->LastStatus;
          break;
        case kPost:
          body = client->Post("svc", "{}", "application/json");
          status = client->LastStatus;
          break;
        case kPostWithStatus:
          body = client->PostWithStatus("svc", "{}", "application/json", status);
          // PostWithStatus hands the status to its caller and leaves LastStatus alone, so on a new
          // client it is still 0. It also returns the body of a 500 where Post throws.
          EXPECT_EQ(client->LastStatus, 0);
          break;
      }
      return body;
    });
    EXPECT_EQ(got.error, c.want.error);
    // After an exception the status is taken from LastStatus. The 404 row finds 404 there, while
    // the corrupt gzip row finds 0 although the server answered 200, because decoding failed
    // before the status was noted.
    EXPECT_EQ(got.error.empty() ? got.status : client->LastStatus, c.want.status);
    EXPECT_EQ(got.body, c.want.body);
    EXPECT_EQ(fake.RequestCount(), c.requests);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

TEST_F(RestClientTest, ClosedPortIsUnableToConnect) {
  const int port = FakePostal::ClosedPort();
  // One client serves both rounds, so the failed GET must leave it able to try the POST.
  // PostWithStatus reports HTTP statuses without throwing, yet a failed connection throws from it
  // as well.
  auto client = Client("http://127.0.0.1:" + std::to_string(port) + "/");
  for (bool post : {false, true}) {
    const Outcome got = Exchange([&](int& status) {
      return post ? client->PostWithStatus("x", "{}", "", status) : client->Get("x", false, 5000);
    });
    EXPECT_EQ(got.error, "EWinHTTP Unable to connect to 127.0.0.1:" + std::to_string(port) +
                             " - server may be down or unavailable");
  }
}

TEST_F(RestClientTest, RequestsToOneHostShareOneConnection) {
  FakePostal other;
  fake.On("GET", "/a", FakeReply(200, "a"));
  other.On("GET", "/b", FakeReply(200, "b"));
  // With an empty base address the path argument carries the whole URL, which lets one client talk
  // to two servers.
  auto client = Client("");
  EXPECT_EQ(client->Get(fake.BaseUrl() + "a", false, 5000), "a");
  TWinHTTP* first = client->Connection();
  EXPECT_EQ(client->Get(fake.BaseUrl() + "a", false, 5000), "a");
  EXPECT_EQ(client->Connection(), first);
  EXPECT_EQ(first->ConnectionsOpened(), 1);

  EXPECT_EQ(client->Get(other.BaseUrl() + "b", false, 5000), "b");  // another host replaces it
  EXPECT_EQ(client->Get(fake.BaseUrl() + "a", false, 5000), "a");   // and coming back connects anew

  const auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The remote port is the client's own end of the socket. Equal ports show that two requests
  // travelled over one TCP connection, and the changed port after the detour shows that the old
  // connection was dropped, not parked.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_NE(seen[1].remote_port, seen[2].remote_port);
  EXPECT_EQ(other.RequestCount(), 1u);
}

TEST_F(RestClientTest, FailedRequestLeavesTheConnectionUsable) {
  // The replies are served in order, 404 and then 200. The same connection object with one
  // connection opened proves that the error body was read to its end, or the second reply could
  // not be parsed from the same socket.
  fake.On("GET", "/x", std::vector<FakeReply>{FakeReply(404, "no"), FakeReply(200, "yes")});
  auto client = Client(fake.BaseUrl());
  EXPECT_THROW(client->Get("x", false, 5000), ERestClientException);
  TWinHTTP* connection = client->Connection();
  EXPECT_EQ(client->Get("x", false, 5000), "yes");
  EXPECT_EQ(client->Connection(), connection);
  EXPECT_EQ(connection->ConnectionsOpened(), 1);
}

TEST_F(RestClientTest, RequestHeaders) {
  fake.On("GET", "/g", FakeReply(200, "g"));
  fake.On("POST", "/p", FakeReply(200, "p"));
  auto client = Client(fake.BaseUrl());
  // Accept is also set by the client, so the caller's value must be merged into one header after
  // the default. The repeated X-Trace lines must arrive joined as "a, b", not with the last one
  // winning.
  client->RequestHeaders = "Accept: application/json\r\nX-Trace: a\nX-Trace: b";
  client->Get("g", false, 5000);  // no codec registered yet
  int status = 0;
  client->PostWithStatus("p", "{}", "", status);
  client->Get("g", false, 5000);  // the codec now lives on the connection

  const auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.5; Windows; TWinHTTP)");
    EXPECT_EQ(r.HeaderCount("Accept"), 1u);
    EXPECT_EQ(r.Header("Accept"), "*/*, application/json");
    EXPECT_EQ(r.Header("X-Trace"), "a, b");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.HeaderCount("Expect"), 0u);
  }
  // The GET passes no content type, yet one is sent. The POST passes an empty one and sends none.
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].HeaderCount("Accept-Encoding"), 0u);
  EXPECT_EQ(seen[1].HeaderCount("Content-Type"), 0u);  // an empty content type adds none
  // Posting registers the gzip codec on the connection, so the later GET offers gzip although its
  // own argument is false. The order of the three calls therefore matters: with the POST first,
  // the check on seen[0] would fail.
  EXPECT_EQ(seen[1].Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen[1].Header("Content-Length"), "2");
  EXPECT_EQ(seen[2].Header("Accept-Encoding"), "gzip");

  // A new client has a connection without the codec, so the offer seen here comes from the
  // argument of Get alone.
  auto fresh = Client(fake.BaseUrl());
  fresh->Get("g", true, 5000);
  EXPECT_EQ(fake.Requests().back().Header("Accept-Encoding"), "gzip");
}

// The caller decides whether the base address ends in a slash: "api" and "token/v1" become
// "/apitoken/v1". The last row also puts a colon in the query, which must reach the server intact
// and not be read as a port.
TEST_F(RestClientTest, BaseAddressAndPathAreGluedWithoutSeparator) {
  struct Case {
    std::string base, path, want;
  } cases[] = {
      {"api/", "token/v1/autentica", "/api/token/v1/autentica"},
      {"api", "token/v1/autentica", "/apitoken/v1/autentica"},
      {"", "cep/v2/enderecos/01001000?x=12:30", "/cep/v2/enderecos/01001000"},
  };
  fake.On("POST", "/api/token/v1/autentica", FakeReply(200));
  fake.On("POST", "/apitoken/v1/autentica", FakeReply(200));
  fake.On("POST", "/cep/v2/enderecos/01001000", FakeReply(200));
  for (const auto& c : cases) {
    auto client = Client(fake.BaseUrl() + c.base);
    client->Post(c.path, "", "");
    EXPECT_EQ(fake.Requests().back().path, c.want) << c.base << c.path;
  }
  EXPECT_EQ(fake.Requests().back().query, "x=12:30");
}

TEST_F(RestClientTest, TimeOutsOfGetAndPost) {
  fake.On("GET", "/x", FakeReply(200));
  fake.On("POST", "/x", FakeReply(200));
  auto client = Client(fake.BaseUrl());
  client->Get("x", false, 300000);
  // The reference stays valid over the later calls because they go to the same host and so keep
  // the same connection object.
  TWinHTTP& http = *client->Connection();
  EXPECT_EQ(http.ReceiveTimeout, 300000);
  EXPECT_EQ(http.SendTimeout, 300000);
  EXPECT_EQ(http.ConnectTimeout, 60000);
  EXPECT_EQ(http.ResolveTimeout, 60000);
  client->Get("x", false, 1004);
  // Connecting and resolving each get a fifth of the time given, in whole milliseconds: 300000 / 5
  // is 60000, and 1004 / 5 is cut from 200.8 to 200.
  EXPECT_EQ(http.ConnectTimeout, 200);
  EXPECT_EQ(http.ResolveTimeout, 200);
  // Post takes no time limit and must set its own values again, or it would inherit the short ones
  // the GET before it left on the connection.
  client->Post("x", "", "");
  EXPECT_EQ(http.ReceiveTimeout, 300000);
  EXPECT_EQ(http.SendTimeout, 300000);
  EXPECT_EQ(http.ConnectTimeout, 60000);
  EXPECT_EQ(http.ResolveTimeout, 60000);
}

TEST_F(RestClientTest, SilentServerTimesOutAsTransportError) {
  FakeReply slow(200, "late");
  // The reply comes after 4000 ms and the client gives up after 1000. The bound of 3500 lies
  // between them, so the test fails if the client waits for the reply, yet leaves room for a slow
  // machine.
  slow.delay = std::chrono::milliseconds(4000);
  fake.On("GET", "/slow", slow);
  auto client = Client(fake.BaseUrl());
  const auto start = std::chrono::steady_clock::now();
  const Outcome got = Exchange([&](int&) { return client->Get("slow", false, 1000); });
  EXPECT_EQ(got.error, "EHttpError 28");  // timed out, not "unable to connect"
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
}

TEST_F(RestClientTest, RequestBodyIsCompressedOnlyForAServerThatAcceptsGzip) {
  fake.On("POST", "/p", FakeReply(200, "ok", {{"Accept-Encoding", "gzip;q=1.0, br"}}));
  auto client = Client(fake.BaseUrl());
  // 2008 bytes, above the threshold of 1024 that the two-byte body stays under.
  const std::string big = "{\"x\":\"" + std::string(2000, 'a') + "\"}";
  client->Post("p", big, "application/json");  // the server has not said yet
  client->Post("p", big, "application/json");
  client->Post("p", "{}", "application/json");  // below 1024 bytes
  client->Post("p", big, "application/octet-stream");
  client->Post("p", big, "");
  const auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 5u);
  const char* want[] = {"", "gzip", "", "", ""};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Header("Content-Encoding"), want[i]) << i;
    // The compressed request is expected at its full length too, so the fake records bodies after
    // decoding them.
    EXPECT_EQ(seen[i].body.size(), i == 2 ? 2u : big.size()) << i;
  }
}

TEST_F(RestClientTest, ReplyHeaderListReceivesTheHeaderLines) {
  fake.On("POST", "/p", std::vector<FakeReply>{FakeReply(201, "made", {{"X-Id", "7"}}), FakeReply(422, "bad")});
  auto client = Client(fake.BaseUrl());
  TStringList list;
  client->Post("p", "", "", &list);
  ASSERT_GT(list.Count(), 2);
  EXPECT_EQ(list[0], "HTTP/1.1 201 Created");
  EXPECT_NE(list.IndexOf("X-Id: 7"), -1);
  EXPECT_EQ(list[list.Count() - 1], "");  // the block ends with an empty line

  int status = 0;
  // The same list is passed again and its first line is now that of the second reply, so each call
  // replaces the list instead of adding to it.
  EXPECT_EQ(client->PostWithStatus("p", "", "", status, &list), "bad");
  EXPECT_EQ(status, 422);
  EXPECT_EQ(list[0].substr(0, 13), "HTTP/1.1 422 ");
}

TEST_F(RestClientTest, TlsPeerMustChainToTheConfiguredCA) {
  TestPki pki;
  TestPki stranger;
  // Trusted by its own CA in the table below, so its row fails on the host name alone and not on
  // the chain.
  TestPki wrong_name({"postal.example"});
  struct Case {
    const char* name;
    const TestPki& server;
    const TestPki& trusted;
    std::string want;
  } cases[] = {
      {"trusted", pki, pki, ""},
      {"signed by another CA", pki, stranger, "EHttpError 60"},
      {"issued for another host", wrong_name, wrong_name, "EHttpError 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePostal secure(c.server);
    secure.On("GET", "/x", FakeReply(200, "secret"));
    // The CA file is not a property of the client. It is set before the client connects and
    // cleared right after the exchange, ahead of the checks, so the next row and other tests do
    // not inherit it.
    HttpSetCAFile(c.trusted.CAFile());
    auto client = Client(secure.BaseUrl());
    const Outcome got = Exchange([&](int&) { return client->Get("x", false, 5000); });
    HttpSetCAFile("");
    EXPECT_EQ(got.error, c.want);
    EXPECT_EQ(got.body, c.want.empty() ? "secret" : "");
    // A rejected certificate ends the handshake, so the request itself must not have been sent.
    EXPECT_EQ(secure.RequestCount(), c.want.empty() ? 1u : 0u);
  }
}

// A lying length and a gzip bomb end in the transport's limit error, not in
// gigabytes of memory. The exchange's own time limit is not what is tested:
// it is long enough that a loaded machine reaches the size limit first.
TEST_F(RestClientTest, HostileRepliesFailAtTheReplyLimit) {
  // One MiB. The bomb is 8 MiB of one character, which gzip packs far below this limit, so the
  // limit has to count decoded bytes. The other reply sends five bytes but announces 4294967295.
  HttpSetReplyLimit(1 << 20);
  FakeReply bomb(200, std::string(8 << 20, '0'));
  bomb.gzip = true;
  FakeReply lying(200, "hello");
  lying.content_length = 4294967295u;
  for (const FakeReply& reply : {bomb, lying}) {
    fake.Reset();
    fake.On("GET", "/svc", reply);
    auto client = Client(fake.BaseUrl());
    EXPECT_EQ(Exchange([&](int&) { return client->Get("svc", true, 120000); }).error, "EHttpError 63");
  }
  // Back to 64 MiB for the tests that follow. EXPECT_EQ does not leave the function on a mismatch,
  // so this line is reached even when a check above fails.
  HttpSetReplyLimit(uint64_t{64} << 20);
}
