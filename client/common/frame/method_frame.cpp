/*
 * Builds an editing form from the field definitions of a method view or of its parameters, and
 * keeps it laid out as size and data change. Activate binds the view and Build has CreateControls
 * make the pages, where TLayoutCursor places each visible field; later passes reuse those controls
 * in the same order. Data changes go from the data link and data source to the list editors and,
 * when conditions are in use, to a new layout. Several flags on the frame keep building, clearing,
 * posting and stretching from setting one another off again.
 */
#include "client/common/frame/method_frame.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include "client/common/controls/Pager.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/custom_editors.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/frame_extensions.h"
#include "client/common/frame/frame_links.h"
#include "client/common/frame/frame_services.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/paint/link_list.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/list_box.h"
#include "platform/vcl/menus.h"
#include "platform/win/debug_output.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

// The bit in a symbol's Flags that FillFieldInfo sets or clears to match Required.
constexpr uint16_t kFlagRequired = 0x0010;

// Kinds that may take the rest of the page's height when they come last on it. PlaceEditor adds
// "CheckList" to them when the grid has one column.
bool IsStretchableKind(const std::string& kind) {
  return kind == "Custom" || kind == "RTFMemo" || kind == "Memo" || kind == "GridView" || kind == "RowsetView" ||
         kind == "SingleRowsetView" || kind == "CheckListPopup";
}

// Height an editor of a kind takes in its rectangle (0: the row height).
int KindHeight(const std::string& kind) {
  if (kind == "RTFMemo" || kind == "Memo") return 64;
  if (kind == "CheckList" || kind == "GridView") return 150;
  if (kind == "Image") return 200;
  return 0;
}

// Controls that receive the list notifications.
bool IsListKind(const std::string& kind) {
  return kind == "CheckList" || kind == "CheckListPopup" || kind == "LookupComboBox" || kind == "LookupListBox" ||
         kind == "GridView" || kind == "RowsetView" || kind == "SingleRowsetView";
}

// The frame's hint pop-up when it has made one.
THintPopup* ExistingHintPopup(TComponent* frame) {
  for (int i = 0; i < frame->ComponentCount(); ++i)
    if (auto* p = dynamic_cast<THintPopup*>(frame->Component(i))) return p;
  return nullptr;
}

}  // namespace

// --- TFrameClient -------------------------------------------------------------------------

// Owned by the frame's page list, not as a component: the frame frees its
// pages (and the editors on them) before its own components go.
TFrameClient::TFrameClient(TCustomMethodFrame* frame) : TdmScrollBox(nullptr), frame_(frame) {}

namespace {
class TPageReadyToPaint : public IReadyToPaint, public TInterfacedObject {
public:
  explicit TPageReadyToPaint(TFrameClient* page) : page_(page) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IReadyToPaint)
  ORV_IMPLEMENT_IUNKNOWN_END(IReadyToPaint)
  bool IsLayoutDone() override { return page_ && page_->LayoutDone; }

private:
  // A guarded pointer: whoever holds the interface may outlive the page, and the answer is then
  // false.
  QPointer<TFrameClient> page_;
};
}  // namespace

bool TFrameClient::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IReadyToPaint::IID) {
    auto* ready = new TPageReadyToPaint(this);
    // The caller receives this reference and has to release it.
    ready->AddRef();
    *obj = static_cast<IReadyToPaint*>(ready);
    return true;
  }
  return TdmScrollBox::GetInterface(iid, obj);
}

TFrameClient::~TFrameClient() = default;

// Lays the page out when its size changed or a rebuild is due, and stretches its last editor in
// either case. CreateControls treats a call with a page as a new layout of existing controls, even
// when rebuild is true.
void TFrameClient::UpdateLayout() {
  const bool rebuild = NeedsRebuild;
  if (Width() != LastWidth || Height() != LastHeight || rebuild) {
    LastWidth = Width();
    LastHeight = Height();
    frame_->CreateControls(rebuild, this, 0);
  }
  frame_->StretchToFill(this);
  NeedsRebuild = false;
  LayoutDone = true;
}

// Records the size at which the page is left: shown again at that size it is only stretched, while
// a resize in the meantime brings a new layout.
void TFrameClient::SuspendLayout() {
  LayoutDone = false;
  LastWidth = Width();
  LastHeight = Height();
}

TControl* TFrameClient::EditorOf(std::string_view name) const {
  for (auto& [n, c] : EditorList)
    if (SameText(n, name)) return c;
  return nullptr;
}

// Moves the focus to the next or previous editor in EditorList order, skipping those that are
// hidden, disabled or not tab stops. When the page has none left, the walk goes on to the frame,
// an enclosing page or the next page.
bool TFrameClient::SelectNextEditor(TControl* from, int direction) {
  if (navigating_) return false;
  // Focus changes made during the walk could call back into this method; such a call returns
  // false.
  navigating_ = true;
  TScopeExit done([&] { navigating_ = false; });
  const int count = static_cast<int>(EditorList.size());
  // Starting just outside the list makes the first step land on an end: forwards from -1 to 0,
  // backwards from count to count - 1. This also serves when from is null or on no editor.
  int index = direction > 0 ? -1 : count;
  // The shared edit of the placeholders stands where its placeholder is.
  if (auto* child = dynamic_cast<IFrameChild*>(from); child && child->GetFrameParent()) from = child->GetFrameParent();
  // The focus may be on a widget deep inside an editor, so the walk goes up until it meets a
  // control in the list.
  for (TControl* c = from; c && c != this; c = c->Parent()) {
    auto it = std::find_if(EditorList.begin(), EditorList.end(), [&](auto& e) { return e.second == c; });
    if (it != EditorList.end()) {
      index = static_cast<int>(it - EditorList.begin());
      break;
    }
  }
  for (index += direction; index >= 0 && index < count; index += direction) {
    TControl* c = EditorList[size_t(index)].second;
    if (!c->Visible() || !c->Enabled()) continue;
    if (auto* placeholder = dynamic_cast<TFrameControl*>(c)) {
      if (!placeholder->EditorTabStop) continue;
      // A refused value keeps the user in its field.
      placeholder->Activate();
      if (placeholder->Active()) ScrollInView(placeholder);
      return true;
    }
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->CanFocus()) {
      // A placeholder still holding the shared edit has to give it up first. If its value is
      // refused the focus stays there, and true tells the caller that the key was dealt with.
      if (TFrameControl* held = TFrameControl::ActiveControl(); held && !held->UnhostEditor()) return true;
      // A nested frame walked into backwards is entered at its end.
      if (auto* inner = dynamic_cast<TCustomMethodFrame*>(w); inner && direction < 0) inner->SelectLast();
      else w->SetFocus();
      ScrollInView(w);
      return true;
    }
  }
  // The walk goes on past this page, and may come back to it (a page step
  // onto this page, a nested frame entered anew): it is over here.
  navigating_ = false;
  if (frame_->SelectPastPage(direction)) return true;
  // A page inside a nested frame hands the walk to the page around it, starting from this one, so
  // Tab leaves the nested frame for the editor after it. Only the outermost page steps to other
  // pages.
  for (TControl* p = Parent(); p; p = p->Parent())
    if (auto* outer = dynamic_cast<TFrameClient*>(p)) return outer->SelectNextEditor(this, direction);
  frame_->PageStep(direction);
  return true;
}

bool TFrameClient::ChildDialogKey(TWinControl* focused, uint16_t key, TShiftState shift) {
  // Tab with Ctrl or Alt is not taken here.
  if (key != VK_TAB || (shift & (ssCtrl | ssAlt))) return false;
  return SelectNextEditor(focused, (shift & ssShift) ? -1 : 1);
}

// Also selects the page's tab when another one is up, since an editor on a hidden page cannot be
// seen however far it is scrolled.
void TFrameClient::ScrollInView(TControl* control) {
  TdmScrollBox::ScrollInView(control);
  TPager* pager = frame_->Pager();
  if (pager->Count() < 2) return;
  auto& pages = frame_->PageClients();
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].get() == this && int(i) < pager->Count() && !pager->GetItem(int(i))->Selected())
      pager->GetItem(int(i))->SetSelected(true);
}

void TFrameClient::DoMouseWheelDown() {
  QScrollBar* bar = VertScrollBar();
  if (!bar || VertPosition() == bar->maximum()) return;
  // Two single steps for a wheel event, held at the end of the range.
  SetVertPosition(std::min(VertPosition() + 2 * bar->singleStep(), bar->maximum()));
}

void TFrameClient::DoMouseWheelUp() {
  QScrollBar* bar = VertScrollBar();
  if (!bar || VertPosition() < 1) return;
  SetVertPosition(std::max(VertPosition() - 2 * bar->singleStep(), 0));
}

void TFrameClient::wheelEvent(QWheelEvent* e) {
  if (e->angleDelta().y() < 0)
    DoMouseWheelDown();
  else if (e->angleDelta().y() > 0)
    DoMouseWheelUp();
  // Accepted even when nothing scrolled, so that a page at its end does not pass the wheel on to
  // an outer one.
  e->accept();
}

// Between this call and EndDeferredBounds, windowed children have their new places collected
// instead of applied. Calls outside such a pair move the control at once.
void TFrameClient::BeginDeferredBounds() {
  deferring_ = true;
  moves_.clear();
  moves_.reserve(size_t(ControlCount()));
}

void TFrameClient::DeferControlBounds(TControl* control, int left, int top, int width, int height) {
  if (control->Parent() != this) throw Exception("Assertion failed: the control is not a child of the page");
  if (!deferring_ || !control->IsWindowed()) {
    control->SetBounds(left, top, width, height);
    return;
  }
  // Kept as edges, not sizes: left 10 and width 50 are stored as 10 and 60, and Width() gives 50
  // back.
  moves_.push_back({control, {left, top, left + width, top + height}});
}

void TFrameClient::EndDeferredBounds() {
  for (auto& m : moves_) m.control->SetBounds(m.r.Left, m.r.Top, m.r.Width(), m.r.Height());
  moves_.clear();
  deferring_ = false;
  // The scroll bars are worked out once, after all the children have moved.
  UpdateScrollBars();
}

// --- TMethodFrameDataLink -----------------------------------------------------------------

void TMethodFrameDataLink::ActiveChanged() {
  // The frame turns Listening off while it clears its controls or runs BeforeCreateFrame, so
  // changes it makes to the view then do not come back here as new builds.
  if (!Listening || !frame_ || frame_->Destroying()) return;
  TDataSet* ds = DataSet();
  if (!ds)
    frame_->Deactivate();
  else if (!ds->Active())
    frame_->ClearControls();
  else if (frame_->Active())
    frame_->Build();
  else if (!frame_->Activating())
    // An inactive frame still takes its extensions and the stored
    // customisation for the view that opened (its activation builds with them).
    frame_->Extensions().LoadExtensions();
}

// --- TGroupDivider ------------------------------------------------------------------------

TGroupDivider::TGroupDivider(TComponent* owner) : TGraphicControl(owner) {}

// The handler runs after the flag has changed, so DividerClicked reads the new state. Nothing
// fires when the state stays the same or the divider cannot expand.
void TGroupDivider::SetExpanded(bool v) {
  if (v == expanded_ || !expandable_) return;
  expanded_ = v;
  if (OnClick) OnClick(this);
  Invalidate();
}

void TGroupDivider::SetExpandable(bool v) {
  expandable_ = v;
  Invalidate();
}

void TGroupDivider::SetCaption(std::string_view caption) { TGraphicControl::SetCaption(caption); }

