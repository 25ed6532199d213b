#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/guid.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/two_digit_year.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/rtl/variant.h"

TEST(Cp1252, RoundTripsEveryDefinedByte) {
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252, Utf8OutsideCodePageBecomesReplacement) {
  struct Case {
    const char* utf8;
    std::string want;
  } cases[] = {
      {"a\xE2\x82\xAC", "a\x80"},           // euro sign
      {"\xC3\xA7\xC3\xA3o", "\xE7\xE3o"},   // ção
      {"\xE4\xB8\xAD", "\xBF"},             // CJK, outside
      {"\xF0\x9F\x98\x80x", "\xBFx"},       // emoji
      {"\xC3", "\xBF"},                     // truncated sequence
      {"\xF0\x9F\x98", "\xBF"},             // cut emoji: one replacement
      {"\xC3" "A", "\xBF" "A"},             // the byte after a broken lead survives
      {"\x9F\xA9", "\xBF\xBF"},             // lone continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8, '\xBF'), c.want) << c.utf8;
}

TEST(Text, CaseInsensitiveComparisonCoversAccents) {
  EXPECT_TRUE(SameText("SIGEP.EnviaPLP", "sigep.enviaplp"));
  EXPECT_TRUE(SameText("A\xC7\xC3O", "a\xE7\xE3o"));  // AÇÃO / ação
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
  EXPECT_EQ(AnsiUpperCase("\xE9\x9A\xFF"), "\xC9\x8A\x9F");
}

TEST(Text, FloatToStrIsGeneral15DigitsAndLocaleFree) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0, "0"},           {1.5, "1.5"},          {-2.25, "-2.25"},        {100, "100"},
               {0.1 + 0.2, "0.3"}, {1e15, "1E15"},       {123456789012345.0, "123456789012345"},
               {0.0001, "0.0001"}, {0.00001, "1E-5"}, {1.5e-7, "1.5E-7"},    {1.0 / 3, "0.333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.want) << c.v;
  {
    SetDecimalSeparator(',');
    // Back to '.' on every way out, so that a failure here does not spread to the tests after it.
    TScopeExit restore([] { SetDecimalSeparator('.'); });
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    EXPECT_EQ(StrToFloat("2,5"), 2.5);
    EXPECT_FALSE(TryStrToFloat("2.5"));
  }
  ASSERT_EQ(GetDecimalSeparator(), '.');
  EXPECT_EQ(StrToFloat(" 2.5 "), 2.5);
  EXPECT_THROW(StrToFloat("x"), EConvertError);
}

TEST(Text, IntegerParsing) {
  EXPECT_EQ(StrToInt(" 42 "), 42);
  EXPECT_EQ(StrToInt("-7"), -7);
  EXPECT_EQ(StrToInt("$1F"), 31);
  EXPECT_EQ(StrToIntDef("9999999999", -1), -1);
  EXPECT_EQ(StrToIntDef("1a", -1), -1);
}

TEST(Text, FormatFloatPatterns) {
  struct Case {
    const char* pattern;
    double v;
    const char* want;
  } cases[] = {{"0.00", 1.005, "1.01"},  {"0.00", 2, "2.00"},    {"#,##0.00", 1234567.891, "1,234,567.89"},
               {"0.##", 1.5, "1.5"},     {"000", 7, "007"},      {"0.00", -3.14159, "-3.14"},
               // Rounding is judged on the value's 15 significant digits, so large
               // values are not pushed up and near-halves are not taken for halves.
               {"0.00", 2.675, "2.68"},  {"0.00", 0.125, "0.13"}, {"0.00", 5000000, "5000000.00"},
               {"0.00", 10000000.004, "10000000.00"},             {"#####0.00", 99999999.995, "100000000.00"},
               {"0.00", 12.344999999, "12.34"},                   {"0", 1e15, "1000000000000000"},
               {"0.0", 9.96, "10.0"},    {"0.00", 0.004, "0.00"}, {"0.00", 0.005, "0.01"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.v), c.want) << c.pattern;
}

