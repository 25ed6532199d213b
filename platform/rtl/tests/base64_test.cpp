#include <gtest/gtest.h>

#include "platform/rtl/base64.h"

TEST(Base64, StandardVectorsAndHighBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      // Bytes above 127 and the last two alphabet letters, taken byte for byte.
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {"empresa:segr\xE9" "do", "ZW1wcmVzYTpzZWdy6WRv"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want) << in;
}
