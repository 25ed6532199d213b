/*
 * Sends GET and POST requests through one connection object that is kept for as long as server,
 * port and scheme stay the same. Each request goes through Prepare, which joins base address and
 * path, splits the result and gets the connection. Time-outs are set anew for each request, since
 * Get and SendPost use different ones on the same object. Get and Post keep their status in
 * LastStatus and raise from 300 up, while PostWithStatus hands the status to its caller.
 */
#include "gf_correios_api/RESTClient.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/http/gzip_codec.h"

namespace {

constexpr int32_t kGzipMinSize = 1024;
constexpr uint32_t kRedirectPauseMs = 500;
constexpr int kGetAttempts = 3;

}  // namespace

std::string RestStatusMessage(const std::string& headers, const std::string& body) {
  // A reply starting "HTTP/1.1 404 Not Found" gives that line, a colon and the body.
  const size_t cr = headers.find('\r');
  return (cr == std::string::npos ? std::string() : headers.substr(0, cr)) + ":" + body;
}

TRESTClient::TRESTClient(std::string base_url)
    : BaseURL(std::move(base_url)),
      Sleep([](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

TRESTClient::~TRESTClient() = default;

TWinHTTP& TRESTClient::GetConnection(const TUrlParts& parts) {
  if (Connection_ && KeyServer_ == parts.Server && KeyPort_ == parts.Port && KeyHttps_ == parts.Https)
    return *Connection_;
  // The old connection is released before the new one is built. The key fields follow only after
  // construction succeeds, and an empty Connection_ never matches them.
  Connection_.reset();
  Connection_ = std::make_unique<TWinHTTP>(parts.Server, parts.Port, parts.Https, "", "");
  KeyHttps_ = parts.Https;
  KeyServer_ = parts.Server;
  KeyPort_ = parts.Port;
  return *Connection_;
}

TWinHTTP& TRESTClient::Prepare(const std::string& path, std::string& address) {
  TUrlParts parts;
  // With no base address, path has to be a complete URL.
  SplitURL(BaseURL.empty() ? path : BaseURL + path, parts);
  address = parts.Address;
  return GetConnection(parts);
}

std::string TRESTClient::Get(const std::string& path, bool compress, uint32_t timeout_ms) {
  std::string address;
  TWinHTTP& http = Prepare(path, address);
  if (compress) http.RegisterCompression(&CompressGZip, kGzipMinSize);
  // A larger value would turn negative in the signed time-out fields.
  const int32_t t = static_cast<int32_t>(std::min<uint32_t>(timeout_ms, INT32_MAX));
  http.ReceiveTimeout = t;
  http.SendTimeout = t;
  // Connecting and resolving get a fifth each: 60000 ms gives 12000.
  http.ConnectTimeout = t / 5;
  http.ResolveTimeout = t / 5;

  std::string reply;
  for (int attempt = 0; attempt < kGetAttempts; ++attempt) {
    reply.clear();
    LastStatus = http.Request(address, "GET", RequestHeaders, "", "application/json", ResponseHeaders, reply);
    // Only a 302 is tried again; a third one leaves the loop and raises below.
    if (LastStatus != 302) break;
    Sleep(kRedirectPauseMs);
  }
  if (LastStatus >= 300) throw ERestClientException(LastStatus, RestStatusMessage(ResponseHeaders, reply));
  return reply;
}

int TRESTClient::SendPost(const std::string& path, const std::string& body, const std::string& content_type,
                          std::string& reply_headers, std::string& reply) {
  std::string address;
  TWinHTTP& http = Prepare(path, address);
  http.RegisterCompression(&CompressGZip, kGzipMinSize);
  http.ReceiveTimeout = 300000;
  http.SendTimeout = 300000;
  http.ConnectTimeout = 60000;
  http.ResolveTimeout = 60000;
  return http.Request(address, "POST", RequestHeaders, body, content_type, reply_headers, reply);
}

std::string TRESTClient::Post(const std::string& path, const std::string& body, const std::string& content_type,
                              TStringList* reply_headers) {
  std::string headers, reply;
  // LastStatus is set before the check, so it can still be read after the exception.
  LastStatus = SendPost(path, body, content_type, headers, reply);
  if (LastStatus >= 300) throw ERestClientException(LastStatus, RestStatusMessage(headers, reply));
  if (reply_headers) reply_headers->SetText(headers);
  return reply;
}

std::string TRESTClient::PostWithStatus(const std::string& path, const std::string& body,
                                        const std::string& content_type, int& status,
                                        TStringList* reply_headers) {
  std::string headers, reply;
  status = SendPost(path, body, content_type, headers, reply);
  if (reply_headers) reply_headers->SetText(headers);
  return reply;
}
