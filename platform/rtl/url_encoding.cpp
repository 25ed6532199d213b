/*
 * Percent-encodes bytes for URLs; the component encoder converts to UTF-8 first, so one
 * Windows-1252 byte may give several escapes: 0xE9 becomes C3 A9, then "%C3%A9".
 */
#include "platform/rtl/url_encoding.h"

#include "platform/rtl/text.h"

std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned, so bytes from 0x80 up keep both kHex indexes within 0 to 15.
  for (unsigned char c : bytes) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

std::string EncodeUrlComponent(std::string_view cp1252_text) {
  return PercentEncode(Cp1252ToUtf8(cp1252_text), IsUnreserved);
}
