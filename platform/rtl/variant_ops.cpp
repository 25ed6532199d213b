/*
 * Computes with and orders tagged values by first reducing each operand to a common form.
 * Arithmetic goes through ToNum and Arith, which picks the result type from the two kinds and
 * falls back to a double when integers overflow. Remainder and bitwise work goes through ToInt,
 * whose wide flag tells IntResult whether the answer must stay Int64. The operators return null
 * for a null operand before converting anything, because ToNum and ToInt raise for null.
 */
#include "platform/rtl/variant_ops.h"

#include <cmath>
#include <limits>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace {

enum class NumKind { Int32, Int64, Currency, Double, Date };

// Only the field that belongs to kind carries the value; the others stay 0. Code that reads i, raw
// or d directly must test kind first, while AsDouble picks the right one, so a raw 15000 reads as
// 1.5.
struct Num {
  NumKind kind;
  int64_t i = 0;     // Int32, Int64
  int64_t raw = 0;   // Currency
  double d = 0;      // Double, Date
  double AsDouble() const {
    switch (kind) {
      case NumKind::Int32:
      case NumKind::Int64: return static_cast<double>(i);
      case NumKind::Currency: return static_cast<double>(raw) / 10000.0;
      default: return d;
    }
  }
};

[[noreturn]] void InvalidOp() { throw EVariantError("Invalid variant operation"); }

// Empty and booleans become 32-bit integers, so they never widen a result by themselves. Text
// always becomes a double, even "2", so adding it to an Integer gives a Double.
Num ToNum(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty: return {NumKind::Int32, 0};
    case VarType::Integer: return {NumKind::Int32, v.AsInteger()};
    case VarType::Boolean: return {NumKind::Int32, v.AsBoolean() ? -1 : 0};
    case VarType::Int64: return {NumKind::Int64, v.AsInt64()};
    case VarType::Currency: return {NumKind::Currency, 0, v.AsCurrency().Raw};
    case VarType::Float: return {NumKind::Double, 0, 0, v.AsFloat()};
    case VarType::DateTime: return {NumKind::Date, 0, 0, v.AsDateTime().Value};
    case VarType::String: return {NumKind::Double, 0, 0, v.AsFloat()};  // raises when not a number
    default: InvalidOp();
  }
}

// Without wide, a result that outgrows 32 bits becomes Int64: 2147483647 + 1 gives 2147483648.
// With wide it stays Int64 however small it is.
Variant IntResult(int64_t v, bool wide) {
  if (!wide && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
    return Variant(static_cast<int32_t>(v));
  return Variant(v);
}

enum class Op { Add, Sub, Mul };

double ApplyDouble(Op op, double a, double b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    default: return a * b;
  }
}

// Returns false on overflow, and r must not be used then; callers turn to ApplyDouble.
bool ApplyInt(Op op, int64_t a, int64_t b, int64_t& r) {
  switch (op) {
    case Op::Add: return !__builtin_add_overflow(a, b, &r);
    case Op::Sub: return !__builtin_sub_overflow(a, b, &r);
    default: return !__builtin_mul_overflow(a, b, &r);
  }
}

