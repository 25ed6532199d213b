// Reading the tree's C++ sources for the checks that look at code: the code
// with comments and literals blanked, brackets, call arguments, the classes
// declared with their bases, and the product's sources under some folders.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace source_scan {

namespace fs = std::filesystem;

// The text with comments blanked and string and character literals emptied
// (quotes kept), line breaks kept, so that positions and lines stay.
inline std::string CodeOnly(const std::string& text) {
  std::string out = text;
  const size_t n = text.size();
  auto blank = [&](size_t from, size_t to) {
    for (size_t j = from; j < to && j < n; ++j)
      if (out[j] != '\n') out[j] = ' ';
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) end = n;
      blank(i, end);
      i = end - 1;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      blank(i, end);
      i = end - 1;
    } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string end = ")" + text.substr(i + 2, open - i - 2) + "\"";
      size_t close = text.find(end, open);
      close = close == std::string::npos ? n : close + end.size();
      blank(i + 1, close);
      i = close - 1;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      size_t j = i + 1;
      while (j < n && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j;
    }
  }
  return out;
}

// The position of the bracket closing the one at `open`, or npos.
inline size_t Closing(const std::string& code, size_t open) {
  int depth = 0;
  for (size_t i = open; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i;
  }
  return std::string::npos;
}

inline std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The pieces between `open` and `close` split at `separator` outside brackets.
inline std::vector<std::string> SplitTop(const std::string& code, size_t open, size_t close, char separator) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i < close; ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == separator && depth == 0) {
      parts.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(code.substr(start, close - start));
  return parts;
}

// The arguments of the call whose "(" is at `open`, split at its own commas.
inline std::vector<std::string> Arguments(const std::string& code, size_t open, size_t close) {
  return SplitTop(code, open, close, ',');
}

inline long LineAt(const std::string& code, size_t at) {
  return std::count(code.begin(), code.begin() + long(at), '\n') + 1;
}

// One source: its name (for reports) and its code (CodeOnly).
struct TSource {
  std::string Name;
  std::string Code;
};

inline TSource Source(const std::string& name, const std::string& text) { return {name, CodeOnly(text)}; }

// The .cpp and .h files under each folder of `tops` (relative to the tree),
// leaving out test folders: test code drives Qt and recordsets as it likes.
inline std::vector<TSource> ProductSources(const std::vector<std::string>& tops) {
  const fs::path root = ORV_SOURCE_DIR;
  std::vector<TSource> sources;
  for (const std::string& top : tops) {
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      const std::string name = p.filename().string();
      if (it->is_directory() && (name == "tests" || name == "xvfb_tests")) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      std::ifstream in(p, std::ios::binary);
      sources.push_back(Source(fs::relative(p, root).string(), std::string((std::istreambuf_iterator<char>(in)), {})));
    }
  }
  return sources;
}

// A class or struct declared with bases, and where its body lies.
struct TClassHead {
  std::string Name;
  std::vector<std::string> Bases;  // the names, without access, namespaces or template arguments
  size_t File = 0;                 // index into the sources
  size_t Open = 0, Close = 0;      // its braces
};

inline std::vector<TClassHead> ClassHeads(const std::vector<TSource>& sources) {
  static const std::regex head_re(R"(\b(class|struct)\s+(\w+)(\s+final)?\s*(:\s*[^{;()]*)?\{)");
  static const std::regex base_re(R"((\w+)\s*(<.*>)?\s*$)");
  std::vector<TClassHead> heads;
  for (size_t f = 0; f < sources.size(); ++f) {
    const std::string& code = sources[f].Code;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), head_re); it != std::sregex_iterator(); ++it) {
      TClassHead h;
      h.Name = (*it)[2].str();
      h.File = f;
      h.Open = size_t(it->position(0) + it->length(0) - 1);
      h.Close = Closing(code, h.Open);
      if (h.Close == std::string::npos) continue;
      if ((*it)[4].matched) {
        const std::string bases = (*it)[4].str().substr(1);
        size_t start = 0;
        int depth = 0;
        for (size_t i = 0; i <= bases.size(); ++i) {
          if (i < bases.size() && bases[i] == '<') ++depth;
          else if (i < bases.size() && bases[i] == '>') --depth;
          if (i == bases.size() || (bases[i] == ',' && depth == 0)) {
            std::smatch m;
            const std::string one = Trim(bases.substr(start, i - start));
            if (std::regex_search(one, m, base_re)) h.Bases.push_back(m[1].str());
            start = i + 1;
          }
        }
      }
      heads.push_back(std::move(h));
    }
  }
  return heads;
}

// The names of the classes that have, themselves or through their bases, a
// base for which `is_root` holds.
template <class F>
std::set<std::string> Descendants(const std::vector<TClassHead>& heads, F is_root) {
  std::set<std::string> found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const TClassHead& h : heads)
      if (!found.count(h.Name) &&
          std::any_of(h.Bases.begin(), h.Bases.end(), [&](const std::string& b) { return is_root(b) || found.count(b); })) {
        found.insert(h.Name);
        grew = true;
      }
  }
  return found;
}

// The innermost class whose body holds the position, or null.
inline const TClassHead* EnclosingClass(const std::vector<TClassHead>& heads, size_t file, size_t at) {
  const TClassHead* best = nullptr;
  for (const TClassHead& h : heads)
    if (h.File == file && h.Open < at && at < h.Close && (!best || h.Open > best->Open)) best = &h;
  return best;
}

}  // namespace source_scan
