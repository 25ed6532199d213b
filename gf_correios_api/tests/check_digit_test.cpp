/*
 * Checks the label check digit through the bare function and through the gateway method that wraps
 * it, then checks how message lines are joined. Both digit tests share sample labels, so the two
 * paths must give the same digit.
 */
#include <gtest/gtest.h>

#include "gf_correios_api/check_digit.h"
#include "gf_correios_api/gateway_methods.h"
#include "testing/host_fakes.h"

TEST(LabelCheckDigit, WeightedSumModulo11) {
  struct Case {
    const char* label;
    char digit;
  } cases[] = {
      {"12345678", '5'},  // sum 204, remainder 6
      {"00000000", '5'},  // remainder 0
      {"00000008", '0'},  // sum 56, remainder 1
      {"10000000", '3'},  // sum 8
      {"1234567A", '6'},  // non-digits count 0: sum 148, remainder 5
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LabelCheckDigit(c.label), c.digit) << c.label;
  }
  // r = 2 gives 9 and r = 10 gives 1.
  int found2 = 0, found10 = 0;
  // The search ends early: 00000003 sums to 21, remainder 10, and 00000005 sums to 35, remainder
  // 2.
  for (int n = 0; n < 100000 && (!found2 || !found10); ++n) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08d", n);
    const int w[8] = {8, 6, 4, 2, 3, 5, 9, 7};
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += (buf[i] - '0') * w[i];
    if (sum % 11 == 2 && !found2++) {
      EXPECT_EQ(LabelCheckDigit(buf), '9') << buf;
    }
    if (sum % 11 == 10 && !found10++) {
      EXPECT_EQ(LabelCheckDigit(buf), '1') << buf;
    }
  }
}

// Blanks around a label are dropped before its length is tested, and a letter does not stop the
// answer.
TEST(GeraDigitoEtq, AnswersOnlyEightCharacterLabels) {
  struct Case {
    const char* etiqueta;
    const char* want;  // nullptr: no result written
  } cases[] = {
      {"12345678", "5"}, {"  12345678  ", "5"}, {"1234567", nullptr},
      {"123456789", nullptr}, {"", nullptr},    {"1234567A", "6"},
  };
  for (const auto& c : cases) {
    ComPtr<TFakeInput> in(new TFakeInput(TFakeParams{{"ETIQUETA", c.etiqueta}}));
    ComPtr<TFakeOutput> out(new TFakeOutput);
    GatewayFretesGeraDigitoEtq(in.get(), out.get(), nullptr);
    if (c.want) {
      // ASSERT ends the test here when nothing was written, before Results[0] is read.
      ASSERT_EQ(out->Results.count(0), 1u) << c.etiqueta;
      EXPECT_EQ(VarToStr(out->Results[0]), c.want) << c.etiqueta;
    } else {
      EXPECT_TRUE(out->Results.empty()) << c.etiqueta;
    }
  }
}

// The separator goes in front of the second line, so the text never ends in CR LF here.
TEST(AppendLine, JoinsWithCrLf) {
  std::string m;
  AppendLine(m, "a");
  EXPECT_EQ(m, "a");
  AppendLine(m, "b");
  EXPECT_EQ(m, "a\r\nb");
}
