#pragma once
// Lookups written into a field definition instead of a server method:
// "list:" followed by value and text pairs, or "prnlist:" (the printers of
// the machine showing the field). One reading of the "list:" text for every
// reader of field definitions:
//
//   list:'value','text';'value','text';...
//
// Each value and text is in single quotes, two quotes inside standing for one.
// The quoted strings are taken in pairs, value then text; a ";" after a value
// ends its pair without a text, and so does the end of the text. Anything
// outside the quotes (",", blanks) separates only; a string without its
// closing quote is not taken. The prefixes are compared as written ("LIST:"
// names a method).
#include <string>
#include <string_view>
#include <vector>

struct TLookupListPair {
  std::string Value, Text;
  bool HasText = false;  // a text was written (it may be empty)
  bool operator==(const TLookupListPair&) const = default;
};

// Begins with "list:".
bool IsValueListLookup(std::string_view Lookup);
// Begins with "prnlist:".
bool IsPrinterListLookup(std::string_view Lookup);
// Either: the lookup names no server method.
bool IsListLookup(std::string_view Lookup);

// The pairs of a "list:" text (the prefix may be left out).
std::vector<TLookupListPair> ReadLookupList(std::string_view Lookup);
// The "list:" text of the pairs, each ending in ";"; a text only where a pair has one.
std::string WriteLookupList(const std::vector<TLookupListPair>& Pairs);
