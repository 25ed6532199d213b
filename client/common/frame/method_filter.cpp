/*
 * Asks for the parameters of a method view, runs it with a row limit and, from the number of rows
 * found, takes the row, hands the rows back or shows them in a grid. The parameter frame and the
 * grid share one area, and the captions of the two links tell which page is up. While a run is on,
 * the view carries this form's execution mode and completion handler; RestoreView puts the
 * caller's back when the run ends, is cancelled or the form goes.
 */
#include "client/common/frame/method_filter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "client/common/controls/flat_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"

namespace {

const char kNoRows[] = "Nenhum registro foi encontrado. Modifique os crit\xE9rios de busca e tente novamente";
const char kFilter[] = "Filtrar";
const char kSelect[] = "Selecionar";
const char kView[] = "Visualizar";
const char kBack[] = "<< Voltar";

QRect ScreenGeometry() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TMethodFilterForm::TMethodFilterForm(TComponent* owner) : TDropDownForm(owner) {}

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
  limit_->SetText(std::to_string(kDefaultRecordLimit));
  limit_->SetBounds(212, 1, 60, 20);
  limit_->SetParent(panel1_);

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
  // Building the frame loads no lists; FilterDropDown asks for them once the form has dropped.
  frame_->AutoLoadLookupLists = false;
  frame_->SetAlign(alClient);
  frame_->SetParent(panel2_);

  source_ = std::make_unique<TDataSource>();
  grid_ = new TorvGridFrame(panel2_);
  grid_->SetShowGrouppingPanel(false);
  grid_->SetAlign(alClient);
  grid_->SetParent(panel2_);
  grid_->SetVisible(false);
}

TMethodFilter::~TMethodFilter() {
  // The handler that RunFilter puts on the view captures this form, so it has to be off the view
  // before the form is gone.
  RestoreView();
  if (OnFilterClosed && done_) OnFilterClosed(this);
  grid_->SetDataSource(nullptr);
  BeginDestroy();
}

// Text that is no number, zero and negative numbers give the default limit: " 50 " gives 50, while
// "0" and "abc" give kDefaultRecordLimit.
int TMethodFilter::RecordLimitOf(const std::string& text) {
  const int n = StrToIntDef(Trim(text), -1);
  return n > 0 ? n : kDefaultRecordLimit;
}

// A negative count means the number of rows is not known, and has_row decides instead. With
// multi_row off, 7 rows give HandBack, but -1 with a row present gives TakeRow; with it on, both
// give ShowResults.
TMethodFilter::TFinish TMethodFilter::FinishOf(int count, bool has_row, bool multi_row) {
  if (count == 0 || (count < 0 && !has_row)) return TFinish::NoRows;
  if (count == 1) return TFinish::TakeRow;
  if (count < 0) return multi_row ? TFinish::ShowResults : TFinish::TakeRow;
  return multi_row ? TFinish::ShowResults : TFinish::HandBack;
}

bool TMethodFilter::GetAutoFilter() const { return auto_box_->Checked(); }

int TMethodFilter::RecordLimit() const { return RecordLimitOf(limit_->Text()); }

void TMethodFilter::Setup(int left, int top, int width, TorvCustomMethodView* view) {
  const QRect screen = ScreenGeometry();
  int w = width;
  if (screen.width() < 640) {
    left = screen.left();
    top = screen.top();
    w = screen.width();
  } else if (width <= 0) {
    // Without a width the form takes two thirds of the screen, centred: on 1920 by 1080 it is 1280
    // wide, at left 320 and top 270.
    w = (screen.width() * 2 + 1) / 3;
    left = screen.left() + (screen.width() - w) / 2;
    top = screen.top() + screen.height() / 4;
  }
  view_ = view;
  // An edit still open in the view is posted before the frame binds to it.
  if (view_ && IsWriteState(view_->State())) view_->Post();
  frame_->SetMethodView(view_);
  frame_->EditView();
  const int base = links_->Height() + panel1_->Height() + 10;
  const int content = frame_->GetContentHeight();
  // A form that fits below top is at least 172 high; otherwise it ends at the bottom of the
  // screen. Content of 100 with a base of 60 gives 172, not 160.
  int h = content + top + base <= screen.height() ? std::max(content + base, 172) : screen.height() - top;
  if (screen.width() < 640) h = screen.height();
  SetBounds(left, top, w, h);
}

void TMethodFilter::FilterDropDown(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                                   const std::string& clear_field, const std::string&, bool multi_row) {
  clear_field_ = clear_field;
  Setup(left, top, width, view);
  multi_row_ = multi_row;
  auto_box_->SetChecked(auto_filter);
  panel1_->SetVisible(true);
  auto* owner = dynamic_cast<TCustomForm*>(Owner());
  // The owner may be a control instead of a form; the form it sits on is used then.
  if (!owner)
    if (auto* c = dynamic_cast<TControl*>(Owner())) owner = c->ParentForm();
  if (owner) DropDownAt(owner, Left(), Top(), Width(), Height(), modal_);
  if (frame_->GeneratedControls().empty()) ViewClick();  // nothing to enter: the rows at once
  if (Dropped()) frame_->Perform(FM_LOADLIST);
}

