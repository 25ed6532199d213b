/*
 * Converts text between Windows-1252, UTF-8 and UTF-16, and trims, compares, parses and formats
 * Windows-1252 strings byte by byte. Case mapping and text comparison share one pair of tables,
 * built on first use. Parsing is done in the functions that return an optional; the throwing and
 * defaulting ones wrap them and add only a range check, an error text or a fallback. Number
 * formatting starts from 15 significant decimal digits and edits them as text, so the rounding
 * matches the number a user sees. The decimal and thousand separators come from the format
 * settings at each call, unless the caller passes one.
 */
#include "platform/rtl/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"

namespace {
// Unicode of bytes 0x80..0x9F; the undefined ones map to themselves (C1 controls).
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The range of the code point sets the length, and the lead byte carries the top bits. The euro
// sign 0x20AC takes three bytes: E2, 82, AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Case tables for Windows-1252 (Latin-1 letters plus Š/š, Œ/œ, Ž/ž, Ÿ/ÿ).
struct CaseTables {
  unsigned char upper[256];
  unsigned char lower[256];
  CaseTables() {
    // Both tables start as the identity, so digits, signs and letters without a partner, such as
    // \xDF, map to themselves.
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c) {
      upper[c] = static_cast<unsigned char>(c - 32);
      lower[c - 32] = static_cast<unsigned char>(c);
    }
    // Latin-1 letters also keep their cases 32 apart. 0xFF is left out because its capital is at
    // 0x9F, not 0xDF.
    for (int c = 0xE0; c <= 0xFE; ++c) {
      // 0xF7 and 0xD7 are the division and multiplication signs, which would otherwise be swapped
      // as if they were letters.
      if (c == 0xF7) continue;
      upper[c] = static_cast<unsigned char>(c - 32);
      lower[c - 32] = static_cast<unsigned char>(c);
    }
    // For the four letters whose two cases do not lie 32 apart.
    auto pair = [&](int u, int l) {
      upper[l] = static_cast<unsigned char>(u);
      lower[u] = static_cast<unsigned char>(l);
    };
    pair(0x8A, 0x9A);
    pair(0x8C, 0x9C);
    pair(0x8E, 0x9E);
    pair(0x9F, 0xFF);
  }
};
const CaseTables& Tables() {
  // Built on the first call, so code that runs during static initialization can use it too.
  static const CaseTables t;
  return t;
}

// Counts every control character as blank, not just space and tab. Without the unsigned cast,
// accented letters would be negative where char is signed and would be trimmed away.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result points into the caller's text and must not outlive it.
std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}
}  // namespace

char32_t Cp1252ToUnicode(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
  return b;
}

// Gives -1 for a character the code page lacks. The undefined bytes survive a round trip because
// the table holds their own values: U+0081 returns 0x81.
int UnicodeToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate counts as half of a pair only if a low one follows. D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600, and the second unit is then skipped.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Decodes one character per turn. Each one that is malformed or has no Windows-1252 byte yields a
// single replacement, whatever its length in bytes.
std::string Utf8ToCp1252(std::string_view s, char replacement) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A continuation byte with no lead, or a byte from 0xF8 up, begins no character and is
      // replaced by itself.
      out += replacement;
      ++i;
      continue;
    }
    // The length is tested before the continuation bytes are read, so a character cut off by the
    // end of the text is never read past it.
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      // One replacement for the broken character: its lead and the continuation
      // bytes that follow it, never a byte that starts something else.
      out += replacement;
      // Example: in E2 82 41 the third byte is no continuation, so E2 82 becomes one replacement
      // and the A is kept.
      ++i;
      for (size_t k = 1; k < len && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) ++i;
      continue;
    }
    i += len;
    int b = UnicodeToCp1252(cp);
    out += b < 0 ? replacement : static_cast<char>(b);
  }
  return out;
}

char AnsiUpperChar(char c) { return static_cast<char>(Tables().upper[static_cast<unsigned char>(c)]); }
// Hands out the 256-byte table itself, indexed by unsigned byte; it lives as long as the program.
const unsigned char* AnsiUpperTable() { return Tables().upper; }
char AnsiLowerChar(char c) { return static_cast<char>(Tables().lower[static_cast<unsigned char>(c)]); }

