// No exception crosses the Qt event loop: code that Qt calls outside a
// control's own events goes through the one guard (GuardEvent,
// GuardEventFilter), which shows what was raised and lets the loop go on.
// In the client framework and the platform's controls, the whole body of
// every event filter is `return GuardEventFilter(...)`, and the whole body of
// every lambda connected to a signal, run by QTimer::singleShot or queued by
// QMetaObject::invokeMethod is `GuardEvent(...)`; a member function may be
// connected only when it is Qt's own (QEventLoop::quit). Virtual event
// handlers of widgets that are not the platform's controls are not seen here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The text with comments blanked and string and character literals emptied
// (quotes kept), line breaks kept, so that positions and lines stay.
std::string CodeOnly(const std::string& text) {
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
size_t Closing(const std::string& code, size_t open) {
  int depth = 0;
  for (size_t i = open; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i;
  }
  return std::string::npos;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Whether a body (between its braces) is one statement: `call(...)`, preceded
// by `prefix` ("" or "return").
bool IsOnlyCall(const std::string& body, const std::string& prefix, const std::string& call) {
  static const std::regex head_re(R"(^\s*(return\s+)?(\w+)\s*\()");
  std::smatch m;
  if (!std::regex_search(body, m, head_re)) return false;
  if (m[1].matched != !prefix.empty() || m[2].str() != call) return false;
  const size_t close = Closing(body, size_t(m.position(0) + m.length(0) - 1));
  return close != std::string::npos && Trim(body.substr(close + 1)) == ";";
}

// The arguments of the call whose "(" is at `open`, split at its own commas.
std::vector<std::string> Arguments(const std::string& code, size_t open, size_t close) {
  std::vector<std::string> args;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i < close; ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      args.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  args.push_back(code.substr(start, close - start));
  return args;
}

// What is wrong with the function Qt will call (an argument of connect,
// singleShot or invokeMethod), or empty.
std::string FunctorProblem(const std::string& arg) {
  const std::string f = Trim(arg);
  if (f.starts_with("[")) {
    const size_t captures_end = Closing(f, 0);
    const size_t open = captures_end == std::string::npos ? std::string::npos : f.find('{', captures_end);
    const size_t close = open == std::string::npos ? std::string::npos : Closing(f, open);
    if (close == std::string::npos) return "a lambda the check cannot read";
    if (!IsOnlyCall(f.substr(open + 1, close - open - 1), "", "GuardEvent"))
      return "a lambda whose body is not one GuardEvent(...)";
    return {};
  }
  static const std::regex qt_member(R"(^&\s*(::)?Q\w*\s*::\s*\w+$)");
  if (std::regex_match(f, qt_member)) return {};
  return "calls " + f + " unguarded: give it a lambda whose body is one GuardEvent(...)";
}

// "LINE: problem" for each unguarded filter, lambda or queued call of `text`.
std::vector<std::string> UnguardedEntries(const std::string& text) {
  const std::string code = CodeOnly(text);
  std::vector<std::string> found;
  auto report = [&](size_t at, const std::string& what) {
    const long line = std::count(code.begin(), code.begin() + long(at), '\n') + 1;
    found.push_back(std::to_string(line) + ": " + what);
  };
  // Event filters with a body.
  static const std::regex filter_re(R"(\bbool\s+(\w+\s*::\s*)?eventFilter\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), filter_re); it != std::sregex_iterator(); ++it) {
    const size_t open = size_t(it->position(0) + it->length(0) - 1);
    const size_t params_end = Closing(code, open);
    if (params_end == std::string::npos) continue;
    const size_t next = code.find_first_of(";{", params_end);
    if (next == std::string::npos || code[next] == ';') continue;  // a declaration
    const size_t close = Closing(code, next);
    if (close == std::string::npos || !IsOnlyCall(code.substr(next + 1, close - next - 1), "return", "GuardEventFilter"))
      report(size_t(it->position(0)), "an event filter whose body is not one return GuardEventFilter(...)");
  }
  // Functions Qt calls later: connected to a signal, run by a timer, queued.
  static const std::regex call_re(R"(\b(connect|singleShot|invokeMethod)\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), call_re); it != std::sregex_iterator(); ++it) {
    const size_t open = size_t(it->position(0) + it->length(0) - 1);
    const size_t close = Closing(code, open);
    if (close == std::string::npos) continue;
    std::vector<std::string> args = Arguments(code, open, close);
    // A connection type at the end is not the function.
    while (args.size() > 1 && Trim(args.back()).starts_with("Qt::")) args.pop_back();
    const std::string kind = (*it)[1].str();
    if (kind == "connect" && args.size() < 3) continue;  // not QObject::connect
    if (std::string problem = FunctorProblem(args.back()); !problem.empty()) report(size_t(it->position(0)), kind + ": " + problem);
  }
  return found;
}

TEST(EventGuards, TheCheckFindsEachUnguardedEntry) {
  const struct {
    const char* source;
    std::vector<std::string> found;
  } cases[] = {
      {"bool T::eventFilter(QObject* o, QEvent* e) {\n  return GuardEventFilter([&] { return Work(e); });\n}\n", {}},
      {"bool T::eventFilter(QObject* o, QEvent* e) {\n  Work(e);\n  return false;\n}\n",
       {"1: an event filter whose body is not one return GuardEventFilter(...)"}},
      {"class A {\n  bool eventFilter(QObject* o, QEvent* e) override;\n  bool eventFilter2();\n};\n", {}},
      {"struct H {\n  bool eventFilter(QObject* o, QEvent* e) override { return o == w && fn(e); }\n};\n",
       {"2: an event filter whose body is not one return GuardEventFilter(...)"}},
      {"bool T::eventFilter(QObject* o, QEvent* e) {\n  return GuardEventFilter([&] { return 1; }) || Other();\n}\n",
       {"1: an event filter whose body is not one return GuardEventFilter(...)"}},
      {"QObject::connect(b, &QAbstractButton::clicked, this, [this] { GuardEvent([this] { Click(); }); });\n", {}},
      {"QObject::connect(b, &QAbstractButton::clicked, this, [this] {\n  if (!busy_) GuardEvent([this] { Click(); });\n});\n",
       {"1: connect: a lambda whose body is not one GuardEvent(...)"}},
      {"connect(t, &QTimer::timeout, [this]() mutable { Fire(); });\n",
       {"1: connect: a lambda whose body is not one GuardEvent(...)"}},
      {"QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);\n", {}},
      {"QObject::connect(b, &QAbstractButton::clicked, this, &TForm::Clicked);\n",
       {"1: connect: calls &TForm::Clicked unguarded: give it a lambda whose body is one GuardEvent(...)"}},
      {"QObject::disconnect(focus_watch_);\nQObject::disconnect(a, nullptr, b, nullptr);\n", {}},
      {"QTimer::singleShot(0, this, [this] {\n  if (IsOpen()) ViewClick();\n});\n",
       {"1: singleShot: a lambda whose body is not one GuardEvent(...)"}},
      {"QTimer::singleShot(0, &loop, [fn] { GuardEvent([&] { fn(); }); });\n", {}},
      {"QMetaObject::invokeMethod(\n    app, [s] { s->Finish(); }, Qt::QueuedConnection);\n",
       {"1: invokeMethod: a lambda whose body is not one GuardEvent(...)"}},
      {"QMetaObject::invokeMethod(app, [s] { GuardEvent([&] { s->Finish(); }); }, Qt::QueuedConnection);\n", {}},
      // Comments and texts are no code.
      {"// connect(a, &A::b, this, [] { Work(); });\nconst char* t = \"singleShot(0, [] { x(); })\";\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(UnguardedEntries(c.source), c.found) << c.source;
}

TEST(EventGuards, EveryEntryQtCallsInTheClientAndThePlatformsControlsIsGuarded) {
  const fs::path root = ORV_SOURCE_DIR;
  std::ostringstream found;
  int files = 0;
  for (const char* top : {"client", "platform/vcl"}) {
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      const std::string name = p.filename().string();
      if (it->is_directory() && (name == "tests" || name == "xvfb_tests")) {
        it.disable_recursion_pending();  // test code drives Qt as it likes
        continue;
      }
      if (!it->is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      std::ifstream in(p, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      ++files;
      for (const std::string& f : UnguardedEntries(text)) found << fs::relative(p, root).string() << ":" << f << "\n";
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_EQ(found.str(), "");
}

}  // namespace
