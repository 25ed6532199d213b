/*
 * Checks text helpers and link command expansion, two of the four tests through tables whose trace
 * names the failing input. The splitter's list is copied into a plain vector so that it compares
 * with the expected items. The other data comes from callbacks: the expression parser asks one for
 * its variable, and link expansion asks another for the caption and value of a field.
 */
#include <gtest/gtest.h>

#include "client/common/frame/frame_services.h"
#include "platform/rtl/text.h"
#include "testing/error_message.h"

namespace {

std::vector<std::string> Items(const TStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}

TEST(FrameServices, SplitListText) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    // Characters listed here stop separating and stay in the item: with a blank, "a b,c d" splits
    // only at the comma; with a comma, "a,b c" splits only at the blank.
    const char* ordinary;
    V items;
  } cases[] = {
      {"a b,c", "", V{"a", "b", "c"}},
      {"  a ,  b", "", V{"a", "b"}},
      {R"("x y, z" w)", "", V{"x y, z", "w"}},
      {"a b,c d", " ", V{"a b", "c d"}},
      {"a,b c", ",", V{"a,b", "c"}},
      {"", "", V{}},
      {R"("open)", "", V{"open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Items(SplitListText(c.text, c.ordinary)), c.items);
  }
}

TEST(FrameServices, ReplaceBars) {
  EXPECT_EQ(ReplaceBars("Valor|declarado|", true), "Valor\rdeclarado\r");
  EXPECT_EQ(ReplaceBars("Valor|declarado", false), "Valor declarado");
}

TEST(FrameServices, PosIsOneBasedAndCaseSensitive) {
  EXPECT_EQ(PosOf("b", "abc"), 2);
  EXPECT_EQ(PosOf("B", "abc"), 0);
  EXPECT_EQ(PosOf("", "abc"), 0);
  // In a condition the module answers before any server method is tried.
  InitFrameServices();
  InitFrameServices();  // once per process
  TExprParser p;
  // Only TIPO gets a value, "XE", so pos('E', TIPO) is 2 and pos('F', TIPO) is 0.
  p.OnGetVariable = [](TExprParser*, const std::string& name, Variant& v) {
    if (SameText(name, "TIPO")) v = Variant(std::string("XE"));
  };
  p.Parse("pos('E', TIPO) > 0");
  EXPECT_TRUE(p.Evaluate().AsBoolean());
  p.Parse("pos('F', TIPO) = 0");
  EXPECT_TRUE(p.Evaluate().AsBoolean());
}

TEST(FrameServices, LinkCommandTakesFieldValues) {
  auto fields = [](const std::string& name) -> TLinkFieldValue {
    // The literal is split because a hex escape takes every hex digit after it, and the d of
    // "digo" would count as one.
    if (SameText(name, "COD")) return {"C\xF3" "digo", Variant(123)};
    if (SameText(name, "ATIVO")) return {"Ativo", Variant(true)};
    if (SameText(name, "NOME")) return {"Nome", Variant(std::string("a,b \"c\""))};
    // Reached for VAZIO: the null value makes the expansion raise, and this caption opens the
    // message.
    return {"Vazio", Variant::Null()};
  };
  const struct {
    const char* command;
    const char* expanded;  // empty: raises
  } cases[] = {
      {"Corvane.TExecutaEvento&ID=data.COD,A=Data.ATIVO", "Corvane.TExecutaEvento&ID=123,A=1"},
      {"Mod.Tela&X=7", "Mod.Tela&X=7"},
      {"Mod.Tela", "Mod.Tela"},  // no "&": unchanged
      {"Mod.Tela&pointer&X=data.COD", "Mod.Tela&pointer&X=data.COD"},
      {"Mod.Tela&N=data.NOME", "Mod.Tela&N='a,b \"c\"'"},  // the text reads back whole
      {"Mod.Tela&V=data.VAZIO", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (!*c.expanded) {
      EXPECT_EQ(MessageOf([&] { ExpandLinkCommand(c.command, fields); }), "Vazio sem valor determinado");
      continue;
    }
    EXPECT_EQ(ExpandLinkCommand(c.command, fields), c.expanded);
  }
}

}  // namespace
