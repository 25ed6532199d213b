/*
 * Checks how the sequential scanner splits text into tokens: kinds, texts, spans, keyword indexes
 * and replay from a bookmark. The table and settings tests go through Scan, which sets a source,
 * pulls tokens until NextToken answers false and returns comparable pairs of kind and text. The
 * other tests call NextToken by hand, because they look at spans, keyword indexes or scanner
 * positions that those pairs leave out. Settings are made before SetSource in each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "server/common/recordset/Scanner.h"

namespace {

// The configuration the expression parser gives its scanner.
void ParserConfig(TCustomScanner& s) {
  // With "<", ">" and "|" listed as symbols, "<>||" comes out as four stSymbol tokens; the default
  // settings give the stOperator tokens "<>" and "||".
  s.SetSymbolChars("()=><,;-+\\/*[]|");
  // Since "." can now begin an identifier, "12.a" yields 12 and ".a", where the default settings
  // report the dot as stInvalid.
  s.SetIdentChars("_.:!");
}

// The defaulted comparison lets EXPECT_EQ match whole vectors of tokens, and the stream operator
// makes a mismatch readable.
struct Tok {
  int kind;
  std::string text;
  friend bool operator==(const Tok&, const Tok&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Tok& t) { return o << "{" << t.kind << ",\"" << t.text << "\"}"; }
};

// Keeps the settings the caller put on the scanner. The checks after the loop run for each text,
// so even one that breaks off inside a string or comment must finish with an stEnd token of zero
// start and length.
std::vector<Tok> Scan(TCustomScanner& s, const std::string& text) {
  s.SetSource(text);
  std::vector<Tok> out;
  TScanToken t;
  while (s.NextToken(t)) out.push_back({t.Kind, s.GetTokenText(t)});
  EXPECT_EQ(t.Kind, stEnd);
  EXPECT_EQ(t.Start, 0);
  EXPECT_EQ(t.Length, 0);
  return out;
}

// When parserConfig is false the scanner keeps its default settings, so the same text can appear
// twice with different results.
struct Case {
  bool parserConfig;
  std::string text;
  std::vector<Tok> want;
};

// The sign rows pin down when "-" joins the number after it: at the start of the text, or after a
// token whose text occurs in the operator text. So "=-5" gives "=" and -5, while "5-5" and ")-5"
// keep the minus as a symbol.
TEST(Scanner, TokenTable) {
  // An unclosed string or block comment, or a line comment without a line end, yields no token. A
  // line break inside single quotes gives stInvalid instead, though double quotes may span lines.
  // Doubled quotes are no escape: 'it''s' is two strings.
  const Case cases[] = {
      // numbers
      {false, "12.5", {{stFloat, "12.5"}}},
      {false, "12.a", {{stInteger, "12"}, {stInvalid, "."}, {stIdentifier, "a"}}},
      {true, "12.a", {{stInteger, "12"}, {stIdentifier, ".a"}}},
      {false, "0.", {{stFloat, "0."}}},
      {false, "0.25 007", {{stFloat, "0.25"}, {stInteger, "007"}}},
      {false, "0x1F $a0 0x", {{stHexNumber, "0x1F"}, {stHexNumber, "$a0"}, {stHexNumber, "0x"}}},
      {false, "0xZ", {{stHexNumber, "0x"}, {stIdentifier, "Z"}}},
      {false, "$G $", {{stInvalid, "$G"}}},
      {false, "1e5", {{stInteger, "1"}, {stIdentifier, "e5"}}},
      // signs
      {true, "-5", {{stInteger, "-5"}}},
      {true, "-1.5", {{stFloat, "-1.5"}}},
      {true, "b-5", {{stIdentifier, "b"}, {stSymbol, "-"}, {stInteger, "5"}}},
      {true, "(-5", {{stSymbol, "("}, {stInteger, "-5"}}},
      {true, "=-5", {{stSymbol, "="}, {stInteger, "-5"}}},
      {true, "5-5", {{stInteger, "5"}, {stSymbol, "-"}, {stInteger, "5"}}},
      {true, ")-5", {{stSymbol, ")"}, {stSymbol, "-"}, {stInteger, "5"}}},
      {true, "'s'-5", {{stString, "s"}, {stSymbol, "-"}, {stInteger, "5"}}},
      {true, "a-5", {{stIdentifier, "a"}, {stInteger, "-5"}}},          // "a" occurs in the operator text
      {true, "and -5", {{stIdentifier, "and"}, {stInteger, "-5"}}},
      {true, "AND -5", {{stIdentifier, "AND"}, {stSymbol, "-"}, {stInteger, "5"}}},  // the search keeps case
      {true, "{c}-5", {{stComment, "c"}, {stSymbol, "-"}, {stInteger, "5"}}},
      {true, "- x", {{stSymbol, "-"}, {stIdentifier, "x"}}},
      // strings
      {false, "'abc' \"d\ne\"", {{stString, "abc"}, {stString, "d\ne"}}},
      {false, "'it''s'", {{stString, "it"}, {stString, "s"}}},
      {false, "''", {{stString, ""}}},
      {false, "'abc", {}},
      {false, "x \"abc", {{stIdentifier, "x"}}},
      {false, "'ab\ncd", {{stInvalid, "'ab"}, {stIdentifier, "cd"}}},
      // comments
      {false, "{a{b}c}x", {{stComment, "a{b}c"}, {stIdentifier, "x"}}},
      {false, "// c\nx", {{stLineComment, "// c\n"}, {stIdentifier, "x"}}},
      {false, "x // open", {{stIdentifier, "x"}}},
      {false, "{open", {}},
      // operators and symbols
      {false, "<> || <= >= = > < | =>",
       {{stOperator, "<>"}, {stOperator, "||"}, {stOperator, "<="}, {stOperator, ">="}, {stOperator, "="},
        {stOperator, ">"}, {stOperator, "<"}, {stOperator, "|"}, {stOperator, "="}, {stOperator, ">"}}},
      {true, "<>||", {{stSymbol, "<"}, {stSymbol, ">"}, {stSymbol, "|"}, {stSymbol, "|"}}},
      {false, "(x)", {{stInvalid, "("}, {stIdentifier, "x"}, {stInvalid, ")"}}},
      // identifiers
      {false, "a1b _x", {{stIdentifier, "a1b"}, {stInvalid, "_"}, {stIdentifier, "x"}}},
      {true, "a.b:c!d_e", {{stIdentifier, "a.b:c!d_e"}}},
      {false, std::string("a\0b", 3), {{stIdentifier, "a"}, {stInvalid, std::string(1, '\0')}, {stIdentifier, "b"}}},
      {false, " \t\r\n ", {}},
      {false, "", {}},
  };
  for (const auto& c : cases) {
    // A new scanner for each row keeps the ParserConfig settings of one row from reaching the
    // next.
    TSequentialScanner s;
    if (c.parserConfig) ParserConfig(s);
    EXPECT_EQ(Scan(s, c.text), c.want) << c.text;
  }
}

// Start counts from 0 and points behind the opening marker: in this source the quote stands at 2
// and its text at 3, the brace at 7 and its text at 8.
TEST(Scanner, SpansOfStringsAndCommentsExcludeTheirMarkers) {
  TSequentialScanner s;
  s.SetSource("x 'ab' {cd} \"\"");
  TScanToken t;
  ASSERT_TRUE(s.NextToken(t));
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stString);
  EXPECT_EQ(t.Start, 3);
  EXPECT_EQ(t.Length, 2);
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stComment);
  EXPECT_EQ(t.Start, 8);
  EXPECT_EQ(t.Length, 2);
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stString);
  // An empty string is still a token, so callers must tell the end by the result of NextToken and
  // not by a zero Length.
  EXPECT_EQ(t.Length, 0);
  EXPECT_EQ(s.GetTokenText(t), "");
  EXPECT_FALSE(s.NextToken(t));
  EXPECT_FALSE(s.NextToken(t));  // stays at the end
}

TEST(Scanner, SettingsChangeTheMachine) {
  TSequentialScanner s;
  s.DigitsInIdentifiers = false;
  EXPECT_EQ(Scan(s, "a1"), (std::vector<Tok>{{stIdentifier, "a"}, {stInteger, "1"}}));

  TSequentialScanner p;  // the prefix ends an identifier it is part of
  p.SetIdentChars("#");
  EXPECT_EQ(Scan(p, "#abc#def"), (std::vector<Tok>{{stIdentifier, "#abc"}, {stIdentifier, "#def"}}));

  // Block comments nest with two-character markers as well. The outer pair is cut from the token
  // text and the inner pair stays, whereas a line comment keeps both its marker and its line end.
  TSequentialScanner c;
  c.LineCommentMarker = "--";
  c.CommentOpen = "(*";
  c.CommentClose = "*)";
  EXPECT_EQ(Scan(c, "(* a (* b *) *)x -- r\n"),
            (std::vector<Tok>{{stComment, " a (* b *) "}, {stIdentifier, "x"}, {stLineComment, "-- r\n"}}));

  TSequentialScanner h;  // the hexadecimal prefix as a symbol stands alone
  h.HexPrefix = "#";
  h.SetSymbolChars("#");
  EXPECT_EQ(Scan(h, "#x #1F"), (std::vector<Tok>{{stSymbol, "#"}, {stIdentifier, "x"}, {stSymbol, "#"}, {stInteger, "1"},
                                                 {stIdentifier, "F"}}));
}

TEST(Scanner, KeywordsAreFoundInAnyCase) {
  TSequentialScanner s;
  // The repeated "begin" must not move the index: the word reports 0, its first place in the list,
  // not 2.
  s.SetKeywords({"begin", "END", "begin"});
  s.SetSource("Begin x end -1");
  TScanToken t;
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stKeyword);
  EXPECT_EQ(t.KeywordIndex, 0);
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stIdentifier);
  // Index 0 is a real keyword, so -1 marks a token that is none.
  EXPECT_EQ(t.KeywordIndex, -1);
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stKeyword);
  EXPECT_EQ(t.KeywordIndex, 1);
  ASSERT_TRUE(s.NextToken(t));  // a sign after a keyword belongs to the number
  EXPECT_EQ(t.Kind, stInteger);
  EXPECT_EQ(s.GetTokenText(t), "-1");

  s.SetKeywords({});  // the index is dropped on the next SetSource
  s.SetSource("begin");
  ASSERT_TRUE(s.NextToken(t));
  EXPECT_EQ(t.Kind, stIdentifier);
}

TEST(Scanner, TokenComparisonsIgnoreAsciiCase) {
  TSequentialScanner s;
  s.SetSource("Begin \xE9x");
  TScanToken t, u;
  s.NextToken(t);
  s.NextToken(u);
  EXPECT_TRUE(s.TokenIs(t, "BEGIN"));
  EXPECT_FALSE(s.TokenIs(t, "BEGINS"));
  EXPECT_FALSE(s.TokenIs(t, "Begun"));
  // The count limits the comparison: the first three letters "BEG" agree, the fourth sets "X"
  // against "i".
  EXPECT_TRUE(s.TokenMatches(t, "BEGXX", 3));
  EXPECT_FALSE(s.TokenMatches(t, "BEGXX", 4));
  EXPECT_FALSE(s.TokenIs(u, "\xC9x"));  // only ASCII letters fold
  EXPECT_EQ(s.GetTokenText(TScanToken{}), "");
}

TEST(Scanner, BookmarkReplaysTheSameTokens) {
  TSequentialScanner s;
  ParserConfig(s);
  s.SetSource("a = -1 and {c} (b <> 'x') // end\n- 2");
  TScanToken t;
  s.NextToken(t);
  s.NextToken(t);
  // Taken right after "=", so the next token depends on remembered state: "-1" is one integer only
  // because of the token before it.
  auto mark = s.GetBookmark();
  std::vector<Tok> first, again;
  while (s.NextToken(t)) first.push_back({t.Kind, s.GetTokenText(t)});
  s.GotoBookmark(*mark);
  while (s.NextToken(t)) again.push_back({t.Kind, s.GetTokenText(t)});
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.front(), (Tok{stInteger, "-1"}));  // the sign rule state came back too
}

TEST(Scanner, ResetTokenOutOfStepIsCaught) {
  // ResetToken rewinds the position but not the character pointer; a token
  // that would then reach past the text is refused.
  TSequentialScanner s;
  TScanToken t;
  s.SetSource("x         abcdefghijkl");
  s.NextToken(t);
  s.ResetToken();
  auto mark = s.GetBookmark();
  // Counted from 15, the twelve letters of the word would end beyond the text, which is what the
  // scanner has to notice.
  mark->Position = 15;  // pointer and position out of step
  s.GotoBookmark(*mark);
  EXPECT_THROW(s.NextToken(t), Exception);
}

}  // namespace
