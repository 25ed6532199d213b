// Grouping of TorvRecordset: one pass over the rows sorted by the key columns
// (control break), with aggregate columns, pivot columns spread into text
// arrays or numeric columns, and level-break rows; grouping in place and back.
#include "server/common/recordset/orvRecordsetGroup.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRowLocator.h"

// --- aggregate functions -------------------------------------------------------------

void TRankAggregateFunction::Accumulate(const Variant& Value) {
  const std::string* text = Value.StringPtr();
  if (Value.IsClear() || (text && text->empty())) {
    null_ = true;
  } else {
    null_ = false;
    if (VarToStr(Value) != VarToStr(previous_)) ++rank_;
  }
  previous_ = Value;
}

void TRankAggregateFunction::Reset() {
  rank_ = 0;
  null_ = false;
  previous_ = Variant();
}

void TRankAggregateFunction::GetResult(Variant& Value) {
  Value = null_ ? Variant::Null() : Variant(rank_);
}

void TRSumAggregateFunction::Accumulate(const Variant& Value) {
  if (!Value.IsClear()) sum_ += Value.AsFloat();
}

// --- pivots ---------------------------------------------------------------------------

int TPivotList::Compare(const std::vector<std::string>& A, const std::vector<std::string>& B) const {
  for (size_t i = 0; i < A.size() && i < B.size(); ++i) {
    const std::string &a = A[i], &b = B[i];
    if (a.empty() || b.empty()) {
      if (a.empty() && b.empty()) continue;
      return a.empty() ? -1 : 1;
    }
    int c = CompareSlots((*comparers_)[i], a, b) * (*directions_)[i];
    if (c) return c;
  }
  return 0;
}

