#include "client/common/record_editor/record_editor.h"
#include "client/common/frame/frame_services.h"
#include "platform/rtl/streams.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "client/common/core/DOM.h"
#include "client/common/core/Yostrel.h"
#include "client/common/frame/field_adapters.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/frame_links.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/pictures/dmImage.h"
#include "client/common/pictures/image_cache.h"
#include "client/common/pictures/kxDBImage.h"
#include "client/common/record_editor/record_fill.h"
#include "client/common/record_editor/record_lookups.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"
#include "platform/win/messages.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvConstraints.h"

namespace {
constexpr uint16_t kFlagRequired = 0x0010;
const char kEditRefused[] = "N\xE3o \xE9 permitido edi\xE7\xE3o do registro";
const char kDeleteRefused[] = "N\xE3o \xE9 permitido exclus\xE3o do registro";
const char kCheckedField[] = "sys_checked";

int g_screen_width = 0;

bool IsWriting(TDataSet* ds) {
  return ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
}

// Whether a name=value options text holds the option (a line "NAME" or "NAME=...").
bool HasOption(const std::string& options, const std::string& name) {
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find_first_of("\r\n", start);
    if (end == std::string::npos) end = options.size();
    std::string line = Trim(options.substr(start, end - start));
    const size_t eq = line.find('=');
    if (SameText(Trim(eq == std::string::npos ? line : line.substr(0, eq)), name)) return true;
    start = end + 1;
  }
  return false;
}  // set by tests; 0: the primary screen's

std::vector<TRecordEditor*>& RunningEditors() {
  static std::vector<TRecordEditor*> list;
  return list;
}

// The grid panel: it lays out grid, frame and matrix when it is resized.
class TGridPanel : public TdmPanel {
public:
  using TdmPanel::TdmPanel;
  std::function<void()> OnResize;

protected:
  void resizeEvent(QResizeEvent* e) override {
    TdmPanel::resizeEvent(e);
    if (OnResize) OnResize();
  }
};

// The editor's grid: leaving it writes the rows back (embedded use).
const char kPictureText[] = "(Imagem)";

// Makes a view's fields from its definitions before it opens.
struct TViewFields : TorvCustomMethodView {
  static void Create(TorvCustomMethodView* view) {
    void (TorvCustomMethodView::*build)() = &TViewFields::BuildFieldDefs;
    (view->*build)();
    for (int32_t i = 0; i < view->FieldDefs().Count(); ++i) view->CreateFieldOf(view->FieldDefs()[i]);
  }
};

class TRecordGrid : public TDBGridEx {
public:
  TRecordGrid(TRecordEditor* editor) : TDBGridEx(editor), editor_(editor) {}

protected:
  void DoExit() override {
    TDBGridEx::DoExit();
    try {
      editor_->GridExit();
    } catch (...) {
      HandleEventException();
    }
  }
  // A picture's editor says a picture is there, as its focused cell does.
  std::string GetEditText(int col, int row) override {
    std::string text = TDBGridEx::GetEditText(col, row);
    TColumn* column = ColumnOf(col - IndicatorOffset());
    TField* f = column ? column->Field() : nullptr;
    const TFieldInfo* fi = f ? editor_->FindFieldInfo(f->FieldName()) : nullptr;
    return fi && fi->TypeLetter == 'I' ? kPictureText : text;
  }

private:
  TRecordEditor* editor_;
};
}  // namespace

int RecordEditorScreenWidth() {
  if (g_screen_width > 0) return g_screen_width;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().width() : 1024;
}

void SetRecordEditorScreenWidth(int width) { g_screen_width = width; }

// ---- toolbar buttons

TRecordToolButton::TRecordToolButton(TComponent* owner, int image_index)
    : TFlatButton(owner), image_index_(image_index) {}

void TRecordToolButton::paintEvent(QPaintEvent* e) {
  TFlatButton::paintEvent(e);
  // The toolbar's images, drawn in a 12 x 12 box in the middle of the button.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate((width() - 12) / 2, (height() - 12) / 2);
  const QColor ink = isEnabled() ? QColor(0x1F, 0x3A, 0x60) : QColor(0xA0, 0xA0, 0xA0);
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (image_index_) {
    case 0: p.drawLine(6, 1, 6, 11); p.drawLine(1, 6, 11, 6); break;  // insert
    case 1: p.drawLine(2, 2, 10, 10); p.drawLine(10, 2, 2, 10); break;  // delete
    case 2: p.drawPolyline(QPolygon({{2, 8}, {6, 3}, {10, 8}})); break;  // previous
    case 3: p.drawPolyline(QPolygon({{2, 4}, {6, 9}, {10, 4}})); break;  // next
    case 4:  // fetch data
      p.drawEllipse(1, 1, 7, 7);
      p.drawLine(7, 7, 11, 11);
      break;
    case 5: p.drawLine(6, 1, 6, 11); p.setPen(QPen(ink, 1)); p.drawRect(2, 0, 8, 12); break;  // fill column
    case 6: p.drawLine(1, 6, 11, 6); p.setPen(QPen(ink, 1)); p.drawRect(0, 2, 12, 8); break;  // fill row
    case 7: p.fillRect(1, 1, 10, 10, ink); break;  // fill all
    case 8:  // check all
      p.setPen(QPen(ink, 1));
      p.drawRect(0, 0, 11, 11);
      p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygon({{2, 6}, {5, 9}, {10, 2}}));
      break;
    case 9: p.setPen(QPen(ink, 1)); p.drawRect(0, 0, 11, 11); break;  // check none
    default: break;
  }
}

// ---- the form

TRecordEditor::TRecordEditor(TComponent* owner)
    : TForm(owner),
      lookups_(std::make_unique<TRecordLookups>(*this)),
      matrix_(std::make_unique<TRecordMatrix>(*this)),
      fill_(std::make_unique<TRecordFill>(*this)) {
  CreateComponents();
}

TRecordEditor::~TRecordEditor() {
  auto& running = RunningEditors();
  running.erase(std::remove(running.begin(), running.end(), this), running.end());
  // Nested pages, the frame and the grid let go of the views before they go.
  for (TRsInfo* info : Pages) delete info->Page;
  Pages.clear();
  if (Frame) Frame->SetMethodView(nullptr);
  if (Grid) Grid->SetDataSource(nullptr);
  matrix_.reset();
  fill_.reset();
  lookups_.reset();
  DataSource1.reset();
  GroupedView.reset();
  RecordView.reset();
}

