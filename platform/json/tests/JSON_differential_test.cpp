// Our parser against a reference parser on documents both accept: the same
// tree with the same values; and our writer's text read back by the reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "platform/json/JSON.h"
#include "platform/rtl/text.h"

using ordered_json = nlohmann::ordered_json;

namespace {
// Rewrites every non-ASCII character of a UTF-8 document as \u escapes, so that
// both parsers read the same characters (ours reads single-byte text).
std::string EscapeNonAscii(const std::string& utf8) {
  std::string out;
  // Holds a backslash, the u, four hex digits and the terminating zero, 7 bytes; callers pass at
  // most 0xFFFF.
  char buf[8];
  auto escape = [&](unsigned v) {
    std::snprintf(buf, sizeof buf, "\\u%04X", v);
    out += buf;
  };
  // The input must be well-formed UTF-8, because continuation bytes are taken by count. JSON
  // allows non-ASCII characters only inside strings, where an escape stands for the same
  // character.
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Strips the length marker from the lead byte. For C3 A9, len is 2 and the mask 0x1F, leaving
    // 3; the next byte adds 0x29, giving 0xE9.
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<size_t>(len);
    if (cp >= 0x10000) {
      // Characters above 0xFFFF need a surrogate pair. U+1F600 becomes 0xF600 here, then D83D from
      // the upper bits and DE00 from the lower ten.
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    } else {
      escape(cp);
    }
  }
  return out;
}

// Compares our node with the reference node; rounded allows for the 15
// significant digits of our writer's floats.
void ExpectSame(const TJSONbase* ours, const ordered_json& ref, const std::string& path, bool rounded = false) {
  // A failed ASSERT leaves only this call, so a parent node still goes on to compare its other
  // children.
  ASSERT_NE(ours, nullptr) << path;
  switch (ours->GetKind()) {
    case jkNull:
      EXPECT_TRUE(ref.is_null()) << path;
      break;
    case jkBoolean:
      ASSERT_TRUE(ref.is_boolean()) << path;
      EXPECT_EQ(ours->GetValue().AsBoolean(), ref.get<bool>()) << path;
      break;
    case jkInteger:
      ASSERT_TRUE(ref.is_number_integer()) << path;
      EXPECT_EQ(ours->GetValue().AsInteger(), ref.get<int64_t>()) << path;
      break;
    case jkFloat: {
      // Accepts reference integers too, because whole numbers too large for our integer kind
      // arrive here as floats.
      ASSERT_TRUE(ref.is_number()) << path;
      double mine = ours->GetValue().AsFloat(), theirs = ref.get<double>();
      // Rounding to 15 significant digits shifts a value by at most 5e-15 of its size, so 1e-14
      // leaves room. For zero the tolerance is zero.
      if (rounded) EXPECT_NEAR(mine, theirs, std::abs(theirs) * 1e-14) << path;
      else EXPECT_EQ(mine, theirs) << path;
      // Whole numbers are integers for us only within the signed 32-bit range.
      if (ref.is_number_integer() && !rounded) {
        // Checked only on the exact pass: the writer may print a float such as 1e+2 as 100, which
        // the reference then reads as an integer.
        EXPECT_TRUE(mine > 2147483647.0 || mine < -2147483647.0) << path;
      }
      break;
    }
    case jkString:
      ASSERT_TRUE(ref.is_string()) << path;
      EXPECT_EQ(Utf16ToUtf8(ours->GetWideValue()), ref.get<std::string>()) << path;
      break;
    case jkList: {
      ASSERT_TRUE(ref.is_array()) << path;
      // Must stop on a mismatch, since the loop indexes the reference by our count.
      ASSERT_EQ(static_cast<size_t>(ours->GetCount()), ref.size()) << path;
      for (int i = 0; i < ours->GetCount(); ++i)
        ExpectSame(ours->GetItem(i), ref[static_cast<size_t>(i)], path + "[" + std::to_string(i) + "]", rounded);
      break;
    }
    case jkObject: {
      ASSERT_TRUE(ref.is_object()) << path;
      ASSERT_EQ(static_cast<size_t>(ours->GetCount()), ref.size()) << path;
      int i = 0;
      // Members are paired by position, not looked up by name. ordered_json keeps document order,
      // so this also proves that our order is the same.
      for (auto it = ref.begin(); it != ref.end(); ++it, ++i) {
        EXPECT_EQ(Cp1252ToUtf8(ours->GetFieldName(i)), it.key()) << path;
        ExpectSame(ours->GetItem(i), it.value(), path + "." + it.key(), rounded);
      }
      break;
    }
  }
}

void ExpectBothAgree(const std::string& ascii_doc) {
  // The reference throws on invalid text, which fails the test before our parser runs.
  ordered_json ref = ordered_json::parse(ascii_doc);
  auto ours = ParseJSON(ascii_doc);
  ExpectSame(ours.get(), ref, "$");
  // Also keeps a null tree from being dereferenced below. It sees every earlier failure of the
  // running test, so after one bad document the later ones get only the first comparison.
  if (::testing::Test::HasFailure()) return;
  // Our writer's text is valid JSON that reads back to the same tree.
  std::string written = ours->GetText();
  // Bytes above 127 fail whether char is signed or not: they are either negative or greater than
  // 126.
  for (char c : written) ASSERT_TRUE(c >= 32 && c <= 126) << "writer output is not printable ASCII";
  ExpectSame(ours.get(), ordered_json::parse(written), "written$", true);
  // And our own parser reads it back to the same text.
  EXPECT_EQ(ParseJSON(written)->GetText(), written);
}

