#pragma once
// Footer totals of a grid: one sum per numeric or currency field of the view.
#include <vector>

#include "platform/vcl/canvas.h"

class TDBGridEx;
class TColumn;

class TGridTotals {
public:
  explicit TGridTotals(TDBGridEx& grid);
  ~TGridTotals();
  TGridTotals(const TGridTotals&) = delete;
  TGridTotals& operator=(const TGridTotals&) = delete;

  // One value per field definition of the view's recordset.
  const std::vector<double>& Values() const { return totals_; }
  void CalcTotals(bool force);
  // Writes the columns' footer texts from the totals.
  void UpdateFooterTotals();
  // The grid's record or data changed (totals may be due again).
  void RecordChanged();
  void DataChanged();
  // Draws one footer cell; false leaves it to the base grid.
  bool DrawFooterCell(TCanvas& canvas, const TRect& rect, TColumn* column);

private:
  TDBGridEx& grid_;
  std::vector<double> totals_;
};
