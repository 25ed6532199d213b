#pragma once
// The spreadsheet export of a grid's data set: an .xlsx file whose cells are
// data (texts stay texts whatever they start with, numbers are numbers,
// dates are dated numbers; never formulas).
#include <string>

class TDataSet;

// Writes the data set's visible fields (a title row of their labels, then
// one row per record, from the first; the cursor comes back) to the file;
// false (and why) when it could not.
bool ExportDataSetToXlsx(TDataSet& data_set, const std::string& file_name, std::string& error);
