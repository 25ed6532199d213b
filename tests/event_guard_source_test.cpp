// No exception crosses the Qt event loop: code that Qt calls outside a
// control's own events goes through the one guard (GuardEvent,
// GuardEventFilter), which shows what was raised and lets the loop go on.
// In the client framework, the platform's controls and the host programs and
// libraries, the whole body of every event filter and of every overridden
// event() is `return GuardEventFilter(...)`; the whole body of every lambda
// connected to a signal, run by QTimer::singleShot or callOnTimeout or queued
// by QMetaObject::invokeMethod is `GuardEvent(...)`, and so is the body of
// every virtual event handler (paintEvent, mousePressEvent ...) of a widget
// that is not one of the platform's controls (those run inside the control's
// own guarded event()). A member function may be connected only when it is
// Qt's own and no class of ours overrides it (QEventLoop::quit, not
// QDialog::accept of a dialog that checks its fields). The host's stand-ins
// for outside libraries, which do not link the platform's controls, may
// guard with a body that is one try block ending in catch (...), and a lambda
// of theirs may be one call of a function of theirs defined noexcept.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/source_scan.h"

namespace {

using namespace source_scan;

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

// Whether a body is one try block whose last handler is catch (...) and
// throws nothing on.
bool IsOnlyTryCatchAll(const std::string& body) {
  const std::string b = Trim(body);
  if (!b.starts_with("try")) return false;
  size_t at = b.find('{');
  size_t close = at == std::string::npos ? at : Closing(b, at);
  std::string last_handler;
  while (close != std::string::npos) {
    static const std::regex catch_re(R"(^\s*catch\s*\()");
    std::smatch m;
    const std::string rest = b.substr(close + 1);
    if (!std::regex_search(rest, m, catch_re)) return Trim(rest).empty() && !last_handler.empty() &&
                                                      last_handler.find("...") != std::string::npos;
    const size_t params = close + 1 + size_t(m.position(0) + m.length(0) - 1);
    const size_t params_end = Closing(b, params);
    if (params_end == std::string::npos) return false;
    last_handler = b.substr(params, params_end - params + 1);
    at = b.find('{', params_end);
    close = at == std::string::npos ? at : Closing(b, at);
    if (close != std::string::npos && std::regex_search(b.substr(at, close - at), std::regex(R"(\bthrow\b)")))
      return false;
  }
  return false;
}

// Whether a body is one call of a function that `code` defines noexcept:
// nothing it raises leaves it.
bool IsOnlyNoexceptCall(const std::string& body, const std::string& code) {
  static const std::regex head_re(R"(^\s*(\w+)\s*\()");
  std::smatch m;
  if (!std::regex_search(body, m, head_re) || !IsOnlyCall(body, "", m[1].str())) return false;
  const std::regex def_re(R"(\b)" + m[1].str() + R"(\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), def_re); it != std::sregex_iterator(); ++it) {
    const size_t close = Closing(code, size_t(it->position(0) + it->length(0) - 1));
    static const std::regex noexcept_re(R"(^\s*(const\s*)?noexcept\s*\{)");
    if (close != std::string::npos && std::regex_search(code.substr(close + 1, 40), noexcept_re)) return true;
  }
  return false;
}

// What the whole tree tells about each source: which classes are plain Qt
// widgets or objects (not under a class whose event() is final, as the
// platform's controls are) and which Qt members a class of ours overrides.
struct TTree {
  std::vector<TClassHead> heads;
  std::set<std::string> qt_classes, plain_qt_classes, overridden;
};

TTree ReadTree(const std::vector<TSource>& sources) {
  TTree t;
  t.heads = ClassHeads(sources);
  auto is_qt = [](const std::string& b) { return b.size() > 1 && b[0] == 'Q' && std::isupper(b[1]); };
  t.qt_classes = Descendants(t.heads, is_qt);
  static const std::regex final_event_re(R"(\bbool\s+event\s*\([^)]*\)\s*final\b)");
  std::set<std::string> guarded_roots;
  for (const TClassHead& h : t.heads) {
    const std::string body = sources[h.File].Code.substr(h.Open, h.Close - h.Open);
    if (std::regex_search(body, final_event_re)) guarded_roots.insert(h.Name);
  }
  const std::set<std::string> guarded = Descendants(t.heads, [&](const std::string& b) { return guarded_roots.count(b) > 0; });
  for (const std::string& c : t.qt_classes)
    if (!guarded_roots.count(c) && !guarded.count(c)) t.plain_qt_classes.insert(c);
  // Members of Qt's (their names start in lower case) that a class of ours overrides.
  static const std::regex member_re(R"(\b([a-z]\w*)\s*\()");
  static const std::regex marks_re(R"(^[^{;=]*\b(override|final)\b)");
  for (const TClassHead& h : t.heads) {
    if (!t.qt_classes.count(h.Name)) continue;
    const std::string& code = sources[h.File].Code;
    const std::string body = code.substr(h.Open, h.Close - h.Open);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), member_re); it != std::sregex_iterator(); ++it) {
      const size_t params = size_t(it->position(0) + it->length(0) - 1);
      const size_t end = Closing(body, params);
      if (end == std::string::npos) continue;
      if (std::regex_search(body.substr(end + 1, 80), marks_re)) t.overridden.insert((*it)[1].str());
    }
  }
  return t;
}

