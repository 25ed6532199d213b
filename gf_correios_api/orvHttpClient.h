#pragma once
// The HTTP transport of the gateway: one request object per server, running any
// number of exchanges over one connection, with pluggable body compression
// (Accept-Encoding / Content-Encoding negotiation) and address splitting.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_connection.h"
#include "platform/rtl/exception.h"

// The server cannot be reached.
class EWinHTTP : public Exception {
public:
  using Exception::Exception;
};

// A compressed reply could not be decoded.
class ECrtSocket : public Exception {
public:
  using Exception::Exception;
};

// A body codec: compresses (true) or decompresses (false) `data` in place and
// returns its encoding name; an empty name when decompression failed.
using THttpSocketCompress = std::string (*)(std::string& data, bool compress);

struct THttpSocketCompressRec {
  std::string Name;
  THttpSocketCompress Func = nullptr;
  int32_t CompressMinSize = 0;
};

// Positions (below 32) of the registered compressors the server accepts.
using THttpSocketCompressSet = uint32_t;

struct TUrlParts {
  bool Https = false;
  std::string Server;
  std::string Port;
  std::string Address;  // path and query after the host, without the leading "/"
};

// Splits an address into scheme, host, port text and path; false when no host.
bool SplitURL(std::string_view url, TUrlParts& parts);
// Leading blanks skipped, then the decimal digits that follow; no digit gives 0.
uint32_t ParsePortNumber(std::string_view text);
// The accepted-set of `header` (a server's Accept-Encoding value).
THttpSocketCompressSet AcceptedEncodings(const std::vector<THttpSocketCompressRec>& compressors,
                                         std::string_view header);
// Encodes `body` with the first accepted compressor it qualifies for; returns its
// name, or an empty text when the body was left alone.
std::string CompressRequestBody(THttpSocketCompressSet accepted,
                                const std::vector<THttpSocketCompressRec>& compressors,
                                std::string_view content_type, std::string& body);

class TWinHttpAPI {
public:
  virtual ~TWinHttpAPI() = default;
  TWinHttpAPI(const TWinHttpAPI&) = delete;
  TWinHttpAPI& operator=(const TWinHttpAPI&) = delete;

  // One complete exchange; returns the HTTP status. `header` holds zero or more
  // complete header lines; `out_header` receives the raw reply header block.
  int Request(const std::string& path, const std::string& method, const std::string& header,
              const std::string& data, const std::string& data_type, std::string& out_header,
              std::string& out_data);

  // True when a new encoding name was added.
  bool RegisterCompression(THttpSocketCompress codec, int32_t compress_min_size);

  const std::vector<THttpSocketCompressRec>& Compressors() const { return Compressors_; }
  const std::string& AcceptEncodingHeader() const { return AcceptEncodingHeader_; }
  THttpSocketCompressSet AcceptedByServer() const { return AcceptedByServer_; }

  std::string Server;
  std::string ProxyName;
  std::string ProxyByPass;
  uint32_t Port = 0;
  bool Https = false;
  // Milliseconds, handed to the transport before every request.
  int32_t ResolveTimeout = 0;
  int32_t ConnectTimeout = 60000;
  int32_t SendTimeout = 30000;
  int32_t ReceiveTimeout = 30000;

protected:
  TWinHttpAPI(std::string server, std::string_view port, bool https, std::string proxy_name,
              std::string proxy_bypass);

  virtual void Connect() = 0;
  virtual void OpenRequest(const std::string& method, const std::string& path) = 0;
  virtual void CloseRequest() = 0;
  virtual void AddHeader(const std::string& header) = 0;
  virtual void SendRequest(const std::string& data) = 0;
  virtual std::string QueryHeaderText(THttpHeaderQuery code) = 0;
  virtual uint32_t QueryHeaderNumber(THttpHeaderQuery code) = 0;
  // Reads into `buffer` after the first `already_read` bytes, at most up to its
  // size; returns the bytes read, 0 at the end of the body.
  virtual size_t ReadData(std::string& buffer, size_t already_read) = 0;

private:
  std::vector<THttpSocketCompressRec> Compressors_;
  std::string AcceptEncodingHeader_;
  THttpSocketCompressSet AcceptedByServer_ = 0;
};

class TWinHTTP : public TWinHttpAPI {
public:
  TWinHTTP(std::string server, std::string_view port, bool https, std::string proxy_name = "",
           std::string proxy_bypass = "");
  ~TWinHTTP() override;

  // Connections the object has opened so far (1 while one is being reused).
  int ConnectionsOpened() const { return Connection_ ? Connection_->ConnectionsOpened() : 0; }

protected:
  void Connect() override;
  void OpenRequest(const std::string& method, const std::string& path) override;
  void CloseRequest() override;
  void AddHeader(const std::string& header) override;
  void SendRequest(const std::string& data) override;
  std::string QueryHeaderText(THttpHeaderQuery code) override;
  uint32_t QueryHeaderNumber(THttpHeaderQuery code) override;
  size_t ReadData(std::string& buffer, size_t already_read) override;

private:
  std::unique_ptr<THttpConnection> Connection_;
};
