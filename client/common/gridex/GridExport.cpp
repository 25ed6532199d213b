/*
 * Writes a dataset to an .xlsx file through libxlsxwriter. The shorter ExportDataSetToXlsx picks
 * the columns and calls the longer one, which writes a heading row, walks the records with the
 * controls disabled and then puts the cursor back. TSheet turns each field into a typed cell and
 * keeps the first error, which ends the walk. Closing the workbook produces the file and frees the
 * book with its sheet and formats, so it is done after a failed write too. Failing to load the
 * library, create the book or write it returns false with a message in `error`.
 */
#include "client/common/gridex/GridExport.h"

#include <locale.h>
#include <xlsxwriter.h>

#include <vector>

#include "platform/rtl/lazy_library.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"

namespace {

// libxlsxwriter, opened at the first export.
#define ORV_XLSX_CALLS(X) X(format_set_num_format) X(lxw_strerror) X(workbook_add_format) X(workbook_add_worksheet) X(workbook_close) X(workbook_new_opt) X(worksheet_write_boolean) X(worksheet_write_number) X(worksheet_write_string)
ORV_LAZY_LIBRARY(TXlsx, Xlsx, ORV_XLSXWRITER_SONAME, ORV_XLSX_CALLS)

// A spreadsheet cell holds at most this many characters.
constexpr size_t kMaxCellText = 32767;

// UTF-8 text cut to the cell's limit without splitting a character.
std::string CellText(const std::string& text) {
  std::string utf8 = Cp1252ToUtf8(text);
  size_t chars = 0, at = 0;
  while (at < utf8.size()) {
    // Tested before the next character is counted, so a text of exactly 32767 characters stays
    // whole and a longer one is cut where character 32768 begins.
    if (chars == kMaxCellText) {
      utf8.resize(at);
      break;
    }
    // One lead byte and the continuation bytes after it make one character: "\xE3" becomes the two
    // bytes C3 A3 and counts once.
    ++at;
    while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  return utf8;
}

std::string FailureText(const std::string& file_name, const std::string& reason) {
  return "N\xE3o foi poss\xEDvel gravar o arquivo " + file_name + " (" + reason + ")";
}
std::string FailureText(const std::string& file_name, lxw_error e) { return FailureText(file_name, Xlsx().lxw_strerror(e)); }

struct TSheet {
  lxw_worksheet* Sheet;
  lxw_format *Date, *Time, *Stamp;
  lxw_error Error = LXW_NO_ERROR;

  void Check(lxw_error e) {
    // Later results never replace the first failure, so the message names the original cause.
    if (Error == LXW_NO_ERROR) Error = e;
  }
  void Text(lxw_row_t row, lxw_col_t col, const std::string& text) {
    Check(Xlsx().worksheet_write_string(Sheet, row, col, CellText(text).c_str(), nullptr));
  }
  // A value is written as what it is: a text never becomes a formula.
  void Value(lxw_row_t row, lxw_col_t col, TField* f) {
    // A null leaves the cell blank instead of writing 0, false or an empty text.
    if (f->IsNull()) return;
    switch (f->DataType()) {
      case TFieldType::ftInteger:
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency: Check(Xlsx().worksheet_write_number(Sheet, row, col, f->AsFloat(), nullptr)); break;
      case TFieldType::ftBoolean: Check(Xlsx().worksheet_write_boolean(Sheet, row, col, f->AsBoolean(), nullptr)); break;
      // Dates and times are written as plain numbers, and the format alone makes them readable:
      // 0.5 shows as 12:00:00 under the time format.
      case TFieldType::ftDate: Check(Xlsx().worksheet_write_number(Sheet, row, col, f->AsDateTime().Value, Date)); break;
      case TFieldType::ftTime: Check(Xlsx().worksheet_write_number(Sheet, row, col, f->AsDateTime().Value, Time)); break;
      case TFieldType::ftDateTime:
        Check(Xlsx().worksheet_write_number(Sheet, row, col, f->AsDateTime().Value, Stamp));
        break;
      default: Text(row, col, f->AsString()); break;
    }
  }
};

// The C library's numeric locale of this thread set to "C" while it lives:
// the sheet's numbers are written with printf, and the file format knows
// only the decimal point, whatever the user's language.
class TPointNumbers {
public:
  TPointNumbers() : c_(newlocale(LC_ALL_MASK, "C", nullptr)) {
    // uselocale changes the calling thread alone. If newlocale fails, the locale stays as it was
    // and the destructor has nothing to undo.
    if (c_) before_ = uselocale(c_);
  }
  ~TPointNumbers() {
    if (!c_) return;
    // The thread must leave the locale before it is freed.
    uselocale(before_);
    freelocale(c_);
  }
  // A copy would free the same locale twice.
  TPointNumbers(const TPointNumbers&) = delete;
  TPointNumbers& operator=(const TPointNumbers&) = delete;

private:
  locale_t c_;
  locale_t before_ = LC_GLOBAL_LOCALE;
};

}  // namespace

bool IsExportable(const TField* field) {
  // "_level" marks the group rows of a grouped view and is not data of the records; its name is
  // matched without regard to case.
  if (!field || SameText(field->FieldName(), "_level")) return false;
  switch (field->DataType()) {
    case TFieldType::ftBlob:
    case TFieldType::ftDataSet:
    case TFieldType::ftUnknown: return false;
    default: return true;
  }
}

bool ExportDataSetToXlsx(TDataSet& data_set, const std::string& file_name, std::string& error) {
  std::vector<TExportColumn> columns;
  // Visibility is checked here and not in the longer overload, so a caller with its own column
  // list can export hidden fields.
  for (int32_t i = 0; i < data_set.FieldCount(); ++i)
    if (TField* f = data_set.Fields(i); f->Visible && IsExportable(f)) columns.push_back({f, f->DisplayLabel()});
  return ExportDataSetToXlsx(data_set, columns, file_name, error);
}

bool ExportDataSetToXlsx(TDataSet& data_set, const std::vector<TExportColumn>& columns,
                         const std::string& file_name, std::string& error) {
  try {
    // Loads the library up front, so that a missing one becomes an error message before anything
    // is created.
    Xlsx();
  } catch (const ELazyLibraryError& e) {
    error = FailureText(file_name, e.Message());
    return false;
  }
  const std::string path = SysFileName(file_name);
  // Has to live until workbook_close has returned, because numbers are still formatted while the
  // file is put together.
  TPointNumbers point;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to a temporary file as they are written
  lxw_workbook* book = Xlsx().workbook_new_opt(path.c_str(), &options);
  if (!book) {
    error = FailureText(file_name, LXW_ERROR_CREATING_XLSX_FILE);
    return false;
  }
  TSheet out{Xlsx().workbook_add_worksheet(book, nullptr), Xlsx().workbook_add_format(book), Xlsx().workbook_add_format(book),
             Xlsx().workbook_add_format(book)};
  Xlsx().format_set_num_format(out.Date, "dd/mm/yyyy");
  Xlsx().format_set_num_format(out.Time, "hh:mm:ss");
  Xlsx().format_set_num_format(out.Stamp, "dd/mm/yyyy hh:mm:ss");

  std::vector<TField*> fields;
  for (const TExportColumn& c : columns) {
    if (!IsExportable(c.Field)) continue;
    // The column number is the count of fields kept so far, so a skipped column leaves no gap: of
    // name, blob and date, the date lands in column 1.
    out.Text(0, lxw_col_t(fields.size()), c.Title);
    fields.push_back(c.Field);
  }

  // An inactive dataset gives a file with the headings alone.
  if (data_set.Active()) {
    data_set.DisableControls();
    const TBookmark keep = data_set.GetBookmark();
    // Runs at the end of this block, before the workbook is closed, and also when reading a field
    // throws.
    TScopeExit back([&] {
      if (!keep.empty()) data_set.GotoBookmark(keep);
      data_set.EnableControls();
    });
    // A grouped view's group rows (their "_level" set) are headings of the
    // grid, not records: only the data rows are written.
    TField* level = data_set.FindField("_level");
    // Row 0 holds the headings. In constant-memory mode a row can't be revisited once a later one
    // is begun, so rows are written strictly downwards.
    lxw_row_t row = 1;
    for (data_set.First(); !data_set.Eof() && out.Error == LXW_NO_ERROR; data_set.Next()) {
      // Skipped before `row` advances, so group rows leave no blank lines in the sheet.
      if (level && !level->IsNull()) continue;
      for (size_t c = 0; c < fields.size(); ++c) out.Value(row, lxw_col_t(c), fields[c]);
      ++row;
    }
  }
  const lxw_error written = Xlsx().workbook_close(book);
  // The result of closing counts when all the writes went well; otherwise the earlier error is
  // reported.
  if (out.Error == LXW_NO_ERROR) out.Error = written;
  if (out.Error != LXW_NO_ERROR) {
    error = FailureText(file_name, out.Error);
    return false;
  }
  return true;
}
