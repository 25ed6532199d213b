/*
 * Runs HTTP exchanges over a kept connection and supplies the address splitting and compression
 * choices they need. Request fixes the order of an exchange: open, headers, body, send, reply
 * headers, reply body, close. It reaches the transport through virtual steps, which TWinHTTP
 * forwards to its THttpConnection. The codecs named in a reply's Accept-Encoding are kept in
 * AcceptedByServer_ and decide whether later request bodies are compressed, so the first request
 * goes out plain.
 */
#include "gf_correios_api/orvHttpClient.h"

#include <algorithm>

#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {

// THttpSocketCompressSet has 32 bits, one per position in the compressor list; a shift by 32 or
// more would be undefined.
constexpr size_t kMaxCompressors = 32;
constexpr size_t kReadBlock = 8192;

// The cast keeps bytes above 127 from turning negative where char is signed and passing as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

uint32_t ParsePortNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Held in 64 bits so the range check sees the true value: at most UINT32_MAX enters the next
  // multiplication, which cannot wrap.
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return UINT32_MAX;  // no port; the transport refuses it
  }
  return static_cast<uint32_t>(value);
}

bool SplitURL(std::string_view url, TUrlParts& parts) {
  // Reset first, so a refused address leaves nothing from an earlier call.
  parts = TUrlParts{};
  std::string s = Trim(url);
  if (s.empty()) return false;
  if (StartsText("HTTP://", s)) {
    s.erase(0, 7);
  } else if (StartsText("HTTPS://", s)) {
    s.erase(0, 8);
    parts.Https = true;
  }
  const size_t slash = s.find('/');
  const std::string host = s.substr(0, slash);
  if (const size_t colon = host.find(':'); colon != std::string::npos) {
    parts.Server = host.substr(0, colon);
    parts.Port = host.substr(colon + 1);
  } else {
    parts.Server = host;
    parts.Port = parts.Https ? "443" : "80";
  }
  if (slash != std::string::npos) parts.Address = s.substr(slash + 1);
  return !parts.Server.empty();
}

// With gzip at position 0 and deflate at 1, "deflate;q=0.5, gzip" sets bits 1 and 0, giving 3.
// Unregistered names set nothing.
THttpSocketCompressSet AcceptedEncodings(const std::vector<THttpSocketCompressRec>& compressors,
                                         std::string_view header) {
  THttpSocketCompressSet accepted = 0;
  size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (IsBlank(header[i]) || header[i] == ',')) ++i;
    const size_t start = i;
    while (i < header.size() && header[i] != ',' && header[i] != ';') ++i;
    const std::string_view item = header.substr(start, i - start);
    while (i < header.size() && header[i] != ',') ++i;  // quality parameters
    if (item.empty()) continue;
    for (size_t c = 0; c < compressors.size() && c < kMaxCompressors; ++c)
      if (compressors[c].Name == item) accepted |= THttpSocketCompressSet{1} << c;
  }
  return accepted;
}

std::string CompressRequestBody(THttpSocketCompressSet accepted,
                                const std::vector<THttpSocketCompressRec>& compressors,
                                std::string_view content_type, std::string& body) {
  if (accepted == 0 || content_type.empty() || compressors.empty()) return {};
  // The offset 12 is the length of "APPLICATION/", already matched at that point. Only prefixes
  // are compared, so a charset after JSON or XML does not disqualify the type.
  const bool compressible =
      StartsText("TEXT/", content_type) ||
      (StartsText("APPLICATION/", content_type) &&
       (StartsText("JSON", content_type.substr(12)) || StartsText("XML", content_type.substr(12))));
  for (size_t c = 0; c < compressors.size() && c < kMaxCompressors; ++c) {
    const THttpSocketCompressRec& rec = compressors[c];
    if (!(accepted & (THttpSocketCompressSet{1} << c))) continue;
    // A minimum of 0 compresses whatever the type and size. Otherwise the type must be
    // compressible and the body long enough; if not, the search goes on to the next accepted
    // codec.
    if (rec.CompressMinSize == 0 ||
        (compressible && static_cast<int64_t>(body.size()) >= rec.CompressMinSize))
      return rec.Func(body, true);
  }
  return {};
}

TWinHttpAPI::TWinHttpAPI(std::string server, std::string_view port, bool https, std::string proxy_name,
                         std::string proxy_bypass)
    : Server(std::move(server)),
      ProxyName(std::move(proxy_name)),
      ProxyByPass(std::move(proxy_bypass)),
      Port(ParsePortNumber(port)),
      Https(https) {
  // Empty or non-numeric port text was parsed as 0 and falls back to the scheme's default.
  if (Port == 0) Port = Https ? 443 : 80;
}

bool TWinHttpAPI::RegisterCompression(THttpSocketCompress codec, int32_t compress_min_size) {
  if (!codec) return false;
  std::string probe;
  // Running the codec on an empty text is how its encoding name is learned.
  const std::string name = codec(probe, true);
  for (THttpSocketCompressRec& rec : Compressors_) {
    if (rec.Name == name) {
      // The same codec registered again only changes its threshold; another codec under a taken
      // name is refused. Positions never move, so bits in AcceptedByServer_ stay valid.
      if (rec.Func == codec) rec.CompressMinSize = compress_min_size;
      return false;
    }
  }
  if (Compressors_.size() >= kMaxCompressors) return false;
  Compressors_.push_back({name, codec, compress_min_size});
  AcceptEncodingHeader_ = AcceptEncodingHeader_.empty() ? "Accept-Encoding: " + name
                                                        : AcceptEncodingHeader_ + "," + name;
  return true;
}

