/*
 * Runs the record editor form: it opens the rows kept in one field of a master data set, shows
 * them in a grid and posts them back. Setting the data source or the field name leads to Build,
 * which picks the view for the grid (RecordView, or GroupedView when there are group fields),
 * loads it and sets up the matrix. Later changes arrive in DataChange, which passes them to the
 * lookup, matrix and fill helpers. Rows go back through RecordView->PostToMaster, from GridExit
 * when the form is embedded or from Execute after a modal run that ended with OK.
 */
#include "client/common/frame/record_editor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "client/common/frame/record_fill.h"
#include "client/common/frame/record_lookups.h"
#include "client/common/frame/record_matrix.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/pictures/dmImage.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"

namespace {
int g_screen_width = 0;  // set by tests; 0: the primary screen's

// Editors inside ShowModal, innermost last. The list is a function-local static, so it exists from
// its first use whatever the order of static initialisation.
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
    // The base class handles the event first, so the callback sees the finished resize; without a
    // callback the panel is a plain one.
    if (OnResize) OnResize();
  }
};

// The editor's grid: leaving it writes the rows back (embedded use).
class TRecordGrid : public TDBGridEx {
public:
  TRecordGrid(TRecordEditor* editor) : TDBGridEx(editor), editor_(editor) {}

protected:
  void DoExit() override {
    TDBGridEx::DoExit();
    // The write-back comes after the grid's own exit handling.
    editor_->GridExit();
  }

private:
  TRecordEditor* editor_;
};
}  // namespace

// A positive override wins, then the primary screen; with no screen at all the width is 1024.
int RecordEditorScreenWidth() {
  if (g_screen_width > 0) return g_screen_width;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().width() : 1024;
}

// Zero or a negative width removes the override.
void SetRecordEditorScreenWidth(int width) { g_screen_width = width; }

// ---- toolbar buttons

TRecordToolButton::TRecordToolButton(TComponent* owner, int image_index)
    : TFlatButton(owner), image_index_(image_index) {}

void TRecordToolButton::paintEvent(QPaintEvent* e) { TFlatButton::paintEvent(e); }

// ---- the form

TRecordEditor::TRecordEditor(TComponent* owner)
    : TForm(owner),
      lookups_(std::make_unique<TRecordLookups>(*this)),
      matrix_(std::make_unique<TRecordMatrix>(*this)),
      fill_(std::make_unique<TRecordFill>(*this)) {
  // Runs after the three helpers exist, because the handlers installed here call Matrix() and
  // Fill().
  CreateComponents();
}

TRecordEditor::~TRecordEditor() {
  auto& running = RunningEditors();
  // Covers an editor destroyed while its ShowModal entry is still listed, which would leave a
  // dangling pointer in Running().
  running.erase(std::remove(running.begin(), running.end(), this), running.end());
  // The grid lets go of the views before they go.
  if (Grid) Grid->SetDataSource(nullptr);
  // The helpers reach the views through their reference to the editor, so they go before the
  // views. DataSource1 points at a view and therefore goes before them too.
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
  // The lambda asks for Matrix() at each load.
  RecordView->AfterLoadRecordset = [this](TorvCustomMethodView*) { Matrix().RefreshGrouping(); };
  ShownView = RecordView.get();
  // The grid starts out on the ungrouped view; Build may switch DataSource1 to GroupedView later.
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
  // Buttons are 22 high and placed 23 apart, so the first five start at 2, 25, 48, 71 and 94. The
  // extra 6 added between groups puts SpeedButton6 at 123 and btnCheckAll at 198. The click
  // function is copied into the handler and so outlives this call, while top is only used during
  // it.
  auto add_button = [this, &top](const char* name, int image, const char* hint, std::function<void()> click) {
    auto* b = new TRecordToolButton(Panel5, image);
    b->SetName(name);
    b->SetParent(Panel5);
    b->Hint = hint;
    b->SetBounds(1, top, 22, 22);
    top += 23;
    b->OnClick = [click](TControl*) { click(); };
    return b;
  };
  SpeedButton1 = add_button("SpeedButton1", 0, "Inserir", [this] { InsertClick(); });
  SpeedButton2 = add_button("SpeedButton2", 1, "Apagar", [this] { DeleteClick(); });
  SpeedButton3 = add_button("SpeedButton3", 2, "Anterior", [this] { PriorClick(); });
  // \xF3 is a single Latin-1 byte, not UTF-8. The x that follows is no hex digit, so the escape
  // ends there.
  SpeedButton4 = add_button("SpeedButton4", 3, "Pr\xF3ximo", [this] { NextClick(); });
  SpeedButton5 = add_button("SpeedButton5", 4, "Buscar Dados", [this] { FetchDataClick(); });
  top += 6;
  SpeedButton6 = add_button("SpeedButton6", 5, "Preenche Coluna", [this] { Matrix().FillColumn(); });
  SpeedButton7 = add_button("SpeedButton7", 6, "Preenche Linha", [this] { Matrix().FillRow(); });
  SpeedButton8 = add_button("SpeedButton8", 7, "Preenche Tudo", [this] { Matrix().FillAll(); });
  top += 6;
  btnCheckAll = add_button("btnCheckAll", 8, "", [this] { CheckAll(true); });
  btnUnCheckAll = add_button("btnUnCheckAll", 9, "", [this] { CheckAll(false); });
  // Build shows SpeedButton5 again when the editor has fill methods.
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
  // The shortcut is F3 (VK_F1 + 2), the same key that ChangeSearchClick passes on to the grid.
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
  // Keeps the grid's other options. The dgeEditing bit set here is what GridEditable reads and
  // SetReadOnly switches.
  Grid->SetOptions((Grid->Options() | TDBGridEx::dgeColSizing | TDBGridEx::dgeEditing) &
                   ~TDBGridEx::dgeProportionalColResize);
  Grid->SetDataSource(DataSource1.get());
  Grid->OnEditButtonClick = [this](TCustomKXGrid*) { GridEditButton(); };
  // OnGetLookupValues is tested at call time, so it can be assigned after construction; without it
  // the list of values stays as the grid passed it.
  Grid->OnEditLookupValue = [this](TCustomKXGrid* g, const std::string& text, TStringList& values) {
    if (OnGetLookupValues) OnGetLookupValues(g, text, values);
  };
  Grid->OnDrawColumnCell = [this](TCustomKXGrid*, const TRect& rect, int data_col, TColumn* column,
                                  TGridDrawState state) { DrawPictureCell(rect, data_col, column, state); };
}

