// A module that fails is told to the clerk with its reason, wherever the
// desktop opens it: a screen's own module, one a container opens, and a
// field's custom editor module (once an empty framed area, saying nothing).
// RaisingModule and RaisingEditor are modules whose creation raises.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "host/desktop/tests/screen_pictures.h"
#include "testing/temp_dir.h"

namespace {

using ModuleFailures = RegistryDirTest;

// What the modules' creation raises, as the object-creation library tells it (UTF-8).
const char kReason[] = " falhou: o m\xC3\xB3" "dulo de teste recusa-se a abrir";

TEST_F(ModuleFailures, EachIsToldWithItsReason) {
  const struct {
    const char* link;
    int rc;
    const char* told;  // the message, up to the library's reason
  } cases[] = {
      {"_blank,RaisingModule.Tela", 1,
       "message: Erro: Biblioteca RaisingModule n\xC3\xA3o p\xC3\xB4" "de ser carregada: DLLCreateObject de "},
      {"_blank,TestModule.ContainerScreen&LINK=\"_self,RaisingModule.Tela\"", 0,
       "message: Erro carregando m\xC3\xB3" "dulo: Biblioteca RaisingModule n\xC3\xA3o p\xC3\xB4"
       "de ser carregada: DLLCreateObject de "},
      {"_blank,TestModule.FrameScreen&SERVICO=2,EDITOR=RaisingEditor", 0,
       "message: Erro carregando m\xC3\xB3" "dulo: O editor do campo Observa\xC3\xA7\xC3\xB5"
       "es (RaisingEditor.mfe) n\xC3\xA3o p\xC3\xB4" "de ser carregado:\r\nDLLCreateObject de "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string steps = Path("steps.txt");
    // The editor's module opens in the background: the script waits for its end to be told.
    std::ofstream(steps) << "waitmessage recusa-se a abrir\n";
    TRun r = RunProgram("desktop", {"--script", QString::fromStdString(steps), c.link});
    EXPECT_EQ(r.rc, c.rc) << r.err << r.out;
    const size_t at = r.err.find(c.told);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t line_end = r.err.find("\nmessage:", at + 1);
    EXPECT_NE(r.err.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at).find(kReason),
              std::string::npos)
        << r.err;
  }
}

// The custom editor's module fails: its field keeps its place on the
// screen, under the fields before it, with its caption and, where the editor
// would be, the error sign and the reason (it once left nothing there).
TEST_F(ModuleFailures, AFieldWhoseEditorFailsShowsItsCaptionTheSignAndTheReason) {
  const std::string shot = Path("editor.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "waitmessage recusa-se a abrir\n"
                          "print bounds Opcoes\n"
                          "print bounds Opcoes_ctl_OBS\n"
                          "print bounds Opcoes_ctl_ADICIONAIS\n";
  TRun r = RunProgram("desktop", {"--size", "700x440", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(shot),
                                  "_blank,TestModule.FrameScreen&SERVICO=2,EDITOR=RaisingEditor"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  int frame[4], field[4], above[4];
  ASSERT_TRUE(PrintedBounds(r.out, "Opcoes", frame)) << r.out;
  ASSERT_TRUE(PrintedBounds(r.out, "Opcoes_ctl_OBS", field)) << "the field's place is gone: " << r.out;
  ASSERT_TRUE(PrintedBounds(r.out, "Opcoes_ctl_ADICIONAIS", above)) << r.out;
  EXPECT_GE(field[1], above[3]) << "not in its place, under the fields before it: " << r.out;
  EXPECT_GT(field[3] - field[1], 40) << r.out;
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  // The caption's line, then the sign with the reason beside it.
  const int bottom = std::min(field[3], frame[3]);
  EXPECT_GT(InkIn(img, field[0], field[1], field[0] + 120, field[1] + 18), 20) << "no caption; screen in " << shot;
  int red = 0;
  for (int y = field[1] + 18; y < std::min(field[1] + 42, bottom); ++y)
    for (int x = field[0]; x < field[0] + 20; ++x) {
      const QColor c = img.pixelColor(x, y);
      red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
    }
  EXPECT_GT(red, 20) << "no error sign; screen in " << shot;
  EXPECT_GT(InkIn(img, field[0] + 20, field[1] + 18, field[2], std::min(field[1] + 60, bottom)), 100)
      << "no reason; screen in " << shot;
}

}  // namespace