TEST(DateTime, EncodeDecodeAndFormat) {
  TDateTime d = EncodeDate(2026, 12, 13);
  EXPECT_EQ(d.Value, 46369);
  TDateTime dt = EncodeDateTime({2026, 12, 13, 14, 5, 9, 7});
  auto p = DecodeDateTime(dt);
  EXPECT_EQ(p.Year, 2026);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.MilliSecond, 7);
  EXPECT_EQ(FormatDateTime("yymmdd_hh", dt), "261213_14");
  EXPECT_EQ(FormatDateTime("mm/dd/yy hh:nn:ss:zzz", dt, '-', '.'), "12-13-26 14.05.09.007");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy \"at\" hh:mm", dt, '/', ':'), "13/12/2026 at 14:05");
  EXPECT_EQ(DayOfWeek(d), 1);  // a Sunday
  EXPECT_THROW(EncodeDate(2026, 2, 29), EConvertError);
}

// The first and last instants of the calendar decode; a day count beyond them
// (a date plus a huge number in an expression) or no number at all is an error
// that says which value, never a conversion out of range.
TEST(DateTime, DecodeOutsideTheCalendarIsAnError) {
  auto first = DecodeDateTime(TDateTime(-693593.0));
  EXPECT_EQ(first.Year, 1);
  EXPECT_EQ(first.Month, 1);
  EXPECT_EQ(first.Day, 1);
  auto last = DecodeDateTime(TDateTime(2958465.99999));
  EXPECT_EQ(last.Year, 9999);
  EXPECT_EQ(last.Day, 31);
  EXPECT_EQ(last.Hour, 23);
  for (double v : {2958466.0, -693594.0, 46000 + 1e300, -1e19, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_THROW(DecodeDateTime(TDateTime(v)), EConvertError) << v;
    EXPECT_THROW(FormatDateTime("yyyy", TDateTime(v)), EConvertError) << v;
    EXPECT_THROW(DayOfWeek(TDateTime(v)), EConvertError) << v;
  }
  try {
    DecodeDateTime(TDateTime(3e6));
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(Cp1252ToUtf8(e.what()), "'3000000' n\xC3\xA3o \xC3\xA9 uma data e hora v\xC3\xA1lida");
  }
}

TEST(VariantTest, KindsAndConversions) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_FALSE(Variant() == Variant::Null());
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // halves to even
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_THROW(Variant("abc").AsFloat(), EVariantError);
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  EXPECT_EQ(Variant(Currency::FromDouble(1.23456)).AsString(), "1.2346");
}

TEST(Guid, ParseAndPrint) {
  auto g = TGUID::Parse("{65632231-5309-11D2-A6AD-00C0DF46C8B3}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ToString(), "{65632231-5309-11D2-A6AD-00C0DF46C8B3}");
  EXPECT_EQ(g, TGUID::Parse("65632231-5309-11d2-a6ad-00c0df46c8b3"));
  EXPECT_FALSE(TGUID::Parse("{65632231-5309-11D2-A6AD-00C0DF46C8B}"));
}

// The host's zone decides the offset, also west or east of UTC and on both
// sides of midnight.
TEST(DateTime, LocalTimeToUtcFollowsTheHostZone) {
  const TDateTime local = EncodeDateTime({2026, 12, 14, 22, 30, 0, 0});
  struct Case {
    const char* zone;
    TDateParts utc;
  } cases[] = {{"UTC0", {2026, 12, 14, 22, 30, 0, 0}},
               {"<-03>3", {2026, 12, 15, 1, 30, 0, 0}},
               {"<+0530>-5:30", {2026, 12, 14, 17, 0, 0, 0}}};
  for (const auto& c : cases) {
    TScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", LocalToUtc(local), '-', ':'),
              FormatDateTime("yyyy-mm-dd hh:nn:ss", EncodeDateTime(c.utc), '-', ':'))
        << c.zone;
  }
}

