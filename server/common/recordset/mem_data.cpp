/*
 * Keeps rows as vectors of variants with one cursor, and a separate pending row between Append and
 * Post. While that row is open, field reads and writes go to it instead of the row under the
 * cursor; Post moves it to the end and puts the cursor on it. Names are resolved to an index
 * without regard to case, and access then passes through Cell and WritableCell, which check the
 * range and choose the row. Reading past the last row gives null, while writing there raises an
 * exception.
 */
#include "server/common/recordset/mem_data.h"

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

TMemData::TMemData(std::string name, std::vector<TMemColumn> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {}

ComPtr<TMemData> TMemData::FromRows(std::vector<TMemColumn> fields, std::vector<std::vector<Variant>> rows,
                                    std::string name) {
  ComPtr<TMemData> d(new TMemData(std::move(name), std::move(fields)));
  d->rows_ = std::move(rows);
  return d;
}

// A name already present returns its index and keeps its old type. A new column widens the held
// rows and an open pending row with nulls, so its index can be used on them at once.
int TMemData::AddColumn(const std::string& name, TFieldTypeCode type_code) {
  int i = FieldIndex(name);
  if (i >= 0) return i;
  fields_.push_back({name, type_code, 0});
  for (auto& r : rows_) r.resize(fields_.size(), Variant::Null());
  if (appending_) pending_.resize(fields_.size(), Variant::Null());
  return static_cast<int>(fields_.size()) - 1;
}

int TMemData::FieldType(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) throw Exception("Campo fora dos limites");
  const TMemColumn& f = fields_[static_cast<size_t>(index)];
  return static_cast<int>(f.Nested ? TFieldTypeCode::Blob : f.TypeCode);
}

const Variant& TMemData::Cell(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size())
    throw Exception("\xCDndice de campo inv\xE1lido: " + std::to_string(index));
  if (appending_) return pending_[static_cast<size_t>(index)];
  // Cell answers by reference, so the null that stands for a missing cell must outlive the call. A
  // row shorter than the field list, which FromRows accepts unchecked, also reads as null beyond
  // its end.
  static const Variant kNull = Variant::Null();
  if (pos_ >= rows_.size()) return kNull;
  const auto& row = rows_[pos_];
  return static_cast<size_t>(index) < row.size() ? row[static_cast<size_t>(index)] : kNull;
}

int TMemData::Require(const std::string& name) {
  int i = FieldIndex(name);
  if (i < 0) throw Exception("Campo '" + name + "' n\xE3o encontrado");
  return i;
}

ComPtr<IorvData> TMemData::GetDataField(const std::string& name) {
  const int i = Require(name);
  const TMemColumn& f = fields_[static_cast<size_t>(i)];
  // A nested record is made only when a pending or current row can hold it; past the end the
  // result is empty. It is stored in the cell, so later calls return the same record.
  if (f.Nested && Cell(i).Type() != VarType::Interface && (appending_ || pos_ < rows_.size()))
    WritableCell(i) = Variant(ComPtr<IInterface>(static_cast<IorvWriteData*>(NewRecord(*f.Nested).get())));
  const Variant& v = Cell(i);
  if (v.Type() != VarType::Interface) return {};
  return Supports<IorvData>(v.AsInterface());
}

Variant TMemData::GetValue(int index) { return Cell(index); }
Variant TMemData::GetValueByName(const std::string& name) { return Cell(Require(name)); }
std::string TMemData::GetText(const std::string& name) {
  const Variant& v = Cell(Require(name));
  return v.Type() == VarType::Interface ? std::string() : VarToStr(v);
}
void TMemData::First() { pos_ = 0; }
std::string TMemData::FieldName(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) throw Exception("Campo fora dos limites");
  return fields_[static_cast<size_t>(index)].Name;
}
int TMemData::FieldIndex(const std::string& name) {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameText(fields_[i].Name, name)) return static_cast<int>(i);
  return -1;
}
bool TMemData::Eof() { return pos_ >= rows_.size(); }
void TMemData::Next() {
  if (pos_ < rows_.size()) ++pos_;
}
bool TMemData::IsDataField(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return false;
  const TMemColumn& f = fields_[static_cast<size_t>(index)];
  if (f.Nested || f.TypeCode == TFieldTypeCode::Blob) return true;
  // For other column types the current cell decides, so the answer can change from row to row.
  return Cell(index).Type() == VarType::Interface;
}

