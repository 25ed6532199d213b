// The code base's one text encoding: a string or character literal in a C++
// source holds only ASCII bytes; every other character is written as a
// Windows-1252 escape ("\xE7"). A literal typed in UTF-8 would show as two
// wrong characters ("Ã§") wherever the system shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lines (1-based) of `text` where a string or character literal holds a byte
// above 127. Comments are skipped; raw strings are read to their delimiter.
std::vector<int> NonAsciiLiteralLines(const std::string& text) {
  std::vector<int> lines;
  int line = 1;
  auto mark = [&] {
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
      --i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      for (i += 2; i + 1 < n && !(text[i] == '*' && text[i + 1] == '/'); ++i)
        if (text[i] == '\n') ++line;
      ++i;
    } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_') ||
                text[i - 1] == '8' || text[i - 1] == 'L' || text[i - 1] == 'u' || text[i - 1] == 'U')) {
      size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string end = ")" + text.substr(i + 2, open - i - 2) + "\"";
      size_t close = text.find(end, open);
      if (close == std::string::npos) close = n;
      for (size_t j = open; j < close; ++j) {
        if (text[j] == '\n') ++line;
        else if (static_cast<unsigned char>(text[j]) > 127) mark();
      }
      i = close + end.size() - 1;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      // A quote after a hex digit is a digit separator (0x1'000), not a literal.
      for (++i; i < n && text[i] != c && text[i] != '\n'; ++i) {
        if (text[i] == '\\') ++i;
        else if (static_cast<unsigned char>(text[i]) > 127) mark();
      }
    }
  }
  return lines;
}

TEST(SourceText, TheScannerFindsOnlyLiteralsOutsideComments) {
  const struct {
    const char* source;
    std::vector<int> lines;
  } cases[] = {
      {"const char* a = \"Pr\xC3\xB3ximo\";\n", {1}},
      {"// Pr\xC3\xB3ximo\nint x;\n/* \xC3\xA9\n */ const char* b = \"\\xE9\";\n", {}},
      {"int n = 0x1'000; char c = '\xE9';\n", {1}},
      {"auto r = R\"(\n\xC3\xA9)\";\nauto s = \"ok\";\n", {2}},
      {"auto q = \"a\\\"\xC3\xA9\";\n", {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(NonAsciiLiteralLines(c.source), c.lines) << c.source;
}

TEST(SourceText, EveryLiteralInTheTreeIsWrittenInTheCodeBasesEncoding) {
  const fs::path root = ORV_SOURCE_DIR;
  std::ostringstream found;
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (it->is_directory() && (name == "build" || name[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = p.extension().string();
    if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    for (int line : NonAsciiLiteralLines(text)) found << fs::relative(p, root).string() << ":" << line << "\n";
  }
  EXPECT_GT(files, 100);
  EXPECT_EQ(found.str(), "") << "literals with bytes outside ASCII: write them as \\x escapes";
}

}  // namespace