void TRecordEditor::CreateComponents() {
  SetName("RecordEditor");
  SetColor(clWindow);
  SetBounds(0, 0, 412, 329);

  RecordView = std::make_unique<TorvRecordView>();
  // The grouped view (the separate one) follows the rows RecordView loaded.
  RecordView->AfterLoadRecordset = [this](TorvCustomMethodView*) {
    if (GroupedView && ShownView == GroupedView.get()) Matrix().RefreshGrouping();
  };
  ShownView = RecordView.get();
  DataSource1 = std::make_unique<TDataSource>(RecordView.get());

  Panel1 = new TdmPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(alTop);
  Panel1->SetHeight(19);
  Panel1->SetColor(TColor(15385706));
  Panel1->SetVisible(false);

  Panel3 = new TdmPanel(this);
  Panel3->SetName("Panel3");
  Panel3->SetParent(this);
  Panel3->SetAlign(alTop);
  Panel3->SetHeight(2);
  Panel3->SetColor(clWhite);
  Panel3->SetVisible(false);

  LinkList2 = new TLinkList(this);
  LinkList2->SetName("LinkList2");
  LinkList2->SetParent(this);
  LinkList2->SetAlign(alTop);
  LinkList2->SetHeight(7);
  LinkList2->SetVisible(false);

  auto* panel2 = new TGridPanel(this);
  panel2->OnResize = [this] { Panel2Resize(); };
  Panel2 = panel2;
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetAlign(alClient);

  Panel5 = new TdmPanel(Panel2);
  Panel5->SetName("Panel5");
  Panel5->SetParent(Panel2);
  Panel5->SetAlign(alLeft);
  Panel5->SetWidth(24);

  int top = 2;
  auto add_button = [this, &top](const char* name, int image, const char* hint, std::function<void()> click) {
    auto* b = new TRecordToolButton(Panel5, image);
    b->SetName(name);
    b->SetParent(Panel5);
    b->Hint = hint;
    // The buttons show only their images: the hint names each on hover.
    if (*hint) b->setToolTip(ToQString(hint));
    b->SetBounds(1, top, 22, 22);
    top += 23;
    b->OnClick = [click](TControl*) { click(); };
    return b;
  };
  SpeedButton1 = add_button("SpeedButton1", 0, "Inserir", [this] { InsertClick(); });
  SpeedButton2 = add_button("SpeedButton2", 1, "Apagar", [this] { DeleteClick(); });
  SpeedButton3 = add_button("SpeedButton3", 2, "Anterior", [this] { PriorClick(); });
  SpeedButton4 = add_button("SpeedButton4", 3, "Pr\xF3ximo", [this] { NextClick(); });
  SpeedButton5 = add_button("SpeedButton5", 4, "Buscar Dados", [this] { FetchDataClick(); });
  top += 6;
  SpeedButton6 = add_button("SpeedButton6", 5, "Preenche Coluna", [this] { Matrix().FillColumn(); });
  SpeedButton7 = add_button("SpeedButton7", 6, "Preenche Linha", [this] { Matrix().FillRow(); });
  SpeedButton8 = add_button("SpeedButton8", 7, "Preenche Tudo", [this] { Matrix().FillAll(); });
  top += 6;
  btnCheckAll = add_button("btnCheckAll", 8, "", [this] { CheckAll(true); });
  btnUnCheckAll = add_button("btnUnCheckAll", 9, "", [this] { CheckAll(false); });
  for (TRecordToolButton* b : {SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton8}) b->SetVisible(false);

  LinkList1 = new TLinkList(this);
  LinkList1->SetName("LinkList1");
  LinkList1->SetParent(this);
  LinkList1->SetAlign(alBottom);
  LinkList1->SetHeight(31);
  LinkList1->SetColor(TColor(0x800000));
  LinkList1->SetVisible(false);
  auto add_link = [this](const char* caption, std::function<void()> click) {
    TLink* l = LinkList1->Links().Add();
    l->SetCaption(caption);
    l->OnClick = [click](TLink*) { click(); };
    return l;
  };
  add_link("OK", [this] { OKClick(); });
  add_link("Cancelar", [this] { CancelClick(); });
  add_link("Mudar Procura", [this] { ChangeSearchClick(); })->SetShortCut(VK_F1 + 2);

  PaintImage = new TdmImage(this);
  PaintImage->SetVisible(false);
  LoadImage = new TdmImage(this);
  LoadImage->SetVisible(false);

  Grid = new TRecordGrid(this);
  Grid->SetName("Grid");
  Grid->SetParent(Panel2);
  Grid->SetAlign(alClient);
  Grid->SetBorderStyle(bsNone);
  Grid->SetTabOrder(0);
  Grid->SetOptions((Grid->Options() | TDBGridEx::dgeColSizing | TDBGridEx::dgeEditing) &
                   ~TDBGridEx::dgeProportionalColResize);
  Grid->SetDataSource(DataSource1.get());
  Grid->OnEditButtonClick = [this](TCustomKXGrid*) { GridEditButton(); };
  Grid->OnEditLookupValue = [this](TCustomKXGrid* g, const std::string& text, TStringList& values) {
    if (OnGetLookupValues) OnGetLookupValues(g, text, values);
  };
  Grid->OnCustomDrawCell = [this](TDBGridEx*, const TRect& rect, int, TColumn* column, TGridDrawState state,
                                  bool& do_default) {
    if (!(state & gdFixed)) DrawPictureCell(rect, column, do_default);
  };
  Grid->OnColumnsRebuilt = [this](TCustomKXGrid*) {
    if (!Building && !in_build_) RebuildFieldList();
  };

  // A small screen: no border, a smaller caption line, maximised.
  small_screen_ = RecordEditorScreenWidth() < 640;
  if (small_screen_) {
    QFont font = Panel1->font();
    font.setPointSize(8);
    Panel1->setFont(font);
    Panel1->SetHeight(12);
  }
  setWindowFlag(Qt::WindowTitleHint, false);
}

TDataSource* TRecordEditor::DataSource() const { return RecordView->GetDataSource(); }

void TRecordEditor::SetDataSource(TDataSource* value) {
  RecordView->SetDataSource(value);
  Build();
}

const std::string& TRecordEditor::FieldName() const { return RecordView->FieldName(); }

void TRecordEditor::SetFieldName(const std::string& value) {
  RecordView->SetFieldName(value);
  Build();
}

bool TRecordEditor::GridEditable() const { return (Grid->Options() & TDBGridEx::dgeEditing) != 0; }

void TRecordEditor::SetReadOnly(bool value) {
  if (EditOnly) return;
  read_only_ = value;
  Grid->SetOptions(value ? Grid->Options() & ~TDBGridEx::dgeEditing : Grid->Options() | TDBGridEx::dgeEditing);
  SpeedButton1->SetEnabled(!value);
  SpeedButton2->SetEnabled(!value);
}

void TRecordEditor::SetEditOnly(bool value) {
  EditOnly = value;
  if (GridEditable() && value) {
    SpeedButton1->SetEnabled(false);
    SpeedButton2->SetEnabled(false);
  }
}

