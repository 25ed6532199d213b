/*
 * Checks Base64Encode on zero to six bytes, covering both padding lengths, an embedded zero byte
 * and the digits '/' and '+'.
 */
#include <gtest/gtest.h>

#include "platform/rtl/base64.h"

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foobar", "Zm9vYmFy"}, Case{"u:p", "dTpw"}, Case{std::string("\xFF\x00\xFE", 3), "/wD+"}})
    EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}
