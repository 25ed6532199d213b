#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "platform/json/JSON.h"
#include "platform/rtl/format_settings.h"

namespace {
// The message of the TJSONError that parsing raises, empty when it succeeds.
std::string ParseError(std::string_view text, bool events = false) {
  try {
    if (events) ParseJSON(text, [](TJSONEvent, const Variant&, std::u16string_view) {});
    else ParseJSON(text);
  } catch (const TJSONError& e) {
    return e.Message();
  }
  return "";
}

std::string RoundTrip(std::string_view text) {
  auto root = ParseJSON(text);
  return root ? root->GetText() : "<absent>";
}
}  // namespace

TEST(JSONParser, AbsentEmptyAndBareContainers) {
  EXPECT_EQ(ParseJSON(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(ParseJSON(""), nullptr);
  EXPECT_EQ(ParseJSON(" \t\r\n "), nullptr);
  auto list = ParseJSON("[]");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetKind(), jkList);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetText(), "[]");
  EXPECT_EQ(list->GetParent(), nullptr);
  auto obj = ParseJSON(" {} ");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetKind(), jkObject);
  EXPECT_EQ(obj->GetText(), "{}");
  // The text ends at its first zero byte.
  EXPECT_EQ(RoundTrip(std::string_view("[1]\0garbage", 11)), "[1]");
}

TEST(JSONParser, TryParseGivesNullForTextThatIsNotJson) {
  struct Case {
    const char* text;
    bool parsed;
  };
  const Case cases[] = {{R"({"a":1})", true}, {"[1,2]", true}, {"", false}, {"{\"a\":", false},
                        {"<html>502</html>", false}};
  for (const auto& c : cases) EXPECT_EQ(TryParseJSON(c.text) != nullptr, c.parsed) << c.text;
  EXPECT_EQ(TryParseJSON(R"({"token":"x"})")->GetField("token")->GetValue().AsString(), "x");
}

// Every parse error with its position: the message is the same in both modes,
// except the leading comma of an array, which event mode cannot tell.
TEST(JSONParser, ErrorsCarryTheirPositions) {
  struct Case {
    const char* text;
    const char* tree;
    const char* events;  // nullptr: same as tree
  } cases[] = {
      {"\"abc\"", "Unexpected character at position 0 - \"abc\"", nullptr},
      {"12", "Unexpected character at position 0 - 12", nullptr},
      {"  x", "Unexpected character at position 2 - x", nullptr},
      {"[1] x", "Unexpected character at position 4 - x", nullptr},
      {"[1] abcdefghijklmnopqrstuvwxyz", "Unexpected character at position 4 - abcdefghijklmnopqrst", nullptr},
      {"[1]]", "Unexpected character at position 3 - ]", nullptr},
      {"[x]", "Unexpected character at position 1 - x]", nullptr},
      {"[nullx]", "Unexpected character at position 5 - x]", nullptr},
      {"[1,]", "Empty element at position 3", nullptr},
      {"[,1]", "Empty element at position 1", ""},
      {"[1,,2]", "Empty element at position 3", nullptr},
      {"[,,]", "Empty element at position 1", "Empty element at position 2"},
      {"{\"a\":1,}", "Empty element at position 7", nullptr},
      {"{,\"a\":1}", "Empty element at position 1", nullptr},
      {"{\"a\":1,,\"b\":2}", "Empty element at position 7", nullptr},
      {"[nul]", "Empty element at position 1", nullptr},
      {"[tru]", "Empty element at position 1", nullptr},
      {"[fals ]", "Empty element at position 1", nullptr},
      {"{\"a\":}", "Missing property value at position 5", nullptr},
      {"{\"a\": ,}", "Missing property value at position 6", nullptr},
      {"{\"a\":", "Empty element at position 5", nullptr},
      {"[1", "Missing closing bracket for array", nullptr},
      {"[1, ", "Missing closing bracket for array", nullptr},
      {"{\"a\":1", "Missing closing bracket for array", nullptr},
      {"{\"a\":1, ", "Missing closing bracket for array", nullptr},
      {"[[[]]", "Missing closing bracket for array", nullptr},
      {"[\"abc", "Unterminated string at position 2", nullptr},
      {"[\"ab\\\"]", "Unterminated string at position 2", nullptr},
      {"{\"abc", "Unterminated string at position 2", nullptr},
      {"{abc:1}", "Unquoted property name at position 1", nullptr},
      {"{ 'a':1}", "Unquoted property name at position 2", nullptr},
      {"{\"\":1}", "Empty property name at position 2", nullptr},
      {"{\"a\" 1}", "Missing property name/value delimiter (:) at position 5", nullptr},
      {"{\"a\"", "Missing property name/value delimiter (:) at position 4", nullptr},
      {"[1.]", "Missing fractional part of a floating-point number at position 1", nullptr},
      {"[ -3.e5]", "Missing fractional part of a floating-point number at position 2", nullptr},
      {"[1e]", "Exponent of the number is not integer at position 1", nullptr},
      {"[1,2e+]", "Exponent of the number is not integer at position 3", nullptr},
      {"[1E-x]", "Exponent of the number is not integer at position 1", nullptr},
      {"[\"a\\qb\"]", "Unrecognized escape sequence at position 3 in \"a\\qb\"", nullptr},
      {"[\"\\x\"]", "Unrecognized escape sequence at position 2 in \"\\x\"", nullptr},
      {"[\"\\u00\"]", "Invalid UNICODE escape sequence at position 2 in \"\\u00\"", nullptr},
      {"[\"\\u00g9\"]", "Invalid UNICODE escape sequence at position 2 in \"\\u00g9\"", nullptr},
      {"{\"a\\k\":1}", "Unrecognized escape sequence at position 3 in \"a\\k\"", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.text), c.tree) << c.text;
    EXPECT_EQ(ParseError(c.text, true), c.events ? c.events : c.tree) << "events: " << c.text;
  }
}

