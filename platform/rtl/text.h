#pragma once
// Windows-1252 text: code-page conversion, case rules, trimming, and locale-free
// number <-> text conversion driven by the process-wide format settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// --- code page -----------------------------------------------------------
// Windows-1252 bytes to UTF-8. The five undefined bytes map to U+0081 etc.
std::string Cp1252ToUtf8(std::string_view text);
// UTF-8 to Windows-1252. A character outside the code page (or a malformed
// sequence) becomes `replacement`.
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '?');
// One Unicode code point to its Windows-1252 byte, or -1 when there is none.
int UnicodeToCp1252(char32_t cp);
// UTF-16 code units to UTF-8; a surrogate pair becomes one character, a lone
// surrogate is encoded as it stands.
std::string Utf16ToUtf8(std::u16string_view text);
char32_t Cp1252ToUnicode(unsigned char b);

// --- case ----------------------------------------------------------------
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
// The table behind AnsiUpperChar (256 entries), for loops that fold many bytes.
const unsigned char* AnsiUpperTable();
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// ASCII-only case mapping (Delphi's UpperCase / LowerCase).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Case-insensitive comparison of Windows-1252 text (<0, 0, >0).
int AnsiCompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Ordering functor for sorted, case-insensitive containers.
struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return AnsiCompareText(a, b) < 0; }
};

// --- trimming and small helpers -------------------------------------------
// Delphi rules: blanks are every byte <= ' '.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
bool StartsText(std::string_view prefix, std::string_view s);
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// --- numbers ---------------------------------------------------------------
std::string IntToStr(int64_t v);
// A letter or "_" followed by letters, digits or "_" (ASCII only).
bool IsValidIdent(std::string_view s);
// The platform's conversion messages, as the user reads them.
std::string InvalidIntegerText(std::string_view s);
std::string InvalidFloatText(std::string_view s);
std::string InvalidDateTimeText(std::string_view s);
int64_t StrToInt64(std::string_view s);  // raises EConvertError
int StrToInt(std::string_view s);        // raises EConvertError
std::optional<int64_t> TryStrToInt64(std::string_view s);
int StrToIntDef(std::string_view s, int def);
// General format with up to 15 significant digits, the decimal separator of the
// format settings, exponent form ("1E15", "1E-5") beyond 15 integer digits or below 1e-4.
std::string FloatToStr(double v);
std::string FloatToStrSep(double v, char decimal_separator);
// Parses with the decimal separator of the format settings; leading and trailing
// blanks allowed, an optional exponent. Raises EConvertError.
double StrToFloat(std::string_view s);
std::optional<double> TryStrToFloat(std::string_view s);
std::optional<double> TryStrToFloatSep(std::string_view s, char decimal_separator);
double StrToFloatDef(std::string_view s, double def);
// Delphi FormatFloat patterns: '0', '#', '.', ',', 'E+'/'E-', quoted literals, ';' sections.
std::string FormatFloat(std::string_view pattern, double v);