void TGroupDivider::Click() {
  if (expandable_) SetExpanded(!expanded_);  // fires the frame's handler
}

void TGroupDivider::paintEvent(QPaintEvent*) {
  // An exception must not leave a paint event, so it is written to the debug output instead.
  try {
    TCanvas canvas(this);
    TFont f;
    f.SetStyle(fsBold);
    canvas.SetFont(f);
    TRect r{0, 0, Width(), Height()};
    canvas.Brush().Color = Color() == clNone ? TColor(0xDEDEDE) : Color();
    canvas.FillRect({0, r.Bottom - 1, r.Right, r.Bottom});
    canvas.Brush().Style = bsClear;
    std::string text = Caption();
    if (expandable_ && !StateField.empty()) text = (expanded_ ? "- " : "+ ") + text;
    canvas.DrawText(text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  } catch (...) {
    OutputDroppedException("Method frame group paint");
  }
}

// --- TCustomMethodFrame: properties and life ----------------------------------------------

TCustomMethodFrame::TCustomMethodFrame(TComponent* owner)
    : TdmPanel(owner),
      extensions_(std::make_unique<TFrameExtensions>(*this)),
      data_source_(std::make_unique<TDataSource>()),
      data_link_(std::make_unique<TMethodFrameDataLink>(this)) {
  SetStyle(psTransparent);
  SetTabStop(true);
  SetColor(clWindow);
  data_source_->OnDataChange = [this](TDataSource* s, TField* f) { DataChanged(s, f); };
  InitFrameUnit();
  EvaluateCondition = FrameCondition;
  data_link_->SetDataSource(data_source_.get());
  frame_controls_ = std::make_unique<TComponent>(nullptr);
  frame_controls_->SetName("FrameControls");
  pager_ = new TPager(this);
  pager_->SetParent(this);
  pager_->SetVisible(false);
  pager_->SetAlign(alTop);
  pager_->SetColor(TColor(214 | (231 << 8) | (248 << 16)));
  pager_->OnChange = [this](TPager* p) {
    if (TSelector* s = p->SelectedSelector())
      if (auto* page = dynamic_cast<TFrameClient*>(s->Page())) ShowPage(page);
    if (OnPageChange) OnPageChange(this);
  };
  wizard_ = new TWizardHeader(this);
  wizard_->SetParent(this);
  wizard_->SetVisible(false);
  wizard_->SetAlign(alTop);
  execute_button_ = new TFlatButtonExecute(this);
  execute_button_->SetParent(this);
  execute_button_->SetVisible(false);
  execute_button_->setToolTip(QStringLiteral("Executar"));
  execute_button_->SetBounds(0, 0, 20, 20);
  execute_button_->OnClick = [this](TControl*) { ButtonExecuteClick(); };
  focus_outline_ = new TFocusFrame(this);
  popup_menu_ = new TPopupMenu(this);
  popup_menu_->OnPopup = [this](TPopupMenu* menu) { FrameFillContextMenu(this, menu->Items()); };
  // The connection has no receiver object that would end it with the frame, so it is kept for the
  // destructor to cut.
  focus_watch_ = QObject::connect(qApp, &QApplication::focusChanged,
                                  [this](QWidget* old, QWidget* now) { GuardEvent([&] { FocusChanged(old, now); }); });
  relayout_timer_.SetEnabled(false);
  relayout_timer_.OnTimer = [this](TTimer* t) {
    t->SetEnabled(false);
    // Clearing the remembered sizes gets past the check in CreateControls that skips a pass at an
    // unchanged size; a change of columns or conditions needs one at the same size.
    for (auto& p : pages_) p->LayoutDone = false;
    last_content_w_ = last_content_h_ = -1;
    Relayout(current_page_);
    Invalidate();
  };
}

// Event sources are cut first, then the controls are freed, and the views are unbound last,
// because the editors being freed may still refer to the fields and the data source.
TCustomMethodFrame::~TCustomMethodFrame() {
  QObject::disconnect(focus_watch_);
  relayout_timer_.SetEnabled(false);
  // ClearControls puts Listening back to the value it found, so it stays off for the rest of the
  // destruction.
  data_link_->Listening = false;
  ClearControls();
  BeginDestroy();
  fields_.clear();
  data_link_->SetDataSource(nullptr);
  data_source_->SetDataSet(nullptr);
  if (params_view_) params_view_->SetMethodView(nullptr);
}

void TCustomMethodFrame::SetMethodView(TorvCustomMethodView* view) {
  if (view == method_view_) return;
  // The old controls go while the old view is still bound: ClearControls reads method_view_ and
  // the parameters view.
  if (active_ || built_) Deactivate();
  if (params_view_ && !view) params_view_->SetMethodView(nullptr);
  method_view_ = view;
  extensions_->LoadCustomEditorItems();
  // While the frame is being loaded the view is only noted; Loaded activates it.
  if (!loading_ && view) Activate();
}

// The frame is cleared under the old type, since ClearControls uses it to decide whether to close
// the parameters view. It is left inactive, and a later SetActive, Loaded or SetMethodView with
// another view brings it up again.
void TCustomMethodFrame::SetViewType(TViewType v) {
  if (v == view_type_) return;
  Deactivate();
  view_type_ = v;
}

void TCustomMethodFrame::SetActive(bool v) {
  if (loading_) {
    active_ = v;
    return;
  }
  if (v)
    Activate();
  else
    Deactivate();
}

void TCustomMethodFrame::SetCompact(bool v) {
  if (v == compact_) return;
  compact_ = v;
  ScheduleRelayout();
}

void TCustomMethodFrame::SetReadOnly(bool v) {
  read_only_ = v;
  for (auto& p : pages_)
    for (int i = 0; i < p->ControlCount(); ++i) p->Control(i)->SetEnabled(!v);
}

// An unbuilt frame has no content to measure; Activate sets the height once it is built.
void TCustomMethodFrame::SetAutoSize(bool v) {
  auto_size_ = v;
  if (v && built_) SetHeight(GetContentHeight() + kMarginTop + kMarginBottom);
}

void TCustomMethodFrame::SetColumns(int v) {
  v = std::max(v, 0);
  if (v == columns_) return;
  columns_ = v;
  ScheduleRelayout();
}

void TCustomMethodFrame::SetBorderWidth(int v) {
  if (v == border_width_) return;
  border_width_ = std::max(v, 0);
  if (!pages_.empty()) LayoutPages();
  Invalidate();
}

void TCustomMethodFrame::SetLabelWidthLimit(int v) {
  label_width_limit_ = v;
  ScheduleRelayout();
}

void TCustomMethodFrame::Loaded() {
  loading_ = false;
  // Stored active with its view already bound: build without binding again.
  if (active_ && edited_view_ && data_source_->DataSet() == edited_view_)
    Build();
  else
    Activate();
}

TorvCustomMethodView* TCustomMethodFrame::EditedView() const { return edited_view_; }

TorvField* TCustomMethodFrame::FindField(std::string_view name) const {
  for (auto& f : fields_)
    if (SameText(f->Info.Name, name)) return f.get();
  return nullptr;
}

TControl* TCustomMethodFrame::EditorOf(std::string_view name) const {
  for (auto& p : pages_)
    if (TControl* c = p->EditorOf(name)) return c;
  return nullptr;
}

// Throws instead of returning null, so a caller gets a usable view or an exception.
TorvParamsView* TCustomMethodFrame::GetParamsView() {
  if (auto* p = dynamic_cast<TorvParamsView*>(method_view_)) return p;
  // A frame showing a method's parameters edits them through its own view of
  // them, whatever view it was bound to (the method filter binds a lookup's).
  if (view_type_ == vtParams && params_view_ && edited_view_ == params_view_.get()) return params_view_.get();
  throw Exception("The frame is not bound to parameters");
}

// The control itself counts, and each frame met on the way up replaces the one before, so the last
// is the outermost. Null means that no frame holds the control.
TCustomMethodFrame* TCustomMethodFrame::OutermostFrame(TControl* control) {
  TCustomMethodFrame* last = nullptr;
  for (TControl* c = control; c; c = c->Parent())
    if (auto* f = dynamic_cast<TCustomMethodFrame*>(c)) last = f;
  return last;
}

// Measured on a one pixel image, so it works before the frame has a window to paint on.
int TCustomMethodFrame::TextHeight() {
  QImage img(1, 1, QImage::Format_ARGB32);
  TCanvas canvas(&img);
  canvas.SetFont(font_);
  return canvas.TextHeight("Ag");
}

int TCustomMethodFrame::CharWidth() {
  QImage img(1, 1, QImage::Format_ARGB32);
  TCanvas canvas(&img);
  canvas.SetFont(font_);
  return canvas.TextWidth("A");
}

// --- activation ---------------------------------------------------------------------------

void TCustomMethodFrame::Activate() {
  // Read before Deactivate, which frees the editor that may hold the focus. When the focus was
  // inside, it goes to the first editor of the new controls.
  bool focus_inside = false;
  if (!Destroying())
    if (QWidget* f = QApplication::focusWidget()) focus_inside = isAncestorOf(f);
  Deactivate();
  if (!method_view_) return;
  // Binding the data set below fires change events. The flag keeps DataChanged from scheduling a
  // layout and the data link from loading extensions that Build is about to load.
  activating_ = true;
  TScopeExit done([&] { activating_ = false; });
  if (view_type_ == vtParams) {
    if (!params_view_) params_view_ = std::make_unique<TorvParamsView>();
    params_view_->SetMethodView(method_view_);
    params_view_->Open();
    edited_view_ = params_view_.get();
  } else {
    edited_view_ = method_view_;
  }
  data_source_->SetDataSet(edited_view_);
  // Set after the binding, so that the build comes from the call below and not from the data
  // link's reaction to the new data set.
  active_ = true;
  Build();
  if (focus_inside && !pages_.empty()) pages_.front()->SelectFirstEditor();
  if (wizard_->Visible()) {
    try {
      if (TORVInterface* entry = GetORVInterfaces()->GetInterface(method_view_->GetTransaction()))
        wizard_->SetCaption(entry->Caption);
    } catch (const Exception&) {
      // A view without a catalogue entry keeps the header without a title.
    }
  }
  if (auto_size_ && built_) {
    SetHeight(GetContentHeight() + kMarginTop + kMarginBottom);
    for (auto& p : pages_) p->SetVisible(p.get() == current_page_);
  }
}

void TCustomMethodFrame::Deactivate() {
  // Clearing the controls can lead back here through events of the view or the editors; the inner
  // call does nothing.
  if (deactivating_) return;
  deactivating_ = true;
  TScopeExit done([&] { deactivating_ = false; });
  ClearControls();
  active_ = false;
}

void TCustomMethodFrame::Build() {
  if (loading_ || !active_ || built_ || !method_view_ || !edited_view_) return;
  // A view without fields leaves the frame active but not built, so the data link can build it
  // when the view opens.
  if (edited_view_->ViewFieldCount() == 0 && edited_view_->FieldCount() == 0) return;
  extensions_->LoadExtensions();
  // The handler may open or close the view; the data link stays deaf meanwhile, and its former
  // state returns even when the handler throws.
  const bool listening = data_link_->Listening;
  data_link_->Listening = false;
  {
    TScopeExit listen([&] { data_link_->Listening = listening; });
    if (BeforeCreateFrame) BeforeCreateFrame(this);
  }
  // Done before the editors are made, so they find a row being edited, or a new one when the view
  // has no rows.
  if (edited_view_->Active()) EditView();
  if (create_ui_)
    CreateControls(true, nullptr, 0);
  else
    BuildFieldList();
  // With pages present the editors on them take the focus, so the frame itself stops being a tab
  // stop.
  SetTabStop(pages_.empty());
  built_ = true;
}

// Takes the frame back to its unbuilt state, and may be called when nothing was built. What points
// at the pages or their editors is cleared along with them, because freeing a page frees the
// controls on it.
void TCustomMethodFrame::ClearControls() {
  const bool listening = data_link_->Listening;
  data_link_->Listening = false;
  TScopeExit listen([&] { data_link_->Listening = listening; });
  relayout_timer_.SetEnabled(false);
  stretchable_.clear();
  if (!pages_.empty()) {
    // The controls go whatever the saving does: a filter that cannot be
    // saved is told, not raised, once the events run again (this also runs
    // as the frame is destroyed, where a box's own events must not reach it).
    if (!reg_key_.empty()) try {
        // Each control stores its settings under the frame's key here, while it still exists;
        // CreateControls loads them again after a rebuild.
        for (TControl* c : generated_) c->Perform(FM_SAVEREGISTRY, reinterpret_cast<intptr_t>(reg_key_.c_str()));
      } catch (const std::exception&) {
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [error = std::current_exception()] { GuardEvent([&] { std::rethrow_exception(error); }); });
      }
    extensions_->CustomEditors.ClearControls();
    // The tabs refer to the pages, so they go first.
    pager_->Clear();
    if (THintPopup* popup = ExistingHintPopup(this)) popup->Hide();
    focus_outline_->SetControl(nullptr);
    current_page_ = nullptr;
    for (auto& p : pages_) p->SetVisible(false);
    pages_.clear();  // frees the generated controls they hold
    generated_.clear();
    list_controls_.clear();
    loaded_lists_.clear();
    dividers_.clear();
    fields_.clear();
    if (view_type_ == vtParams && params_view_) {
      // The editors are already gone here. The data source lets go of the parameters view before
      // it closes, and edited_view_ is reset so that nothing builds on it until Activate sets it
      // again.
      data_source_->SetDataSet(nullptr);
      params_view_->Close();
      params_view_->SetMethodView(nullptr);
      edited_view_ = nullptr;
    }
  }
  wizard_->SetVisible(false);
  wizard_->Steps().Clear();
  pager_->SetVisible(false);
  if (!method_view_ && params_view_) params_view_->SetMethodView(nullptr);
  frame_controls_ = std::make_unique<TComponent>(nullptr);
  frame_controls_->SetName("FrameControls");
  if (!Destroying()) SetTabStop(true);
  dynamic_ = false;
  built_ = false;
  last_content_w_ = last_content_h_ = -1;
}

