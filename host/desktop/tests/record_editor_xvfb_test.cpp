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

#include <cstdlib>
#include <cstring>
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

// A moment's pause between the steps (no result depends on its length).
void Pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

// Waits, a minute at most, until `done` answers true.
template <typename F>
bool WaitUntil(F done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 60000) return false;
    Pause(50);
  }
  return true;
}

// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW), on a connection of its own to the X server.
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
  xcb_send_event(c, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  return xcb_flush(c) > 0;
}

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
  // The desktop on the record editor's screen, a person answering its boxes;
  // false when its window did not come.
  bool Start() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("no_proxy", "127.0.0.1,localhost");
    desktop_.setProcessEnvironment(env);
    desktop_.start(QString::fromStdString(std::string(ORV_BINARY_DIR) + "/bin/desktop"),
                   {"--size", "700x360", "--print-first-paint", "_blank,TestModule.RecordEditorScreen"});
    if (!desktop_.waitForStarted(10000)) return false;
    std::string out;
    if (!WaitUntil([&] {
          desktop_.waitForReadyRead(50);
          out += desktop_.readAllStandardOutput().toStdString();
          return out.find("first paint") != std::string::npos || desktop_.state() == QProcess::NotRunning;
        }))
      return false;
    return WaitUntil([&] {
      const auto shown = Windows("Plano de vendas");
      if (shown.size() == 1) window_ = *shown.begin();
      return !window_.empty();
    });
  }
  // A click at (x, y) of the window.
  bool Click(int x, int y) {
    return QProcess::execute("xdotool", {"mousemove", "--window", QString::fromStdString(window_), QString::number(x),
                                         QString::number(y), "click", "1"}) == 0;
  }
  bool Type(const char* text) { return QProcess::execute("xdotool", {"type", "--delay", "50", text}) == 0; }
  bool Key(const char* key) { return QProcess::execute("xdotool", {"key", key}) == 0; }
  // The window as the screen shows it.
  QImage Shot() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(std::stoul(window_)).toImage() : QImage();
  }
  // Waits until the window holds more than `ink` dark pixels within the rectangle.
  bool WaitForInk(int left, int top, int right, int bottom, int ink) {
    return WaitUntil([&] { return InkIn(Shot(), left, top, right, bottom) > ink; });
  }
  // The message box that shows (by its title), noted among those seen;
  // empty when none came within a minute.
  std::string WaitForBox() {
    std::string box;
    WaitUntil([&] {
      const auto shown = Windows("Quintaris");
      if (!shown.empty()) box = *shown.begin();
      seen_boxes_.insert(shown.begin(), shown.end());
      return !box.empty();
    });
    return box;
  }
  // Answers the box with Return after the moment a clerk takes to read it (a
  // key sooner is none of the box's); a key the box did not take is sent to
  // the box itself again until it goes (gone, it reaches nothing else).
  // False when it stays.
  bool AnswerWithReturn(const std::string& box) {
    Pause(1000);
    if (!Key("Return")) return false;
    return WaitUntil([&] {
      const auto shown = Windows("Quintaris");
      seen_boxes_.insert(shown.begin(), shown.end());
      if (!shown.count(box)) return true;
      Pause(2000);
      QProcess::execute("xdotool", {"key", "--window", QString::fromStdString(box), "Return"});
      return false;
    });
  }

  QProcess desktop_;
  std::string window_;
  std::set<std::string> seen_boxes_;
};

// "Buscar Dados", "+", Sul, Tab, Mar, Tab, a quantity too big for its field
// and a click on "Gravar" without Enter: the refusal is told in one box,
// answered with Return; the typed quantity stays in its cell and nothing is
// stored (the summary the save would change stays as it was); "Gravar" again
// tells it once more, in one box; the window closes when asked, and the
// program ends. (The click's focus change once told it from inside the
// click: a second box for the save came nested in the first, neither drawn
// nor taking a key, and the program could not be closed.)
TEST_F(RecordEditorXvfb, ARefusalAfterGravarIsToldOnceAndTheWindowCloses) {
  ASSERT_TRUE(Start()) << desktop_.readAllStandardError().toStdString();
  ASSERT_TRUE(Click(21, 139));  // "Buscar Dados"
  ASSERT_TRUE(WaitForInk(34, 58, 290, 154, 100)) << "the rows never came";
  ASSERT_TRUE(Click(21, 46));  // "+": the keys after it reach the program after the click
  ASSERT_TRUE(Type("Sul"));
  ASSERT_TRUE(Key("Tab"));
  ASSERT_TRUE(Type("Mar"));
  ASSERT_TRUE(Key("Tab"));
  ASSERT_TRUE(Type("99999999999"));
  const int cell[4] = {200, 155, 290, 177}, summary[4] = {4, 4, 570, 28};
  ASSERT_TRUE(WaitForInk(cell[0], cell[1], cell[2], cell[3], 60)) << "the quantity was not typed";
  const QImage before = Shot().copy(summary[0], summary[1], summary[2] - summary[0], summary[3] - summary[1]);

  for (int save = 1; save <= 2; ++save) {
    SCOPED_TRACE(save);
    EXPECT_TRUE(Windows("Quintaris").empty()) << "a box came back on its own";
    ASSERT_TRUE(Click(625, 16));  // "Gravar"
    const std::string box = WaitForBox();
    ASSERT_FALSE(box.empty()) << "the refusal was not told";
    ASSERT_TRUE(AnswerWithReturn(box)) << "the box never took Return";
    EXPECT_EQ(seen_boxes_.size(), size_t(save)) << "more than one box for the action";
    const QImage now = Shot();
    // The keyboard is back in the cell, its text selected (light on dark).
    EXPECT_GT(TextIn(now, cell[0], cell[1], cell[2], cell[3]), 60) << "the typed quantity left its cell";
    EXPECT_EQ(now.copy(summary[0], summary[1], summary[2] - summary[0], summary[3] - summary[1]), before)
        << "something was stored";
  }
  // A request that comes while the box is still going (the window it
  // blocked not yet free again) is not seen, as on any desktop: the clerk
  // asks again.
  bool ended = false;
  for (int ask = 0; ask < 30 && !ended; ++ask) {
    ASSERT_TRUE(AskToClose(window_));
    ended = desktop_.waitForFinished(2000);
  }
  EXPECT_TRUE(ended) << "closing the window did not end the program";
  EXPECT_EQ(seen_boxes_.size(), 2u);
}

}  // namespace
