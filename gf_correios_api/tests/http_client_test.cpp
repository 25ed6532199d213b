#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gf_correios_api/orvHttpClient.h"
#include "platform/http/gzip_codec.h"
#include "testing/postal/fake_postal.h"

TEST(SplitURL, SchemeHostPortAndAddress) {
  struct Case {
    const char* url;
    bool ok, https;
    const char *server, *port, *address;
  } cases[] = {
      {"HtTpS://api.correios.com.br/token/v1", true, true, "api.correios.com.br", "443", "token/v1"},
      {"http://host:8080/a/b?c=d", true, false, "host", "8080", "a/b?c=d"},
      {"HTTP://host:/x", true, false, "host", "", "x"},
      {"host/x", true, false, "host", "80", "x"},
      {"https://host", true, true, "host", "443", ""},
      {"  \t http://host/q?hora=12:30:00 \r\n", true, false, "host", "80", "q?hora=12:30:00"},
      {"http:///path", false, false, "", "80", "path"},
      {" \t ", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    TUrlParts parts;
    parts.Server = "stale";
    EXPECT_EQ(SplitURL(c.url, parts), c.ok) << c.url;
    EXPECT_EQ(parts.Https, c.https) << c.url;
    EXPECT_EQ(parts.Server, c.server) << c.url;
    EXPECT_EQ(parts.Port, c.port) << c.url;
    EXPECT_EQ(parts.Address, c.address) << c.url;
  }
}

TEST(WinHttp, PortTextDefaultsByScheme) {
  struct Case {
    const char* port;
    bool https;
    uint32_t want;
  } cases[] = {
      {"0", true, 443}, {"", true, 443}, {"abc", false, 80}, {"  8443x", true, 8443}, {"", false, 80},
  };
  for (const auto& c : cases) EXPECT_EQ(TWinHTTP("127.0.0.1", c.port, c.https).Port, c.want) << c.port;
  TWinHTTP http("127.0.0.1", "1", false);
  EXPECT_EQ(http.ResolveTimeout, 0);
  EXPECT_EQ(http.ConnectTimeout, 60000);
  EXPECT_EQ(http.SendTimeout, 30000);
  EXPECT_EQ(http.ReceiveTimeout, 30000);
}

namespace {

template <int N>
std::string NamedCodec(std::string& data, bool compress) {
  return "c" + std::to_string(N);
}

template <int... N>
std::vector<THttpSocketCompress> Codecs(std::integer_sequence<int, N...>) {
  return {&NamedCodec<N>...};
}

std::string OtherGzip(std::string& data, bool compress) { return CompressGZip(data, compress); }

}  // namespace

TEST(WinHttp, RegisterCompression) {
  TWinHTTP http("127.0.0.1", "1", false);
  EXPECT_FALSE(http.RegisterCompression(nullptr, 0));
  EXPECT_TRUE(http.RegisterCompression(&CompressGZip, 1024));
  EXPECT_FALSE(http.RegisterCompression(&CompressGZip, 10));  // same codec: only the size changes
  EXPECT_FALSE(http.RegisterCompression(&OtherGzip, 20));     // same name, other codec: nothing
  ASSERT_EQ(http.Compressors().size(), 1u);
  EXPECT_EQ(http.Compressors()[0].CompressMinSize, 10);
  EXPECT_EQ(http.AcceptEncodingHeader(), "Accept-Encoding: gzip");

  const auto codecs = Codecs(std::make_integer_sequence<int, 32>());
  for (size_t i = 0; i < 31; ++i) EXPECT_TRUE(http.RegisterCompression(codecs[i], 0)) << i;
  EXPECT_FALSE(http.RegisterCompression(codecs[31], 0));  // the 33rd
  EXPECT_EQ(http.Compressors().size(), 32u);
  EXPECT_EQ(http.AcceptEncodingHeader().substr(0, 26), "Accept-Encoding: gzip,c0,c");
}

TEST(WinHttp, AcceptedEncodingsAndRequestBodyCompression) {
  const std::vector<THttpSocketCompressRec> compressors = {
      {"gzip", &CompressGZip, 1024}, {"c1", &NamedCodec<1>, 0}, {"c2", &NamedCodec<2>, 0}};
  struct Accepted {
    const char* header;
    THttpSocketCompressSet want;
  } accepted[] = {
      {"gzip", 1}, {" ,gzip;q=0.5, c2", 5}, {"GZIP", 0}, {"deflate, c1 ;q=1", 0}, {"c1;x=gzip,c2", 6}, {"", 0},
  };
  for (const auto& a : accepted) EXPECT_EQ(AcceptedEncodings(compressors, a.header), a.want) << a.header;

  const std::string big(1024, 'a');
  struct Body {
    THttpSocketCompressSet set;
    const char* type;
    std::string body;
    const char* want;
  } bodies[] = {
      {1, "application/json", big, "gzip"},
      {1, "Application/Json; charset=utf-8", big, "gzip"},
      {1, "text/plain", big, "gzip"},
      {1, "application/xml", big, "gzip"},
      {1, "application/json", big.substr(1), ""},  // below the minimum
      {1, "application/octet-stream", big, ""},
      {1, "", big, ""},
      {0, "application/json", big, ""},
      {3, "application/octet-stream", "x", "c1"},  // minimum 0 compresses anything
      {4, "application/json", "x", "c2"},
  };
  for (const auto& b : bodies) {
    std::string body = b.body;
    EXPECT_EQ(CompressRequestBody(b.set, compressors, b.type, body), b.want) << b.type << " " << b.set;
    if (std::string(b.want) == "gzip") {
      EXPECT_NE(body, b.body);
      EXPECT_EQ(CompressGZip(body, false), "gzip");
    }
    EXPECT_EQ(body, b.body);
  }
}

namespace {

// Counts the reads of the body and records the path and header texts handed down.
class CountingHttp : public TWinHTTP {
public:
  using TWinHTTP::TWinHTTP;
  std::vector<size_t> reads;
  std::string opened_path;

protected:
  void OpenRequest(const std::string& method, const std::string& path) override {
    opened_path = path;
    TWinHTTP::OpenRequest(method, path);
  }
  size_t ReadData(std::string& buffer, size_t already_read) override {
    const size_t n = TWinHTTP::ReadData(buffer, already_read);
    reads.push_back(n);
    return n;
  }
};

}  // namespace

TEST(WinHttp, RequestReadsTheBodyByLengthOrInBlocks) {
  FakePostal fake;
  FakeReply unsized(200, std::string(20000, 'u'));
  unsized.chunked = true;
  FakeReply short_body(200, "123456");
  short_body.content_length = 10;
  struct Case {
    const char* path;
    FakeReply reply;
    size_t size;
    std::vector<size_t> reads;
  } cases[] = {
      {"sized", FakeReply(200, std::string(20000, 's')), 20000, {20000}},
      {"/unsized", unsized, 20000, {8192, 8192, 3616, 0}},
      {"short", short_body, 6, {6, 0}},
      {"", FakeReply(204), 0, {0}},
  };
  CountingHttp http("127.0.0.1", std::to_string(fake.Port()), false);
  for (const auto& c : cases) {
    fake.On("GET", c.path, c.reply);
    http.reads.clear();
    std::string headers, body;
    EXPECT_EQ(http.Request(c.path, "GET", "", "", "", headers, body), c.reply.status) << c.path;
    EXPECT_EQ(http.opened_path[0], '/') << c.path;
    EXPECT_EQ(body.size(), c.size) << c.path;
    EXPECT_EQ(http.reads, c.reads) << c.path;
    EXPECT_EQ(headers.substr(0, 9), "HTTP/1.1 ") << c.path;
    EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n") << c.path;
  }
  EXPECT_EQ(http.opened_path, "/");
}

TEST(WinHttp, AcceptedByServerComesFromRepliesWithABody) {
  FakePostal fake;
  fake.On("GET", "/empty", FakeReply(200, "", {{"Accept-Encoding", "gzip"}}));
  fake.On("GET", "/full", FakeReply(200, "x", {{"Accept-Encoding", "gzip"}}));
  fake.On("GET", "/none", FakeReply(200, "x"));
  TWinHTTP http("127.0.0.1", std::to_string(fake.Port()), false);
  http.RegisterCompression(&CompressGZip, 1024);
  std::string headers, body;
  http.Request("empty", "GET", "", "", "", headers, body);
  EXPECT_EQ(http.AcceptedByServer(), 0u);
  http.Request("full", "GET", "", "", "", headers, body);
  EXPECT_EQ(http.AcceptedByServer(), 1u);
  http.Request("none", "GET", "", "", "", headers, body);  // a reply without the header keeps the set
  EXPECT_EQ(http.AcceptedByServer(), 1u);
}