// Deactivates and activates the frame on request. Sent as a posted message, as ShowConfigDialog
// does, this runs after the caller has returned.
void TCustomMethodFrame::WndProc(TMessage& m) {
  if (m.Msg == FM_REACTIVATE) {
    Deactivate();
    Activate();
    return;
  }
  if (m.Msg == FM_REBUILDFIELDLIST) {
    BuildFieldList();
    return;
  }
  TdmPanel::WndProc(m);
}

// --- the field list -----------------------------------------------------------------------

void TCustomMethodFrame::BuildFieldList() {
  fields_.clear();
  // Before activation there is no edited view yet, so the bound view supplies the definitions.
  TorvCustomMethodView* view = edited_view_ ? edited_view_ : method_view_;
  if (!view) return;
  const int n = view->ViewFieldCount();
  fields_.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    auto f = std::make_unique<TorvField>();
    FillFieldInfo(view->ViewFieldDef(i), f->Info);
    fields_.push_back(std::move(f));
  }
  // The layout walks the fields in this order and starts a group whenever the group name changes,
  // so a group's fields need neighbouring order values.
  std::sort(fields_.begin(), fields_.end(), [](auto& a, auto& b) { return a->Info.Order < b->Info.Order; });
}

// Works out one field's description in steps: the definition is read, handlers and extensions may
// change it, and the result decides widths and lookup parts. Required and the lookup text are
// written back, so the definition agrees with what the hooks decided.
void TCustomMethodFrame::FillFieldInfo(TORVSymbolDef* d, TFieldInfo& fi) {
  using namespace frame_defs;
  fi.HasCustomEditor = extensions_->CustomEditors.FindByFieldName(d->Name) != nullptr;
  ReadSymbol(d, fi);
  // Kind 4 is treated as kind 6 from here on; other kinds pass unchanged.
  fi.EditorKind = d->EditorKind == 4 ? 6 : d->EditorKind;
  // A custom editor gets no caption label. A field of type 'R' has one unless its kind is 0, 1, 2,
  // 3 or 8, and fields of other types have one.
  if (fi.HasCustomEditor)
    fi.HasLabel = false;
  else if (fi.TypeLetter == 'R')
    fi.HasLabel = fi.EditorKind != 0 && fi.EditorKind != 1 && fi.EditorKind != 2 && fi.EditorKind != 3 &&
                  fi.EditorKind != 8;
  else
    fi.HasLabel = true;
  // "<$>Fill this in" is shown as a hint above the editor with its first three characters cut off,
  // while "=A+B" leaves "A+B" as the default expression.
  fi.IsHintText = fi.DefaultText.rfind("<$>", 0) == 0;
  fi.IsDefaultExpression = fi.DefaultText.rfind('=', 0) == 0;
  fi.DefaultExpression = fi.IsDefaultExpression ? fi.DefaultText.substr(1) : std::string();
  // Each hook sees what the one before it decided: visibility first, then the extensions, then the
  // handler for the record, which has the last word.
  if (OnGetVisible) OnGetVisible(this, fi.Name, fi.Visible);
  extensions_->ApplyFieldInfoHooks(fi);
  if (OnGetRecordFieldInfo && !RecordName.empty()) {
    std::string record = RecordName;
    OnGetRecordFieldInfo(this, record, fi);
  }
  d->Flags = fi.Required ? (d->Flags | kFlagRequired) : (d->Flags & ~kFlagRequired);
  fi.IsListLookup = false;
  if (!fi.LookupSpec.empty()) {
    // Tested after the hooks, since they may have replaced the lookup text. A value list or the
    // printer list needs no method; any other text is split into its key, list and code fields.
    if (IsValueListLookup(fi.LookupSpec)) {
      fi.ListWidth = LookupListWidth(fi.LookupSpec);
      fi.IsListLookup = true;
    } else if (IsPrinterListLookup(fi.LookupSpec)) {
      fi.ListWidth = 50;
      fi.IsListLookup = true;
    } else {
      SetLookupParts(d, fi.LookupKeyField, fi.LookupListField, fi.LookupCodeField, fi.LookupMethodPath);
      fi.ListWidth = 60;
      if (!fi.LookupCodeField.empty()) fi.CodeWidth = 15;
      ApplyLookupMethodWidths(fi);
    }
  }
  // Hidden wins over a hook that made the field visible.
  if (fi.Hidden) fi.Visible = false;
  d->Lookup = fi.LookupSpec;
  fi.HasLookup = !fi.LookupSpec.empty();
}

void TCustomMethodFrame::ApplyLookupMethodWidths(TFieldInfo& fi) {
  std::string path = fi.LookupSpec;
  if (!fi.LookupMethodPath.empty()) {
    // Only the last part of the method path is joined to the lookup text: "A.B" with the path
    // "X.Y.List" gives "A.B.List".
    const size_t dot = fi.LookupMethodPath.rfind('.');
    path += "." + (dot == std::string::npos ? fi.LookupMethodPath : fi.LookupMethodPath.substr(dot + 1));
  }
  TORVInterfaces* catalogue = GetORVInterfaces();
  if (!catalogue) return;
  // When that method does not exist, the name of the edited view's recordset is tried in its
  // place. If that is missing too, the widths set by the caller stay.
  if (!catalogue->MethodExists(path)) {
    TorvCustomMethodView* view = EditedView();
    if (!view) return;
    path = fi.LookupSpec + "." + view->GetRecordsetName();
    if (!catalogue->MethodExists(path)) return;
  }
  std::unique_ptr<TORVSymbolDefs> results;
  try {
    results = TORVSymbolDefs::CreateFromCatalog(path, 1);
  } catch (const Exception&) {
    return;  // an unreadable entry keeps the default widths
  }
  // A field the results do not hold keeps its default width.
  if (const TORVSymbolDef* list = results->Find(fi.LookupListField)) fi.ListWidth = list->Size;
  // A code column counts for at most 100 characters, however long the field is.
  if (const TORVSymbolDef* code = results->Find(fi.LookupCodeField)) fi.CodeWidth = std::min<int32_t>(code->Size, 100);
}

// --- conditions ---------------------------------------------------------------------------

bool TCustomMethodFrame::Condition(const std::string& text, bool if_empty) {
  // An empty text gives the answer the caller chose, and without an evaluator a condition counts
  // as met.
  if (text.empty()) return if_empty;
  if (!EvaluateCondition) return true;
  try {
    return EvaluateCondition(this, text);
  } catch (...) {
    return false;  // a failing condition counts as false
  }
}

void TCustomMethodFrame::EvaluateConditions() {
  for (auto& f : fields_) {
    TFieldInfo& fi = f->Info;
    // The condition counts only for a field that is visible and was so in its definition. One that
    // a hook turned on is shown whatever its condition says.
    if (fi.Visible && fi.Visible == fi.VisibleOriginal && !fi.VisibleCondition.empty()) {
      fi.VisibleByCondition = Condition(fi.VisibleCondition, true);
      // Marks the frame as depending on data, so that DataChanged schedules a new layout.
      // ClearControls resets it.
      dynamic_ = true;
    } else {
      fi.VisibleByCondition = true;
    }
    if (!fi.EnabledCondition.empty()) {
      fi.EnabledByCondition = Condition(fi.EnabledCondition, true);
      dynamic_ = true;
    } else {
      fi.EnabledByCondition = true;
    }
  }
}

// --- generation and layout ----------------------------------------------------------------

TEditorField TCustomMethodFrame::EditorFieldOf(const TFieldInfo& fi) {
  TEditorField ef;
  ef.Name = fi.Name;
  ef.DataType = fi.TypeLetter;
  ef.EditorKind = fi.EditorKind;
  ef.Size = fi.Size;
  ef.HasCustomEditor = fi.HasCustomEditor;
  ef.HasLookup = fi.HasLookup;
  ef.HasLookupKeyField = !fi.LookupKeyField.empty();
  ef.IsListLookup = fi.IsListLookup;
  ef.ReadOnly = fi.ReadOnly || read_only_;
  if (QScreen* s = QApplication::primaryScreen()) ef.ScreenWidth = s->geometry().width();
  ef.DataSource = data_source_.get();
  ef.Frame = this;
  // Points into the frame's field list, so it holds until BuildFieldList next replaces that list.
  ef.Info = &fi;
  return ef;
}

