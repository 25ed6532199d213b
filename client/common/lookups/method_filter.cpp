/*
 * Asks the user for the parameters of a method view, runs the view, and turns the outcome into a
 * closed form with a result or a page of rows to choose from. Each opening call goes through
 * Setup, which binds the view and sizes the form, and then ShowUp, which drops it down or shows it
 * inside a parent filter. RunFilter borrows the view's execution mode and OnRefreshDone.
 * FilterDone or CancelRun gives them back, together with the wait cursor. Closing meets in
 * ClosedUp, and callers read the outcome from selected_ and done_. One filter can embed another,
 * which then covers its page and receives its Enter and Esc keys.
 */
#include "client/common/lookups/method_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "client/common/controls/StatusPanel.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "platform/win/debug_output.h"

namespace {

// The text is in a single-byte code page, as MessageBoxA expects. The escape ends after E9 because
// the "r" that follows is no hex digit.
const char kNoRows[] = "Nenhum registro foi encontrado. Modifique os crit\xE9rios de busca e tente novamente";
// These captions also serve as state: FilterClick and ViewClick compare the link's caption with
// kSelect and kBack to decide what a click does, so a caption must be changed through these
// constants.
const char kFilter[] = "Filtrar";
const char kSelect[] = "Selecionar";
const char kView[] = "Visualizar";
const char kBack[] = "<< Voltar";

// Takes the primary screen's full area, or 1024 by 768 when Qt reports no screen.
QRect ScreenGeometry() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TMethodFilterForm::TMethodFilterForm(TComponent* owner) : TDropDownForm(owner) {}

bool TMethodFilterForm::GetInterface(const TGUID& iid, void** obj) {
  // The cast matters: with two base classes, the IBackgroundProvider part has its own address, and
  // a plain `this` stored in a void pointer would give the caller the wrong one.
  if (iid == IBackgroundProvider::IID) {
    *obj = static_cast<IBackgroundProvider*>(this);
    return true;
  }
  return TDropDownForm::GetInterface(iid, obj);
}

// Clears the output before looking anything up, so a failed query leaves null there. The identity
// interface is answered with the same pointer as IBackgroundProvider.
HRESULT TMethodFilterForm::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  if (iid == IID_IInterface) {
    *obj = static_cast<IBackgroundProvider*>(this);
    return S_OK;
  }
  return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE;
}

void TMethodFilterForm::PaintBackgroundTo(TCanvas* dc, const TRect& rect) {
  if (dc) dc->FillRect(rect, clWhite);
}

// Builds both pages at once. The parameter frame and the result grid each fill panel2_, so just
// one of them may be visible at a time.
TMethodFilter::TMethodFilter(TComponent* owner) : TMethodFilterForm(owner) {
  SetColor(clWindow);
  resize(295, 205);
  panel2_ = new TdmPanel(this);
  panel2_->SetColor(clWhite);
  panel2_->SetAlign(alClient);
  panel2_->SetParent(this);

  panel1_ = new TdmPanel(panel2_);
  panel1_->SetHeight(22);
  panel1_->SetAlign(alTop);
  panel1_->SetParent(panel2_);
  auto_box_ = new TFlatCheckBox(panel1_);
  auto_box_->SetCaption("Auto-filtrar");
  auto_box_->SetBounds(4, 3, 90, 16);
  auto_box_->SetParent(panel1_);
  auto* label = new TLabel(panel1_);
  label->SetCaption("Registros:");
  label->SetBounds(150, 4, 60, 14);
  label->SetParent(panel1_);
  limit_ = new TFlatEdit(panel1_);
  limit_->SetName("FlatEdit1");
  limit_->SetText(std::to_string(kDefaultRecordLimit));
  limit_->SetBounds(212, 1, 60, 20);
  limit_->SetParent(panel1_);

  // The link bar sits on the form itself, not in panel2_, so it stays visible when an embedded
  // filter hides panel2_.
  links_ = new TLinkList(this);
  links_->SetAlign(alBottom);
  links_->SetParent(this);
  links_->SetColor(clNavy);
  filter_link_ = links_->Links().Add();
  filter_link_->SetCaption(kFilter);
  filter_link_->OnClick = [this](TLink*) { FilterClick(); };
  TLink* cancel = links_->Links().Add();
  cancel->SetCaption("Cancelar");
  cancel->OnClick = [this](TLink*) { CancelClick(); };
  links_->Links().Add();  // a gap
  view_link_ = links_->Links().Add();
  view_link_->SetCaption(kView);
  view_link_->OnClick = [this](TLink*) { ViewClick(); };
  links_->SetAutoSize(true);

  frame_ = new TorvMethodFrame(panel2_);
  frame_->SetViewType(vtParams);
  frame_->SetTransparent(true);
  frame_->SetTabStop(true);
  // The lookup lists are not loaded by the frame itself; Open asks for them with FM_LOADLIST once
  // the form is showing.
  frame_->AutoLoadLookupLists = false;
  frame_->SetAlign(alClient);
  frame_->SetParent(panel2_);

  source_ = std::make_unique<TDataSource>();
  grid_ = new TorvGridFrame(panel2_);
  grid_->SetName("orvGridFrame1");
  grid_->SetShowGrouppingPanel(false);
  grid_->SetAlign(alClient);
  grid_->SetParent(panel2_);
  grid_->SetVisible(false);
}

