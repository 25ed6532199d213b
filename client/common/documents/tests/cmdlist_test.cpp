/*
 * Exercises the command text parser in both directions: text into groups and items, and back into
 * text. Commas separate groups and semicolons separate the items of one, so the tests look at the
 * result by index, by name and as rewritten text. The round trip at the end holds only while the
 * writer picks delimiters that the parser can undo. Syntax errors must raise, yet leave in place
 * what was read before them.
 */
#include <gtest/gtest.h>

#include "client/common/documents/cmdList.h"
#include "testing/error_message.h"

namespace {

// Flattens the whole tree into one string, so that a single comparison checks structure and flags
// together. "X=[Y=7];Z=1" gives "[X] X=Y(var)(br:7) Z=1": Y is a variable in brackets with default
// 7, Z a plain value.
std::string Dump(const TcmdListParser& p) {
  std::string out;
  for (int g = 0; g < p.Count(); ++g) {
    TcmdGroup* group = p.GetGroup(g);
    out += "[" + group->Name + "]";
    for (int i = 0; i < group->Count(); ++i) {
      TcmdItem* it = group->GetItem(i);
      out += " " + it->Name + "=" + it->Value + (it->IsVariable ? "(var)" : "") + (it->Bracketed ? "(br:" + it->Default + ")" : "");
    }
  }
  return out;
}

// A group takes the name of its first item, so "A=1;B=2" is one group A. A lone braced text has no
// name of its own: the text names the group and becomes the value of an item called link.
TEST(CommandText, ParsesGroupsAndItems) {
  struct Case {
    const char* text;
    const char* groups;
  } cases[] = {
      {"", ""},
      {"COD_OPERACAO=123,TIPO_OPERACAO=\"E\"", "[COD_OPERACAO] COD_OPERACAO=123[TIPO_OPERACAO] TIPO_OPERACAO=E"},
      {"A=1;B=2,C=3", "[A] A=1 B=2[C] C=3"},
      {"=5", ""},
      {"X=[Y=7]", "[X] X=Y(var)(br:7)"},
      {"X=[Y]", "[X] X=Y(var)(br:)"},
      {"X=[Y=7];Z=1", "[X] X=Y(var)(br:7) Z=1"},
      {"X=Y", "[X] X=Y(var)"},
      {"A=1;B=\"x y\"", "[A] A=1 B=x y"},
      {"{pagina} ,P=1", "[pagina] link=pagina[P] P=1"},
      {"A='um;dois,tres'", "[A] A=um;dois,tres"},
      {"A={bloco {interno}}", "[A] A=bloco {interno}"},
      {"12 A=1", "[A] A=1"},  // text before the first identifier is ignored
      {"REL.NOME=x.y", "[REL.NOME] REL.NOME=x.y(var)"},
  };
  for (const auto& c : cases) {
    TcmdListParser p;
    p.Parse(c.text);
    EXPECT_EQ(Dump(p), c.groups) << c.text;
  }
}

TEST(CommandText, SyntaxErrorsKeepWhatWasRead) {
  for (const char* text : {"A=", "A", "A 1", "X=[", "X=[7]", "X=[Y=", "X=[Y=7 8", "B=1,A="}) {
    TcmdListParser p;
    EXPECT_EQ(MessageOf([&] { p.Parse(text); }), "Syntax error in command line") << text;
  }
  TcmdListParser p;
  EXPECT_THROW(p.Parse("B=1,A="), ESyntaxError);
  // The group for A is already in the list when its missing value raises, hence two groups and not
  // one.
  ASSERT_EQ(p.Count(), 2);
  EXPECT_EQ(p.GetGroup(0)->ValueByName("B"), "1");
}

TEST(CommandText, RawTextKeepsTheDelimiters) {
  TcmdListParser p;
  p.Parse("COD_OPERACAO=123,TIPO_OPERACAO=\"E\",B={x}");
  EXPECT_EQ(p.GetGroup(1)->GetItem(0)->Value, "E");
  EXPECT_EQ(p.GetGroup(1)->GetItem(0)->RawText, "\"E\"");
  EXPECT_EQ(p.GetGroup(2)->GetItem(0)->RawText, "{x}");
  EXPECT_EQ(p.GetGroup(0)->GetItem(0)->RawText, "123");
}

TEST(CommandText, LookupsByName) {
  TcmdListParser p;
  p.Parse("COD=5;TIPO=\"E\",OUTRO=7");
  EXPECT_EQ(p.ValueByName("cod"), "5");
  EXPECT_EQ(p.ValueByName("OUTRO"), "7");
  EXPECT_EQ(MessageOf([&] { p.ValueByName("TIPO"); }), "Parameter \"TIPO\" not found");  // not a first item
  EXPECT_EQ(p.ValueByNameDef("TIPO", "d"), "d");
  TcmdGroup* g = p.GetGroup(0);
  EXPECT_TRUE(g->NameIs("cod"));
  EXPECT_EQ(g->ValueByName("tipo"), "E");
  EXPECT_EQ(MessageOf([&] { g->ValueByName("X"); }), "Parameter \"X\" not found");
  EXPECT_EQ(g->ValueByNameDef("X", "def"), "def");
  // An empty name stands for the sole item of a group. The first group has two, so the same call
  // there is ambiguous and raises.
  EXPECT_EQ(p.GetGroup(1)->ValueByName(""), "7");  // the only item
  EXPECT_THROW(g->ValueByName(""), ESyntaxError);
  // Names compare with the code page's letters too.
  p.Parse("{A\xC7\xC3O}");
  EXPECT_TRUE(p.GetGroup(0)->NameIs("a\xE7\xE3o"));
}

TEST(CommandText, VariablesResolveWhenWrittenBack) {
  TcmdListParser p;
  p.Parse("X=[Y=7]");
  EXPECT_EQ(p.GetText(), "X=Y");  // no handler: unchanged
  p.OnGetVariable = [](TcmdListParser*, const std::string&, bool& handled, std::string&) { handled = false; };
  // The handler declines, so the default 7 is written. Without a default, as in "X=Y" below,
  // declining raises EVarNotFound.
  EXPECT_EQ(p.GetText(), "X=\"7\"");
  p.Parse("X=Y");
  EXPECT_EQ(MessageOf([&] { p.GetText(); }), "Variable Y not found");
  EXPECT_THROW(p.GetText(), EVarNotFound);
  // Leaves the flag untouched, so the parser must pass it in as true for the value to count. The
  // default 2 of Z is then ignored.
  p.OnGetVariable = [](TcmdListParser*, const std::string& name, bool&, std::string& value) { value = "v_" + name; };
  p.Parse("A=1;X=Y,B=[Z=2]");
  EXPECT_EQ(p.GetText(), "A=1;X=\"v_Y\",B=\"v_Z\"");
  TcmdListParser empty;
  empty.Parse("");
  EXPECT_EQ(empty.GetText(), "");
}

TEST(CommandText, GroupTextForm) {
  TcmdListParser p;
  p.Parse("A=1;B=[C=\"d\"];E=F;G=[H]");
  // Unlike GetText, this form keeps variables and their defaults unresolved, so no handler is
  // needed.
  EXPECT_EQ(p.GetGroup(0)->GetValue(), "A={1};B=[C=\"d\"];E=F;G=[H]");
}

TEST(CommandText, WrittenValuesReadBackAsTheyWere) {
  const std::string values[] = {
      "a&b", "x;y", "say \"hi\"", "k=v", "it's", "a,b", "{open", "close}", "both \" and '", "x y", "", "{x}", "-12.5",
  };
  for (const auto& v : values) {
    TcmdListParser p;
    p.OnGetVariable = [&](TcmdListParser*, const std::string&, bool&, std::string& value) { value = v; };
    // The second group is there to catch a value that leaks: "a,b" written bare would split and
    // change the count of two.
    p.Parse("NOME=[VAR],OUTRO=2");
    std::string text = p.GetText();
    TcmdListParser back;
    back.Parse(text);
    ASSERT_EQ(back.Count(), 2) << text;
    EXPECT_EQ(back.ValueByName("NOME"), v) << text;
    EXPECT_EQ(back.ValueByName("OUTRO"), "2") << text;
    // A group written as text reads back too.
    TcmdListParser g;
    g.Parse("NOME=1;X=2");
    // Only Value changes after parsing, so GetValue must write from it and not from the 1 first
    // read.
    g.GetGroup(0)->GetItem(0)->Value = v;
    TcmdListParser gb;
    gb.Parse(g.GetGroup(0)->GetValue());
    EXPECT_EQ(gb.GetGroup(0)->ValueByName("NOME"), v) << g.GetGroup(0)->GetValue();
  }
  EXPECT_EQ(EncodeCommandValue("a\"b"), "'a\"b'");
  // The second argument is the preferred delimiter, dropped when the value contains it or its
  // braces do not pair. A value with both quotes and a lone brace leaves no delimiter, so it
  // raises.
  EXPECT_EQ(EncodeCommandValue("a\"b'", '"'), "{a\"b'}");
  EXPECT_EQ(EncodeCommandValue("x}", '{'), "\"x}\"");
  EXPECT_THROW(EncodeCommandValue("\"'}"), ESyntaxError);
}

}  // namespace
