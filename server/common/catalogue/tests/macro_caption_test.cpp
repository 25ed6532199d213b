/*
 * Runs a small caption dictionary through word mode (0), which translates blank-separated words,
 * and path mode (1), which translates the parts between backslashes. The fixture writes a new
 * dictionary for each of its tests, and the last test checks the accent folding and key building
 * by themselves.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/common/catalogue/orvMacroCaption.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {
class MacroCaption : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = Path("dict.bin");
    // Seven lines give four entries: the second "codigo", the line without a semicolon and the
    // line with two semicolons are dropped. Literals such as "C\xF3" "digo" are split because the
    // d would otherwise be read as part of the hex escape.
    std::ofstream(file_, std::ios::binary) << "CODIGO;C\xF3" "digo\r\n"
                                              "A\xE7\xE3o;A\xE7\xE3o tomada\r\n"
                                              "PEDIDO;\"Pedido; n\xFAmero\"\r\n"
                                              "codigo;Segunda linha ignorada\r\n"
                                              "sem caption\r\n"
                                              "a;b;c\r\n"
                                              "NUM,SEQ;N\xFAmero da sequ\xEAncia\r\n";
  }
  std::string file_;
};
}  // namespace

TEST_F(MacroCaption, WordMode) {
  // The blanks around the path must be trimmed, or the file would not be found.
  TOrvMacroCaption d(" " + file_ + " ");
  EXPECT_EQ(d.Count(), 4);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"codigo pedido", "C\xF3" "digo Pedido; n\xFAmero"},
      {"CODIGO PEDIDO", "C\xD3" "DIGO PEDIDO; N\xDAMERO"},  // no lower case letter: result upper-cased
      {"ACAO", "A\xC7\xC3O TOMADA"},                      // Ação and ACAO share a key
      {"a\xE7\xE3o x", "A\xE7\xE3o tomada x"},
      {"  codigo   outro  ", "C\xF3" "digo outro"},
      {"num seq", "num seq"},                             // two words, not the key "NUM SEQ"
      {"", ""},
      {"   ", "   "},                                     // empty result gives the text itself
  };
  for (const auto& c : cases) EXPECT_EQ(d.Caption(c.text, 0), c.want) << c.text;
}

TEST_F(MacroCaption, PathMode) {
  TOrvMacroCaption d(file_);
  // Blanks around a part are dropped, while a closing backslash is kept.
  EXPECT_EQ(d.Caption("codigo\\ pedido", 1), "C\xF3" "digo\\Pedido; n\xFAmero");
  EXPECT_EQ(d.Caption("codigo\\pedido\\", 1), "C\xF3" "digo\\Pedido; n\xFAmero\\");
  EXPECT_EQ(d.Caption("a\\b", 1), "a\\b");
}

TEST_F(MacroCaption, MissingFileLeavesTextUnchanged) {
  TOrvMacroCaption d(dir_ + "/missing.bin");
  EXPECT_EQ(d.Count(), 0);
  // Word mode still collapses the double blank without a dictionary.
  EXPECT_EQ(d.Caption("codigo  pedido", 0), "codigo pedido");
  EXPECT_EQ(d.Caption("ab\\cd\\", 1), "ab\\cd\\");
}

TEST_F(MacroCaption, ProcessDictionaryReadsTheDefaultFileOfTheCurrentFolder) {
  fs::copy_file(file_, dir_ + "/orvMacroCaption.bin");
  auto cwd = fs::current_path();
  // InitMacroCaption looks in the current folder, which belongs to the whole process, so it is put
  // back before the checks; the lookups then rely on the entries already loaded.
  fs::current_path(dir_);
  InitMacroCaption();
  fs::current_path(cwd);
  EXPECT_EQ(GetMacroCaption("codigo", 0), "C\xF3" "digo");
  EXPECT_EQ(GetMacroCaption("x\\codigo", 1), "x\\C\xF3" "digo");
  DoneMacroCaption();
}

TEST(FoldAccents, Examples) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"A\xE7\xE3o S\xE3o Jo\xE3o", "Acao Sao Joao"},
      {"\xE0\xE2\xEA\xF4\xFB\xE3\xF5\xE1\xE9\xED\xF3\xFA\xE7\xFC", "aaeouaoaeioucu"},
      {"\xC0\xC2\xCA\xD4\xDB\xC3\xD5\xC1\xC9\xCD\xD3\xDA\xC7\xDC", "AAEOUAOAEIOUCU"},
      {"\xE8\xEC\xF2\xF9\xF1\xE4, x", "\xE8\xEC\xF2\xF9\xF1\xE4, x"},  // letters outside the list stay
  };
  for (const auto& c : cases) EXPECT_EQ(FoldAccents(c.in), c.want) << c.in;
  // The key is folded, upper-cased and has its comma turned into a blank.
  EXPECT_EQ(MacroCaptionKey("a\xE7\xE3o,x"), "ACAO X");
}
