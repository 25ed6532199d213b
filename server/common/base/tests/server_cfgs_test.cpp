/*
 * Checks the value helpers for variants, rounding and text against tables of inputs and expected
 * answers, and the choice of registry key from a program path. The helper tests run once for each
 * locale listed at their instantiation; the fixture switches the whole process to it and back. A
 * locale that is not installed skips its tests instead of failing them.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/rtl/exception.h"
#include "server/common/base/ServerCfgs.h"

namespace {
// The helpers must give the same answers whatever the process's C locale is.
class ValueHelpers : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    // Copied into a string at once, because the next setlocale call may overwrite the text behind
    // the returned pointer. It is saved before the skip, as TearDown runs after a skipped SetUp
    // too.
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << "locale " << GetParam() << " is not installed";
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }
  std::string saved_;
};
}  // namespace

TEST_P(ValueHelpers, VarToBoolDef) {
  // In the text cases with a definite answer the default is the opposite of the wanted value, so
  // falling back to it shows. Matching is exact: "Sim" is true but "sim" is false, "-1" is true
  // but "-12" is false. Unset, Null and "" give the default.
  struct Case {
    Variant v;
    bool def, want;
  } cases[] = {
      {"Sim", false, true}, {"True", false, true}, {"1", false, true},   {"-1", false, true},
      {"sim", true, false}, {"N", true, false},    {"0", true, false},   {"-12", true, false},
      {Variant(), true, true}, {Variant(), false, false}, {Null, true, true}, {"", true, true},
      {Variant(true), false, true}, {Variant(false), true, false}, {Variant(1), false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(VarToBoolDef(c.v, c.def), c.want) << VarToStr(c.v);
}

TEST_P(ValueHelpers, VarToFloatDefAndVarHasValue) {
  EXPECT_EQ(VarToFloatDef(Variant()), 0);
  EXPECT_EQ(VarToFloatDef(""), 0);
  // Must read the point as the decimal sign under pt_BR as well, where the C library expects a
  // comma.
  EXPECT_EQ(VarToFloatDef("12.5"), 12.5);
  EXPECT_EQ(VarToFloatDef(Variant(3)), 3);
  EXPECT_THROW(VarToFloatDef("abc"), Exception);
  EXPECT_FALSE(VarHasValue(Variant()));
  EXPECT_FALSE(VarHasValue(Null));
  // An empty text counts as a value here, although VarToFloatDef reads it as 0.
  EXPECT_TRUE(VarHasValue(""));
  EXPECT_EQ(VarIIf(true, "a", 2), Variant("a"));
  EXPECT_EQ(VarIIf(false, "a", 2), Variant(2));
}

TEST_P(ValueHelpers, RoundDecimalsHalvesAwayFromZero) {
  // 1.005 is stored slightly below its written value, so multiplying by 100 gives
  // 100.49999999999999 and plain rounding would yield 1.00 instead of 1.01.
  struct Case {
    bool pre;
    int d;
    double x, want;
  } cases[] = {
      {false, 2, 2.345, 2.35},   {false, 2, -2.345, -2.35}, {false, 2, 2.0, 2.0},     {true, 2, 2.345, 2.35},
      {false, 2, 1.005, 1.01},   {false, 2, 2.344, 2.34},   {false, 0, 2.5, 3},       {false, 0, -0.5, -1},
      {false, 1, 0.04999, 0.0},  {false, 3, 1.0005, 1.001}, {false, 2, 123456789012.345, 123456789012.35},
      {false, 2, 1e14 + 0.125, 1e14 + 0.13},  // beyond the currency range: rounds the fraction alone
      {true, 2, -7.125, -7.13},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundDecimals(c.pre, c.d, c.x), c.want) << c.x << " d=" << c.d;
  // 1e19 is above the 64-bit signed maximum of about 9.22e18.
  EXPECT_THROW(RoundHalfAway(1e19), EIntOverflow);
}

TEST_P(ValueHelpers, SanitizeOutgoingText) {
  // A carriage return inside the text becomes a blank while a tab vanishes, and blanks and line
  // ends at the edges are trimmed. Split literals such as "a\xC5" "b" stop the hex escape from
  // swallowing the next letter.
  struct Case {
    std::string in, want;
  } cases[] = {
      {" A\xE7\xE3o & <Cia>\r\n", "Acao E (Cia)"},
      {"a\rb", "a b"},
      {"\"x\" 'y' `z` \x93q\x94 p\xB4", "x y z q p"},
      {"\xA7 1\xAA 2\xB0 3\xBA", "s 1. 2. 3."},
      {"\xC0\xC1\xC2\xC3\xC4\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD2\xD3\xD4\xD5\xD6\xD9\xDA\xDB\xDC",
       "AAAAACEEEEIIIINOOOOOUUUU"},
      {"\xE0\xE1\xE2\xE3\xE4\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF1\xF2\xF3\xF4\xF5\xF6\xF9\xFA\xFB\xFC",
       "aaaaaceeeeiiiinooooouuuu"},
      {"a\xC5" "b\x80" "c\x7F" "d\xFF" "e", "a b c d e"},  // other bytes above 126 become blanks
      {"tab\there", "tabhere"},
      {"~{}|", "~{}|"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeOutgoingText(c.in), c.want) << c.in;
  EXPECT_EQ(SanitizeOutgoingText(Variant(1.5)), "1.5");
  EXPECT_EQ(SanitizeOutgoingText(Null), "");
}

TEST_P(ValueHelpers, KeepDigits) {
  EXPECT_EQ(KeepDigits("01.234-567"), "01234567");
  EXPECT_EQ(KeepDigits("abc"), "");
  // The literal is split because a 3 straight after \xB2 would be read as part of the escape.
  EXPECT_EQ(KeepDigits("\xB9\xB2" "3"), "3");  // superscripts are not digits
}

// The names are given by hand since googletest takes only letters, digits and underscores, and
// "pt_BR.UTF-8" has a point and a hyphen.
INSTANTIATE_TEST_SUITE_P(Locales, ValueHelpers, ::testing::Values("C", "pt_BR.UTF-8"),
                         [](const auto& info) { return std::string(info.param[0] == 'C' ? "C" : "pt_BR"); });

TEST(ServerCfgs, BrokerKey) {
  // A folder whose name begins with "broker", in any case, selects the key ending in its parent
  // folder's name; a program file called broker.exe does not.
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/opt/quintaris/appsrv.exe", "Software\\Quintaris\\Loomkeeper"},
      {"/srv/broker01/bin/orvbroker", "Software\\Quintaris\\ORVBroker\\srv"},
      {"D:\\Apps\\Broker\\appsrv.exe", "Software\\Quintaris\\ORVBroker\\Apps"},
      {"c:\\orv\\broker.exe", "Software\\Quintaris\\Loomkeeper"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrokerKeyFor(c.path), c.want) << c.path;
}
