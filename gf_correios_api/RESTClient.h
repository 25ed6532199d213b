#pragma once
// GET and POST of paths under a base address through one reused request object,
// with the gateway's time-outs, gzip negotiation and 302 retries; an HTTP error
// status becomes ERestClientException.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gf_correios_api/orvHttpClient.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"

class ERestClientException : public Exception {
public:
  ERestClientException(int status, std::string message) : Exception(std::move(message)), Status(status) {}
  int Status;
};

// The message of an HTTP error status: the status line (up to the first
// carriage return of the reply's headers; none when there is no CR), ":" and
// the body.
std::string RestStatusMessage(const std::string& headers, const std::string& body);

class TRESTClient {
public:
  explicit TRESTClient(std::string base_url = "");
  ~TRESTClient();
  TRESTClient(const TRESTClient&) = delete;
  TRESTClient& operator=(const TRESTClient&) = delete;

  // Raises ERestClientException for a final status of 300 or more.
  std::string Get(const std::string& path, bool compress, uint32_t timeout_ms);
  // Raises ERestClientException for a status of 300 or more. `reply_headers`,
  // when given, receives the reply's header lines after a successful request.
  std::string Post(const std::string& path, const std::string& body, const std::string& content_type,
                   TStringList* reply_headers = nullptr);
  // Raises for no HTTP status; leaves LastStatus alone.
  std::string PostWithStatus(const std::string& path, const std::string& body, const std::string& content_type,
                             int& status, TStringList* reply_headers = nullptr);

  // The request object for the host of `parts`, reused while host, port text
  // and scheme stay the same.
  TWinHTTP& GetConnection(const TUrlParts& parts);
  TWinHTTP* Connection() const { return Connection_.get(); }

  std::string RequestHeaders;   // header lines sent with every request
  std::string ResponseHeaders;  // raw reply headers of the last Get
  std::string BaseURL;
  int LastStatus = 0;
  // Waits between 302 retries; tests put a recorder here.
  std::function<void(uint32_t ms)> Sleep;

private:
  TWinHTTP& Prepare(const std::string& path, std::string& address);
  int SendPost(const std::string& path, const std::string& body, const std::string& content_type,
               std::string& reply_headers, std::string& reply);

  std::unique_ptr<TWinHTTP> Connection_;
  bool KeyHttps_ = false;
  std::string KeyServer_;
  std::string KeyPort_;
};
