/*
 * Pins down the JSON tree classes and their writer through public calls: which values a node
 * accepts, how items are found, replaced and cleared, the exact error messages and the exact text
 * written. Misuse goes through ErrorOf, which turns a TJSONError into its message for comparison.
 * Containers take ready-made nodes as unique_ptr, while Add creates the node itself and returns a
 * plain pointer to fill in. Many structural checks compare GetText, so a change in the writer's
 * format breaks them too. Each test builds its own tree, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/json/JSON.h"
#include "platform/rtl/format_settings.h"

namespace {
// Empty text means that no TJSONError was raised. Other exception types pass through and fail the
// test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TJSONError& e) {
    return e.Message();
  }
  return "";
}
}  // namespace

TEST(JSONModel, SetValueDecidesTheKind) {
  TJSONbase node;
  EXPECT_EQ(node.GetKind(), jkNull);
  EXPECT_TRUE(node.GetValue().IsNull());
  struct Case {
    Variant v;
    TJSONKind kind;
    const char* text;
  } cases[] = {
      {Variant(true), jkBoolean, "true"},
      {Variant(false), jkBoolean, "false"},
      {Variant(-42), jkInteger, "-42"},
      {Variant(1.5), jkFloat, "1.5"},
      {Variant(Currency::FromRaw(12345)), jkFloat, "1.2345"},
      {Variant("a\"b"), jkString, "\"a\\\"b\""},
      {Variant(), jkNull, "null"},
      {Variant::Null(), jkNull, "null"},
  };
  // The same node is reused, so each case also shows that a new value replaces the previous kind.
  // The Currency case holds 12345 raw units of 1/10000, hence 1.2345.
  for (const auto& c : cases) {
    node.SetValue(c.v);
    EXPECT_EQ(node.GetKind(), c.kind) << c.text;
    EXPECT_EQ(node.GetText(), c.text);
  }
  const char* invalid = "Invalid data type assigned to TJSONbase";
  node.SetValue(Variant(3));
  // The type decides, not the size: a 64-bit 5 is refused although it would fit a 32-bit integer.
  EXPECT_EQ(ErrorOf([&] { node.SetValue(Variant(int64_t{5})); }), invalid);
  EXPECT_EQ(ErrorOf([&] { node.SetValue(Variant(TDateTime(45000))); }), invalid);
  EXPECT_EQ(ErrorOf([&] { node.SetValue(Variant(Variant::Array{Variant(1)})); }), invalid);
  EXPECT_EQ(node.GetValue().AsInteger(), 3);  // a refused assignment leaves the value
}

TEST(JSONModel, ReferenceToAContainer) {
  TJSONlist list;
  list.Add()->SetValue(Variant(1));
  TJSONbase node;
  // The node takes its kind from the container it points to, but it cannot write that container's
  // text itself.
  node.SetReference(&list);
  EXPECT_EQ(node.GetKind(), jkList);
  EXPECT_EQ(node.GetReference(), &list);
  EXPECT_EQ(ErrorOf([&] { node.GetText(); }), "Unsupported data type in TJSONbase.Text");
  TJSONobject obj;
  node.SetReference(&obj);
  EXPECT_EQ(node.GetKind(), jkObject);
  TJSONbase scalar;
  EXPECT_EQ(ErrorOf([&] { node.SetReference(&scalar); }), "Only TJSONlist or TJSONobject object can be assigned to TJSONbase");
  // Reassigning never frees the container referred to: it still belongs to its owner.
  node.SetValue(Variant(2));
  EXPECT_EQ(list.GetText(), "[1]");
  // Assigning a plain value also drops the reference.
  EXPECT_EQ(node.GetReference(), nullptr);
}

TEST(JSONModel, MisuseMessages) {
  TJSONbase scalar;
  TJSONlist list;
  TJSONobject obj;
  const char* noIndex = "TJSONbase is not an array and does not support indexes";
  const char* listNames = "TJSONlist use only Integer indexes - not String";
  // Objects give this message too, as the obj.SetValue case below shows.
  const char* noValue = "TJSONlist does not have a value by itself - it is an indexed array";
  const char* emptyName = "Associative arrays do not support empty index";
  struct Case {
    std::function<void()> f;
    std::string want;
  } cases[] = {
      {[&] { scalar.GetItem(0); }, noIndex},
      {[&] { scalar.SetItem(0, nullptr); }, noIndex},
      {[&] { scalar.GetField("a"); }, noIndex},
      {[&] { scalar.SetField("a", nullptr); }, noIndex},
      {[&] { scalar.GetFieldName(0); }, noIndex},
      {[&] { scalar.GetCount(); }, "TJSONbase is not an array and does not have Count property"},
      {[&] { list.GetValue(); }, noValue},
      {[&] { obj.SetValue(Variant(1)); }, noValue},
      {[&] { list.SetField("a", nullptr); }, listNames},
      {[&] { list.GetFieldName(0); }, listNames},
      {[&] { obj.GetField(""); }, emptyName},
      {[&] { obj.SetField("", nullptr); }, emptyName},
      {[&] { obj.Add("", nullptr); }, emptyName},
  };
  // The cases share the three nodes and none may add an item, because the check after the loop
  // needs the list still empty.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ErrorOf(cases[i].f), cases[i].want) << i;

  // GetField on a list: absent while empty, an error once it has items.
  EXPECT_EQ(list.GetField("a"), nullptr);
  list.Add();
  EXPECT_EQ(ErrorOf([&] { list.GetField("a"); }), listNames);
}

TEST(JSONModel, IndexesOutsideTheArray) {
  TJSONlist list;
  for (int i = 0; i < 3; ++i) list.Add()->SetValue(Variant(i));
  // Reading outside the array gives null, whereas SetItem raises an error naming the index and the
  // count.
  EXPECT_EQ(list.GetItem(5), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(ErrorOf([&] { list.SetItem(5, nullptr); }), "Index (5) is outside the array (3)");
  EXPECT_EQ(ErrorOf([&] { list.SetItem(-1, nullptr); }), "Index (-1) is outside the array (3)");
  auto node = std::make_unique<TJSONbase>(&list);
  node->SetValue(Variant("x"));
  // The list takes over the node, and the neighbouring items keep their places.
  list.SetItem(1, std::move(node));
  EXPECT_EQ(list.GetText(), "[0,\"x\",2]");

  TJSONobject obj;
  obj.Add("a");
  // Unlike GetItem, GetFieldName raises an error for a bad index. With one member, 1 is the first
  // index outside.
  EXPECT_EQ(ErrorOf([&] { obj.GetFieldName(1); }), "Index (1) is outside the array (1)");
}

TEST(JSONModel, ListAndObjectBuilding) {
  TJSONlist list;
  TJSONbase* added = list.Add();
  EXPECT_EQ(added->GetParent(), &list);
  EXPECT_EQ(list.GetText(), "[null]");

  TJSONobject obj;
  obj.Add("a")->SetValue(Variant(1));
  obj.SetField("b", std::make_unique<TJSONlist>(&obj));
  auto replacement = std::make_unique<TJSONbase>(&obj);
  replacement->SetValue(Variant(true));
  obj.SetField("a", std::move(replacement));  // replaces in place, keeps the order
  EXPECT_EQ(obj.GetText(), "{\"a\":true,\"b\":[]}");
  EXPECT_EQ(obj.GetCount(), 2);

  // Add does not replace a member of the same name as SetField does. It appends a second one:
  // GetField then finds the newer, while the text shows both.
  obj.Add("b")->SetValue(Variant("second"));
  EXPECT_EQ(obj.GetField("b")->GetValue().AsString(), "second");
  EXPECT_EQ(obj.GetText(), "{\"a\":true,\"b\":[],\"b\":\"second\"}");

  // Clear must empty the name lookup along with the items, or the old "a" would still be found
  // below. The object can be filled again afterwards.
  obj.Clear();
  EXPECT_EQ(obj.GetCount(), 0);
  EXPECT_EQ(obj.GetText(), "{}");
  EXPECT_EQ(obj.GetField("a"), nullptr);
  obj.Add("z");
  EXPECT_EQ(obj.GetText(), "{\"z\":null}");

  list.Clear();
  EXPECT_EQ(list.GetText(), "[]");
}

TEST(JSONModel, ForEachStopsWhenAsked) {
  auto root = ParseJSON("[10,20,30]");
  std::vector<std::string> names;
  root->ForEach([&](const std::string& name, TJSONbase* item, bool& stop) {
    names.push_back(name + ":" + item->GetText());
    // The flag takes effect after the current call, so item 1 is still recorded and item 2 is
    // never visited. List items are named by their index.
    stop = name == "1";
  });
  EXPECT_EQ(names, (std::vector<std::string>{"0:10", "1:20"}));
}

TEST(JSONWriter, StringEscapes) {
  TJSONbase node;
  node.SetWideValue(std::u16string(u"\u0001\t\u00FC"));
  EXPECT_EQ(node.GetText(), "\"\\u0001\\t\\u00FC\"");
  // Checks both edges of the printable range: space and ~ stay as they are, while 0x1F and 0x7F
  // are escaped. The slash is escaped as well, and hex digits are upper case.
  struct Case {
    std::u16string in;
    // Null marks the 600-character case, whose expected text is built in the loop.
    const char* out;
  } cases[] = {
      {u"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {u"\"/\\", "\"\\\"\\/\\\\\""},
      {u" ~", "\" ~\""},
      {std::u16string(1, u'\0') + u"\u001f\u007f", "\"\\u0000\\u001F\\u007F\""},
      {u"\u00e9\u20ac\uffff", "\"\\u00E9\\u20AC\\uFFFF\""},
      {std::u16string(600, u'a'), nullptr},
  };
  for (const auto& c : cases) {
    node.SetWideValue(c.in);
    if (c.out) EXPECT_EQ(node.GetText(), c.out);
    else EXPECT_EQ(node.GetText(), "\"" + std::string(600, 'a') + "\"");
  }
  // Member names are Windows-1252 text, escaped the same way.
  TJSONobject obj;
  // Byte E9 is U+00E9 in Windows-1252.
  obj.Add("a\xE9/");
  EXPECT_EQ(obj.GetText(), "{\"a\\u00E9\\/\":null}");
}

TEST(JSONWriter, TextLongerThanTheBufferStep) {
  // Several 50000-byte steps, and one string longer than a step on its own.
  TJSONlist list;
  for (int i = 0; i < 20000; ++i) list.Add()->SetValue(Variant("item \xE9 " + std::to_string(i)));
  // Each character is written as six bytes, so this string alone takes 360002 bytes with its
  // quotes. The 20000 items before it take 388890 with their commas, and the brackets bring the
  // text to 748894.
  list.Add()->SetWideValue(std::u16string(60000, u'\u00e7'));
  std::string text = list.GetText();
  EXPECT_GT(text.size(), 3 * TJsonTextBuffer::kStep);
  EXPECT_EQ(text.substr(0, 22), "[\"item \\u00E9 0\",\"item");
  EXPECT_EQ(text.substr(text.size() - 8), "\\u00E7\"]");
  auto back = ParseJSON(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetCount(), 20001);
  EXPECT_EQ(back->GetText(), text);
}

TEST(JSONWriter, NumbersInGeneralFifteenDigitForm) {
  // Fifteen digits is the limit for plain form: 1e14 has 15 and prints in full, 1e15 has 16 and
  // gets an exponent. Small values switch between 0.0001 and 0.00001. The sum 0.1 + 0.2 loses its
  // stray last digits and prints as 0.3.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},       {1e20, "1E20"},          {0.0001, "0.0001"},   {0.00001, "1E-5"},
      {1e15, "1E15"},     {1e14, "100000000000000"}, {-0.015, "-0.015"}, {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"}, {123456789012345678.0, "1.23456789012346E17"}, {100000, "100000"},
      {0, "0"},
  };
  TJSONbase node;
  for (const auto& c : cases) {
    // The field is a double, so 100000 and 0 also take the float path and must print without a
    // decimal point.
    node.SetValue(Variant(c.v));
    EXPECT_EQ(node.GetText(), c.text);
  }
  // Integers print in full, with no leading zeros.
  auto list = ParseJSON("[2147483647,-2147483647,0,-7]");
  EXPECT_EQ(list->GetText(), "[2147483647,-2147483647,0,-7]");
}
