/*
 * Runs HTTP exchanges one at a time over a single reused libcurl handle. OpenRequest sets the
 * method and URL and drops earlier headers, AddHeaders collects lines, and Send blocks for the
 * whole transfer while OnHeader and OnBody store the reply in Impl. QueryHeader and Read then
 * serve that reply from memory until the next Send, OpenRequest or CloseRequest clears it.
 * Transport failures raise EHttpError, while an HTTP error status is an ordinary reply. The CA
 * file, reply limit and deadline are shared by all connections and read anew by each Send.
 */
#include "platform/http/http_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <atomic>
#include <mutex>

#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"

// Time-outs. The Windows HTTP service has four, libcurl has other knobs:
//  - resolve + connect -> CURLOPT_CONNECTTIMEOUT_MS, their sum: libcurl times name
//    resolution, the TCP connect and the TLS handshake as one phase. When both are
//    0 libcurl's own connect limit (300 s) applies, as no phase can be unlimited.
//  - send, receive -> CURLOPT_LOW_SPEED_LIMIT 1 byte/s for CURLOPT_LOW_SPEED_TIME
//    seconds (the larger of the two, rounded up): the exchange fails when nothing
//    moves either way for that long, which is what both limits guard against
//    (a stalled upload, a server that does not answer). libcurl counts whole
//    seconds, so a limit of 1500 ms acts as 2 s.
//  - the whole exchange -> CURLOPT_TIMEOUT_MS, HttpExchangeDeadline: a peer
//    trickling a byte now and then passes the idle check above for ever.

namespace {

// Guards g_ca_file, which is why HttpCAFile returns a copy; the two numeric settings are atomics
// and need no lock.
std::mutex g_ca_mutex;
std::string g_ca_file;
constexpr uint64_t kDefaultReplyLimit = uint64_t{64} << 20;
constexpr int32_t kDefaultExchangeDeadlineMs = 10 * 60 * 1000;
std::atomic<uint64_t> g_reply_limit{kDefaultReplyLimit};
std::atomic<int32_t> g_exchange_deadline_ms{kDefaultExchangeDeadlineMs};

// The static runs curl_global_init once, even with several threads arriving together. A failed
// result is kept, so later calls throw as well.
void EnsureCurlInitialised() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) throw EHttpError(rc, false, std::string("HTTP error: ") + curl_easy_strerror(rc));
}

// '%' is not in the set, so escapes already present in a path pass through unchanged, and '?'
// still starts the query. A zero byte is caught by the first test, before strchr could match its
// terminator.
bool NeedsEscape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