// Stops a run first, because the view's OnRefreshDone holds a pointer to this form. Parent and
// child links are cut next, so that neither side keeps a pointer to the destroyed form.
TMethodFilter::~TMethodFilter() {
  CancelRun();
  RestoreView();
  DetachFromParent();
  if (TMethodFilter* child = child_filter_) {
    // The child belongs to its own owner: it leaves this window instead of going with it.
    child->parent_filter_ = nullptr;
    child_filter_ = nullptr;
    child->SetVisible(false);
    child->SetParentWindow(nullptr);
    child->EndWait();
  }
  // done_ is set when a row was taken or several rows were handed back, so a cancelled or empty
  // search closes without this event.
  if (OnFilterClosed && done_) OnFilterClosed(this);
  // The grid must let go of source_ before that member is destroyed after this body.
  grid_->SetDataSource(nullptr);
  BeginDestroy();
}

int TMethodFilter::RecordLimitOf(const std::string& text) { return StrToIntDef(Trim(text), 0); }

// Examples: a count of 7 gives ShowResults with multi_row and HandBack without it. A count of -1
// with a row present gives ShowResults or TakeRow, and without a row NoRows. A count of 1 takes
// the row even when multi_row is set.
TMethodFilter::TFinish TMethodFilter::FinishOf(int count, bool has_row, bool multi_row) {
  if (count == 0 || (count < 0 && !has_row)) return TFinish::NoRows;
  if (count == 1) return TFinish::TakeRow;
  if (count < 0) return multi_row ? TFinish::ShowResults : TFinish::TakeRow;
  return multi_row ? TFinish::ShowResults : TFinish::HandBack;
}

bool TMethodFilter::GetAutoFilter() const { return auto_box_->Checked(); }

int TMethodFilter::RecordLimit() const { return RecordLimitOf(limit_->Text()); }

TMethodFilter::TPlacement TMethodFilter::PlacementOf(const QRect& screen, int left, int top, int width) {
  if (screen.width() < kNarrowScreen) return {screen.left(), screen.top(), screen.width(), true};
  if (width > 0) return {left, top, width, false};
  // Two thirds, rounded to the nearest pixel. A 1024 by 768 screen at the origin gives 2049 / 3 =
  // 683 wide, left (1024 - 683) / 2 = 170 and top 768 / 4 = 192.
  const int w = (screen.width() * 2 + 1) / 3;
  return {screen.left() + (screen.width() - w) / 2, screen.top() + screen.height() / 4, w, false};
}

// With a screen height of 768, top 192 and base 60, a content of 300 fits (552) and gives 360; a
// content of 50 is raised from 110 to 172; a content of 600 would need 852, so the height becomes
// 768 - 192 = 576.
int TMethodFilter::HeightOf(int screen_height, int top, int content, int base) {
  return content + top + base <= screen_height ? std::max(content + base, 172) : screen_height - top;
}

void TMethodFilter::Setup(int left, int top, int width, TorvCustomMethodView* view) {
  const QRect screen = ScreenGeometry();
  const TPlacement place = PlacementOf(screen, left, top, width);
  maximised_ = place.Maximised;
  view_ = view;
  // A record still being edited is posted before the frame takes the view over.
  if (view_ && IsWriteState(view_->State())) view_->Post();
  frame_->SetMethodView(view_);
  frame_->EditView();
  // The height taken by the two bars plus a margin of 10. The frame already has its view here, so
  // the content height read next belongs to that view.
  const int base = links_->Height() + panel1_->Height() + 10;
  const int h = maximised_ ? screen.height() : HeightOf(screen.height(), place.Top, frame_->GetContentHeight(), base);
  SetBounds(place.Left, place.Top, place.Width, h);
}

