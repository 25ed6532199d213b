// The peer of grid_screen_bench: a bare Qt program that makes the rows the
// test module's grid screen makes, keeps the same statuses, groups them by lot
// (a group row before each lot's rows), sums VALOR and shows the rows in a
// QTableView of the same size. It prints the same summary line as the screen
// ("resumo: linhas N total T primeiras H") and "first paint" once its window
// has been painted, then ends.
//   grid_screen_peer ROWS WxH
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

namespace {

struct TRow {
  int lote;
  int codigo;  // 0 on a group row
  const char* uf;
  const char* status;
  double valor;
};

// The rows of the screen: lots of 8, five states, three statuses.
std::vector<TRow> MakeRows(int count) {
  static const char* const states[] = {"SP", "RJ", "MG", "RS", "BA"};
  static const char* const statuses[] = {"Postado", "Entregue", "Devolvido"};
  std::vector<TRow> rows;
  rows.reserve(size_t(count));
  for (int i = 1; i <= count; ++i) rows.push_back({(i - 1) / 8 + 1, i, states[i % 5], statuses[i % 3], 10 + (i % 97) * 1.5});
  return rows;
}

// The kept rows grouped by lot in the lots' order, a group row before each lot.
std::vector<TRow> GroupKept(const std::vector<TRow>& rows, double& total) {
  std::vector<const TRow*> kept;
  total = 0;
  for (const TRow& r : rows) {
    const std::string_view s = r.status;
    if (s == "Postado" || s == "Entregue") {
      kept.push_back(&r);
      total += r.valor;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TRow* a, const TRow* b) { return a->lote < b->lote; });
  std::vector<TRow> shown;
  shown.reserve(kept.size() * 2);
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k == 0 || kept[k]->lote != kept[k - 1]->lote) shown.push_back({kept[k]->lote, 0, "", "", 0});
    shown.push_back(*kept[k]);
  }
  return shown;
}

class TRowsModel : public QAbstractTableModel {
public:
  explicit TRowsModel(const std::vector<TRow>& rows) : rows_(rows) {}
  int rowCount(const QModelIndex&) const override { return int(rows_.size()); }
  int columnCount(const QModelIndex&) const override { return 5; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    const TRow& r = rows_[size_t(index.row())];
    if (r.codigo == 0 && index.column() > 0) return {};
    switch (index.column()) {
      case 0: return r.lote;
      case 1: return r.codigo;
      case 2: return QString::fromLatin1(r.uf);
      case 3: return QString::fromLatin1(r.status);
      default: return QString::number(r.valor, 'f', 2);
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    static const char* const names[] = {"LOTE", "CODIGO", "UF", "STATUS", "VALOR"};
    if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
    return QString::fromLatin1(names[section]);
  }

private:
  const std::vector<TRow>& rows_;
};

class TFirstPaint : public QObject {
public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!done_ && e->type() == QEvent::Paint && o->isWidgetType()) {
      done_ = true;
      QTimer::singleShot(0, [] {
        std::printf("first paint\n");
        std::fflush(stdout);
        QCoreApplication::quit();
      });
    }
    return false;
  }

private:
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: grid_screen_peer ROWS WxH\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  int width = 0, height = 0;
  std::sscanf(argv[2], "%dx%d", &width, &height);
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  TFirstPaint first_paint;
  app.installEventFilter(&first_paint);

  double total = 0;
  const std::vector<TRow> shown = GroupKept(MakeRows(count), total);
  uint64_t hash = 14695981039346656037ull;
  for (size_t k = 0; k < shown.size() && k < 20; ++k) {
    const std::string key =
        std::to_string(shown[k].lote) + "|" + (shown[k].codigo ? std::to_string(shown[k].codigo) : std::string()) + "\n";
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  }
  std::printf("resumo: linhas %zu total %lld primeiras %016llx\n", shown.size(), (long long)std::llround(total * 100),
              (unsigned long long)hash);
  std::fflush(stdout);

  TRowsModel model(shown);
  QTableView table;
  table.setModel(&model);
  table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table.resize(width, height);
  table.show();
  return app.exec();
}
