// The extended grid over a method view of 100,000 rows and 10 columns, against
// the same work done by hand on a recordset and shown in a bare QTableView.
//
// Operations: group by two columns, filter a third to 3 of its 10 values,
// sort by a number column, paint the first screen. Ours: the grid's
// ApplyGrouping, SetColumnFilter and ToggleTitleSort, then a paint of the
// grid. Peer: the recordset calls the grid's view makes for them (a level
// grouping of all rows, a filter by a predicate, a level grouping of the rows
// kept, stable orderings of the grouped rows by the sort key, the level and
// the group keys), then a paint of a QTableView over a model reading the grouped
// rows. Both sides start from freshly built rows each round (not timed); both
// results are checked row by row on the first screen and by count.
//
// Scrolling: the grouped grid paged down page by page against the QTableView
// over the peer's grouped rows, each page one page-down and one paint.
//
// Time: thread CPU time, median of the rounds; prints ours/peer.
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
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {
int kRows = 100000, kRounds = 7, kPages = 100;  // 2,000, 1 and 10 in check mode
constexpr int kWidth = 900, kHeight = 600;
const std::vector<std::string> kGroups{"UF", "CIDADE"};
const std::vector<Variant> kKept{"T1", "T4", "T7"};
const char* const kSortField = "PESO";

// Row r: an id, two grouping texts (10 and 20 values), a filtered text (10
// values), numbers and texts derived from r.
std::unique_ptr<TorvRecordset> Rows() {
  std::vector<TTestField> fields{{"ID", 'N', 10},    {"UF", 'A', 2},      {"CIDADE", 'A', 20},
                                 {"TIPO", 'A', 4},   {"PESO", 'N', 15, 4}, {"ALTURA", 'N', 15, 4},
                                 {"NOME", 'A', 30},  {"OBJETO", 'A', 13},  {"VALOR", 'N', 15, 2},
                                 {"OBS", 'A', 30}};
  auto rs = LocalRecordset(fields);
  for (int r = 0; r < kRows; ++r) {
    const std::string n = std::to_string(r);
    rs->AppendRecord({r, "U" + std::to_string(r % 10), "Cidade " + std::to_string((r * 7) % 20),
                      "T" + std::to_string((r * 3) % 10), double((r * 37) % 1000) / 4, double(r % 250) / 8,
                      "Destinatario " + n, "AA" + n + "BR", double((r * 13) % 5000) / 100, "Volume " + n});
  }
  return rs;
}

// The grouping the grid's view makes of its rows: detail rows and level rows by the keys.
std::unique_ptr<TorvRecordset> LevelGroup(TorvRecordset& rs) {
  return rs.Group(kGroups, {}, {},
                  {.KeepStructure = true, .WithLevelRows = true, .WithLevel = true, .KeepDetail = true});
}

class TBenchGrid : public TDBGridEx {
public:
  using TDBGridEx::TDBGridEx;
  void PageDown() { ModifyScrollBar(true, scPageDown, 0); }
};

// A table model over the rows of a recordset, its texts read on demand.
class TRowsModel : public QAbstractTableModel {
public:
  explicit TRowsModel(TorvRecordset* rows) : rows_(rows) {}
  int rowCount(const QModelIndex&) const override { return rows_->RecordCount(); }
  int columnCount(const QModelIndex&) const override { return rows_->FieldCount() - 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    rows_->SetRecNo(index.row());
    std::string_view t = rows_->FieldText(index.column());
    return QString::fromLatin1(t.data(), qsizetype(t.size()));
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
    return QString::fromStdString(rows_->FieldInfo(section).Name);
  }

private:
  TorvRecordset* rows_;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// "ID/level" of the rows from First, as far as Count.
std::vector<std::string> ViewRows(TDataSet& ds, int count) {
  std::vector<std::string> out;
  TField* id = ds.FieldByName("ID");
  TField* level = ds.FieldByName("_level");
  for (ds.First(); !ds.Eof() && int(out.size()) < count; ds.Next())
    out.push_back((id->IsNull() ? "-" : id->AsString()) + "/" + (level->IsNull() ? "-" : level->AsString()));
  return out;
}
std::vector<std::string> RecordsetRows(TorvRecordset& rs, int count) {
  std::vector<std::string> out;
  const int32_t id = rs.FieldIndex("ID"), level = rs.FieldIndex("_level");
  for (int32_t r = 0; r < rs.RecordCount() && int(out.size()) < count; ++r) {
    rs.SetRecNo(r);
    out.push_back((rs.IsFieldNull(id) ? "-" : std::string(rs.FieldText(id))) + "/" +
                  (rs.IsFieldNull(level) ? "-" : std::string(rs.FieldText(level))));
  }
  return out;
}

struct TOurs {
  TorvMethodView View;
  TDataSource Source{&View};
  TForm Form{nullptr};
  TBenchGrid* Grid = nullptr;
  TOurs() {
    View.AssignRecordset(Rows());
    View.Open();
    Form.SetBounds(0, 0, kWidth, kHeight);
    Grid = new TBenchGrid(&Form);
    static_cast<TWinControl*>(Grid)->SetParent(&Form);
    Grid->SetBounds(0, 0, kWidth, kHeight);
    Form.Show();
    Grid->SetDataSource(&Source);
    QApplication::processEvents();
  }
  ~TOurs() { Grid->SetDataSource(nullptr); }
};

struct TPeer {
  std::unique_ptr<TorvRecordset> Rows_ = Rows();
  std::unique_ptr<TorvRecordset> Grouped;
};

void Work(TPeer& p) {
  TorvRecordset& rs = *p.Rows_;
  p.Grouped = LevelGroup(rs);
  const int32_t tipo = rs.FieldIndex("TIPO");
  rs.ApplyFilter(true, [&](TorvRecordset* r) {
    std::string_view t = r->FieldText(tipo);
    return t == "T1" || t == "T4" || t == "T7";
  });
  p.Grouped = LevelGroup(rs);
  // Rows stay inside their groups, each group row before its subgroups and
  // rows: stable sorts, the later keys first. A group row leaves the deeper
  // grouping fields null (nulls first there); a data row has no level (nulls
  // last).
  TorvRecordset& g = *p.Grouped;
  g.Order({kSortField}, false);
  g.Order({"_level"}, false);
  g.Order({kGroups.begin() + 1, kGroups.end()}, true);
  g.Order({kGroups.front()}, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (BenchCheckMode(argc, argv)) kRows = 2000, kRounds = 1, kPages = 10;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QImage canvas(kWidth, kHeight, QImage::Format_RGB32);

  std::vector<double> ours_ops, peer_ops, ours_pages, peer_pages;
  for (int round = 0; round < kRounds; ++round) {
    // Ours.
    auto ours = std::make_unique<TOurs>();
    TBenchGrid* grid = ours->Grid;
    double a = ThreadSeconds();
    grid->ApplyGrouping(kGroups);
    grid->SetColumnFilter("TIPO", kKept);
    grid->ToggleTitleSort(kSortField);
    grid->render(&canvas);
    ours_ops.push_back(ThreadSeconds() - a);

    // The peer.
    TPeer peer;
    double b = ThreadSeconds();
    Work(peer);
    TRowsModel shown(peer.Grouped.get());
    QTableView table;
    table.setModel(&shown);
    table.resize(kWidth, kHeight);
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setDefaultSectionSize(grid->DefaultRowHeight());
    table.render(&canvas);
    peer_ops.push_back(ThreadSeconds() - b);

    // Both show the same rows.
    if (ours->View.RecordCount() != peer.Grouped->RecordCount())
      Fail("rows: grid " + std::to_string(ours->View.RecordCount()) + ", peer " +
           std::to_string(peer.Grouped->RecordCount()));
    if (ViewRows(ours->View, 40) != RecordsetRows(*peer.Grouped, 40)) Fail("the first rows differ");

    // Scrolling the grouped rows page by page.
    table.show();
    QApplication::processEvents();
    ours->View.First();
    grid->render(&canvas);
    a = ThreadSeconds();
    for (int p = 1; p <= kPages; ++p) {
      const int before = ours->View.RecNo();
      grid->PageDown();
      grid->render(&canvas);
      if (ours->View.RecNo() <= before) Fail("grid: page " + std::to_string(p) + " did not move");
    }
    ours_pages.push_back((ThreadSeconds() - a) / kPages);
    QScrollBar* bar = table.verticalScrollBar();
    bar->setValue(0);
    table.render(&canvas);
    b = ThreadSeconds();
    for (int p = 1; p <= kPages; ++p) {
      const int before = table.rowAt(0);
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      table.render(&canvas);
      if (table.rowAt(0) <= before) Fail("table: page " + std::to_string(p) + " did not move");
    }
    peer_pages.push_back((ThreadSeconds() - b) / kPages);
  }
  const double o = Median(ours_ops), q = Median(peer_ops), op = Median(ours_pages), qp = Median(peer_pages);
  std::printf("rows %d, columns 10, %d rounds; group by 2 columns, filter 1 to 3 values, sort, paint\n", kRows,
              kRounds);
  std::printf("grid over method view      %.1f ms\nrecordset calls + QTableView %.1f ms\n", o * 1e3, q * 1e3);
  std::printf("ours/peer %.2f (goal <= 1.50)\n", o / q);
  std::printf("scrolling the grouped rows, %d pages a round\n", kPages);
  std::printf("grid over method view      %.3f ms a page\nQTableView over the rows   %.3f ms a page\n", op * 1e3,
              qp * 1e3);
  std::printf("ours/peer %.2f (goal <= 2.00)\n", op / qp);
  return 0;
}