TControl* TCustomMethodFrame::MakeControl(const std::string& kind, TFrameClient* page, const TFieldInfo& fi,
                                          int index, bool rebuild) {
  TEditorField ef = EditorFieldOf(fi);
  ef.Rebuild = rebuild;
  TControl* c = nullptr;
  if (kind == "Label" || kind == "Hint") {
    if (HasEditorFactory(kind)) {
      c = CreateFrameEditor(kind, page, ef);
    } else {
      auto* l = new TLabel(page);
      l->SetParent(page);
      l->SetAutoSize(false);
      c = l;
    }
  } else if (kind == "HintButton" || kind == "LookupButton") {
    // A null result still takes its place in the page's cache, so later passes stay in step.
    if (!HasEditorFactory(kind)) return nullptr;  // the field works without them
    c = CreateFrameEditor(kind, page, ef);
  } else {
    c = CreateFrameEditor(kind, page, ef);
  }
  if (!c) return nullptr;
  // Dots and slashes become underscores: field "A.B/C" on a frame named "F" gives "F_ctl_A_B_C".
  // The name is set only while no component of the page has it.
  std::string name = Name() + "_ctl_" + fi.Name;
  for (char& ch : name)
    if (ch == '.' || ch == '/') ch = '_';
  if (kind != "Label" && kind != "Hint" && kind != "HintButton" && kind != "LookupButton") {
    if (!page->FindComponent(name)) c->SetName(name);
    // An edit that shows its own component name as its text is emptied, so the name does not look
    // like a value.
    if (auto* e = dynamic_cast<TCustomEdit*>(c); e && e->Text() == e->Name()) e->SetText("");
  }
  if (!fi.IsHintText) c->setToolTip(ToQString(fi.DefaultText));
  // Ties the control to its field: context menus, caption labels and lookup buttons find their
  // field again through this index.
  c->setProperty("orvFieldIndex", index);
  // An editor whose height follows its content (the tags of a pop-up check
  // list) moves the fields under it when it grows or shrinks.
  if (c->property("orvOwnHeight").toBool() && !dynamic_cast<TCustomMethodFrame*>(c)) c->installEventFilter(this);
  generated_.push_back(c);
  if (IsListKind(kind)) list_controls_.push_back(c);
  return c;
}

TControl* TCustomMethodFrame::NextControl(TFrameClient* page, size_t& position, const std::string& kind,
                                          const TFieldInfo& fi, int index, bool rebuild) {
  TControl* c = nullptr;
  // Controls are recognised by their position alone. Each pass over a page has to ask for the same
  // controls in the same order, including those of hidden fields and those that came back null;
  // otherwise a field would receive another field's editor.
  if (position < page->EditorCache.size()) {
    c = page->EditorCache[position];
  } else {
    c = MakeControl(kind, page, fi, index, rebuild);
    page->EditorCache.push_back(c);
  }
  ++position;
  return c;
}

// The width comes from the lookup when there is one, else from the type, and is then adjusted for
// the lookup button, the space available and long texts.
int TCustomMethodFrame::PreferredWidth(const TFieldInfo& fi, int available, TCanvas& canvas) {
  const int cw = canvas.TextWidth("A");
  const int thumb = kScrollBarWidth;
  int w;
  const int k = fi.EditorKind;
  if (fi.HasCustomEditor)
    w = available;
  else if (fi.HasLookup && (k == 0 || (k >= 4 && k <= 7)))
    w = (fi.ListWidth + fi.CodeWidth) * cw + (fi.ListWidth >= 1 ? thumb : 0);
  else
    switch (fi.TypeLetter) {
      case 'A': w = fi.Size == 0 ? available : fi.Size * cw; break;
      case 'B': w = canvas.TextWidth(fi.Caption) + 20; break;
      case 'D':
      case 'T': w = 9 * cw + thumb; break;
      case 'H': w = 115; break;
      case 'I': w = 200; break;
      case 'M':
      case 'N': w = canvas.TextWidth("1") * (fi.Size + fi.Decimals); break;
      case 'R':
        if (k == 6)
          w = thumb + 10 * fi.CodeWidth;
        else if (k == 2 || k == 3 || k == 4 || k == 8)
          w = available;
        else
          w = canvas.TextWidth("Lista de " + fi.Caption) + 35;
        break;
      default: w = fi.Size * cw;
    }
  if (fi.HasLookupButton) w += 25;
  w += 4;
  w = std::min(w, available);
  // Long text and lookup fields are narrowed by three tenths: size 50 at 8 pixels a character
  // gives 400, with the 4 added 404, and so 282.
  if (w > 200 && (fi.TypeLetter == 'A' || fi.HasLookup)) w = static_cast<int>(w * 0.7);
  // In compact mode the caption stays on one line, so the field is at least as wide as its
  // caption, up to the space available.
  if (compact_ && fi.HasLabel) {
    int caption = canvas.TextWidth(StringReplaceAll(fi.Caption, "|", " ")) + 4 + (fi.DefaultText.empty() ? 0 : 9);
    w = std::max(w, std::min(caption, available));
  }
  return w;
}

// Notes the page's last editor for stretching if its kind allows it and it is shown. An editor
// with another one below it keeps its height, since growing would cover that one.
void TCustomMethodFrame::FinishPage(TFrameClient* page) {
  if (!page || rowset_frame_ || page->EditorList.empty()) return;
  TControl* last = page->EditorList.back().second;
  if (!last || !last->property("orvStretchable").toBool() || !last->Visible()) return;
  if (std::find(stretchable_.begin(), stretchable_.end(), last) == stretchable_.end()) stretchable_.push_back(last);
}

void TCustomMethodFrame::StretchToFill(TFrameClient* client) {
  if (!client) client = current_page_;
  if (!client) return;
  // An editor that keeps its own height gives the stretch back at once: no new layout for that.
  const bool was = stretching_;
  // Tells eventFilter that height changes come from here. The former value is put back, so a
  // nested call does not end the outer one's protection.
  stretching_ = true;
  TScopeExit done([&] { stretching_ = was; });
  for (TControl* c : stretchable_) {
    if (c->Parent() != client) continue;
    // The page can be taller than what surrounds it, so the smallest height among it and its
    // parents limits the stretch.
    int smallest = client->Height();
    for (TControl* p = client->Parent(); p; p = p->Parent()) smallest = std::min(smallest, p->Height());
    // Top plus the scroll position is the editor's place in the content, so scrolling does not
    // change the result. In an area 400 high an editor at 250 gets 150 less the bottom margin, and
    // one at 350 gets the minimum of 100 or its own larger minimum.
    int h = smallest - kMarginBottom - c->Top() - client->VertPosition();
    h = std::max({h, 100, c->minimumHeight()});
    c->SetHeight(h);
  }
}

// --- the layout pass ------------------------------------------------------------------

// Where the next editor goes while CreateControls lays the fields out: the
// page being filled, its column grid, the row being filled and the position
// in the page's editor cache. A group begins a new row (and, for a page or
// wizard group, a new page); each field takes the next columns of the row.
class TCustomMethodFrame::TLayoutCursor {
public:
  // The measures hold for the whole pass. Without a set number, there is about one column for each
  // 400 pixels and at least one: a width of 900 gives 2 and a width of 150 gives 1.
  TLayoutCursor(TCustomMethodFrame& frame, TCanvas& canvas, bool rebuild, bool whole, TFrameClient* client, int W)
      : f_(frame),
        canvas_(canvas),
        rebuild_(rebuild),
        whole_(whole),
        client_(client),
        W_(W),
        th_(canvas.TextHeight("Ag")),
        row_height_(th_ + 1 + 4),
        vgap_(static_cast<int>(std::nearbyint(th_ * 0.3))),
        content_right_(kMarginLeft + std::max(W, 1)),
        normal_columns_(frame.compact_       ? 300
                        : frame.columns_ > 0 ? frame.columns_
                                             : std::max(1, static_cast<int>(std::nearbyint(W / 400.0)))) {}

  // The field starts a group: the first field, or one of another group.
  bool StartsGroup(const TFieldInfo& fi) const { return first_ || fi.Group != prev_group_; }

  // Opens the group's page when it needs one and places its divider; false
  // when the page it needs is not there (the pass ends).
  bool BeginGroup(int index, const TFieldInfo& fi) {
    // The first group opens a page whatever its kind, so every field has one to go on.
    const bool opens_page = first_ || fi.GroupKind == 1 || fi.GroupKind == 2;
    if (opens_page && !OpenPage(fi)) return false;
    // Group measurement: fields shown by condition.
    int shown = 0;
    // Fields of the group sit side by side in the list, so counting stops at the first one of
    // another group. Zero makes PlaceDivider hide the divider.
    for (size_t j = size_t(index); j < f_.fields_.size() && f_.fields_[j]->Info.Group == fi.Group; ++j)
      if (f_.fields_[j]->Info.Visible && f_.fields_[j]->Info.VisibleByCondition) ++shown;
    group_collapsed_ = false;
    if (laying_) {
      MeasureCaptions(index, fi);
      NewRow();
      if (fi.GroupKind == 0 && !fi.Group.empty() && !SameText(fi.Group, ORV_NO_GROUP)) PlaceDivider(fi, shown);
      first_group_of_page_ = false;
      // A collapsed group, or one showing a single field whose first field is of kind 3, gets one
      // column over the full width.
      Grid(group_collapsed_ ? 1 : (shown == 1 && fi.EditorKind == 3 ? 1 : normal_columns_));
    }
    prev_group_ = fi.Group;
    first_ = false;
    return true;
  }

  // The field's hint, label, hint button, editor and lookup button.
  void PlaceField(int index, const TFieldInfo& fi) {
    // A pass for one page still walks the fields of the others to keep count of the pages, but
    // leaves their controls alone.
    if (!laying_) return;
    // The controls of a hidden field are still fetched below, because skipping them would shift
    // the positions in the cache.
    shown_ = !group_collapsed_ && fi.VisibleByCondition;
    const std::string kind = EditorKindFor(f_.EditorFieldOf(fi));
    const int n = static_cast<int>(edges_.size());
    // The rectangle moves as the parts are placed: hint and label push its top down, and the
    // editor sets its bottom.
    TRect r = FieldRect(fi);
    if (fi.IsHintText) PlaceHint(index, fi, r);
    TControl* label = fi.HasLabel ? PlaceLabel(index, fi, r) : nullptr;
    if (!fi.DefaultText.empty()) {
      TControl* hb = f_.NextControl(page_, position_, "HintButton", fi, index, rebuild_);
      const int top = r.Top + (row_height_ - 8) / 2;
      if (fi.HasLabel) {
        // Beside a label the button stands in the 9 pixels left of the field; without one it takes
        // those 9 pixels from the editor.
        Place(hb, r.Left - 9, top, 8, 8);
      } else {
        Place(hb, r.Left, top, 8, 8);
        r.Left += 9;
      }
    }
    PlaceEditor(index, fi, kind, label, r);
    if (fi.HasLookupButton) {
      TControl* lb = f_.NextControl(page_, position_, "LookupButton", fi, index, rebuild_);
      if (lb) lb->OnClick = [frame = &f_](TControl* sender) { frame->LookupButtonClick(sender); };
      Place(lb, r.Right + 2, r.Top, 20, 20);
    }
    if (shown_) {
      row_max_ = std::max(row_max_, r.Bottom - y_);
      // The next field starts after the first column edge that this one does not pass. With edges
      // 400 and 800, a right side of 380 leaves the second column free, while 790 uses both and
      // ends the row.
      int next = n;
      for (int k = 0; k < n; ++k)
        if (edges_[size_t(k)] >= r.Right) {
          next = k + 1;
          break;
        }
      c_ = next;
      if (c_ >= n) NewRow();
    }
  }

