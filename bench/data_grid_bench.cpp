// Scrolling the data grid page by page over a method view of 100,000 rows and
// 10 columns, against a bare QTableView over a QAbstractTableModel of the same
// values (texts made in data(), as the grid makes its field texts). Each page
// is one page-down and one paint of the whole widget into an image. Rounds of
// both sides interleave; every page checks that the first row shown is the
// one expected. Time: thread CPU time per page, median of the rounds; prints
// ours/peer.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "client/common/grids/kxDBGrids.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {
// Rows, pages and rounds are 2,000, 20 and 1 in check mode.
int kRows = 100000, kPages = 150, kRounds = 7;
constexpr int kCols = 10;
constexpr int kWidth = 900, kHeight = 600;

// Row r: an id, a text, and numbers derived from r.
std::string Text(int r, int c) { return "Volume " + std::to_string(r) + "/" + std::to_string(c); }
double Number(int r, int c) { return double((r * 7 + c) % 1000) / 4; }

std::unique_ptr<TorvRecordset> Rows() {
  std::vector<TTestField> fields{{"ID", 'N', 10}};
  for (int c = 1; c < kCols; ++c)
    fields.push_back(c % 2 ? TTestField{"TEXTO" + std::to_string(c), 'A', 30}
                           : TTestField{"VALOR" + std::to_string(c), 'N', 15, 4});
  auto rs = LocalRecordset(fields);
  for (int r = 0; r < kRows; ++r) {
    std::vector<Variant> row{r};
    for (int c = 1; c < kCols; ++c) row.push_back(c % 2 ? Variant(Text(r, c)) : Variant(Number(r, c)));
    rs->AppendRecord(row);
  }
  return rs;
}

class TBenchGrid : public TCustomKXGrid {
public:
  using TCustomKXGrid::TCustomKXGrid;
  void PageDown() { ModifyScrollBar(true, scPageDown, 0); }
};

class TModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex&) const override { return kRows; }
  int columnCount(const QModelIndex&) const override { return kCols; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    const int r = index.row(), c = index.column();
    if (c == 0) return QString::number(r);
    if (c % 2) return QString::fromStdString(Text(r, c));
    return QString::number(Number(r, c), 'f', 2);
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return o == Qt::Horizontal ? QString("C%1").arg(section) : QVariant();
  }
};

void Fail(const char* side, int page, int want, int got) {
  std::fprintf(stderr, "%s: page %d shows row %d first, want %d\n", side, page, got, want);
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  if (BenchCheckMode(argc, argv)) kRows = 2000, kPages = 20, kRounds = 1;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QImage canvas(kWidth, kHeight, QImage::Format_RGB32);

  // Ours: the grid over the view, on a form.
  TorvMethodView view;
  view.AssignRecordset(Rows());
  view.Open();
  for (int i = 0; i < view.FieldCount(); ++i) view.Fields(i)->Visible = true;
  TDataSource source(&view);
  TForm form(nullptr);
  form.SetBounds(0, 0, kWidth, kHeight);
  auto* grid = new TBenchGrid(&form);
  grid->SetParent(&form);
  grid->SetBounds(0, 0, kWidth, kHeight);
  form.Show();
  grid->SetDataSource(&source);
  TField* id = view.FieldByName("ID");

  // The peer.
  TModel model;
  QTableView table;
  table.setModel(&model);
  table.resize(kWidth, kHeight);
  table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table.verticalHeader()->setDefaultSectionSize(grid->DefaultRowHeight());
  table.show();
  QApplication::processEvents();

  std::vector<double> ours, peer;
  for (int round = 0; round < kRounds; ++round) {
    // Ours: the current record moves a page at a time; the first row shown follows.
    view.First();
    grid->render(&canvas);
    const double a = ThreadSeconds();
    for (int p = 1; p <= kPages; ++p) {
      const int before = view.RecNo();
      grid->PageDown();
      grid->render(&canvas);
      const int shown = grid->DataLink()->RecordCount();
      const int first = view.RecNo() - 1 - view.ActiveRecord();
      if (view.RecNo() <= before || shown < 10) Fail("grid", p, before + 1, view.RecNo());
      const int old = view.SetActiveRecord(0);
      const int first_id = id->AsInteger();
      view.SetActiveRecord(old);
      if (first_id != first) Fail("grid", p, first, first_id);
    }
    ours.push_back((ThreadSeconds() - a) / kPages);

    QScrollBar* bar = table.verticalScrollBar();
    bar->setValue(0);
    table.render(&canvas);
    const double b = ThreadSeconds();
    for (int p = 1; p <= kPages; ++p) {
      const int before = table.rowAt(0);
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      table.render(&canvas);
      const int first = table.rowAt(0);
      if (first <= before) Fail("table", p, before + 1, first);
      if (model.data(model.index(first, 0), Qt::DisplayRole).toInt() != first) Fail("table", p, first, -1);
    }
    peer.push_back((ThreadSeconds() - b) / kPages);
  }
  const double o = Median(ours), q = Median(peer);
  std::printf("rows %d, columns %d, %d pages a round, %d rounds\n", kRows, kCols, kPages, kRounds);
  std::printf("grid over method view  %.3f ms a page\nQTableView over model  %.3f ms a page\n", o * 1e3, q * 1e3);
  std::printf("ours/peer %.2f (goal <= 2.00)\n", o / q);
  grid->SetDataSource(nullptr);
  return 0;
}