TEST(JSONParser, LenientForms) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"[1 2]", "[1,2]"},                               // no comma between elements
      {"[1\"a\"[]{}]", "[1,\"a\",[],{}]"},              // values directly after each other
      {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},       // no comma between members
      {"[TRUE, False, nULL, tRuE]", "[true,false,null,true]"},
      {"[007, -0, 00]", "[7,0,0]"},                     // leading zeros
      {"[\"\\u00e9\\/\\ x\"]", "[\"\\u00E9\\/ x\"]"},  // escaped slash, escaped blank
      {"[\"\\U00FC\"]", "[\"\\u00FC\"]"},
      {"[\"\"]", "[\"\"]"},
      {"[\"\\b\\t\\n\\f\\r\\\"\\\\\"]", "[\"\\b\\t\\n\\f\\r\\\"\\\\\"]"},
      {"\t[\r\n1\n]\r\n", "[1]"},
      {"[-.5]", "[-0.5]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.text), c.written) << c.text;

  // Vertical tab and form feed are not white space.
  EXPECT_NE(ParseError("[\v1]"), "");
  EXPECT_NE(ParseError("\f[1]"), "");
}

TEST(JSONParser, EscapesGiveUtf16CodeUnits) {
  auto root = ParseJSON("[\"\\u00e9\\/\\ x\", \"\\ud83d\\ude00\", \"\\u0100\"]");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetItem(0)->GetWideValue(), std::u16string(u"\u00e9/ x"));
  EXPECT_EQ(root->GetItem(0)->GetValue().AsString(), "\xE9/ x");
  // Surrogates stay two code units and are written back as two escapes.
  EXPECT_EQ(root->GetItem(1)->GetWideValue(), std::u16string(u"\xD83D\xDE00"));
  // A character outside Windows-1252 reads as '?' in single-byte text but survives the round trip.
  EXPECT_EQ(root->GetItem(2)->GetValue().AsString(), "?");
  EXPECT_EQ(root->GetText(), "[\"\\u00E9\\/ x\",\"\\uD83D\\uDE00\",\"\\u0100\"]");
  // Windows-1252 bytes of the text become their Unicode characters.
  auto cp = ParseJSON("[\"\x80\xE7\"]");
  EXPECT_EQ(cp->GetItem(0)->GetWideValue(), std::u16string(u"\u20AC\u00E7"));
  EXPECT_EQ(cp->GetText(), "[\"\\u20AC\\u00E7\"]");
}

