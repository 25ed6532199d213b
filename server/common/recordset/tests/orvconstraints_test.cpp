/*
 * Checks the expression language from text to result: Parse builds a tree of blocks, and
 * evaluation walks it, asking declared variables, function modules or the two event handlers for
 * what the text names. Most tests are tables of a text and the expected typed value or message,
 * run through a fixture that supplies a few variables and functions. The later tests cover sets,
 * the constraint parser's wording for texts that stop too early, and the flattened program, whose
 * results must equal those of the tree it came from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/recordset/orvConstraints.h"

namespace {

// Messages are Windows-1252; the test sources are UTF-8.
std::string W(const char* utf8) { return Utf8ToCp1252(utf8); }

// The type name is part of the text so that 2 as an Integer and 2 as a Double cannot pass for each
// other. Null shows as "Null:" and an unset value as "Empty:". An interface, such as a set, is
// given a fixed word instead of being converted to text.
std::string Show(const Variant& v) {
  if (v.Type() == VarType::Interface) return "Unknown";
  return VarTypeName(v.Type()) + ":" + VarToStr(v);
}

// A parser over a fixed set of named values; the functions `iif` (evaluates
// only the branch it returns) and `argc` (number of arguments).
class Expr : public ::testing::Test {
protected:
  // The keys of vars are in lower case because the lookup lowers the name first, so X finds x. An
  // unknown name throws, which lets a test prove that a name was never asked for.
  void SetUp() override {
    vars = {{"x", Variant(1)},       {"y", Variant(2)},      {"n", Null},
            {"s", Variant("abc")},   {"f", Variant(2.5)},    {"a.b:c!d_e", Variant(42)},
            {"zero", Variant(0)},    {"b", Variant(true)}};
    parser.OnGetVariable = [this](TExprParser*, const std::string& name, Variant& value) {
      auto it = vars.find(LowerCase(name));
      if (it == vars.end()) throw Exception("no field " + name);
      value = it->second;
    };
    // Arguments arrive as unevaluated blocks, so the handler decides what runs. iif evaluates
    // block 0 and then block 1 or 2, so a bad name in the other block does no harm; argc counts
    // its blocks without evaluating them.
    parser.OnCallFunction = [](TExprParser*, TExprFunc* f, Variant& value) {
      if (SameText(f->GetName(), "iif")) {
        int branch = f->GetSubBlock(0)->Evaluate().AsBoolean() ? 1 : 2;
        value = f->GetSubBlock(branch)->Evaluate();
      } else if (SameText(f->GetName(), "argc")) {
        value = Variant(f->ItemCount());
      } else {
        throw Exception("Could not invoke function");
      }
    };
  }
  std::string Eval(const std::string& text) {
    parser.Parse(text);
    return Show(parser.Evaluate());
  }
  // Besides returning the message, this checks that a failed parse leaves no root behind.
  std::string ParseError(const std::string& text) {
    try {
      parser.Parse(text);
    } catch (const Exception& e) {
      EXPECT_EQ(parser.Root(), nullptr) << text;
      return e.Message();
    }
    return "(no error)";
  }
  // Parse stands outside the try, so a text that does not parse fails the test and cannot pass for
  // an evaluation error.
  std::string EvalError(const std::string& text) {
    parser.Parse(text);
    try {
      parser.Evaluate();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }

  std::map<std::string, Variant> vars;
  TExprParser parser;
};

// The logical words work on bits and bind tighter than a comparison, which decides several
// results. In "zero = 1 and y = 2", 1 and 2 share no bits and give 0; zero = 0 is True; True = 2
// is True, since a number next to a boolean counts as true when it is not 0. With x in place of
// zero the first comparison is 1 = 0, so the whole is False. Parentheses around each comparison
// give the usual reading.
TEST_F(Expr, Values) {
  const std::pair<const char*, const char*> cases[] = {
      // precedence and associativity
      {"1 + 2 * 3", "Integer:7"},
      {"2 * 3 + 1", "Integer:7"},
      {"10 - 2 * 3 - 1", "Integer:3"},
      {"(1 + 2) * 3", "Integer:9"},
      {"2 - 3 + 4", "Integer:3"},
      {"16 / 4 / 2", "Double:2"},
      {"x + y * 3 = 7", "Boolean:True"},
      {"1 + 2 * 3 > 6", "Boolean:True"},
      // arithmetic
      {"7 \\ 2", "Integer:1"},
      {"-7 \\ 2", "Integer:-1"},
      {"7 / 2", "Double:3.5"},
      {"7 / 0", "Null:"},
      {"7 / zero", "Null:"},
      {"f * 2", "Double:5"},
      {"2147483647 + 1", "Int64:2147483648"},
      {"$10 + 0x10", "Integer:32"},
      {"-5 + 2", "Integer:-3"},
      {"3 - -2", "Integer:5"},
      {"x-1", "Integer:0"},
      {"'10' - 4", "Double:6"},
      {"n + 1", "Null:"},
      // text
      {"'abc' + 1", "String:abc1"},
      {"1 + 'abc'", "String:1abc"},
      {"'a' || 'b'", "String:ab"},
      {"s + f", "String:abc2.5"},
      {"1 + 2", "Integer:3"},
      // equality
      {"1.0 = 1", "Boolean:True"},
      {"0.1 + 0.2 = 0.3", "Boolean:True"},
      {"'true' = true", "Boolean:True"},
      {"'T' = true", "Boolean:True"},
      {"'-1' = true", "Boolean:True"},
      {"'yes' = true", "Boolean:False"},
      {"'1' = true", "Boolean:False"},
      {"2 = true", "Boolean:True"},
      {"'abc' = 'ABC'", "Boolean:False"},
      {"'1' = 1", "Boolean:True"},
      {"x <> 1", "Boolean:False"},
      {"n = null", "Boolean:True"},
      {"n = ''", "Boolean:True"},
      {"x = null", "Boolean:False"},
      // ordering
      {"'a' < 'B'", "Boolean:True"},
      {"'b' >= 'b'", "Boolean:True"},
      {"'10' > 9", "Boolean:True"},
      {"f <= 2.5", "Boolean:True"},
      {"1 < > 2", "Boolean:True"},  // joined operator tokens
      // logic
      {"true and false", "Boolean:False"},
      {"true or false", "Boolean:True"},
      {"6 and 3", "Integer:2"},
      {"6 or 3", "Integer:7"},
      {"not true", "Boolean:False"},
      {"not 0", "Integer:-1"},
      {"NOT b", "Boolean:False"},
      {"not x = 1", "Boolean:False"},  // not applies to the operand: (not 1) = 1
      // and binds tighter than "=": x = 1 and y = 2 is (x = (1 and y)) = 2
      {"x = 1 and y = 2", "Boolean:False"},
      {"(x = 1) and (y = 2)", "Boolean:True"},
      {"zero = 1 and y = 2", "Boolean:True"},
      {"x = 1 or y = 2", "Boolean:False"},
      // sets
      {"'b' in ['a', 'b']", "Boolean:True"},
      {"'B' in ['a', 'b']", "Boolean:False"},
      {"['a'] in ['a', 'b']", "Boolean:True"},
      {"['a', 'c'] in ['a', 'b']", "Boolean:False"},
      {"[] in ['a']", "Boolean:False"},
      {"2 in [1, 2]", "Boolean:True"},
      {"-1 in [1, -1]", "Boolean:True"},
      {"x in []", "Boolean:False"},
      {"s in ['x', 'abc']", "Boolean:True"},  // a text variable against a set literal
      {"s in ['ABC']", "Boolean:False"},
      {"-1 = not 0", "Boolean:True"},  // a negated literal is evaluated, not read in place
      {"(x = 1) and not (y = 2)", "Boolean:False"},
      // literals and names
      {"NULL", "Null:"},
      {"Null", "Null:"},
      {"null", "Null:"},
      {"TRUE", "Boolean:True"},
      {"False", "Boolean:False"},
      {"'it' 'x'", "String:it"},  // the second value is after the end
      {"a.b:c!d_e", "Integer:42"},
      {"X", "Integer:1"},
      {"0.", "Double:0"},
      {"\"double quoted\"", "String:double quoted"},
      // functions
      {"argc()", "Integer:0"},
      {"argc(x, (y))", "Integer:2"},
      {"argc(argc(1, 2, 3))", "Integer:1"},
      {"argc (1)", "Integer:1"},
      {"iif(x = 1, 'one', nosuchfield)", "String:one"},
      {"iif(false, nosuchfield, f)", "Double:2.5"},
      // comments
      {"1 + {c} 2", "Integer:3"},
      {"1 {c} + 2", "Integer:3"},
      {"{lead} 1", "Integer:1"},
      {"1 + 2 // note", "Integer:3"},
      {"1 + 2 {tail}", "Integer:3"},
      {"", "Empty:"},
      {"()", "Empty:"},
  };
  // An exception becomes "(error)", so one bad case fails under its own text and the rest of the
  // table still runs.
  for (const auto& [text, want] : cases) {
    std::string got;
    try {
      got = Eval(text);
    } catch (const Exception&) {
      got = "(error)";
    }
    EXPECT_EQ(got, want) << text;
  }
}

TEST_F(Expr, PropagateNulls) {
  // With the flag on, ordering, "in" and "like" against a null give False, and a text joined to a
  // null gives Null. Equality keeps its meaning: n = null is still True. The "like" case shows
  // that the null is dealt with first, because "like" on two real texts raises an error.
  parser.PropagateNulls = true;
  const std::pair<const char*, const char*> cases[] = {
      {"n > 5", "Boolean:False"},   {"n <= 5", "Boolean:False"}, {"n in ['a']", "Boolean:False"},
      {"n like 'a'", "Boolean:False"}, {"n + 1", "Null:"},     {"'a' + n", "Null:"},
      {"n and true", "Null:"},      {"n = null", "Boolean:True"}, {"n <> null", "Boolean:False"},
      {"x = null", "Boolean:False"}, {"x + 1", "Integer:2"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Eval(text), want) << text;
}

// Parsing ends at the first token that can neither continue nor close the
// expression; what follows is not examined (stored texts carry such tails).
TEST_F(Expr, TrailingTextEndsTheExpression) {
  // A line comment ends the expression for good: in "1 // c" followed by a new line and "+ 2" the
  // result is 1. A braced comment between a name and a parenthesis also keeps it from being a
  // call, so "y {c} (1)" is the variable y, whereas "argc (1)" with a plain space is a call.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2 )", "Integer:3"},
      {"1 + 2 ) ) (", "Integer:3"},
      {"x = 1 y = 5", "Boolean:True"},
      {"1 + 2; 3", "Integer:3"},
      {"1 + 2 // coment\xC3\xA1rio", "Integer:3"},
      {"1 // c\n+ 2", "Integer:1"},
      {"x 'a'", "Integer:1"},
      {"y {c} (1)", "Integer:2"},
      {"(1 + 2) * 3 ,", "Integer:9"},
      {"1 @", "Integer:1"},
      {"iif(x = 1, 'sim', 'n\xC3\xA3o') )", "String:sim"},
  };
  // The text and the expected value both go through W, since the parser works on Windows-1252
  // bytes and the accented literals are UTF-8.
  for (const auto& [text, want] : cases) EXPECT_EQ(Eval(W(text)), W(want)) << text;
  // An unknown name after the end is never looked up.
  EXPECT_EQ(Eval("x ) nada"), "Integer:1");
}

TEST_F(Expr, ParseErrors) {
  // Adjacent operator characters are joined before they are judged, so "1 - - x" reports "--"; "3
  // - -2" in the Values table works because the minus belongs to the literal. Some messages are
  // split after \xAD because the c that follows is a hexadecimal digit and would be taken into the
  // escape.
  const std::pair<const char*, const char*> cases[] = {
      {"(1 + 2", "Esperado Fim de Bloco de Express\xC3\xA3o mas encontrado \"(fim da express\xC3\xA3o)\""},
      {"(1 2)", "Esperado Fim de Bloco de Express\xC3\xA3o mas encontrado \"2\""},
      {"1 | 2", "Operador de express\xC3\xA3o inv\xC3\xA1lido |"},
      {"1 +* 2", "Operador de express\xC3\xA3o inv\xC3\xA1lido +*"},
      {"1 - - x", "Operador de express\xC3\xA3o inv\xC3\xA1lido --"},
      {"1 >< 2", "Operador de compara\xC3\xA7\xC3\xA3o inv\xC3\xA1lido ><"},
      {"1 == 2", "Operador de compara\xC3\xA7\xC3\xA3o inv\xC3\xA1lido =="},
      {"x in like [1]", "Operador de compara\xC3\xA7\xC3\xA3o inv\xC3\xA1lido inlike"},
      {"x not y", "Operador boleano inv\xC3\xA1lido not"},
      {"f(1 2)", "Esperado v\xC3\xADrgula ou fim da fun\xC3\xA7\xC3\xA3o, mas encontrado \"2\""},
      {"f(1", "Esperado v\xC3\xADrgula ou fim da fun\xC3\xA7\xC3\xA3o, mas encontrado \"\""},
      {"[1 2]", "Esperada \",\""},
      {"[1", "Esperada \",\""},
      {"99999999999", "'99999999999' n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero inteiro v\xC3\xA1lido"},
      {"0x", "'0x' n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero inteiro v\xC3\xA1lido"},
      // an operator needs an operand on both sides
      {"- x", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"-\""},
      {"+ x", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"+\""},
      {"x = - y", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"-\""},
      {"1 +", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"(fim da express\xC3\xA3o)\""},
      {"(1 and)", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \")\""},
      {"not", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"(fim da express\xC3\xA3o)\""},
      {"and x", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"and\""},
      {"= 1", "Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado \"=\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseError(text), W(want)) << text;
}

TEST_F(Expr, EvaluationErrors) {
  // Without handlers, names and calls still parse; they fail when evaluated.
  TExprParser bare;  // no resolvers
  bare.Parse("zz + 1");
  try {
    bare.Evaluate();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Could not evaluate variable zz. It is not declared or avaliable.");
  }
  bare.Parse("g(1)");
  // The inner try checks the message and throws again, so that EXPECT_THROW can check the
  // exception as well.
  EXPECT_THROW(
      try { bare.Evaluate(); } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Could not invoke function");
        throw;
      },
      Exception);

  // The set is built in full before the search: 'a' matches the first member, and the repeated 'a'
  // at the end still raises. The next case raises too, although 'z' is not in the set.
  EXPECT_EQ(EvalError("'a' in ['a', 'b', 'a']"), "Duplicated item: a");
  EXPECT_EQ(EvalError("'z' in ['a', 'a']"), "Duplicated item: a");
  EXPECT_EQ(EvalError("7 \\ 0"), "Division by zero");
  EXPECT_EQ(EvalError("x \\ zero"), "Division by zero");
  // 2^63 (the largest 64-bit integer as a float) is past the 64-bit range.
  vars["l"] = Variant(INT64_MAX);
  // Division by 1 turns the integer into a double, which rounds up to 2^63. The backslash then
  // needs a 64-bit integer, and that value is one past the largest.
  EXPECT_EQ(EvalError("l / 1 \\ 2"), "Arithmetic overflow converting variant to Int64");
  EXPECT_EQ(EvalError("1 in 2"), "Interface not supported");
  EXPECT_EQ(EvalError("'abc' - 1"), "Could not convert variant of type (String) into type (Double)");
  // The operator "like" is accepted by the parser and refused during evaluation.
  EXPECT_EQ(EvalError("s like 'a%'"), W("Operador de compara\xC3\xA7\xC3\xA3o n\xC3\xA3o suportado: like"));
  // EvalError returns the message alone, so the exception classes are checked separately here.
  parser.Parse("1 in 2");
  EXPECT_THROW(parser.Evaluate(), EIntfCastError);
  parser.Parse("7 \\ 0");
  EXPECT_THROW(parser.Evaluate(), EDivByZero);
}

TEST_F(Expr, NestingIsCapped) {
  // Exactly kMaxExprNesting levels must pass, and one more pair of parentheses must fail, which
  // pins the limit from both sides.
  std::string ok = std::string(kMaxExprNesting, '(') + "1" + std::string(kMaxExprNesting, ')');
  EXPECT_EQ(Eval(ok), "Integer:1");
  std::string deep = "(" + ok + ")";
  EXPECT_EQ(ParseError(deep), W("Express\xC3\xA3o com mais de 100 n\xC3\xADveis de aninhamento"));
  std::string calls;
  // The loop runs to kMaxExprNesting inclusive, so it opens one call more than allowed: calls
  // count towards the same limit as parentheses.
  for (int i = 0; i <= kMaxExprNesting; ++i) calls += "argc(";
  calls += std::string(kMaxExprNesting + 1, ')');
  EXPECT_EQ(ParseError(calls), W("Express\xC3\xA3o com mais de 100 n\xC3\xADveis de aninhamento"));
  // A long flat expression is not nesting.
  std::string flat = "0";
  // 5000 additions at one level parse and evaluate, so length alone does not meet the limit.
  for (int i = 0; i < 5000; ++i) flat += " + 1";
  EXPECT_EQ(Eval(flat), "Integer:5000");
}

TEST_F(Expr, TreeShape) {
  // Two leading blanks, a call with two arguments and two comments in a row make positions, source
  // texts and comment ownership visible in one tree.
  parser.Parse("  SUM(PRICE * 2, (b)) {note}{more} + x");
  TRootBlock* root = parser.Root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->ItemCount(), 2);
  auto* fn = dynamic_cast<TExprFunc*>(root->GetItemNode(0));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->GetName(), "SUM");
  // The source text of a call is what stands between its parentheses, without the name.
  EXPECT_EQ(fn->GetSourceText(), "PRICE * 2, (b)");
  // Positions count from 1: after two blanks, SUM starts at 3.
  EXPECT_EQ(fn->Position(), 3);
  // Comments belong to the node before them, in the order written.
  EXPECT_EQ(fn->Comments(), (std::vector<std::string>{"note", "more"}));
  EXPECT_EQ(fn->ParentFunc(), nullptr);
  ASSERT_EQ(fn->ItemCount(), 2);
  TExprBlock* arg = fn->GetSubBlock(0);
  ASSERT_NE(arg, nullptr);
  EXPECT_EQ(arg->GetSourceText(), "PRICE * 2");
  EXPECT_EQ(arg->GetItemNode(0)->GetName(), "PRICE");
  // The text of an operand runs up to the next operator, so the blank after PRICE is included; the
  // text of the whole argument has none at its end.
  EXPECT_EQ(arg->GetItemNode(0)->GetSourceText(), "PRICE ");
  EXPECT_EQ(arg->GetItemNode(0)->ParentFunc(), fn);
  // An operator is stored with the operand on its left. The last item therefore has none, and
  // carries eoNone with priority 255.
  EXPECT_EQ(root->GetItem(0)->OperatorText, "+");
  EXPECT_EQ(root->GetItem(0)->OperatorCode, eoAdd);
  EXPECT_EQ(root->GetItem(0)->Priority, 1);
  EXPECT_EQ(root->GetItem(1)->OperatorCode, eoNone);
  EXPECT_EQ(root->GetItem(1)->Priority, 255);
  EXPECT_EQ(root->GetItemNode(1)->GetName(), "x");

  parser.Parse("'quoted' {c} = 1");
  // Quotes, the comment and the blanks all stay in the source text, even though the value is just
  // the quoted word.
  EXPECT_EQ(parser.Root()->GetItemNode(0)->GetSourceText(), "'quoted' {c} ");

  // A lone call is not folded into the root: the root is still a block, with the function as its
  // one item.
  parser.Parse("SUM(PRICE)");
  ASSERT_EQ(parser.Root()->ItemCount(), 1);
  EXPECT_NE(dynamic_cast<TExprFunc*>(parser.Root()->GetItemNode(0)), nullptr);
}

TEST_F(Expr, DeclaredVariablesComeBeforeTheEvent) {
  parser.Variables.Add("Rate", new Variant(3));
  // The event would give 1 for x, and so 3 * 1 = 3. The result 30 shows that the declared X wins,
  // and that declared names ignore case.
  parser.Variables.Add("X", new Variant(10));
  EXPECT_EQ(Eval("RATE * x"), "Integer:30");
}

TEST_F(Expr, FailedParseLeavesNoTree) {
  parser.Parse("1 + 1");
  EXPECT_EQ(ParseError("1 +"), W("Esperado Identificador ou In\xC3\xAD" "cio de Bloco de Express\xC3\xA3o ou Valor mas encontrado "
                                  "\"(fim da express\xC3\xA3o)\""));
  // After the failure the parser evaluates to an empty value, not to the 2 of the earlier text,
  // and it can be used again for the next parse.
  EXPECT_TRUE(parser.Evaluate().IsEmpty());
  EXPECT_EQ(Eval("2 + 2"), "Integer:4");
}

TEST_F(Expr, FloatLiteralsIgnoreTheDecimalSeparator) {
  SetDecimalSeparator(',');
  parser.Parse("1.5 + 1");
  // The point is put back before evaluating, so the comma is in force during the parse alone. That
  // is enough, because the literal is read there.
  SetDecimalSeparator('.');
  EXPECT_EQ(parser.Evaluate().AsFloat(), 2.5);
}

TEST_F(Expr, ConvertTypes) {
  // Boolean text is true for "-1" and for "TRUE", and other words such as "yes" give False without
  // an error. With ctNull the text is ignored.
  EXPECT_EQ(Show(TExprConst::Convert("-1", ctBoolean)), "Boolean:True");
  EXPECT_EQ(Show(TExprConst::Convert("TRUE", ctBoolean)), "Boolean:True");
  EXPECT_EQ(Show(TExprConst::Convert("yes", ctBoolean)), "Boolean:False");
  EXPECT_EQ(Show(TExprConst::Convert("$ff", ctInteger)), "Integer:255");
  EXPECT_EQ(Show(TExprConst::Convert("x", ctNull)), "Null:");
  try {
    // 9 is not an accepted type code, and the message repeats the text, not the code.
    TExprConst::Convert("x", 9);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), W("N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel converter x para o tipo especificado"));
  }
}

// Returning false tells the parser that the name is not this module's, so that it goes on to the
// event. The argument is evaluated twice and joined as text, which makes nested calls double: 'ab'
// becomes abab inside and abababab outside.
class Twice : public TExprFunctionModule {
public:
  bool CallFunction(TExprParser*, TExprFunc* f, Variant& value) override {
    if (!SameText(f->GetName(), "twice")) return false;
    value = VarToStr(f->GetSubBlock(0)->Evaluate()) + VarToStr(f->GetSubBlock(0)->Evaluate());
    return true;
  }
  void AddFunctionNames(std::vector<std::string>& names) override { names.push_back("twice"); }
};

TEST_F(Expr, FunctionModulesComeBeforeTheEvent) {
  // The manager is a shared instance and nothing here removes the module again, so it must not
  // claim a name that other tests leave to the event.
  TExprFunctionModuleManager::Instance().RegisterModule(std::make_unique<Twice>());
  auto names = TExprFunctionModuleManager::Instance().FunctionNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "twice"), names.end());
  EXPECT_EQ(Eval("TWICE(twice('ab'))"), "String:abababab");
  EXPECT_EQ(Eval("argc(1, 2)"), "Integer:2");  // not handled by the module: the event
}

TEST(ExprSet, MembersAndIndex) {
  auto list = std::make_unique<TVariantLinkedList>();
  list->Add(Variant("a"));
  list->Add(Variant("b"));
  ComPtr<ISet> set(new TSetImpl(std::move(list)));
  EXPECT_EQ(set->Count(), 2);
  Variant v;
  // Indexes start at 0. The next call, past the end, must clear v, which still holds "b" at that
  // point.
  set->GetItem(1, v);
  EXPECT_EQ(VarToStr(v), "b");
  set->GetItem(2, v);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(set->Contains("a"));
  EXPECT_FALSE(set->Contains("A"));
  // The set is also reached through the base interface, the form in which a value held as a plain
  // interface would offer it.
  ComPtr<IInterface> base(set.get());
  EXPECT_TRUE(Supports<ISet>(base));
}

}  // namespace

// The constraint parser replaces the message for a text that stops too early with a prefix and the
// text itself, whereas TExprParser names what it expected. The accented letter in the literal is a
// single Windows-1252 byte.
TEST(TConstraintParser, TextsCutOffMidExpressionAreIncomplete) {
  TConstraintParser p;
  for (const char* text : {"VALOR >", "1 +", "(A = 1", "A = 1 and", "not"}) {
    try {
      p.Parse(text);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Express\xE3o incompleta: ") + text);
    }
  }
  // Complete texts and the empty text parse; a fault before the end keeps its own message.
  for (const char* text : {"", "VALOR > 0", "(A = 1) or B"}) EXPECT_NO_THROW(p.Parse(text)) << text;
  try {
    // The fault here is the closing parenthesis, with text still to come, so the message must
    // begin as the base parser writes it. rfind at position 0 is a test for that beginning.
    p.Parse("1 + ) 2");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Esperado", 0), 0u) << Cp1252ToUtf8(e.Message());
  }
}

namespace {

// A parser whose first names are resolved to slots (as the calculation
// engine resolves fields), whose comparison of slot 0 with a whole number is
// settled without the value (as the engine settles stored fields), and whose
// other names come by name: the row is switched under it between evaluations.
class TSlotParser : public TExprParser {
public:
  // Holds six values: slots 0 to 4 are I, F, S, B and N, and index 5 is W, read by name. It must
  // be filled before an evaluation, because the indexes are not checked.
  std::vector<Variant> Row;
  // -1 means that the name has no slot and has to be fetched by name.
  int32_t ResolveVariable(const std::string& name) override {
    static const char* names[] = {"I", "F", "S", "B", "N"};
    for (int32_t i = 0; i < 5; ++i)
      if (SameText(name, names[i])) return i;
    return -1;
  }
  Variant VariableAt(int32_t slot) override { return Row[static_cast<size_t>(slot)]; }
  int CompareVariable(int32_t slot, uint8_t code, const Variant& literal) override {
    if (slot != 0 || code != eoGreater || literal.Type() != VarType::Integer || Row[0].Type() != VarType::Integer)
      return -1;
    return Row[0].AsInteger() > literal.AsInteger();
  }
  Variant GetVariable(const std::string& name) override {
    if (SameText(name, "W")) return Row[5];
    return TExprParser::GetVariable(name);
  }
};

// What an evaluation gives, or the message it raises.
std::string Outcome(const std::function<Variant()>& Evaluate) {
  try {
    return Show(Evaluate());
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
}

}  // namespace

// The flattened program must give what the tree gives, value, type and
// failure alike, for every kind of operand the typed steps unbox (whole
// numbers, floats, booleans, nulls, empties) and those they leave boxed
// (texts, big whole numbers, dates, sets), with nulls propagated or not.
TEST(ExprProgram, GivesWhatTheTreeGives) {
  // The columns are I, F, S, B, N and W. Their types change from row to row, so a program that
  // settled on the types of the first row would give wrong results on the next.
  const std::vector<std::vector<Variant>> rows = {
      {Variant(7), Variant(2.5), Variant("abc"), Variant(true), Null, Variant(int64_t(1) << 40)},
      {Variant(0), Variant(0.0), Variant(""), Variant(false), Variant(), Variant(3)},
      {Null, Null, Null, Null, Null, Null},
      {Variant(), Variant(), Variant(), Variant(), Variant(), Variant()},
      {Variant(-3), Variant(1e300), Variant("5"), Variant(true), Variant(2), Variant("A")},
      {Variant(2147483647), Variant(0.1 + 0.2), Variant("A"), Variant(false), Variant(TDateTime(45000.5)),
       Variant(-1.5)},
  };
  const char* expressions[] = {
      "I > 5", "I > 5.5", "I = 7", "I <> 0", "F = 0.3", "F * I > 10", "I * I", "I * F", "I + F", "I - 1",
      "I / 0", "F / I", "I \\ 2", "S + I", "S || 'x'", "S = ''", "S = null", "null = I", "I = null",
      "not (N = null)", "B = 1", "B = 'true'", "B and (I > 0)", "B or B", "I and 6", "not I", "not B",
      "not S", "S in ['A', 'abc']", "I in ['7', '0']", "S in ['A', 'A']", "S in []", "S like 'a%'",
      "W + 1", "W > 2", "W = 3", "N > 1", "N - I", "(I > 5) and (S = 'abc') or (F < 1) and not (N = null)",
      "I > 5 and S = 'abc'", "(I)", "()", "-I", "(I > 5) = B", "F > S", "S * 2", "'5' = I", "I >= 2147483647",
      "N + S", "(((I + 1) * 2) - F) / 2 > I", "X", "iif(B, I, F)",
      // With F at 1e300, a NaN: an ordering takes it as equal to anything.
      "(F * F - F * F) >= I", "(F * F - F * F) < I", "F * F > I",
  };
  // Texts that do not parse are skipped, and a broken parser could leave nothing to compare. 55
  // expressions on 6 rows in 2 modes make 660 at most, so requiring more than 500 shows that few
  // were lost.
  int compared = 0;
  for (bool propagate : {false, true})
    for (const char* text : expressions) {
      TSlotParser parser;
      parser.PropagateNulls = propagate;
      try {
        parser.Parse(text);
      } catch (const std::exception&) {
        continue;  // the tree's business alone
      }
      for (const auto& row : rows) {
        // The text is parsed once and evaluated on all the rows, so state left by one evaluation
        // would show up in the next.
        parser.Row = row;
        // Root()->Evaluate() walks the tree directly and serves as the reference for
        // parser.Evaluate().
        const std::string tree = Outcome([&] { return parser.Root()->Evaluate(); });
        EXPECT_EQ(Outcome([&] { return parser.Evaluate(); }), tree)
            << text << " on row " << (&row - rows.data()) << (propagate ? " with nulls propagated" : "");
        ++compared;
      }
    }
  EXPECT_GT(compared, 500);
}

// Declared variables are read by name, as the tree reads them, and an
// evaluation started from inside another (a function evaluating the parser
// again) runs on the tree.
TEST(ExprProgram, DeclaredVariablesAndNestedEvaluation) {
  TSlotParser parser;
  parser.Row = {Variant(7), Variant(2.5), Variant("abc"), Variant(true), Null, Variant(1)};
  parser.Parse("I + 1");
  EXPECT_EQ(Show(parser.Evaluate()), "Integer:8");
  parser.Variables.Add("I", new Variant(40));
  EXPECT_EQ(Show(parser.Evaluate()), "Integer:41");
  parser.Variables.Clear();
  EXPECT_EQ(Show(parser.Evaluate()), "Integer:8");

  int depth = 0;
  parser.OnCallFunction = [&](TExprParser* p, TExprFunc*, Variant& value) {
    // The counter stops the recursion: calls one and two evaluate the parser again, and call three
    // returns 1. From the inside out the sums are 8, 115 and 222.
    value = ++depth < 3 ? Variant(p->Evaluate().AsInteger() + 100) : Variant(1);
  };
  parser.Parse("again() + I");
  // Innermost 1 + 7; each level out adds 100 and 7.
  EXPECT_EQ(Show(parser.Evaluate()), "Integer:222");
  // Without this reset the next call would find the counter past its limit and return 1 at once,
  // giving 8.
  depth = 0;
  EXPECT_EQ(Show(parser.Root()->Evaluate()), "Integer:222");
}