// What is wrong with the function Qt will call (an argument of connect,
// singleShot, callOnTimeout or invokeMethod), or empty.
std::string FunctorProblem(const std::string& arg, const TTree& tree, bool own_catch, const std::string& code) {
  const std::string f = Trim(arg);
  if (f.starts_with("[")) {
    const size_t captures_end = Closing(f, 0);
    const size_t open = captures_end == std::string::npos ? std::string::npos : f.find('{', captures_end);
    const size_t close = open == std::string::npos ? std::string::npos : Closing(f, open);
    if (close == std::string::npos) return "a lambda the check cannot read";
    const std::string body = f.substr(open + 1, close - open - 1);
    if (!IsOnlyCall(body, "", "GuardEvent") &&
        !(own_catch && (IsOnlyTryCatchAll(body) || IsOnlyNoexceptCall(body, code))))
      return "a lambda whose body is not one GuardEvent(...)";
    return {};
  }
  static const std::regex qt_member(R"(^&\s*(::)?Q\w*\s*::\s*(\w+)$)");
  std::smatch m;
  if (std::regex_match(f, m, qt_member)) {
    if (!tree.overridden.count(m[2].str())) return {};
    return "calls " + f + ", which a class of ours overrides, unguarded: give it a lambda whose body is one GuardEvent(...)";
  }
  return "calls " + f + " unguarded: give it a lambda whose body is one GuardEvent(...)";
}