TEST(JSONParser, IntegerRangeAndFloatFallback) {
  struct Case {
    const char* number;
    TJSONKind kind;
    double value;
  } cases[] = {
      {"0", jkInteger, 0},
      {"-0", jkInteger, 0},
      {"2147483647", jkInteger, 2147483647.0},
      {"-2147483647", jkInteger, -2147483647.0},
      {"2147483648", jkFloat, 2147483648.0},
      {"-2147483648", jkFloat, -2147483648.0},
      {"0000000000000000000000000000007", jkInteger, 7},
      {"99999999999999999999", jkFloat, 1e20},
      {"999999999999999999", jkFloat, 999999999999999999.0},
      {"-1000000000000000000", jkFloat, -1e18},
      {"1e5", jkFloat, 100000},
      {"1E+5", jkFloat, 100000},
      {"-1.5e-2", jkFloat, -0.015},
      {"2.0", jkFloat, 2},
      {"1.5", jkFloat, 1.5},
  };
  for (const auto& c : cases) {
    auto root = ParseJSON("[" + std::string(c.number) + "]");
    ASSERT_NE(root, nullptr) << c.number;
    TJSONbase* item = root->GetItem(0);
    EXPECT_EQ(item->GetKind(), c.kind) << c.number;
    Variant v = item->GetValue();
    EXPECT_EQ(v.Type(), c.kind == jkInteger ? VarType::Integer : VarType::Float) << c.number;
    EXPECT_DOUBLE_EQ(v.AsFloat(), c.value) << c.number;
  }
  // A lone minus sign is the number conversion's own error, not a parse error.
  EXPECT_THROW(ParseJSON("[-]"), EConvertError);
  EXPECT_THROW(ParseJSON("[-e5]"), EConvertError);
}

// A whole number that fits in 64 bits is still a float node, but its text is
// written back digit for digit (identifiers of 18 and 19 digits lose digits as
// doubles); beyond 64 bits, and with a point or an exponent, the float text stays.
TEST(JSONParser, WholeNumbersOf64BitsSurviveAWrite) {
  struct Case {
    const char* in;
    const char* out;
    bool whole;
  } cases[] = {
      {"505874924095815681", "505874924095815681", true},
      {"-505874924095815681", "-505874924095815681", true},
      {"9223372036854775807", "9223372036854775807", true},
      {"-9223372036854775808", "-9223372036854775808", true},
      {"0009007199254740993", "9007199254740993", true},
      {"2147483648", "2147483648", true},
      {"-2147483648", "-2147483648", true},
      {"0000000000000000000000000000007", "7", false},
      {"9223372036854775808", "9.22337203685478E18", false},
      {"505874924095815681.0", "5.05874924095816E17", false},
      {"5e17", "5E17", false},
  };
  for (const auto& c : cases) {
    auto root = ParseJSON("{\"id\":" + std::string(c.in) + "}");
    ASSERT_NE(root, nullptr) << c.in;
    EXPECT_EQ(root->GetText(), "{\"id\":" + std::string(c.out) + "}") << c.in;
    int64_t exact = 0;
    EXPECT_EQ(root->GetField("id")->GetWholeNumber(exact), c.whole) << c.in;
  }
  auto root = ParseJSON("[505874924095815681]");
  TJSONbase* item = root->GetItem(0);
  EXPECT_EQ(item->GetKind(), jkFloat);
  EXPECT_DOUBLE_EQ(item->GetValue().AsFloat(), 505874924095815681.0);
  // Assigning a value ends the exact number.
  item->SetValue(Variant(2.5));
  int64_t exact = 0;
  EXPECT_FALSE(item->GetWholeNumber(exact));
  EXPECT_EQ(root->GetText(), "[2.5]");
}