int32_t TPivotList::Lookup(const std::vector<std::string>& Values, bool& Found) const {
  int32_t lo = 0, hi = Count();
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    int c = Compare(items_[static_cast<size_t>(mid)]->Values, Values);
    if (c == 0) {
      Found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  Found = false;
  return lo;
}

int32_t TPivotList::Add(const std::vector<std::string>& Values) {
  bool found;
  int32_t at = Lookup(Values, found);
  if (!found) {
    auto item = std::make_unique<TPivotItem>();
    item->Values = Values;
    items_.insert(items_.begin() + at, std::move(item));
  }
  return at;
}

TPivotMap::TPivotMap(std::vector<TSlotCompare> Comparers, std::vector<int32_t> Directions)
    : comparers_(std::move(Comparers)), directions_(std::move(Directions)) {
  trie_.CaseSensitive = true;
  trie_.OwnsValues = true;
  trie_.FreeObject = [](void* Value) { delete static_cast<TPivotList*>(Value); };
}

TPivotMap::~TPivotMap() = default;

void TPivotMap::Add(std::string_view RowKey, const std::vector<std::string>& Values) {
  TPivotList* list = Find(RowKey);
  if (!list) {
    list = new TPivotList(&comparers_, &directions_);
    trie_.Add(RowKey, list);
  }
  list->Add(Values);
}

TPivotList* TPivotMap::Find(std::string_view RowKey) const {
  void* v = nullptr;
  return trie_.Find(RowKey, v) ? static_cast<TPivotList*>(v) : nullptr;
}

std::string FloatsText(const std::vector<double>& Values) {
  std::string s;
  for (double v : Values) s += "\"" + FloatToStr(v) + "\" ";
  return s;
}

std::string TextsText(const std::vector<std::string>& Values) {
  std::string s;
  for (const auto& v : Values) s += "\"" + v + "\" ";
  return s;
}

// --- column descriptions -------------------------------------------------------------

namespace {

enum TGroupKind : int {
  gkKey = 0,
  gkPivotRowKey = 1,
  gkPivot = 2,
  gkSum = 3,
  gkMin = 4,
  gkMax = 5,
  gkAvg = 6,
  gkCount = 7,
  gkFirst = 8,
  gkLast = 9,
  gkNullDup = 10,
};

int AggregateKind(const std::string& Func) {
  static const std::pair<const char*, int> kinds[] = {
      {"SUM", gkSum},     {"AVG", gkAvg},     {"MIN", gkMin},   {"MAX", gkMax},   {"COUNT", gkCount},
      {"FIRST", gkFirst}, {"LAST", gkLast},   {"NULLDUP", gkNullDup}, {"RANK", gkFirst}, {"DRANK", gkFirst},
  };
  for (const auto& [name, kind] : kinds)
    if (Func == name) return kind;
  return -1;
}

// Position of " as " (any case) in Text, or npos.
size_t FindAs(const std::string& Text) {
  std::string upper = AnsiUpperCase(Text);
  return upper.find(" AS ");
}

struct TColumnSpec {
  int Kind = gkKey;
  std::string Field;
  std::string Alias;
};

TColumnSpec ParseColumn(const std::string& Item) {
  TColumnSpec c;
  std::string spec = Trim(Item);
  size_t as = FindAs(spec);
  if (as != std::string::npos) {
    c.Alias = Trim(spec.substr(as + 4));
    spec = Trim(spec.substr(0, as));
  }
  size_t open = Item.find('(');
  if (open == std::string::npos || open >= spec.size()) {
    c.Field = spec;
    return c;
  }
  std::string func = AnsiUpperCase(Trim(Item.substr(0, open)));
  c.Field = Trim(spec.substr(open + 1, spec.size() - open - 2));
  int kind = AggregateKind(func);
  c.Kind = kind < 0 ? gkKey : kind;  // an unknown function groups by its field
  return c;
}

bool ContainsName(const std::vector<std::string>& Names, const std::string& Name) {
  return std::any_of(Names.begin(), Names.end(), [&](const std::string& n) { return SameText(Trim(n), Name); });
}

// Field name, direction and alias of a pivot column.
struct TPivotSpec {
  std::string Field;
  std::string Alias;
  int32_t Direction = 1;
};

TPivotSpec ParsePivot(const std::string& Item) {
  TPivotSpec p;
  std::string spec = Trim(Item);
  size_t as = FindAs(spec);
  if (as != std::string::npos) {
    p.Alias = Trim(spec.substr(as + 4));
    spec = Trim(spec.substr(0, as));
  }
  if (StripDescending(spec)) p.Direction = -1;
  p.Field = Trim(spec);
  return p;
}

struct TGroupEntry {
  int Kind = gkKey;
  int32_t Source = -1;
  int32_t Output = -1;
  int32_t Extra = -1;
  int32_t PivotNumber = -1;
  bool Text = false;
  std::string OutputName;
  // accumulation
  double Acc = 0;
  int64_t Count = 0;
  bool Have = false;
  std::string Held;
  std::string PreviousHeld;
  std::vector<double> CellAcc;
  std::vector<std::string> CellText;
  std::vector<int64_t> CellCount;
  std::vector<uint8_t> CellHave;
  // FIELD_ columns, and the value of the first pivot column each stands for
  std::vector<int32_t> FieldColumns;
  std::vector<std::string> FieldValues;

  bool IsKey() const { return Kind == gkKey || Kind == gkPivotRowKey; }
  void Reset() {
    Acc = 0;
    Count = 0;
    Have = false;
    CellAcc.clear();
    CellText.clear();
    CellCount.clear();
    CellHave.clear();
    if (Kind >= gkSum && !(Text && Kind != gkNullDup)) Held.clear();
  }
  void SizeCells(size_t N) {
    if (CellAcc.size() >= N) return;
    CellAcc.resize(N, 0);
    CellText.resize(N);
    CellCount.resize(N, 0);
    CellHave.resize(N, 0);
  }
};

bool NumericAggregateLetter(char Letter) {
  return Letter == 'N' || Letter == 'M' || Letter == 'D' || Letter == 'H' || Letter == 'T';
}

// Letters whose values are held as bytes (compared and written as they are).
bool TextLetter(char Letter) { return !NumericAggregateLetter(Letter) && Letter != '+'; }

// One value into a text accumulator (held bytes) by kind.
void AccumulateText(int Kind, std::string& Held, int64_t& Count, bool& Have, const std::string& Value, bool Null) {
  switch (Kind) {
    case gkMin:
    case gkMax:
      if (Null) return;
      if (!Have || (Kind == gkMin ? Value < Held : Value > Held)) Held = Value;
      Have = true;
      ++Count;
      return;
    case gkFirst:
      if (!Have) Held = Null ? std::string() : Value;
      Have = true;
      ++Count;
      return;
    case gkLast:
      Held = Null ? std::string() : Value;
      Have = true;
      ++Count;
      return;
    case gkCount:
      if (!Null) ++Count;
      return;
    case gkNullDup:
      if (Null) return;
      if (!Have || Value != Held) {
        Held = Value;
        ++Count;
      }
      Have = true;
      return;
    default: return;
  }
}

// One value into a numeric accumulator by kind.
void AccumulateNumber(int Kind, double& Acc, int64_t& Count, bool& Have, std::string& Held, bool Null, double Value) {
  switch (Kind) {
    case gkSum:
    case gkAvg:
      if (Null) return;
      Acc += Value;
      Have = true;
      ++Count;
      return;
    case gkMin:
    case gkMax:
      if (Null) return;
      if (!Have || (Kind == gkMin ? Value < Acc : Value > Acc)) Acc = Value;
      Have = true;
      ++Count;
      return;
    case gkFirst:
      if (!Null && !Have) {
        Acc = Value;
        Have = true;
      }
      ++Count;
      return;
    case gkLast:
      if (!Null) {
        Acc = Value;
        Have = true;
      }
      ++Count;
      return;
    case gkCount:
      if (!Null) ++Count;
      return;
    case gkNullDup: {
      if (Null) return;
      std::string text = FloatToStr(Value);
      if (!Have || text != Held) {
        Held = text;
        Acc = Value;
        ++Count;
      }
      Have = true;
      return;
    }
    default: return;
  }
}

}  // namespace

// --- Group ----------------------------------------------------------------------------

std::unique_ptr<TPivotMap> TorvRecordset::BuildPivotMap(const std::vector<std::string>& RowKeys,
                                                        const std::vector<std::string>& PivotColumns) {
  std::vector<TSlotCompare> comparers;
  std::vector<int32_t> directions, pivotFields, keyFields;
  for (const auto& item : PivotColumns) {
    TPivotSpec p = ParsePivot(item);
    int32_t fi = FieldIndex(p.Field);
    if (fi < 0) throw Exception("Field not found in group()");
    TSlotCompare cmp = SlotComparerOf(fields_[fi].Letter, fields_[fi].Decimals);
    if (cmp == TSlotCompare::None) throw Exception("Unsuported field type in orvStream.TorvRecordset");
    comparers.push_back(cmp);
    directions.push_back(p.Direction);
    pivotFields.push_back(fi);
  }
  for (const auto& name : RowKeys) {
    int32_t fi = FieldIndex(Trim(name));
    if (fi < 0) throw Exception("Field not found in group()");
    keyFields.push_back(fi);
  }
  auto map = std::make_unique<TPivotMap>(std::move(comparers), std::move(directions));
  const int32_t saved = current_;
  std::string rowKey;
  std::vector<std::string> values(pivotFields.size());
  for (int32_t row = 0; row < count_; ++row) {
    SetRecNo(row);
    rowKey.clear();
    for (size_t k = 0; k < keyFields.size(); ++k) {
      if (k) rowKey += '\t';
      if (!IsFieldNull(keyFields[k])) rowKey += GetFieldData(keyFields[k]);
    }
    for (size_t p = 0; p < pivotFields.size(); ++p)
      values[p] = IsFieldNull(pivotFields[p]) ? std::string() : GetFieldData(pivotFields[p]);
    map->Add(rowKey, values);
  }
  SetRecNo(saved);
  return map;
}

std::string TorvRecordset::PivotListText(const TPivotList& List, int32_t Column, int32_t Field) const {
  std::string s;
  for (int32_t i = 0; i < List.Count(); ++i) {
    const std::string& v = List.Item(i).Values[static_cast<size_t>(Column)];
    if (v.empty())
      s += "\"\" ";
    else
      s += "\"" + VarToStr(DataToVariant(v, Field)) + "\" ";
  }
  return s;
}

// What one Group call works with: its options, the column map, the result
// and, during the pass, the pivot list of the current row.
struct TorvRecordset::TGroupPass {
  bool KeepStructure = false, WithLevelRows = false, PivotFieldColumns = false, WithLevel = false,
       KeepDetail = false, NullDupColumns = false, PlainCalculatedFields = false;
  std::vector<std::string> Columns;
  std::vector<TPivotSpec> Pivots;
  std::vector<std::string> PivotColumns;
  std::vector<std::string> RowKeys;
  std::vector<int32_t> RowKeyFields;
  std::vector<TGroupEntry> Map;
  std::vector<std::string> SortNames;  // the key columns' field names
  bool KeepLongForPass = false;
  std::unique_ptr<TorvRecordset> Result;
  std::unique_ptr<TPivotMap> PivotMap;
  const TPivotList* List = nullptr;
  int32_t LevelField = -1;

  int32_t Entries() const { return static_cast<int32_t>(Map.size()); }
  bool LevelRows() const { return WithLevelRows || (KeepDetail && WithLevel); }
  int32_t Top() const { return KeepDetail ? Entries() - 1 : Entries() - 2; }
};

// The row's value of a field as the pass compares and holds it: its bytes,
// empty for null.
const std::string& TorvRecordset::GroupValueOf(int32_t Field) {
  static const std::string none;
  return IsFieldNull(Field) ? none : GetFieldData(Field);
}

// A numeric field's value as the aggregates add it (date-time letters count as
// their number of days).
double TorvRecordset::GroupNumberOf(int32_t Field) { return FieldAsFloat(Field); }

// 1. The column map, with the checks that come before any row is read.
void TorvRecordset::GroupColumnMap(TGroupPass& P) {
  std::vector<std::string> pivotNames;
  for (const auto& p : P.Pivots) pivotNames.push_back(p.Field);
  for (const auto& item : P.Columns) {
    if (ContainsName(pivotNames, Trim(item))) continue;
    TColumnSpec c = ParseColumn(item);
    TGroupEntry e;
    e.Kind = c.Kind;
    e.Source = FieldIndex(c.Field);
    e.OutputName = c.Alias.empty() ? c.Field : c.Alias;
    if (e.Kind == gkKey) {
      if (e.Source < 0) throw Exception("Field not found in group()");
      if (ContainsName(P.RowKeys, c.Field)) e.Kind = gkPivotRowKey;
    }
    if (e.Source >= 0) {
      const TorvFieldInfo& f = fields_[e.Source];
      e.Text = TextLetter(f.Letter);
      if ((e.Kind == gkSum || e.Kind == gkAvg) && !NumericAggregateLetter(f.Letter))
        throw Exception("Aggregate operations not allowed on non-numeric l_fields: " + f.Name);
      if ((e.Kind == gkFirst || e.Kind == gkLast) && f.Long) P.KeepLongForPass = true;
    }
    P.Map.push_back(std::move(e));
  }
  for (size_t p = 0; p < P.Pivots.size(); ++p) {
    TGroupEntry e;
    e.Kind = gkPivot;
    e.Source = FieldIndex(P.Pivots[p].Field);
    if (e.Source < 0) throw Exception("Field not found in group()");
    if (SlotComparerOf(fields_[e.Source].Letter, fields_[e.Source].Decimals) == TSlotCompare::None)
      throw Exception("Unsuported field type in orvStream.TorvRecordset");
    e.PivotNumber = static_cast<int32_t>(p);
    e.OutputName = P.Pivots[p].Alias.empty() ? P.Pivots[p].Field : P.Pivots[p].Alias;
    e.Text = true;
    P.Map.push_back(std::move(e));
  }
  for (const auto& k : P.RowKeys) {
    int32_t fi = FieldIndex(k);
    if (fi < 0) throw Exception("Field not found in group()");
    P.RowKeyFields.push_back(fi);
  }
  for (const auto& e : P.Map)
    if (e.IsKey()) P.SortNames.push_back(fields_[e.Source].Name);
}

// 6. The result's definitions: mapped (or all) columns, NULLDUP_, ARRAY_ and
// FIELD_ columns, then "_LEVEL".
void TorvRecordset::GroupDefinitions(TGroupPass& P) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  if (defs_) {
    defs->TypeName = defs_->TypeName;
    defs->LibraryName = defs_->LibraryName;
    defs->Kind = defs_->Kind;
    defs->MethodType = defs_->MethodType;
    defs->Caption = defs_->Caption;
    defs->TypeByte = defs_->TypeByte;
  }
  auto addText = [&](const std::string& Name, uint16_t Flags) {
    TORVSymbolDef* d = defs->AddSymbol(Name);
    d->SetTypeLetter('A');
    d->SetSize(8190);
    d->Flags = Flags;
  };
  if (P.KeepStructure) {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      TORVSymbolDef* d = defs->AddCopy(*fields_[i].Def);
      if (P.PlainCalculatedFields) d->CalcText.clear();
    }
  } else {
    for (auto& e : P.Map) {
      if (e.Source < 0) continue;
      TORVSymbolDef* d = defs->AddSymbol(e.OutputName);
      d->Assign(*fields_[e.Source].Def, false);
      d->SetStoredNested(nullptr);
      if (P.PlainCalculatedFields) d->CalcText.clear();
    }
  }
  if (P.NullDupColumns)
    for (auto& e : P.Map)
      if (e.Kind == gkNullDup) addText("NULLDUP_" + e.OutputName, 1);
  if (!P.Pivots.empty()) {
    for (auto& e : P.Map)
      if (e.Kind >= gkPivot) addText("ARRAY_" + e.OutputName, P.PivotFieldColumns ? 0 : 1);
  }
  const TPivotList* emptyKeyList = P.PivotMap ? P.PivotMap->Find("") : nullptr;
  std::vector<std::string> firstValues;  // distinct values of the first pivot column, in pivot order
  if (P.PivotFieldColumns && P.RowKeys.empty() && emptyKeyList) {
    for (int32_t i = 0; i < emptyKeyList->Count(); ++i) {
      const std::string& v = emptyKeyList->Item(i).Values[0];
      if (firstValues.empty() || firstValues.back() != v) firstValues.push_back(v);
    }
  }
  const int32_t firstPivotField = P.Pivots.empty() ? -1 : FieldIndex(P.Pivots[0].Field);
  auto valueText = [&](const std::string& v) {
    return v.empty() ? std::string() : VarToStr(DataToVariant(v, firstPivotField));
  };
  if (!firstValues.empty()) {
    defs->Rebuild();  // the decimals below are read from the columns made so far
    for (auto& e : P.Map) {
      if (e.Kind < gkSum || e.Source < 0) continue;
      int out = defs->IndexOf(e.OutputName);
      if (out < 0) out = defs->IndexOf(fields_[e.Source].Name);
      uint8_t decimals = out >= 0 ? defs->GetItem(out)->Decimals : 0;
      for (const auto& v : firstValues) {
        std::string text = valueText(v);
        TORVSymbolDef* d = defs->AddSymbol("FIELD_" + e.OutputName + "_" + text);
        d->SetTypeLetter('N');
        d->SetSize(8);
        d->Decimals = decimals;
        d->Flags = 1;
        d->SetCaption(text);
        e.FieldValues.push_back(v);
      }
    }
  }
  const bool levelColumn = P.WithLevel || P.WithLevelRows;
  if (levelColumn) {
    defs->Rebuild();
    if (defs->IndexOf("_LEVEL") < 0) {
      TORVSymbolDef* d = defs->AddSymbol("_LEVEL");
      d->SetTypeLetter('N');
      d->SetSize(8);
      d->Flags = 0;
    }
  }
  defs->Rebuild();
  TorvRecordset& result = *P.Result;
  result.SetDefinitions(std::move(defs));
  for (auto& e : P.Map) {
    if (e.Source >= 0) {
      e.Output = result.FieldIndex(e.OutputName);
      if (e.Output < 0) e.Output = result.FieldIndex(fields_[e.Source].Name);
    }
    if (P.NullDupColumns && e.Kind == gkNullDup) e.Extra = result.FieldIndex("NULLDUP_" + e.OutputName);
    if (!P.Pivots.empty() && e.Kind >= gkPivot) e.Extra = result.FieldIndex("ARRAY_" + e.OutputName);
    for (const auto& v : e.FieldValues) e.FieldColumns.push_back(result.FieldIndex("FIELD_" + e.OutputName + "_" + valueText(v)));
  }
  P.LevelField = levelColumn ? result.FieldIndex("_LEVEL") : -1;
}

