// The grid frame over method views in memory, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "client/common/gridex/GridPanels.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "client/common/views/orvRecordView.h"
#include "testing/host_folder.h"

namespace {

using cfg_testing::Rows;

class GridFrame : public ::testing::Test {
protected:
  // The catalogue of the nested record types sits beside the host program.
  static void SetUpTestSuite() {
    setenv("ORV_HOST_PROGRAM", SharedHostProgram(ORV_BIN_DIR, "desktop.exe").c_str(), 1);
  }
  static void TearDownTestSuite() { unsetenv("ORV_HOST_PROGRAM"); }
  GridFrame() {
    form.SetBounds(0, 0, 640, 480);
    frame = new TorvGridFrame(&form);
    frame->SetParent(&form);
    frame->SetAlign(alClient);
    frame->OnEdit = [this](TorvGridFrame*) { ++edits; };
    form.Show();
    orv_testing::ProcessEvents();
  }
  void Bind(std::unique_ptr<TorvRecordset> rows) {
    view.AssignRecordset(std::move(rows));
    view.Open();
    frame->SetDataSource(&source);
    orv_testing::ProcessEvents();
  }
  std::vector<std::string> Strips() const {
    std::vector<std::string> out;
    for (TSubGrid* s : frame->SubGrids()) out.push_back(s->FieldName() + ":" + s->Caption());
    return out;
  }

  TForm form{nullptr};
  TorvGridFrame* frame = nullptr;
  TorvMethodView view;
  TDataSource source{&view};
  int edits = 0;
};

TEST_F(GridFrame, AViewWithoutNestedRecordFieldsGetsNoStrips) {
  EXPECT_EQ(frame->Width(), 640);
  ASSERT_NE(frame->GrouppingPanel(), nullptr);
  EXPECT_EQ(frame->GrouppingPanel()->Grid(), frame->MasterGrid());
  EXPECT_EQ(frame->GrouppingPanel()->Height(), 0);  // empty and not asked for: no room
  Bind(Rows("", {{"NOME", 'A', 20}, {"QTD", 'N', 10}}, {{"Ana", 1}, {"Bia", 2}}));
  EXPECT_TRUE(frame->SubGrids().empty());
  EXPECT_EQ(frame->MasterGrid()->DataSource(), &source);
  frame->SetShowGrouppingPanel(true);
  EXPECT_EQ(frame->GrouppingPanel()->Height(), 30);
  // No data source: an empty frame that answers nil.
  frame->SetDataSource(nullptr);
  EXPECT_EQ(frame->DataSource(), nullptr);
  EXPECT_EQ(frame->MasterGrid()->DataSource(), nullptr);
}

TEST_F(GridFrame, EveryNestedRecordFieldGetsAStripAndReopeningRebuildsThem) {
  Bind(Rows("", {{"NOME", 'A', 20}, {"ITENS", 'R', 0, 0x01, 0, "Itens"}, {"NOTAS", 'R', 0, 0x01, 0, "Notas"}},
            {{"Ana", Variant::Null(), Variant::Null()}}));
  EXPECT_EQ(Strips(), (std::vector<std::string>{"ITENS:Itens", "NOTAS:Notas"}));
  TSubGrid* strip = frame->SubGrids()[0];
  EXPECT_EQ(strip->Width(), 20);
  EXPECT_FALSE(strip->Expanded());
  ASSERT_NE(strip->NestedFrame(), nullptr);
  EXPECT_FALSE(strip->NestedFrame()->Visible());
  EXPECT_EQ(strip->NestedFrame()->DataField(), "ITENS");
  EXPECT_EQ(strip->NestedFrame()->DataSource(), &source);
  // The box expands the strip into its nested frame, and collapses it again.
  const TRect box = strip->BoxRect();
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + 4));
  EXPECT_TRUE(strip->Expanded());
  EXPECT_TRUE(strip->NestedFrame()->Visible());
  QTest::mouseDClick(strip, Qt::LeftButton, {}, QPoint(5, 100));
  EXPECT_FALSE(strip->Expanded());

  view.Close();
  EXPECT_TRUE(frame->SubGrids().empty());
  view.Open();
  EXPECT_EQ(Strips(), (std::vector<std::string>{"ITENS:Itens", "NOTAS:Notas"}));
}

TEST_F(GridFrame, EnterAndADoubleClickAskToEditTheCurrentRowWithoutMovingOn) {
  Bind(Rows("", {{"NOME", 'A', 20}}, {{"Ana"}, {"Bia"}, {"Caio"}}));
  TDBGridEx* grid = frame->MasterGrid();
  grid->SetFocus();
  orv_testing::ProcessEvents();
  view.First();
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(view.FieldByName("NOME")->AsString(), "Ana");
  const TRect cell = grid->CellRect(grid->IndicatorOffset(), grid->TitleOffset());
  QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(cell.Left + 5, cell.Top + 5));
  EXPECT_EQ(edits, 2);
}

// An expanded strip gives its nested grid the room of that grid's columns
// (a strip that kept its 20 pixels left the grid about 8 wide); the user drags
// its left edge to widen it, and it keeps that width when expanded again.
TEST_F(GridFrame, AnExpandedStripGivesTheNestedGridItsColumnsAndIsDraggedWider) {
  Bind(Rows("", {{"NOME", 'A', 20}, {"ITENS", 'R', 0, 0x01, 0, "Itens"}}, {{"Ana", Variant::Null()}}));
  TSubGrid* strip = frame->SubGrids()[0];
  strip->SetExpanded(true);
  orv_testing::ProcessEvents();
  TDBGridEx* nested = strip->NestedFrame()->MasterGrid();
  int columns = 0;
  for (int c = 0; c < nested->ColCount(); ++c) columns += nested->ColWidths(c);
  ASSERT_GT(columns, 40);
  // The whole width of the nested columns shows, unless the frame cannot give it.
  EXPECT_GE(nested->ClientRect().Width(), std::min(columns, frame->Width() / 2)) << strip->Width();
  EXPECT_EQ(strip->Width(), strip->NeededWidth());
  EXPECT_GT(frame->MasterGrid()->Width(), 60);  // the master grid keeps room of its own

  // The edge is dragged 40 pixels to the left.
  const int before = strip->Width(), y = strip->Height() / 2;
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(1, y));
  QTest::mouseMove(strip, QPoint(-39, y));
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(-39, y));
  const int dragged = strip->Width();
  EXPECT_EQ(dragged, std::min(before + 40, frame->Width() - 80));
  strip->SetExpanded(false);
  EXPECT_EQ(strip->Width(), 20);
  strip->SetExpanded(true);
  EXPECT_EQ(strip->Width(), dragged);
}

}  // namespace