// Digits are read eight at a time: every length up to 19 digits, with each byte
// that lies just outside the digits ('/' and ':' border them) after the last one.
TEST(JSONParser, NumbersOfEveryLengthAndTheirEnds) {
  const std::string digits = "9081726354453627189";
  for (size_t len = 1; len <= digits.size(); ++len) {
    for (const char* sign : {"", "-"}) {
      const std::string number = sign + digits.substr(0, len);
      EXPECT_EQ(RoundTrip("[" + number + "]"), "[" + number + "]") << number;
      EXPECT_EQ(RoundTrip("[" + number + "  ,0]"), "[" + number + ",0]") << number;
      const long long expected = std::stoll(number);
      auto root = ParseJSON("[" + number + "]");
      int64_t whole = 0;
      if (root->GetItem(0)->GetWholeNumber(whole)) EXPECT_EQ(whole, expected) << number;
      else EXPECT_EQ(root->GetItem(0)->GetValue().AsInteger(), expected) << number;
      for (char after : {'/', ':'}) {
        const size_t at = 1 + number.size();
        EXPECT_EQ(ParseError("[" + number + after + "1]"),
                  "Unexpected character at position " + std::to_string(at) + " - " + after + "1]")
            << number << after;
      }
    }
  }
}

TEST(JSONParser, NumbersIgnoreTheProcessDecimalSeparator) {
  SetDecimalSeparator(',');
  auto root = ParseJSON("[1.25, 3e-1]");
  SetDecimalSeparator('.');
  ASSERT_NE(root, nullptr);
  EXPECT_DOUBLE_EQ(root->GetItem(0)->GetValue().AsFloat(), 1.25);
  EXPECT_DOUBLE_EQ(root->GetItem(1)->GetValue().AsFloat(), 0.3);
}

TEST(JSONParser, TreeShapeAndParents) {
  auto root = ParseJSON("{\"a\":[1,{\"b\":null}],\"c\":\"x\"}");
  ASSERT_NE(root, nullptr);
  TJSONbase* a = root->GetField("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetKind(), jkList);
  EXPECT_EQ(a->GetParent(), root.get());
  EXPECT_EQ(a->GetItem(0)->GetParent(), a);
  TJSONbase* inner = a->GetItem(1);
  EXPECT_EQ(inner->GetParent(), a);
  EXPECT_EQ(inner->GetField("b")->GetKind(), jkNull);
  EXPECT_TRUE(inner->GetField("b")->GetValue().IsNull());
  EXPECT_EQ(root->GetField("c")->GetValue().AsString(), "x");
  EXPECT_EQ(root->GetField("C"), nullptr);  // names are case-sensitive
  EXPECT_EQ(root->GetField("zz"), nullptr);
}

TEST(JSONParser, RepeatedMemberNamesStayBoth) {
  auto root = ParseJSON("{\"n\":1,\"n\":2}");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetCount(), 2);
  EXPECT_EQ(root->GetField("n")->GetValue().AsInteger(), 2);
  EXPECT_EQ(root->GetFieldName(0), "n");
  EXPECT_EQ(root->GetFieldName(1), "n");
  EXPECT_EQ(root->GetText(), "{\"n\":1,\"n\":2}");
  std::vector<std::string> seen;
  static_cast<TJSONarray*>(root.get())->ForEach([&](const std::string& name, TJSONbase* item, bool&) {
    seen.push_back(name + "=" + item->GetText());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"n=1", "n=2"}));
}

// Parsed documents share no memory: each is freed on its own, in any order,
// also after members were replaced or cleared (the leak checker sees the rest).
TEST(JSONParser, DocumentsAreFreedInAnyOrder) {
  auto a = ParseJSON("{\"x\":[1,2,{\"y\":\"a long string value, longer than any inline buffer\"}],\"z\":null}");
  auto b = ParseJSON("[{\"k\":1},{\"k\":2},\"s\"]");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  b->SetItem(0, std::make_unique<TJSONbase>(b.get()));
  a.reset();
  EXPECT_EQ(b->GetText(), "[null,{\"k\":2},\"s\"]");
  auto c = ParseJSON("{\"n\":{\"m\":[true]}}");
  static_cast<TJSONobject*>(c->GetField("n"))->Clear();
  b.reset();
  EXPECT_EQ(c->GetText(), "{\"n\":{}}");
  EXPECT_THROW(ParseJSON("[1,{\"a\":[2,3,\"x\"],\"b\":tru}]"), TJSONError);
}