Variant Arith(Op op, const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Null;
  Num x = ToNum(a), y = ToNum(b);
  // The kinds are tested from the strongest down: date, double, currency, then integers. Moving a
  // test changes result types, for instance a currency plus a double would no longer be a double.
  if (x.kind == NumKind::Date || y.kind == NumKind::Date) {
    double r = ApplyDouble(op, x.AsDouble(), y.AsDouble());
    // A date moved by a number stays a date; the distance between two dates is a number.
    bool both = x.kind == NumKind::Date && y.kind == NumKind::Date;
    // A number minus a date is also a date; a product involving one is a plain number.
    if (op == Op::Add || (op == Op::Sub && !both)) return Variant(TDateTime(r));
    return Variant(r);
  }
  if (x.kind == NumKind::Double || y.kind == NumKind::Double) return Variant(ApplyDouble(op, x.AsDouble(), y.AsDouble()));
  if (x.kind == NumKind::Currency || y.kind == NumKind::Currency) {
    int64_t r;
    if (op == Op::Mul) {
      if (x.kind == NumKind::Currency && y.kind == NumKind::Currency) {
        // The product of two raw values would carry the factor 10000 twice, so the amounts
        // themselves are multiplied: 1.5 * 2 gives 3.
        double d = x.AsDouble() * y.AsDouble();
        // Beyond the currency range the product stays a double.
        if (std::fabs(d) < 9.2e14) return Variant(::Currency::FromDouble(d));
        return Variant(d);
      }
      // Multiplying raw by a plain integer keeps the scale, so this is exact: raw 15000 times 3 is
      // 45000, that is 4.5.
      int64_t cur = x.kind == NumKind::Currency ? x.raw : y.raw;
      int64_t n = x.kind == NumKind::Currency ? y.i : x.i;
      if (ApplyInt(op, cur, n, r)) return Variant(::Currency::FromRaw(r));
    } else {
      int64_t l, rr;
      // Sums need both sides in ten-thousandths: 2 + 1.5 becomes 20000 + 15000 = 35000, that is
      // 3.5. An integer too large to scale sends the whole sum to the double below.
      auto scaled = [](const Num& n, int64_t& out) {
        if (n.kind == NumKind::Currency) return (out = n.raw), true;
        return !__builtin_mul_overflow(n.i, int64_t{10000}, &out);
      };
      if (scaled(x, l) && scaled(y, rr) && ApplyInt(op, l, rr, r)) return Variant(::Currency::FromRaw(r));
    }
    return Variant(ApplyDouble(op, x.AsDouble(), y.AsDouble()));
  }
  int64_t r;
  if (ApplyInt(op, x.i, y.i, r)) return IntResult(r, x.kind == NumKind::Int64 || y.kind == NumKind::Int64);
  return Variant(ApplyDouble(op, x.AsDouble(), y.AsDouble()));
}

// Integer operand of the remainder and the bitwise operators.
int64_t ToInt(const Variant& v, bool& wide) {
  // Sets wide but never clears it, so one flag can gather both operands. Fractions are rounded by
  // AsInt64, half to even, before any bit is looked at.
  switch (v.Type()) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return v.AsBoolean() ? -1 : 0;
    case VarType::Integer: return v.AsInteger();
    case VarType::Int64: wide = true; return v.AsInt64();
    case VarType::String: {
      const std::string& s = *v.StringPtr();
      if (SameText(s, "True")) return -1;
      if (SameText(s, "False")) return 0;
      int64_t r = v.AsInt64();
      if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) wide = true;
      return r;
    }
    case VarType::Float:
    case VarType::Currency:
    case VarType::DateTime: {
      int64_t r = v.AsInt64();
      if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) wide = true;
      return r;
    }
    default: InvalidOp();
  }
}

// A boolean, or a text that spells one.
bool IsLogical(const Variant& v) {
  if (v.Type() == VarType::Boolean) return true;
  const std::string* s = v.StringPtr();
  return s && (SameText(*s, "True") || SameText(*s, "False"));
}

template <class Fn>
Variant Logic(const Variant& a, const Variant& b, Fn fn) {
  if (a.IsNull() || b.IsNull()) return Null;
  // Both sides must be logical for a boolean answer. If only one is, the operation is bitwise:
  // True and 6 is -1 & 6, which gives the integer 6.
  if (IsLogical(a) && IsLogical(b)) return Variant(fn(a.AsBoolean() ? -1 : 0, b.AsBoolean() ? -1 : 0) != 0);
  bool wide = false;
  int64_t x = ToInt(a, wide), y = ToInt(b, wide);
  return IntResult(fn(x, y), wide);
}

// A NaN on either side gives 0, since both comparisons are false.
int Sign(double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); }