void TRecordEditor::SetEnabled(bool value) { SetReadOnly(!value); }

TDataSet* TRecordEditor::Master() const {
  TDataSource* source = RecordView->GetDataSource();
  return source ? source->DataSet() : nullptr;
}

const TFieldInfo* TRecordEditor::FindFieldInfo(std::string_view name) const {
  for (const TFieldInfo& info : FieldInfos)
    if (SameText(info.Name, name)) return &info;
  return nullptr;
}

bool TRecordEditor::Condition(const std::string& text, bool if_empty) const {
  if (text.empty()) return if_empty;
  TDataSet* master = Master();
  TorvCustomMethodView* shown = ShownView;
  try {
    TExprParser parser;
    parser.OnGetVariable = [master, shown](TExprParser*, const std::string& name, Variant& value) {
      if (name.size() > 7 && SameText(name.substr(0, 7), "parent."))
        value = FrameConditionVariable(master, name.substr(7));
      else
        value = FrameConditionVariable(shown, name);
    };
    parser.OnCallFunction = [](TExprParser*, TExprFunc* func, Variant& value) { value = FrameServerFunction(func); };
    parser.Parse(text);
    const Variant v = parser.Evaluate();
    return !v.IsClear() && v.AsBoolean();
  } catch (...) {
    return false;  // a failing condition counts as false
  }
}

void TRecordEditor::RefreshLookups() { Lookups().RefreshLookups(); }

void TRecordEditor::ReloadFrameLookups(bool) {
  if (!ShownView || !ShownView->Active()) return;
  RefreshLookups();
  // The rows' lookup texts are read when a row is fetched: the rows are
  // fetched again. A new row nothing was typed into yet is made anew after.
  const bool fresh_row = ShownView->State() == TDataSetState::dsInsert && !ShownView->Modified();
  if (fresh_row) ShownView->Cancel();
  if (ShownView->State() != TDataSetState::dsBrowse) return;
  ShownView->Resync(0);
  if (fresh_row) InsertClick();
}

void TRecordEditor::Build() {
  TDataSet* master = Master();
  if (!master || FieldName().empty() || in_build_) return;
  in_build_ = true;
  Building = true;
  TScopeExit done([this] {
    Building = false;
    in_build_ = false;
  });
  Matrix().ClassifyRoles();
  DataSource1->SetDataSet(nullptr);
  Lookups().Clear();
  ColumnFields.clear();
  if (!Matrix().HasGroupFields()) {
    GroupedView.reset();
    ShownView = RecordView.get();
  } else {
    GroupedView = std::make_unique<TorvMethodView>();
    if (TORVSymbolDefs* defs = Matrix().RowsetDefinitions()) {
      auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
      rows->AssignDefinitionsCopy(*defs);
      GroupedView->SetRecordset(std::move(rows));
    }
    ShownView = GroupedView.get();
  }
  DataSource1->SetDataSet(ShownView);
  BindViewEvents();
  ShownView->Close();
  // The lookup fields join fields of the view's own: a view holding fields
  // makes no others when it opens.
  if (ShownView->FieldCount() == 0) TViewFields::Create(ShownView);
  ExtensionHandlers.clear();
  Customise(ShownView, ExtensionHandlers);
  BuildFieldInfos();
  Lookups().BuildLookupFields();
  if (ShownView == RecordView.get()) {
    RecordView->Open();
    if (!ShownView->DefaultFields()) ApplyFieldRulesTo(ShownView);  // made before opening: no rules of their own
    RefreshLookups();
    RecordView->Execute();
    if (GridEditable() && !EditOnly) ShownView->Append();
  } else {
    ShownView->Reopen();
    if (!ShownView->DefaultFields()) ApplyFieldRulesTo(ShownView);
    RefreshLookups();
    if (GridEditable() && !EditOnly) ShownView->Append();
    RecordView->Open();
  }
  DataSource1->OnDataChange = [this](TDataSource* sender, TField* field) { DataChange(sender, field); };
  BuildColumns();
  Fill().BuildFillMethods();
  SpeedButton5->SetVisible(!FillMethods.empty());
  Matrix().Construct();
  Matrix().Load();
  if (FrameFieldLimit >= 0) BuildFrameLayout();
  const bool checks = ShownView->FindField("sys_checked") != nullptr;
  btnCheckAll->SetVisible(checks);
  btnUnCheckAll->SetVisible(checks);
}

void TRecordEditor::BindViewEvents() {
  RecordView->AfterPost = [this](TDataSet*) { Matrix().RowPosted(); };
  ShownView->OnCalcFields = [this](TDataSet* ds) { Lookups().CalcLookupValues(ds); };
  ShownView->BeforeEdit = [this](TDataSet*) { BeforeEdit(); };
  ShownView->BeforeDelete = [this](TDataSet*) { BeforeDelete(); };
  ShownView->BeforeInsert = [this](TDataSet*) {
    picture_failure_.reset();
    BeforeInsert();
  };
  ShownView->BeforePost = [this](TDataSet*) { BeforePost(); };
  ShownView->AfterInsert = [this](TDataSet*) { FirstEditableColumn(); };
  ShownView->AfterDelete = [this](TDataSet*) { AfterDelete(); };
  ShownView->AfterScroll = [this](TDataSet*) {
    picture_failure_.reset();
    if (OnRecordDataAfterScroll) OnRecordDataAfterScroll(this, RecordName(), nullptr);
  };
}

void TRecordEditor::BuildFieldInfos() {
  using namespace frame_defs;
  FieldInfos.clear();
  ButtonFields.clear();
  TorvRecordset* rs = ShownView->GetRecordset();
  TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr;
  for (int i = 0; defs && i < defs->Count(); ++i) {
    TORVSymbolDef* d = defs->GetItem(i);
    TFieldInfo fi;
    ReadSymbol(d, fi);
    // A key field is never shown.
    if (fi.Hidden) fi.Visible = fi.VisibleOriginal = false;
    fi.EditorKind = d->EditorKind;
    fi.HasLookup = !fi.LookupSpec.empty();
    fi.IsListLookup = IsListFieldName(fi.LookupSpec);
    d->Flags = fi.Required ? (d->Flags | kFlagRequired) : (d->Flags & ~kFlagRequired);
    if (OnGetRecordFieldInfo) {
      std::string record = RecordName();
      OnGetRecordFieldInfo(this, record, fi);
    }
    if (!ExtensionHandlers.empty()) {
      ComPtr<TFieldAdapter> adapter(new TFieldAdapter(ShownView->FindField(fi.Name), fi));
      for (auto& handler : ExtensionHandlers) handler->DescribeField(adapter.get());
      fi = adapter->GetFieldInfo();
    }
    FieldInfos.push_back(std::move(fi));
  }
  std::stable_sort(FieldInfos.begin(), FieldInfos.end(),
                   [](const TFieldInfo& a, const TFieldInfo& b) { return a.Order < b.Order; });
  FrameFieldLimit = -1;
  for (const TFieldInfo& fi : FieldInfos) {
    if (fi.GroupKind == 4 && FrameFieldLimit < 0) FrameFieldLimit = fi.Order;
    if (fi.HasLookupButton) ButtonFields.push_back(fi.Name);
  }
}