  // Ends the last page of the pass.
  void Finish() { EndPage(); }

private:
  void NewRow() {
    // An unused row is left as it is, so asking twice for a new row leaves no gap.
    if (c_ == 0 && row_max_ == 0) return;
    y_ += row_max_ + vgap_;
    row_max_ = 0;
    c_ = 0;
  }
  void EndPage() {
    if (page_ && laying_) {
      // FinishPage looks at the editor placed last, so it runs when the page has all its fields.
      // The collected bounds are applied after it.
      f_.FinishPage(page_);
      page_->EndDeferredBounds();
    }
  }
  // The caption widths of the group: its widest caption, and the widest over
  // it and the fields after it up to the next tab or wizard step.
  void MeasureCaptions(int index, const TFieldInfo& fi) {
    // The two widths are used by PlaceHint to widen a balloon: the wider reach for the first
    // column, the group's own for the others.
    group_caption_w_ = following_caption_w_ = 0;
    bool in_group = true;
    for (size_t j = size_t(index); j < f_.fields_.size(); ++j) {
      const TFieldInfo& other = f_.fields_[j]->Info;
      in_group = in_group && other.Group == fi.Group;
      if (!in_group && (other.GroupKind == 1 || other.GroupKind == 2)) break;
      if (!other.Visible || !other.VisibleByCondition || !other.HasLabel) continue;
      const int w = canvas_.TextWidth(StringReplaceAll(other.Caption, "|", " "));
      if (in_group) group_caption_w_ = std::max(group_caption_w_, w);
      following_caption_w_ = std::max(following_caption_w_, w);
    }
  }

  // n columns over the content width; the last edge is the content's right.
  void Grid(int n) {
    edges_.assign(size_t(n), 0);
    const int w = std::max(W_, 1);
    edges_[0] = w / n;
    // The first column takes w / n and the others share the rest: 800 in 3 gives 266, 533 and 800.
    // The last edge is then set to the content's right side, which takes up the rounding. With n
    // at 1 the loop does not run, so nothing is divided by zero.
    for (int i = 1; i < n; ++i) edges_[size_t(i)] = edges_[size_t(i) - 1] + (w - edges_[0]) / (n - 1);
    edges_.back() = kMarginLeft + w;
  }

  bool OpenPage(const TFieldInfo& fi) {
    // The previous page is closed before page_ moves on, otherwise its collected bounds would not
    // be applied.
    EndPage();
    ++page_index_;
    if (whole_) {
      auto p = std::unique_ptr<TFrameClient>(f_.CreateFrameClient());
      p->SetVisible(false);
      p->SetTabStop(false);
      p->SetParent(&f_);
      f_.pages_.push_back(std::move(p));
    }
    // A pass over existing controls finds its page by counting, so it has to open pages at the
    // same groups as the pass that made them.
    page_ = page_index_ < static_cast<int>(f_.pages_.size()) ? f_.pages_[size_t(page_index_)].get() : nullptr;
    if (!page_) return false;
    laying_ = whole_ || page_ == client_;
    if (laying_) {
      // Back to the start of the page's cache, from which the controls are taken in order.
      position_ = 0;
      if (whole_) page_->NeedsRebuild = false;
      page_->BeginDeferredBounds();
    }
    c_ = 0, y_ = kMarginTop, row_max_ = 0;
    first_group_of_page_ = true;
    // Kept on the page for the tabs and wizard steps, which are shown or hidden by it. Having one
    // makes the frame depend on data, like a field's own condition.
    page_->GroupCondition = frame_defs::GroupCondition(f_.edited_view_->GetRecordset(), fi.Group);
    if (!page_->GroupCondition.empty()) f_.dynamic_ = true;
    const std::string caption = fi.Group.empty() || SameText(fi.Group, ORV_NO_GROUP) ? "Geral" : fi.Group;
    if (whole_) {
      // The first page is entered in both the pager and the wizard, whatever its kind.
      // CreateControls shows each of them only when it has more than one entry.
      if (fi.GroupKind == 1 || f_.pager_->Count() == 0) f_.pager_->Add(caption, page_);
      if (fi.GroupKind == 2 || f_.wizard_->Steps().Count() == 0) {
        TLink* step = f_.wizard_->Steps().Add();
        step->SetCaption(caption);
        step->OnClick = [frame = &f_, page = page_](TLink*) { frame->ShowPage(page); };
      }
    }
    return true;
  }

  void PlaceDivider(const TFieldInfo& fi, int shown) {
    TGroupDivider* div = nullptr;
    // A divider made by an earlier pass is used again, which also keeps whether it is expanded.
    for (TGroupDivider* d : f_.dividers_)
      if (d->Parent() == page_ && d->Group() == fi.Group) div = d;
    if (!div) {
      div = new TGroupDivider(page_);
      div->SetParent(page_);
      div->SetGroup(fi.Group);
      div->SetCaption(" " + fi.Group);
      div->SetColor(TColor(0xDEDEDE));
      div->SetExpandable(false);
      // A hidden field of type 'B' in the group stores whether the group is expanded. Without such
      // a field the divider is a plain heading that cannot be folded.
      for (auto& other : f_.fields_)
        if (other->Info.Group == fi.Group && other->Info.Hidden && other->Info.TypeLetter == 'B')
          div->StateField = other->Info.Name;
      if (!div->StateField.empty()) {
        div->SetExpandable(true);
        // The stored state is applied before the handler is attached; the other way round it would
        // fire DividerClicked in the middle of the layout.
        if (TField* field = f_.edited_view_->FindField(div->StateField)) div->SetExpanded(field->AsBoolean());
        div->OnClick = [frame = &f_, div](TControl*) { frame->DividerClicked(div); };
      }
      f_.dividers_.push_back(div);
    }
    if (shown == 0) {
      div->SetVisible(false);
    } else {
      // A group that follows another gets extra space above it; the first one on the page starts
      // at the top margin.
      if (!first_group_of_page_) y_ += f_.compact_ ? 5 : 20;
      const int h = static_cast<int>(std::nearbyint(th_ * 1.1)) + 2;
      // Positions are worked out in the page's content, and taking off the scroll position turns
      // them into places in the visible area.
      page_->DeferControlBounds(div, kMarginLeft / 2, y_ - page_->VertPosition(), W_, h);
      div->SetVisible(true);
      y_ += h + vgap_;
    }
    // A collapsed group hides all its fields, but their controls are still fetched so the cache
    // stays in step.
    group_collapsed_ = !div->StateField.empty() && !div->Expanded();
  }

  // The field's box in the row: from its column, as wide as it prefers, on
  // a new row when it does not fit beside the fields before it.
  TRect FieldRect(const TFieldInfo& fi) {
    const int n = static_cast<int>(edges_.size());
    TRect r;
    r.Left = c_ == 0 ? kMarginLeft : edges_[size_t(c_) - 1] + (f_.compact_ ? 8 : 4);
    r.Top = y_;
    r.Right = r.Left + f_.PreferredWidth(fi, W_, canvas_);
    // A field too wide for the rest of the row moves to a new one. In the first column it is cut
    // at the content's right side, and so is a field that is not shown, which must not open a row.
    if (r.Right > content_right_) {
      if (c_ != 0 && shown_) {
        NewRow();
        r.Top = y_;
        const int w = r.Width();
        r.Left = kMarginLeft;
        r.Right = std::min(r.Left + w, content_right_);
      } else {
        r.Right = content_right_;
      }
    }
    if (!f_.compact_) {
      // The right side snaps to the next column edge, less a gap of 20 except at the last column.
      // With an inner edge at 400, a field ending at 310 grows to 380, and one ending at 390
      // shrinks to 380.
      for (int k = 0; k < n; ++k)
        if (edges_[size_t(k)] >= r.Right) {
          r.Right = edges_[size_t(k)] - (k == n - 1 ? 0 : 20);
          break;
        }
      if (r.Right <= r.Left) r.Right = r.Left + 20;
    }
    // Leaves room for the lookup button, which is 20 wide and stands 2 pixels to the right of the
    // editor.
    if (fi.HasLookupButton) r.Right -= 23;
    return r;
  }

  // Shows or hides a control of the field; a shown one goes to its place.
  void Place(TControl* ctl, int l, int t, int w, int h) {
    if (!ctl) return;
    // Visibility is set on each pass, so a control returns when its condition is met again; a
    // hidden one keeps its old place.
    ctl->SetVisible(shown_);
    if (shown_) page_->DeferControlBounds(ctl, l, t - page_->VertPosition(), w, h);
  }

