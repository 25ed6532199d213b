#pragma once
// A synchronous HTTP/1.1 client connection to one host and port, shaped like the
// request handles of the Windows HTTP service the gateway was written against:
// open a request, add header lines, send, query reply headers, read the body,
// close the request; the TCP/TLS connection stays open between requests.
//
// TLS always checks the peer's certificate chain and host name; the only TLS
// setting is the CA file (HttpSetCAFile). Redirects are never followed and reply
// bodies are handed back exactly as they arrived (no content decoding).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/oserror.h"

// A failure of the transport, as the platform's operating-system error: the
// transfer library's error code and text.
class EHttpError : public EOSError {
public:
  EHttpError(int code, bool cannot_connect, std::string message)
      : EOSError(code, std::move(message)), cannot_connect_(cannot_connect) {}
  // The server's port could not be reached (refused, unreachable): the server is down.
  bool CannotConnect() const noexcept { return cannot_connect_; }

private:
  bool cannot_connect_;
};

// A reply (its header block, its body as it arrived, or the body once decoded)
// larger than HttpReplyLimit.
class EHttpReplyTooLarge : public EHttpError {
public:
  explicit EHttpReplyTooLarge(uint64_t limit);
};

// The largest reply accepted, in bytes: the header block, the body as it
// arrives and the body once decoded are each held to it. Process-wide; read
// when a request is sent. 64 MiB unless set.
void HttpSetReplyLimit(uint64_t bytes);
uint64_t HttpReplyLimit();
// The longest one exchange (connect, send and receive together) may take, in
// milliseconds; 0 or less for none. It bounds a peer that keeps a transfer
// alive by trickling bytes, which the per-phase time-outs never catch.
// Process-wide; read when a request is sent. 10 minutes unless set.
void HttpSetExchangeDeadline(int32_t ms);
int32_t HttpExchangeDeadline();

// The CA certificates (PEM file) that server certificates must chain to; empty
// uses the system's store. Process-wide; read when a request is sent.
void HttpSetCAFile(std::string path);
std::string HttpCAFile();

// A reply's header block as it arrives, one line at a time: a status line
// starts a new block (a 1xx reply came first), a line that starts with a blank
// continues the field before it. Names match without regard to case.
class THttpReplyHead {
public:
  void AddLine(std::string_view line);
  void Clear();
  // The block, status line first, each line ending in CR LF.
  const std::string& Raw() const { return raw_; }
  // The first field of that name; null when absent.
  const std::string* Field(std::string_view name) const;

private:
  std::string raw_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A header value as a number: 0 when it is not all decimal digits or does not
// fit 32 bits.
uint32_t HttpHeaderNumber(std::string_view text);

enum class THttpHeaderQuery {
  StatusCode,      // the status code of the reply
  RawHeadersCrLf,  // the whole header block, status line first, lines ending in CR LF
  ContentEncoding,
  AcceptEncoding,
  ContentLength,
};

class THttpConnection {
public:
  // An empty proxy name uses the environment's proxy settings (http_proxy...).
  // The bypass list may separate names with ';', ',' or blanks.
  THttpConnection(std::string server, uint32_t port, bool https, std::string user_agent,
                  std::string proxy_name = "", std::string proxy_bypass = "");
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  // Milliseconds; 0 or less means no limit of our own. Used by the next Send.
  void SetTimeouts(int32_t resolve, int32_t connect, int32_t send, int32_t receive);

  // Starts a request. Blanks, control characters, bytes above 127 and the few
  // characters never valid in an address are percent-escaped in `path`.
  void OpenRequest(const std::string& method, const std::string& path);
  // Adds header lines (separated by line breaks). A name already present gets
  // the new value appended after ", ". A line without a ':' raises EHttpError.
  void AddHeaders(std::string_view text);
  // Sends the request with `body` and receives the reply. A reply that ends
  // before its announced length is kept as it arrived; one that announces or
  // brings more than HttpReplyLimit raises EHttpReplyTooLarge.
  void Send(std::string_view body);
  // A reply header as text; empty when absent.
  std::string QueryHeader(THttpHeaderQuery what) const;
  // A reply header as a number; 0 when absent or not a number.
  uint32_t QueryNumber(THttpHeaderQuery what) const;
  // Copies the next part of the body into `dest`; 0 at its end.
  size_t Read(char* dest, size_t capacity);
  void CloseRequest();

  // Connections opened so far (a reused connection does not count).
  int ConnectionsOpened() const noexcept { return connections_opened_; }

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int connections_opened_ = 0;
};