void TRecordEditor::Customise(TorvCustomMethodView* view,
                              std::vector<ComPtr<IMethodFrameExtensionHandler>>& handlers) {
  const std::string transaction = view->GetTransaction();
  const size_t first = handlers.size();
  if (!transaction.empty()) {
    std::vector<std::string> files;
    FindExtensionFiles(ExtensionBaseName(transaction), files);
    for (const std::string& file : files) {
      ComPtr<IInterface> made =
          CreateObjectFromFile(file.c_str(), IMethodFrameExtension::IID, IMethodFrameExtension::IID);
      ComPtr<IMethodFrameExtension> extension = made ? Supports<IMethodFrameExtension>(made) : nullptr;
      if (!extension) continue;
      ComPtr<IMethodFrameExtensionHandler> handler;
      extension->GetHandler(ToWide(transaction).c_str(), handler);
      if (handler) handlers.push_back(handler);
    }
  }
  ApplyStoredCustomisation(view);
  if (handlers.size() == first) return;
  ComPtr<IFieldsAdapter> fields = FieldsAdapter();
  ComPtr<IMethodFrameHost> host = HostInterface();
  for (size_t i = first; i < handlers.size(); ++i) {
    handlers[i]->FrameReady(fields.get());
    handlers[i]->RecordEditorHook(host.get());
  }
}

ComPtr<ISettingsStore> TRecordEditor::SettingsStore() {
  ComPtr<IDocument> doc = FindHostDocument(this);
  ComPtr<IFrame> site;
  if (doc) doc->GetSite(site);
  ComPtr<ISettingsStore> store;
  if (site) site->GetSettingsStore(store);
  return store;
}

void TRecordEditor::ApplyStoredCustomisation(TorvCustomMethodView* view) {
  ComPtr<ISettingsStore> store = SettingsStore();
  TorvRecordset* rs = view->GetRecordset();
  TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr;
  if (!store || !defs) return;
  TMethodViewCustomizer customizer;
  const std::string name = view->GetRecordsetName();
  customizer.SetObjectName(name.empty() ? view->GetTransaction() : name);
  customizer.SetOption(true);
  customizer.SetSymbolDefs(defs);
  customizer.SetStore(store.get());
  customizer.SetScopeKind(0);
  customizer.SetScopeId(2);
  customizer.Load();
  for (int i = 0; i < defs->Count(); ++i) {
    TORVSymbolDef* d = defs->GetItem(i);
    const TORVCItem* item = customizer.FindItem(d->Name);
    if (!item) continue;
    ApplyCustomisationItem(*d, *item);
    if (TField* f = view->FindField(d->Name)) {
      f->SetDisplayLabel(d->DisplayCaption());
      // No stored width (0) leaves the field's own width by its type.
      f->SetDisplayWidth(item->DisplayWidth > 0 ? std::min(item->DisplayWidth, 30) : -1);
      if (view->ApplyRequired) f->Required = item->NotNull;
    }
  }
}

int CharactersWidth(const TFont& font, int count) {
  static const std::string sample = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const int n = int(sample.size());
  return (std::max(0, count) * TextWidthIn(font, sample) + n - 1) / n;
}

void TRecordEditor::BuildColumns() {
  Grid->BeginLayout();
  TScopeExit done([this] { Grid->EndLayout(); });
  Grid->Columns().Clear();
  const int max_width = RecordEditorScreenWidth() - 10;
  auto shown_field = [this](const std::string& name) -> TField* {
    for (TField* f : ColumnFields)
      if (f && (SameText(f->FieldName(), name) || SameText(f->KeyFields, name))) return f;
    return ShownView->FindField(name);
  };
  for (const TFieldInfo& fi : FieldInfos) {
    if (!fi.Visible || fi.TypeLetter == 'R') continue;
    if (FrameFieldLimit >= 0 && fi.Order >= FrameFieldLimit) continue;
    TField* f = shown_field(fi.Name);
    if (!f) continue;
    TColumn* column = Grid->Columns().Add();
    column->SetFieldName(f->FieldName());
    column->Title()->SetCaption(fi.Caption);
    const int text = std::max(CharactersWidth(column->Font(), f->DisplayWidth()),
                              TextWidthIn(column->Title()->Font(), fi.Caption));
    const int width = std::min(text + kCellTextMargin, max_width);
    column->SetWidth(width);
    const bool filtered = std::find(Lookups().FilteredLookupFields.begin(), Lookups().FilteredLookupFields.end(),
                                    f) != Lookups().FilteredLookupFields.end();
    const bool button = std::find(ButtonFields.begin(), ButtonFields.end(), fi.Name) != ButtonFields.end();
    if (filtered || button || fi.TypeLetter == 'I') column->SetButtonStyle(cbsEllipsis);
    if (fi.ReadOnly) column->SetReadOnly(true);
  }
  BuildPages();
}

void TRecordEditor::BuildPages() {
  for (TRsInfo* info : Pages) delete info->Page;
  for (TRsInfo* info : Pages) delete info;
  Pages.clear();
  CurrentPage = nullptr;
  LinkList2->Links().Clear();
  std::vector<const TFieldInfo*> nested;
  for (const TFieldInfo& fi : FieldInfos)
    if (fi.TypeLetter == 'R' && fi.Visible && Condition(fi.VisibleCondition, true)) nested.push_back(&fi);
  if (nested.empty()) {
    LinkList2->SetVisible(false);
    return;
  }
  TLink* principal = LinkList2->Links().Add();
  principal->SetCaption("Principal");
  principal->OnClick = [this](TLink*) { ShowPage(nullptr); };
  for (const TFieldInfo* fi : nested) {
    if (TField* f = ShownView->FindField(fi->Name)) f->Visible = false;
    auto* info = new TRsInfo(LinkList2);
    info->FieldName = fi->Name;
    auto* page = new TRecordEditor(this);
    page->SetParent(Panel2);
    page->SetAlign(alClient);
    page->SetVisible(false);
    page->OnRecordDataChange = OnRecordDataChange;
    page->SetEditOnly(HasOption(fi->Options, "EDITONLY"));
    page->SetReadOnly(fi->ReadOnly || !Condition(fi->EnabledCondition, true));
    page->SetFieldName(fi->Name);
    page->SetDataSource(DataSource1.get());
    info->Page = page;
    info->Link = LinkList2->Links().Add();
    info->Link->SetCaption(fi->Caption);
    info->Link->OnClick = [this, info](TLink*) { ShowPage(info); };
    Pages.push_back(info);
  }
  LinkList2->SetVisible(LinkList2->Links().Count() > 2);
}