bool TMethodFilter::FilterModal(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                                const std::string& clear_field, const std::string& caption, bool multi_row) {
  // Set before the call because FilterDropDown passes it on to DropDownAt.
  modal_ = true;
  FilterDropDown(left, top, width, auto_filter, view, clear_field, caption, multi_row);
  return selected_;
}

void TMethodFilter::FilterClick() {
  // With this off, FilterDone goes on to FinishFilter, which decides what happens to the rows;
  // with it on, the results page simply stays.
  results_shown_ = false;
  if (filter_link_->Caption() == kSelect) {
    results_shown_ = true;
    if (view_ && view_->IsEmpty()) {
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
  // The clear field is emptied before ApplyChanges posts the parameters, so the run does not use
  // its old value. EditView comes first because a field takes a value only while its row is being
  // edited.
  if (!clear_field_.empty())
    if (TorvParamsView* params = frame_->GetParamsView()) {
      frame_->EditView();
      if (TField* f = params->FindField(clear_field_)) f->SetValue(Variant::Null());
    }
  frame_->ApplyChanges();
  // Saved once until restored: a second run would otherwise store this form's own handler as the
  // caller's.
  if (!view_saved_) {
    saved_mode_ = view_->ExecutionMode();
    saved_done_ = view_->OnRefreshDone;
    view_saved_ = true;
  }
  view_->SetExecutionMode(1);
  // This cursor is taken off again by FilterDone, or by CloseQuery when the run is cancelled.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  view_->RowLimit = RecordLimit();
  view_->OnRefreshDone = [this](TorvCustomMethodView*) { FilterDone(); };
  // Set before Execute, so that a run ending inside the call still leaves the flag off.
  running_ = true;
  view_->Execute();
}

void TMethodFilter::RestoreView() {
  if (!view_saved_ || !view_) return;
  view_->SetExecutionMode(saved_mode_);
  view_->OnRefreshDone = saved_done_;
  view_saved_ = false;
}

void TMethodFilter::FilterDone() {
  running_ = false;
  RestoreView();
  QApplication::restoreOverrideCursor();
  if (!results_shown_) FinishFilter();
}

void TMethodFilter::FinishFilter() {
  const bool has_row = view_->Active() && !view_->IsEmpty();
  switch (FinishOf(view_->RecordCount(), has_row, multi_row_)) {
    case TFinish::NoRows:
      // running_ is already off here, so EndForm closes the form without cancelling anything, and
      // the message comes after it.
      EndForm();
      NoRowsMessage();
      break;
    case TFinish::TakeRow:
      selected_ = true;
      done_ = true;
      EndForm();
      break;
    case TFinish::HandBack:
      selected_ = false;
      done_ = true;
      EndForm();
      break;
    case TFinish::ShowResults: ViewClick(); break;
  }
}

void TMethodFilter::ViewClick() {
  if (view_link_->Caption() == kBack) {
    ShowParamsPage();
    return;
  }
  RunFilter();
  ShowResultPage();
}

void TMethodFilter::ShowResultPage() {
  // The grid is bound when the results are first shown and keeps that binding on later visits.
  if (!source_->DataSet()) {
    source_->SetDataSet(view_);
    grid_->SetDataSource(source_.get());
  }
  results_shown_ = true;
  frame_->SetVisible(false);
  grid_->SetVisible(true);
  view_link_->SetCaption(kBack);
  filter_link_->SetCaption(kSelect);
}

void TMethodFilter::ShowParamsPage() {
  grid_->SetVisible(false);
  frame_->SetVisible(true);
  view_link_->SetCaption(kView);
  filter_link_->SetCaption(kFilter);
}

void TMethodFilter::CancelClick() { EndForm(); }

void TMethodFilter::EndForm() {
  if (!CloseQuery()) return;
  if (OnCloseNotify) OnCloseNotify(this);
  CloseUp();
}

// Cancels a run that is still on, so that the form can close. The disabled state doubles as a
// guard: a second call arriving during the cancellation returns false and closes nothing.
bool TMethodFilter::CloseQuery() {
  if (!view_ || !running_) return true;
  if (!Enabled()) return false;
  SetEnabled(false);
  // Restored before the cancellation, so a completion it may signal reaches the caller's handler
  // and not FilterDone.
  RestoreView();
  if (auto* mv = dynamic_cast<TorvMethodView*>(view_)) mv->CancelExecution(false);
  running_ = false;
  SetEnabled(true);
  QApplication::restoreOverrideCursor();
  return true;
}

void TMethodFilter::NoRowsMessage() {
  MessageBoxA(ActiveWindowHandle(), kNoRows, Application().Title().c_str(), MB_ICONINFORMATION);
}

bool TMethodFilter::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_ESCAPE || key == VK_RETURN || TMethodFilterForm::WantsKey(key, shift);
}

void TMethodFilter::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_ESCAPE) {
    // Zeroing the key marks it as used, so it is not handled again.
    key = 0;
    CancelClick();
  } else if (key == VK_RETURN) {
    key = 0;
    FilterClick();
  } else {
    TMethodFilterForm::KeyDown(key, shift);
  }
}