// "NAME:LINE: problem" (or "LINE: problem" for a source without a name) for
// each unguarded filter, event(), event handler, lambda or queued call.
std::vector<std::string> UnguardedEntries(const std::vector<TSource>& sources) {
  const TTree tree = ReadTree(sources);
  std::vector<std::string> found;
  for (size_t file = 0; file < sources.size(); ++file) {
    const std::string& name = sources[file].Name;
    const std::string& code = sources[file].Code;
    const bool own_catch = name.starts_with("host/libs/");
    auto report = [&](size_t at, const std::string& what) {
      found.push_back((name.empty() ? "" : name + ":") + std::to_string(LineAt(code, at)) + ": " + what);
    };
    // Functions Qt calls with the event: filters, event() and the handlers
    // event() hands on to. The body of a definition (not a declaration).
    static const std::regex handler_re(R"(\b(void|bool)\s+(?:(\w+)\s*::\s*)?(eventFilter|event|[a-z]\w*Event)\s*\()");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), handler_re); it != std::sregex_iterator(); ++it) {
      const size_t open = size_t(it->position(0) + it->length(0) - 1);
      const size_t params_end = Closing(code, open);
      if (params_end == std::string::npos) continue;
      const size_t next = code.find_first_of(";{=", params_end);
      if (next == std::string::npos || code[next] != '{') continue;  // a declaration
      const size_t close = Closing(code, next);
      const std::string body = close == std::string::npos ? std::string() : code.substr(next + 1, close - next - 1);
      const std::string handler = (*it)[3].str();
      const bool filter_like = handler == "eventFilter" || handler == "event";
      if (filter_like) {
        if (!IsOnlyCall(body, "return", "GuardEventFilter") && !(own_catch && IsOnlyTryCatchAll(body)))
          report(size_t(it->position(0)), "an " + std::string(handler == "event" ? "event()" : "event filter") +
                                               " whose body is not one return GuardEventFilter(...)");
        continue;
      }
      std::string owner = (*it)[2].str();
      if (owner.empty())
        if (const TClassHead* h = EnclosingClass(tree.heads, file, size_t(it->position(0)))) owner = h->Name;
      if (!tree.plain_qt_classes.count(owner)) continue;  // a control's handler runs inside its guarded event()
      if (!IsOnlyCall(body, "", "GuardEvent") && !(own_catch && IsOnlyTryCatchAll(body)))
        report(size_t(it->position(0)), "a handler " + handler + " of a plain Qt class whose body is not one GuardEvent(...)");
    }
    // Functions Qt calls later: connected to a signal, run by a timer, queued.
    static const std::regex call_re(R"(\b(connect|singleShot|callOnTimeout|invokeMethod)\s*\()");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), call_re); it != std::sregex_iterator(); ++it) {
      const size_t open = size_t(it->position(0) + it->length(0) - 1);
      const size_t close = Closing(code, open);
      if (close == std::string::npos) continue;
      std::vector<std::string> args = Arguments(code, open, close);
      // A connection type at the end is not the function.
      while (args.size() > 1 && Trim(args.back()).starts_with("Qt::")) args.pop_back();
      const std::string kind = (*it)[1].str();
      // Not QObject::connect (a socket's connect names no signal).
      if (kind == "connect" && (args.size() < 3 || !(Trim(args[1]).starts_with("&") || Trim(args[1]).starts_with("SIGNAL"))))
        continue;
      if (std::string problem = FunctorProblem(args.back(), tree, own_catch, code); !problem.empty())
        report(size_t(it->position(0)), kind + ": " + problem);
    }
  }
  return found;
}

// The same for one source without a name.
std::vector<std::string> UnguardedEntries(const std::string& text) { return UnguardedEntries({Source("", text)}); }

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
      {"if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) Use(fd);\n", {}},
      {"QTimer::singleShot(0, this, [this] {\n  if (IsOpen()) ViewClick();\n});\n",
       {"1: singleShot: a lambda whose body is not one GuardEvent(...)"}},
      {"QTimer::singleShot(0, &loop, [fn] { GuardEvent([&] { fn(); }); });\n", {}},
      {"QMetaObject::invokeMethod(\n    app, [s] { s->Finish(); }, Qt::QueuedConnection);\n",
       {"1: invokeMethod: a lambda whose body is not one GuardEvent(...)"}},
      {"QMetaObject::invokeMethod(app, [s] { GuardEvent([&] { s->Finish(); }); }, Qt::QueuedConnection);\n", {}},
      // Queued by a timer's own call.
      {"timer->callOnTimeout(this, [this] { Tick(); });\n",
       {"1: callOnTimeout: a lambda whose body is not one GuardEvent(...)"}},
      {"timer->callOnTimeout([this] { GuardEvent([this] { Tick(); }); });\n", {}},
      // An overridden event(), inside its class or outside.
      {"class P : public QObject {\n  bool event(QEvent* e) override {\n    Deliver();\n    return true;\n  }\n};\n",
       {"2: an event() whose body is not one return GuardEventFilter(...)"}},
      {"bool P::event(QEvent* e) {\n  return GuardEventFilter([&] { return Deliver(e); });\n}\n", {}},
      // Handlers of a plain Qt widget, inside its class or outside; a
      // control's own handlers run inside the control's guarded event().
      {"class L : public QWidget {\n  void paintEvent(QPaintEvent*) override { Paint(); }\n"
       "  void wheelEvent(QWheelEvent* e) override { GuardEvent([&] { Roll(e); }); }\n"
       "  void mouseReleaseEvent(QMouseEvent* e) override;\n};\n"
       "void L::mouseReleaseEvent(QMouseEvent* e) {\n  if (Inside(e)) Choose();\n}\n",
       {"2: a handler paintEvent of a plain Qt class whose body is not one GuardEvent(...)",
        "6: a handler mouseReleaseEvent of a plain Qt class whose body is not one GuardEvent(...)"}},
      {"class TControl : public QWidget {\n  bool event(QEvent* e) final;\n};\n"
       "class TButton : public TControl {\n  void paintEvent(QPaintEvent*) override { Paint(); }\n};\n"
       "bool TControl::event(QEvent* e) {\n  return GuardEventFilter([&] { return ControlEvent(e); });\n}\n",
       {}},
      // Qt's member connected where a class of ours overrides it.
      {"class D : public QDialog {\n  void accept() override { Check(); }\n};\n"
       "void D::Wire() {\n  connect(b, &QDialogButtonBox::accepted, this, &QDialog::accept);\n"
       "  connect(b, &QDialogButtonBox::rejected, this, &QDialog::reject);\n}\n",
       {"5: connect: calls &QDialog::accept, which a class of ours overrides, unguarded: give it a lambda whose "
        "body is one GuardEvent(...)"}},
      // Comments and texts are no code.
      {"// connect(a, &A::b, this, [] { Work(); });\nconst char* t = \"singleShot(0, [] { x(); })\";\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(UnguardedEntries(c.source), c.found) << c.source;
}

