// A screen whose data-aware image control shows a blob read from `appserver
// serve`: the picture reaches the screenshot where the control stands.
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "host/desktop/tests/screen_pictures.h"
#include "platform/win/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {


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

// The file dialog a double click opens speaks the user's language: Qt's own
// texts come translated.
TEST_F(ImageScreen, TheFileDialogIsInTheUsersLanguage) {
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  std::string shot = Path("dialog.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "modal " << shot << "\ndblclick Foto\nprint title\n";
  TRun r = RunProgram("desktop", {"--script", QString::fromStdString(steps), "_blank,TestModule.ImageScreen&ARQUIVO=\"foto.png\""});
  unsetenv("LC_ALL");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  const size_t at = r.out.find("modal: Abrir imagem");
  ASSERT_NE(at, std::string::npos) << r.out;
  // "modal: TITLE | TEXT | TEXT": each text with its bars.
  const std::string dialog = r.out.substr(at, r.out.find('\n', at) - at) + " |";
  for (const char* text : {"Procurar em:", "&Nome do arquivo:", "Cancelar", "Arquivos do tipo:"})
    EXPECT_NE(dialog.find(std::string("| ") + text + " |"), std::string::npos) << text << " in " << dialog;
  for (const char* text : {"Look in:", "File &name:", "Cancel"})
    EXPECT_EQ(dialog.find(std::string("| ") + text + " |"), std::string::npos) << text << " in " << dialog;
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
}

// A served file no decoder reads (a PNG cut short, a text file) shows in the
// control as a failed load: the error sign and the reason in words beside it,
// where a picture still loading shows its sign alone. No message box opens.
TEST_F(ImageScreen, AFileThatIsNoPictureShowsTheErrorSignAndWhy) {
  std::string png;
  {
    std::ifstream in(Path("files/foto.png"), std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(Path("files/cortada.png"), std::ios::binary) << png.substr(0, png.size() / 2);
  std::ofstream(Path("files/nota.txt"), std::ios::binary) << "Pedido 1234\nsem imagem nenhuma, apenas texto\n";
  TScopedEnv env;
  env.Set("LC_ALL", "pt_BR.UTF-8");
  for (const char* file : {"cortada.png", "nota.txt"}) {
    SCOPED_TRACE(file);
    std::string shot = Path(std::string(file) + ".shot.png"), steps = Path("steps.txt");
    std::ofstream(steps) << "print bounds Image\n";
    TRun r = RunProgram("desktop", {"--script", QString::fromStdString(steps), "--screenshot", QString::fromStdString(shot),
                                    QString::fromStdString(std::string("_blank,TestModule.ImageScreen&ARQUIVO=\"") +
                                                           file + "\"")});
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
    int bounds[4];
    ASSERT_TRUE(PrintedBounds(r.out, "Image", bounds)) << r.out;
    const int l = bounds[0], t = bounds[1], right = bounds[2];
    QImage img(QString::fromStdString(shot));
    ASSERT_FALSE(img.isNull());
    // The reason is written right of the sign, from its top line on: dark
    // strokes on the window's white there.
    const int dark = InkIn(img, l + 22, t + 2, right - 2, t + 20);
    EXPECT_GT(dark, 20) << "no text beside the sign";
  }
}

// An installation without the image manager: the clerk is told, in the
// words the control raises, why (the object-creation library's reason), and
// the control shows the error sign with that text instead of the sign of a
// picture on its way (it once showed the hourglass for good, telling nothing).
TEST_F(ImageScreen, AMissingImageManagerIsToldWithItsReason) {
  TScopedEnv env;
  env.Set("LC_ALL", "pt_BR.UTF-8");
  env.Set("ORV_HOST_PROGRAM", MakeHostFolder(Path("host"), {"tarvelux.so"}));
  const std::string told = "N\xC3\xA3o foi poss\xC3\xAD" "vel carregar o gerenciador de imagens tarvelux.dll: "
                           "M\xC3\xB3" "dulo n\xC3\xA3o encontrado: tarvelux";
  const std::string shot = Path("shot.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "waitmessage gerenciador de imagens\nprint bounds Image\nprint status\n";
  TRun r = RunProgram("desktop", {"--script", QString::fromStdString(steps), "--screenshot", QString::fromStdString(shot),
                                  "_blank,TestModule.ImageScreen&ARQUIVO=\"foto.png\""});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_NE(r.err.find(": " + told + "\n"), std::string::npos) << r.err;
  // The command has ended: the status bar tells nothing of it.
  EXPECT_NE(r.out.find("status: \n"), std::string::npos) << r.out;
  int bounds[4];
  ASSERT_TRUE(PrintedBounds(r.out, "Image", bounds)) << r.out;
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(InkIn(img, bounds[0] + 22, bounds[1] + 2, bounds[2] - 2, bounds[1] + 20), 20) << "no text beside the sign";
}

}  // namespace