std::string AnsiUpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiUpperChar(c);
  return r;
}
std::string AnsiLowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiLowerChar(c);
  return r;
}
// Changes ASCII letters only; accented bytes stay as they are, unlike in AnsiUpperCase.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}
std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Compares the upper-case forms by byte value, so accented letters sort after Z. When one text is
// the start of the other, the shorter comes first.
int AnsiCompareText(std::string_view a, std::string_view b) {
  const auto& t = Tables();
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = t.upper[static_cast<unsigned char>(a[i])];
    unsigned char y = t.upper[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  // Case mapping never changes the length, so texts of different sizes can be rejected without a
  // comparison.
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }
std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::string(s.substr(b));
}
std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}
// Ignores case; an empty prefix matches any text.
bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty search text would be found at every position without moving on, and the loop would
  // never end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t f = s.find(from, pos);
    if (f == std::string_view::npos) break;
    out.append(s.substr(pos, f - pos));
    out.append(to);
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // replacing "aa" by "a" in "aaa" gives "aa".
    pos = f + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string IntToStr(int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Takes the sign off first and reads the magnitude as unsigned, which leaves room for the 2^63 of
// INT64_MIN. The whole trimmed text must be used up. A second sign fails, since an unsigned read
// accepts none.
std::optional<int64_t> TryStrToInt64(std::string_view s) {
  s = TrimView(s);
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // Hexadecimal is marked by $ or 0x. A bare "0x" is too short for this branch and fails in the
  // decimal one, which stops at the x.
  if (s[0] == '$' || (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
    s.remove_prefix(s[0] == '$' ? 1 : 2);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    // Hex digits are taken as a 64-bit pattern, so $FFFFFFFFFFFFFFFF is -1.
    return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // Negative numbers reach one further than positive ones. The negation below is done unsigned
    // because 2^63 has no positive int64_t.
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The accented letters in these messages are written as Windows-1252 bytes, like the rest of the
// system text.
std::string InvalidIntegerText(std::string_view s) {
  return "'" + std::string(s) + "' n\xE3o \xE9 um n\xFAmero inteiro v\xE1lido";
}
std::string InvalidFloatText(std::string_view s) { return "'" + std::string(s) + "' n\xE3o \xE9 um n\xFAmero v\xE1lido"; }
std::string InvalidDateTimeText(std::string_view s) {
  return "'" + std::string(s) + "' n\xE3o \xE9 uma data e hora v\xE1lida";
}

int64_t StrToInt64(std::string_view s) {
  auto v = TryStrToInt64(s);
  if (!v) throw EConvertError(InvalidIntegerText(s));
  return *v;
}
int StrToInt(std::string_view s) {
  auto v = TryStrToInt64(s);
  // Text that is a valid 64-bit number but does not fit an int raises the same error as text that
  // is no number: $FFFFFFFF is refused.
  if (!v || *v < INT32_MIN || *v > INT32_MAX)
    throw EConvertError(InvalidIntegerText(s));
  return static_cast<int>(*v);
}
// The default stands in for unreadable text and for numbers outside the int range alike.
int StrToIntDef(std::string_view s, int def) {
  auto v = TryStrToInt64(s);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return def;
  return static_cast<int>(*v);
}

// Writes the shortest form of 15 significant digits, with sep as the decimal separator. The 15
// digits hide binary noise: 0.1 + 0.2 shows as 0.3.
std::string FloatToStrSep(double v, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // Catches negative zero as well, which would otherwise be shown with a minus sign.
  if (v == 0) return "0";
  // 15 significant digits, then strip trailing zeros (general format).
  char buf[64];
  // One digit before the point and 14 after it make the 15.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  std::string sci(buf, r.ptr);  // d.dddddddddddddde[+-]xx
  size_t epos = sci.find('e');
  int exp = std::stoi(sci.substr(epos + 1));
  std::string mant = sci.substr(0, epos);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // Plain notation covers exponents -4 to 14: 0.0001 is written out, while 0.00001 becomes 1E-5
  // and 10^15 becomes 1E15.
  if (exp >= 15 || exp < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += sep;
      out += digits.substr(1);
    }
    out += 'E';
    if (exp < 0) out += '-';
    out += std::to_string(std::abs(exp));
    return out;
  }
  if (exp < 0) {
    out += '0';
    out += sep;
    // The exponent counts the first digit's place, so one zero fewer is needed: 0.005 has exponent
    // -3 and gets two.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t intlen = static_cast<size_t>(exp) + 1;
  // Zeros stripped above are put back where they belong to the integer part: 1200 is left with
  // digits 12 and exponent 3, so two are appended.
  if (digits.size() <= intlen) {
    out += digits;
    out.append(intlen - digits.size(), '0');
  } else {
    out += digits.substr(0, intlen);
    out += sep;
    out += digits.substr(intlen);
  }
  return out;
}

std::string FloatToStr(double v) { return FloatToStrSep(v, GetDecimalSeparator()); }

std::optional<double> TryStrToFloatSep(std::string_view s, char sep) {
  s = TrimView(s);
  if (s.empty()) return std::nullopt;
  std::string buf(s);
  if (sep != '.') {
    // With another separator a point is refused, so that a grouped "1.234" is not silently read as
    // a little over one.
    if (buf.find('.') != std::string::npos) return std::nullopt;
    std::replace(buf.begin(), buf.end(), sep, '.');
  }
  const char* b = buf.c_str();
  // from_chars accepts a leading minus but no plus. It also knows only the point, whatever the
  // locale, hence the replacement above.
  if (*b == '+') ++b;
  double v = 0;
  auto r = std::from_chars(b, buf.c_str() + buf.size(), v, std::chars_format::general);
  // A leftover tail fails the whole text: "1,2,3" stops at its second separator.
  if (r.ec != std::errc() || r.ptr != buf.c_str() + buf.size()) return std::nullopt;
  return v;
}
std::optional<double> TryStrToFloat(std::string_view s) { return TryStrToFloatSep(s, GetDecimalSeparator()); }

double StrToFloat(std::string_view s) {
  auto v = TryStrToFloat(s);
  if (!v) throw EConvertError(InvalidFloatText(s));
  return *v;
}
double StrToFloatDef(std::string_view s, double def) { return TryStrToFloat(s).value_or(def); }

namespace {
// a (not negative) in fixed notation with `decimals` decimals, rounded halves
// away from zero. The rounding is judged on the value's 15 significant digits,
// as a double is shown: 2.675 gives 2.68, while 12.344999999 stays 12.34 and a
// large amount is never pushed up by a tolerance that grows with it.
std::string FixedHalfAway(double a, int decimals) {
  char buf[64];
  if (!std::isfinite(a)) {
    auto res = std::to_chars(buf, buf + sizeof buf, a);
    return std::string(buf, res.ptr);
  }
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // d.dddddddddddddde[+-]xx
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The exponent plus one: 2.675 has exponent 0 and one digit before the point, while 0.05 has
  // exponent -2, giving -1 and one zero in front of its digits.
  const int point = a == 0 ? 1 : std::stoi(std::string(sci.substr(e + 1))) + 1;  // digits before the point
  std::string ip, fp;
  if (point <= 0) {
    ip = "0";
    fp = std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    ip = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    ip = digits.substr(0, static_cast<size_t>(point));
    fp = digits.substr(static_cast<size_t>(point));
  }
  const size_t keep = static_cast<size_t>(decimals);
  // Only the first dropped digit decides, so halves go up. The resize below then cuts the decimals
  // or pads them with zeros.
  bool up = fp.size() > keep && fp[keep] >= '5';
  fp.resize(keep, '0');
  std::string all = ip + fp;
  // Carries the rounding leftwards through the nines and stops at the first digit that can take
  // it. With two decimals 9.995 has 999 kept, which becomes 000 with the carry still pending.
  for (size_t i = all.size(); up && i-- > 0;) {
    if (all[i] == '9') {
      all[i] = '0';
    } else {
      ++all[i];
      up = false;
    }
  }
  if (up) all.insert(all.begin(), '1');
  // Split from the right, because a carry may have added an integer digit: 1000 with two decimals
  // is 10.00.
  ip = all.substr(0, all.size() - keep);
  fp = all.substr(all.size() - keep);
  return keep ? ip + "." + fp : ip;
}
}  // namespace

// Picks a section by sign, counts its placeholders, renders the absolute value as digits and then
// sets the section's literal text around them.
std::string FormatFloat(std::string_view pattern, double v) {
  // Sections: positive;negative;zero.
  std::string_view sections[3];
  int nsec = 0;
  {
    size_t start = 0;
    char quote = 0;
    // The loop takes one step past the end so that the last section is closed as well. A semicolon
    // inside quotes does not split, and sections after the third are ignored.
    for (size_t i = 0; i <= pattern.size() && nsec < 3; ++i) {
      if (i < pattern.size() && quote) {
        if (pattern[i] == quote) quote = 0;
        continue;
      }
      if (i < pattern.size() && (pattern[i] == '"' || pattern[i] == '\'')) {
        quote = pattern[i];
        continue;
      }
      if (i == pattern.size() || pattern[i] == ';') {
        sections[nsec++] = pattern.substr(start, i - start);
        start = i + 1;
      }
    }
  }
  std::string_view fmt = sections[0];
  bool neg = v < 0;
  double a = std::fabs(v);
  // A negative section brings its own mark for the sign: "0.00;(0.00)" shows -5 as 5.00 in
  // parentheses, with no minus.
  if (neg && nsec >= 2 && !sections[1].empty()) fmt = sections[1];
  // Count digits placeholders.
  int intMin = 0, decMin = 0, decMax = 0;
  bool seenPoint = false, thousands = false, sci = false;
  char quote = 0;
  // Each 0 is a digit that must appear, each # one that may. Decimals are rounded to decMax, and
  // trailing zeros are then dropped down to decMin: 2.5 under 0.0# stays 2.5.
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if ((c == 'E' || c == 'e') && i + 1 < fmt.size() && (fmt[i + 1] == '+' || fmt[i + 1] == '-')) {
      sci = true;
      break;
    }
    if (c == '.') seenPoint = true;
    else if (c == ',') thousands = true;
    else if (c == '0') {
      if (seenPoint) {
        ++decMin;
        ++decMax;
      } else ++intMin;
    } else if (c == '#') {
      if (seenPoint) ++decMax;
    }
  }
  if (fmt.empty()) return FloatToStr(v);
  (void)sci;  // exponent sections are rare in this system; rendered in plain form
  std::string num = FixedHalfAway(a, decMax);
  std::string ip = num, dp;
  size_t p = num.find('.');
  if (p != std::string::npos) {
    ip = num.substr(0, p);
    dp = num.substr(p + 1);
  }
  while (static_cast<int>(dp.size()) > decMin && !dp.empty() && dp.back() == '0') dp.pop_back();
  // Without a 0 before the point, the integer part of a value below one vanishes: 0.5 under #.00
  // starts with the separator.
  if (ip == "0" && intMin == 0) ip.clear();
  while (static_cast<int>(ip.size()) < intMin) ip.insert(ip.begin(), '0');
  // Counts in threes from the right, after zero padding, so padded digits are grouped too. The i >
  // 0 test keeps a separator from leading the number.
  if (thousands && ip.size() > 3) {
    std::string g;
    int cnt = 0;
    for (size_t i = ip.size(); i-- > 0;) {
      g.insert(g.begin(), ip[i]);
      if (++cnt % 3 == 0 && i > 0) g.insert(g.begin(), GetThousandSeparator());
    }
    ip = g;
  }
  bool isZero = ip.find_first_not_of("0,.") == std::string::npos && dp.find_first_not_of('0') == std::string::npos;
  // The zero section needs a value of exactly zero; one that merely rounds to zero stays with its
  // own section. A section holds no further unquoted semicolon, so the call goes just one level
  // deep.
  if (isZero && nsec >= 3 && !sections[2].empty() && v == 0) return FormatFloat(sections[2], 0.0);
  std::string numtext = ip;
  if (!dp.empty()) {
    numtext += GetDecimalSeparator();
    numtext += dp;
  }
  // Lay the literal text of the pattern around the number.
  std::string out;
  bool placed = false;
  quote = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == '0' || c == '#' || c == '.' || c == ',') {
      // The first placeholder writes the whole number and the later ones write nothing.
      if (!placed) {
        out += numtext;
        placed = true;
      }
      continue;
    }
    out += c;
  }
  // The minus goes before any literal text: "R$ 0.00" with -5 begins with -R$. A value whose shown
  // digits are all zero gets none, so -0.001 under 0.00 has no sign.
  if (neg && !isZero && !(nsec >= 2 && !sections[1].empty())) out.insert(out.begin(), '-');
  return out;
}

// Accepts ASCII letters, digits and the underscore, with no digit first; accented letters and
// empty text are refused.
bool IsValidIdent(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}