// A source of the tree: the host's handlers are seen with the rest, and a
// stand-in for an outside library may end its guard in its own catch (...).
TEST(EventGuards, TheTreesHostSourcesAreSeenAndAnOutsideLibraryMayCatchItself) {
  const std::string lambda = "QMetaObject::invokeMethod(app, [=] {\n  try {\n    callback();\n  } catch (...) {\n  }\n});\n";
  EXPECT_EQ(UnguardedEntries({Source("host/libs/yostrel/yostrel.cpp", lambda)}), std::vector<std::string>{});
  EXPECT_EQ(UnguardedEntries({Source("host/desktop/desktop.cpp", lambda)}),
            std::vector<std::string>{"host/desktop/desktop.cpp:1: invokeMethod: a lambda whose body is not one GuardEvent(...)"});
  const std::string rethrows = "QMetaObject::invokeMethod(app, [=] {\n  try {\n    callback();\n  } catch (...) {\n    throw;\n  }\n});\n";
  EXPECT_EQ(UnguardedEntries({Source("host/libs/yostrel/yostrel.cpp", rethrows)}).size(), 1u);
  // One call of its own noexcept function; one that may raise is no guard.
  const std::string finish = "void Finish(int a, int b) noexcept {\n  try {\n    callback();\n  } catch (...) {\n  }\n}\n"
                             "void Go() {\n  QMetaObject::invokeMethod(app, [=] { Finish(1, 2); });\n}\n";
  EXPECT_EQ(UnguardedEntries({Source("host/libs/yostrel/yostrel.cpp", finish)}), std::vector<std::string>{});
  std::string raising = finish;
  raising.replace(raising.find(" noexcept"), 9, "");
  EXPECT_EQ(UnguardedEntries({Source("host/libs/yostrel/yostrel.cpp", raising)}),
            std::vector<std::string>{"host/libs/yostrel/yostrel.cpp:8: invokeMethod: a lambda whose body is not one "
                                     "GuardEvent(...)"});
  EXPECT_EQ(UnguardedEntries({Source("host/desktop/desktop.cpp", finish)}).size(), 1u);
}

TEST(EventGuards, EveryEntryQtCallsInTheClientThePlatformsControlsAndTheHostIsGuarded) {
  const std::vector<TSource> sources = ProductSources({"client", "platform/vcl", "shipdesk", "host"});
  EXPECT_GT(sources.size(), 100u);
  std::ostringstream found;
  for (const std::string& f : UnguardedEntries(sources)) found << f << "\n";
  EXPECT_EQ(found.str(), "");
}

}  // namespace