namespace {

// The cells of a text entry as texts; a NULLDUP cell that saw two values is empty.
std::vector<std::string> CellTexts(const TorvRecordset& Source, const TGroupEntry& e) {
  std::vector<std::string> texts(e.CellText.size());
  for (size_t c = 0; c < texts.size(); ++c) {
    if (e.Kind == gkNullDup && e.CellCount[c] != 1) continue;
    if (!e.Text) texts[c] = e.CellText[c];
    else if (!e.CellText[c].empty()) texts[c] = VarToStr(Source.DataToVariant(e.CellText[c], e.Source));
  }
  return texts;
}

// An aggregate entry's value in the group's row, and its pivot cells' values
// in its extra column.
void EmitAggregate(const TorvRecordset& Source, TorvRecordset& Result, TGroupEntry& e) {
  if (e.Kind == gkAvg) {
    for (size_t c = 0; c < e.CellAcc.size(); ++c)
      if (e.CellCount[c] > 0) e.CellAcc[c] /= static_cast<double>(e.CellCount[c]);
    if (e.Extra >= 0) Result.SetFieldVariant(e.Extra, FloatsText(e.CellAcc));
    // A group without values keeps the accumulator's zero.
    Result.SetFieldVariant(e.Output, Variant(e.Count > 0 ? e.Acc / static_cast<double>(e.Count) : e.Acc));
  } else if (e.Kind == gkNullDup) {
    // A value only when every non-null value of the group is the same.
    bool single = e.Count == 1;
    if (!single)
      Result.SetFieldNull(e.Output);
    else if (e.Text)
      Result.SetFieldBytes(e.Output, e.Held);
    else
      Result.SetFieldVariant(e.Output, Variant(e.Acc));
    if (e.Extra >= 0) {
      // Without pivot columns the group is the one cell.
      std::vector<std::string> texts = CellTexts(Source, e);
      if (e.CellText.empty())
        texts.push_back(!single ? std::string() : e.Text ? VarToStr(Source.DataToVariant(e.Held, e.Source)) : e.Held);
      Result.SetFieldVariant(e.Extra, TextsText(texts));
    }
  } else if (e.Kind == gkCount) {
    Result.SetFieldVariant(e.Output, Variant(static_cast<int64_t>(e.Count)));
    if (e.Extra >= 0) {
      std::vector<double> counts(e.CellCount.begin(), e.CellCount.end());
      Result.SetFieldVariant(e.Extra, FloatsText(counts));
    }
  } else if (e.Text) {
    Result.SetFieldBytes(e.Output, e.Held);
    if (e.Extra >= 0) Result.SetFieldVariant(e.Extra, TextsText(CellTexts(Source, e)));
  } else {
    // The accumulator, zero for a group without values.
    if (e.Extra >= 0) Result.SetFieldVariant(e.Extra, FloatsText(e.CellAcc));
    Result.SetFieldVariant(e.Output, Variant(e.Acc));
  }
}

// An aggregate entry's sums over the pivot cells of each value of a pivot
// field, in that value's column (left null where no cell had a value).
void EmitFieldColumns(TorvRecordset& Result, const TGroupEntry& e, const TPivotList& List) {
  std::vector<double> sums(e.FieldColumns.size(), 0);
  std::vector<bool> any(e.FieldColumns.size(), false);
  for (int32_t c = 0; c < List.Count() && static_cast<size_t>(c) < e.CellAcc.size(); ++c) {
    auto at = std::find(e.FieldValues.begin(), e.FieldValues.end(), List.Item(c).Values[0]);
    if (at == e.FieldValues.end() || !e.CellHave[static_cast<size_t>(c)]) continue;
    size_t k = static_cast<size_t>(at - e.FieldValues.begin());
    sums[k] += e.Kind == gkCount ? static_cast<double>(e.CellCount[static_cast<size_t>(c)])
                                 : e.CellAcc[static_cast<size_t>(c)];
    any[k] = true;
  }
  for (size_t k = 0; k < e.FieldColumns.size(); ++k)
    if (e.FieldColumns[k] >= 0 && any[k]) Result.SetFieldVariant(e.FieldColumns[k], Variant(sums[k]));
}

}  // namespace