  void PlaceHint(int index, const TFieldInfo& fi, TRect& r) {
    TControl* hint = f_.NextControl(page_, position_, "Hint", fi, index, rebuild_);
    if (rebuild_ && hint) hint->SetCaption(fi.DefaultText.substr(3));
    // Beside a caption label the balloon takes a caption's width more (the
    // widest caption from here on in the first column, the group's in the
    // others; at most 70 pixels), never past the content's right.
    int w = r.Width();
    if (fi.HasLabel) {
      // A hint over a field 200 wide with a widest caption of 90 gets 270, since the extra stops
      // at 70. The line below keeps it inside the content but no narrower than the field.
      const int more = std::min(c_ == 0 ? following_caption_w_ : group_caption_w_, kHintWidening);
      w = std::max(std::min(w + more, content_right_ - r.Left), r.Width());
    }
    TRect tr{0, 0, w, 0};
    canvas_.DrawText(fi.DefaultText.substr(3), tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    int h = std::max(tr.Height(), th_);
    // A balloon needs room for its tail below the text.
    if (auto* balloon = dynamic_cast<THintLabel*>(hint)) h = balloon->GetHeight({0, 0, w, 0});
    Place(hint, r.Left, r.Top, w, h);
    // Label and editor move down only when the hint is shown.
    if (shown_) r.Top += h;
  }

  TControl* PlaceLabel(int index, const TFieldInfo& fi, TRect& r) {
    TControl* label = f_.NextControl(page_, position_, "Label", fi, index, rebuild_);
    const std::string caption = StringReplaceAll(fi.Caption, "|", " ");
    int h = th_;
    if (label) {
      if (rebuild_) label->SetCaption(caption);
      if (auto* l = dynamic_cast<TLabel*>(label)) {
        const TColor grey = TColor(0x808080), maroon = TColor(0x000080);
        // Grey for a read-only or disabled field wins over maroon, so a required field that cannot
        // be edited now is grey.
        l->SetFontColor(fi.ReadOnly || !fi.EnabledByCondition ? grey : fi.Required ? maroon : clWindowText);
      }
      label->SetEnabled(fi.EnabledByCondition);
      // In compact mode the caption stays on one line, so its wrapped height is not measured.
      if (!f_.compact_) {
        TRect tr{0, 0, r.Width(), 0};
        canvas_.DrawText(caption, tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        h = std::max(tr.Height(), th_);
      }
      const int lw = f_.compact_ ? std::max(r.Width(), canvas_.TextWidth(caption)) : r.Width();
      Place(label, r.Left, r.Top + 2, lw, h);
    }
    if (shown_) r.Top += h + 3;
    return label;
  }

  void PlaceEditor(int index, const TFieldInfo& fi, const std::string& kind, TControl* label, TRect& r) {
    TControl* editor = f_.NextControl(page_, position_, kind, fi, index, rebuild_);
    // Without an editor the field still takes a row's height, so the fields after it keep their
    // places.
    if (!editor) {
      r.Bottom = r.Top + row_height_;
      return;
    }
    editor->SetEnabled(fi.EnabledByCondition && !f_.read_only_);
    // Set again on each pass, because a check list stretches only while its group has a single
    // column, and the columns can change.
    editor->setProperty("orvStretchable",
                        IsStretchableKind(kind) || (kind == "CheckList" && edges_.size() == 1));
    const int kh = KindHeight(kind);
    // A height fixed for the kind comes first, then the height of an editor that sizes itself,
    // then the row height.
    int h = kh ? kh : (editor->property("orvOwnHeight").toBool() ? editor->Height() : row_height_);
    if (kind == "CheckBox") h = row_height_;
    r.Bottom = r.Top + h;
    Place(editor, r.Left, r.Top, r.Width(), h);
    if (auto* caption = dynamic_cast<TControlLabel*>(label))
      caption->SetEditor(editor);
    else if (auto* lbl = dynamic_cast<TLabel*>(label))
      lbl->SetFocusControl(dynamic_cast<TWinControl*>(editor));
    // Added only when the controls are made, since later passes would enter each editor twice. The
    // order of this list is the Tab order.
    if (rebuild_) page_->EditorList.emplace_back(fi.Name, editor);
  }

  TCustomMethodFrame& f_;
  TCanvas& canvas_;
  const bool rebuild_, whole_;
  TFrameClient* const client_;
  const int W_, th_, row_height_, vgap_, content_right_, normal_columns_;
  // The right edge of each column in the page; a field in column c_ begins after the edge before
  // it.
  std::vector<int> edges_;
  TFrameClient* page_ = nullptr;
  int page_index_ = -1;
  // The next place in the page's EditorCache.
  size_t position_ = 0;
  // Off while the pass walks over pages that it does not lay out.
  bool laying_ = false;
  bool group_collapsed_ = false;
  bool first_group_of_page_ = true;
  bool shown_ = false;
  // Caption widths of the group being laid out (MeasureCaptions).
  int group_caption_w_ = 0, following_caption_w_ = 0;
  static constexpr int kHintWidening = 70;
  // The next free column, the top of the current row in the page's content, and the height of the
  // tallest field shown in that row.
  int c_ = 0, y_ = kMarginTop, row_max_ = 0;
  std::string prev_group_;
  bool first_ = true;
};

// Makes all pages and controls when called with rebuild and no page, and otherwise places the
// existing controls of one page again. Either way the same cursor walks the fields, so new and
// reused controls follow the same rules.
void TCustomMethodFrame::CreateControls(bool rebuild, TFrameClient* client, int) {
  // Placing controls fires resize and page events that can ask for another layout; such a request
  // is dropped while a pass is on.
  if (!edited_view_ || laying_out_) return;
  // Only the whole frame is built from scratch; a page asking for its first
  // pass was built with it and is laid out again.
  if (rebuild && client) rebuild = false;
  if (!rebuild && !client) client = current_page_;
  const bool whole = rebuild && !client;
  laying_out_ = true;
  TScopeExit guard([&] {
    laying_out_ = false;
    building_ = false;
  });
  const auto started = std::chrono::steady_clock::now();
  QImage img(1, 1, QImage::Format_ARGB32);
  TCanvas canvas(&img);
  canvas.SetFont(font_);
  if (whole) building_ = true;

  TRect area{0, 0, Width(), Height()};
  AdjustContentOrigin(area);
  if (!rebuild) {
    // A pass at an unchanged size is skipped. Callers that need one after a change of conditions
    // or columns first set the remembered sizes to -1.
    if (GetContentWidth() == last_content_w_ && area.Height() == last_content_h_) return;
  }
  last_content_w_ = GetContentWidth();
  last_content_h_ = area.Height();
  if (whole) BuildFieldList();
  const int W = GetContentWidth() - kScrollBarWidth - kMarginRight - kMarginLeft;
  if (W <= 0 && !rebuild) return;

  // The page's stretched editors are set aside: the pass stretches again the
  // ones still last on their page; the others go back to 150 pixels (below).
  std::vector<TControl*> set_aside;
  if (whole) {
    stretchable_.clear();
  } else {
    for (TControl* c : stretchable_)
      if (c->Parent() == client) set_aside.push_back(c);
    std::erase_if(stretchable_, [&](TControl* c) { return c->Parent() == client; });
  }
  if (whole) {
    dividers_.clear();
    pager_->Clear();
    wizard_->Steps().Clear();
  }
  // Comes before the walk, because the cursor counts and places fields by the results.
  EvaluateConditions();

  TLayoutCursor cursor(*this, canvas, rebuild, whole, client, W);
  for (int index = 0; index < static_cast<int>(fields_.size()); ++index) {
    TFieldInfo& fi = fields_[size_t(index)]->Info;
    if (!fi.Visible) continue;
    // No page for this group means that the fields have run past the pages that were made, so the
    // pass ends.
    if (cursor.StartsGroup(fi) && !cursor.BeginGroup(index, fi)) break;
    cursor.PlaceField(index, fi);
  }
  cursor.Finish();
  // An editor that was stretched and is no longer last on its page goes back to the normal height;
  // those stretched again are left to StretchToFill.
  for (TControl* c : set_aside)
    if (std::find(stretchable_.begin(), stretchable_.end(), c) == stretchable_.end()) c->SetHeight(kUnstretchedHeight);

  if (whole) {
    // A tab whose group condition fails is hidden, but its page exists and can come up later.
    for (int i = 0; i < pager_->Count(); ++i)
      if (auto* p = dynamic_cast<TFrameClient*>(pager_->GetItem(i)->Page()))
        pager_->GetItem(i)->SetVisible(Condition(p->GroupCondition, true));
    pager_->SetVisible(pager_->Count() > 1);
    wizard_->SetVisible(wizard_->Steps().Count() > 1);
  }
  if (rebuild) {
    // Follows the visibility of pager and wizard, because the room they take decides where the
    // pages go.
    LayoutPages();
    // Selecting the first tab shows its page through the pager's handler; without tabs the page is
    // shown directly.
    if (pager_->Count() > 1)
      pager_->GetItem(0)->SetSelected(true);
    else if (!pages_.empty())
      ShowPage(pages_.front().get());
    if (!reg_key_.empty())
      for (TControl* ctl : generated_) ctl->Perform(FM_LOADREGISTRY, reinterpret_cast<intptr_t>(reg_key_.c_str()));
    // ShowPage does not lay out during a pass, so the size just used is noted here, which spares
    // the page a second layout at the same size.
    if (current_page_) {
      current_page_->LastWidth = current_page_->Width();
      current_page_->LastHeight = current_page_->Height();
      current_page_->LayoutDone = true;
    }
    StretchToFill(current_page_);
  }
  // Loads the lists of a frame with a single page, each one once. With several pages ShowPage
  // loads a page's lists when it first comes up, so hidden pages cost no queries.
  if ((rebuild || dynamic_) && AutoLoadLookupLists && pages_.size() == 1 && current_page_) {
    for (TControl* ctl : list_controls_)
      if (ctl->Parent() == current_page_ &&
          std::find(loaded_lists_.begin(), loaded_lists_.end(), ctl) == loaded_lists_.end()) {
        ctl->Perform(FM_LOADLIST);
        loaded_lists_.push_back(ctl);
      }
    extensions_->LoadCustomLookups();
  }
  if (whole && edited_view_) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    OutputDebugString("Frame " + edited_view_->GetTransaction() + " time:" + std::to_string(ms));
  }
}

void TCustomMethodFrame::DividerClicked(TGroupDivider* div) {
  if (TField* f = edited_view_ ? edited_view_->FindField(div->StateField) : nullptr) {
    // Writing to a field needs the view in edit mode.
    if (edited_view_->State() == TDataSetState::dsBrowse) edited_view_->Edit();
    f->SetValue(div->Expanded());
  }
  // Folding a group leaves the frame's size unchanged, so the sizes are cleared to force the
  // layout.
  last_content_w_ = last_content_h_ = -1;
  Relayout(div->Parent() ? dynamic_cast<TFrameClient*>(div->Parent()) : nullptr);
}

// Takes the height of the pager or the wizard header off the top; when both are visible only the
// pager counts, as in LayoutPages.
void TCustomMethodFrame::AdjustContentOrigin(TRect& rect) {
  if (pager_->Visible())
    rect.Top += pager_->Height();
  else if (wizard_->Visible())
    rect.Top += wizard_->Height();
}

TFrameClient* TCustomMethodFrame::CreateFrameClient() { return new TFrameClient(this); }

int TCustomMethodFrame::GetContentWidth() { return ClientRect().Width(); }

int TCustomMethodFrame::GetContentHeight() {
  if (generated_.empty()) return 0;
  int bottom = 0;
  for (TControl* c : generated_) {
    if (!c->Visible()) continue;
    int b = c->Top() + c->Height();
    // A control's top moves with the scrolling, so the scroll position is added back and the
    // height does not depend on it.
    if (auto* sb = dynamic_cast<TScrollBox*>(c->Parent())) b += sb->VertPosition();
    bottom = std::max(bottom, b);
  }
  if (pager_->Visible())
    bottom += pager_->Height();
  else if (wizard_->Visible())
    bottom += wizard_->Height();
  return bottom;
}

void TCustomMethodFrame::LayoutPages() {
  TRect area{0, 0, Width(), Height()};
  if (pager_->Visible()) pager_->SetBounds(0, 0, Width(), pager_->Height() > 0 ? pager_->Height() : 24);
  if (wizard_->Visible() && !pager_->Visible()) wizard_->SetBounds(0, 0, Width(), std::max(wizard_->Height(), 24));
  // Runs after the pager and the wizard have their heights, which it reads.
  AdjustContentOrigin(area);
  // The pages sit inside the line drawn around them under the tabs.
  if (pager_->Visible() && border_width_ > 0) {
    area.Left += border_width_;
    area.Right -= border_width_;
    area.Bottom -= border_width_;
  }
  for (auto& p : pages_) p->SetBounds(area.Left, area.Top, std::max(area.Width(), 0), std::max(area.Height(), 0));
  PlaceExecuteButton();
}

// Makes one page the visible one, lays it out if needed, loads its lists the first time and moves
// the wizard to its step.
void TCustomMethodFrame::ShowPage(TFrameClient* page) {
  if (!page) return;
  if (current_page_ && current_page_ != page) current_page_->SuspendLayout();
  current_page_ = page;
  for (auto& p : pages_) p->SetVisible(p.get() == page && !auto_size_);
  if (auto_size_) page->SetVisible(true);
  if (!laying_out_) page->UpdateLayout();
  // The walk uses a copy, because loading a list can run handlers that change the frame's own.
  if (AutoLoadLookupLists)
    for (TControl* ctl : std::vector<TControl*>(list_controls_))
      if (ctl->Parent() == page && std::find(loaded_lists_.begin(), loaded_lists_.end(), ctl) == loaded_lists_.end()) {
        // Noted before the load, so that showing the page again from inside it does not load the
        // list twice.
        loaded_lists_.push_back(ctl);
        ctl->Perform(FM_LOADLIST);
      }
  for (int i = 0; i < wizard_->Steps().Count(); ++i)
    if (size_t(i) < pages_.size() && pages_[size_t(i)].get() == page) wizard_->SetStepIndex(i);
  PlaceExecuteButton();
}

// The button stays a child of the frame (pages are freed on rebuilds) and
// follows the current page's bottom right corner.
void TCustomMethodFrame::PlaceExecuteButton() {
  const TFrameClient* page = current_page_;
  if (!page || !execute_button_) return;
  const int w = execute_button_->Width(), h = execute_button_->Height();
  execute_button_->SetBounds(page->Left() + page->Width() - 3 - w, page->Top() + page->Height() - 10 - h, w, h);
}

void TCustomMethodFrame::SelectPage(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  // With tabs the page is changed through the pager, whose handler calls ShowPage, so the selected
  // tab and the visible page agree.
  if (pager_->Count() > 1 && index < pager_->Count())
    pager_->GetItem(index)->SetSelected(true);
  else
    ShowPage(pages_[size_t(index)].get());
}

void TCustomMethodFrame::SetFocus() {
  if (current_page_ && current_page_->SelectFirstEditor()) return;
  TdmPanel::SetFocus();
}

void TCustomMethodFrame::SelectLast() {
  if (!current_page_ || !current_page_->SelectLastEditor()) TdmPanel::SetFocus();
}

void TCustomMethodFrame::PageStep(int direction) {
  // A page with no editor to take the focus ends the walk on the second
  // step (past the last page, the first editor of the current page).
  if (page_stepping_) return;
  page_stepping_ = true;
  TScopeExit done([&] { page_stepping_ = false; });
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](auto& p) { return p.get() == current_page_; });
  if (it == pages_.end()) return;
  const int index = static_cast<int>(it - pages_.begin()) + direction;
  // Past either end the current page stays, so Tab after the last editor of the last page returns
  // to that page's first one.
  if (index >= 0 && index < static_cast<int>(pages_.size())) SelectPage(index);
  if (!current_page_) return;
  if (direction >= 0)
    current_page_->SelectFirstEditor();
  else
    current_page_->SelectLastEditor();
}

