#pragma once
// Byte-for-byte translation tables over Windows-1252 text: each byte maps to
// one byte or is dropped. Built once from parallel "from"/"to" strings.
#include <string>
#include <string_view>

class TCharTable {
public:
  TCharTable();  // identity
  // Each byte of `from` becomes the byte at the same position of `to`.
  TCharTable& Map(std::string_view from, std::string_view to);
  // Every byte of `chars` becomes `to`.
  TCharTable& MapAll(std::string_view chars, char to);
  // Bytes lo..hi become `to`.
  TCharTable& MapRange(unsigned char lo, unsigned char hi, char to);
  TCharTable& Drop(std::string_view chars);
  TCharTable& DropRange(unsigned char lo, unsigned char hi);
  // Each byte of `chars` becomes its plain letter (Cp1252StripAccent).
  TCharTable& StripAccents(std::string_view chars);
  TCharTable& AsciiUpper();  // a..z become A..Z (on top of the current mapping)

  std::string Apply(std::string_view s) const;

private:
  unsigned char map_[256];
  bool drop_[256];
};

// Windows-1252 letters with a diacritic, mapped to their plain letter (À..Å -> A,
// Ç -> C, Š -> S, Ÿ -> Y ...); every other byte unchanged.
char Cp1252StripAccent(char c);