void TMethodFilter::FilterDropDown(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                                   const std::string& clear_field, const std::string&, bool multi_row) {
  Open(left, top, width, auto_filter, view, clear_field, multi_row, false);
}

bool TMethodFilter::FilterModal(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                                const std::string& clear_field, const std::string&, bool multi_row) {
  Open(left, top, width, auto_filter, view, clear_field, multi_row, true);
  return selected_;
}

// Runs nothing: it goes straight to the result page, where the first link already reads
// "Selecionar", so FilterClick takes the current row.
bool TMethodFilter::ChooseModal(int left, int top, int width, TorvCustomMethodView* view, const std::string&) {
  Setup(left, top, width, view);
  multi_row_ = true;
  panel1_->SetVisible(false);
  ShowResultPage();
  view_link_->SetVisible(false);  // the rows are given: no way back to the parameters
  if (!ShowUp()) return false;
  WaitWhileOpen();
  return selected_;
}

// The owner may be a form or a control on one; for a control, its parent form is used. Null means
// there is nothing to drop from, and ShowUp then fails.
TCustomForm* TMethodFilter::DropOwner() const {
  auto* owner = dynamic_cast<TCustomForm*>(Owner());
  if (!owner)
    if (auto* c = dynamic_cast<TControl*>(Owner())) owner = c->ParentForm();
  return owner;
}

bool TMethodFilter::ShowUp() {
  if (parent_filter_) {
    FitIntoParent();
    SetVisible(true);
    raise();
    return true;
  }
  TCustomForm* owner = DropOwner();
  if (!owner) return false;
  DropDownAt(owner, Left(), Top(), Width(), Height());
  return true;
}

// An embedded filter is not dropped down, so its visibility decides. DetachFromParent clears
// parent_filter_, after which the drop-down state counts again.
bool TMethodFilter::IsOpen() const { return parent_filter_ ? Visible() : Dropped(); }

void TMethodFilter::WaitWhileOpen() {
  if (!parent_filter_) {
    WaitWhileDropped();
    return;
  }
  // Embedded, it is no drop-down of its own: it waits while it shows in its
  // parent, and no longer than the parent stays open.
  if (IsOpen()) WaitUntilEnded();
}

void TMethodFilter::FitIntoParent() {
  if (!parent_filter_) return;
  // The parent's page area: everything above its bottom bar.
  const TMethodFilter* p = parent_filter_;
  SetBounds(0, 0, p->Width(), std::max(0, p->Height() - p->links_->Height()));
}

void TMethodFilter::FocusFirst(TWinControl* control) {
  if (isVisible() && control && control->CanFocus()) control->SetFocus();
}

void TMethodFilter::Open(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                         const std::string& clear_field, bool multi_row, bool modal) {
  clear_field_ = clear_field;
  Setup(left, top, width, view);
  multi_row_ = multi_row;
  auto_box_->SetChecked(auto_filter);
  panel1_->SetVisible(true);
  if (!ShowUp()) return;
  const bool nothing_to_enter = frame_->GeneratedControls().empty();
  if (nothing_to_enter) ViewClick();  // the rows at once
  // The run just started may have ended inside Execute and closed the form, in which case there is
  // nothing left to load or wait for.
  if (!IsOpen()) return;
  if (modal) {
    if (!nothing_to_enter) FocusFirst(dynamic_cast<TWinControl*>(frame_->GeneratedControls().front()));
    OutputDebugString("FilterModal " + std::to_string(Left()) + " " + std::to_string(Top()) + " " +
                      std::to_string(Width()) + " " + std::to_string(Height()));
  }
  frame_->Perform(FM_LOADLIST);
  if (modal) WaitWhileOpen();
}

// Acts by the link's caption: on the result page it accepts the current row, otherwise it starts a
// run. Clearing results_shown_ lets FilterDone decide how that run ends.
void TMethodFilter::FilterClick() {
  results_shown_ = false;
  if (filter_link_->Caption() == kSelect) {
    results_shown_ = true;
    if (view_ && view_->IsEmpty()) {
      // With no row to take, the form stays open on the result page.
      NoRowsMessage();
      return;
    }
    selected_ = true;
    done_ = true;
    EndForm();
    return;
  }
  RunFilter();
}

