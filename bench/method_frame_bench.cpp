// Building a method frame of 300 fields (labels and flat data-aware edits
// generated, laid out and filled from the view's row) against creating the
// same 300 labels and bare Qt line edits in a grid layout, laid out and filled
// with the same texts. Both sides are shown offscreen and their texts are
// checked equal. Time: thread CPU time, median of seven repetitions.
#include <time.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/flat_db_editors.h"
#include "client/common/method_frame.h"
#include "client/common/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "server/common/orvRecordset.h"
#include "server/common/orvSymbolDefs.h"

namespace {

constexpr int kFields = 300;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string Value(int i) { return "Valor " + std::to_string(i); }

std::unique_ptr<TorvRecordset> Row() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (int i = 0; i < kFields; ++i) {
    TORVSymbolDef* d = defs->AddSymbol("CAMPO" + std::to_string(i));
    d->SetTypeLetter('A');
    d->SetSize(30);
    d->Flags = 0x01;
  }
  defs->Rebuild();
  auto rs = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  rs->SetDefinitions(std::move(defs));
  std::vector<Variant> values;
  for (int i = 0; i < kFields; ++i) values.emplace_back(Value(i));
  rs->AppendRecord(values);
  return rs;
}

// The texts of the editors made, in field order.
using TTexts = std::vector<std::string>;

TTexts BuildFrame() {
  TorvMethodView view;
  view.AssignRecordset(Row());
  view.Open();
  TForm form(nullptr);
  form.SetBounds(0, 0, 1000, 700);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetAlign(alClient);
  frame->SetViewType(vtFields);
  form.Show();
  frame->SetMethodView(&view);
  QCoreApplication::processEvents();
  TTexts texts;
  for (int i = 0; i < kFields; ++i) {
    auto* e = dynamic_cast<TCustomEdit*>(frame->EditorOf("CAMPO" + std::to_string(i)));
    texts.push_back(e ? e->Text() : std::string());
  }
  frame->SetMethodView(nullptr);
  return texts;
}

TTexts BuildBare() {
  QWidget window;
  window.resize(1000, 700);
  auto* grid = new QGridLayout(&window);
  std::vector<QLineEdit*> edits;
  for (int i = 0; i < kFields; ++i) {
    auto* label = new QLabel(QString::fromStdString("CAMPO" + std::to_string(i)), &window);
    auto* edit = new QLineEdit(&window);
    edit->setText(QString::fromStdString(Value(i)));
    grid->addWidget(label, (i / 2) * 2, i % 2);
    grid->addWidget(edit, (i / 2) * 2 + 1, i % 2);
    edits.push_back(edit);
  }
  window.show();
  QCoreApplication::processEvents();
  TTexts texts;
  for (QLineEdit* e : edits) texts.push_back(e->text().toStdString());
  return texts;
}

double Median(const std::function<TTexts()>& run, TTexts& texts) {
  std::vector<double> times;
  for (int r = 0; r < 7; ++r) {
    double t0 = ThreadSeconds();
    texts = run();
    times.push_back(ThreadSeconds() - t0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Application().Initialize();
  RegisterFlatDBEditors();
  TTexts ours, peer;
  BuildFrame();  // warm-up: fonts and style caches
  BuildBare();
  double t_ours = Median(BuildFrame, ours);
  double t_peer = Median(BuildBare, peer);
  if (ours != peer) {
    std::fprintf(stderr, "method_frame_bench: the frame's editors do not hold the row's texts\n");
    return 1;
  }
  std::printf("frame of %d fields: %.2f ms; %d bare Qt editors in a layout: %.2f ms; ours/peer %.2f (goal <= 2)\n",
              kFields, t_ours * 1000, kFields, t_peer * 1000, t_ours / t_peer);
  return 0;
}
