// Building a method frame of 300 fields (field list, pages, one caption label
// and one painted edit placeholder per field, bound to the view and showing
// its field, column layout) against creating the same 300 captions and 300
// bare Qt line editors in a grid layout of two columns and laying it out. Both
// sides end with 300 editors placed; the counts and the frame's editor class
// are checked. Time is the thread's CPU time, median of the repetitions;
// prints ours/peer.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "bench/bench_timing.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {
constexpr int kFields = 300;
constexpr int kWidth = 800, kHeight = 600;

std::unique_ptr<TorvRecordset> Rows() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (int i = 0; i < kFields; ++i)
    AddTestField(*defs, {"CAMPO_" + std::to_string(i), i % 3 == 0 ? 'N' : 'A', uint16_t(i % 3 == 0 ? 10 : 20)})->Order = i;
  return LocalRecordset(std::move(defs));
}

// Editors placed by the frame (captions excluded); only bound edit
// placeholders count.
int BuildOurs(TorvMethodView& view) {
  TForm form(nullptr);
  form.SetBounds(0, 0, kWidth, kHeight);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(0, 0, kWidth, kHeight);
  frame->SetMethodView(&view);
  int editors = 0;
  for (auto& page : frame->PageClients())
    for (auto& [name, editor] : page->EditorList) {
      auto* e = dynamic_cast<TFrameDBEdit*>(editor);
      editors += e && e->DataLink().Field() ? 1 : 0;
    }
  frame->SetMethodView(nullptr);
  return editors;
}

int BuildPeer() {
  QWidget surface;
  surface.resize(kWidth, kHeight);
  auto* grid = new QGridLayout(&surface);
  for (int i = 0; i < kFields; ++i) {
    const int row = (i / 2) * 2, col = i % 2;
    grid->addWidget(new QLabel(QString::fromStdString("Campo " + std::to_string(i))), row, col);
    auto* edit = new QLineEdit;
    edit->setMaxLength(i % 3 == 0 ? 10 : 20);
    grid->addWidget(edit, row + 1, col);
  }
  grid->activate();
  return static_cast<int>(surface.findChildren<QLineEdit*>().size());
}
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RegisterFlatDBEditors();
  TorvMethodView view;
  view.AssignRecordset(Rows());
  view.Open();
  const int ours = BuildOurs(view), peer = BuildPeer();
  if (ours != kFields || peer != kFields) {
    std::fprintf(stderr, "editors placed: frame %d, peer %d (want %d)\n", ours, peer, kFields);
    return 1;
  }
  std::vector<double> t_ours, t_peer;
  for (int rep = 0; rep < 15; ++rep) {
    double a = ThreadSeconds();
    BuildOurs(view);
    if (view.State() != TDataSetState::dsBrowse) view.Cancel();
    double b = ThreadSeconds();
    BuildPeer();
    double c = ThreadSeconds();
    t_ours.push_back(b - a);
    t_peer.push_back(c - b);
  }
  double mo = Median(t_ours), mp = Median(t_peer);
  std::printf("frame of %d fields: frame %.2f ms, bare Qt editors in a layout %.2f ms, ours/peer %.2f (goal 2.00)\n",
              kFields, mo * 1e3, mp * 1e3, mo / mp);
  return 0;
}