void TMethodFilter::RunFilter() {
  if (!view_) return;
  // The named parameter is set to null before ApplyChanges, so the run goes out without its
  // earlier value.
  if (!clear_field_.empty())
    if (TorvParamsView* params = frame_->GetParamsView()) {
      frame_->EditView();
      if (TField* f = params->FindField(clear_field_)) f->SetValue(Variant::Null());
    }
  frame_->ApplyChanges();
  // Saved just once until restored. A second run started during the first would otherwise save
  // this form's own handler as the caller's.
  if (!view_saved_) {
    saved_mode_ = view_->ExecutionMode();
    saved_done_ = view_->OnRefreshDone;
    view_saved_ = true;
  }
  view_->SetExecutionMode(1);
  // One hourglass for the runs under way: a run started while another one
  // waits replaces it, and only one end comes.
  if (!running_) QApplication::setOverrideCursor(Qt::WaitCursor);
  view_->RowLimit = RecordLimit();
  view_->OnRefreshDone = [this](TorvCustomMethodView*) { FilterDone(); };
  running_ = true;
  view_->Execute();
  // Execute may call FilterDone before it returns; an overlay created after that would have
  // nothing to remove it.
  if (!running_) return;  // done already
  FreeOverlay();
  overlay_ = new TStatusPanel(this, panel2_, false, false, true, true, false);
}

void TMethodFilter::FreeOverlay() {
  delete overlay_;
  overlay_ = nullptr;
}

void TMethodFilter::RestoreView() {
  if (!view_saved_ || !view_) return;
  view_->SetExecutionMode(saved_mode_);
  view_->OnRefreshDone = saved_done_;
  view_saved_ = false;
}

// running_ is cleared first, so that an EndForm reached from here passes CloseQuery without
// cancelling. When the result page is already showing, the form just stays on its rows.
void TMethodFilter::FilterDone() {
  const bool was_running = running_;
  running_ = false;
  FreeOverlay();
  RestoreView();
  if (was_running) QApplication::restoreOverrideCursor();
  if (!results_shown_) FinishFilter();
}

void TMethodFilter::FinishFilter() {
  const bool has_row = view_->Active() && !view_->IsEmpty();
  switch (FinishOf(view_->RecordCount(), has_row, multi_row_)) {
    case TFinish::NoRows:
      EndForm();
      NoRowsMessage();
      break;
    case TFinish::TakeRow:
      selected_ = true;
      done_ = true;
      EndForm();
      break;
    // Several rows, but the caller wants no choice made here: done_ reports a finished run while
    // selected_ stays false.
    case TFinish::HandBack:
      selected_ = false;
      done_ = true;
      EndForm();
      break;
    case TFinish::ShowResults:
      // Run again once the view has finished with this run's end: a run
      // started from inside it would be taken for ended with it, and never
      // give the hourglass back.
      QTimer::singleShot(0, this, [this] {
        GuardEvent([this] {
          // The user may have closed the form or opened the result page before the timer fires.
          if (!results_shown_ && IsOpen()) ViewClick();
        });
      });
      break;
  }
}

// Does not wait for the run. When it ends later, results_shown_ is already set, so FilterDone
// leaves the page open instead of closing on a single row.
void TMethodFilter::ViewClick() {
  if (view_link_->Caption() == kBack) {
    ShowParamsPage();
    return;
  }
  RunFilter();
  ShowResultPage();
}

void TMethodFilter::ShowResultPage() {
  // The grid is bound when the page is first shown; switching pages later keeps the binding.
  if (!source_->DataSet()) {
    source_->SetDataSet(view_);
    grid_->SetDataSource(source_.get());
  }
  results_shown_ = true;
  frame_->SetVisible(false);
  grid_->SetVisible(true);
  view_link_->SetCaption(kBack);
  filter_link_->SetCaption(kSelect);
  // The focus was on the parameters, now hidden, or nowhere yet (no
  // parameters to enter): it goes to the rows, at once when the form shows,
  // else as it shows, so that the keys move them.
  SetActiveControl(grid_->MasterGrid());
}

void TMethodFilter::ShowParamsPage() {
  grid_->SetVisible(false);
  frame_->SetVisible(true);
  view_link_->SetCaption(kView);
  filter_link_->SetCaption(kFilter);
}

