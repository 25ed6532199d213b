// The record editor's screen under a real window system, as a clerk uses it
// (ctest label "xvfb"): the desktop shows its message boxes, and the clicks
// and keys come from the X server (xdotool's test extension). Offscreen the
// cases skip.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/desktop/tests/run_program.h"
#include "host/desktop/tests/screen_pictures.h"

namespace {

// xdotool's answer (its lines), empty when it failed.
std::vector<std::string> Xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  std::vector<std::string> lines;
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return lines;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
    if (!line.trimmed().isEmpty()) lines.push_back(line.trimmed().toStdString());
  return lines;
}

// The shown windows whose title is `title` exactly.
std::set<std::string> Windows(const std::string& title) {
  const auto found = Xdotool({"search", "--onlyvisible", "--name", QString::fromStdString("^" + title + "$")});
  return {found.begin(), found.end()};
}

// The pixels of a rectangle that stand out from its background (its most
// common grey level): text, dark on light or, selected, light on dark.
int TextIn(const QImage& img, int left, int top, int right, int bottom) {
  int levels[256] = {};
  for (int y = top; y < bottom && y < img.height(); ++y)
    for (int x = left; x < right && x < img.width(); ++x) ++levels[qGray(img.pixel(x, y))];
  int background = 0;
  for (int g = 1; g < 256; ++g)
    if (levels[g] > levels[background]) background = g;
  int text = 0;
  for (int g = 0; g < 256; ++g)
    if (std::abs(g - background) > 100) text += levels[g];
  return text;
}

// Waits, two minutes at most, until `done` answers true, pausing between
// the looks (no result depends on how long).
template <typename F>
bool WaitUntil(F done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 120000) return false;
    QThread::msleep(20);
  }
  return true;
}

// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW), on a connection of its own to the X server. The server
// drops what a connection sent when it finds the connection closed before
// reading it: the request is checked (a round trip) before it closes.
bool AskToClose(const std::string& window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) return false;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(c, &xcb_disconnect);
  auto atom = [&](const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(std::stoul(window));
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(c, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, sent), &std::free);
  return !error && !xcb_connection_has_error(c);
}

// A rectangle of the window (left, top, right, bottom).
struct TBox {
  int l = 0, t = 0, r = 0, b = 0;
  int CenterX() const { return (l + r) / 2; }
  int CenterY() const { return (t + b) / 2; }
};

class RecordEditorXvfb : public AppServeTest {
protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a window system";
    if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
    AppServeTest::SetUp();
  }
  void TearDown() override {
    if (desktop_.state() != QProcess::NotRunning) {
      desktop_.kill();
      desktop_.waitForFinished();
    }
    AppServeTest::TearDown();
  }
  static constexpr char kLink[] = "_blank,TestModule.RecordEditorScreen";
  // Where the controls are and where the new row's quantity is typed, as
  // the desktop itself lays them out in a window of the same size, after
  // the same steps (offscreen, from a script).
  void Layout() {
    std::ofstream(Path("layout.txt")) << "print bounds SpeedButton5\n"
                                         "print bounds SpeedButton1\n"
                                         "print bounds Gravar\n"
                                         "print bounds Resumo\n"
                                         "print bounds Grid\n"
                                         "click SpeedButton5\n"
                                         "click SpeedButton1\n"
                                         "type Sul\n"
                                         "key Tab\n"
                                         "type Mar\n"
                                         "key Tab\n"
                                         "print bounds focus\n";
    const TRun r = RunProgram("desktop", {"--size", "700x360", "--script", QString::fromStdString(Path("layout.txt")), kLink});
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    for (auto [name, box] : {std::pair{"SpeedButton5", &fetch_}, {"SpeedButton1", &add_}, {"Gravar", &save_},
                             {"Resumo", &summary_}, {"Grid", &grid_}, {"focus", &cell_}}) {
      int b[4];
      ASSERT_TRUE(PrintedBounds(r.out, name, b)) << name << "\n" << r.out;
      *box = {b[0], b[1], b[2], b[3]};
    }
  }
  // The desktop on the record editor's screen for a person, telling the
  // course of its boxes; false when its window did not come.
  bool Start() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("no_proxy", "127.0.0.1,localhost");
    desktop_.setProcessEnvironment(env);
    StartTied(desktop_, QString::fromStdString(std::string(ORV_BINARY_DIR) + "/bin/desktop"),
              {"--size", "700x360", "--print-first-paint", "--print-boxes", kLink});
    if (!desktop_.waitForStarted(60000) || !WaitForLine("first paint")) return false;
    return WaitUntil([&] {
      const auto shown = Windows("Plano de vendas");
      if (shown.size() == 1) window_ = *shown.begin();
      return !window_.empty();
    });
  }
  // The desktop's lines so far.
  const std::vector<std::string>& Lines() {
    out_ += desktop_.readAllStandardOutput().toStdString();
    for (size_t nl; (nl = out_.find('\n')) != std::string::npos; out_.erase(0, nl + 1)) lines_.push_back(out_.substr(0, nl));
    return lines_;
  }
  // Waits until the desktop has printed `line` (after the lines already
  // waited for); false when it ended or two minutes went by first.
  bool WaitForLine(const std::string& line) {
    return WaitUntil([&] {
      desktop_.waitForReadyRead(20);
      const auto& lines = Lines();
      for (; read_ < lines.size(); ++read_)
        if (lines[read_] == line) return ++read_, true;
      return desktop_.state() == QProcess::NotRunning;
    }) && desktop_.state() == QProcess::Running;
  }
  int BoxesShown() {
    const auto& lines = Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("box shown: ", 0) == 0; }));
  }
  // The left button's `action` (click, mousedown, mouseup) in the middle
  // of a rectangle of the window, or where the pointer is.
  bool Mouse(const char* action, const TBox* at = nullptr) {
    QStringList args;
    if (at)
      args << "mousemove" << "--window" << QString::fromStdString(window_) << QString::number(at->CenterX())
           << QString::number(at->CenterY());
    return QProcess::execute("xdotool", args << action << "1") == 0;
  }
  bool Click(const TBox& at) { return Mouse("click", &at); }
  bool Type(const char* text) { return QProcess::execute("xdotool", {"type", "--delay", "50", text}) == 0; }
  bool Key(const char* key) { return QProcess::execute("xdotool", {"key", key}) == 0; }
  // The window as the screen shows it.
  QImage Shot() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(std::stoul(window_)).toImage() : QImage();
  }
  QImage Part(const QImage& img, const TBox& b) const { return img.copy(b.l, b.t, b.r - b.l, b.b - b.t); }
  // Waits until the picture of the window answers true.
  template <typename F>
  bool WaitForScreen(F shows) {
    return WaitUntil([&] { return shows(Shot()); });
  }

  QProcess desktop_;
  std::string window_, out_;
  std::vector<std::string> lines_;
  size_t read_ = 0;
  TBox fetch_, add_, save_, summary_, grid_, cell_;
};