// The row of a group that ended: its keys, pivot texts, aggregates and level.
void TorvRecordset::GroupEmitRow(TGroupPass& P) {
  TorvRecordset& result = *P.Result;
  result.Append();
  for (auto& e : P.Map) {
    if (e.IsKey()) {
      if (e.Output >= 0) result.SetFieldBytes(e.Output, e.Held);
      continue;
    }
    if (e.Kind == gkPivot) {
      if (e.Extra >= 0) result.SetFieldVariant(e.Extra, P.List ? PivotListText(*P.List, e.PivotNumber, e.Source) : "");
      continue;
    }
    if (e.Output < 0) continue;
    EmitAggregate(*this, result, e);
    if (!e.FieldColumns.empty() && P.List) EmitFieldColumns(result, e, *P.List);
  }
  if (P.LevelField >= 0) result.SetFieldVariant(P.LevelField, Variant(P.Entries() - 1));
  result.PostAppended();
}

// The level rows of the levels a break closes (every level at the end), the
// deepest first, each with the keys of its group.
void TorvRecordset::GroupEmitLevelRows(TGroupPass& P, int32_t BreakColumn, bool AtEnd) {
  const int32_t top = P.Top();
  if (!P.LevelRows() || P.LevelField < 0 || !(AtEnd || (BreakColumn >= 0 && BreakColumn <= top))) return;
  TorvRecordset& result = *P.Result;
  const int32_t bottom = AtEnd ? 0 : BreakColumn;
  for (int32_t level = top; level >= bottom; --level) {
    result.Append();
    result.SetFieldVariant(P.LevelField, Variant(level));
    if (P.WithLevelRows)
      for (int32_t k = 0; k <= level && k < P.Entries(); ++k) {
        const TGroupEntry& e = P.Map[static_cast<size_t>(k)];
        if (e.Output >= 0) result.SetFieldBytes(e.Output, e.PreviousHeld);
      }
    result.PostAppended();
  }
}