TEST(DateTime, TextToDateTimeFollowsTheFormatSettings) {
  struct Case {
    const char* text;
    bool ok;
    TDateParts want;
  } cases[] = {
      {"13/12/2026", true, {2026, 12, 13, 0, 0, 0, 0}},
      {" 13/12/26 14:05 ", true, {2026, 12, 13, 14, 5, 0, 0}},
      {"01/02/1999 23:59:58.5", true, {1999, 2, 1, 23, 59, 58, 5}},
      {"14:05:09", true, {1899, 12, 30, 14, 5, 9, 0}},
      {"31/02/2026", false, {}},
      {"13/12/2026 25:00", false, {}},
      {"2026-12-13x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    TDateTime dt;
    ASSERT_EQ(TryStrToDateTime(c.text, dt), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(dt, EncodeDateTime(c.want)) << c.text;
    }
  }
  EXPECT_EQ(Variant("13/12/2026").AsDateTime(), EncodeDate(2026, 12, 13));
  EXPECT_THROW(Variant("amanha").AsDateTime(), EVariantError);
}

TEST(DateTime, TwoDigitYearsFallInTheWindowAroundTheCurrentYear) {
  struct Case {
    int year, current, window, want;
  } cases[] = {
      // A window of 50 in 2026: 1976 to 2075.
      {60, 2026, 50, 2060}, {76, 2026, 50, 1976}, {75, 2026, 50, 2075}, {26, 2026, 50, 2026},
      {0, 2026, 50, 2000},  {99, 2026, 50, 1999}, {0, 2051, 50, 2100},  {1, 2051, 50, 2001},
      // No window: the current century.
      {99, 2026, 0, 2099},  {0, 2026, 0, 2000},   {50, 1999, 0, 1950},
      // Four-digit years stay as written.
      {1999, 2026, 50, 1999}, {100, 2026, 50, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandTwoDigitYear(c.year, c.current, c.window), c.want)
        << c.year << " in " << c.current << " with " << c.window;

  // Text: against the year of the clock.
  SetNowOverride([] { return EncodeDate(2026, 12, 15); });
  SetTwoDigitYearWindow(50);
  TDateTime dt;
  ASSERT_TRUE(TryStrToDateTime("01/01/60", dt));
  EXPECT_EQ(dt, EncodeDate(2060, 1, 1));
  ASSERT_TRUE(TryStrToDateTime("01/01/76", dt));
  EXPECT_EQ(dt, EncodeDate(1976, 1, 1));
  SetTwoDigitYearWindow(0);
  ASSERT_TRUE(TryStrToDateTime("01/01/76", dt));
  EXPECT_EQ(dt, EncodeDate(2076, 1, 1));
  SetNowOverride(nullptr);
}

TEST(ScopeExit, RunsOnEveryExitUnlessReleasedAndKeepsTheFirstError) {
  int runs = 0;
  { TScopeExit g([&] { ++runs; }); }
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(
      {
        TScopeExit g([&] { ++runs; });
        throw Exception("work");
      },
      Exception);
  EXPECT_EQ(runs, 2);
  {
    TScopeExit g([&] { ++runs; });
    g.Release();
  }
  EXPECT_EQ(runs, 2);
  // A failing clean-up on the normal path is an error of its own ...
  EXPECT_THROW({ TScopeExit g([] { throw EConvertError("clean-up"); }); }, EConvertError);
  // ... but never replaces the error that is already leaving the scope.
  try {
    TScopeExit g([] { throw EConvertError("clean-up"); });
    throw Exception("work");
  } catch (const EConvertError&) {
    ADD_FAILURE() << "the clean-up's error replaced the first one";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "work");
  }
}

TEST(ScopeExit, RunThenCleanUpCleansUpOnBothWaysAndKeepsTheFirstError) {
  int runs = 0;
  EXPECT_EQ(RunThenCleanUp([] { return 7; }, [&] { ++runs; }), 7);
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(RunThenCleanUp([] { throw Exception("work"); }, [&] { ++runs; }), Exception);
  EXPECT_EQ(runs, 2);
  EXPECT_THROW(RunThenCleanUp([] {}, [] { throw EConvertError("clean-up"); }), EConvertError);
  try {
    RunThenCleanUp([] { throw Exception("work"); }, [] { throw EConvertError("clean-up"); });
  } catch (const EConvertError&) {
    ADD_FAILURE() << "the clean-up's error replaced the first one";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "work");
  }
}

