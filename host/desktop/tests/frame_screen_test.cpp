// The method frame's screen of the test module: a lookup combo, a pop-up check
// list holding two keys and a field shown by the custom editor module
// "TestEditor" (its pale yellow ground and its text reach the screenshot).
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/temp_dir.h"

namespace {

// The custom editor's ground (RGB of the module's colour).
constexpr QRgb kEditorGround = qRgb(0xFF, 0xFF, 0xCC);

using FrameScreen = RegistryDirTest;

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

}  // namespace
