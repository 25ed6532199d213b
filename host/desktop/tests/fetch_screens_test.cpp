// The test module's screens that fetch and choose rows, used as a clerk uses
// them: the record editor's "Buscar Dados" opens the parameter dialog (three
// wizard steps, a required destination) against `appserver serve`, the rows
// found are ticked and taken (one by one, by a click on a box or Space), a
// row's picture is chosen through its cell's button and its insurance, a
// check box that may stay unanswered, is ticked and unticked; values as long
// as their fields are kept whole, a refused step keeps the typing in its
// field, the search shows the busy sign; the data grid chooses several rows
// with Ctrl and Shift clicks.
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The shipments screen with the script's steps, its output and status.
TRun RunEnvios(const std::string& steps, const std::string& file) {
  std::ofstream(file) << steps;
  return RunProgram("desktop", {"--size", "680x420", "--script", QString::fromStdString(file),
                                "_blank,TestModule.EnviosScreen"});
}

// An editor takes as many characters as its field stores: the postcodes
// typed with their hyphen (nine characters, "A 9") and a note of twenty
// ("A 20") reach the rows whole; the note's twenty-first character is not
// taken.
TEST_F(EnviosScreen, ATypedValueAsLongAsItsFieldIsKeptWhole) {
  TRun r = RunEnvios("click SpeedButton5\n"
                     "type 01001-000\n"
                     "key Return\n"
                     "type 20040-002\n"
                     "key Return\n"
                     "type fragil, nao empilhar!\n"
                     "key Return\n"
                     "key Return\n"
                     "click Gravar\n"
                     "print text Resumo\n",
                     Path("steps.txt"));
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out,
            "text Resumo: 2 linhas: 01001-000>20040-002 fragil, nao empilhar seguro=? foto=0; "
            "20040-002>01001-000 fragil, nao empilhar (volta) seguro=? foto=0\n");
}

// The search finds five shipments (four boxes there, one back), all ticked;
// the clerk unticks two, the second by a click on its box, the fourth by
// Space on its box, or, after "untick all", ticks three the same ways: OK
// takes exactly the three rows ticked.
TEST_F(EnviosScreen, RowsTickedOneByOneAreTheRowsTaken) {
  // The selection column's boxes and the first text column, rows of 24
  // pixels under a title of 24.
  auto box = [](int row) { return "click DBGridEx1:20," + std::to_string(12 + 24 * row) + "\n"; };
  auto text = [](int row) { return "click DBGridEx1:120," + std::to_string(12 + 24 * row) + "\n"; };
  const std::string search = "click SpeedButton5\n"
                             "type 01001000\nkey Return\n"
                             "type 20040002\nkey Return\n"
                             "type lote\nkey Tab\ntype 4\nkey Return\n";
  const struct {
    const char* name;
    std::string choice;
  } cases[] = {
      {"two of five unticked", box(2) + text(4) + "key Left\nkey Space\n"},
      {"three ticked after untick all", "click btdesmarca\n" + box(1) + box(3) + text(5) + "key Left\nkey Space\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRun r = RunEnvios(search + c.choice + "key Return\nclick Gravar\nprint text Resumo\n", Path("steps.txt"));
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out,
              "text Resumo: 3 linhas: 01001000>20040002 lote 1/4 seguro=? foto=0; "
              "01001000>20040002 lote 3/4 seguro=? foto=0; 20040002>01001000 lote (volta) seguro=? foto=0\n");
  }
}

// Leaving a step by a click on "Próximo" with its required destination
// empty is refused, as by Enter, and the destination has the focus again:
// what the clerk types next lands in it.
TEST_F(EnviosScreen, AfterTheRequiredFieldIsRefusedByAClickTheTypingLandsInIt) {
  TRun r = RunEnvios("click SpeedButton5\n"
                     "type 01001000\n"
                     "key Return\n"
                     "click LinkList1/Pr\xC3\xB3ximo\n"
                     "print bounds focus\n"
                     "print bounds CMFrame_ctl_CEP_DESTINO\n"
                     "type 20040002\n"
                     "click LinkList1/Pr\xC3\xB3ximo\n"
                     "type fragil\n"
                     "click LinkList1/Pr\xC3\xB3ximo\n"
                     "key Return\n"
                     "click Gravar\n"
                     "print text Resumo\n",
                     Path("steps.txt"));
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  const std::string required = "message: Quintaris: \xC3\x89 necess\xC3\xA1rio o preenchimento do campo \"CEP de destino\"";
  const size_t told = r.err.find(required);
  EXPECT_NE(told, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(required, told + 1), std::string::npos) << "told once: " << r.err;
  ASSERT_FALSE(Bounds(r.out, "CMFrame_ctl_CEP_DESTINO").empty()) << r.out;
  EXPECT_EQ(Bounds(r.out, "focus"), Bounds(r.out, "CMFrame_ctl_CEP_DESTINO")) << r.out;
  EXPECT_NE(r.out.find("text Resumo: 2 linhas: 01001000>20040002 fragil seguro=? foto=0; "
                       "20040002>01001000 fragil (volta) seguro=? foto=0\n"),
            std::string::npos)
      << r.out;
}

