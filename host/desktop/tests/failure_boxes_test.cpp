// The box telling that a screen failed to open belongs to the screen's
// window, shown over it, on a real X server (the ctest run labelled xvfb):
// the desktop runs for a person and the window system is asked which window
// owns the box (its transient-for window) and whether that one shows. The
// boxes once came before the window existed, over an empty desktop.
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

// What an X tool prints (empty when it fails).
std::string XTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return p.readAllStandardOutput().toStdString();
}

// The window ids a program shows (xdotool answers one a line, in decimal).
QStringList WindowsOf(qint64 pid, const QStringList& more = {}) {
  const QString out = QString::fromStdString(XTool("xdotool", QStringList{"search", "--pid", QString::number(pid)} << more));
  return out.split('\n', Qt::SkipEmptyParts);
}

// The server serves a picture the image screen asks for.
class FailureBoxes : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(Path("files"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(Path("files/foto.png")), "PNG"));
    StartAppServe(server_, Path("erp.db"), Path("credential"), Path("hive"),
                  {"--files", QString::fromStdString(Path("files"))});
  }
  void TearDown() override {
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
  QProcess server_;
};

TEST_F(FailureBoxes, BelongToTheScreensWindowAndShowOverIt) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  for (const char* tool : {"xdotool", "xprop", "xwininfo"})
    if (QStandardPaths::findExecutable(tool).isEmpty())
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  const struct {
    const char* what;
    const char* link;
    bool without_image_manager;
  } cases[] = {
      {"a screen module whose creation raises", "_blank,RaisingModule.Tela", false},
      {"a missing image manager", "_blank,TestModule.ImageScreen&ARQUIVO=\"foto.png\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScopedEnv env;
    env.Set("LC_ALL", "pt_BR.UTF-8");
    if (c.without_image_manager) env.Set("ORV_HOST_PROGRAM", MakeHostFolder(Path("host"), {"tarvelux.so"}));
    QProcess desktop;
    auto penv = QProcessEnvironment::systemEnvironment();
    penv.insert("no_proxy", "127.0.0.1,localhost");
    desktop.setProcessEnvironment(penv);
    StartTied(desktop, QString::fromStdString(std::string(ORV_BINARY_DIR) + "/bin/desktop"), {c.link});
    ASSERT_TRUE(desktop.waitForStarted(10000));
    // The box: the program's window titled "Erro" (the failure's caption), once it shows.
    QString box;
    for (int tries = 0; tries < 600 && box.isEmpty() && desktop.state() == QProcess::Running; ++tries) {
      const QStringList found = WindowsOf(desktop.processId(), {"--all", "--onlyvisible", "--name", "^Erro$"});
      if (!found.isEmpty()) box = found.first();
      else desktop.waitForFinished(100);
    }
    ASSERT_FALSE(box.isEmpty()) << "no box came: " << desktop.readAllStandardError().toStdString();
    const std::string transient = XTool("xprop", {"-id", box, "WM_TRANSIENT_FOR"});
    const QRegularExpressionMatch id =
        QRegularExpression("window id # (0x[0-9a-f]+)").match(QString::fromStdString(transient));
    ASSERT_TRUE(id.hasMatch()) << "the box has no owner: " << transient;
    const QString owner = QString::number(id.captured(1).toULongLong(nullptr, 16));
    EXPECT_TRUE(WindowsOf(desktop.processId()).contains(owner)) << "the box's owner is no window of the program";
    EXPECT_NE(owner, box);
    // The owner shows, the screen in it, under the box.
    const std::string info = XTool("xwininfo", {"-id", owner});
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    StopProgram(desktop);
  }
}

}  // namespace
