// A method frame of 300 fields with the editors registered for their kinds
// (painted text edits, check boxes, date edits and "list:" pick lists, a
// quarter each), against 300 Qt widgets of the same kinds (QLineEdit,
// QCheckBox, QDateEdit, QComboBox with the same items) with a caption label
// each, in a two-column grid inside a scroll area of the same size. Each run,
// on both sides: create the editors, lay them out, set every field's value,
// read every value back from the editor showing it, destroy it all. Ours sets
// the values through the fields of the view the frame is bound to (the way a
// program fills a frame) and reads what the editors show; the peer sets and
// reads the widgets. Every round checks that each side placed 300 editors and
// read back exactly the values set. Interleaved rounds after warm-up rounds;
// each side's figure is the median of its rounds' thread CPU time; prints
// ours/peer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>

#include "bench/bench_check.h"
#include "bench/bench_rounds.h"
#include "client/common/controls/DateEdit.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/library/builtin_editors.h"
#include "client/common/lookups/compound_lookup.h"
#include "client/common/lookups/lookup_editors.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/datetime.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {
constexpr int kFields = 300;
constexpr int kWidth = 800, kHeight = 600;

enum TKind { kText, kFlag, kDay, kPick };
TKind KindOf(int i) { return TKind(i % 4); }

// The pick list's rows: keys "1".."3" shown as these texts.
const char* const kPickList = "list:'1','Um';'2','Dois';'3','Tres'";
const char* const kPickTexts[] = {"Um", "Dois", "Tres"};

std::string NameOf(int i) { return "CAMPO_" + std::to_string(i); }
std::string CaptionOf(int i) { return "Campo " + std::to_string(i); }

// The value every field gets, as each side sets it.
std::string TextOf(int i) { return "Valor " + std::to_string(i); }
bool FlagOf(int i) { return (i / 4) % 2 == 1; }
int DayOf(int i) { return 1 + (i / 4) % 28; }
int PickOf(int i) { return (i / 4) % 3; }

std::unique_ptr<TorvRecordset> Rows() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (int i = 0; i < kFields; ++i) {
    const TKind k = KindOf(i);
    const char type = k == kFlag ? 'B' : k == kDay ? 'D' : 'A';
    const uint16_t size = k == kText ? 20 : k == kPick ? 2 : 8;
    TORVSymbolDef* d = AddTestField(*defs, {NameOf(i), type, size});
    d->Order = i;
    d->Caption = CaptionOf(i);
    if (k == kPick) d->Lookup = kPickList;
  }
  return LocalRecordset(std::move(defs));
}

// --- ours -------------------------------------------------------------------------------

struct TOurs {
  TorvMethodView view;
  int editors = 0;
  bool same = false;
};

// Whether the editor of field i shows the value the field was given.
bool Shows(TControl* editor, int i) {
  switch (KindOf(i)) {
    case kText: {
      auto* e = dynamic_cast<TFrameDBEdit*>(editor);
      return e && e->Text() == TextOf(i);
    }
    case kFlag: {
      auto* e = dynamic_cast<TFlatDBCheckBox*>(editor);
      return e && e->Checked() == FlagOf(i);
    }
    case kDay: {
      auto* e = dynamic_cast<TDBDateEdit*>(editor);
      TDateTime shown;
      return e && e->TryGetDate(shown) && shown == EncodeDate(2026, 3, DayOf(i));
    }
    case kPick: {
      auto* e = dynamic_cast<TCompoundLookup*>(editor);
      return e && e->Combo() && e->Combo()->Text() == kPickTexts[PickOf(i)];
    }
  }
  return false;
}

void RunOurs(TOurs& o) {
  o.editors = 0;
  o.same = true;
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, kWidth, kHeight);
    auto* frame = new TorvMethodFrame(&form);
    frame->SetParent(&form);
    frame->SetBounds(0, 0, kWidth, kHeight);
    frame->SetMethodView(&o.view);  // builds and lays out the editors; the view goes into Append
    for (int i = 0; i < kFields; ++i) {
      TField* f = o.view.Fields(i);
      switch (KindOf(i)) {
        case kText: f->SetValue(Variant(TextOf(i))); break;
        case kFlag: f->SetValue(Variant(FlagOf(i))); break;
        case kDay: f->SetValue(Variant(EncodeDate(2026, 3, DayOf(i)))); break;
        case kPick: f->SetValue(Variant(std::to_string(PickOf(i) + 1))); break;
      }
    }
    int i = 0;
    for (auto& page : frame->PageClients())
      for (auto& [name, editor] : page->EditorList) {
        o.same = o.same && name == NameOf(i) && Shows(editor, i) && editor->Width() > 0;
        ++i;
        ++o.editors;
      }
    frame->SetMethodView(nullptr);
  }
  if (o.view.State() != TDataSetState::dsBrowse) o.view.Cancel();
}