// Lookup by name in objects large and small: the last member of a repeated
// name, also for names added after the first lookup.
TEST(JSONParser, MemberLookupInLargeObjects) {
  for (int members : {3, 8, 9, 40}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"m1\":\"again\"}";
    auto root = ParseJSON(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetCount(), members + 1) << members;
    EXPECT_EQ(root->GetField("m1")->GetValue().AsString(), "again") << members;
    EXPECT_EQ(root->GetField("m0")->GetValue().AsInteger(), 0) << members;
    EXPECT_EQ(root->GetField("m" + std::to_string(members - 1))->GetValue().AsInteger(), members - 1);
    EXPECT_EQ(root->GetField("absent"), nullptr);
    auto* obj = static_cast<TJSONobject*>(root.get());
    obj->Add("late", nullptr);
    obj->SetField("m0", std::make_unique<TJSONbase>(obj));
    EXPECT_EQ(root->GetField("late")->GetKind(), jkNull) << members;
    EXPECT_EQ(root->GetField("m0")->GetKind(), jkNull) << members;
    EXPECT_EQ(root->GetCount(), members + 2) << members;
    obj->Clear();
    EXPECT_EQ(root->GetField("m1"), nullptr);
    obj->Add("m1", nullptr);
    EXPECT_NE(root->GetField("m1"), nullptr);
  }
}

TEST(JSONParser, EventModeReportsInTextOrder) {
  std::vector<std::string> log;
  auto root = ParseJSON("{\"a\":[1,2.5,\"\\u00e9\",true,null],\"b\":{}}",
                        [&](TJSONEvent e, const Variant& v, std::u16string_view text) {
                          std::string entry = std::to_string(static_cast<int>(e));
                          if (v.IsNull()) entry += ":null";
                          else if (!v.IsEmpty()) entry += ":" + VarTypeName(v.Type()) + ":" + v.AsString();
                          if (!text.empty()) entry += ":w" + std::to_string(text.size());
                          log.push_back(entry);
                        });
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"2", "4:String:a:w1", "0", "7:Integer:1", "7:Double:2.5",
                                           "5:String:\xE9:w1", "6:Boolean:True", "5:null", "1",
                                           "4:String:b:w1", "2", "3", "3"}));
}

TEST(JSONParser, NestingDepthIsBounded) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_EQ(RoundTrip(deep), deep);
  std::string hostile(200000, '[');
  EXPECT_EQ(ParseError(hostile), "Too deeply nested element at position 1000");
  EXPECT_EQ(ParseError(hostile, true), "Too deeply nested element at position 1000");
}

// Strings, names and white space are scanned in blocks of sixteen and eight
// bytes: a quote, an escape or a Windows-1252 byte at every place around a
// block's end is found, and white space of every length is skipped.
// Line ends with indents of every length around each element, the indent
// followed by other white space, by a control byte, or by the end of the text.
TEST(JSONParser, IndentsOfEveryLength) {
  for (size_t indent = 0; indent <= 40; ++indent) {
    const std::string line = "\n" + std::string(indent, ' ');
    for (const char* after : {"", "\t", "\r\n", "\n  ", " \t "}) {
      const std::string b = line + after;
      const std::string doc = "{" + b + "\"a\":" + b + "[" + b + "1" + b + "," + b + "true" + b + "]" + b + "}" + b;
      EXPECT_EQ(RoundTrip(doc), "{\"a\":[1,true]}") << indent << after;
    }
    EXPECT_EQ(ParseError("[1," + line + "\x01]"),
              "Unexpected character at position " + std::to_string(4 + indent) + " - \x01]")
        << indent;
    EXPECT_EQ(ParseError("[1," + line), "Missing closing bracket for array") << indent;
  }
}

