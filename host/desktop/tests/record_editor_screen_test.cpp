// The record editor's screen of the test module against `appserver serve`:
// "Buscar Dados" fills the plan's grid from the server's test method, a cell
// of the matrix is edited, Enter takes it, and the plan, once posted, holds
// the edited rowset; the screenshot shows the rows, the toolbar and the matrix.
// A city code typed into the deliveries' lookup column takes the city. Edits
// land in the row and column clicked across saves; the method filter takes
// the keys, and closing the window over it ends the program.
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "host/desktop/tests/screen_pictures.h"
#include "testing/temp_dir.h"

namespace {

class RecordEditorScreen : public AppServeTest {
protected:
  // The (left, top, right, bottom) a "print bounds NAME" step printed.
  static bool Bounds(const std::string& out, const std::string& name, int (&r)[4]) {
    return PrintedBounds(out, name, r);
  }
  // The dark pixels of the picture within the bounds.
  static int Ink(const QImage& img, const int (&b)[4]) { return InkIn(img, b[0], b[1], b[2], b[3], 100); }
  // The desktop on the screen of `link` with the script in `file`, saving
  // the screen as `shot` when one is named.
  static TRun RunScript(const std::string& file, const std::string& link, const std::string& shot = {},
                        const TRunBound& bound = {}) {
    QStringList args{"--size", "700x360", "--script", QString::fromStdString(file)};
    if (!shot.empty()) args << "--screenshot" << QString::fromStdString(shot);
    return RunProgram("desktop", args << QString::fromStdString("_blank,TestModule.RecordEditorScreen" + link), bound);
  }
  // The same with the script's steps.
  TRun RunSteps(const std::string& steps, const std::string& link) {
    std::ofstream(Path("steps.txt")) << steps;
    return RunScript(Path("steps.txt"), link);
  }
};

TEST_F(RecordEditorScreen, BuscarDadosFillsTheMatrixAnEditedCellReachesThePlan) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOT");  // where to leave the picture for a look
  const std::string shot = keep ? keep : Path("w6.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "print text Resumo\n"
                          "click SpeedButton5\n"
                          "wait 200\n"
                          "focus Matriz\n"
                          "type 1\n"
                          "type 5\n"
                          "key Return\n"
                          "click Gravar\n"
                          "print text Resumo\n"
                          "print bounds Grid\n"
                          "print bounds Panel5\n"
                          "print bounds Matriz\n";
  TRun r = RunScript(steps, "", shot);
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("text Resumo: 0 linhas: \n"), std::string::npos) << r.out;
  // The four fetched rows, the first cell (Centro, Jan) as typed.
  EXPECT_NE(r.out.find("text Resumo: 4 linhas: Centro/Jan=15; Centro/Fev=12; Norte/Jan=7; Norte/Fev=9"),
            std::string::npos)
      << r.out;
  int grid[4], toolbar[4], matrix[4];
  ASSERT_TRUE(Bounds(r.out, "Grid", grid)) << r.out;
  ASSERT_TRUE(Bounds(r.out, "Panel5", toolbar)) << r.out;
  ASSERT_TRUE(Bounds(r.out, "Matriz", matrix)) << r.out;
  EXPECT_LT(toolbar[2], grid[2]);
  EXPECT_GE(matrix[0], grid[2]) << "the matrix stands right of the rows";
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  // Dark text in the rows, in the matrix.
  EXPECT_GT(Ink(img, grid), 50) << "no rows";
  EXPECT_GT(Ink(img, matrix), 50) << "no matrix";
}

// The city's code typed into its lookup column and Enter: the one city of
// that code is taken (its key and its state reach the row) and its name shows.
TEST_F(RecordEditorScreen, ACodeTypedIntoALookupColumnTakesTheCityItNames) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOT_LOOKUP");  // where to leave the picture for a look
  const std::string shot = keep ? keep : Path("lookup.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "focus Grid\n"
                          "type S\n"
                          "type A\n"
                          "type O\n"
                          "key Return\n"
                          "click Gravar\n"
                          "print text Resumo\n"
                          "print bounds Grid\n";
  TRun r = RunScript(steps, "&CAMPO=ENTREGAS", shot);
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("text Resumo: 1 linhas: 2/SP= (S\xC3\xA3o Paulo)\n"), std::string::npos) << r.out;
  int grid[4];
  ASSERT_TRUE(Bounds(r.out, "Grid", grid)) << r.out;
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(Ink(img, grid), 50) << "no row";
}

