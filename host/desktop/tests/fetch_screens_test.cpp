// The test module's screens that fetch and choose rows, used as a clerk uses
// them: the record editor's "Buscar Dados" opens the parameter dialog (three
// wizard steps, a required destination) against `appserver serve`, the rows
// found are ticked and taken, a row's picture is chosen through its cell's
// button and its insurance, a check box that may stay unanswered, is ticked
// and unticked; the data grid chooses several rows with Ctrl and Shift clicks.
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/temp_dir.h"

namespace {

// The "bounds NAME: L T R B" a script printed (the first, or the nth).
std::string Bounds(const std::string& out, const std::string& name, int nth = 0) {
  size_t at = std::string::npos;
  for (int i = 0; i <= nth; ++i)
    if ((at = out.find("bounds " + name + ": ", at == std::string::npos ? 0 : at + 1)) == std::string::npos) return {};
  const size_t from = at + name.size() + 9;
  return out.substr(from, out.find('\n', from) - from);
}

using EnviosScreen = AppServeTest;

// The dialog opens with the first field taking what is typed; Enter walks
// the steps, refusing (once) to leave the required destination empty; the
// search's two rows come ticked and Enter takes both.
TEST_F(EnviosScreen, AFetchAsksItsParametersStepByStepAndTakesTheRowsTicked) {
  const std::string dialog = Path("dialog.png"), rows = Path("rows.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "click SpeedButton5\n"
                          "print bounds focus\n"
                          "print bounds CMFrame_ctl_CEP_ORIGEM\n"
                          "screenshot " << dialog << "\n"
                          "type 01001000\n"
                          "key Return\n"
                          "key Return\n"
                          "print bounds focus\n"
                          "print bounds CMFrame_ctl_CEP_DESTINO\n"
                          "type 20040002\n"
                          "key Return\n"
                          "type fragil\n"
                          "key Return\n"
                          "screenshot " << rows << "\n"
                          "key Return\n"
                          "click Gravar\n"
                          "print text Resumo\n"
                          // The first row's picture is chosen through the button of its focused cell.
                          "click 400 70\nclick 400 70\nmodal\nclick 447 70\n"
                          // Its insurance: unanswered, yes, no.
                          "click Frame_ctl_SEGURO\n"
                          "click Gravar\n"
                          "print text Resumo\n"
                          "click Frame_ctl_SEGURO\n"
                          "click Gravar\n"
                          "print text Resumo\n";
  TRun r = RunProgram("desktop", {"--size", "680x420", "--script", QString::fromStdString(steps),
                                  "_blank,TestModule.EnviosScreen"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  ASSERT_FALSE(Bounds(r.out, "CMFrame_ctl_CEP_ORIGEM").empty()) << r.out;
  EXPECT_EQ(Bounds(r.out, "focus"), Bounds(r.out, "CMFrame_ctl_CEP_ORIGEM")) << r.out;
  EXPECT_EQ(Bounds(r.out, "focus", 1), Bounds(r.out, "CMFrame_ctl_CEP_DESTINO")) << r.out;
  const std::string required = "message: Quintaris: \xC3\x89 necess\xC3\xA1rio o preenchimento do campo \"CEP de destino\"";
  const size_t told = r.err.find(required);
  EXPECT_NE(told, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(required, told + 1), std::string::npos) << r.err;
  const std::string taken = "01001000>20040002 fragil seguro=? foto=0; 20040002>01001000 fragil (volta) seguro=? foto=0";
  EXPECT_NE(r.out.find("text Resumo: 2 linhas: " + taken + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("modal: Abrir Imagem | "), std::string::npos) << r.out;
  // The insurance of the first row is answered, yes then no; the second row's stays open.
  for (const char* insured : {"S", "N"})
    EXPECT_NE(r.out.find(std::string("text Resumo: 2 linhas: 01001000>20040002 fragil seguro=") + insured +
                         " foto=0; 20040002>01001000 fragil (volta) seguro=? foto=0\n"),
              std::string::npos)
        << insured << "\n" << r.out;
  EXPECT_FALSE(QImage(QString::fromStdString(dialog)).isNull());
  EXPECT_FALSE(QImage(QString::fromStdString(rows)).isNull());
}

using SelecaoScreen = RegistryDirTest;

// A click chooses a row, Shift+click the range from it, Ctrl+click adds or
// drops one row, and a plain click starts again.
TEST_F(SelecaoScreen, CtrlAndShiftClicksChooseRowsAndRanges) {
  // Rows of 25 pixels, the first in the middle at 63.
  auto row = [](int n) { return "60 " + std::to_string(63 + 25 * (n - 1)); };
  const std::string steps = Path("steps.txt");
  std::ofstream(steps) << "click " << row(2) << "\n"
                       << "click " << row(5) << " +Shift\nprint text Selecao\n"
                       << "click " << row(8) << " +Ctrl\nprint text Selecao\n"
                       << "click " << row(3) << " +Ctrl\nprint text Selecao\n"
                       << "click " << row(1) << "\nprint text Selecao\n";
  TRun r = RunProgram("desktop", {"--size", "500x400", "--script", QString::fromStdString(steps),
                                  "_blank,TestModule.SelecaoScreen"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.out,
            "text Selecao: Selecionadas: 2, 3, 4, 5\n"
            "text Selecao: Selecionadas: 2, 3, 4, 5, 8\n"
            "text Selecao: Selecionadas: 2, 4, 5, 8\n"
            "text Selecao: Selecionadas:\n");
}

}  // namespace
