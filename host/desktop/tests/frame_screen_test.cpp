// The method frame's screen of the test module: a lookup combo, a pop-up check
// list holding two keys and a field shown by the custom editor module
// "TestEditor" (its pale yellow ground and its text reach the screenshot).
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "host/desktop/tests/screen_pictures.h"
#include "platform/win/registry.h"
#include "testing/temp_dir.h"

namespace {

// The custom editor's ground (RGB of the module's colour).
constexpr QRgb kEditorGround = qRgb(0xFF, 0xFF, 0xCC);

class FrameScreen : public RegistryDirTest {
protected:
  // The desktop's process link "Abrir envio" for the field ENVIO, in the user's hive.
  static void WriteShipmentLink() {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\PROCESSLINKS\\FIELD\\ENVIO\\1", true));
    reg.WriteString("KIND", "4");
    reg.WriteString("ID", "901");
    reg.WriteString("CAPTION", "Abrir envio");
    reg.WriteString("TITLE", "Envio");
    reg.WriteString("COMMAND", "TestModule.TestScreen&A=data.ENVIO");
  }
};

TEST_F(FrameScreen, TheCustomEditorShowsTheFieldInItsModulesScreen) {
  const std::string shot = Path("w5.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "print bounds Opcoes\n";
  TRun r = RunProgram("desktop", {"--size", "700x440", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot), "_blank,TestModule.FrameScreen&SERVICO=2"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  const std::string key = "bounds Opcoes: ";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  int l = 0, t = 0, right = 0, b = 0;
  std::istringstream(r.out.substr(at + key.size())) >> l >> t >> right >> b;
  const QImage frame = QImage(QString::fromStdString(shot)).copy(l, t, right - l, b - t);
  ASSERT_FALSE(frame.isNull());

  // The editor's ground: a band across the frame, below the other fields.
  int top = frame.height(), rows = 0;
  for (int y = 0; y < frame.height(); ++y) {
    int in_row = 0;
    for (int x = 0; x < frame.width(); ++x) in_row += (frame.pixel(x, y) & 0xFFFFFF) == (kEditorGround & 0xFFFFFF);
    if (in_row > frame.width() / 3) {
      top = std::min(top, y);
      ++rows;
    }
  }
  EXPECT_GT(rows, 60) << "the custom editor's screen is not shown";
  EXPECT_GT(top, 30) << "the other fields come first";
  // Its caption line and memo draw on the ground: dark text inside the band.
  int ink = 0;
  for (int y = top; y < std::min(top + 40, frame.height()); ++y)
    for (int x = 0; x < frame.width(); ++x) ink += qGray(frame.pixel(x, y)) < 110;
  EXPECT_GT(ink, 20) << "no text in the custom editor";
}

// The focused check list's outline is whole: the custom editor right below
// it (a window of its own) does not hide the outline's bottom side.
TEST_F(FrameScreen, TheFocusedCheckListsOutlineIsWhole) {
  const std::string shot = Path("focused.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "focus Opcoes_ctl_ADICIONAIS\n"
                          "screenshot " << shot << "\n"
                          "print bounds Opcoes_ctl_ADICIONAIS\n";
  TRun r = RunProgram("desktop", {"--size", "700x440", "--script", QString::fromStdString(steps),
                                  "_blank,TestModule.FrameScreen&SERVICO=2"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  const std::string key = "bounds Opcoes_ctl_ADICIONAIS: ";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  int l = 0, t = 0, right = 0, b = 0;
  std::istringstream(r.out.substr(at + key.size())) >> l >> t >> right >> b;
  const QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull());
  // The outline is two pixels wide around the editor: its bottom rows are
  // drawn as its top rows are.
  int differing = 0;
  for (int x = l + 4; x < right - 4; ++x)
    for (int d : {0, 1}) differing += image.pixel(x, b + d) != image.pixel(x, t - 2 + d);
  EXPECT_EQ(differing, 0) << "the outline's bottom side is hidden; screen in " << shot;
  EXPECT_NE(image.pixel(l + 10, t - 2), image.pixel(l + 10, t - 4)) << "no outline drawn";
}

// The service's text ("PAC") stands inside its box, clear of the border (it
// once touched it).
TEST_F(FrameScreen, TheServicesTextStandsClearOfItsBorder) {
  const std::string shot = Path("service.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "print bounds Opcoes_ctl_SERVICO\n";
  TRun r = RunProgram("desktop", {"--size", "700x440", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot), "_blank,TestModule.FrameScreen&SERVICO=2"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  int b[4];
  ASSERT_TRUE(PrintedBounds(r.out, "Opcoes_ctl_SERVICO", b)) << r.out;
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(InkIn(img, b[0] + 3, b[1] + 1, b[0] + 40, b[3] - 1), 20) << "PAC";
  EXPECT_EQ(InkIn(img, b[0] + 1, b[1] + 1, b[0] + 3, b[3] - 1), 0) << "the text touches the border";
}

// The bands of rows with text in a rectangle of a picture (a menu's
// entries; a line across it, a border or a separator, is no text): (top,
// bottom, dark pixels) of each.
std::vector<std::array<int, 3>> TextBands(const QImage& img, int left, int top, int right, int bottom) {
  std::vector<std::array<int, 3>> bands;
  bool in_band = false;
  for (int y = top; y < std::min(bottom, img.height()); ++y) {
    int text = 0, dark = 0;
    for (int x = left; x < std::min(right, img.width()); ++x) {
      text += qGray(img.pixel(x, y)) < 240;
      dark += qGray(img.pixel(x, y)) < 110;
    }
    const bool row = text > 0 && text < (right - left) * 9 / 10;
    if (row && !in_band) bands.push_back({y, y, 0});
    if (row) bands.back()[1] = y, bands.back()[2] += dark;
    in_band = row;
  }
  return bands;
}

// Entries with nothing behind them to configure are off (grey): the frame's
// "Configurar..." on a screen whose view runs no method, and the grid's
// "Configura\xE7\xF5es Avan\xE7\x61\x64\x61s" over rows made by its screen. They once
// did nothing and said nothing.
TEST_F(FrameScreen, ConfigurationEntriesWithNothingToConfigureAreOff) {
  WriteShipmentLink();  // an entry to leave the frame's menu by
  struct Case {
    const char* link;
    const char* menu;
    int left, top, height;  // the menu's corner and height
    size_t entries, entry;  // its entries, the place of the one that is off
    const char* leave;      // the entry that closes the menu
  };
  const Case cases[] = {{"_blank,TestModule.FrameScreen&SERVICO=2", "menu 400 300", 400, 300, 44, 2, 0, "Abrir envio"},
                        {"_blank,TestModule.GridExScreen&LINHAS=16", "menu 100 20", 100, 20, 92, 4, 2, "Calcular Totais"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string shot = Path("menu.png"), steps = Path("steps.txt");
    std::ofstream(steps) << c.menu << "\n"
                            "screenshot " << shot << "\n"
                            "pick " << c.leave << "\n";
    TRun r = RunProgram("desktop", {"--size", "700x440", "--script", QString::fromStdString(steps), c.link});
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    const QImage img(QString::fromStdString(shot));
    ASSERT_FALSE(img.isNull());
    const auto bands = TextBands(img, c.left + 2, c.top + 1, c.left + 120, c.top + c.height);
    ASSERT_EQ(bands.size(), c.entries) << "the menu's entries";
    EXPECT_EQ(bands[c.entry][2], 0) << "the entry is not off";
    for (size_t i = 0; i < bands.size(); ++i) {
      if (i == c.entry) continue;
      EXPECT_GT(bands[i][2], 0) << "entry " << i << " is off";
    }
  }
}

// The desktop's process links: the user's hive names one for the field
// ENVIO; the frame's menu offers it for the shipment's number it does not
// show, and choosing it opens the link's screen through the desktop with the
// number filled in.
TEST_F(FrameScreen, TheMenuOffersTheDesktopsLinkOfTheHiddenNumberAndOpensIt) {
  WriteShipmentLink();
  const std::string steps = Path("steps.txt");
  std::ofstream(steps) << "print title\n"
                          "menu 400 300\n"
                          "pick Abrir envio\n"
                          "wait 100\n"
                          "print title\n";
  TRun r = RunProgram("desktop", {"--size", "700x440", "--script", QString::fromStdString(steps),
                                  "_blank,TestModule.FrameScreen&SERVICO=2"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("title: A=4711 B=\n"), std::string::npos) << r.out;
}

}  // namespace
