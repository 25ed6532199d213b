// The record editor's matrix, built and loaded from a rowset of 5,000 rows
// (100 months down, 50 products across, one row per cell; it runs after
// every edit), against filling a bare QTableWidget of the same size with the
// same texts (headings and cells, reused like the matrix grid). Both start
// each run from emptied cells and are checked to show every text; runs
// alternate; time is the thread's CPU time, median of the repetitions;
// prints ours/peer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTableWidget>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "client/common/library/builtin_editors.h"
#include "client/common/record_editor/record_editor.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/streams.h"
#include "testing/recordset_builder.h"

namespace {

constexpr int kMonths = 100, kProducts = 50;

std::string Month(int m) { return "M" + std::to_string(1000 + m).substr(1); }
std::string Product(int p) { return "P" + std::to_string(100 + p).substr(1); }
std::string Quantity(int m, int p) { return std::to_string((m * 31 + p * 7) % 1000); }

// The rowset's fields with their matrix roles: MES down, PRODUTO across, QTDE in the cells.
void AddItemFields(TORVSymbolDefs& defs) {
  AddTestField(defs, {"MES", 'A', 10})->MatrixRole = 2;
  AddTestField(defs, {"PRODUTO", 'A', 20})->MatrixRole = 1;
  AddTestField(defs, {"QTDE", 'A', 10})->MatrixRole = 3;
}

// A master row whose rowset field holds the 5,000 rows, with their definitions.
std::unique_ptr<TorvMethodView> Master() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  AddTestField(*defs, {"ID", 'N', 10});
  TORVSymbolDef* items = AddTestField(*defs, {"ITENS", 'R'});
  items->RecordType.clear();
  AddItemFields(*items->CreateStoredNested());
  auto master = std::make_unique<TorvMethodView>();
  master->AssignRecordset(LocalRecordset(std::move(defs)));
  master->Open();

  auto nested_defs = std::make_unique<TORVSymbolDefs>();
  AddItemFields(*nested_defs);
  std::vector<std::vector<Variant>> rows;
  for (int m = 0; m < kMonths; ++m)
    for (int p = 0; p < kProducts; ++p) rows.push_back({Month(m), Product(p), Quantity(m, p)});
  auto nested = LocalRecordset(std::move(nested_defs), rows);
  std::string bytes;
  nested->SaveToStringWithDefinitions(bytes);
  master->Append();
  master->FieldByName("ID")->SetValue(1);
  auto blob = master->CreateBlobStream(master->FieldByName("ITENS"), TBlobStreamMode::bmWrite);
  blob->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  blob.reset();
  master->Post();
  return master;
}

bool CheckOurs(TRecordMatrix& m) {
  TPalGrid* g = m.MatrixGrid;
  if (!g || g->RowCount() != kMonths + 1 || g->ColCount() != kProducts + 1) return false;
  for (int r = 0; r < kMonths; ++r) {
    if (g->Cells(0, r + 1) != Month(r)) return false;
    for (int c = 0; c < kProducts; ++c)
      if (g->Cells(c + 1, r + 1) != Quantity(r, c) || (r == 0 && g->Cells(c + 1, 0) != Product(c))) return false;
  }
  return true;
}

void FillPeer(QTableWidget& t, const std::vector<QString>& months, const std::vector<QString>& products,
              const std::vector<QString>& cells) {
  t.setRowCount(kMonths + 1);
  t.setColumnCount(kProducts + 1);
  t.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Mes")));
  for (int c = 0; c < kProducts; ++c) t.setItem(0, c + 1, new QTableWidgetItem(products[c]));
  for (int r = 0; r < kMonths; ++r) {
    t.setItem(r + 1, 0, new QTableWidgetItem(months[r]));
    for (int c = 0; c < kProducts; ++c) t.setItem(r + 1, c + 1, new QTableWidgetItem(cells[r * kProducts + c]));
  }
}

bool CheckPeer(QTableWidget& t) {
  if (t.rowCount() != kMonths + 1 || t.columnCount() != kProducts + 1) return false;
  for (int r = 0; r < kMonths; ++r)
    for (int c = 0; c < kProducts; ++c)
      if (t.item(r + 1, c + 1)->text().toStdString() != Quantity(r, c)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RegisterBuiltinEditors();  // the frame under the matrix, as the plug-in shows it
  auto master = Master();
  TDataSource source(master.get());
  TRecordEditor editor(nullptr);
  editor.resize(1000, 700);
  editor.SetFieldName("ITENS");
  editor.SetDataSource(&source);
  TRecordMatrix& matrix = editor.Matrix();
  if (editor.RecordView->Rows()->RecordCount() != kMonths * kProducts || !CheckOurs(matrix)) {
    std::fprintf(stderr, "the matrix does not show the %d rows\n", kMonths * kProducts);
    return 1;
  }

  std::vector<QString> months, products, cells;
  for (int m = 0; m < kMonths; ++m) months.push_back(QString::fromStdString(Month(m)));
  for (int p = 0; p < kProducts; ++p) products.push_back(QString::fromStdString(Product(p)));
  for (int m = 0; m < kMonths; ++m)
    for (int p = 0; p < kProducts; ++p) cells.push_back(QString::fromStdString(Quantity(m, p)));
  QTableWidget table;
  table.resize(1000, 700);
  FillPeer(table, months, products, cells);
  if (!CheckPeer(table)) {
    std::fprintf(stderr, "the table does not show the texts\n");
    return 1;
  }

  // Both sides start from empty cells (emptied outside the timing), so both
  // write every text: the matrix writes only cells whose text changes.
  auto empty_ours = [&] {
    TPalGrid* g = matrix.MatrixGrid;
    for (int r = 0; r < g->RowCount(); ++r)
      for (int c = 0; c < g->ColCount(); ++c) g->SetCells(c, r, "");
  };
  std::vector<double> t_ours, t_peer;
  const int reps = BenchCheckMode(argc, argv) ? 1 : 21;
  for (int rep = 0; rep < reps; ++rep) {
    empty_ours();
    table.clearContents();
    const double a = ThreadSeconds();
    matrix.Construct();
    matrix.Load();
    const double b = ThreadSeconds();
    FillPeer(table, months, products, cells);
    const double c = ThreadSeconds();
    t_ours.push_back(b - a);
    t_peer.push_back(c - b);
  }
  if (!CheckOurs(matrix) || !CheckPeer(table)) {
    std::fprintf(stderr, "a repetition lost texts\n");
    return 1;
  }
  const double mo = Median(t_ours), mp = Median(t_peer);
  std::printf("matrix %dx%d from %d rows: built and loaded %.2f ms, QTableWidget filled %.2f ms, ours/peer %.2f "
              "(goal 3.00)\n",
              kMonths, kProducts, kMonths * kProducts, mo * 1e3, mp * 1e3, mo / mp);
  return 0;
}
