/*
 * Pins down the rules for arithmetic, logic and ordering on variants of mixed types, and the
 * errors raised when a value does not fit. Most tests are tables of operand results compared as
 * text that names the result type as well as the value, so a right number in the wrong type fails
 * too. Ordering is checked by sign alone, and the two kinds of missing value, Null and the empty
 * variant, are tested side by side because they behave differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "platform/rtl/exception.h"
#include "platform/rtl/variant_ops.h"

namespace {

// Joins type name and value, so that Integer:3 and Int64:3 are told apart.
std::string Show(const Variant& v) { return VarTypeName(v.Type()) + ":" + VarToStr(v); }

TEST(VariantOps, ArithmeticTypes) {
  // 2^62 still fits Int64 but four times it is 2^64, which drives the multiplication into Double.
  const Variant big(int64_t{1} << 62);
  // Integer results widen instead of wrapping: INT32_MAX + 1 turns into Int64. True counts as -1,
  // hence true + 1 is 0. Null spreads through each operation, even a division by zero, while an
  // empty variant adds as 0. Raw Currency counts ten-thousandths, so INT64_MAX raw is about
  // 9.22E14, and twice that leaves the type for Double.
  const struct {
    Variant got;
    const char* want;
  } cases[] = {
      {VarAdd(2, 3), "Integer:5"},
      {VarAdd(INT32_MAX, 1), "Int64:2147483648"},
      {VarMul(INT32_MIN, -1), "Int64:2147483648"},
      {VarMul(big, 4), "Double:1.84467440737096E19"},
      {VarSub(int64_t{5}, 2), "Int64:3"},
      {VarAdd(1, 2.5), "Double:3.5"},
      {VarAdd("2", 3), "Double:5"},
      {VarAdd(true, 1), "Integer:0"},
      {VarAdd(Variant(), 4), "Integer:4"},
      {VarAdd(Null, 4), "Null:"},
      {VarMul(4, Null), "Null:"},
      {VarAdd(Currency::FromDouble(1.25), 2), "Currency:3.25"},
      {VarMul(Currency::FromDouble(1.5), 3), "Currency:4.5"},
      {VarMul(Currency::FromDouble(1.5), Currency::FromDouble(2)), "Currency:3"},
      {VarMul(Currency::FromRaw(INT64_MAX / 2), Currency::FromRaw(INT64_MAX / 2)), "Double:2.12676479325587E29"},
      {VarMul(Currency::FromRaw(INT64_MAX), 2), "Double:1.84467440737096E15"},
      {VarAdd(Currency::FromDouble(1.5), 0.25), "Double:1.75"},
      {VarSub(TDateTime(10.5), TDateTime(3.0)), "Double:7.5"},
      {VarDiv(7, 2), "Double:3.5"},
      {VarDiv(Null, 0), "Null:"},
      {VarMod(7, 2), "Integer:1"},
      {VarMod(-7, 2), "Integer:-1"},
      {VarMod(7.5, 2), "Integer:0"},  // 7.5 rounds to 8, halves to even
      {VarMod(INT64_MIN, -1), "Int64:0"},
      {VarMod("9", 4), "Integer:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.want);
  // A date plus or minus a number stays a date, whereas the difference of two dates in the table
  // above is a plain number of days.
  EXPECT_EQ(VarAdd(TDateTime(10.0), 1).Type(), VarType::DateTime);
  EXPECT_EQ(VarSub(TDateTime(10.0), 1).AsDateTime().Value, 9.0);
}

TEST(VariantOps, Failures) {
  EXPECT_THROW(VarDiv(1, 0), EDivByZero);
  EXPECT_THROW(VarMod(1, 0), EDivByZero);
  // The empty variant counts as 0 here too, so it raises the same error as a literal zero divisor.
  EXPECT_THROW(VarMod(1, Variant()), EDivByZero);
  EXPECT_THROW(VarAdd("x", 1), EVariantError);
  EXPECT_THROW(VarAdd(Variant(Variant::Array{}), 1), EVariantError);
  EXPECT_THROW(VarCompareValue(Variant(Variant::Array{}), 1), EVariantError);
}

// A float at 2^63 or past either end of a range has no integer of that type:
// the arithmetic-overflow error, never a wrapped number (2^63 mod 3 once gave -2).
TEST(VariantOps, NumbersPastAnIntegerRangeRaiseTheOverflowError) {
  // A double holds 2^63 exactly but not INT64_MAX, which rounds up to 2^63. That is why INT64_MAX
  // / 1 overflows in the mod case, and why the largest float that passes is 1024 lower.
  const double two63 = 9223372036854775808.0;
  const struct {
    const char* name;
    // Held as a function so that the conversion throws inside the loop's try block, not while the
    // table is being built.
    std::function<Variant()> run;
    const char* error;  // empty: the value shown instead
    const char* value;
  } cases[] = {
      {"2^63 mod 3", [&] { return VarMod(two63, 3); }, "Arithmetic overflow converting variant to Int64", ""},
      {"INT64_MAX / 1 mod 2", [] { return VarMod(VarDiv(INT64_MAX, 1), 2); }, "Arithmetic overflow converting variant to Int64", ""},
      {"2^63 as Int64", [&] { return Variant(Variant(two63).AsInt64()); }, "Arithmetic overflow converting variant to Int64", ""},
      {"text 2^63 as Int64", [] { return Variant(Variant("9223372036854775808").AsInt64()); },
       "Arithmetic overflow converting variant to Int64", ""},
      {"-2^63 as Int64", [&] { return Variant(Variant(-two63).AsInt64()); }, "", "Int64:-9223372036854775808"},
      {"largest float below 2^63", [&] { return Variant(Variant(std::nextafter(two63, 0.0)).AsInt64()); }, "",
       "Int64:9223372036854774784"},
      {"2^31 as Integer", [] { return Variant(Variant(2147483648.0).AsInteger()); },
       "Arithmetic overflow converting variant to Integer", ""},
      {"1e300 as Currency", [] { return Variant(Variant(1e300).AsCurrency()); },
       "Arithmetic overflow converting variant to Currency", ""},
      {"INT64_MAX as Currency", [] { return Variant(Variant(INT64_MAX).AsCurrency()); },
       "Arithmetic overflow converting variant to Currency", ""},
      {"2.5 as Currency", [] { return Variant(Variant(2.5).AsCurrency()); }, "", "Currency:2.5"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = Show(c.run());
    } catch (const EVariantError& e) {
      got = "error: " + e.Message();
    }
    EXPECT_EQ(got, *c.error ? std::string("error: ") + c.error : std::string(c.value)) << c.name;
  }
}

TEST(VariantOps, Logic) {
  // Two booleans give a Boolean; with a number the operation works on bits. True is -1, all bits
  // set, so true and 3 is 3, and not 2.0 flips 2 into -3. Null wins even over false.
  const struct {
    Variant got;
    const char* want;
  } cases[] = {
      {VarAnd(true, false), "Boolean:False"},
      {VarOr(true, false), "Boolean:True"},
      {VarAnd("True", true), "Boolean:True"},
      {VarAnd(6, 3), "Integer:2"},
      {VarOr(6, 3), "Integer:7"},
      {VarAnd(true, 3), "Integer:3"},
      {VarOr(int64_t{1} << 40, 1), "Int64:1099511627777"},
      {VarAnd(Null, false), "Null:"},
      {VarNot(true), "Boolean:False"},
      {VarNot("false"), "Boolean:True"},
      {VarNot(0), "Integer:-1"},
      {VarNot(Variant()), "Integer:-1"},
      {VarNot(2.0), "Integer:-3"},
      {VarNot(Null), "Null:"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.want);
}

TEST(VariantOps, Ordering) {
  const struct {
    Variant a, b;
    int want;
  } cases[] = {
      {1, 2, -1},
      {2, 1.5, 1},
      {1, 1.0, 0},
      {int64_t{1} << 40, 1, 1},
      {"a", "B", -1},
      {"a", "A", -1},  // same letters: lower case first
      {"A", "a", 1},
      {"abc", "abc", 0},
      {"10", 9, 1},
      {9, "10", -1},
      {"abc", 5, 1},  // a text that is no number sorts after numbers
      {5, "abc", -1},
      {Null, 1, -1},
      {1, Variant(), 1},
      {Null, Variant(), 0},
      {false, true, 1},  // booleans count as 0 and -1
      {TDateTime(2.0), 1, 1},
      {Currency::FromDouble(1.5), Currency::FromDouble(1.25), 1},
  };
  for (const auto& c : cases) {
    int got = VarCompareValue(c.a, c.b);
    // Only the sign of the result is compared, so the magnitude is left free.
    EXPECT_EQ(got < 0 ? -1 : (got > 0 ? 1 : 0), c.want) << Show(c.a) << " vs " << Show(c.b);
  }
}

TEST(VariantOps, NullsCompareEqual) {
  EXPECT_TRUE(Null == Variant::Null());
  // Equality separates Null from the empty variant, although the ordering above ranks them as 0,
  // the same.
  EXPECT_FALSE(Null == Variant());
}

}  // namespace
