/*
 * Recognises lookups by prefix and turns the "list:" text into pairs and back. Reading accepts
 * loose input, writing gives one fixed form, and what is written reads back as the same pairs.
 */
#include "server/common/catalogue/lookup_list.h"

namespace {
constexpr std::string_view kValueList = "list:";
constexpr std::string_view kPrinterList = "prnlist:";

// Doubles inner quotes, so d'agua becomes 'd''agua'.
void AppendQuoted(std::string& out, const std::string& s) {
  out += '\'';
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
}
}  // namespace

bool IsValueListLookup(std::string_view Lookup) { return Lookup.starts_with(kValueList); }

bool IsPrinterListLookup(std::string_view Lookup) { return Lookup.starts_with(kPrinterList); }

bool IsListLookup(std::string_view Lookup) { return IsValueListLookup(Lookup) || IsPrinterListLookup(Lookup); }

std::vector<TLookupListPair> ReadLookupList(std::string_view Lookup) {
  if (IsValueListLookup(Lookup)) Lookup.remove_prefix(kValueList.size());
  std::vector<TLookupListPair> pairs;
  bool open = false;  // a pair holds its value and waits for a text
  for (size_t i = 0; i < Lookup.size(); ++i) {
    // Seen outside quotes only, since the inner loop consumes quoted text: 'a;b' stays one string.
    if (Lookup[i] == ';') {
      open = false;
      continue;
    }
    if (Lookup[i] != '\'') continue;
    std::string s;
    bool closed = false;
    for (++i; i < Lookup.size(); ++i) {
      if (Lookup[i] != '\'') {
        s += Lookup[i];
      } else if (i + 1 < Lookup.size() && Lookup[i + 1] == '\'') {
        s += '\'';
        ++i;
      } else {
        closed = true;
        break;
      }
    }
    // Without a closing quote the string is dropped and reading ends; pairs already found are
    // kept.
    if (!closed) break;
    // open is set only after a push, so back() exists here.
    if (open) {
      pairs.back().Text = std::move(s);
      pairs.back().HasText = true;
      open = false;
    } else {
      pairs.push_back({std::move(s), {}, false});
      open = true;
    }
  }
  return pairs;
}

std::string WriteLookupList(const std::vector<TLookupListPair>& Pairs) {
  std::string out(kValueList);
  for (const TLookupListPair& p : Pairs) {
    AppendQuoted(out, p.Value);
    // HasText keeps 'a',''; apart from 'a';.
    if (p.HasText) {
      out += ',';
      AppendQuoted(out, p.Text);
    }
    out += ';';
  }
  return out;
}
