#pragma once
// Variant arithmetic, logic and ordering after the platform's (OLE Automation)
// rules: a null operand gives null, two integers give an integer (widened to
// Int64, then to double, rather than overflow), a double makes a double, a
// text operand is read as a number, booleans count as -1 and 0.
// `and`/`or`/`not` are logical on booleans and bitwise otherwise.
#include "platform/rtl/variant.h"

Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSub(const Variant& a, const Variant& b);
Variant VarMul(const Variant& a, const Variant& b);
// Real quotient (always a double). Raises EDivByZero for a zero divisor.
Variant VarDiv(const Variant& a, const Variant& b);
// Integer remainder; operands are rounded to integers first. Raises EDivByZero.
Variant VarMod(const Variant& a, const Variant& b);
Variant VarAnd(const Variant& a, const Variant& b);
Variant VarOr(const Variant& a, const Variant& b);
Variant VarNot(const Variant& a);

// Ordering of two values: <0, 0, >0. Empty and null sort before every value
// and equal each other; numbers, dates and booleans compare numerically; a
// text compared with a number is read as a number, and a text that is not one
// sorts after every number; two texts compare without regard to case first,
// then lower case before upper case. Interfaces and arrays raise EVariantError.
int VarCompareValue(const Variant& a, const Variant& b);
