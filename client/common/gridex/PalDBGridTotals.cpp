// Footer totals.
#include "client/common/gridex/PalDBGridTotals.h"

#include "client/common/gridex/PalDBGrid.h"

TGridTotals::TGridTotals(TDBGridEx& grid) : grid_(grid) {}
TGridTotals::~TGridTotals() = default;

void TGridTotals::CalcTotals(bool) {}
void TGridTotals::UpdateFooterTotals() {}
void TGridTotals::RecordChanged() {}
void TGridTotals::DataChanged() {}
bool TGridTotals::DrawFooterCell(TCanvas&, const TRect&, TColumn*) { return false; }

// ---- the grid's totals operation

void TDBGridEx::CalcTotals(bool force) { totals_->CalcTotals(force); }