std::string EscapePath(const std::string& path) {
  return PercentEncode(path, [](unsigned char c) { return !NeedsEscape(c); });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Rewrites the list with the commas libcurl expects, folding runs of separators and dropping those
// at either end: "a; b;" becomes "a,b".
std::string BypassList(const std::string& bypass) {
  std::string out;
  for (char c : bypass) {
    const bool sep = c == ';' || c == ',' || c == ' ' || c == '\t';
    if (sep) {
      if (!out.empty() && out.back() != ',') out += ',';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

}  // namespace

EHttpReplyTooLarge::EHttpReplyTooLarge(uint64_t limit)
    : EHttpError(CURLE_FILESIZE_EXCEEDED, false, "HTTP error: reply larger than " + std::to_string(limit) + " bytes") {}

void HttpSetReplyLimit(uint64_t bytes) { g_reply_limit = bytes; }
uint64_t HttpReplyLimit() { return g_reply_limit; }
void HttpSetExchangeDeadline(int32_t ms) { g_exchange_deadline_ms = ms; }
int32_t HttpExchangeDeadline() { return g_exchange_deadline_ms; }

// Takes one header line at a time. A status line discards what came before, so the head of the
// last reply is what remains. An indented line continues the previous field's value, and raw_ gets
// every line with its ending normalised to CRLF, including the blank one that closes the head.
void THttpReplyHead::AddLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {  // a new reply (after a 1xx reply, say)
    Clear();
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!fields_.empty()) fields_.back().second += ' ' + std::string(TrimBlanks(line));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    fields_.emplace_back(std::string(TrimBlanks(line.substr(0, colon))), std::string(TrimBlanks(line.substr(colon + 1))));
  }
  raw_.append(line);
  raw_ += "\r\n";
}

void THttpReplyHead::Clear() {
  raw_.clear();
  fields_.clear();
}

// Returns the first match, or null when there is none. The pointer goes stale once the next
// AddLine or Clear changes the fields.
const std::string* THttpReplyHead::Field(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (SameText(n, name)) return &v;
  return nullptr;
}

void HttpSetCAFile(std::string path) {
  std::lock_guard lock(g_ca_mutex);
  g_ca_file = std::move(path);
}

std::string HttpCAFile() {
  std::lock_guard lock(g_ca_mutex);
  return g_ca_file;
}

struct THttpConnection::Impl {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string base;  // scheme://host:port
  // The CA file last set on the handle; empty matches a new handle, which starts with libcurl's
  // own default.
  std::string applied_ca;
  int32_t resolve_ms = 0, connect_ms = 0, send_ms = 0, receive_ms = 0;

  // the open request
  bool open = false;
  std::string method, url;
  std::vector<std::pair<std::string, std::string>> headers;

  // its reply
  long status = 0;
  THttpReplyHead head;
  std::string body;
  size_t read_pos = 0;
  uint64_t limit = kDefaultReplyLimit;  // of this exchange
  bool too_large = false;               // the reply passed `limit`: the transfer was stopped

  void ClearReply() {
    too_large = false;
    status = 0;
    head.Clear();
    body.clear();
    read_pos = 0;
  }


  // Prefers the detailed text libcurl left in error and falls back to the generic one for the
  // code. The flag passed to EHttpError is true just for a refused or failed connect.
  [[noreturn]] void Fail(CURLcode rc) const {
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    throw EHttpError(rc, rc == CURLE_COULDNT_CONNECT, "HTTP error " + std::to_string(rc) + ": " + text);
  }

  void Set(CURLoption option, long value) {
    if (CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) Fail(rc);
  }
  void Set(CURLoption option, const char* value) {
    if (CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) Fail(rc);
  }

  // Returning less than len makes libcurl abort the transfer; too_large then tells Send why. The
  // limit applies to the collected head as well as to the body.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t len = size * count;
    self->head.AddLine(std::string_view(data, len));
    // A length past the limit stops the exchange before any of the body is kept.
    if (self->head.Raw().size() > self->limit || self->AnnouncedTooLarge()) {
      self->too_large = true;
      return 0;
    }
    return len;
  }

  // A length too big for 64 bits counts as over the limit. Text that is no number is let through
  // here, as OnBody still counts the bytes that arrive.
  bool AnnouncedTooLarge() const {
    const std::string* v = head.Field("Content-Length");
    if (!v) return false;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), length);
    if (ec == std::errc::result_out_of_range) return true;
    return ec == std::errc() && length > limit;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    // body never grows past limit, so the subtraction cannot wrap, whereas adding n to the size
    // might.
    if (n > self->limit - self->body.size()) {
      self->too_large = true;
      return 0;  // stops the transfer
    }
    self->body.append(data, n);
    return n;
  }
};