void TCustomMethodFrame::Relayout(TFrameClient* client) {
  if (!client) client = current_page_;
  // A request during a pass or before the build places no fields; the stretching below still runs.
  if (!laying_out_ && built_ && client) CreateControls(false, client, 0);
  StretchToFill(client);
  // The editors may have moved: the outline follows its editor.
  if (focus_outline_->Visible() && focus_outline_->Control()) PlaceFocusOutline(focus_outline_->Control());
}

bool TCustomMethodFrame::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    // Only height changes that the editor made itself count; those set by a pass or by the
    // stretching would set off one layout after another. A negative old height means the control
    // had no size yet.
    if (e->type() == QEvent::Resize && !laying_out_ && !stretching_ && built_) {
      auto* resize = static_cast<QResizeEvent*>(e);
      if (resize->oldSize().height() >= 0 && resize->oldSize().height() != resize->size().height()) ScheduleRelayout();
    }
    return TdmPanel::eventFilter(watched, e);
  });
}

void TCustomMethodFrame::resizeEvent(QResizeEvent* e) {
  TdmPanel::resizeEvent(e);
  if (pages_.empty()) return;
  LayoutPages();
  if (current_page_ && !laying_out_) {
    current_page_->UpdateLayout();
  }
}

void TCustomMethodFrame::ScheduleRelayout() {
  if (!built_) return;
  // A frame that is not on screen is laid out at once. A visible one waits for the timer, so
  // several changes in a row lead to a single pass.
  if (!Showing()) {
    for (auto& p : pages_) p->LayoutDone = false;
    last_content_w_ = last_content_h_ = -1;
    Relayout(current_page_);
    return;
  }
  relayout_timer_.SetInterval(1);
  relayout_timer_.SetEnabled(true);
}

// --- focus outline and border -------------------------------------------------------------

void TCustomMethodFrame::PlaceFocusOutline(TControl* editor) { focus_outline_->SetControl(editor); }

// The outline belongs to the frame whose page holds the placeholder, while the current editor is
// noted on the outermost frame, where one value covers all nested frames.
void TCustomMethodFrame::EditorHosted(TFrameControl* placeholder) {
  for (TControl* c = placeholder->Parent(); c; c = c->Parent())
    if (auto* page = dynamic_cast<TFrameClient*>(c)) {
      page->Frame()->PlaceFocusOutline(placeholder);
      break;
    }
  if (TCustomMethodFrame* outer = OutermostFrame(placeholder)) outer->current_editor_ = placeholder;
}

void TCustomMethodFrame::FocusChanged(QWidget* old, QWidget* now) {
  if (Destroying()) return;
  const bool inside = now && isAncestorOf(now);
  if (!inside) {
    // Left only for another control of its window: the focus going to a
    // box or a dialog over the window, or away with the window, comes back
    // as it went. (A box telling a refused value would otherwise make the
    // frame write its rows back, read the value again and tell it again.)
    if (old && isAncestorOf(old) && now && now->window() == window()) DoExit();
    return;
  }
  // The generated control of this frame that holds the focus: the child of
  // one of this frame's pages on the focused widget's way up.
  TControl* entered = nullptr;
  // The focused widget may be a part of an editor, so the walk goes up to the child that sits
  // directly on one of this frame's pages.
  for (QWidget* w = now; w && w != this; w = w->parentWidget()) {
    auto* page = dynamic_cast<TFrameClient*>(w->parentWidget());
    if (page && page->Frame() == this) {
      entered = ControlOf(w);
      break;
    }
  }
  if (!entered) {
    // Not on an editor (a rowset frame's navigator): no editor is outlined.
    focus_outline_->SetControl(nullptr);
    return;
  }
  // The shared edit of the placeholders is the placeholder it sits on.
  if (auto* child = dynamic_cast<IFrameChild*>(entered); child && child->GetFrameParent())
    entered = child->GetFrameParent();
  else if (!entered->IsWindowed())
    return;
  auto* nested = dynamic_cast<TCustomMethodFrame*>(entered);
  if (!nested)
    if (TCustomMethodFrame* outer = OutermostFrame(this)) outer->current_editor_ = entered;
  // The focus moved within the same editor; going on would select its text again and upset the
  // user's cursor.
  if (entered == focus_outline_->Control()) return;
  if (nested && !nested->TakesFocusOutline()) {
    focus_outline_->SetControl(nullptr);
    return;
  }
  PlaceFocusOutline(entered);
  // Entered, its text is selected; coming back with the window, it is as it was.
  if (auto* edit = dynamic_cast<TCustomEdit*>(entered); edit && !edit->FocusCameBack()) edit->SelectAll();
}

void TCustomMethodFrame::DoExit() {
  focus_outline_->SetControl(nullptr);
  if (THintPopup* popup = ExistingHintPopup(this)) popup->Hide();
}

void TCustomMethodFrame::PaintWindow(TCanvas& canvas) {
  TdmPanel::PaintWindow(canvas);
  // The lines are drawn only under visible tabs. LayoutPages moves the pages in by the same width,
  // since they would cover the lines otherwise.
  if (!pager_->Visible() || border_width_ <= 0 || pages_.empty()) return;
  const TColor line = RGB(127, 157, 185);
  const int b = border_width_, top = pager_->Top() + pager_->Height(), w = Width(), h = Height();
  canvas.FillRect({0, top, b, h}, line);          // down the left side
  canvas.FillRect({0, h - b, w, h}, line);        // along the bottom
  canvas.FillRect({w - b, top, w, h}, line);      // up the right side
}

// --- process links ------------------------------------------------------------------------

void TCustomMethodFrame::BuildFieldLinksMenu(TControl* caption_label) {
  if (auto* label = dynamic_cast<TControlLabel*>(caption_label)) FrameBuildFieldLinksMenu(this, label);
}

void TCustomMethodFrame::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  // Cleared first, so a click beside the fields opens the configuration without a field.
  config_field_.clear();
  for (QWidget* w = childAt(e->pos()); w && w != this; w = w->parentWidget()) {
    const QVariant index = w->property("orvFieldIndex");
    if (index.isValid() && index.toInt() >= 0 && index.toInt() < FieldCount()) {
      config_field_ = fields_[size_t(index.toInt())]->Info.Name;
      break;
    }
  }
  popup_menu_->Popup(e->globalPos().x(), e->globalPos().y());
}

void TCustomMethodFrame::ShowConfigDialog() {
  // Posted, not sent: reactivating frees the controls, and this call may still be running from the
  // menu of one of them.
  if (extensions_->ShowConfigDialog(config_field_)) Post(FM_REACTIVATE);
}

void TCustomMethodFrame::ExecuteFieldLink(TLinkMenuItem* item) {
  // A menu item runs from the window system's event: report, do not raise.
  try {
    ::ExecuteFieldLink(this, item, edited_view_);
  } catch (const Exception& e) {
    MessageBoxA(0, e.Message().c_str(), nullptr, MB_OK | MB_ICONERROR);
  }
}

// --- data ---------------------------------------------------------------------------------

void TCustomMethodFrame::SendToListControls(uint32_t msg, intptr_t wparam, TFrameClient* page) {
  // Goes over a copy, because a handler may change the list. A null page sends the message to the
  // lists of all pages.
  for (TControl* c : std::vector<TControl*>(list_controls_))
    if (!page || c->Parent() == page) c->Perform(msg, wparam);
}

void TCustomMethodFrame::DataChanged(TDataSource* sender, TField* field) {
  // ApplyChanges posts the row itself; the lists need not react to that.
  if (posting_) return;
  if (field) {
    SendToListControls(FM_FIELDCHANGED, reinterpret_cast<intptr_t>(field), current_page_);
  } else {
    // Every list on the page gets the first message before any gets the second.
    SendToListControls(FM_RECORDCHANGED2, 0, current_page_);
    SendToListControls(FM_RECORDCHANGED, 0, current_page_);
  }
  (void)sender;
  if (OnDataChanged) OnDataChanged(this, field);
  if (!RecordName.empty() && OnRecordDataChange) OnRecordDataChange(this, RecordName, field);
  extensions_->FieldChanged(field);
  // A nested frame also counts as activating while a frame around it does, since the outer build
  // lays it out anyway.
  bool activating = activating_;
  for (TControl* p = Parent(); p && !activating; p = p->Parent())
    if (auto* f = dynamic_cast<TCustomMethodFrame*>(p)) activating = f->activating_;
  if (activating) return;
  if (focus_outline_->Visible() && focus_outline_->Control()) PlaceFocusOutline(focus_outline_->Control());
  if (built_ && dynamic_) ScheduleRelayout();
}

void TCustomMethodFrame::LookupButtonClick(TControl* button) {
  int index = button->property("orvFieldIndex").toInt();
  if (index < 0 || index >= FieldCount()) return;
  const TFieldInfo& fi = fields_[size_t(index)]->Info;
  // The button takes no focus: the edit being typed in ends its edit here, so
  // the lookup sees the typed value; a refused value keeps the focus and no
  // lookup runs.
  if (TCustomForm* form = ParentForm())
    if (auto* edit = dynamic_cast<TFlatDBEdit*>(form->ActiveControl()); edit && !edit->DoExit()) return;
  if (OnLookupButtonClick) OnLookupButtonClick(this, fi);
  TField* f = edited_view_ ? edited_view_->FindField(fi.Name) : nullptr;
  if (!RecordName.empty() && OnRecordLookupButtonClick) OnRecordLookupButtonClick(this, RecordName, fi, f);
  if (f && edited_view_->State() == TDataSetState::dsBrowse) edited_view_->Edit();
  extensions_->LookupButtonClicked(fi);
  // Handlers may have changed values that other lookups depend on, so the lists on all pages are
  // refreshed.
  RefreshLookups(true);
}

void TCustomMethodFrame::EditView() {
  TorvCustomMethodView* v = edited_view_;
  if (!v || !v->Active() || v->FieldCount() == 0) return;
  if (v->State() == TDataSetState::dsEdit || v->State() == TDataSetState::dsInsert) return;
  // A view without rows gets a new one, so the editors have something to write to.
  if (v->RecordCount() == 0)
    v->Append();
  else
    v->Edit();
}