// The group that ended: its row (unless the detail rows were copied) and the
// level rows that close it.
void TorvRecordset::GroupEmit(TGroupPass& P, int32_t BreakColumn, bool AtEnd) {
  if (P.WithLevelRows)
    for (auto& e : P.Map) e.PreviousHeld = e.Held;
  if (!P.KeepDetail) GroupEmitRow(P);
  GroupEmitLevelRows(P, BreakColumn, AtEnd);
}

// Accumulates the loaded row into the aggregate entries (and into Cell, the
// row's pivot cell, when there are pivot columns).
void TorvRecordset::GroupAccumulate(TGroupPass& P, int32_t Cell) {
  for (auto& e : P.Map) {
    if (e.Kind < gkSum || e.Source < 0) continue;
    const bool null = IsFieldNull(e.Source);
    if (Cell >= 0) e.SizeCells(static_cast<size_t>(P.List->Count()));
    if (e.Text) {
      const std::string& v = GroupValueOf(e.Source);
      AccumulateText(e.Kind, e.Held, e.Count, e.Have, v, null);
      if (Cell >= 0) {
        const size_t c = static_cast<size_t>(Cell);
        bool have = e.CellHave[c];
        AccumulateText(e.Kind, e.CellText[c], e.CellCount[c], have, v, null);
        e.CellHave[c] = have;
      }
    } else {
      const double v = null ? 0 : GroupNumberOf(e.Source);
      AccumulateNumber(e.Kind, e.Acc, e.Count, e.Have, e.Held, null, v);
      if (Cell >= 0) {
        const size_t c = static_cast<size_t>(Cell);
        bool have = e.CellHave[c];
        AccumulateNumber(e.Kind, e.CellAcc[c], e.CellCount[c], have, e.CellText[c], null, v);
        e.CellHave[c] = have;
      }
    }
  }
}

// 5, 7, 8. Sorts the source by the keys and runs one control-break pass.
void TorvRecordset::GroupScanSorted(TGroupPass& P) {
  Order(P.SortNames, true);
  if (TorvBufferedStream* dataBuffer = BufferedUnder(data_.get())) dataBuffer->SetBufferSize(1024);

  const int32_t entries = P.Entries();
  std::string rowKey, lastRowKey;
  bool haveRowKey = false;
  std::vector<std::string> pivotValues(P.Pivots.size());
  const int32_t n = count_;
  if (n > 0) {
    SetRecNo(0);
    for (auto& e : P.Map)
      if (e.IsKey()) e.Held = GroupValueOf(e.Source);
  }
  for (int32_t pos = 0; pos < n; ++pos) {
    SetRecNo(pos);
    int32_t breakColumn = -1;
    for (int32_t k = 0; k < entries; ++k) {
      TGroupEntry& e = P.Map[static_cast<size_t>(k)];
      if (e.Kind == gkPivot) {
        pivotValues[static_cast<size_t>(e.PivotNumber)] = GroupValueOf(e.Source);
        continue;
      }
      if (!e.IsKey()) continue;
      if (pos > 0 && breakColumn < 0 && GroupValueOf(e.Source) != e.Held) breakColumn = k;
    }
    if (breakColumn >= 0) {
      GroupEmit(P, breakColumn, false);
      for (auto& e : P.Map) {
        if (e.IsKey() || (e.Text && e.Kind != gkNullDup)) e.Held = GroupValueOf(e.Source);
        e.Reset();
      }
    }
    int32_t cell = -1;
    if (P.PivotMap) {
      rowKey.clear();
      for (size_t k = 0; k < P.RowKeyFields.size(); ++k) {
        if (k) rowKey += '\t';
        rowKey += GroupValueOf(P.RowKeyFields[k]);
      }
      if (!haveRowKey || rowKey != lastRowKey) {
        P.List = P.PivotMap->Find(rowKey);
        lastRowKey = rowKey;
        haveRowKey = true;
      }
      bool found = false;
      if (P.List) cell = P.List->Lookup(pivotValues, found);
      if (!P.List || !found) throw Exception("Logical error in orvRecordset.Group! No pivot found for record");
    }
    GroupAccumulate(P, cell);
  }
  // A source without rows has no groups.
  if (n > 0) GroupEmit(P, -1, true);
  // The detail rows, byte for byte where they lie in the source, go before
  // the level rows just written (whose bytes do not depend on where they lie).
  if (P.KeepDetail) P.Result->CopyRowsInFront(*this);
}