void TRecordEditor::BuildFrameLayout() {
  if (!Frame) {
    Frame = new TorvMethodFrame(Panel2);
    Frame->SetName("Frame");
    Frame->SetParent(Panel2);
    Frame->SetAlign(alBottom);
    FrameSplitter = new TdmSplitter(Panel2);
    FrameSplitter->SetParent(Panel2);
    FrameSplitter->SetAlign(alBottom);
    FrameSplitter->SetHeight(7);
  }
  Frame->OnGetVisible = [this](TCustomMethodFrame*, const std::string& field, bool& visible) {
    const TFieldInfo* fi = FindFieldInfo(field);
    visible = visible && fi && fi->Order >= FrameFieldLimit;
  };
  Frame->SetHeight(int(ClientRect().Height() * 0.6 + 0.5));
  FrameSplitter->SetTop(Frame->Top() - FrameSplitter->Height());
  Frame->SetViewType(vtFields);
  Frame->SetMethodView(ShownView);
  Frame->SetActive(true);
}

void TRecordEditor::RebuildFieldList() {
  bool any = false;
  for (const TFieldInfo& fi : FieldInfos) any = any || fi.Visible || fi.EnabledByCondition;
  if (!any) return;
  BuildFieldInfos();
  BuildColumns();
  Panel2Resize();
}

void TRecordEditor::DataChange(TDataSource* sender, TField* field) {
  if (field) {
    Lookups().UpdateLookupDependencies(field);
    Matrix().PropagateGroup(field);
  }
  if (!field || !field->Calculated()) {
    Matrix().Construct();
    if (Matrix().Exists()) {
      Matrix().Load();
      Fill().Refill();
    }
  }
  if (OnRecordDataChange) OnRecordDataChange(sender ? static_cast<TComponent*>(this) : this, RecordName(), field);
}

void TRecordEditor::BeforeEdit() {
  for (auto handler : std::vector(ExtensionHandlers))
    if (!handler->MayEditRecord()) throw Exception(kEditRefused);
}

void TRecordEditor::BeforeDelete() {
  if (OnRecordBeforeDataDelete) OnRecordBeforeDataDelete(this, RecordName(), ShownView);
  for (auto handler : std::vector(ExtensionHandlers))
    if (!handler->MayDeleteRecord()) throw Exception(kDeleteRefused);
  const std::vector<std::string>& groups = Matrix().GroupFields;
  if (groups.empty() || ShownView == RecordView.get()) return;
  // The rows of the group go with the group's row.
  std::string keys;
  std::vector<Variant> values;
  for (const std::string& name : groups) {
    keys += (keys.empty() ? "" : ";") + name;
    values.push_back(ShownView->FieldByName(name)->Value());
  }
  const Variant key = values.size() == 1 ? values[0] : Variant::Array(values);
  while (RecordView->Locate(keys, key, {})) RecordView->Delete();
}

void TRecordEditor::BeforeInsert() {
  if (EditOnly && !Building) Abort();
}

void TRecordEditor::BeforePost() {
  if (renumbering_ || ShownView->State() != TDataSetState::dsInsert) return;
  if (TField* f = AutoNumberField()) {
    const int rec = ShownView->RecNo();
    // A row being inserted counts among the data set's records.
    SetNumber(f, rec > 0 ? rec : ShownView->RecordCount());
  }
}

void TRecordEditor::AfterDelete() {
  Renumber();
  if (OnRecordDataDelete) OnRecordDataDelete(this, RecordName(), nullptr);
}

void TRecordEditor::Renumber() {
  TField* f = AutoNumberField();
  if (!f || ShownView->IsEmpty()) return;
  renumbering_ = true;
  TScopeExit done([this] { renumbering_ = false; });
  const int32_t at = ShownView->RecNo();
  ShownView->DisableControls();
  TScopeExit enable([this] { ShownView->EnableControls(); });
  int32_t n = 1;
  for (ShownView->First(); !ShownView->Eof(); ShownView->Next(), ++n) {
    if (!f->IsNull() && f->AsInteger() == n) continue;
    ShownView->Edit();
    SetNumber(f, n);
    ShownView->Post();
  }
  if (at > 0) ShownView->SetRecNo(std::min(at, ShownView->RecordCount()));
}

void TRecordEditor::SetNumber(TField* f, int32_t n) {
  // The number is the editor's to give: the user cannot type it.
  const bool read_only = f->ReadOnly;
  f->ReadOnly = false;
  TScopeExit back([f, read_only] { f->ReadOnly = read_only; });
  f->SetValue(Variant(n));
}

TField* TRecordEditor::AutoNumberField() const {
  for (const TFieldInfo& fi : FieldInfos)
    if (fi.TypeLetter == '+' && fi.Visible && fi.ReadOnly) return ShownView->FindField(fi.Name);
  return nullptr;
}

// A new row is typed from its start, whatever column the last one was left in.
void TRecordEditor::FirstEditableColumn() {
  for (int c = Grid->IndicatorOffset(); c < Grid->ColCount(); ++c)
    if (Grid->TabStops(c)) {
      Grid->SetSelectedIndex(c - Grid->IndicatorOffset());
      return;
    }
}

void TRecordEditor::InsertClick() {
  try {
    ShownView->Append();
  } catch (const EAbort&) {
    // Refused silently (edit-only).
    return;
  }
  // The user types the new row next: the toolbar button must not keep the keys.
  if (Grid->Visible() && Grid->CanFocus()) Grid->SetFocus();
}

void TRecordEditor::DeleteClick() {
  if (ShownView->RecordCount() == 0) return;
  ShownView->Delete();
  if (OnRecordDataDelete) OnRecordDataDelete(this, RecordName(), nullptr);
}

void TRecordEditor::PriorClick() { ShownView->Prior(); }

void TRecordEditor::NextClick() { ShownView->Next(); }

void TRecordEditor::FetchDataClick() { Fill().FetchData(); }

void TRecordEditor::CheckAll(bool value) {
  TField* f = ShownView->FindField(kCheckedField);
  if (!f) return;
  if (IsWriting(ShownView)) ShownView->Post();
  // Every row of the data set, not only the ones the grid shows.
  const TBookmark at = ShownView->GetBookmark();
  ShownView->DisableControls();
  {
    TScopeExit enable([this] { ShownView->EnableControls(); });
    for (ShownView->First(); !ShownView->Eof(); ShownView->Next()) {
      if (!f->IsNull() && f->AsBoolean() == value) continue;
      ShownView->Edit();
      f->SetValue(Variant(value));
      ShownView->Post();
    }
    if (!at.empty() && ShownView->BookmarkValid(at)) ShownView->GotoBookmark(at);
  }
  ShownView->Resync(0);
}