Variant& TMemData::WritableCell(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size())
    throw Exception("\xCDndice de campo inv\xE1lido: " + std::to_string(index));
  if (appending_) return pending_[static_cast<size_t>(index)];
  if (pos_ >= rows_.size()) throw Exception("Nenhum registro corrente");
  auto& row = rows_[pos_];
  // FromRows may have left this row short; without the resize the index could fall outside it.
  row.resize(fields_.size(), Variant::Null());
  return row[static_cast<size_t>(index)];
}

void TMemData::SetValue(int index, const Variant& value) { WritableCell(index) = value; }
void TMemData::SetValueByName(const std::string& name, const Variant& value) { SetValue(Require(name), value); }

// A second Append before Post drops the values set since the first.
void TMemData::Append() {
  appending_ = true;
  pending_.assign(fields_.size(), Variant::Null());
}
void TMemData::Post() {
  if (!appending_) return;
  rows_.push_back(std::move(pending_));
  appending_ = false;
  pending_.clear();
  // With 3 rows held before, the new row has index 3 and so does the cursor.
  pos_ = rows_.size() - 1;
}

std::string TMemData::SaveToString() {
  throw Exception("Este conjunto de dados n\xE3o se grava em texto");
}

void TMemData::AppendFrom(IorvData* source) {
  if (!source) return;
  int n = source->FieldCount();
  std::vector<int> map(static_cast<size_t>(n));
  // Columns are matched by name once, before the walk. A source with B, X copied into A, B gives
  // the map 1, -1: B lands in field 1, X is skipped and A stays null. The source is left at its
  // end, and this set's cursor does not move.
  for (int i = 0; i < n; ++i) map[static_cast<size_t>(i)] = FieldIndex(source->FieldName(i));
  for (source->First(); !source->Eof(); source->Next()) {
    std::vector<Variant> row(fields_.size(), Variant::Null());
    for (int i = 0; i < n; ++i)
      if (map[static_cast<size_t>(i)] >= 0) row[static_cast<size_t>(map[static_cast<size_t>(i)])] = source->GetValue(i);
    rows_.push_back(std::move(row));
  }
}

void TMemData::Clear() {
  rows_.clear();
  pos_ = 0;
  appending_ = false;
}

bool TMemData::Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values, int) {
  if (fields.size() != values.size()) throw Exception("Locate: campos e valores em n\xFAmero diferente");
  std::vector<int> idx;
  for (const auto& f : fields) idx.push_back(Require(f));
  for (size_t r = 0; r < rows_.size(); ++r) {
    bool match = true;
    for (size_t k = 0; k < idx.size() && match; ++k) {
      const Variant& a = rows_[r][static_cast<size_t>(idx[k])];
      const Variant& b = values[k];
      // Null matches only null, and numbers compare by value, so 5 finds 5.0. The rest compares as
      // text without regard to case. The cursor moves only on a match.
      if (a.IsClear() || b.IsClear()) match = a.IsClear() && b.IsClear();
      else if (a.IsNumeric() && b.IsNumeric()) match = a.AsFloat() == b.AsFloat();
      else match = SameText(VarToStr(a), VarToStr(b));
    }
    if (match) {
      pos_ = r;
      return true;
    }
  }
  return false;
}

void TMemData::SetOrderText(const std::string& text) {
  std::vector<int> keys;
  // An unknown name raises here, before a row has moved.
  for (const std::string& name : SplitNameList(text)) keys.push_back(Require(name));
  auto less = [&](const std::vector<Variant>& a, const std::vector<Variant>& b) {
    for (int k : keys) {
      const Variant& x = a[static_cast<size_t>(k)];
      const Variant& y = b[static_cast<size_t>(k)];
      if (x.IsClear() != y.IsClear()) return x.IsClear();  // nulls first
      if (x.IsClear()) continue;
      if (x.IsNumeric() && y.IsNumeric()) {
        if (x.AsFloat() != y.AsFloat()) return x.AsFloat() < y.AsFloat();
      } else {
        int c = AnsiCompareText(VarToStr(x), VarToStr(y));
        if (c) return c < 0;
      }
    }
    return false;
  };
  // Rows equal on every key keep their present order, so sorting by one column and then by another
  // leaves the first as the tie-breaker. The cursor goes to the first row and does not follow the
  // row it stood on.
  std::stable_sort(rows_.begin(), rows_.end(), less);
  pos_ = 0;
}