// This is the master's source, held by RecordView. DataSource1 is a different one and feeds the
// grid.
TDataSource* TRecordEditor::DataSource() const { return RecordView->GetDataSource(); }

void TRecordEditor::SetDataSource(TDataSource* value) {
  RecordView->SetDataSource(value);
  // Build returns at once until both the master data set and the field name are there, so the two
  // setters can be called in either order.
  Build();
}

const std::string& TRecordEditor::FieldName() const { return RecordView->FieldName(); }

void TRecordEditor::SetFieldName(const std::string& value) {
  RecordView->SetFieldName(value);
  Build();
}

bool TRecordEditor::GridEditable() const { return (Grid->Options() & TDBGridEx::dgeEditing) != 0; }

void TRecordEditor::SetReadOnly(bool value) {
  // An edit-only editor ignores this call, so set the read-only state before turning EditOnly on.
  if (EditOnly) return;
  read_only_ = value;
  Grid->SetOptions(value ? Grid->Options() & ~TDBGridEx::dgeEditing : Grid->Options() | TDBGridEx::dgeEditing);
  SpeedButton1->SetEnabled(!value);
  SpeedButton2->SetEnabled(!value);
}

void TRecordEditor::SetEditOnly(bool value) {
  EditOnly = value;
  // Rows can still be edited, but not added or removed by button. Passing false clears the flag
  // and leaves the buttons as they are.
  if (GridEditable() && value) {
    SpeedButton1->SetEnabled(false);
    SpeedButton2->SetEnabled(false);
  }
}

// Goes through SetReadOnly, so it too has no effect while EditOnly is set.
void TRecordEditor::SetEnabled(bool value) { SetReadOnly(!value); }

// Null without a source, and also when the source has no data set; Build tests for it.
TDataSet* TRecordEditor::Master() const {
  TDataSource* source = RecordView->GetDataSource();
  return source ? source->DataSet() : nullptr;
}

// Compares without regard to case, so "codigo" finds "CODIGO". Sizes are compared first because
// std::equal takes its length from name alone, and the uint8_t casts keep toupper defined for
// bytes above 127. The pointer goes stale when FieldInfos is rebuilt.
const TFieldInfo* TRecordEditor::FindFieldInfo(std::string_view name) const {
  for (const TFieldInfo& info : FieldInfos)
    if (info.Name.size() == name.size() &&
        std::equal(name.begin(), name.end(), info.Name.begin(),
                   [](char a, char b) { return std::toupper(uint8_t(a)) == std::toupper(uint8_t(b)); }))
      return &info;
  return nullptr;
}

bool TRecordEditor::Condition(const std::string& text, bool if_empty) const {
  if (text.empty()) return if_empty;
  return true;
}

void TRecordEditor::RefreshLookups() { Lookups().RefreshLookups(); }