void TMethodFilter::CancelClick() { EndForm(); }

// An embedded filter has no drop-down to close, so it detaches and calls ClosedUp itself.
void TMethodFilter::EndForm() {
  if (!CloseQuery()) return;
  if (parent_filter_) {
    DetachFromParent();
    ClosedUp();
    return;
  }
  CloseUp();
}

void TMethodFilter::ClosedUp() {
  // However it closed (its links, Esc, a click elsewhere) a run stops and the caller hears of it once.
  CancelRun();
  // A child waiting inside this form must stop waiting when its parent closes.
  if (child_filter_) child_filter_->EndWait();
  if (close_notified_) return;
  close_notified_ = true;
  if (OnCloseNotify) OnCloseNotify(this);
}

// Cancels a run under way before allowing the close. The form is disabled meanwhile, so a nested
// close request arriving during the cancel is refused.
bool TMethodFilter::CloseQuery() {
  if (!view_ || !running_) return true;
  if (!Enabled()) return false;
  SetEnabled(false);
  CancelRun();
  SetEnabled(true);
  return true;
}

// Clearing running_ first makes a repeated call harmless and keeps the cursor from being restored
// twice. The view gets its own handler back before it is cancelled, so an end reported by the
// cancel does not reach FilterDone.
void TMethodFilter::CancelRun() {
  if (!running_) return;
  running_ = false;
  FreeOverlay();
  RestoreView();
  if (auto* mv = dynamic_cast<TorvMethodView*>(view_)) mv->CancelExecution(false);
  QApplication::restoreOverrideCursor();
}

// Null just detaches. A parent holds one child, so an earlier one is detached before this one
// takes its place.
void TMethodFilter::SetParentFilter(TMethodFilter* parent) {
  if (parent == parent_filter_ || parent == this) return;
  DetachFromParent();
  if (!parent) return;
  if (parent->child_filter_) parent->child_filter_->DetachFromParent();
  parent_filter_ = parent;
  parent->child_filter_ = this;
  SetParentWindow(parent);
  FitIntoParent();
  parent->panel2_->SetVisible(false);
}

// parent_filter_ is cleared before hiding and ending the wait, so a nested call returns at once.
// The parent's page comes back only if this filter is still its child.
void TMethodFilter::DetachFromParent() {
  TMethodFilter* parent = parent_filter_;
  if (!parent) return;
  parent_filter_ = nullptr;
  SetVisible(false);
  EndWait();
  if (parent->child_filter_ != this) return;
  parent->child_filter_ = nullptr;
  parent->panel2_->SetVisible(true);
}

void TMethodFilter::resizeEvent(QResizeEvent* e) {
  TMethodFilterForm::resizeEvent(e);
  if (child_filter_) child_filter_->FitIntoParent();
}

bool TMethodFilter::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    if (e->type() == QEvent::KeyPress) {
      const int k = static_cast<QKeyEvent*>(e)->key();
      if (k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter) {
        uint16_t key = k == Qt::Key_Escape ? VK_ESCAPE : VK_RETURN;
        // An embedded filter answers the keys of both: Esc must not close the outer one.
        if (child_filter_) {
          child_filter_->KeyDown(key, 0);
          return true;
        }
        // The form sees Enter and Esc before the control of it that has the
        // focus (also one the keys are handed on to from the owner's window).
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this && IsOpen()) {
          KeyDown(key, 0);
          return true;
        }
      }
    }
    return TMethodFilterForm::eventFilter(watched, e);
  });
}

void TMethodFilter::NoRowsMessage() {
  MessageBoxA(ActiveWindowHandle(), kNoRows, Application().Title().c_str(), MB_ICONINFORMATION);
}

// Claims the two keys that KeyDown turns into link clicks.
bool TMethodFilter::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_ESCAPE || key == VK_RETURN || TMethodFilterForm::WantsKey(key, shift);
}

void TMethodFilter::KeyDown(uint16_t& key, TShiftState shift) {
  if (child_filter_) {
    child_filter_->KeyDown(key, shift);
  } else if (key == VK_ESCAPE) {
    // Zeroing the key marks it as handled, so it goes no further.
    key = 0;
    CancelClick();
  } else if (key == VK_RETURN) {
    key = 0;
    FilterClick();
  } else {
    TMethodFilterForm::KeyDown(key, shift);
  }
}
