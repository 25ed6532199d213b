/*
 * Translates strings byte by byte through two 256-entry tables, one holding the replacement and
 * one a drop flag. The setters change the tables in place and return the object, so calls chain
 * and a later mapping or drop overrides an earlier one for the same byte; Apply then only reads.
 */
#include "platform/rtl/char_table.h"

TCharTable::TCharTable() {
  for (int i = 0; i < 256; ++i) {
    map_[i] = static_cast<unsigned char>(i);
    drop_[i] = false;
  }
}

TCharTable& TCharTable::Map(std::string_view from, std::string_view to) {
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
    unsigned char f = static_cast<unsigned char>(from[i]);
    map_[f] = static_cast<unsigned char>(to[i]);
    // A mapped byte is no longer dropped, so Map after Drop brings it back.
    drop_[f] = false;
  }
  return *this;
}

TCharTable& TCharTable::MapAll(std::string_view chars, char to) {
  for (char c : chars) Map(std::string_view(&c, 1), std::string_view(&to, 1));
  return *this;
}

TCharTable& TCharTable::MapRange(unsigned char lo, unsigned char hi, char to) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never pass a hi of
  // 255.
  for (int i = lo; i <= hi; ++i) {
    map_[i] = static_cast<unsigned char>(to);
    drop_[i] = false;
  }
  return *this;
}

TCharTable& TCharTable::Drop(std::string_view chars) {
  for (char c : chars) drop_[static_cast<unsigned char>(c)] = true;
  return *this;
}

TCharTable& TCharTable::DropRange(unsigned char lo, unsigned char hi) {
  for (int i = lo; i <= hi; ++i) drop_[i] = true;
  return *this;
}

TCharTable& TCharTable::StripAccents(std::string_view chars) {
  for (char c : chars) MapAll(std::string_view(&c, 1), Cp1252StripAccent(c));
  return *this;
}

TCharTable& TCharTable::AsciiUpper() {
  // Works on results, not on input bytes: a byte already mapped to 'a' now gives 'A', while
  // mappings added later are not upper-cased.
  for (auto& m : map_)
    if (m >= 'a' && m <= 'z') m = static_cast<unsigned char>(m - 32);
  return *this;
}

std::string TCharTable::Apply(std::string_view s) const {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!drop_[u]) out += static_cast<char>(map_[u]);
  }
  return out;
}

char Cp1252StripAccent(char c) {
  static const TCharTable table = [] {
    TCharTable t;
    t.Map("\xC0\xC1\xC2\xC3\xC4\xC5\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD2\xD3\xD4\xD5\xD6\xD8\xD9\xDA\xDB\xDC\xDD",
          "AAAAAACEEEEIIIINOOOOOOUUUUY");
    t.Map("\xE0\xE1\xE2\xE3\xE4\xE5\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF1\xF2\xF3\xF4\xF5\xF6\xF8\xF9\xFA\xFB\xFC\xFD\xFF",
          "aaaaaaceeeeiiiinoooooouuuuyy");
    t.Map("\x8A\x9A\x8E\x9E\x9F", "SsZzY");
    return t;
  }();
  // This table drops nothing, so the result has exactly one byte and [0] exists.
  return table.Apply(std::string_view(&c, 1))[0];
}