// After "Buscar Dados" and "Gravar", "Inserir" adds a fifth row: the grid
// shows it as its current row and what the user types goes into it (not to
// the toolbar); the plan, saved again, holds five rows.
TEST_F(RecordEditorScreen, InsertAfterASaveShowsTheNewRowAndTakesTheTyping) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOT_INSERT");  // where to leave the picture for a look
  const std::string shot = keep ? keep : Path("insert.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "click SpeedButton5\n"
                          "wait 200\n"
                          "print text Resumo\n"
                          "click Gravar\n"
                          "click SpeedButton1\n"
                          "wait 100\n"
                          "print focus\n"
                          "type S\n"
                          "type u\n"
                          "type l\n"
                          "key Tab\n"
                          "print bounds Grid\n"
                          "screenshot " + shot + "\n"
                          "click Gravar\n"
                          "print text Resumo\n";
  TRun r = RunScript(steps, "");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("focus: Grid\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("text Resumo: 5 linhas: Centro/Jan=10; Centro/Fev=12; Norte/Jan=7; Norte/Fev=9; Sul/=\n"),
            std::string::npos)
      << r.out;
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  int grid[4];
  ASSERT_TRUE(Bounds(r.out, "Grid", grid)) << r.out;
  // The fifth row drawn under the other four: its line holds the typed text.
  const int row_h = 24, fifth_top = grid[1] + 24 + 4 * row_h;
  const int fifth[4] = {grid[0], fifth_top, grid[0] + 80, fifth_top + row_h};
  EXPECT_GT(Ink(img, fifth), 10) << "the new row is not drawn";
}

// Part of a city's code typed into the lookup column and Enter: no city has
// that code, so the method filter opens over the cities under the row (the
// user picks one), never an internal error.
TEST_F(RecordEditorScreen, APartialCodeInTheLookupColumnOpensTheFilterOverTheCities) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOT_PARTIAL");  // where to leave the picture for a look
  const std::string shot = keep ? keep : Path("partial.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "focus Grid\n"
                          "type B\n"
                          "key Return\n"
                          "ready orvGridFrame1\n"  // the filter's rows came, whatever the machine's speed
                          "screenshot " + shot + "\n"
                          "key Escape\n"
                          "print messages\n"
                          "print bounds Grid\n";
  TRun r = RunScript(steps, "&CAMPO=ENTREGAS");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("messages: \n"), std::string::npos) << r.out;
  // The filter drops right under the row the code was typed in (its
  // "Auto-filtrar" line and its fields within a few rows' height); it once
  // stood some 150 pixels further down, its pointer at nothing.
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  int grid[4];
  ASSERT_TRUE(Bounds(r.out, "Grid", grid)) << r.out;
  const int row_bottom = grid[1] + 2 * 24;  // the title and the row typed in
  const int under[4] = {grid[0], row_bottom + 4, grid[0] + 200, row_bottom + 60};
  EXPECT_GT(Ink(img, under), 30) << "the filter is not under the row";
}

// While "Buscar Dados" waits for the server the cursor is the hourglass and
// the busy overlay covers the rows; both go when the call ends.
TEST_F(RecordEditorScreen, TheBusySignShowsWhileBuscarDadosRuns) {
  TRun r = RunSteps("print busy\nclick SpeedButton5\nprint busy\nprint text Resumo\n", "");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  ExpectOneBusyCall(r.out);
}

// The dark pixels of a picture within bounds, as points relative to the
// first dark one's row and column (a glyph's shape, wherever it stands).
std::vector<std::pair<int, int>> Glyph(const QImage& img, const int (&b)[4]) {
  std::vector<std::pair<int, int>> points;
  int top = b[3], left = b[2];
  for (int y = b[1]; y < b[3] && y < img.height(); ++y)
    for (int x = b[0]; x < b[2] && x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 110) {
        top = std::min(top, y);
        left = std::min(left, x);
        points.push_back({x, y});
      }
  for (auto& [x, y] : points) x -= left, y -= top;
  std::sort(points.begin(), points.end());
  return points;
}