TEST(JSONParser, ScansFindEveryByteAroundWordEnds) {
  struct TSpecial {
    const char* text;     // as written in the document
    char16_t unit;        // the code unit it gives
    const char* single;   // the same in a member name (Windows-1252)
  } const specials[] = {{"\\\"", u'"', "\""}, {"\\\\", u'\\', "\\"}, {"\\n", u'\n', "\n"},
                        {"\\u20ac", u'\u20AC', "\x80"}, {"\x80", u'\u20AC', "\x80"}, {"\xE9", u'\u00E9', "\xE9"}};
  for (size_t len = 1; len <= 40; ++len)
    for (size_t at = 0; at < len; ++at)
      for (const auto& sp : specials) {
        std::string text(len - 1, 'a'), single(len - 1, 'a');
        text.insert(at, sp.text);
        single.insert(at, sp.single);
        std::u16string wide(len - 1, u'a');
        wide.insert(wide.begin() + static_cast<std::ptrdiff_t>(at), sp.unit);
        std::string blank(at, ' ');
        blank.insert(blank.size() / 2, "\n\t");
        std::string doc = "{" + blank + "\"" + text + "\"" + blank + ":" + blank + "\"" + text + "\"" + blank +
                          ",\"n\":[" + blank + std::to_string(len) + blank + "]" + blank + "}" + blank;
        auto root = ParseJSON(doc);
        ASSERT_NE(root, nullptr) << doc;
        ASSERT_EQ(root->GetCount(), 2) << doc;
        EXPECT_EQ(root->GetFieldName(0), single) << doc;
        EXPECT_EQ(root->GetItem(0)->GetWideValue(), wide) << doc;
        EXPECT_EQ(root->GetField("n")->GetItem(0)->GetValue().AsInteger(), static_cast<int>(len)) << doc;
        // What the writer gives reads back to the same tree.
        auto again = ParseJSON(root->GetText());
        EXPECT_EQ(again->GetText(), root->GetText()) << doc;
        EXPECT_EQ(again->GetFieldName(0), single) << doc;
      }
  // An unterminated string whose last byte is a backslash, at every length.
  for (size_t len = 0; len <= 40; ++len)
    EXPECT_EQ(ParseError("[\"" + std::string(len, 'b') + "\\"), "Unterminated string at position 2") << len;
}

// A parsed document keeps working after the parse: members added, replaced and
// cleared in its objects, nodes moved between documents and a built tree.
TEST(JSONParser, ParsedTreesTakeChangesAfterTheParse) {
  auto parsed = ParseJSON("{\"list\":[1,2],\"obj\":{\"a\":\"a string longer than the inline buffer\"}}");
  ASSERT_NE(parsed, nullptr);
  auto* obj = static_cast<TJSONobject*>(parsed->GetField("obj"));
  auto* list = static_cast<TJSONlist*>(parsed->GetField("list"));
  for (int i = 0; i < 40; ++i) {
    obj->Add("member number " + std::to_string(i), nullptr)->SetValue(Variant(i));
    list->Add()->SetValue(Variant("item " + std::to_string(i)));
  }
  EXPECT_EQ(obj->GetCount(), 41);
  EXPECT_EQ(obj->GetField("member number 39")->GetValue().AsInteger(), 39);
  EXPECT_EQ(list->GetItem(41)->GetValue().AsString(), "item 39");
  // Texts changed over and over take heap memory and give it back.
  for (size_t i = 0; i < 300; ++i) obj->GetField("a")->SetValue(Variant(std::string(i * 7, 'x')));
  EXPECT_EQ(obj->GetField("a")->GetWideValue().size(), 299u * 7);
  obj->GetField("a")->SetValue(Variant("short"));
  EXPECT_EQ(obj->GetField("a")->GetText(), "\"short\"");

  // A built object takes a parsed string and outlives that document.
  TJSONobject built;
  built.Add("moved by name longer than the inline buffer", nullptr);
  auto other = ParseJSON("[{\"k\":\"v\"}]");
  auto* source = static_cast<TJSONlist*>(other.get());
  auto node = std::make_unique<TJSONbase>(&built);
  node->SetWideValue(source->GetItem(0)->GetField("k")->GetWideValue());
  built.SetField("moved by name longer than the inline buffer", std::move(node));
  other.reset();
  EXPECT_EQ(built.GetText(), "{\"moved by name longer than the inline buffer\":\"v\"}");
  obj->Clear();
  parsed.reset();
  built.Clear();
  EXPECT_EQ(built.GetText(), "{}");
}

