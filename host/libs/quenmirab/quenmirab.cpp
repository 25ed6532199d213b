// The personalisation dialog "quenmirab": the fields of a method's view, each
// with its caption, visibility and display width, in the order they show.
// What the user changes is written to the user's level (2) of the settings
// store, under the key the method-view customizer reads for the same method,
// configuration name and path; only the properties changed there are
// raised, so what other levels set still shows through. Execute answers true
// when something was written.
//
// The fields come from the catalogue's definitions of the method, else from
// the structure stored beside the configuration (the pass-through method's
// grids store theirs), else from the names the configuration holds.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "client/common/gridex/PalDBGridConfig.h"
#include "client/common/views/orvCustomizer.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"
#include "server/common/base/COM.h"
#include "server/common/catalogue/orvSymbolDefs.h"

#define QUENMIRAB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

QString Q(const std::string& cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }
std::string Cp(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

// One field as the dialog shows it.
struct TRow {
  std::string Name;
  std::string Caption;
  bool Visible = true;
  int32_t Width = -1;  // -1: none stored, the field's own width
};

// Where the configuration of a call is kept.
struct TPlace {
  std::string Object;
  std::string Suffix;
  std::string Override;
  bool Option = false;
  std::string KeyPath() const {
    if (!Override.empty()) return Override;
    return Suffix.empty() ? Object : Object + "\\" + Suffix;
  }
  void SetUp(TMethodViewCustomizer& c, ISettingsStore* store, uint8_t kind) const {
    c.SetObjectName(Object);
    c.SetStore(store);
    c.SetOption(Option);
    c.SetScopeKind(kind);
    c.SetScopeId(2);
    c.PathSuffix = Suffix;
    c.PathOverride = Override;
  }
};

// The structure kept beside the configuration, from the user's level down.
std::unique_ptr<TORVSymbolDefs> StoredStructure(ISettingsStore* store, const std::string& key) {
  for (int32_t level : {2, 1, 0, -1}) {
    if (!store->OpenKey(level, (key + "\\STRUCT").c_str())) continue;
    ComPtr<IString> text;
    store->ReadText(text);
    store->CloseKey(false);
    const std::string block = IStringToStr(text);  // binary: taken by its length
    if (block.empty()) continue;
    auto defs = std::make_unique<TORVSymbolDefs>();
    try {
      TStringStream stream(block);
      defs->LoadFromStream(&stream, false, true, 2);
      if (defs->Count() > 0) return defs;
    } catch (const std::exception&) {
      // A structure that no longer reads is passed over: the next level's,
      // or the names the configuration holds, show the fields instead.
    }
  }
  return nullptr;
}

// Sets the customizer up for the place, with the stored structure when the
// catalogue does not know the method; false when no definitions are known.
bool Prepare(TMethodViewCustomizer& c, const TPlace& place, ISettingsStore* store, uint8_t kind) {
  place.SetUp(c, store, kind);
  try {
    std::unique_ptr<TORVSymbolDefs> catalogue = c.GetDefinitions();
    if (catalogue && catalogue->Count() > 0) return true;
  } catch (const std::exception&) {
    // a method the catalogue does not know
  }
  std::unique_ptr<TORVSymbolDefs> stored = StoredStructure(store, place.KeyPath());
  // Without either, only the names the configuration holds (the catalogue is not asked again).
  const TORVSymbolDefs none;
  c.SetSymbolDefs(stored ? stored.get() : &none);
  return stored != nullptr;
}

// The fields offered to the user, in the order they show, as all levels merge them.
std::vector<TRow> ReadRows(const TPlace& place, ISettingsStore* store) {
  TMethodViewCustomizer c;
  const bool from_definitions = Prepare(c, place, store, 0);
  c.Load();
  std::vector<const TORVCItem*> items;
  for (int32_t i = 0; i < c.Count(); ++i) {
    const TORVCItem* item = c.Item(i);
    // A field the definitions or the base level keep hidden is not the user's to show.
    if (from_definitions ? item->VisibleByDefault : !(item->LockedFlags & cfVisible)) items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), [](const TORVCItem* a, const TORVCItem* b) { return a->Order < b->Order; });
  std::vector<TRow> rows;
  for (const TORVCItem* item : items) {
    // Without definitions a field is shown unless the configuration hides it.
    const bool visible = from_definitions || (item->SetFlags & cfVisible) ? item->Visible : true;
    const int32_t width = (item->SetFlags & cfDisplayWidth) || item->DisplayWidth > 0 ? item->DisplayWidth : -1;
    rows.push_back({item->Name, item->FieldLabel.empty() ? item->Name : item->FieldLabel, visible, width});
  }
  return rows;
}

