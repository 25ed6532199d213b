/*
 * Checks the accent, digit, padding and repeated-character helpers against short samples; accented
 * letters are written as single-byte hex escapes.
 */
#include <gtest/gtest.h>

#include "gf_correios_api/FreightTextHelpers.h"

TEST(FreightTextHelpers, RemoveAccentsFoldsPortugueseLettersOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"S\xE3o Paulo", "Sao Paulo"},  // São Paulo
      {"JO\xC3O", "JOAO"},            // JOÃO
      {"M\xFCller", "Muller"},        // Müller
      {"\xE0\xE2\xEA\xF4\xFB\xE3\xF5\xE1\xE9\xED\xF3\xFA\xE7\xFC", "aaeouaoaeioucu"},
      {"\xC0\xC2\xCA\xD4\xDB\xC3\xD5\xC1\xC9\xCD\xD3\xDA\xC7\xDC", "AAEOUAOAEIOUCU"},
      {"\xE8\xEC\xF2\xF9\xF1", "\xE8\xEC\xF2\xF9\xF1"},  // è ì ò ù ñ stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveAccents(c.in), c.out) << c.in;
}

TEST(FreightTextHelpers, OnlyDigits) {
  EXPECT_EQ(OnlyDigits("12.345.678/0001-95"), "12345678000195");
  EXPECT_EQ(OnlyDigits("(11) 9 8765-4321"), "11987654321");
  EXPECT_EQ(OnlyDigits("sem numero"), "");
  EXPECT_EQ(OnlyDigits(""), "");
}

TEST(FreightTextHelpers, PadText) {
  // The flag called right puts the fill after the text. The number of copies is the width minus
  // the text's length, so x at width 3 takes two copies, and text already wide enough is returned
  // whole, never cut.
  struct Case {
    const char* text;
    int width;
    bool right;
    const char* fill;
    const char* out;
  } cases[] = {
      {"3220", 5, false, "0", "03220"}, {"7", 2, false, "0", "07"},       {"12", 2, false, "0", "12"},
      {"123456", 5, false, "0", "123456"}, {"ab", 4, true, " ", "ab  "}, {"", 3, false, "0", "000"},
      {"x", 3, false, "ab", "ababx"},   // a longer fill adds n copies
      {"x", -1, false, "0", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadText(c.text, c.width, c.right, c.fill), c.out) << c.text << "/" << c.width;
}

TEST(FreightTextHelpers, HasDistinctCharacters) {
  // Text needs two differing characters to pass, so an empty text and a single character fail like
  // a row of zeros.
  EXPECT_FALSE(HasDistinctCharacters("00000000000"));
  EXPECT_TRUE(HasDistinctCharacters("00000000001"));
  EXPECT_FALSE(HasDistinctCharacters(""));
  EXPECT_FALSE(HasDistinctCharacters("7"));
  EXPECT_TRUE(HasDistinctCharacters("10"));
}
