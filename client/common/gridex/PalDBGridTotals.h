#pragma once
// Footer totals of a grid: one sum per number or currency field of the view,
// over every row of its recordset (not only the rows the data set buffers).
// Views of more than kTotalsRowLimit rows are summed only on request.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/canvas.h"

class TDBGridEx;
class TColumn;
class TorvRecordset;

constexpr int32_t kTotalsRowLimit = 1500;

// A footer text: a currency total ('M') in the user's currency notation, a
// number total ('N') as its shortest text when whole, else with up to four
// decimals, with the user's decimal separator.
std::string TotalText(char letter, double total);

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
  // The rows the totals and the footer's count are over: the view's data
  // rows as its column filters leave them, never a group row, whether the
  // groups are collapsed or not. Null when the view is not open.
  TorvRecordset* DataRows() const;
  // The grid's record or data changed (totals may be due again).
  void RecordChanged();
  void DataChanged();
  // Draws one footer cell; false leaves it to the base grid.
  bool DrawFooterCell(TCanvas& canvas, const TRect& rect, TColumn* column);

private:
  TDBGridEx& grid_;
  std::vector<double> totals_;
  bool computed_ = false;
};
