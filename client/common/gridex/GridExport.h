#pragma once
// The spreadsheet export of a grid's data set: an .xlsx file whose cells are
// data (texts stay texts whatever they start with, numbers are numbers,
// dates are dated numbers; never formulas).
#include <string>
#include <vector>

class TDataSet;
class TField;

// A column of the sheet: the field whose values it holds, under its title.
struct TExportColumn {
  TField* Field = nullptr;
  std::string Title;
};

// Whether a field's values can be cells at all (not pictures, nested rows or
// the grouping's level).
bool IsExportable(const TField* field);

// Writes the columns (a title row, then one row per record, from the first;
// a grouped view's group rows are headings, not records, and are left out;
// the cursor comes back) to the file; false (and why) when it could not.
bool ExportDataSetToXlsx(TDataSet& data_set, const std::vector<TExportColumn>& columns,
                         const std::string& file_name, std::string& error);
// The same with the data set's visible fields, by their labels.
bool ExportDataSetToXlsx(TDataSet& data_set, const std::string& file_name, std::string& error);
