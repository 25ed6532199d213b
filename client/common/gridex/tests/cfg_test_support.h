#pragma once
// What the configuration, panel and frame tests share: a screen form that is
// a document whose site hands out the host's settings store (the user's
// registry hive of the test's private folder), and method views over rows in
// memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "client/common/core/settings_store.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "server/common/base/COM.h"
#include "testing/client_fakes.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"
#include "testing/temp_dir.h"

namespace cfg_testing {

// The site of a screen: the host's settings store, or none.
class TStoreSite : public orv_testing::TFakeSite {
public:
  bool WithStore = true;
  void GetSettingsStore(ComPtr<ISettingsStore>& out) override {
    out = WithStore ? ComPtr<ISettingsStore>(new TSettingsStore) : nullptr;
  }
};

// The document side of a screen form: only its site matters here.
class TTestDocument : public IDocument, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IDocument)
  ORV_IMPLEMENT_IUNKNOWN_END(IDocument)
  void Activate() override {}
  void Deactivate(int32_t) override {}
  void Show() override {}
  void SetVisible(bool) override {}
  void DestroyWindowHandle() override {}
  void AttachToHost() override {}
  void DoCommand(const char*, int32_t& handled) override { handled = 0; }
  void PaletteChanged(bool) override {}
  void EndCreation() override {}
  void CanClose(bool& can_close) override { can_close = true; }
  void Close() override {}
  void HandleHostMessage(TMsg&, int32_t& handled) override { handled = 0; }
  void GetDocumentName(ComPtr<IString>& out) override { out = NewString("tela"); }
  void GetHostWindow(ComPtr<IWindow>& out) override { out = HostWindow; }
  void GetSite(ComPtr<IFrame>& out) override { out = Site; }
  void PaintTo(intptr_t) override {}
  int32_t GetFrameCount() override { return 0; }
  void GetFrame(int32_t, ComPtr<IFrame>& out) override { out = nullptr; }
  void WriteLocation(IString*) override {}
  void RestoreLocation(IString*) override {}
  void GetState(IString*) override {}
  void GetTitle(ComPtr<IString>& out) override { out = NewString(""); }
  void GetCommand(ComPtr<IString>& out) override { out = NewString(""); }
  bool CanNavigate() override { return true; }
  ComPtr<IFrame> Site;
  ComPtr<IWindow> HostWindow;  // none unless a test gives one
};

// A form that is a screen (IDocument) on a site with the settings store.
class TScreenForm : public TForm {
public:
  TScreenForm() : TForm(nullptr) {
    site = ComPtr<TStoreSite>(new TStoreSite);
    document = ComPtr<TTestDocument>(new TTestDocument);
    document->Site = ComPtr<IFrame>(site.get());
  }
  bool GetInterface(const TGUID& iid, void** obj) override {
    if (iid == IDocument::IID) {
      document->AddRef();
      *obj = static_cast<IDocument*>(document.get());
      return true;
    }
    return TForm::GetInterface(iid, obj);
  }
  ComPtr<TStoreSite> site;
  ComPtr<TTestDocument> document;
};

struct TField_ {
  const char* Name;
  char Type = 'A';
  uint16_t Size = 10;
  uint16_t Flags = 0x01;
  int32_t Order = 0;
  const char* Caption = "";
};

// Rows in memory under a method path; the definitions' type byte is 0 (result rows).
inline std::unique_ptr<TorvRecordset> Rows(const std::string& method, const std::vector<TField_>& fields,
                                           const std::vector<std::vector<Variant>>& rows = {},
                                           uint8_t type_byte = 0) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeByte = type_byte;
  for (const TField_& f : fields) {
    TORVSymbolDef* d = AddTestField(*defs, {f.Name, f.Type, f.Size, 0, f.Flags});
    d->Order = f.Order;
    if (*f.Caption) d->Caption = f.Caption;
  }
  auto rs = LocalRecordset(std::move(defs), rows);
  rs->SetStructureName(method);
  return rs;
}

// Works the personalisation dialog of the outside library as a user does when
// it opens: `work` changes its table of fields (rows: field, caption, visible,
// width), then OK (or Cancel) is pressed. The answer counts the dialogs worked.
struct TDialogUser {
  std::function<void(QTableWidget*)> Work;
  bool Accept = true;
  int Opened = 0;
  std::vector<std::string> Listed;  // the fields the last dialog listed, in order
  QTimer Timer;
  TDialogUser() {
    Timer.setInterval(5);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != "PersonalizacaoCampos" || !w->isVisible()) continue;
        auto* table = w->findChild<QTableWidget*>("Campos");
        auto* buttons = w->findChild<QDialogButtonBox*>();
        if (!table || !buttons) continue;
        ++Opened;
        Listed.clear();
        for (int r = 0; r < table->rowCount(); ++r) Listed.push_back(table->item(r, 0)->text().toStdString());
        if (Work) Work(table);
        buttons->button(Accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        return;
      }
    });
    Timer.start();
  }
  // The row of a field in the dialog's table.
  static int RowOf(QTableWidget* table, const std::string& field) {
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 0)->text().toStdString() == field) return r;
    ADD_FAILURE() << field << " is not listed";
    return 0;
  }
  static void Hide(QTableWidget* table, const std::string& field) {
    table->item(RowOf(table, field), 2)->setCheckState(Qt::Unchecked);
  }
  static void SetWidth(QTableWidget* table, const std::string& field, int width) {
    table->item(RowOf(table, field), 3)->setData(Qt::EditRole, width);
  }
};

}  // namespace cfg_testing
