/*
 * Turns signed integers into decimal text: the magnitude is taken as unsigned and its digits
 * counted, so they can be filled backwards from a known end.
 */
#include "platform/json/FastInt64.h"

namespace {
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Zero counts as one digit; 100 passes p = 10 and p = 100, giving 3.
template <class U>
int DigitCount(U v) {
  int n = 1;
  for (U p = 10; v >= p; p *= 10) {
    ++n;
    if (n == static_cast<int>(sizeof(U) == 4 ? 10 : 20)) break;  // the largest power would overflow
  }
  return n;
}

// Fills Count digits of v ending just before End, two at a time from the right.
template <class U>
void FillDigits(U v, char* End, int Count) {
  char* p = End;
  while (Count >= 2) {
    // For v = 1234 the first pair is 34, at table offset 68.
    unsigned pair = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
    Count -= 2;
  }
  // An odd Count leaves one leading digit; v is below 10 by now because Count is its exact length.
  if (Count) *--p = static_cast<char>('0' + v);
}

int Int32ToChars(int32_t Value, char* Out) {
  // Negating as unsigned avoids signed overflow: -2147483648 gives 2147483648, which int32_t
  // cannot hold.
  uint32_t mag = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
  int digits = DigitCount(mag);
  int sign = Value < 0 ? 1 : 0;
  if (sign) Out[0] = '-';
  FillDigits(mag, Out + sign + digits, digits);
  return sign + digits;
}
}  // namespace

int FastInt64ToChars(int64_t Value, char* Out) {
  uint64_t mag = Value < 0 ? 0u - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // Magnitudes that fit 32 bits take the cheaper 32-bit path.
  if (mag <= 0x7FFFFFFFu) return Int32ToChars(static_cast<int32_t>(Value), Out);
  int digits = DigitCount(mag);
  int sign = Value < 0 ? 1 : 0;
  if (sign) Out[0] = '-';
  FillDigits(mag, Out + sign + digits, digits);
  return sign + digits;
}

std::string& FastIntToStr(int32_t Value, std::string& Result) {
  // The longest text, -2147483648, takes 11 characters; no terminator is written, so assign needs
  // n.
  char buf[16];
  int n = Int32ToChars(Value, buf);
  Result.assign(buf, static_cast<size_t>(n));
  return Result;
}

std::string& FastInt64ToStr(int64_t Value, std::string& Result) {
  char buf[24];
  int n = FastInt64ToChars(Value, buf);
  Result.assign(buf, static_cast<size_t>(n));
  return Result;
}
