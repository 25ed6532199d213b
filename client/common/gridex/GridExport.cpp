// The spreadsheet export.
#include "client/common/gridex/GridExport.h"

bool ExportDataSetToXlsx(TDataSet&, const std::string&, std::string& error) {
  error = "not available";
  return false;
}
