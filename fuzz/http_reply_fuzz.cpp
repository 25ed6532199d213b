// The reply side of the HTTP client, as a hostile server could send it: the
// header block line by line (status lines, continuations, fields without a
// value), the numbers read from it, a gzip body and the REST client's error
// message. Whatever the bytes, each ends in a value or its own error, and a
// decoded body never passes the reply limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gf_correios_api/RESTClient.h"
#include "platform/http/gzip_codec.h"
#include "platform/http/http_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = [] {
    HttpSetReplyLimit(1 << 20);
    return true;
  }();
  (void)limited;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find("\r\n\r\n");
  const std::string_view head_text = input.substr(0, end);
  std::string body(end == std::string_view::npos ? std::string_view() : input.substr(end + 4));

  THttpReplyHead head;
  for (size_t at = 0; at <= head_text.size();) {
    size_t eol = head_text.find('\n', at);
    if (eol == std::string_view::npos) eol = head_text.size();
    head.AddLine(head_text.substr(at, eol - at + 1));
    at = eol + 1;
  }
  for (const char* name : {"Content-Length", "Content-Encoding", "Accept-Encoding", "X-A"})
    if (const std::string* v = head.Field(name)) (void)HttpHeaderNumber(*v);
  const std::string message = RestStatusMessage(head.Raw(), body);
  if (message.size() < body.size() + 1) std::abort();

  try {
    if (!CompressGZip(body, false).empty() && body.size() > HttpReplyLimit()) std::abort();
  } catch (const EHttpReplyTooLarge&) {
  }
  return 0;
}