// A PNG cut short chosen for a row's picture is not taken in silence: the
// clerk is told why in a box and the cell shows the error sign with the
// reason, nothing is stored; a whole picture chosen for the next row shows
// in its cell and is stored.
TEST_F(EnviosScreen, APictureNoDecoderReadsIsToldAndTheNextRowsPictureShows) {
  QImage blue(60, 40, QImage::Format_RGB32);
  blue.fill(QColor(30, 30, 200));
  ASSERT_TRUE(QImageWriter(QString::fromStdString(Path("boa.png")), "png").write(blue));
  std::string png;
  {
    std::ifstream in(Path("boa.png"), std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(Path("cortada.png"), std::ios::binary) << png.substr(0, png.size() / 2);
  // Each row's picture through the button of its focused cell, the file named in the dialog.
  auto choose = [&](int y, const char* file) {
    const std::string cell = std::to_string(y);
    return "click 400 " + cell + "\nclick 400 " + cell + "\nclick 447 " + cell + "\nclick fileNameEdit\ntype " +
           Path(file) + "\nkey Return\n";
  };
  const std::string cut_shot = Path("cortada.shot.png"), good_shot = Path("boa.shot.png");
  TRun r = RunEnvios("click SpeedButton5\n"
                     "type 01001000\nkey Return\n"
                     "type 20040002\nkey Return\n"
                     "type fragil\nkey Return\n"
                     "key Return\n"
                     "click Gravar\n" +
                         choose(70, "cortada.png") + "screenshot " + cut_shot + "\nclick Gravar\nprint text Resumo\n" +
                         choose(94, "boa.png") + "click 300 94\nscreenshot " + good_shot +
                         "\nclick Gravar\nprint text Resumo\n",
                     Path("steps.txt"));
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  const std::string told = "message: Quintaris: A imagem " + Path("cortada.png") +
                           " n\xC3\xA3o p\xC3\xB4" "de ser carregada: Arquivo de imagem danificado ou incompleto\n";
  EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("message:", r.err.find(told) + 1), std::string::npos) << "told once: " << r.err;
  const std::string rows = "text Resumo: 2 linhas: 01001000>20040002 fragil seguro=? foto=0; 20040002>01001000 fragil (volta) seguro=? foto=";
  EXPECT_EQ(r.out.find(rows + "0\n"), 0u) << "something stored of the cut picture: " << r.out;
  const size_t second = r.out.find(rows, 1);
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_GT(std::atoi(r.out.c_str() + second + rows.size()), 0) << "the whole picture not stored: " << r.out;
  // The picture cells of the two rows: 24 pixels high, left of the button.
  auto count = [](const QImage& img, int top, auto&& pixel) {
    int n = 0;
    for (int y = top + 2; y < top + 22; ++y)
      for (int x = 376; x < 452; ++x) n += pixel(img.pixelColor(x, y));
    return n;
  };
  auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
  auto dark = [](const QColor& c) { return qGray(c.rgb()) < 110; };
  auto picture = [](const QColor& c) { return c == QColor(30, 30, 200); };
  const QImage cut(QString::fromStdString(cut_shot)), good(QString::fromStdString(good_shot));
  ASSERT_FALSE(cut.isNull());
  ASSERT_FALSE(good.isNull());
  EXPECT_GT(count(cut, 58, red), 20) << "no error sign in the cell";
  EXPECT_GT(count(cut, 58, dark), 20) << "no reason beside the sign";
  EXPECT_GT(count(good, 82, picture), 500) << "the next row's picture does not show";
  EXPECT_EQ(count(good, 58, picture), 0);
}

// While the search's call runs the cursor is the hourglass and the busy
// overlay covers the parameters; both go when the call ends.
TEST_F(EnviosScreen, TheBusySignShowsWhileTheSearchRuns) {
  TRun r = RunEnvios("click SpeedButton5\n"
                     "type 01001000\nkey Return\n"
                     "type 20040002\nkey Return\n"
                     "print busy\n"
                     "key Return\n"
                     "print busy\n"
                     "key Return\n",
                     Path("steps.txt"));
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  ExpectOneBusyCall(r.out);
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