namespace {

// Groups found by the raw bytes of their keys: an open-addressed table over
// the encoded keys (each key value length-prefixed).
class TGroupTable {
public:
  // The number of the group with Key, adding it when new (Added).
  int32_t FindOrAdd(std::string_view Key, bool& Added) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t h = Hash(Key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
      int32_t g = slots_[at];
      if (g < 0) {
        g = static_cast<int32_t>(hashes_.size());
        slots_[at] = g;
        hashes_.push_back(h);
        starts_.push_back(keys_.size());
        keys_.append(Key);
        ++count_;
        Added = true;
        return g;
      }
      if (hashes_[static_cast<size_t>(g)] == h && KeyOf(g) == Key) {
        Added = false;
        return g;
      }
    }
  }
  std::string_view KeyOf(int32_t Group) const {
    const size_t g = static_cast<size_t>(Group);
    const size_t end = g + 1 < starts_.size() ? starts_[g + 1] : keys_.size();
    return std::string_view(keys_).substr(starts_[g], end - starts_[g]);
  }

private:
  // Eight bytes at a time, each word mixed in by a multiplication.
  static uint64_t Hash(std::string_view Key) {
    const char* p = Key.data();
    size_t n = Key.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    auto mix = [&h](uint64_t w) {
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    };
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      mix(w);
    }
    // The last bytes without a call: two overlapping words, or three bytes.
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      mix(uint64_t(b) << 32 | a);
    } else if (n) {
      mix(uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16);
    }
    return h ^ (h >> 29);
  }
  void Grow() {
    std::vector<int32_t> slots(std::max<size_t>(64, slots_.size() * 2), -1);
    const size_t mask = slots.size() - 1;
    for (size_t g = 0; g < hashes_.size(); ++g) {
      size_t at = hashes_[g] & mask;
      while (slots[at] >= 0) at = (at + 1) & mask;
      slots[at] = static_cast<int32_t>(g);
    }
    slots_ = std::move(slots);
  }
  std::vector<int32_t> slots_;
  std::vector<uint64_t> hashes_;
  std::vector<size_t> starts_;
  std::string keys_;
  size_t count_ = 0;
};

// What one group holds for one map entry.
struct TGroupCell {
  double Acc = 0;
  int64_t Count = 0;
  bool Have = false;
  std::string Held;
};

}  // namespace