// Writes what changed between before and after (same fields, after in the
// new order) at the user's level; false when nothing changed.
bool WriteChanges(const TPlace& place, ISettingsStore* store, const std::vector<TRow>& before,
                  const std::vector<TRow>& after) {
  bool reordered = false, changed = false;
  for (size_t i = 0; i < after.size(); ++i) reordered |= after[i].Name != before[i].Name;
  TMethodViewCustomizer c;
  const bool with_definitions = Prepare(c, place, store, 1);
  // A compact mode the frame keeps in the same key stays as it was.
  const std::string kUnset = "\x01";
  c.ExtraValues = {{"COMPACTMODE", kUnset}};
  c.Load();
  std::erase_if(c.ExtraValues, [&](const auto& v) { return v.second == kUnset; });
  if (!with_definitions) c.SetSymbolDefs(nullptr);  // no empty structure is written
  for (size_t i = 0; i < after.size(); ++i) {
    const TRow& row = after[i];
    auto old = std::find_if(before.begin(), before.end(), [&](const TRow& r) { return r.Name == row.Name; });
    if (old == before.end()) continue;
    TORVCItem* item = c.GetItem(row.Name);
    if (row.Caption != old->Caption) {
      item->FieldLabel = row.Caption;
      item->SetFlags |= cfFieldLabel;
      changed = true;
    }
    if (row.Visible != old->Visible) {
      item->Visible = row.Visible;
      item->SetFlags |= cfVisible;
      changed = true;
    }
    if (row.Width != old->Width) {
      // An emptied width is no longer the user's: the field's own comes back.
      item->DisplayWidth = std::max(row.Width, 0);
      item->SetFlags = row.Width >= 0 ? item->SetFlags | cfDisplayWidth : item->SetFlags & ~cfDisplayWidth;
      changed = true;
    }
    if (reordered) {
      item->Order = static_cast<int32_t>(i);
      item->SetFlags |= cfOrder;
      changed = true;
    }
  }
  if (changed) c.Save(false);
  return changed;
}

enum { kColName, kColCaption, kColVisible, kColWidth };

// The widest column a grid can show, in characters of the screen's font: a
// grid is never wider than the screen it is on.
int32_t MaxShownWidth() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const int pixels = screen ? screen->availableGeometry().width() : 1024;
  const int digit = std::max(1, QFontMetrics(QApplication::font()).horizontalAdvance(QLatin1Char('0')));
  return std::max(1, pixels / digit);
}

// A width cell's text: -1 for an empty one (the field's own width), the
// number for a whole number from 0 to `most`; false for anything else.
bool ReadWidth(const QString& text, int32_t most, int32_t& width) {
  const QString t = text.trimmed();
  if (t.isEmpty()) {
    width = -1;
    return true;
  }
  for (QChar c : t)
    if (!c.isDigit() || c.unicode() > '9') return false;
  bool ok = false;
  const int value = t.toInt(&ok);
  if (!ok || value > most) return false;
  width = value;
  return true;
}

// What OK keeps: true when something was written. It raises when the
// settings cannot be written, saying why.
using TSaveRows = std::function<bool(const std::vector<TRow>&)>;

// The caption of the dialog and of its boxes.
const char kTitle[] = "Personalizar campos";

// A box of the dialog's, over `owner` (the active window when null), the way
// every box of the program goes (its key gate, its owner, the keyboard
// given back when it closes).
void Tell(QWidget* owner, const std::string& text, uint32_t icon) noexcept {
  try {
    MessageBoxA(reinterpret_cast<intptr_t>(owner), text.c_str(), kTitle, MB_OK | icon);
  } catch (...) {
    OutputDroppedException("Telling the user of the personalisation");
  }
}