void TRecordEditor::OKClick() {
  // A cell still being typed into (the grid's or the matrix's) keeps its text.
  for (QWidget* w : findChildren<QWidget*>())
    if (auto* grid = dynamic_cast<TCustomGrid*>(w); grid && grid->EditorMode()) grid->HideEditor();
  TDataSet* ds = Grid->DataSet();
  if (IsWriting(ds) && ds->Modified()) ds->Post();
  if (ShownView != RecordView.get() && IsWriting(RecordView.get()) && RecordView->Modified()) RecordView->Post();
  CloseModal(1);
}

void TRecordEditor::CancelClick() { CloseModal(2); }

void TRecordEditor::ChangeSearchClick() { Grid->EditorKey(VK_F1 + 2, 0); }

void TRecordEditor::ShowPage(TRsInfo* page) {
  if (CurrentPage) CurrentPage->SetVisible(false);
  const bool main = page == nullptr;
  Grid->SetVisible(main);
  Panel5->SetVisible(main);
  if (Frame) Frame->SetVisible(main);
  if (FrameSplitter) FrameSplitter->SetVisible(main);
  CurrentPage = main ? nullptr : page->Page;
  if (CurrentPage) {
    CurrentPage->SetVisible(true);
    CurrentPage->BringToFront();
  }
}

void TRecordEditor::Panel2Resize() {
  if (!Frame || !Frame->Visible()) return;
  // Grid rows and the frame's content share the height: the grid keeps what
  // its rows need when the frame can do with less than its part.
  const int available = Panel2->ClientRect().Height() - (FrameSplitter ? FrameSplitter->Height() : 0);
  if (available <= 0) return;
  const int rows = ShownView && ShownView->Active() ? std::max(ShownView->RecordCount(), 1) : 1;
  int grid_need = (rows + 2) * Grid->DefaultRowHeight();
  // The toolbar beside the grid shows every button it holds ("Buscar Dados"
  // with a row or two would fall under the frame).
  for (int i = 0; i < Panel5->ControlCount(); ++i)
    if (TControl* b = Panel5->Control(i); b->Visible()) grid_need = std::max(grid_need, b->Top() + b->Height() + 2);
  const int frame_need = Frame->GetContentHeight();
  int frame_height = int(available * 0.6 + 0.5);
  if (grid_need + frame_need <= available) frame_height = std::max(frame_need, available - grid_need);
  else if (grid_need < available - frame_height) frame_height = available - grid_need;
  Frame->SetHeight(std::clamp(frame_height, 0, available));
}

void TRecordEditor::GridExit() {
  if (!Parent() || !RecordView->Active()) return;
  // A value its field refuses keeps the focus in its cell, as typed.
  auto stay = [this] {
    if (Grid->CanFocus()) Grid->SetFocus();
  };
  // The cell holds what its field refused, as the user was told: leaving
  // writes nothing back (it would be refused again) and says nothing more;
  // a save tells it again.
  if (Grid->DataLink()->HoldsRefusedText()) return stay();
  InWriteBack = true;
  TScopeExit done([this] { InWriteBack = false; });
  try {
    RecordView->PostToMaster();
  } catch (const std::exception&) {
    stay();
    throw;
  }
}

void TRecordEditor::GridEditButton() {
  TField* f = Grid->SelectedField();
  if (!f) return;
  const std::string name = !f->KeyFields.empty() ? f->KeyFields : f->FieldName();
  if (std::find(ButtonFields.begin(), ButtonFields.end(), name) != ButtonFields.end()) {
    const TFieldInfo* fi = FindFieldInfo(name);
    if (OnRecordLookupButtonClick && fi) OnRecordLookupButtonClick(this, RecordName(), *fi, f);
    ShownView->Edit();
    return;
  }
  const TFieldInfo* fi = FindFieldInfo(name);
  if (fi && fi->EditorKind == 5) {
    Lookups().LookupButton(f);
    return;
  }
  if (f->IsBlob()) LoadPictureInto(f);
}

void TRecordEditor::DrawPictureCell(const TRect& rect, TColumn* column, bool& do_default) {
  TCanvas* canvas = Grid->CustomDrawCanvas();
  TField* f = column ? column->Field() : nullptr;
  const TFieldInfo* fi = f ? FindFieldInfo(f->FieldName()) : nullptr;
  if (!canvas || !fi || fi->TypeLetter != 'I') return;
  do_default = false;
  // The cell's own background first: its row's highlight stays around the picture.
  Grid->PaintCellDefault();
  if (const std::string* failed = PictureFailureIn(f)) {
    DrawLoadFailure(*canvas, rect, *failed);
    return;
  }
  // The focused cell says a picture is there, instead of its bytes.
  if (Grid->PaintInfo().State & gcsFocused) {
    canvas->SetFont(column->Font());
    canvas->Brush().Style = bsClear;
    TRect text{rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom};
    canvas->DrawText(kPictureText, text, DT_SINGLELINE | DT_NOPREFIX);
    return;
  }
  if (f->IsNull()) return;
  std::unique_ptr<TStream> bytes = ShownView->CreateBlobStream(f, TBlobStreamMode::bmRead);
  if (!bytes) return;
  try {
    PaintImage->LoadFromStream(*bytes);
  } catch (const Exception&) {
    return;  // no image manager to be had: the cell stays empty
  }
  tarvelux::IImage* image = PaintImage->Image();
  if (!image) {
    // Stored bytes no decoder reads: the cell tells why, as the image control does.
    if (!PaintImage->ErrorText().empty()) DrawLoadFailure(*canvas, rect, PaintImage->ErrorText());
    return;
  }
  const TRect box{rect.Left + 4, rect.Top + 4, rect.Right - 4, rect.Bottom - 4};
  if (box.Width() <= 0 || box.Height() <= 0) return;
  image->StretchDraw(canvas, box.Left, box.Top, box.Width(), box.Height());
}