// Random strict JSON that both parsers accept: unique member names made of
// characters Windows-1252 can hold, no duplicate keys, numbers in every range.
class Generator {
public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string out;
    Container(out, 0);
    return out;
  }

private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  void Blank(std::string& out) {
    static const char* blanks[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += blanks[Pick(7)];
  }

  void Container(std::string& out, int depth) {
    bool object = Pick(2) == 0;
    // Containers at depth 5 are always empty, which ends the recursion. Others hold 0 to 5 items.
    int n = depth > 4 ? 0 : Pick(6);
    out += object ? '{' : '[';
    for (int i = 0; i < n; ++i) {
      if (i) out += ',';
      Blank(out);
      if (object) {
        out += '"';
        // The position alone makes the name unique, so the optional suffixes below cannot cause
        // duplicates.
        out += "k" + std::to_string(i);
        if (Pick(3) == 0) out += "\\u00e7\\u00c3\\/\\\"";  // escaped characters in a name
        if (Pick(4) == 0) out += "\\u20ac";
        out += "\":";
        Blank(out);
      }
      Value(out, depth + 1);
      Blank(out);
    }
    out += object ? '}' : ']';
  }

  void Value(std::string& out, int depth) {
    // Four of the nine picks give numbers and only one nests, so documents stay small.
    switch (Pick(9)) {
      case 0: out += "null"; break;
      case 1: out += Pick(2) ? "true" : "false"; break;
      case 2: Container(out, depth); break;
      case 3: case 4: String(out); break;
      default: Number(out); break;
    }
  }

  void String(std::string& out) {
    // A surrogate pair is a single piece, so no lone surrogate is ever produced. The brackets,
    // colon and comma check that structural characters inside a string are taken as text.
    static const char* pieces[] = {"a", "Z", " ", "0", "~", "\\n", "\\t", "\\b", "\\f", "\\r", "\\\"", "\\\\",
                                   "\\/", "\\u00e9", "\\u20AC", "\\u0000", "\\u001f", "\\uFFFD", "\\ud83d\\ude00",
                                   "\\u4e2d", "\\u0100", "{", "]", ":", ","};
    out += '"';
    for (int n = Pick(8); n > 0; --n) out += pieces[Pick(static_cast<int>(std::size(pieces)))];
    out += '"';
  }

  void Number(std::string& out) {
    std::ostringstream s;
    switch (Pick(8)) {
      case 0: s << Pick(10); break;
      // The upper bound is one past the largest signed 32-bit value.
      case 1: s << std::uniform_int_distribution<int64_t>(-2147483648LL, 2147483648LL)(rng_); break;
      case 2: s << std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng_); break;
      case 3: s << (Pick(2) ? "2147483647" : "-2147483648"); break;
      case 4: s << "123456789012345678901234567890"; break;
      case 5: s << (Pick(2) ? "-" : "") << Pick(1000) << "." << Pick(100000); break;
      // The largest result is 99.9e+299, still within the range of a double.
      case 6: s << Pick(100) << "." << Pick(10) << (Pick(2) ? "e" : "E") << (Pick(3) ? "-" : "+") << Pick(300); break;
      default: {
        // Shortest text of a random double: exercises correct rounding.
        double d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng_) * std::pow(10.0, Pick(40) - 20);
        s << nlohmann::json(d).dump();
      }
    }
    out += s.str();
  }

  std::mt19937 rng_;
};
}  // namespace

TEST(JSONDifferential, RandomDocumentsGiveTheSameTree) {
  // A fixed seed repeats the same documents on each run, though another standard library may draw
  // different ones, as the distributions are implementation-defined.
  Generator gen(20261214);
  for (int i = 0; i < 600; ++i) {
    std::string doc = gen.Document();
    SCOPED_TRACE(doc);
    ExpectBothAgree(doc);
    // Stops at the first bad document, whose text the trace prints.
    if (HasFailure()) break;
  }
}

TEST(JSONDifferential, HandWrittenCorners) {
  // Covers signed zeros, the edges of the 32-bit and 64-bit integer ranges, the smallest and
  // near-largest doubles and the outermost surrogate pairs. The last name uses the five codes that
  // Windows-1252 leaves unassigned, which must still come back unchanged.
  const char* docs[] = {
      "[]", "{}", "[[[]]]", "[0,-0,0.0,-0.0,1e0,1E-0,1e+2]",
      "[2147483647,2147483648,-2147483647,-2147483648,9223372036854775807,-9223372036854775808]",
      "[18446744073709551615,18446744073709551616]", "[4.9e-324,1.797693134862e308,2.2250738585072014e-308]",
      "[0.1,0.2,0.30000000000000004,123456789.123456789]",
      "{\"a\":{\"b\":{\"c\":[null,true,false,\"\"]}}}", "[\"\\ud800\\udc00\",\"\\udbff\\udfff\"]",
      "{\"\\u0081\\u008d\\u008f\\u0090\\u009d\":1}",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    ExpectBothAgree(doc);
  }
}

TEST(JSONDifferential, BenchmarkDocuments) {
  std::filesystem::path dir = std::filesystem::path(ORV_SHARED_DIR) / "bench-data" / "json";
  // A missing directory skips the test, but a missing file inside an existing directory fails it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared bench data not found at " << dir;
  for (const char* name : {"twitter.json", "citm_catalog.json"}) {
    SCOPED_TRACE(name);
    // Binary mode keeps the platform from translating line ends.
    std::ifstream f(dir / name, std::ios::binary);
    ASSERT_TRUE(f) << name;
    std::stringstream ss;
    ss << f.rdbuf();
    ExpectBothAgree(EscapeNonAscii(ss.str()));
  }
}
