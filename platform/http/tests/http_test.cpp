#include <gtest/gtest.h>

#include <string>

#include "platform/http/gzip_codec.h"
#include "platform/http/http_connection.h"
#include "testing/postal/fake_postal.h"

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