THttpConnection::THttpConnection(std::string server, uint32_t port, bool https, std::string user_agent,
                                 std::string proxy_name, std::string proxy_bypass)
    : impl_(std::make_unique<Impl>()) {
  EnsureCurlInitialised();
  Impl& d = *impl_;
  d.curl = curl_easy_init();
  if (!d.curl) throw EHttpError(CURLE_OUT_OF_MEMORY, false, "HTTP error: cannot create a connection handle");
  d.base = (https ? "https://" : "http://") + server + ":" + std::to_string(port);
  // libcurl keeps this address and the callback pointers below; Impl lives on the heap, so they
  // hold for as long as the handle does.
  curl_easy_setopt(d.curl, CURLOPT_ERRORBUFFER, d.error);
  // Keeps libcurl from using signals for time-outs, which would disturb a program with several
  // threads.
  d.Set(CURLOPT_NOSIGNAL, 1L);
  d.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  d.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect comes back to the caller as a reply with its own status and headers.
  d.Set(CURLOPT_FOLLOWLOCATION, 0L);
  // The body stays as sent, so a caller that sees Content-Encoding must decode it.
  d.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  d.Set(CURLOPT_PATH_AS_IS, 1L);
  d.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  d.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  d.Set(CURLOPT_USERAGENT, user_agent.c_str());
  if (!proxy_name.empty()) {
    d.Set(CURLOPT_PROXY, proxy_name.c_str());
    // The temporary string may die after the call, as libcurl copies string options;
    // CURLOPT_POSTFIELDS in Send is the exception.
    d.Set(CURLOPT_NOPROXY, BypassList(proxy_bypass).c_str());
  }
  curl_easy_setopt(d.curl, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(d.curl, CURLOPT_HEADERDATA, impl_.get());
  curl_easy_setopt(d.curl, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(d.curl, CURLOPT_WRITEDATA, impl_.get());
}

THttpConnection::~THttpConnection() {
  if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

// Only stores the values; Send applies them to the handle, so a change counts from the next
// exchange.
void THttpConnection::SetTimeouts(int32_t resolve, int32_t connect, int32_t send, int32_t receive) {
  impl_->resolve_ms = resolve;
  impl_->connect_ms = connect;
  impl_->send_ms = send;
  impl_->receive_ms = receive;
}

void THttpConnection::OpenRequest(const std::string& method, const std::string& path) {
  Impl& d = *impl_;
  d.open = true;
  d.method = method;
  // A missing leading slash is added before escaping: "a b" becomes "/a%20b", and an empty path
  // becomes "/".
  d.url = d.base + EscapePath(path.empty() || path[0] != '/' ? "/" + path : path);
  d.headers.clear();
  d.ClearReply();
}

// Splits at either CR or LF, so a CRLF leaves an empty piece that is skipped. A line without a
// colon or name throws, and the lines before it stay added. A repeated name is joined to the
// earlier one: "X: 1" and then "X: 2" go out as "X: 1, 2".
void THttpConnection::AddHeaders(std::string_view text) {
  Impl& d = *impl_;
  while (!text.empty()) {
    const size_t eol = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (TrimBlanks(line).empty()) continue;
    const size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(0, colon));
    if (name.empty())
      throw EHttpError(CURLE_BAD_FUNCTION_ARGUMENT, false, "HTTP error: invalid header line");
    const std::string value(TrimBlanks(line.substr(colon + 1)));
    bool merged = false;
    for (auto& [n, v] : d.headers) {
      if (SameText(n, name)) {
        v += ", " + value;
        merged = true;
        break;
      }
    }
    if (!merged) d.headers.emplace_back(std::string(name), value);
  }
}

void THttpConnection::Send(std::string_view body) {
  Impl& d = *impl_;
  if (!d.open) throw EHttpError(CURLE_BAD_FUNCTION_ARGUMENT, false, "HTTP error: no open request");
  d.ClearReply();
  // Otherwise Fail could report the message of an earlier exchange.
  d.error[0] = 0;

  const std::string ca = HttpCAFile();
  // The option is touched only on a change. When the file is set back to empty, libcurl's built-in
  // path has to be put back by hand.
  if (ca != d.applied_ca) {
    const char* fallback = curl_version_info(CURLVERSION_NOW)->cainfo;
    d.Set(CURLOPT_CAINFO, ca.empty() ? fallback : ca.c_str());
    d.applied_ca = ca;
  }

  d.Set(CURLOPT_URL, d.url.c_str());
  d.Set(CURLOPT_HTTPGET, 1L);  // resets the method and body of the previous request
  // Must follow CURLOPT_HTTPGET, which switches the no-body mode off again.
  d.Set(CURLOPT_NOBODY, d.method == "HEAD" ? 1L : 0L);
  if (!body.empty() || (d.method != "GET" && d.method != "HEAD")) {
    if (CURLcode rc = curl_easy_setopt(d.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        rc != CURLE_OK)
      d.Fail(rc);
    // A null pointer would make libcurl ask its read callback for the data, so an empty body
    // passes "" with size 0. The bytes are not copied, and body has to stay alive until the
    // transfer ends.
    const char* data = body.empty() ? "" : body.data();
    if (CURLcode rc = curl_easy_setopt(d.curl, CURLOPT_POSTFIELDS, data); rc != CURLE_OK) d.Fail(rc);
  }
  // Null leaves the method name to libcurl, which derives it from the options above. Other
  // methods, such as PUT, travel as a POST-style transfer under their own name.
  d.Set(CURLOPT_CUSTOMREQUEST, d.method == "GET" || d.method == "POST" || d.method == "HEAD" ? nullptr
                                                                                              : d.method.c_str());
  // Setting the post fields turned the request into a POST, so the name GET has to be forced back.
  if (!body.empty() && d.method == "GET") d.Set(CURLOPT_CUSTOMREQUEST, "GET");

  // Copied once per exchange: lowering the global limit during a transfer could otherwise put it
  // below what body already holds.
  d.limit = HttpReplyLimit();
  d.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int32_t>(HttpExchangeDeadline(), 0)));
  // Negative values count as 0 here: -1 and 5000 give 5000 ms.
  const long connect_limit = std::max<int32_t>(d.resolve_ms, 0) + std::max<int32_t>(d.connect_ms, 0);
  d.Set(CURLOPT_CONNECTTIMEOUT_MS, connect_limit);
  const int32_t idle_ms = std::max(d.send_ms, d.receive_ms);
  d.Set(CURLOPT_LOW_SPEED_LIMIT, idle_ms > 0 ? 1L : 0L);
  // Rounds up, since cutting 500 ms down to 0 would switch the idle check off: (500 + 999) / 1000
  // = 1.
  d.Set(CURLOPT_LOW_SPEED_TIME, idle_ms > 0 ? static_cast<long>((idle_ms + 999) / 1000) : 0L);

  // Only the caller's lines go out: libcurl's own Accept, Expect and form
  // Content-Type are switched off unless the caller gave them.
  curl_slist* list = nullptr;
  bool has_accept = false, has_type = false;
  for (const auto& [n, v] : d.headers) {
    has_accept = has_accept || SameText(n, "Accept");
    has_type = has_type || SameText(n, "Content-Type");
    list = curl_slist_append(list, (n + ": " + v).c_str());
  }
  // A name with nothing after the colon tells libcurl to leave that header out.
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  if (!has_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(d.curl, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(d.curl);
  // The handle holds only a pointer to the list, so it is detached before the list is freed.
  curl_easy_setopt(d.curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);

  long opened = 0;
  // Counts connections newly made for this transfer; one that was kept alive and reused adds 0.
  if (curl_easy_getinfo(d.curl, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) connections_opened_ += static_cast<int>(opened);
  curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &d.status);

  // Tested before rc, because a callback that stops the transfer shows up there as a mere write
  // error.
  if (d.too_large) {
    d.ClearReply();
    throw EHttpReplyTooLarge(d.limit);
  }
  // A reply cut short of its Content-Length keeps what arrived.
  if (rc == CURLE_PARTIAL_FILE && d.status != 0) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    // Leaves the error buffer alone, so Fail still finds its text.
    d.ClearReply();
    d.Fail(rc);
  }
}

std::string THttpConnection::QueryHeader(THttpHeaderQuery what) const {
  const Impl& d = *impl_;
  switch (what) {
    case THttpHeaderQuery::StatusCode:
      // Status 0 means that no reply has arrived, and gives an empty text.
      return d.status ? std::to_string(d.status) : std::string();
    case THttpHeaderQuery::RawHeadersCrLf:
      return d.head.Raw();
    case THttpHeaderQuery::ContentEncoding:
      if (auto* v = d.head.Field("Content-Encoding")) return *v;
      return {};
    case THttpHeaderQuery::AcceptEncoding:
      if (auto* v = d.head.Field("Accept-Encoding")) return *v;
      return {};
    case THttpHeaderQuery::ContentLength:
      if (auto* v = d.head.Field("Content-Length")) return *v;
      return {};
  }
  return {};
}

// The whole text must be decimal digits that fit 32 bits. "12a", an empty text and 4294967296 all
// give 0, so a caller cannot tell these from a real zero.
uint32_t HttpHeaderNumber(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

uint32_t THttpConnection::QueryNumber(THttpHeaderQuery what) const { return HttpHeaderNumber(QueryHeader(what)); }

// Hands out the stored body piece by piece, with read_pos marking the next byte; 0 means the end,
// or a capacity of 0. With 10 bytes held and a capacity of 8, successive calls return 8, 2 and 0.
size_t THttpConnection::Read(char* dest, size_t capacity) {
  Impl& d = *impl_;
  const size_t n = std::min(capacity, d.body.size() - d.read_pos);
  if (n == 0) return 0;
  std::memcpy(dest, d.body.data() + d.read_pos, n);
  d.read_pos += n;
  return n;
}

// Drops the request and its reply but keeps the handle, so libcurl can reuse the live connection
// for the next request.
void THttpConnection::CloseRequest() {
  Impl& d = *impl_;
  d.open = false;
  d.headers.clear();
  d.ClearReply();
}