class TFieldsDialog : public QDialog {
public:
  TFieldsDialog(const std::vector<TRow>& rows, TSaveRows save, QWidget* parent) : QDialog(parent), save_(std::move(save)) {
    setObjectName("PersonalizacaoCampos");
    setWindowTitle(Q(kTitle));
    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName("Campos");
    table_->setHorizontalHeaderLabels({Q("Campo"), Q("T\xEDtulo"), Q("Vis\xEDvel"), Q("Largura")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    for (const TRow& row : rows) AppendRow(row);
    table_->resizeColumnsToContents();
    // The keyboard starts on the first field: Tab walks its cells, then the next field's.
    if (!rows.empty()) table_->setCurrentCell(0, kColName);

    auto* up = new QPushButton(Q("Subir"), this);
    up->setObjectName("Subir");
    auto* down = new QPushButton(Q("Descer"), this);
    down->setObjectName("Descer");
    connect(up, &QPushButton::clicked, this, [this] { GuardEvent([this] { MoveCurrent(-1); }); });
    connect(down, &QPushButton::clicked, this, [this] { GuardEvent([this] { MoveCurrent(1); }); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Q("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q("Cancelar"));
    // accept() checks the widths, which may raise.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { GuardEvent([this] { accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(up);
    side->addWidget(down);
    side->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(table_);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(middle);
    layout->addWidget(buttons);
    resize(520, 360);
    table_->setFocus();
  }

  std::vector<TRow> Rows() const {
    std::vector<TRow> rows;
    for (int r = 0; r < table_->rowCount(); ++r) {
      TRow row;
      row.Name = Cp(table_->item(r, kColName)->text());
      row.Caption = Cp(table_->item(r, kColCaption)->text());
      row.Visible = table_->item(r, kColVisible)->checkState() == Qt::Checked;
      // An empty cell keeps the field's own width (accept() let only widths through).
      if (!ReadWidth(table_->item(r, kColWidth)->text(), most_, row.Width)) row.Width = -1;
      rows.push_back(row);
    }
    return rows;
  }

  bool Written() const { return written_; }

  // Refuses a width the grid cannot show, naming the field; the cell is
  // edited again. Then writes what the user changed: a store that refuses it
  // is told with its reason, and the dialog stays open with the user's
  // changes, unsaved, for another try or Cancelar.
  void accept() override {
    for (int r = 0; r < table_->rowCount(); ++r) {
      int32_t width = 0;
      QTableWidgetItem* cell = table_->item(r, kColWidth);
      if (ReadWidth(cell->text(), most_, width)) continue;
      Tell(this, "Largura inv\xE1lida para o campo " + Cp(table_->item(r, kColCaption)->text()) +
                     ": informe um n\xFAmero de 0 a " + std::to_string(most_) +
                     ", ou deixe vazio para a largura pr\xF3pria do campo.",
           MB_ICONWARNING);
      table_->setCurrentCell(r, kColWidth);
      table_->editItem(cell);
      return;
    }
    try {
      written_ = save_(Rows());
    } catch (const std::exception& e) {
      Tell(this, "A personaliza\xE7\xE3o n\xE3o foi gravada.\n\n" + std::string(e.what()), MB_ICONERROR);
      return;
    }
    QDialog::accept();
  }

private:
  void AppendRow(const TRow& row) {
    const int r = table_->rowCount();
    table_->insertRow(r);
    auto* name = new QTableWidgetItem(Q(row.Name));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    auto* visible = new QTableWidgetItem;
    visible->setFlags((visible->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    visible->setCheckState(row.Visible ? Qt::Checked : Qt::Unchecked);
    // Held as text, edited as typed: what is no width is refused on OK.
    auto* width = new QTableWidgetItem(row.Width >= 0 ? QString::number(row.Width) : QString());
    table_->setItem(r, kColName, name);
    table_->setItem(r, kColCaption, new QTableWidgetItem(Q(row.Caption)));
    table_->setItem(r, kColVisible, visible);
    table_->setItem(r, kColWidth, width);
  }
  void MoveCurrent(int by) {
    const int from = table_->currentRow(), to = from + by;
    if (from < 0 || to < 0 || to >= table_->rowCount()) return;
    for (int c = 0; c < table_->columnCount(); ++c) {
      QTableWidgetItem* a = table_->takeItem(from, c);
      QTableWidgetItem* b = table_->takeItem(to, c);
      table_->setItem(from, c, b);
      table_->setItem(to, c, a);
    }
    table_->setCurrentCell(to, table_->currentColumn() < 0 ? 0 : table_->currentColumn());
    table_->selectRow(to);
  }
  QTableWidget* table_;
  const int32_t most_ = MaxShownWidth();
  TSaveRows save_;
  bool written_ = false;
};

class TPersonalizationDialog : public IPersonalizationDialog, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPersonalizationDialog)
  ORV_IMPLEMENT_IUNKNOWN_END(IPersonalizationDialog)

  // The frame passes its path override as the text; the grids an empty one.
  bool Execute(const char* config_name, const char* method_path, uint8_t type_byte, ISettingsStore* store,
               const char* text, IInterface*, int32_t, bool, int32_t, TStringList*, int32_t, int32_t, int32_t,
               int32_t) override {
    // Nothing to keep the configuration in, or no window to show it in.
    if (!store || !method_path || !*method_path || !qobject_cast<QApplication*>(QCoreApplication::instance()))
      return false;
    // Nothing raises across the library's edge: what fails is told here.
    try {
      const TPlace place{method_path, config_name ? config_name : "", text ? text : "", type_byte != 0};
      const std::vector<TRow> before = ReadRows(place, store);
      TFieldsDialog dialog(
          before, [&](const std::vector<TRow>& after) { return WriteChanges(place, store, before, after); },
          QApplication::activeWindow());
      return dialog.exec() == QDialog::Accepted && dialog.Written();
    } catch (const std::exception& e) {
      Tell(nullptr, "A personaliza\xE7\xE3o n\xE3o p\xF4" "de ser aberta.\n\n" + std::string(e.what()), MB_ICONERROR);
    } catch (...) {
      Tell(nullptr, "A personaliza\xE7\xE3o n\xE3o p\xF4" "de ser aberta: erro desconhecido.", MB_ICONERROR);
    }
    return false;
  }
};

}  // namespace

QUENMIRAB_EXPORT bool DLLCreateObject(IInterface*, TGUID class_id, TGUID iid, void** obj) {
  if (!obj) return false;
  *obj = nullptr;
  if (class_id != IPersonalizationDialog::IID) return false;
  try {
    ComPtr<IPersonalizationDialog> dialog(new TPersonalizationDialog);
    return dialog->QueryInterface(iid, obj) == S_OK;
  } catch (...) {
    return false;
  }
}

QUENMIRAB_EXPORT bool DLLCanUnloadNow() { return false; }