// Numbers as users of each locale type and read them; the fixed form (what a
// server gets) is the same for all.
TEST(UserFormats, NumbersFollowTheLocaleAndTheFixedFormStays) {
  const struct {
    const char* locale;
    const char* fixed;
    const char* shown;
  } cases[] = {
      {"pt_BR.UTF-8", "1.5", "1,5"},
      {"pt_BR", "-1234.25", "-1234,25"},
      {"C", "1.5", "1.5"},
      {"en_US.UTF-8", "0.25", "0.25"},
  };
  TScopeExit restore([] { ApplyLocaleFormatSettings("C"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ApplyLocaleFormatSettings(c.locale);
    EXPECT_EQ(NumberToUserText(c.fixed), c.shown);
    EXPECT_EQ(GetDecimalSeparator(), '.');  // what servers get does not change
  }
}

// A typed number is read exactly or not at all: a thousands separator only
// between groups of three digits before the decimal separator; a lone one
// that groups nothing is the decimal point meant; never a digit dropped.
TEST(UserFormats, ATypedNumberIsReadExactlyOrRefused) {
  const struct {
    const char* locale;
    const char* typed;
    const char* taken;  // nullptr: not a number
  } cases[] = {
      {"pt_BR", "3,5", "3.5"},
      {"pt_BR", "1.234,5", "1234.5"},
      {"pt_BR", "1.234.567,891", "1234567.891"},
      {"pt_BR", "1.234", "1234"},
      {"pt_BR", "-12", "-12"},
      {"pt_BR", " 7 ", "7"},
      {"pt_BR", ",5", "0.5"},
      {"pt_BR", "2.5", "2.5"},      // the decimal point meant, not 25
      {"pt_BR", "0.75", "0.75"},    // not 75
      {"pt_BR", "0.001", "0.001"},  // a group never starts a number with 0
      {"pt_BR", "1.2345", "1.2345"},
      {"pt_BR", "12.3.4", nullptr},  // not 1234
      {"pt_BR", "1.23.456", nullptr},
      {"pt_BR", "1.234.5", nullptr},
      {"pt_BR", "1,234.5", nullptr},  // a thousands separator after the decimal one
      {"pt_BR", "1,2,3", nullptr},
      {"pt_BR", "1.234,5,6", nullptr},
      {"pt_BR", "1.2.3,4", nullptr},
      {"pt_BR", "abc", nullptr},
      {"pt_BR", "", nullptr},
      {"pt_BR", "-", nullptr},
      {"pt_BR", "1 2", nullptr},
      {"pt_BR", "1,5e3", "1.5E3"},
      {"pt_BR", "1e", nullptr},
      {"C", "3.5", "3.5"},
      {"C", "1,234.5", "1234.5"},
      {"C", "3,5", "3.5"},  // not 35
      {"C", "1,2,3", nullptr},
      {"C", "1.2.3", nullptr},
  };
  TScopeExit restore([] { ApplyLocaleFormatSettings("C"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " '" + c.typed + "'");
    ApplyLocaleFormatSettings(c.locale);
    std::optional<std::string> taken = TryUserTextToNumber(c.typed);
    if (c.taken) {
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(*taken, c.taken);
    } else {
      EXPECT_FALSE(taken.has_value()) << *taken;
    }
  }
}
