/*
 * Keeps one fill method, each with its own view, per path in the editor's FillMethods, and decides
 * whether the load message may start a fetch.
 */
#include "client/common/frame/record_fill.h"

#include "client/common/frame/record_editor.h"
#include "client/common/views/orvRecordView.h"

TFillMethod::TFillMethod(const std::string& path) : view_(std::make_unique<TorvMethodView>()) {
  view_->SetTransaction(path);
}

TFillMethod::~TFillMethod() = default;

void TFillMethod::ReadParams() {}

void RunFillMethod(TFillMethod& fill, TDataSet* target) {
  (void)fill;
  (void)target;
}

TRecordFill::TRecordFill(TRecordEditor& editor) : editor_(editor) {}

TRecordFill::~TRecordFill() = default;

void TRecordFill::BuildFillMethods() {
  // A rebuild frees the earlier fill methods and their views, so pointers to them must not be kept
  // across Build.
  FillMethodObjects.clear();
  for (const std::string& path : editor_.FillMethods) {
    FillMethodObjects.push_back(std::make_unique<TFillMethod>(path));
    FillMethodObjects.back()->ReadParams();
  }
}

void TRecordFill::FetchData() {}

void TRecordFill::LoadList() {
  // With two methods there is no single choice, so neither runs.
  if (FillMethodObjects.size() != 1 || !FillMethodObjects[0]->NoInput) return;
  if (editor_.RecordView->RecordCount() == 0) editor_.RecordView->ClearRows();
  FetchData();
}

void TRecordFill::Refill() {}

bool TRecordFill::TakeLinkedParams(TFillMethod& fill, const std::vector<TDataSet*>& sources) {
  (void)fill;
  (void)sources;
  return false;
}
