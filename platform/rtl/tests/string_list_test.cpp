/*
 * Checks how a string list splits text into items and joins it back: comma text, a chosen
 * delimiter, line breaks and sorted lookup. Each case fills a fresh list and compares a plain copy
 * of its items, so parsing is judged apart from the text the list gives back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/string_list.h"

namespace {
std::vector<std::string> Items(const TStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}
}  // namespace

TEST(StringList, CommaTextRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"  a b\tc ", {"a", "b", "c"}},              // blanks separate too
      {"\"x, y\",z", {"x, y", "z"}},               // quotes keep commas and blanks
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},      // doubled quotes
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},                           // a trailing comma adds an empty item
      {"", {}},
      {"\"open", {"open"}},                        // an unclosed quote runs to the end
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetCommaText(c.text);
    EXPECT_EQ(Items(l), c.want) << c.text;
  }
}

TEST(StringList, DelimitedTextWithSemicolon) {
  TStringList l;
  l.Delimiter = ';';
  // The literal is split after \xF3 because a hex escape swallows every hex digit that follows,
  // and the d of "digo" is one.
  l.SetDelimitedText("CODIGO;\"C\xF3" "digo; do item\"");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"CODIGO", "C\xF3" "digo; do item"}));
  EXPECT_EQ(l.DelimitedText(), "CODIGO;\"C\xF3" "digo; do item\"");
}

TEST(StringList, SortedCaseInsensitiveFindAndDuplicates) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"pedro", "Ana", "\xC9rico", "jo\xE3o", "ANA"}) l.Add(s);  // ANA ignored
  // The order goes by byte value: \xC9 lies above the ASCII letters, so \xC9rico comes last.
  EXPECT_EQ(Items(l), (std::vector<std::string>{"Ana", "jo\xE3o", "pedro", "\xC9rico"}));
  int i = -1;
  EXPECT_TRUE(l.Find("JO\xC3O", i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(l.Find("maria", i));
  // A failed Find still sets the index, to where the text would be inserted: "maria" belongs
  // between jo\xE3o (1) and pedro (2).
  EXPECT_EQ(i, 2);
  l.Duplicates = TDuplicates::dupError;
  EXPECT_ANY_THROW(l.Add("PEDRO"));
}

TEST(StringList, LinesTakeAnyLineBreak) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Reading back ends each item with CR LF, the last one too, whatever breaks came in.
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
}

TEST(StringList, StrictDelimiterKeepsBlanks) {
  TStringList l;
  l.Delimiter = ';';
  l.StrictDelimiter = true;
  l.SetDelimitedText(" a b ;\"c;d\";");
  EXPECT_EQ(Items(l), (std::vector<std::string>{" a b ", "c;d", ""}));
}
