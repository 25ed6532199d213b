// A screen whose data-aware image control shows a blob read from `appserver
// serve`: the picture reaches the screenshot where the control stands.
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "platform/win/registry.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBin = std::string(ORV_BINARY_DIR) + "/bin/";

class ImageScreen : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(Path("files"));
    // A picture of two colours: red on the left half, blue on the right.
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QPainter(&picture).fillRect(0, 0, 100, 150, Qt::red);
    ASSERT_TRUE(QImageWriter(QString::fromStdString(Path("files/foto.png")), "png").write(picture));
    server_.start(QString::fromStdString(kBin + "appserver"),
                  {"--db", QString::fromStdString(Path("erp.db")), "serve", "--listen", "127.0.0.1:0", "--files",
                   QString::fromStdString(Path("files")), "--credential", QString::fromStdString(Path("credential"))});
    ASSERT_TRUE(server_.waitForStarted(10000));
    std::string lines;
    for (int i = 0; i < 200 && lines.find('\n') == std::string::npos; ++i) {
      server_.waitForReadyRead(100);
      lines += server_.readAllStandardOutput().toStdString();
    }
    const std::string prefix = "listening on ";
    ASSERT_EQ(lines.substr(0, prefix.size()), prefix) << lines;
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
    WriteClientSettings(lines.substr(prefix.size(), lines.find('\n') - prefix.size()), Path("credential"));
  }
  void TearDown() override {
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
  QProcess server_;
};

TEST_F(ImageScreen, TheBlobReadFromTheServerIsShownInTheImageControl) {
  std::string shot = Path("w2.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "print bounds Foto\nprint title\n";
  TRun r = RunProgram("desktop", {"--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot), "_blank,TestModule.ImageScreen&ARQUIVO=\"foto.png\""});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("title: Imagem foto.png"), std::string::npos) << r.out;
  const std::string key = "bounds Foto: ";
  size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  int l = 0, t = 0, right = 0, b = 0;
  std::istringstream(r.out.substr(at + key.size())) >> l >> t >> right >> b;
  EXPECT_EQ(right - l, 200);
  EXPECT_EQ(b - t, 150);
  QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  // The picture fills the control, stretched: red on its left, blue on its right.
  EXPECT_EQ(img.pixelColor(l + 30, t + 75), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(right - 30, t + 75), QColor(Qt::blue));
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
}

}  // namespace