int CompareTexts(const std::string& a, const std::string& b) {
  // The case-blind order decides first. "abc" and "aBc" tie there, then differ at the second
  // character, where 98 > 66 gives -1 and puts "abc" first.
  int c = AnsiCompareText(a, b);
  if (c != 0) return c < 0 ? -1 : 1;
  // Equal but for letter case: lower case first (upper-case letters have the lower codes).
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]) ? -1 : 1;
  return 0;
}

}  // namespace

Variant VarAdd(const Variant& a, const Variant& b) { return Arith(Op::Add, a, b); }
Variant VarSub(const Variant& a, const Variant& b) { return Arith(Op::Sub, a, b); }
Variant VarMul(const Variant& a, const Variant& b) { return Arith(Op::Mul, a, b); }

Variant VarDiv(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Null;
  // Both operands are converted before the zero test, so a dividend that is not a number raises
  // its conversion error even when the divisor is zero. An empty divisor counts as zero.
  double y = ToNum(b).AsDouble();
  double x = ToNum(a).AsDouble();
  if (y == 0) throw EDivByZero("Division by zero");
  return Variant(x / y);
}

Variant VarMod(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Null;
  bool wide = false;
  int64_t x = ToInt(a, wide), y = ToInt(b, wide);
  if (y == 0) throw EDivByZero("Division by zero");
  // The smallest int64 divided by -1 overflows, and its remainder is undefined in C++; since the
  // remainder by -1 is 0 for every x, it is not computed. Otherwise the sign follows the dividend:
  // -7 mod 3 is -1.
  return IntResult(y == -1 ? 0 : x % y, wide);
}

Variant VarAnd(const Variant& a, const Variant& b) {
  return Logic(a, b, [](int64_t x, int64_t y) { return x & y; });
}
Variant VarOr(const Variant& a, const Variant& b) {
  return Logic(a, b, [](int64_t x, int64_t y) { return x | y; });
}

Variant VarNot(const Variant& a) {
  if (a.IsNull()) return Null;
  if (IsLogical(a)) return Variant(!a.AsBoolean());
  bool wide = false;
  int64_t x = ToInt(a, wide);
  // Outside logical values the bits are flipped, so 5 gives -6 and empty gives -1.
  return IntResult(~x, wide);
}

int VarCompareValue(const Variant& a, const Variant& b) {
  bool ca = a.IsClear(), cb = b.IsClear();
  if (ca || cb) return ca == cb ? 0 : (ca ? -1 : 1);
  VarType ta = a.Type(), tb = b.Type();
  auto invalid = [](VarType t) { return t == VarType::Interface || t == VarType::Array; };
  // This comes after the empty and null test, so an interface or array compared with null is still
  // ordered and does not raise.
  if (invalid(ta) || invalid(tb)) InvalidOp();
  bool sa = ta == VarType::String, sb = tb == VarType::String;
  if (sa && sb) return CompareTexts(*a.StringPtr(), *b.StringPtr());
  if (sa || sb) {
    // A text that is not a number sorts after every number.
    auto d = TryStrToFloat(sa ? *a.StringPtr() : *b.StringPtr());
    if (!d) return sa ? 1 : -1;
    double other = ToNum(sa ? b : a).AsDouble();
    return sa ? Sign(*d, other) : Sign(other, *d);
  }
  Num x = ToNum(a), y = ToNum(b);
  bool ints = (x.kind == NumKind::Int32 || x.kind == NumKind::Int64) && (y.kind == NumKind::Int32 || y.kind == NumKind::Int64);
  // Integers, and currencies below, are compared exactly; as doubles, neighbours beyond 2^53 could
  // look equal.
  if (ints) return x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
  if (x.kind == NumKind::Currency && y.kind == NumKind::Currency) return x.raw < y.raw ? -1 : (x.raw > y.raw ? 1 : 0);
  return Sign(x.AsDouble(), y.AsDouble());
}
