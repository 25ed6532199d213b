/*
 * Sums the number and currency fields of a grid's view and writes the sums into the column
 * footers. CalcTotals takes its rows from DataRows, fills totals_ by field index and sets
 * computed_; UpdateFooterTotals then reads both, so its texts are only as fresh as the last
 * calculation. The grid's change notices run the same path without force, and DrawFooterCell
 * paints whatever text the column holds.
 */
#include "client/common/gridex/PalDBGridTotals.h"

#include <cmath>

#include "client/common/gridex/PalDBGrid.h"
#include "client/common/palctrls/PalGrid.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/recordset/held_rows.h"

namespace {

bool Counts(const TorvRecordset& rows, int32_t i) {
  const TorvFieldInfo& f = rows.FieldInfo(i);
  // The grouping's level column is a number but no data.
  return (f.Letter == 'N' || f.Letter == 'M') && !SameText(f.Name, "_level");
}

}  // namespace

// A sum such as 0.1 + 0.2 is not whole in binary, and the four-decimal format turns it into 0.3; a
// total of 12.0 becomes 12.
std::string TotalText(char letter, double total) {
  if (letter == 'M') return FormatByDrawStyle(NumberToUserText(FormatFloat("0.00", total)), dsCurrency);
  if (total == std::trunc(total)) return FloatToStr(total);
  return NumberToUserText(FormatFloat("0.####", total));
}

TGridTotals::TGridTotals(TDBGridEx& grid) : grid_(grid) {}
TGridTotals::~TGridTotals() = default;

TorvRecordset* TGridTotals::DataRows() const {
  TorvCustomMethodView* view = grid_.View();
  if (!view || !view->Active()) return nullptr;
  // A grouped view shows rows made from its own: those are group rows and
  // the data rows of expanded groups only.
  if (grid_.IsGrouped())
    if (TorvRecordset* own = view->GetViewRecordset()) return own;
  return view->GetRecordset();
}

void TGridTotals::CalcTotals(bool force) {
  TorvRecordset* rows = DataRows();
  if (!rows) return;
  // One slot for each field, counting or not, so a field's index is also its index in totals_;
  // sums of an earlier call are dropped.
  totals_.assign(size_t(rows->FieldCount()), 0.0);
  std::vector<int32_t> counting;
  for (int32_t i = 0; i < rows->FieldCount(); ++i)
    if (Counts(*rows, i)) counting.push_back(i);
  // 1500 rows are still summed unasked, 1501 only with force.
  computed_ = !counting.empty() && (rows->RecordCount() <= kTotalsRowLimit || force);
  if (computed_) {
    // The field reads below take no row number: they follow the current row, which the walk moves.
    // Its position is kept here and put back afterwards.
    const int32_t keep = rows->RecNo();
    const int32_t level = rows->FieldIndex("_level");
    // The rows held: a limited call's rows are all the grid shows.
    ForEachHeldRow(*rows, [&] {
      // A group row repeats the values of its group.
      if (level >= 0 && !rows->IsFieldNull(level)) return;
      bool include = true;
      if (grid_.OnCalcTotals) grid_.OnCalcTotals(&grid_, *rows, include);
      if (!include) return;
      for (int32_t i : counting) {
        if (rows->IsFieldNull(i)) continue;
        totals_[size_t(i)] += rows->FieldInfo(i).Letter == 'M' ? rows->FieldAsCurrency(i).ToDouble()
                                                               : rows->FieldAsFloat(i);
      }
    });
    if (keep >= 0 && keep < rows->RecordCount()) rows->SetRecNo(keep);
  }
  // Called even when nothing was computed, so that old texts leave the footers.
  UpdateFooterTotals();
}

void TGridTotals::UpdateFooterTotals() {
  TKXGridColumns& columns = grid_.Columns();
  for (int c = 0; c < columns.Count(); ++c)
    if (!columns[c]->FooterText().empty()) columns[c]->SetFooterText("");
  TorvRecordset* rows = DataRows();
  // Totals not computed (too many rows) leave the footers empty.
  if (!rows || !computed_) return;
  // This can be called without a new calculation, when the field count may differ from totals_;
  // the smaller count keeps both indexes in range.
  const int32_t n = std::min(static_cast<int32_t>(totals_.size()), rows->FieldCount());
  for (int32_t i = 0; i < n; ++i) {
    if (!Counts(*rows, i)) continue;
    const int c = columns.IndexOfFieldName(rows->FieldInfo(i).Name);
    if (c >= 0) columns[c]->SetFooterText(TotalText(rows->FieldInfo(i).Letter, totals_[size_t(i)]));
  }
}

// A forced sum over the limit lasts until the next unforced call, which empties the footers again.
void TGridTotals::RecordChanged() { CalcTotals(false); }

void TGridTotals::DataChanged() {
  if (!grid_.Measuring()) CalcTotals(false);
}

bool TGridTotals::DrawFooterCell(TCanvas& canvas, const TRect& rect, TColumn* column) {
  if (IsLowColorDisplay()) {
    canvas.FillRect(TRect{rect.Left, rect.Top, rect.Right, rect.Bottom - 4}, clInfoBk);
    canvas.FillRect(TRect{rect.Left, rect.Bottom - 4, rect.Right, rect.Bottom}, clInfoBk);
  }
  if (!column || column->FooterText().empty()) return true;
  TRect r{rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom - 2};
  canvas.SetFont(grid_.Font());
  canvas.Brush().Style = bsClear;
  TField* f = column->Field();
  const bool numeric = f && f->IsNumeric();
  canvas.DrawText(column->FooterText(), r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (numeric ? DT_RIGHT : DT_LEFT));
  return true;
}

// ---- the grid's totals operation

void TDBGridEx::CalcTotals(bool force) { totals_->CalcTotals(force); }

int TDBGridEx::FooterRecordCount() const {
  if (const_cast<TDBGridEx*>(this)->IsGrouped())
    if (TorvRecordset* rows = totals_->DataRows()) return rows->RecordCount();
  return TCustomKXGrid::FooterRecordCount();
}