// 5, 8 without sorting the source: one pass in index order gathers the groups
// by their keys' raw bytes, then the groups are sorted by their keys as the
// rows would be. Gives the control-break pass's groups exactly as long as no
// two different keys sort as equal (two rows of such keys would interleave in
// the sorted rows); false, with nothing written, when two do.
bool TorvRecordset::GroupScanHashed(TGroupPass& P) {
  const std::vector<TSortKey> keys = SortKeysOf(P.SortNames);
  const size_t recordSize = static_cast<size_t>(keys.back().Offset + keys.back().Size);
  const size_t entries = P.Map.size();
  TGroupTable table;
  std::vector<TGroupCell> cells;  // entries per group
  std::string records;            // one sort record per group
  std::string key;
  // Stored fields are read where the rows lie, without moving the cursor,
  // when every key and aggregated value is a stored one and numbers are read
  // as the typed reads read them; the row is loaded only for a new group.
  TStoredRows rows;
  bool inPlace = true;
  std::vector<int32_t> wanted;  // the fields read, by slot
  auto slotOf = [&wanted](int32_t Field) {
    const auto at = std::find(wanted.begin(), wanted.end(), Field);
    if (at != wanted.end()) return static_cast<size_t>(at - wanted.begin());
    wanted.push_back(Field);
    return wanted.size() - 1;
  };
  // A key's or an aggregate's field: its slot, and whether its value (as
  // GroupValueOf gives it) ends with a zero byte the stored one lacks.
  struct TRead {
    size_t Entry, Slot;
    bool Zero;
  };
  std::vector<TRead> keyReads, aggregateReads;
  for (size_t k = 0; k < entries; ++k) {
    const TGroupEntry& e = P.Map[k];
    if (e.Source < 0 || !(e.IsKey() || e.Kind >= gkSum)) continue;
    const TorvFieldInfo& f = fields_[size_t(e.Source)];
    const int32_t layout = row_layout_[size_t(e.Source)];
    if (f.Calculated || f.Long) inPlace = false;
    if (!e.IsKey() && !e.Text &&
        !((read_kinds_[size_t(e.Source)] == kReadFloat && layout >= 8) ||
          (read_kinds_[size_t(e.Source)] == kReadInteger && layout >= 4)))
      inPlace = false;
    const TRead read{k, slotOf(e.Source), f.Letter == 'A' && f.Sized};
    (e.IsKey() ? keyReads : aggregateReads).push_back(read);
  }
  inPlace = inPlace && StoredRows(rows) && rows.Count == count_;
  std::unique_ptr<TorvRowLocator> locator;
  if (inPlace) locator = std::make_unique<TorvRowLocator>(*this, wanted);
  std::vector<TorvRowLocator::TValue> values(wanted.size() + 1);
  std::string text;
  const int32_t n = count_;
  for (int32_t pos = 0; pos < n; ++pos) {
    std::string_view rowKey;
    if (inPlace) {
      locator->LocateRow(rows, pos, values.data());
      size_t size = 0;
      for (const TRead& r : keyReads) size += 4 + (values[r.Slot].P ? values[r.Slot].Length + r.Zero : 0);
      if (key.size() < size) key.resize(2 * size);
      char* out = key.data();
      for (const TRead& r : keyReads) {
        const TorvRowLocator::TValue& v = values[r.Slot];
        const uint32_t len = v.P ? v.Length + r.Zero : 0;
        std::memcpy(out, &len, 4);
        out += 4;
        if (!v.P) continue;
        std::memcpy(out, v.P, v.Length);
        out += v.Length;
        if (r.Zero) *out++ = '\0';
      }
      rowKey = {key.data(), size};
    } else {
      key.clear();
      SetRecNo(pos);
      for (const auto& e : P.Map) {
        if (!e.IsKey()) continue;
        const std::string& v = GroupValueOf(e.Source);
        const uint32_t len = static_cast<uint32_t>(v.size());
        key.append(reinterpret_cast<const char*>(&len), 4).append(v);
      }
      rowKey = key;
    }
    bool added = false;
    const int32_t g = table.FindOrAdd(rowKey, added);
    if (added) {
      if (inPlace) SetRecNo(pos);
      cells.resize(cells.size() + entries);
      for (size_t k = 0; k < entries; ++k)
        if (P.Map[k].IsKey()) cells[size_t(g) * entries + k].Held = GroupValueOf(P.Map[k].Source);
      const size_t at = records.size();
      records.resize(at + recordSize, '\0');
      FillSortRecord(keys, records.data() + at);
    }
    TGroupCell* c = &cells[size_t(g) * entries];
    if (!inPlace) {
      for (size_t k = 0; k < entries; ++k) {
        TGroupEntry& e = P.Map[k];
        if (e.Kind < gkSum || e.Source < 0) continue;
        TGroupCell& cell = c[k];
        const bool null = IsFieldNull(e.Source);
        if (e.Text)
          AccumulateText(e.Kind, cell.Held, cell.Count, cell.Have, GroupValueOf(e.Source), null);
        else
          AccumulateNumber(e.Kind, cell.Acc, cell.Count, cell.Have, cell.Held, null,
                           null ? 0 : GroupNumberOf(e.Source));
      }
      continue;
    }
    for (const TRead& r : aggregateReads) {
      const TGroupEntry& e = P.Map[r.Entry];
      TGroupCell& cell = c[r.Entry];
      const TorvRowLocator::TValue& v = values[r.Slot];
      const bool null = !v.P;
      if (e.Kind == gkCount) {  // of texts and numbers alike
        cell.Count += !null;
        continue;
      }
      if (e.Text) {
        text.clear();
        if (v.P) text.append(reinterpret_cast<const char*>(v.P), v.Length);
        if (v.P && r.Zero) text.push_back('\0');
        AccumulateText(e.Kind, cell.Held, cell.Count, cell.Have, text, null);
        continue;
      }
      // As FieldAsFloat reads the stored bytes.
      const double number = null                                                  ? 0
                            : read_kinds_[size_t(e.Source)] == kReadFloat ? orv_detail::LoadF64(v.P)
                                                                         : double(orv_detail::LoadI32(v.P));
      if ((e.Kind == gkSum || e.Kind == gkAvg) && !null) {
        cell.Acc += number;
        cell.Have = true;
        ++cell.Count;
      } else {
        AccumulateNumber(e.Kind, cell.Acc, cell.Count, cell.Have, cell.Held, null, number);
      }
    }
  }

  // The groups in the order of their keys; first seen first among equals.
  const int32_t groups = static_cast<int32_t>(cells.size() / std::max<size_t>(entries, 1));
  std::vector<int32_t> order(static_cast<size_t>(groups));
  for (int32_t g = 0; g < groups; ++g) order[static_cast<size_t>(g)] = g;
  auto recordOf = [&](int32_t g) { return reinterpret_cast<const uint8_t*>(records.data()) + size_t(g) * recordSize; };
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return CompareSortRecords(keys, recordOf(a), recordOf(b), true) < 0; });
  for (size_t i = 1; i < order.size(); ++i)
    if (CompareSortRecords(keys, recordOf(order[i - 1]), recordOf(order[i]), true) == 0) return false;

  for (size_t i = 0; i < order.size(); ++i) {
    const TGroupCell* c = &cells[size_t(order[i]) * entries];
    for (size_t k = 0; k < entries; ++k) {
      TGroupEntry& e = P.Map[k];
      e.Acc = c[k].Acc;
      e.Count = c[k].Count;
      e.Have = c[k].Have;
      e.Held = c[k].Held;
    }
    int32_t breakColumn = -1;
    if (i + 1 < order.size()) {
      const TGroupCell* next = &cells[size_t(order[i + 1]) * entries];
      for (size_t k = 0; k < entries && breakColumn < 0; ++k)
        if (P.Map[k].IsKey() && next[k].Held != c[k].Held) breakColumn = static_cast<int32_t>(k);
    }
    GroupEmit(P, breakColumn, i + 1 == order.size());
  }
  return true;
}