// "Buscar Dados" with the server gone: the call fails (the user is told) and
// the grid keeps only its new empty row, being inserted. The footer counts
// the data set's records, and the row being inserted is one of them: a single
// digit of the matrix's "0" height, not that "0".
TEST_F(RecordEditorScreen, AfterAFailedFetchTheFooterCountsTheRowBeingInserted) {
  StopProgram(server_);
  const std::string shot = Path("failed.png"), steps = Path("steps.txt");
  std::ofstream(steps) << "click SpeedButton5\n"
                          "wait 200\n"
                          "print messages\n"
                          "print bounds Grid\n"
                          "print bounds Matriz\n";
  TRun r = RunScript(steps, "", shot, {.waits_ms = kConnectWindowMs});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("QUINTARIS!TESTES.EDITOR.BUSCAR"), std::string::npos) << "the failure is told: " << r.out;
  int grid[4], matrix[4];
  ASSERT_TRUE(Bounds(r.out, "Grid", grid)) << r.out;
  ASSERT_TRUE(Bounds(r.out, "Matriz", matrix)) << r.out;
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  // The count at the footer's left; the matrix's empty row total right of it.
  const int count[4] = {grid[0] + 1, grid[3] - 22, grid[0] + 30, grid[3] - 2};
  const int total[4] = {matrix[2], matrix[1], matrix[2] + 16, matrix[1] + 45};
  const auto zero = Glyph(img, total);
  ASSERT_GT(zero.size(), 10u) << "no total beside the matrix";
  const auto shown = Glyph(img, count);
  ASSERT_FALSE(shown.empty()) << "no count in the footer";
  const auto extent = [](const std::vector<std::pair<int, int>>& g) {
    int w = 0, h = 0;
    for (const auto& [x, y] : g) w = std::max(w, x + 1), h = std::max(h, y + 1);
    return std::pair{w, h};
  };
  EXPECT_NE(shown, zero) << "the footer leaves out the row being inserted";
  EXPECT_EQ(extent(shown).second, extent(zero).second) << "not one digit";
  EXPECT_LE(extent(shown).first, extent(zero).first) << "more than one digit";
}

// Each edit lands in the row and column clicked, with the plan saved in
// between: a click while the fetched rows' new empty row is current, a click
// after "Gravar" (the rows are not read again under the edit), "Inserir"
// after a save with a number typed last (the new row is typed from its first
// column; the letter a number cannot take is refused), and Down on the last
// row (a new row that starts empty).
TEST_F(RecordEditorScreen, EachEditLandsInTheRowAndColumnClickedAcrossSaves) {
  TRun r = RunSteps(
      "click SpeedButton5\n"
      "click 160 141\n"  // row 4, Mes
      "type Mar\n"
      "key Tab\n"
      "click Gravar\n"
      "print text Resumo\n"
      "click 70 117\n"  // row 3, Loja
      "type X\n"
      "key Tab\n"
      "click Gravar\n"
      "print text Resumo\n"
      "click 250 93\n"  // row 2, Quantidade
      "type 3\n"
      "key Tab\n"
      "click Gravar\n"
      "click SpeedButton1\n"
      "type S\xC3\xA3o Paulo\n"
      "key Tab\n"
      "type Mar\n"
      "key Tab\n"
      "type x4\n"
      "key Tab\n"
      "click Gravar\n"
      "print text Resumo\n"
      "click 70 165\n"  // row 5, the last
      "key Down\n"
      "type Sul\n"
      "key Tab\n"
      "type Abr\n"
      "key Tab\n"
      "click Gravar\n"
      "print text Resumo\n",
      "");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out,
            "text Resumo: 4 linhas: Centro/Jan=10; Centro/Fev=12; Norte/Jan=7; Norte/Mar=9\n"
            "text Resumo: 4 linhas: Centro/Jan=10; Centro/Fev=12; X/Jan=7; Norte/Mar=9\n"
            "text Resumo: 5 linhas: Centro/Jan=10; Centro/Fev=3; X/Jan=7; Norte/Mar=9; S\xC3\xA3o Paulo/Mar=4\n"
            "text Resumo: 6 linhas: Centro/Jan=10; Centro/Fev=3; X/Jan=7; Norte/Mar=9; S\xC3\xA3o Paulo/Mar=4; "
            "Sul/Abr=\n");
}

