/*
 * Fills the record editor's rowset from server methods, either on request or when linked values
 * change. Each fill method keeps its own parameter view. Values are copied into it from the master
 * and the shown view, the method runs, and its result goes into the record view, after which the
 * matrix regroups. BuildFillMethods has to run first, since the other entry points do nothing
 * while the list of fill methods is empty.
 */
#include "client/common/record_editor/record_fill.h"

#include "client/common/controls/StatusPanel.h"
#include "client/common/core/DOM.h"
#include "client/common/frame/linked_params.h"
#include "client/common/gridex/GridValueKeys.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/record_editor/method_input.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {

// The parameter row as texts, to tell whether copying linked values changed it.
std::vector<std::string> ParamTexts(TorvMethodView* view) {
  std::vector<std::string> texts;
  Variant v;
  for (int32_t i = 0; i < view->ParamCount(); ++i) {
    view->GetParamValue(i, v);
    // Null gets a marker of its own, so a change between null and an empty text still counts as a
    // change.
    texts.push_back(v.IsClear() ? std::string("\x01null", 5) : VarToStr(v));
  }
  return texts;
}

void EnterEdit(TDataSet* data) {
  // A data set already being edited or inserted is left as it is, keeping its pending values.
  if (!data || !data->Active() || IsWriteState(data->State())) return;
  if (data->IsEmpty())
    data->Append();
  else
    data->Edit();
}

}  // namespace

// --- the editor's fills --------------------------------------------------------------

TRecordFill::TRecordFill(TRecordHost& editor) : editor_(editor) {}

TRecordFill::~TRecordFill() = default;

void TRecordFill::BuildFillMethods() {
  FillMethodObjects.clear();
  for (const std::string& path : editor_.FillMethods) {
    auto fill = std::make_unique<TFillMethod>(path);
    std::vector<ComPtr<IMethodFrameExtensionHandler>> handlers;
    editor_.Customise(fill->View(), handlers);
    fill->ReadParams();
    FillMethodObjects.push_back(std::move(fill));
  }
}

// The texts are compared once, after all sources are copied: a parameter at 5 that one source sets
// to 7 and the next back to 5 counts as unchanged.
bool TRecordFill::TakeLinkedParams(TFillMethod& fill, const std::vector<TDataSet*>& sources) {
  TorvMethodView* view = fill.View();
  const std::vector<std::string> before = ParamTexts(view);
  for (TDataSet* data : sources)
    if (data && data->Active()) CopyLinkedParams(view, data);
  return ParamTexts(view) != before;
}

void TRecordFill::ExecuteBusy(TorvMethodView* view) {
  {
    TBusySign busy(editor_.AsComponent(), editor_.Grid);
    view->Execute();
  }
  if (!view->Active()) view->Open();
}

void TRecordFill::FetchData() {
  if (FillMethodObjects.empty() || !editor_.RecordView) return;
  TFillMethod& fill = *FillMethodObjects.front();
  TorvMethodView* view = fill.View();
  TorvRecordView* records = editor_.RecordView.get();
  ComPtr<IInterface> document = editor_.DocumentInterface();
  for (;;) {
    EnterEdit(editor_.Master());
    // Only a closed view is reset to its defaults; when the loop comes round with the view open,
    // the previous search values stay.
    if (!view->Active()) {
      for (int32_t i = 0; i < view->ParamCount(); ++i) view->SetParamValue(i, Variant::Null());
      ApplyParamDefaults(view);
    }
    // ShownView first, the master last: the master's value wins.
    TakeLinkedParams(fill, {editor_.ShownView, editor_.Master()});
    if (!fill.NoInput) {
      // Cancelling ends the loop, but rows fetched in earlier rounds stay.
      if (!TfrmMethodInput::Execute(view, true, nullptr, {}, document, true, false, false)) return;
    } else {
      ExecuteBusy(view);
    }
    const int fetched = view->Active() ? view->RecordCount() : 0;
    RunFillMethod(fill, records);
    editor_.Matrix().RefreshGrouping();
    records->PostToMaster();
    if (!editor_.EditOnly) records->Append();
    // One row found: the user is searching item by item, so the dialog opens again.
    if (fill.NoInput || fetched != 1) return;
  }
}

void TRecordFill::LoadList() {
  if (FillMethodObjects.size() != 1 || !FillMethodObjects[0]->NoInput || !editor_.RecordView) return;
  if (editor_.RecordView->RecordCount() == 0) editor_.RecordView->ClearRows();
  FetchData();
}

void TRecordFill::Refill() {
  // Filling the rows can itself raise data changes that lead back here; the flag stops that
  // recursion, and the scope exit clears it on every way out.
  if (refilling_ || !editor_.RecordView) return;
  refilling_ = true;
  TScopeExit done([this] { refilling_ = false; });
  std::vector<TDataSet*> sources{editor_.Master()};
  if (editor_.ShownView && editor_.ShownView != editor_.RecordView.get()) sources.push_back(editor_.ShownView);
  for (auto& fill : FillMethodObjects) {
    // NoInput is tested first because TakeLinkedParams writes into the view. Methods after the one
    // that runs are not touched, so their changed parameters are still noticed at the next call.
    if (!fill->NoInput || !TakeLinkedParams(*fill, sources)) continue;
    TorvMethodView* view = fill->View();
    ExecuteBusy(view);
    TorvRecordView* records = editor_.RecordView.get();
    RunFillMethod(*fill, records);
    if (records->Active()) {
      records->ResyncAfterFetch();
      records->First();
    }
    editor_.Matrix().RefreshGrouping();
    return;
  }
}
