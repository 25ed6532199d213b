// Default-value texts, evaluated against the application-server stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/views/orvDefaults.h"
#include "platform/rtl/datetime.h"
#include "platform/win/registry.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

// These tests pass default-value texts to EvaluateDefault for a field's type letter and check the
// value, the computed flag or the error message. The fixture registers CountedNow as the server's
// clock method, so that "today" has one fixed meaning, 45000.75, and clock requests can be
// counted. The counter belongs to the process, so SetUp zeroes it and resets the server clock
// before each test; otherwise a date fetched by an earlier test could hide a request.
std::atomic<int> g_clock_calls{0};
void CountedNow(IorvInput*, IorvOutput* output, IorvContext*) {
  ++g_clock_calls;
  output->SetValue("NOW", TDateTime(45000.75));  // 2023-03-15 18:00
}

class Defaults : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    server_->RegisterHostMethod("ORVSYSTEM.SYSTEM.NOW", CountedNow);
    g_clock_calls = 0;
    ResetServerClock();
  }
  // Builds a fresh symbol with just the type letter and size, so no rule of another field takes
  // part. An exception from EvaluateDefault passes through, which is what Error relies on.
  Variant Eval(char Type, const std::string& Text, bool* Computed = nullptr, uint16_t Size = 10,
               const TDefaultBindings& Bindings = {}) {
    TORVSymbolDef def;
    def.SetTypeLetter(Type);
    def.SetSize(Size);
    Variant v;
    bool c = EvaluateDefault("", &def, Text, v, nullptr, Bindings);
    if (Computed) *Computed = c;
    return v;
  }
  std::string Error(char Type, const std::string& Text) {
    try {
      Eval(Type, Text);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
};

TEST_F(Defaults, DatesFromTheServerClock) {
  bool computed = false;
  // A date field drops the time: 45000.75 becomes 45000, and adding 3 gives 45003. The time field
  // below keeps the other part, 0.75.
  EXPECT_DOUBLE_EQ(Eval('D', "today + 3", &computed).AsDateTime().Value, 45003);
  EXPECT_TRUE(computed);
  EXPECT_DOUBLE_EQ(Eval('D', "today - 1").AsDateTime().Value, 44999);
  EXPECT_NEAR(Eval('T', "today").AsDateTime().Value, 0.75, 1e-9);
  EXPECT_EQ(g_clock_calls, 1);  // date and time fields share one fetch per process
  Eval('H', "today");
  Eval('H', "today");
  EXPECT_EQ(g_clock_calls, 3);  // a date-time field asks every time
}

TEST_F(Defaults, LiteralsAndFunctionsByFieldType) {
  struct Case {
    char Type;
    const char* Text;
    Variant Expected;
    bool Computed;
    uint16_t Size = 10;
  };
  // The month is expected from Now(), not from the registered clock, whose date lies in March
  // 2023.
  const int month = DecodeDateTime(Now()).Month;
  for (const Case& c : {Case{'N', "month", month, true}, Case{'N', "1.5", "1.5", false}, Case{'N', "42", "42", false},
                        Case{'A', "today", "today", false, 0}, Case{'A', "(a b)", "(a b)", false},
                        Case{'D', "10/05/2024", "10/05/2024", false}, Case{'A', "a, b", "a, b", false},
                        Case{'B', "1", true, false}, Case{'B', "0", false, false}, Case{'B', "2", true, false},
                        Case{'A', "uma frase de muitas palavras sem fim aqui", "uma frase de muitas palavras sem fim aqui", false}}) {
    SCOPED_TRACE(c.Text);
    // Starts as the opposite of the expected flag, so a match can only come from the evaluation.
    bool computed = !c.Computed;
    Variant v = Eval(c.Type, c.Text, &computed, c.Size);
    EXPECT_EQ(computed, c.Computed);
    // Compared as text because the two variants may hold different types, such as a number and
    // "42".
    EXPECT_EQ(VarToStr(v), VarToStr(c.Expected));
  }
  EXPECT_EQ(Error('A', "(a b"), "Erro na express\xE3o");
  EXPECT_EQ(Error('N', "1 2"), "Erro na express\xE3o");
}

TEST_F(Defaults, MethodCallGivesAResultField) {
  bool computed = false;
  // METHOD ( [ parameters ] , FIELD , flag: four tokens after the list.
  Variant v = Eval('H', "ORVSYSTEM.SYSTEM.NOW([0], NOW, 0", &computed);
  EXPECT_TRUE(computed);
  EXPECT_DOUBLE_EQ(v.AsDateTime().Value, 45000.75);
  EXPECT_EQ(Error('H', "ORVSYSTEM.SYSTEM.NOW([0], NOW, 0, 1)"), "Erro na express\xE3o");
}

TEST_F(Defaults, SettingsOnlyUnderTheProductsOwnRoot) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\TESTE\\S", true));
  reg.WriteString("N", "0");
  reg.WriteString("TXT", "guardado");
  // This key really holds "0", so a TRUE answer further down can only be the default.
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\OUTRO\\S", true));
  reg.WriteString("N", "0");
  EXPECT_FALSE(Eval('B', "regvalue('SOFTWARE\\KESTRAN\\BRAQ\\TESTE', S, N, TRUE)").AsBoolean());
  EXPECT_EQ(VarToStr(Eval('A', "regvalue('SOFTWARE\\KESTRAN\\BRAQ\\TESTE', S, TXT, x)")), "guardado");
  // Outside the root (or climbing out of it) the default answers.
  EXPECT_TRUE(Eval('B', "regvalue('SOFTWARE\\OUTRO', S, N, TRUE)").AsBoolean());
  EXPECT_TRUE(Eval('B', "regvalue('SOFTWARE\\KESTRAN\\..\\OUTRO', S, N, T)").AsBoolean());
  EXPECT_EQ(Eval('N', "regvalue('SOFTWARE\\OUTRO', S, N, 7)").AsInteger(), 7);
}

TEST_F(Defaults, BoundValuesAreValuesNotText) {
  // Pasted into an expression, this text would end its string literal and add tokens of its own;
  // as a bound value it comes back unchanged.
  const std::string hostile = "x\" , 1 ) + (\"";
  Variant v = Eval('A', "SELF", nullptr, 40, {{"SELF", hostile}});
  EXPECT_EQ(VarToStr(v), hostile);
  v = Eval('N', "data.PESO", nullptr, 10, {{"data.PESO", 2.5}});
  EXPECT_DOUBLE_EQ(v.AsFloat(), 2.5);
}

}  // namespace