namespace {
// What parsing gives in either mode: the tree's text, or the error's message.
std::string Outcome(const std::string& text, bool events) {
  try {
    if (events) {
      ParseJSON(text, [](TJSONEvent, const Variant&, std::u16string_view) {});
      return "parsed";
    }
    auto root = ParseJSON(text);
    return root ? "parsed" : "absent";
  } catch (const TJSONError& e) {
    return e.Message();
  } catch (const EConvertError&) {
    return "conversion error";
  }
}
}  // namespace

// A document cut short at every position, and a document with a wrong byte at
// every position, fails (or parses) the same way in both modes, and the nodes
// made before the failure are given back.
TEST(JSONParser, DamageAtEveryPositionFailsAlikeInBothModes) {
  const std::string doc =
      "{\"s\": \"plain text\", \"e\": \"esc\\u00e9\\n\\/\", \"n\": [-12, 3.5e2, 2147483648, 505874924095815681],\n"
      "  \"l\": [true, false, null, {}, []], \"o\": {\"deep\": [[{\"x\": \"\xE9\"}]]}}";
  ASSERT_EQ(Outcome(doc, false), "parsed");
  for (size_t cut = 0; cut < doc.size(); ++cut) {
    const std::string part = doc.substr(0, cut);
    const std::string tree = Outcome(part, false);
    EXPECT_NE(tree, "parsed") << part;
    if (tree != "absent") {
      EXPECT_EQ(Outcome(part, true), tree) << part;
    }
  }
  for (size_t at = 0; at < doc.size(); ++at)
    for (char wrong : {'#', '"', '\\', ',', '}', ']', '1'}) {
      // Event mode keeps no list to tell a leading comma by.
      if (wrong == ',' && at > 0 && doc[at - 1] == '[') continue;
      std::string damaged = doc;
      damaged[at] = wrong;
      EXPECT_EQ(Outcome(damaged, true), Outcome(damaged, false)) << damaged;
    }
}

// The text ends at its first zero byte wherever it lies: inside a string, a
// name, an escape, a number, a literal or white space, before or after the
// last bracket. The tree (or the events) and any error are those of the text
// cut there; what follows the zero byte is never read.
TEST(JSONParser, AZeroByteEndsTheTextWherever) {
  // The written tree, the events as read, or the error.
  auto detailed = [](const std::string& text, bool events) -> std::string {
    try {
      if (events) {
        std::string log;
        ParseJSON(text, [&log](TJSONEvent e, const Variant& v, std::u16string_view w) {
          log += std::to_string(static_cast<int>(e)) + ":" + (v.IsClear() ? std::string("-") : v.AsString()) + ":" +
                 std::to_string(w.size()) + ";";
        });
        return log;
      }
      auto root = ParseJSON(text);
      return root ? root->GetText() : "absent";
    } catch (const TJSONError& e) {
      return "error: " + e.Message();
    } catch (const EConvertError&) {
      return "conversion error";
    }
  };
  const std::string docs[] = {
      "{\"s\": \"plain text\", \"e\": \"esc\\u00e9\\n\\/\", \"n\": [-12, 3.5e2, 2147483648, 1e5],\n"
      "  \"l\": [true, false, null, {}, []], \"o\": {\"deep\": [[{\"x\": \"\xE9\"}]]}}  \n",
      // Strings and names past the sixteen bytes a scan looks at, escapes at
      // the end of such a block, indents of a line end.
      "[\n      \"a string longer than sixteen bytes\\\"with a quote\",\n      {\"a name longer than sixteen bytes\": "
      "12345678901234567890123, \"b\\\\\": \"\\u20AC\"}\n]",
      "[1,x]", "{\"a\" 1}", "[\"\\q\"]"};
  for (const std::string& doc : docs)
    for (size_t at = 0; at <= doc.size(); ++at) {
      std::string zeroed = doc;
      zeroed.insert(at, 1, '\0');
      const std::string cut = doc.substr(0, at);
      for (bool events : {false, true}) EXPECT_EQ(detailed(zeroed, events), detailed(cut, events)) << cut;
    }
}