int TWinHttpAPI::Request(const std::string& path, const std::string& method, const std::string& header,
                         const std::string& data, const std::string& data_type, std::string& out_header,
                         std::string& out_data) {
  OpenRequest(method, !path.empty() && path[0] == '/' ? path : "/" + path);
  // Closes the request on every way out, including an exception from sending, reading or decoding.
  TScopeExit close([this] { CloseRequest(); });

  AddHeader(header);
  if (!data_type.empty()) AddHeader("Content-Type: " + data_type);
  // Codecs work in place, so the caller's data is copied before it may be compressed.
  std::string body = data;
  if (AcceptedByServer_ != 0) {
    const std::string encoding = CompressRequestBody(AcceptedByServer_, Compressors_, data_type, body);
    if (!encoding.empty()) AddHeader("Content-Encoding: " + encoding);
  }
  if (!AcceptEncodingHeader_.empty()) AddHeader(AcceptEncodingHeader_);
  SendRequest(body);

  const int status = static_cast<int>(QueryHeaderNumber(THttpHeaderQuery::StatusCode));
  out_header = QueryHeaderText(THttpHeaderQuery::RawHeadersCrLf);
  const std::string encoding = QueryHeaderText(THttpHeaderQuery::ContentEncoding);
  const std::string accepted = QueryHeaderText(THttpHeaderQuery::AcceptEncoding);
  const uint32_t length = QueryHeaderNumber(THttpHeaderQuery::ContentLength);

  size_t read = 0;
  if (length != 0) {
    // The announced length is the peer's word: never more than a reply may hold.
    out_data.assign(std::min<uint64_t>(length, HttpReplyLimit()), '\0');
    // One read may deliver less than asked for, so reading continues until the buffer is full or
    // the body ends.
    while (read < out_data.size()) {
      const size_t n = ReadData(out_data, read);
      if (n == 0) break;
      read += n;
    }
  } else {
    out_data.clear();
    for (;;) {
      // Room for one more block after what was read: after 3000 bytes the buffer becomes 11192
      // long.
      out_data.resize(read + kReadBlock);
      const size_t n = ReadData(out_data, read);
      if (n == 0) break;
      read += n;
    }
  }
  // Cuts the unused tail: 500 bytes announced but 300 received leaves 300.
  out_data.resize(read);

  if (!out_data.empty()) {
    if (!encoding.empty()) {
      for (const THttpSocketCompressRec& rec : Compressors_) {
        // A reply in an encoding with no registered codec is handed to the caller as received.
        if (rec.Name != encoding) continue;
        if (rec.Func(out_data, false).empty()) throw ECrtSocket(encoding + " uncompress");
        break;
      }
    }
    // Replaced only by a reply with both a body and this header; otherwise the earlier set stays
    // in force.
    if (!accepted.empty()) AcceptedByServer_ = AcceptedEncodings(Compressors_, accepted);
  }
  return status;
}

TWinHTTP::TWinHTTP(std::string server, std::string_view port, bool https, std::string proxy_name,
                   std::string proxy_bypass)
    : TWinHttpAPI(std::move(server), port, https, std::move(proxy_name), std::move(proxy_bypass)) {
  // Called here because the base constructor cannot dispatch to the derived Connect.
  Connect();
}

TWinHTTP::~TWinHTTP() = default;

void TWinHTTP::Connect() {
  const std::string user_agent = "Mozilla/4.0 (compatible; MSIE 5.5; Windows; TWinHTTP)";
  Connection_ = std::make_unique<THttpConnection>(Server, Port, Https, user_agent, ProxyName, ProxyByPass);
}

void TWinHTTP::OpenRequest(const std::string& method, const std::string& path) {
  // Set per request, so a change to the public timeout fields takes effect at the next one.
  Connection_->SetTimeouts(ResolveTimeout, ConnectTimeout, SendTimeout, ReceiveTimeout);
  Connection_->OpenRequest(method, path);
  // The accepted types "*/*" and the refresh flag (no cached copy from a proxy).
  Connection_->AddHeaders("Accept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache");
}

void TWinHTTP::CloseRequest() { Connection_->CloseRequest(); }

void TWinHTTP::AddHeader(const std::string& header) {
  if (!header.empty()) Connection_->AddHeaders(header);
}

void TWinHTTP::SendRequest(const std::string& data) {
  try {
    Connection_->Send(data);
  } catch (const EHttpError& e) {
    // Only a failure to connect is reworded as EWinHTTP; other transport errors pass through
    // unchanged.
    if (!e.CannotConnect()) throw;
    throw EWinHTTP("Unable to connect to " + Server + ":" + std::to_string(Port) +
                   " - server may be down or unavailable");
  }
}

std::string TWinHTTP::QueryHeaderText(THttpHeaderQuery code) { return Connection_->QueryHeader(code); }

uint32_t TWinHTTP::QueryHeaderNumber(THttpHeaderQuery code) { return Connection_->QueryNumber(code); }

size_t TWinHTTP::ReadData(std::string& buffer, size_t already_read) {
  if (already_read >= buffer.size()) return 0;
  return Connection_->Read(buffer.data() + already_read, buffer.size() - already_read);
}