void TRecordEditor::Build() {
  TDataSet* master = Master();
  // in_build_ stops a nested Build started by a handler while the views are opening.
  if (!master || FieldName().empty() || in_build_) return;
  in_build_ = true;
  Building = true;
  // Resets both flags on every way out, including an exception from opening a view; otherwise
  // later builds would be refused.
  TScopeExit done([this] {
    Building = false;
    in_build_ = false;
  });
  Matrix().ClassifyRoles();
  // Detaches the grid before GroupedView is replaced below, since the old view may be the one it
  // is showing.
  DataSource1->SetDataSet(nullptr);
  Lookups().Clear();
  ColumnFields.clear();
  if (!Matrix().HasGroupFields()) {
    GroupedView.reset();
    ShownView = RecordView.get();
  } else {
    GroupedView = std::make_unique<TorvMethodView>();
    ShownView = GroupedView.get();
  }
  DataSource1->SetDataSet(ShownView);
  // Must follow the choice of ShownView, because most handlers go on that view and a new
  // GroupedView has none yet.
  BindViewEvents();
  ShownView->Close();
  BuildFieldInfos();
  Lookups().BuildLookupFields();
  if (ShownView == RecordView.get()) {
    RecordView->Open();
    RefreshLookups();
    RecordView->Execute();
    // An editable grid starts on a new row ready for input; with EditOnly no row is added.
    if (GridEditable() && !EditOnly) ShownView->Append();
  } else {
    ShownView->Reopen();
    RefreshLookups();
    if (GridEditable() && !EditOnly) ShownView->Append();
    RecordView->Open();
  }
  // Attached after loading, so the first build does not run DataChange for each loaded row. A
  // rebuild still has the handler from the build before.
  DataSource1->OnDataChange = [this](TDataSource* sender, TField* field) { DataChange(sender, field); };
  BuildColumns();
  Fill().BuildFillMethods();
  SpeedButton5->SetVisible(!FillMethods.empty());
  Matrix().Construct();
  Matrix().Load();
  // A negative FrameFieldLimit turns the frame layout off; zero still asks for it.
  if (FrameFieldLimit >= 0) BuildFrameLayout();
  const bool checks = ShownView->FindField("sys_checked") != nullptr;
  btnCheckAll->SetVisible(checks);
  btnUnCheckAll->SetVisible(checks);
}

void TRecordEditor::BindViewEvents() {
  // Bound to RecordView even when the grid shows GroupedView, so RowPosted follows posts to the
  // underlying rows. Without grouping both names mean the same view.
  RecordView->AfterPost = [this](TDataSet*) { Matrix().RowPosted(); };
  ShownView->OnCalcFields = [this](TDataSet* ds) { Lookups().CalcLookupValues(ds); };
  ShownView->BeforeEdit = [this](TDataSet*) { BeforeEdit(); };
  ShownView->BeforeDelete = [this](TDataSet*) { BeforeDelete(); };
  ShownView->BeforeInsert = [this](TDataSet*) { BeforeInsert(); };
  ShownView->BeforePost = [this](TDataSet*) { BeforePost(); };
  ShownView->AfterDelete = [this](TDataSet*) { AfterDelete(); };
  ShownView->AfterScroll = [this](TDataSet*) {
    if (OnRecordDataAfterScroll) OnRecordDataAfterScroll(this, RecordName(), nullptr);
  };
}

void TRecordEditor::BuildFieldInfos() { FieldInfos.clear(); }

void TRecordEditor::Customise(TorvCustomMethodView* view,
                              std::vector<ComPtr<IMethodFrameExtensionHandler>>& handlers) {
  (void)view;
  (void)handlers;
}

void TRecordEditor::BuildColumns() {}

void TRecordEditor::BuildPages() {}

void TRecordEditor::BuildFrameLayout() {}

void TRecordEditor::RebuildFieldList() {}

void TRecordEditor::DataChange(TDataSource* sender, TField* field) {
  // A null field means the change is not tied to one field, so there is no dependency or group
  // value to pass on.
  if (field) {
    Lookups().UpdateLookupDependencies(field);
    Matrix().PropagateGroup(field);
  }
  // A change to a calculated field leaves the matrix alone. Otherwise the matrix is constructed
  // first, and only if one exists is it loaded and the fill refreshed.
  if (!field || !field->Calculated()) {
    Matrix().Construct();
    if (Matrix().Exists()) {
      Matrix().Load();
      Fill().Refill();
    }
  }
  if (OnRecordDataChange) OnRecordDataChange(sender ? static_cast<TComponent*>(this) : this, RecordName(), field);
}

void TRecordEditor::BeforeEdit() {}

void TRecordEditor::BeforeDelete() {}

void TRecordEditor::BeforeInsert() {
  // Stops rows being added from the grid as well as by button in an edit-only editor; Building
  // exempts inserts made during Build.
  if (EditOnly && !Building) Abort();
}

void TRecordEditor::BeforePost() {}