void TCustomMethodFrame::ApplyChanges() {
  TorvCustomMethodView* v = edited_view_;
  if (!v) return;
  // Custom editors and nested frames write their values before the post below, which would
  // otherwise store the row without them.
  extensions_->ApplyCustomEditors();
  // Ctrl+Enter inside a nested frame leaves no exit to write its rows back.
  for (TControl* c : generated_)
    if (auto* nested = dynamic_cast<TCustomMethodFrame*>(c)) nested->ApplyChanges();
  if (v->State() == TDataSetState::dsEdit || v->State() == TDataSetState::dsInsert) {
    // Keeps DataChanged quiet while the row is posted; the guard lifts this even when the post
    // throws.
    posting_ = true;
    TScopeExit done([&] { posting_ = false; });
    v->Post();
  }
  extensions_->Applied();
}

void TCustomMethodFrame::CheckRequiredFields() {
  if (!current_page_ || !edited_view_) return;
  // What the user typed in the field still being edited counts (a refused
  // text stops the step here, told).
  if (IsWriteState(edited_view_->State())) edited_view_->UpdateRecord();
  // Checks the current page only, since later steps have not been filled in yet. The first empty
  // required field stops the step and receives the focus.
  for (auto& [name, editor] : current_page_->EditorList) {
    TorvField* info = FindField(name);
    TField* f = edited_view_->FindField(name);
    if (info && f && info->Info.Required && f->IsNull()) {
      // The user fills it in next, however the step was asked for (a click
      // on a link takes the focus away).
      FocusFieldEditor(editor);
      throw Exception("\xC9 necess\xE1rio o preenchimento do campo \"" + f->DisplayName() + "\"");
    }
  }
  TLinks& steps = wizard_->Steps();
  // The values just entered may change which steps apply, so conditions are evaluated again, up to
  // the first step that applies. Later steps are decided when the user gets there.
  for (int i = wizard_->StepIndex() + 1; i < steps.Count(); ++i) {
    const bool visible = size_t(i) >= pages_.size() || Condition(pages_[size_t(i)]->GroupCondition, true);
    steps.GetLink(i)->SetVisible(visible);
    if (visible) break;
  }
  wizard_->NextStep();
}

void TCustomMethodFrame::PreviousWizardStep() { wizard_->PriorStep(); }

bool TCustomMethodFrame::IsLastWizardStep() {
  // A step without a page of its own counts as one still to come.
  for (int i = wizard_->StepIndex() + 1; i < wizard_->Steps().Count(); ++i)
    if (size_t(i) >= pages_.size() || Condition(pages_[size_t(i)]->GroupCondition, true)) return false;
  return true;
}

bool TCustomMethodFrame::IsWizard() const { return wizard_->Steps().Count() >= 2; }

void TCustomMethodFrame::RefreshLookups(bool deep) {
  // A lookup's filter dialog works on its lookup's rows: they stay until it closes.
  if (LookupFilterDialogOpen()) return;
  // List editors on the current page get the message; the walk below reaches nested frames and
  // other controls that reload their own lookups, on the other pages too when deep is set.
  SendToListControls(FM_REFRESHLIST, 0, current_page_);
  for (auto& p : pages_) {
    if (!deep && p.get() != current_page_) continue;
    for (int i = 0; i < p->ControlCount(); ++i) {
      TControl* c = p->Control(i);
      if (auto* nested = dynamic_cast<TCustomMethodFrame*>(c))
        nested->RefreshLookups(deep);
      else if (auto* reload = dynamic_cast<IFrameLookupReload*>(c))
        reload->ReloadFrameLookups(deep);
    }
  }
}

// --- caption labels, hint buttons and conditions ------------------------------------------

namespace {
TorvField* LabelField(TCustomMethodFrame* frame, TControlLabel* label) {
  const QVariant index = label->property("orvFieldIndex");
  // The index is checked against the present list, and a label without a usable one has no field.
  if (!index.isValid() || index.toInt() < 0 || index.toInt() >= frame->FieldCount()) return nullptr;
  return frame->Field(index.toInt());
}

// Link items of a frame's menus run through the frame, which reports failures.
std::function<void(TLinkMenuItem*)> RunsThroughFrame(TCustomMethodFrame* frame) {
  return [frame](TLinkMenuItem* item) {
    // The handler is set on a link item, so the sender it receives is that same item and the cast
    // holds.
    item->OnClick = [frame](TMenuItem* sender) { frame->ExecuteFieldLink(static_cast<TLinkMenuItem*>(sender)); };
  };
}
}  // namespace

void FrameBuildFieldLinksMenu(TCustomMethodFrame* frame, TControlLabel* label) {
  // Links lead to other documents through the host, so without one the label gets no menu.
  if (!frame || !label || !FindHostDocument(frame)) return;
  TorvField* entry = LabelField(frame, label);
  if (!entry || entry->Info.NoContextLinks) return;
  // The menu is emptied and used again, so entering a label repeatedly does not pile up entries.
  if (label->PopupMenu)
    label->PopupMenu->Items()->Clear();
  else
    label->PopupMenu = new TPopupMenu(label);
  // Copies, because the handler may replace both names for this menu without touching the field.
  std::string name = entry->Info.Name, key = entry->Info.LookupKeyField;
  if (frame->OnGetFieldProcessLinks) frame->OnGetFieldProcessLinks(name, key);
  TDataSet* view = frame->EditedView();
  FillFieldLinksMenu(frame, name, key, label->FocusControl(), view, view, label->PopupMenu->Items(),
                     RunsThroughFrame(frame));
}

void FrameFillContextMenu(TCustomMethodFrame* frame, TMenuItem* menu) {
  std::vector<TContextField> fields;
  for (int i = 0; i < frame->FieldCount(); ++i) {
    const TFieldInfo& info = frame->Field(i)->Info;
    fields.push_back({info.Name, info.Visible, info.NoContextLinks});
  }
  FillFrameContextMenu(frame, fields, frame->EditedView(), menu, [frame] { frame->ShowConfigDialog(); },
                       RunsThroughFrame(frame));
  // A frame with nothing to configure (no method behind its view) says so by an entry that is off.
  if (TMenuItem* entry = menu->Find("Configurar...")) entry->Enabled = frame->Extensions().CanConfigure();
}

void FrameCaptionLabelEnter(TCustomMethodFrame* frame, TControlLabel* label) {
  if (!frame || !label) return;
  frame->BuildFieldLinksMenu(label);
  // The label reacts to the mouse only when a menu was made, so that it does not look clickable
  // without one.
  if (label->PopupMenu) TLabelHover::Of(frame)->Enter(label);
}

void FrameCaptionLabelClick(TCustomMethodFrame* frame, TControlLabel* label) {
  if (!frame || !label) return;
  frame->BuildFieldLinksMenu(label);
  if (!label->PopupMenu) return;
  TPoint p = label->ClientToScreen({0, label->Height()});
  label->PopupMenu->Popup(p.X, p.Y);
}

void FrameHintButtonClick(TCustomMethodFrame* frame, TControl* button, const std::string& field_name) {
  if (!frame || !button) return;
  TorvField* entry = frame->FindField(field_name);
  if (!entry || entry->Info.IsHintText) return;
  THintPopup* popup = THintPopup::Of(frame);
  // A second click on the button whose hint is already showing leaves the pop-up as it is.
  if (popup->Showing() && popup->Owner() == button) return;
  TorvCustomMethodView* view = frame->EditedView();
  TField* field = view ? view->FindField(field_name) : nullptr;
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  const TORVSymbolDef* def = rs && rs->Definitions() ? rs->Definitions()->Find(field_name) : nullptr;
  // The hint is made from the field's current text and its definition; either may be missing when
  // no view or recordset is bound.
  std::string text = GetHintText(entry->Info.DefaultText, field ? field->Text() : std::string(), def);
  button->setToolTip(ToQString(text));
  popup->ShowFor(button, text);
}

bool FrameCondition(TCustomMethodFrame* frame, const std::string& text) {
  // Without a frame the condition is evaluated with no view.
  return EvaluateCondition(frame ? frame->EditedView() : nullptr, text);
}

// --- start-up -------------------------------------------------------------------------------

void InitFrameUnit() {
  static std::once_flag once;
  // Each frame's constructor comes through here, and the set-up must run once, whichever frame is
  // first.
  std::call_once(once, [] {
    FrameCheckMeasures();
    InitFrameServices();
    WM_ORV_FILTERKEYS();
    TFrameControl::OnHosted = [](TFrameControl* placeholder) { TCustomMethodFrame::EditorHosted(placeholder); };
  });
}

// Registers how the frame's own control kinds are made. The names must match the kinds that
// MakeControl and PlaceField ask for; a missing button factory just leaves the button out.
void RegisterFrameControls() {
  RegisterEditorFactory("Label", [](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* label = new TControlLabel(parent);
    label->SetParent(parent);
    label->SetAutoSize(false);
    TCustomMethodFrame* frame = f.Frame;
    // Captions wrap except in compact mode, which matches the single line that PlaceLabel allows
    // for there.
    label->WordWrap = !(frame && frame->Compact());
    if (!frame) return label;
    label->Font() = frame->Font();
    label->OnMouseEnter = [frame](TControlLabel* sender) { FrameCaptionLabelEnter(frame, sender); };
    label->OnClick = [frame](TControl* sender) {
      FrameCaptionLabelClick(frame, static_cast<TControlLabel*>(sender));
    };
    return label;
  });
  RegisterEditorFactory("Hint", [](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* label = new THintLabel(parent);
    label->SetParent(parent);
    if (f.Frame) label->Font() = f.Frame->Font();
    return label;
  });
  RegisterEditorFactory("HintButton", [](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* button = new THintButton(parent);
    button->SetParent(parent);
    TCustomMethodFrame* frame = f.Frame;
    // The name is copied because the description passed in is a local of the caller, gone before
    // the button is clicked.
    std::string name = f.Name;
    button->OnClick = [frame, name](TControl* sender) { FrameHintButtonClick(frame, sender, name); };
    return button;
  });
  // The frame answers its click.
  RegisterEditorFactory("LookupButton", [](TWinControl* parent, const TEditorField&) -> TControl* {
    auto* button = new TFlatButtonLookup(parent);
    button->SetParent(parent);
    return button;
  });
  RegisterEditorFactory("CloseButton", [](TWinControl* parent, const TEditorField&) -> TControl* {
    auto* button = new TCloseButton(parent);
    button->SetParent(parent);
    return button;
  });
  RegisterEditorFactory("ListBox", [](TWinControl* parent, const TEditorField&) -> TControl* {
    auto* list = new TListBox(parent);
    list->SetParent(parent);
    return list;
  });
  // A field's editor taken from a module: the frame's custom editor of the
  // field in a container.
  RegisterEditorFactory("Custom", [](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* container = new TCustomEditorContainter(parent);
    container->SetParent(parent);
    // One whose editor fails grows to tell it: the fields under it move.
    if (f.Frame) container->installEventFilter(f.Frame);
    TCustomEditorItem* item = f.Frame ? f.Frame->Extensions().CustomEditors.FindByFieldName(f.Name) : nullptr;
    if (item)
      if (TControl* control = item->GetControl(container)) {
        // The control goes into its container before its value is loaded. An item that yields no
        // control leaves the container empty, and it still takes its place on the page.
        container->SetControl(control);
        f.Frame->Extensions().LoadEditorValue(item);
      }
    return container;
  });
}