// A parsed document that was never changed is freed at once with its memory;
// one changed in any way is freed node by node, so that what the change put
// there (heap texts, nodes of other trees, the name index) goes too. The
// sanitizers of the test build tell a leak or a double free.
TEST(JSONParser, ChangedDocumentsFreeEveryPart) {
  const std::string text =
      "{\"a\":[1,\"two\",{\"b\":\"c\"}],\"big\":{\"m0\":0,\"m1\":1,\"m2\":2,\"m3\":3,\"m4\":4,\"m5\":5,"
      "\"m6\":6,\"m7\":7,\"m8\":8,\"m9\":9},\"s\":\"text\"}";
  struct TChange {
    const char* what;
    std::function<void(TJSONarray& Root)> change;
    const char* expected;  // the changed part's text
    const char* part;      // the member whose text is expected
  } const changes[] = {
      {"string assigned to a parsed string", [](TJSONarray& r) { r.GetField("s")->SetValue(Variant("new")); },
       "\"new\"", "s"},
      {"wide string assigned in a list",
       [](TJSONarray& r) { r.GetField("a")->GetItem(1)->SetWideValue(u"\u20AC"); }, "[1,\"\\u20AC\",{\"b\":\"c\"}]",
       "a"},
      {"item replaced by a built node",
       [](TJSONarray& r) {
         auto node = std::make_unique<TJSONbase>();
         node->SetValue(Variant("built"));
         r.GetField("a")->SetItem(0, std::move(node));
       },
       "[\"built\",\"two\",{\"b\":\"c\"}]", "a"},
      {"item added to a parsed list",
       [](TJSONarray& r) { static_cast<TJSONlist*>(r.GetField("a"))->Add()->SetValue(Variant("x")); },
       "[1,\"two\",{\"b\":\"c\"},\"x\"]", "a"},
      {"member replaced in a nested object",
       [](TJSONarray& r) { r.GetField("a")->GetItem(2)->SetField("b", ParseJSON("[\"other\"]")); },
       "[1,\"two\",{\"b\":[\"other\"]}]", "a"},
      {"nested object cleared", [](TJSONarray& r) { static_cast<TJSONarray*>(r.GetField("big"))->Clear(); }, "{}",
       "big"},
      {"large object looked up by name", [](TJSONarray& r) { EXPECT_NE(r.GetField("big")->GetField("m9"), nullptr); },
       "{\"m0\":0,\"m1\":1,\"m2\":2,\"m3\":3,\"m4\":4,\"m5\":5,\"m6\":6,\"m7\":7,\"m8\":8,\"m9\":9}", "big"},
      {"whole number assigned", [](TJSONarray& r) { r.GetField("s")->SetWholeNumber(int64_t(1) << 40); },
       "1099511627776", "s"},
  };
  for (const auto& c : changes) {
    auto root = ParseJSON(text);
    ASSERT_NE(root, nullptr);
    c.change(*root);
    EXPECT_EQ(root->GetField(c.part)->GetText(), c.expected) << c.what;
    root.reset();
  }
  // A parsed document added to a built list goes with the list, its nested
  // documents with it.
  auto holder = std::make_unique<TJSONlist>();
  auto inner = ParseJSON(text);
  inner->GetField("a")->SetItem(1, ParseJSON("{\"k\":[\"v\"]}"));
  holder->Add(ParseJSON(text));
  holder->Add(std::move(inner));
  EXPECT_EQ(holder->GetItem(1)->GetField("a")->GetItem(1)->GetText(), "{\"k\":[\"v\"]}");
  holder.reset();
}

// A member name with escapes keeps its text while the value after it, holding
// names with escapes of its own, is read.
TEST(JSONParser, EscapedNamesOfNestedObjectsStayApart) {
  auto root = ParseJSON("{\"\\u00e7a\":{\"\\u20acb\":{\"\\/c\":1}},\"\\u00e9\":[{\"\\u00fc\":2}]}");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetFieldName(0), "\xE7" "a");
  EXPECT_EQ(root->GetFieldName(1), "\xE9");
  EXPECT_EQ(root->GetItem(0)->GetFieldName(0), "\x80" "b");
  EXPECT_EQ(root->GetItem(0)->GetItem(0)->GetFieldName(0), "/c");
  EXPECT_EQ(root->GetItem(1)->GetItem(0)->GetFieldName(0), "\xFC");
}