// A quantity too big for its field, typed into a new row, is refused when
// Enter takes it and stays refused: the cell keeps what was typed and the
// focus, "Gravar" refuses it again (naming what the cell shows) and stores
// nothing of it, and only the quantity the clerk corrects it to is stored.
TEST_F(RecordEditorScreen, ARefusedQuantityIsNeverStoredEmpty) {
  TRun r = RunSteps("click SpeedButton5\n"
                    "click Gravar\n"
                    "print text Resumo\n"
                    "click SpeedButton1\n"
                    "type Sul\n"
                    "key Tab\n"
                    "type Mar\n"
                    "key Tab\n"
                    "type 99999999999\n"
                    "key Return\n"
                    "print bounds focus\n"
                    "click Gravar\n"
                    "print text Resumo\n"
                    "print bounds focus\n"
                    "print bounds Grid\n"
                    "key A+Ctrl\n"
                    "type 12\n"
                    "key Return\n"
                    "click Gravar\n"
                    "print text Resumo\n",
                    "");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  const std::string refused = "message: Quintaris: '99999999999' n\xC3\xA3o cabe no campo Quantidade";
  const size_t first = r.err.find(refused);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(refused, first + 1), std::string::npos) << "\"Gravar\" took the refused row: " << r.err;
  const std::string fetched = "text Resumo: 4 linhas: Centro/Jan=10; Centro/Fev=12; Norte/Jan=7; Norte/Fev=9\n";
  EXPECT_EQ(r.out.find(fetched), 0u) << r.out;
  EXPECT_NE(r.out.find(fetched, 1), std::string::npos) << "stored after the refusal: " << r.out;
  EXPECT_NE(r.out.find("text Resumo: 5 linhas: Centro/Jan=10; Centro/Fev=12; Norte/Jan=7; Norte/Fev=9; Sul/Mar=12\n"),
            std::string::npos)
      << r.out;
  // The focus stays in the refused cell, inside the grid, before and after "Gravar".
  int before[4], after[4], grid[4];
  ASSERT_TRUE(Bounds(r.out, "focus", before)) << r.out;
  ASSERT_TRUE(Bounds(r.out.substr(r.out.find("bounds focus") + 1), "focus", after)) << r.out;
  ASSERT_TRUE(Bounds(r.out, "Grid", grid)) << r.out;
  EXPECT_EQ(std::vector<int>(before, before + 4), std::vector<int>(after, after + 4)) << r.out;
  EXPECT_TRUE(after[0] > grid[0] && after[2] < grid[2] && after[1] > grid[1] && after[3] < grid[3]) << r.out;
}

// The method filter over the cities: a click into "Registros", Ctrl+A and
// a digit put the digit there (not into the grid's cell behind the filter);
// closing the window while the filter is open ends the program.
TEST_F(RecordEditorScreen, TheFilterTakesTheKeysAndClosingTheWindowOverItEndsTheProgram) {
  TRun r = RunSteps(
      "focus Grid\ntype B\nkey Return\nclick FlatEdit1\nkey A+Ctrl\ntype 7\nprint text FlatEdit1\nclose\n",
      "&CAMPO=ENTREGAS");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("left the pop-up"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "text FlatEdit1: 7\n");
}

// The method filter over the cities (three of them; it opens on their rows),
// back to its parameters, "Registros" 2: the call delivers fewer rows than
// there are, and the program goes on (it once spun for good as the grid's
// totals walked on past the last row held): the results show again,
// "Visualizar" runs once more, and Enter takes the first row. The run is
// bounded: a desktop that never ends is killed and the test fails.
TEST_F(RecordEditorScreen, AFilterLimitedBelowItsRowsShowsTheRowsThatCame) {
  TRun r = RunSteps("focus Grid\ntype B\nkey Return\nlink << Voltar\nclick FlatEdit1\nkey A+Ctrl\ntype 2\n"
                    "key Return\nlink << Voltar\nlink Visualizar\nkey Return\nclick Gravar\nprint text Resumo\n",
                    "&CAMPO=ENTREGAS");
  ASSERT_NE(r.rc, -1) << "the desktop did not end";
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "text Resumo: 1 linhas: 1/PA= (Bel\xC3\xA9m)\n");
}

// The method filter over the cities shows their three rows: the row the
// clerk moves to, the second, by a click on its name or by the Down key, is
// the city the delivery takes with "Selecionar" (or Enter), never the first.
TEST_F(RecordEditorScreen, TheCityMovedToOnTheFilterRowsIsTheOneTaken) {
  const struct {
    const char* how;
    const char* steps;
  } cases[] = {
      {"a click on the second row's name", "click orvGridFrame1:184,59\nlink Selecionar\n"},
      {"Down and Enter", "ready orvGridFrame1\nkey Down\nkey Return\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TRun r = RunSteps(std::string("focus Grid\ntype B\nkey Return\n") + c.steps + "click Gravar\nprint text Resumo\n",
                      "&CAMPO=ENTREGAS");
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "text Resumo: 1 linhas: 2/SP= (S\xC3\xA3o Paulo)\n");
  }
}

}  // namespace