void TRecordEditor::LoadPictureInto(TField* field) {
  const std::string title = "Abrir Imagem", filter = "Imagens |*.BMP;*.JPG;*.GIF;*.IMG;*.WMF;*.ICO";
  const std::string file = TkxDBImage::ChoosePictureFile(Grid, title, filter);
  if (file.empty()) return;
  picture_failure_.reset();
  LoadImage->OnChange = [this, field](TdmImage* image) {
    if (!image->Image()) return;
    ShownView->Edit();
    auto stream = ShownView->CreateBlobStream(field, TBlobStreamMode::bmWrite);
    if (!stream) return;
    stream->SetSize(0);
    image->SaveToStream(*stream, 0);
  };
  // Read at once: the picture lands in the row it was chosen for, and one no
  // decoder reads is told while the clerk is still there.
  TFileStream bytes(file, fmOpenRead | fmShareDenyWrite);
  LoadImage->LoadFromStream(bytes);
  if (LoadImage->Image()) return;
  // Nothing is stored: the field keeps what it held. The cell, its editor
  // closed, shows the failure's sign and reason while its row stays current,
  // and the box tells the reason whole (a cell holds little of it).
  const std::string why = LoadImage->ErrorText().empty() ? SEmptyFetchedFile : LoadImage->ErrorText();
  picture_failure_ = TPictureFailure{ShownView->GetBookmark(), field->FieldName(), why};
  Grid->HideEditor();
  Grid->Invalidate();
  const std::string& caption = Application().Title();
  MessageBoxA(ActiveWindowHandle(), ("A imagem " + file + " n\xE3o p\xF4" "de ser carregada: " + why).c_str(),
              caption.empty() ? nullptr : caption.c_str(), MB_ICONERROR);
}

const std::string* TRecordEditor::PictureFailureIn(TField* field) {
  if (!picture_failure_ || field->FieldName() != picture_failure_->Field) return nullptr;
  // The row being painted is the failure's: the same row, or the one being inserted still.
  if (ShownView->GetBookmark() != picture_failure_->Row) return nullptr;
  if (picture_failure_->Row.empty() && ShownView->State() != TDataSetState::dsInsert) return nullptr;
  return &picture_failure_->Reason;
}

bool TRecordEditor::Execute(TDataSource* source, const std::string& field_name) {
  SetFieldName(field_name);
  SetDataSource(source);
  std::string caption = field_name;
  if (TDataSet* master = Master())
    if (TField* f = master->FindField(field_name)) caption = f->DisplayLabel();
  if (auto* mv = dynamic_cast<TorvCustomMethodView*>(Master())) {
    TorvRecordset* rs = mv->GetRecordset();
    if (TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr)
      if (TORVSymbolDef* d = defs->Find(field_name)) caption = d->DisplayCaption();
  }
  Panel1->SetCaption("Tabela de " + caption);
  const int screen = RecordEditorScreenWidth();
  int width = TCustomMethodFrame::kScrollBarWidth + Panel5->Width();
  for (int i = 0; i < Grid->Columns().Count(); ++i) width += Grid->Columns()[i]->Width();
  if (!small_screen_) SetWidth(std::min(width, screen) + Width() - ClientRect().Width());
  LinkList1->SetVisible(true);
  Panel1->SetVisible(true);
  Panel3->SetVisible(true);
  TDataSet* master = Master();
  const bool was_browsing = master && master->State() == TDataSetState::dsBrowse;
  const bool ok = ShowModal() == 1;
  if (ok) {
    RecordView->PostToMaster();
  } else {
    // The rows go nowhere: the master's later post would otherwise take them.
    Grid->SetDataSource(nullptr);
    RecordView->SetDataSource(nullptr);
    if (was_browsing && IsWriting(master)) master->Cancel();
  }
  return ok;
}

int TRecordEditor::ShowModal() {
  modal_result_ = 0;
  RunningEditors().push_back(this);
  TScopeExit pop([this] {
    auto& running = RunningEditors();
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
  });
  if (small_screen_) {
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowState(Qt::WindowMaximized);
  } else {
    CentreOnScreen(*this);
  }
  auto& driver = ModalDriver();
  return WaitModal(*this, modal_result_, driver ? std::function<void()>([&] { driver(this); }) : nullptr,
                   [this](int result) { CloseModal(result); });
}

void TRecordEditor::CloseModal(int result) {
  modal_result_ = result;
  Hide();
}

std::function<void(TRecordEditor*)>& TRecordEditor::ModalDriver() {
  static std::function<void(TRecordEditor*)> driver;
  return driver;
}

const std::vector<TRecordEditor*>& TRecordEditor::Running() { return RunningEditors(); }

void TRecordEditor::WndProc(TMessage& message) {
  if (message.Msg == WM_ORV_FILTERKEYS()) {
    TField* f = Grid->SelectedField();
    const TFieldInfo* fi = f ? FindFieldInfo(!f->KeyFields.empty() ? f->KeyFields : f->FieldName()) : nullptr;
    if (fi && fi->Flag0800) {
      message.Result = 1;
      return;
    }
    TForm::WndProc(message);
    return;
  }
  switch (message.Msg) {
    case FM_FIELDCHANGED: {
      if (InWriteBack) return;
      auto* field = reinterpret_cast<TField*>(message.WParam);
      DataChange(nullptr, field);
      if (field && SameText(field->FieldName(), RecordName())) Fill().Refill();
      return;
    }
    case FM_LOADLIST: Fill().LoadList(); return;
    case FM_REBUILDFIELDLIST: RebuildFieldList(); return;
    case WM_ERASEBKGND: message.Result = 1; return;
    default: break;
  }
  TForm::WndProc(message);
}

bool TRecordEditor::IsShortCut(uint16_t key, TShiftState shift) {
  if (Visible() && !Parent() && shift == 0) {
    // A grid's open cell editor takes Enter and Escape first.
    if (key == VK_RETURN) {
      OKClick();
      return true;
    }
    if (key == VK_ESCAPE) {
      CancelClick();
      return true;
    }
  }
  return TForm::IsShortCut(key, shift);
}

// ---- the host's interfaces

namespace {
class TEditorHost : public IMethodFrameHost, public TInterfacedObject {
public:
  explicit TEditorHost(TRecordEditor* editor) : editor_(editor) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IMethodFrameHost)
  ORV_IMPLEMENT_IUNKNOWN_END(IMethodFrameHost)
  void GetHostWindow(ComPtr<IWindow>& out) override {
    out = nullptr;
    if (!editor_) return;
    ComPtr<IDocument> doc = FindHostDocument(editor_);
    if (!doc) doc = FindHostDocument(dynamic_cast<TControl*>(editor_->Owner()));
    if (doc) doc->GetHostWindow(out);
  }
  void GetFieldsAdapter(ComPtr<IFieldsAdapter>& out) override {
    out = editor_ ? editor_->FieldsAdapter() : nullptr;
  }

private:
  TRecordEditor* editor_;
};
}  // namespace