void TRecordEditor::AfterDelete() {
  if (OnRecordDataDelete) OnRecordDataDelete(this, RecordName(), nullptr);
}

void TRecordEditor::Renumber() {}

TField* TRecordEditor::AutoNumberField() const { return nullptr; }

void TRecordEditor::InsertClick() { ShownView->Append(); }

void TRecordEditor::DeleteClick() {
  if (ShownView->RecordCount() == 0) return;
  ShownView->Delete();
  if (OnRecordDataDelete) OnRecordDataDelete(this, RecordName(), nullptr);
}

void TRecordEditor::PriorClick() { ShownView->Prior(); }

void TRecordEditor::NextClick() { ShownView->Next(); }

void TRecordEditor::FetchDataClick() { Fill().FetchData(); }

void TRecordEditor::CheckAll(bool value) { (void)value; }

void TRecordEditor::OKClick() {
  TDataSet* ds = Grid->DataSet();
  // A row that was appended but never touched is not posted. If Post throws, CloseModal is not
  // reached and the dialog stays open.
  if (ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) && ds->Modified())
    ds->Post();
  CloseModal(1);
}

void TRecordEditor::CancelClick() { CloseModal(2); }

void TRecordEditor::ChangeSearchClick() { Grid->EditorKey(VK_F1 + 2, 0); }

void TRecordEditor::ShowPage(TRsInfo* page) { (void)page; }

void TRecordEditor::Panel2Resize() {}

void TRecordEditor::GridExit() {
  // Without a parent the form runs on its own and Execute decides about writing back, so leaving
  // the grid must not do it before OK or Cancel.
  if (!Parent() || !RecordView->Active()) return;
  InWriteBack = true;
  // Clears the flag even if posting to the master throws.
  TScopeExit done([this] { InWriteBack = false; });
  RecordView->PostToMaster();
}

void TRecordEditor::GridEditButton() {}

void TRecordEditor::DrawPictureCell(const TRect& rect, int data_col, TColumn* column, TGridDrawState state) {
  (void)rect;
  (void)data_col;
  (void)column;
  (void)state;
}

void TRecordEditor::LoadPictureInto(TField* field) { (void)field; }

bool TRecordEditor::Execute(TDataSource* source, const std::string& field_name) {
  // On a new editor this Build stops for lack of a master, so the rows are loaded once, by
  // SetDataSource.
  SetFieldName(field_name);
  SetDataSource(source);
  LinkList1->SetVisible(true);
  Panel1->SetVisible(true);
  Panel3->SetVisible(true);
  const bool ok = ShowModal() == 1;
  // Cancel, or hiding the form in another way, leaves the master unchanged.
  if (ok) RecordView->PostToMaster();
  return ok;
}

int TRecordEditor::ShowModal() {
  // 0 means still open, 1 is OK and 2 is Cancel; the loop below depends on the 0.
  modal_result_ = 0;
  RunningEditors().push_back(this);
  // Removes the entry by value rather than popping the last one, so nested editors may end in any
  // order, also by exception.
  TScopeExit pop([this] {
    auto& running = RunningEditors();
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
  });
  setWindowModality(Qt::ApplicationModal);
  Show();
  // A driver takes the place of the event loop; if it returns without closing the editor, the run
  // counts as cancelled.
  if (auto& driver = ModalDriver()) {
    driver(this);
    if (modal_result_ == 0) CloseModal(2);
  } else {
    // Sleeps until events arrive instead of spinning. It also ends when the form is hidden without
    // a result, which then becomes 2.
    while (modal_result_ == 0 && Visible()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      Application().ProcessMessages();
    }
    if (modal_result_ == 0) modal_result_ = 2;
  }
  Hide();
  return modal_result_;
}

void TRecordEditor::CloseModal(int result) {
  modal_result_ = result;
  Hide();
}

// One driver shared by all editors; empty by default, so ShowModal runs its own loop.
std::function<void(TRecordEditor*)>& TRecordEditor::ModalDriver() {
  static std::function<void(TRecordEditor*)> driver;
  return driver;
}

const std::vector<TRecordEditor*>& TRecordEditor::Running() { return RunningEditors(); }

void TRecordEditor::WndProc(TMessage& message) {
  switch (message.Msg) {
    // Handled completely here and not passed on to TForm.
    case FM_LOADLIST: Fill().LoadList(); return;
    default: break;
  }
  TForm::WndProc(message);
}

bool TRecordEditor::IsShortCut(uint16_t key, TShiftState shift) { return TForm::IsShortCut(key, shift); }

void TRecordEditor::resizeEvent(QResizeEvent* e) { TForm::resizeEvent(e); }

void TRecordEditor::showEvent(QShowEvent* e) { TForm::showEvent(e); }

void TRecordEditor::FreeViews() {}

void RegisterRecordEditor() {}