std::unique_ptr<TorvRecordset> TorvRecordset::Group(const std::vector<std::string>& Columns,
                                                    const std::vector<std::string>& PivotRowKeys,
                                                    const std::vector<std::string>& PivotColumns,
                                                    const TGroupOptions& Options) {
  ReleaseDependents();
  PostPending();

  TGroupPass P;
  P.KeepStructure = Options.KeepStructure;
  P.WithLevelRows = Options.WithLevelRows;
  P.PivotFieldColumns = Options.PivotFieldColumns;
  P.WithLevel = Options.WithLevel;
  P.KeepDetail = Options.KeepDetail;
  P.NullDupColumns = Options.NullDupColumns;
  P.PlainCalculatedFields = Options.PlainCalculatedFields;
  P.Columns = Columns;
  P.PivotColumns = PivotColumns;
  for (const auto& item : PivotColumns) P.Pivots.push_back(ParsePivot(item));
  std::vector<std::string> pivotNames;
  for (const auto& p : P.Pivots) pivotNames.push_back(p.Field);
  for (const auto& k : PivotRowKeys)
    if (!ContainsName(pivotNames, Trim(k))) P.RowKeys.push_back(Trim(k));
  GroupColumnMap(P);

  // 2. The result.
  const int64_t dataSize = data_->Size();
  TStream* resultStream;
  if (dataSize > 1048575 && !data_in_memory_)
    resultStream = new TorvBufferedTempStream(8192);
  else
    resultStream = new TMemoryStream();
  P.Result = CreateOnStream(resultStream, is_input_);

  // 3-5. Everything about the source is put back afterwards.
  const int32_t savedRow = current_;
  const bool savedKeepLong = keep_long_;
  const std::vector<std::string> savedOrder = order_list_;
  const bool swapFilter = Options.IgnoreFilter && !unfiltered_.empty();
  if (swapFilter) {
    std::swap(index_, unfiltered_.front());
    SetStorage(nullptr, std::move(index_));  // refreshes the memory view
    Resync();
  }
  // The index as it stands, put back after a pass that sorts it (taken only
  // then: the hashed pass leaves it as it is).
  std::string savedIndex;
  TorvBufferedStream* dataBuffer = BufferedUnder(data_.get());
  const int32_t dataBufferSize = dataBuffer ? dataBuffer->BufferSize() : 0;
  bool sorted = false;

  auto restore = [&]() {
    if (dataBuffer) dataBuffer->SetBufferSize(dataBufferSize);
    if (sorted) {
      index_->SetPosition(0);
      if (!savedIndex.empty()) index_->WriteBuffer(savedIndex.data(), static_cast<int32_t>(savedIndex.size()));
    }
    if (swapFilter) {
      std::swap(index_, unfiltered_.front());
      SetStorage(nullptr, std::move(index_));
    }
    if (sorted) IndexOrderChanged();
    order_list_ = savedOrder;
    SetKeepLongValues(savedKeepLong);
    Resync();
    SetRecNo(savedRow);
    loaded_ = false;
  };

  try {
    if (P.KeepLongForPass) SetKeepLongValues(true);
    if (!P.Pivots.empty()) P.PivotMap = BuildPivotMap(P.RowKeys, PivotColumns);
    GroupDefinitions(P);
    // The pass without sorting the source serves the plain forms; a derived
    // recordset may order rows its own way, and pivots and detail rows follow
    // the sorted rows themselves.
    const bool hashed = !P.SortNames.empty() && P.Pivots.empty() && !Options.KeepDetail && typeid(*this) == typeid(TorvRecordset);
    if (!hashed || !GroupScanHashed(P)) {
      savedIndex.resize(static_cast<size_t>(index_->Size()));
      index_->SetPosition(0);
      if (!savedIndex.empty()) index_->ReadBuffer(savedIndex.data(), static_cast<int32_t>(savedIndex.size()));
      sorted = true;
      GroupScanSorted(P);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();

  // 10. Detail and level rows in key order. Level rows that carry their keys
  // come before their subgroups and rows: they leave the columns of deeper
  // levels null (nulls first there; the first column is always set and keeps
  // nulls last) and a detail row has no level (nulls last). Stable sorts, the
  // later keys first. Level rows without keys go last.
  if (Options.KeepDetail && Options.WithLevelRows && !Columns.empty()) {
    // The three stable sorts in one, where all three would sort in memory: one
    // stable sort by all the keys, each with its nulls where its own sort put
    // them, leaves the rows as the three would.
    std::vector<std::string> names = Columns;
    names.push_back("_level");
    TorvRecordset& result = *P.Result;
    result.PostPending();
    std::vector<TSortKey> keys = result.SortKeysOf(names);
    keys.front().NullsLast = keys.back().NullsLast = true;
    if (result.OrderInMemory(keys, true)) {
      result.order_list_ = {Columns.front()};
    } else {
      result.Order({"_level"}, false);
      result.Order({Columns.begin() + 1, Columns.end()}, true);
      result.Order({Columns.front()}, false);
    }
  } else if (Options.KeepDetail && Options.WithLevel) {
    std::vector<std::string> names = Columns;
    names.push_back("_level");
    P.Result->Order(names, false);
  }
  P.Result->First();
  return std::move(P.Result);
}

// --- grouping in place ------------------------------------------------------------------

void TorvRecordset::GroupInPlace(const std::vector<std::string>& Columns, const std::vector<std::string>& PivotRowKeys,
                                 const std::vector<std::string>& PivotColumns, const TGroupOptions& Options) {
  TGroupOptions used = Options;
  used.IgnoreFilter = used.NullDupColumns = used.PlainCalculatedFields = false;
  std::unique_ptr<TorvRecordset> result = Group(Columns, PivotRowKeys, PivotColumns, used);
  ReleaseDependents();
  if (source_rs_) Unshare();
  result->AssignTags(this);
  if (!ungrouped_) {
    ungrouped_ = std::make_unique<TUngroupedStorage>();
    ungrouped_->Data = std::move(data_);
    ungrouped_->Index = std::move(index_);
    ungrouped_->Definitions = std::move(defs_);
    ungrouped_->Filters = std::move(unfiltered_);
    ungrouped_->OrderList = order_list_;
    StorageChanged();
  }
  unfiltered_.clear();
  order_list_.clear();
  Get(result.get());
  IndexOrderChanged();
  current_ = 0;
  Resync();
}

void TorvRecordset::GroupBy(bool KeepStructure, const std::vector<std::string>& Columns) {
  GroupInPlace(Columns, {}, {}, {.KeepStructure = KeepStructure});
}

void TorvRecordset::Ungroup() {
  if (!ungrouped_) return;
  ReleaseDependents();
  std::unique_ptr<TUngroupedStorage> kept = std::move(ungrouped_);
  SetStorage(std::move(kept->Data), std::move(kept->Index));
  defs_ = std::move(kept->Definitions);
  unfiltered_ = std::move(kept->Filters);
  order_list_ = std::move(kept->OrderList);
  PrepareFields();
  IndexOrderChanged();
  Resync();
  StructureChanged();
}

void TorvRecordset::ClearAndAppend() {
  Ungroup();
  Clear();
  Append();
}