// --- the peer ---------------------------------------------------------------------------

struct TPeer {
  int editors = 0;
  bool same = false;
};

void RunPeer(TPeer& p) {
  p.editors = 0;
  p.same = true;
  QScrollArea area;
  area.resize(kWidth, kHeight);
  auto* surface = new QWidget;
  auto* grid = new QGridLayout(surface);
  std::vector<QWidget*> editors;
  editors.reserve(kFields);
  const QStringList picks{kPickTexts[0], kPickTexts[1], kPickTexts[2]};
  for (int i = 0; i < kFields; ++i) {
    const int row = (i / 2) * 2, col = i % 2;
    grid->addWidget(new QLabel(QString::fromStdString(CaptionOf(i))), row, col);
    QWidget* editor = nullptr;
    switch (KindOf(i)) {
      case kText: {
        auto* e = new QLineEdit;
        e->setMaxLength(20);
        editor = e;
        break;
      }
      case kFlag: editor = new QCheckBox; break;
      case kDay: editor = new QDateEdit; break;
      case kPick: {
        auto* e = new QComboBox;
        e->addItems(picks);
        editor = e;
        break;
      }
    }
    grid->addWidget(editor, row + 1, col);
    editors.push_back(editor);
  }
  area.setWidget(surface);
  surface->resize(area.viewport()->width(), grid->sizeHint().height());
  grid->activate();
  for (int i = 0; i < kFields; ++i) switch (KindOf(i)) {
      case kText: static_cast<QLineEdit*>(editors[size_t(i)])->setText(QString::fromStdString(TextOf(i))); break;
      case kFlag: static_cast<QCheckBox*>(editors[size_t(i)])->setChecked(FlagOf(i)); break;
      case kDay: static_cast<QDateEdit*>(editors[size_t(i)])->setDate(QDate(2026, 3, DayOf(i))); break;
      case kPick: static_cast<QComboBox*>(editors[size_t(i)])->setCurrentIndex(PickOf(i)); break;
    }
  for (int i = 0; i < kFields; ++i) {
    bool shows = false;
    switch (KindOf(i)) {
      case kText: shows = static_cast<QLineEdit*>(editors[size_t(i)])->text().toStdString() == TextOf(i); break;
      case kFlag: shows = static_cast<QCheckBox*>(editors[size_t(i)])->isChecked() == FlagOf(i); break;
      case kDay: shows = static_cast<QDateEdit*>(editors[size_t(i)])->date() == QDate(2026, 3, DayOf(i)); break;
      case kPick:
        shows = static_cast<QComboBox*>(editors[size_t(i)])->currentText().toStdString() == kPickTexts[PickOf(i)];
        break;
    }
    p.same = p.same && shows && editors[size_t(i)]->geometry().isValid();
    ++p.editors;
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RegisterBuiltinEditors();
  const bool check = BenchCheckMode(argc, argv);
  const int rounds = check ? 1 : argc > 1 ? std::max(4, std::atoi(argv[1])) : 15;
  TOurs ours;
  ours.view.AssignRecordset(Rows());
  ours.view.Open();
  TPeer peer;
  std::vector<TBenchSide> sides{
      {"frame", [&] { RunOurs(ours); }, [&] { return ours.editors == kFields && ours.same; }},
      {"Qt widgets", [&] { RunPeer(peer); }, [&] { return peer.editors == kFields && peer.same; }},
  };
  const bool ok = RunInterleaved(sides, rounds, check ? 0 : 2);
  const double mo = sides[0].Median(), mp = sides[1].Median();
  std::printf("frame of %d fields (text, check, date, pick list), built, filled, read back and freed; %d rounds after 2 "
              "warm-up rounds, medians of thread CPU time\nframe %.2f ms, Qt widgets in a grid %.2f ms, ours/peer %.2f "
              "(goal 2.00)\n",
              kFields, rounds, mo * 1e3, mp * 1e3, mo / mp);
  if (!ok) std::printf("method_frame_bench: some side's result differed (see above)\n");
  return ok ? 0 : 1;
}
