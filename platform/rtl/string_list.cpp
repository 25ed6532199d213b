/*
 * Keeps strings with their objects in one vector and converts them to and from delimited and line
 * text. While sorted_ is set, Add and IndexOf rely on the binary search in Find, which needs
 * items_ in the order Compare gives; turning sorting on, or changing the case rule of a sorted
 * list, therefore sorts again. The text setters clear the list and pass the pieces through Add, so
 * a sorted list reorders them and applies Duplicates.
 */
#include "platform/rtl/string_list.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace {
// The zero byte is left out because SetDelimitedText takes it as the end of the text. The cast
// keeps bytes from 0x80 up from counting as blanks where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\0'; }
}  // namespace

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + IntToStr(index) + ")");
}

const std::string& TStringList::operator[](int index) const {
  CheckIndex(index);
  return items_[index].s;
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void TStringList::SetObject(int index, void* object) {
  CheckIndex(index);
  items_[index].object = object;
}

int TStringList::Compare(std::string_view a, std::string_view b) const {
  if (case_sensitive_) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return AnsiCompareText(a, b);
}

bool TStringList::Find(std::string_view s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(items_[mid].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without dupAccept one match is enough: hi is already mid - 1, so lo = mid ends the loop.
        // With dupAccept the search goes on to the left and ends at the first of the equal items.
        if (Duplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  // Without a match, lo is where s belongs: in {b, d} a search for c ends at 1 and one for e at 2.
  index = lo;
  return found;
}

int TStringList::IndexOf(std::string_view s) const {
  if (sorted_) {
    int i;
    return Find(s, i) ? i : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(items_[i].s, s) == 0) return i;
  return -1;
}

int TStringList::Add(std::string_view s, void* object) {
  int index = Count();
  // Find sets index even when it answers false. An unsorted list skips it, so the item is appended
  // and Duplicates plays no part. Under dupAccept the new item goes before its equals.
  if (sorted_ && Find(s, index)) {
    if (Duplicates == TDuplicates::dupIgnore) return -1;
    if (Duplicates == TDuplicates::dupError) throw Exception("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, Item{std::string(s), object});
  return index;
}

void TStringList::Insert(int index, std::string_view s, void* object) {
  if (sorted_) throw Exception("Operation not allowed on sorted list");
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) throw Exception("List index out of bounds (" + IntToStr(index) + ")");
  items_.insert(items_.begin() + index, Item{std::string(s), object});
}

// The object pointer is dropped, not freed; its owner must release it.
void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TStringList::Sort() {
  // The stable sort keeps items that compare equal in their earlier order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return Compare(a.s, b.s) < 0; });
}

void TStringList::SetSorted(bool sorted) {
  // Sorting keeps duplicates already in the list, and switching it off leaves the items in their
  // sorted order.
  if (sorted && !sorted_) {
    sorted_ = true;
    Sort();
  }
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool cs) {
  case_sensitive_ = cs;
  if (sorted_) Sort();
}

std::string ExtractQuotedStr(std::string_view text, size_t& pos, char quote) {
  std::string out;
  if (pos >= text.size() || text[pos] != quote) return out;
  ++pos;
  while (pos < text.size()) {
    if (text[pos] == quote) {
      // A doubled quote stands for one: "a""b",c gives a"b and leaves pos on the comma.
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        out += quote;
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    out += text[pos++];
  }
  return out;
}

std::string QuotedStr(std::string_view s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

void TStringList::SetDelimitedText(std::string_view text) {
  Clear();
  const bool strict = StrictDelimiter;
  size_t p = 0, n = text.size();
  auto skip_blanks = [&] {
    while (!strict && p < n && IsBlank(text[p])) ++p;
  };
  skip_blanks();
  // Unless strict, "a b,,c" gives a, b, an empty item and c: blanks separate items, and two
  // delimiters in a row enclose an empty one.
  while (p < n && text[p] != '\0') {
    std::string item;
    if (text[p] == QuoteChar) {
      item = ExtractQuotedStr(text, p, QuoteChar);
    } else {
      size_t b = p;
      while (p < n && text[p] != '\0' && text[p] != Delimiter && (strict || !IsBlank(text[p]))) ++p;
      item.assign(text.substr(b, p - b));
    }
    Add(item);
    skip_blanks();
    if (p < n && text[p] == Delimiter) {
      // The loop ends with the text, so the empty item after a final delimiter is added here: "a,"
      // gives a and an empty item.
      if (p + 1 >= n) Add("");
      ++p;
      skip_blanks();
    }
  }
}

std::string TStringList::DelimitedText() const {
  // A pair of quotes tells one empty item from an empty list, whose text is empty.
  if (Count() == 1 && items_[0].s.empty()) return std::string(2, QuoteChar);
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[i].s;
    // Blanks are quoted even under StrictDelimiter, and so is the zero byte, which would end the
    // text if read unquoted.
    bool quote = false;
    for (char c : s)
      if (static_cast<unsigned char>(c) <= ' ' || c == QuoteChar || c == Delimiter) quote = true;
    if (i) out += Delimiter;
    out += quote ? QuotedStr(s, QuoteChar) : s;
  }
  return out;
}

void TStringList::SetCommaText(std::string_view text) {
  // SetDelimitedText reads these fields, so they are lent to it and put back. StrictDelimiter
  // still applies as set.
  char d = Delimiter, q = QuoteChar;
  Delimiter = ',';
  QuoteChar = '"';
  SetDelimitedText(text);
  Delimiter = d;
  QuoteChar = q;
}

std::string TStringList::CommaText() const {
  // A fresh list has the default comma and double quote, so this list's own settings have no
  // effect.
  TStringList copy;
  copy.items_ = items_;
  return copy.DelimitedText();
}

void TStringList::SetText(std::string_view text) {
  Clear();
  size_t p = 0, n = text.size();
  while (p < n) {
    size_t b = p;
    while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
    Add(text.substr(b, p - b));
    // CR LF counts as one break. A final break adds no empty item, so the closing CR LF from
    // Text() reads back without an extra line.
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& it : items_) out += it.s + "\r\n";
  return out;
}

void TStringList::LoadFromFile(const std::string& path) {
  if (!TryLoadFromFile(path)) throw Exception("Cannot open file \"" + path + "\"");
}

bool TStringList::TryLoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SetText(data);
  return true;
}
