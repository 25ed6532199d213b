/*
 * Checks percent-encoding in two layers: one converts system text to UTF-8 first, the other
 * encodes bytes as they are.
 */
#include <gtest/gtest.h>

#include "platform/rtl/url_encoding.h"

TEST(UrlEncoding, ComponentsArePercentEncodedFromUtf8) {
  struct Case {
    const char* text;  // system text (Windows-1252)
    const char* want;
  };
  const Case cases[] = {
      {"01310-100", "01310-100"},
      {"AB123/../x?y=1&z#", "AB123%2F..%2Fx%3Fy%3D1%26z%23"},
      {"S\xE3o Paulo~_.", "S%C3%A3o%20Paulo~_."},  // "São Paulo": the peer reads UTF-8
      {"\x80", "%E2%82%AC"},                        // the euro sign: three UTF-8 bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeUrlComponent(c.text), c.want) << c.text;
}

TEST(UrlEncoding, PercentEncodeKeepsWhatThePredicateKeeps) {
  // The predicate sees raw bytes: \xFF becomes %FF with no UTF-8 step, and the percent sign, which
  // it does not keep, becomes %25.
  auto keep_slashes = [](unsigned char c) { return c == '/' || (c >= 'a' && c <= 'z'); };
  EXPECT_EQ(PercentEncode("a/b c/\xFF%", keep_slashes), "a/b%20c/%FF%25");
}