ComPtr<IFieldsAdapter> TRecordEditor::FieldsAdapter() {
  adapter_fields_.clear();
  std::vector<TorvField*> fields;
  for (const TFieldInfo& fi : FieldInfos) {
    adapter_fields_.push_back(std::make_unique<TorvField>());
    adapter_fields_.back()->Info = fi;
    fields.push_back(adapter_fields_.back().get());
  }
  return ComPtr<IFieldsAdapter>(new TFieldsAdapter(ShownView, std::move(fields)));
}

ComPtr<IMethodFrameHost> TRecordEditor::HostInterface() { return ComPtr<IMethodFrameHost>(new TEditorHost(this)); }

bool TRecordEditor::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IMethodFrameHost::IID) {
    ComPtr<IMethodFrameHost> host = HostInterface();
    *obj = host.Detach();
    return true;
  }
  if (TForm::GetInterface(iid, obj)) return true;
  if (iid == IDocument::IID) {
    // An embedded editor answers for its screen: the owner, then the owner's parents.
    auto* owner = dynamic_cast<TControl*>(Owner());
    for (TControl* c = owner; c; c = c->Parent())
      if (c->GetInterface(iid, obj)) return true;
  }
  return false;
}

ComPtr<IInterface> TRecordEditor::DocumentInterface() {
  return ComPtr<IInterface>(ComponentInterface<IDocument>(this));
}

TWinControl* TRecordEditor::MatrixParent() { return Panel2; }

void TRecordEditor::ShowFillButtons() {
  for (TRecordToolButton* b : {SpeedButton6, SpeedButton7, SpeedButton8})
    if (b) b->SetVisible(true);
}

void TRecordEditor::resizeEvent(QResizeEvent* e) { TForm::resizeEvent(e); }

void TRecordEditor::KeyDown(uint16_t& key, TShiftState shift) {
  if (!Parent() && shift == 0 && (key == VK_RETURN || key == VK_ESCAPE)) {
    if (key == VK_RETURN) OKClick();
    else CancelClick();
    key = 0;
    return;
  }
  TForm::KeyDown(key, shift);
}

void TRecordEditor::showEvent(QShowEvent* e) { TForm::showEvent(e); }

void TRecordEditor::FreeViews() {}

namespace {
// The frame's record events, told as the frame's own.
void TakeFrameEvents(TRecordEditor* editor, TCustomMethodFrame* frame) {
  if (auto& event = frame->OnRecordDataChange)
    editor->OnRecordDataChange = [frame, event](TComponent*, const std::string& r, TField* f) { event(frame, r, f); };
  if (auto& event = frame->OnRecordDataDelete)
    editor->OnRecordDataDelete = [frame, event](TComponent*, const std::string& r, TField* f) { event(frame, r, f); };
  if (auto& event = frame->OnRecordDataAfterScroll)
    editor->OnRecordDataAfterScroll = [frame, event](TComponent*, const std::string& r, TField*) {
      event(frame, nullptr, r);
    };
  if (auto& event = frame->OnRecordBeforeDataDelete)
    editor->OnRecordBeforeDataDelete = [frame, event](TComponent*, const std::string& r, TorvCustomMethodView* v) {
      event(frame, r, v);
    };
  if (auto& event = frame->OnGetRecordFieldInfo)
    editor->OnGetRecordFieldInfo = [frame, event](TComponent*, std::string& r, TFieldInfo& i) { event(frame, r, i); };
  if (auto& event = frame->OnRecordLookupButtonClick)
    editor->OnRecordLookupButtonClick = [frame, event](TComponent*, const std::string& r, const TFieldInfo& i,
                                                       TField* f) { event(frame, r, i, f); };
  if (auto& event = frame->OnGetLookupData)
    editor->OnGetLookupData = [frame, event](TComponent*, const std::string& field, TorvCustomMethodView* view) {
      return event(frame, field, view);
    };
}

// The fill method of a rowset field: its lookup when the catalogue knows it as a
// method, else the lookup and the name of the view's field definitions.
std::string FillMethodOf(const TEditorField& f) {
  const std::string& spec = f.Info->LookupSpec;
  TORVInterfaces* catalogue = GetORVInterfaces();
  if (catalogue && catalogue->MethodExists(spec)) return spec;
  TorvCustomMethodView* view = f.Frame ? f.Frame->EditedView() : nullptr;
  return spec + "." + (view ? view->GetRecordsetName() : std::string());
}

TControl* MakeGridView(TWinControl* parent, const TEditorField& f) {
  auto* editor = new TRecordEditor(parent);
  editor->SetParent(parent);
  if (f.Frame) editor->SetName(f.Frame->Name() + "_ctl_" + f.Name);
  editor->SetColor(RGB(127, 157, 185));
  editor->SetHeight(150);
  if (f.Info) {
    editor->Options = f.Info->Options;
    if (!f.Info->LookupSpec.empty() && !f.Info->IsListLookup) editor->FillMethods.push_back(FillMethodOf(f));
  }
  if (f.Frame) TakeFrameEvents(editor, f.Frame);
  editor->SetReadOnly(f.ReadOnly);
  if (!f.ReadOnly && f.Info && HasOption(f.Info->Options, "EDITONLY")) editor->SetEditOnly(true);
  editor->SetFieldName(f.Name);
  editor->SetDataSource(f.DataSource);
  return editor;
}

TControl* MakeImage(TWinControl* parent, const TEditorField& f) {
  auto* image = new TkxDBImage(parent);
  image->SetParent(parent);
  image->SetDataSource(f.DataSource);
  image->SetDataField(f.Name);
  image->SetReadOnly(f.ReadOnly);
  image->SetHeight(200);
  return image;
}

bool RunRecordEditor(TCompoundRowset* button) {
  auto* editor = new TRecordEditor(button);
  TScopeExit free([editor] { delete editor; });
  if (button->OnRecordDataChange) {
    auto event = button->OnRecordDataChange;
    editor->OnRecordDataChange = [event](TComponent*, const std::string& r, TField* f) { event(nullptr, r, f); };
  }
  if (button->OnGetRecordFieldInfo) {
    auto event = button->OnGetRecordFieldInfo;
    editor->OnGetRecordFieldInfo = [event](TComponent*, std::string& r, TFieldInfo& i) { event(nullptr, r, i); };
  }
  if (TCustomMethodFrame* frame = TCustomMethodFrame::OutermostFrame(button)) {
    if (auto& event = frame->OnGetLookupData)
      editor->OnGetLookupData = [frame, event](TComponent*, const std::string& field, TorvCustomMethodView* view) {
        return event(frame, field, view);
      };
  }
  editor->SetReadOnly(button->ReadOnly());
  return editor->Execute(button->DataSource(), button->FieldName());
}
}  // namespace

void RegisterRecordEditor() {
  RegisterEditorFactory("GridView", MakeGridView);
  RegisterEditorFactory("Image", MakeImage);
  TCompoundRowset::RecordEditorRunner = RunRecordEditor;
}