// "Buscar Dados", "+", Sul, Tab, Mar, Tab, a quantity too big for its field
// and a click on "Gravar" without Enter: the refusal is told in one box,
// answered with Return once it can be read; the typed quantity stays in its
// cell and nothing is stored (the summary the save would change stays as it
// was); "Gravar" again tells it once more, in one box; the first request to
// close the window ends the program. (The click's save once opened a second
// box nested in the first, neither drawn nor taking a key, and the program
// could not be closed.)
TEST_F(RecordEditorXvfb, ARefusalAfterGravarIsToldOnceAndTheWindowCloses) {
  ASSERT_NO_FATAL_FAILURE(Layout());
  ASSERT_TRUE(Start()) << desktop_.readAllStandardError().toStdString();
  const int grid_ink = InkIn(Shot(), grid_.l, grid_.t, grid_.r, grid_.b);
  ASSERT_TRUE(Click(fetch_));  // "Buscar Dados"
  ASSERT_TRUE(WaitForScreen([&](const QImage& img) { return InkIn(img, grid_.l, grid_.t, grid_.r, grid_.b) > grid_ink + 100; }))
      << "the rows never came";
  ASSERT_TRUE(Click(add_));  // "+": the keys after it reach the program after the click
  ASSERT_TRUE(Type("Sul"));
  ASSERT_TRUE(Key("Tab"));
  ASSERT_TRUE(Type("Mar"));
  ASSERT_TRUE(Key("Tab"));
  ASSERT_TRUE(Type("99999999999"));
  ASSERT_TRUE(WaitForScreen([&](const QImage& img) { return InkIn(img, cell_.l, cell_.t, cell_.r, cell_.b) > 60; }))
      << "the quantity was not typed";
  const QImage before = Part(Shot(), summary_);

  for (int save = 1; save <= 2; ++save) {
    SCOPED_TRACE(save);
    if (save == 1) {
      // A person's click on "Gravar": the focus leaves the cell as the
      // button goes down, the refusal shows, and the button comes up under
      // the box, where it reaches nothing.
      ASSERT_TRUE(Mouse("mousedown", &save_));
      ASSERT_TRUE(WaitForLine("box shown: Quintaris")) << "the refusal was not told as the button went down";
      ASSERT_TRUE(Mouse("mouseup"));
    } else {
      // The cell is known refused and keeps the focus: the save tells it.
      ASSERT_TRUE(Click(save_));
      ASSERT_TRUE(WaitForLine("box shown: Quintaris")) << "the refusal was not told";
    }
    // Answered once it can be read: a key sooner is none of the box's.
    ASSERT_TRUE(WaitForLine("box takes keys: Quintaris")) << "the box never took keys";
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(WaitForLine("box gone: Quintaris")) << "the box did not take Return";
    // The keyboard is back in the cell, its text selected (light on dark),
    // once the cell is painted again.
    EXPECT_TRUE(WaitForScreen([&](const QImage& img) { return TextIn(img, cell_.l, cell_.t, cell_.r, cell_.b) > 60; }))
        << "the typed quantity left its cell";
    EXPECT_EQ(Part(Shot(), summary_), before) << "something was stored";
    EXPECT_EQ(BoxesShown(), save) << "more than one box for the action";
  }
  // The box is gone, the window free again: the first request ends the program.
  ASSERT_TRUE(AskToClose(window_));
  EXPECT_TRUE(desktop_.waitForFinished(120000)) << "closing the window did not end the program";
  EXPECT_EQ(BoxesShown(), 2) << "a box came on its own";
}

}  // namespace
