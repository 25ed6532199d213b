// Grouping of TorvRecordset: one pass over the rows sorted by the key columns
// (control break), with aggregate columns, pivot columns spread into text
// arrays or numeric columns, and level-break rows; grouping in place and back.
#include "server/common/orvRecordsetGroup.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/text.h"
#include "server/common/orvRecordset.h"
#include "server/common/orvSymbolDefs.h"

// --- aggregate functions -------------------------------------------------------------

void TRankAggregateFunction::Accumulate(const Variant& Value) {
  const std::string* text = Value.StringPtr();
  if (Value.IsClear() || (text && text->empty())) {
    null_ = true;
  } else {
    null_ = false;
    // The rank goes up when the text differs from the value before it, so sorted input A, A, B
    // gives 1, 1, 2. Equal values share a rank and no number is skipped.
    if (VarToStr(Value) != VarToStr(previous_)) ++rank_;
  }
  // Nulls are remembered too, so the value after a null is compared with the null and not with the
  // last real value.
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
  // The first differing column decides. Columns beyond the shorter of the two lists are not looked
  // at.
  for (size_t i = 0; i < A.size() && i < B.size(); ++i) {
    const std::string &a = A[i], &b = B[i];
    if (a.empty() || b.empty()) {
      if (a.empty() && b.empty()) continue;
      // An empty value sorts before a filled one in both directions, because the direction factor
      // is applied just to the comparison of two filled values.
      return a.empty() ? -1 : 1;
    }
    int c = CompareSlots((*comparers_)[i], a, b) * (*directions_)[i];
    if (c) return c;
  }
  return 0;
}

int32_t TPivotList::Lookup(const std::vector<std::string>& Values, bool& Found) const {
  // Binary search for the first item not below Values. When nothing matches, the result is the
  // place to insert: with items a and c, looking for b tries c, then a, and returns 1.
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
    // Inserting at the place found keeps the list sorted and free of duplicates, but moves the
    // later items up. A position is therefore stable only once the list is complete, which is why
    // Group builds the whole map before it uses positions as cell numbers.
    items_.insert(items_.begin() + at, std::move(item));
  }
  return at;
}

TPivotMap::TPivotMap(std::vector<TSlotCompare> Comparers, std::vector<int32_t> Directions)
    : comparers_(std::move(Comparers)), directions_(std::move(Directions)) {
  trie_.CaseSensitive = true;
  trie_.OwnsValues = true;
  // The trie holds plain void pointers, so it needs this cast back to the real type to run the
  // list's destructor.
  trie_.FreeObject = [](void* Value) { delete static_cast<TPivotList*>(Value); };
}

TPivotMap::~TPivotMap() = default;

void TPivotMap::Add(std::string_view RowKey, const std::vector<std::string>& Values) {
  TPivotList* list = Find(RowKey);
  if (!list) {
    // The list keeps pointers to this map's comparers and directions and so must not outlive the
    // map. The trie takes ownership.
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
  // The values 1 and 2.5 are written each in double quotes with a blank after it, the last one
  // included.
  std::string s;
  for (double v : Values) s += "\"" + FloatToStr(v) + "\" ";
  return s;
}

std::string TextsText(const std::vector<std::string>& Values) {
  std::string s;
  for (const auto& v : Values) s += "\"" + v + "\" ";
  return s;
}

// --- column specifications -----------------------------------------------------------

namespace {

// The numeric order matters: Group takes kinds from gkSum up as aggregates, and kinds from gkPivot
// up as those that get an ARRAY_ column.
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

// The comparison is case-sensitive, so the caller passes the name in upper case. RANK and DRANK
// share the kind of FIRST; an unknown name gives -1.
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

// Splits one column text into kind, field and alias. "sum(qty) as total" gives the alias total and
// the rest "sum(qty)"; the parenthesis at 3 then yields SUM and the field qty.
TColumnSpec ParseColumn(const std::string& Item) {
  TColumnSpec c;
  std::string spec = Trim(Item);
  size_t as = FindAs(spec);
  if (as != std::string::npos) {
    c.Alias = Trim(spec.substr(as + 4));
    spec = Trim(spec.substr(0, as));
  }
  size_t open = Item.find('(');
  // The parenthesis is looked for in the whole item, so one beyond the end of the part before the
  // alias belongs to the alias, and the column is a plain field.
  if (open == std::string::npos || open >= spec.size()) {
    c.Field = spec;
    return c;
  }
  std::string func = AnsiUpperCase(Trim(Item.substr(0, open)));
  // Of the 8 characters of "sum(qty)", 8 - 3 - 2 = 3 are taken from position 4; the last character
  // is dropped as the closing parenthesis.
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
  // The alias has been cut off by now, so the descending mark is looked for in the field part
  // alone. The -1 becomes a factor in TPivotList::Compare.
  if (StripDescending(spec)) p.Direction = -1;
  p.Field = Trim(spec);
  return p;
}

// One column of the grouping: where it reads, where it writes and what it has gathered for the
// current group. Group keeps these in column order with the pivots last, and the position in that
// list doubles as the level number.
struct TGroupEntry {
  int Kind = gkKey;
  int32_t Source = -1;
  int32_t Output = -1;
  // Field index in the result of the ARRAY_ or NULLDUP_ text column that goes with this entry; -1
  // when there is none.
  int32_t Extra = -1;
  // Position among the pivot columns, and so the index into the Values of a pivot item.
  int32_t PivotNumber = -1;
  // True when values are gathered as raw field bytes in Held, false when they are gathered as
  // numbers in Acc.
  bool Text = false;
  std::string OutputName;
  // accumulation
  double Acc = 0;
  int64_t Count = 0;
  bool Have = false;
  // For a key, the value of the current group; for a text aggregate, its result so far; for a
  // numeric NULLDUP, the text of the last number.
  std::string Held;
  // The copy of Held that emit takes for filling level rows.
  std::string PreviousHeld;
  // The four cell vectors run in parallel, with one element for each item of the current pivot
  // list. They stay empty when there are no pivot columns.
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
    // Keys and text aggregates keep Held, which Group has just set from the first row of the new
    // group. Numeric aggregates and NULLDUP must start empty.
    if (Kind >= gkSum && !(Text && Kind != gkNullDup)) Held.clear();
  }
  void SizeCells(size_t N) {
    // The cells only grow here and Reset empties them, so calling this for each row costs nothing
    // after the first row of a group.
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
      // The comparison is by bytes, so as texts "10" is less than "9".
      if (!Have || (Kind == gkMin ? Value < Held : Value > Held)) Held = Value;
      Have = true;
      ++Count;
      return;
    case gkFirst:
      // A null in the first row counts as the first value and leaves the result empty. The numeric
      // FIRST differs: it waits for a value that is not null.
      if (!Have) Held = Null ? std::string() : Value;
      Have = true;
      ++Count;
      return;
    case gkLast:
      // A null in the last row empties the result, whereas the numeric LAST keeps the last value
      // that was not null.
      Held = Null ? std::string() : Value;
      Have = true;
      ++Count;
      return;
    case gkCount:
      if (!Null) ++Count;
      return;
    case gkNullDup:
      if (Null) return;
      // Count goes up at each change of value, not for each distinct value: A, B, A gives 3. The
      // output just asks whether it is exactly 1, meaning one value throughout; nulls have no say.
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
void AccumulateNumber(int Kind, double& Acc, int64_t& Count, bool& Have, std::string& Held, const Variant& Value) {
  const bool null = Value.IsClear();
  switch (Kind) {
    case gkSum:
    case gkAvg:
      if (null) return;
      // For AVG too this is the plain sum; emit divides it by Count, which leaves nulls out.
      Acc += Value.AsFloat();
      Have = true;
      ++Count;
      return;
    case gkMin:
    case gkMax: {
      if (null) return;
      double v = Value.AsFloat();
      if (!Have || (Kind == gkMin ? v < Acc : v > Acc)) Acc = v;
      Have = true;
      ++Count;
      return;
    }
    case gkFirst:
      if (!null && !Have) {
        Acc = Value.AsFloat();
        Have = true;
      }
      ++Count;
      return;
    case gkLast:
      if (!null) {
        Acc = Value.AsFloat();
        Have = true;
      }
      ++Count;
      return;
    case gkCount:
      if (!null) ++Count;
      return;
    case gkNullDup: {
      if (null) return;
      // Numbers are compared by their text, so two that print alike count as the same value.
      std::string text = FloatToStr(Value.AsFloat());
      if (!Have || text != Held) {
        Held = text;
        Acc = Value.AsFloat();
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
  // Walks the rows once and gathers, for each row key, the sorted distinct combinations of pivot
  // values. Their positions become the cell numbers of the pass in Group.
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
    // Key values are joined by tabs, with null as empty text. Group builds its lookup key in the
    // same way, and the two must stay alike or its lookups fail. Without row keys the text is
    // empty and one list serves all rows.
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
  // Lists one pivot column's value for each combination, in cell order and with repeats, so the
  // n-th text here belongs to the n-th cell of the aggregates' arrays.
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

std::unique_ptr<TorvRecordset> TorvRecordset::Group(bool KeepStructure, const std::vector<std::string>& Columns,
                                                    const std::vector<std::string>& PivotRowKeys,
                                                    const std::vector<std::string>& PivotColumns,
                                                    bool WithLevelRows, bool PivotFieldColumns, bool WithLevel,
                                                    bool KeepDetail, bool IgnoreFilter, bool NullDupColumns,
                                                    bool PlainCalculatedFields) {
  // Equal keys are brought together by sorting; then one walk gathers values and writes a group
  // when a key changes. With region and sum(qty), the rows N 2, N 3, S 4 give N 5 when S arrives
  // and S 4 after the loop.
  ReleaseDependents();
  PostPending();

  // 1. The column map.
  std::vector<TPivotSpec> pivots;
  for (const auto& item : PivotColumns) pivots.push_back(ParsePivot(item));
  std::vector<std::string> pivotNames;
  for (const auto& p : pivots) pivotNames.push_back(p.Field);
  std::vector<std::string> rowKeys;
  for (const auto& k : PivotRowKeys)
    if (!ContainsName(pivotNames, Trim(k))) rowKeys.push_back(Trim(k));

  std::vector<TGroupEntry> map;
  bool keepLongForPass = false;
  for (const auto& item : Columns) {
    // A pivot field named among the columns is skipped here, because it gets an entry of its own
    // after them.
    if (ContainsName(pivotNames, Trim(item))) continue;
    TColumnSpec c = ParseColumn(item);
    TGroupEntry e;
    e.Kind = c.Kind;
    e.Source = FieldIndex(c.Field);
    e.OutputName = c.Alias.empty() ? c.Field : c.Alias;
    if (e.Kind == gkKey) {
      if (e.Source < 0) throw Exception("Field not found in group()");
      // A key that is also a pivot row key still sorts and breaks like any other key.
      if (ContainsName(rowKeys, c.Field)) e.Kind = gkPivotRowKey;
    }
    // A missing field is an error for a key only. An aggregate over one stays in the list with
    // Source -1, and both the pass and the output leave it out.
    if (e.Source >= 0) {
      const TorvFieldInfo& f = fields_[e.Source];
      e.Text = TextLetter(f.Letter);
      if ((e.Kind == gkSum || e.Kind == gkAvg) && !NumericAggregateLetter(f.Letter))
        throw Exception("Aggregate operations not allowed on non-numeric l_fields: " + f.Name);
      if ((e.Kind == gkFirst || e.Kind == gkLast) && f.Long) keepLongForPass = true;
    }
    map.push_back(std::move(e));
  }
  for (size_t p = 0; p < pivots.size(); ++p) {
    TGroupEntry e;
    e.Kind = gkPivot;
    e.Source = FieldIndex(pivots[p].Field);
    if (e.Source < 0) throw Exception("Field not found in group()");
    if (SlotComparerOf(fields_[e.Source].Letter, fields_[e.Source].Decimals) == TSlotCompare::None)
      throw Exception("Unsuported field type in orvStream.TorvRecordset");
    e.PivotNumber = static_cast<int32_t>(p);
    e.OutputName = pivots[p].Alias.empty() ? pivots[p].Field : pivots[p].Alias;
    e.Text = true;
    map.push_back(std::move(e));
  }
  std::vector<int32_t> rowKeyFields;
  for (const auto& k : rowKeys) {
    int32_t fi = FieldIndex(k);
    if (fi < 0) throw Exception("Field not found in group()");
    rowKeyFields.push_back(fi);
  }
  // The sort runs on the source, so it takes the source's field names and not the aliases.
  std::vector<std::string> sortNames;
  for (const auto& e : map)
    if (e.IsKey()) sortNames.push_back(fields_[e.Source].Name);

  // 2. The result.
  const int64_t dataSize = data_->Size();
  TStream* resultStream;
  // From 1048576 bytes of source data on, the result goes to a temporary stream, unless the source
  // itself is held in memory.
  if (dataSize > 1048575 && !dataInMemory_)
    resultStream = new TorvBufferedTempStream(8192);
  else
    resultStream = new TMemoryStream();
  std::unique_ptr<TorvRecordset> result = CreateOnStream(resultStream, isInput_);

  // 3-5. The pass runs over the rows sorted by the keys; everything about the
  // source is put back afterwards.
  const int32_t savedRow = current_;
  const bool savedKeepLong = keepLong_;
  const std::vector<std::string> savedOrder = orderList_;
  // With a filter on, the first saved index takes the place of the current one, so that the pass
  // sees the rows the filter hides.
  const bool swapFilter = IgnoreFilter && !unfiltered_.empty();
  if (swapFilter) {
    std::swap(index_, unfiltered_.front());
    SetStorage(nullptr, std::move(index_));  // refreshes the memory view
    Resync();
  }
  // Sorting changes the index, so its bytes are copied now, after the swap; they belong to
  // whichever index the pass will use.
  std::string savedIndex(static_cast<size_t>(index_->Size()), '\0');
  index_->SetPosition(0);
  if (!savedIndex.empty()) index_->ReadBuffer(savedIndex.data(), static_cast<int32_t>(savedIndex.size()));
  std::unique_ptr<TPivotMap> pivotMap;
  // The pass reads the rows in key order, scattered over the data: a small
  // window reads little beyond each row.
  TorvBufferedStream* dataBuffer = BufferedUnder(data_.get());
  const int32_t dataBufferSize = dataBuffer ? dataBuffer->BufferSize() : 0;

  // Runs on success and on failure alike. The saved bytes must be written back before the filter
  // swap is undone, since they were read from the index that was swapped in.
  auto restore = [&]() {
    if (dataBuffer) dataBuffer->SetBufferSize(dataBufferSize);
    index_->SetPosition(0);
    if (!savedIndex.empty()) index_->WriteBuffer(savedIndex.data(), static_cast<int32_t>(savedIndex.size()));
    if (swapFilter) {
      std::swap(index_, unfiltered_.front());
      SetStorage(nullptr, std::move(index_));
    }
    IndexOrderChanged();
    orderList_ = savedOrder;
    SetKeepLongValues(savedKeepLong);
    Resync();
    SetRecNo(savedRow);
    loaded_ = false;
  };

  try {
    // FIRST or LAST over a long field needs the long values kept while the rows are read; restore
    // puts the old setting back.
    if (keepLongForPass) SetKeepLongValues(true);
    // The map must be complete before the pass, because each new combination could move the cell
    // numbers of the others.
    if (!pivots.empty()) pivotMap = BuildPivotMap(rowKeys, PivotColumns);
    // The control break below relies on this order: if equal keys were not adjacent, one group
    // would come out in several pieces.
    Order(sortNames, true);
    if (dataBuffer) dataBuffer->SetBufferSize(1024);

    // 6. Result definitions.
    auto defs = std::make_unique<TORVSymbolDefs>();
    if (defs_) {
      defs->TypeName = defs_->TypeName;
      defs->LibraryName = defs_->LibraryName;
      defs->Kind = defs_->Kind;
      defs->MethodType = defs_->MethodType;
      defs->Caption = defs_->Caption;
      defs->TypeByte = defs_->TypeByte;
    }
    auto copyDef = [&](int32_t Source, const std::string& Name) {
      TORVSymbolDef* d = defs->AddSymbol(Name);
      const TORVSymbolDef& s = *fields_[Source].Def;
      d->Assign(s, false);
      d->SetStoredNested(nullptr);
      if (PlainCalculatedFields) d->CalcText.clear();
      return d;
    };
    auto addText = [&](const std::string& Name, uint16_t Flags) {
      TORVSymbolDef* d = defs->AddSymbol(Name);
      d->SetTypeLetter('A');
      d->SetSize(8190);
      d->Flags = Flags;
      return d;
    };
    // With the structure kept, the result has the source's fields under their own names and
    // aliases create no column; otherwise there is one column for each entry with a source field.
    if (KeepStructure) {
      for (int32_t i = 0; i < FieldCount(); ++i) {
        TORVSymbolDef* d = defs->AddCopy(*fields_[i].Def);
        if (PlainCalculatedFields) d->CalcText.clear();
      }
    } else {
      for (auto& e : map)
        if (e.Source >= 0) copyDef(e.Source, e.OutputName);
    }
    if (NullDupColumns)
      for (auto& e : map)
        if (e.Kind == gkNullDup) addText("NULLDUP_" + e.OutputName, 1);
    const TPivotList* emptyKeyList = pivotMap ? pivotMap->Find("") : nullptr;
    if (!pivots.empty()) {
      for (auto& e : map)
        if (e.Kind >= gkPivot) addText("ARRAY_" + e.OutputName, PivotFieldColumns ? 0 : 1);
    }
    std::vector<std::string> firstValues;  // distinct values of the first pivot column, in pivot order
    // Fixed FIELD_ columns need one set of pivot values for the whole result, which exists only
    // when no row keys split the map into several lists.
    if (PivotFieldColumns && rowKeys.empty() && emptyKeyList) {
      for (int32_t i = 0; i < emptyKeyList->Count(); ++i) {
        const std::string& v = emptyKeyList->Item(i).Values[0];
        // The combinations are sorted by the first pivot column first, so equal first values are
        // adjacent and a look at the last one is enough: (A,1), (A,2), (B,1) gives A, B.
        if (firstValues.empty() || firstValues.back() != v) firstValues.push_back(v);
      }
    }
    const bool levelColumn = WithLevel || WithLevelRows;
    // A source that already has a _LEVEL column, such as an earlier grouped result, does not get a
    // second one.
    if (levelColumn && defs->IndexOf("_LEVEL") < 0) {
      TORVSymbolDef* d = defs->AddSymbol("_LEVEL");
      d->SetTypeLetter('N');
      d->SetSize(8);
      d->Flags = 0;
    }
    defs->Rebuild();
    // FIELD_ columns come after the pivot arrays; their decimals follow the entry's output column.
    if (!firstValues.empty()) {
      const int32_t firstPivotField = FieldIndex(pivots[0].Field);
      for (auto& e : map) {
        if (e.Kind < gkSum || e.Source < 0) continue;
        int out = defs->IndexOf(e.OutputName);
        if (out < 0) out = defs->IndexOf(fields_[e.Source].Name);
        // The output column is looked up by its alias and then by the source name; if neither is
        // there, the decimals are 0.
        uint8_t decimals = out >= 0 ? defs->GetItem(out)->Decimals : 0;
        for (const auto& v : firstValues) {
          std::string text = v.empty() ? std::string() : VarToStr(DataToVariant(v, firstPivotField));
          TORVSymbolDef* d = defs->AddSymbol("FIELD_" + e.OutputName + "_" + text);
          d->SetTypeLetter('N');
          d->SetSize(8);
          d->Decimals = decimals;
          d->Flags = 1;
          d->SetCaption(text);
          e.FieldValues.push_back(v);
        }
      }
      defs->Rebuild();
    }
    result->SetDefinitions(std::move(defs));
    // Field numbers can be resolved only now that the result has its definitions.
    for (auto& e : map) {
      if (e.Source >= 0) {
        e.Output = result->FieldIndex(e.OutputName);
        // This is the case of a kept structure: the alias has no column, so the aggregate is
        // written into the column of its source field.
        if (e.Output < 0) e.Output = result->FieldIndex(fields_[e.Source].Name);
      }
      if (NullDupColumns && e.Kind == gkNullDup) e.Extra = result->FieldIndex("NULLDUP_" + e.OutputName);
      if (!pivots.empty() && e.Kind >= gkPivot) e.Extra = result->FieldIndex("ARRAY_" + e.OutputName);
      for (const auto& v : e.FieldValues) {
        std::string text = v.empty() ? std::string() : VarToStr(DataToVariant(v, FieldIndex(pivots[0].Field)));
        e.FieldColumns.push_back(result->FieldIndex("FIELD_" + e.OutputName + "_" + text));
      }
    }
    const int32_t levelField = levelColumn ? result->FieldIndex("_LEVEL") : -1;

    // 7. Detail rows.
    if (KeepDetail) result->Assign(this, false, false);

    // 8. The pass.
    const int32_t entries = static_cast<int32_t>(map.size());
    // WithLevel without detail rows just numbers the group rows; level rows are added by
    // WithLevelRows, or by WithLevel together with the detail.
    const bool levelRows = WithLevelRows || (KeepDetail && WithLevel);
    // Group rows carry the level entries - 1, so level rows start one below that. With detail rows
    // no group row is written and that level is free for a level row.
    const int32_t top = KeepDetail ? entries - 1 : entries - 2;
    const TPivotList* list = nullptr;
    std::string rowKey, lastRowKey;
    bool haveRowKey = false;
    std::vector<std::string> pivotValues(pivots.size());
    auto valueOf = [&](int32_t Field) -> std::string {
      return IsFieldNull(Field) ? std::string() : GetFieldData(Field);
    };
    // The cells of a text entry as texts; a NULLDUP cell that saw two values is empty.
    auto cellTexts = [&](const TGroupEntry& e) {
      std::vector<std::string> texts(e.CellText.size());
      for (size_t c = 0; c < texts.size(); ++c) {
        if (e.Kind == gkNullDup && e.CellCount[c] != 1) continue;
        // For a field held as a number, the cell text is already the printed number; raw bytes
        // must first be converted through the field's type.
        if (!e.Text) texts[c] = e.CellText[c];
        else if (!e.CellText[c].empty()) texts[c] = VarToStr(DataToVariant(e.CellText[c], e.Source));
      }
      return texts;
    };
    // Writes out the group that has just ended. It must run before Held, the accumulators and list
    // move on to the new row. BreakColumn is the leftmost changed key; at the end it is -1 and
    // AtEnd takes its place.
    auto emit = [&](int32_t BreakColumn, bool AtEnd) {
      if (WithLevelRows)
        for (auto& e : map) e.PreviousHeld = e.Held;
      // With detail rows the copied rows stand for the group, and only level rows are added.
      if (!KeepDetail) {
        result->Append();
        for (auto& e : map) {
          if (e.IsKey()) {
            if (e.Output >= 0) result->SetFieldBytes(e.Output, e.Held);
            continue;
          }
          if (e.Kind == gkPivot) {
            if (e.Extra >= 0) result->SetFieldVariant(e.Extra, list ? PivotListText(*list, e.PivotNumber, e.Source) : "");
            continue;
          }
          if (e.Output < 0) continue;
          if (e.Kind == gkAvg) {
            // The cells are divided in place, ahead of the FIELD_ columns below that read them. A
            // cell without values stays 0, which also avoids a division by zero.
            for (size_t c = 0; c < e.CellAcc.size(); ++c)
              if (e.CellCount[c] > 0) e.CellAcc[c] /= static_cast<double>(e.CellCount[c]);
            if (e.Extra >= 0) result->SetFieldVariant(e.Extra, FloatsText(e.CellAcc));
            if (e.Count > 0)
              result->SetFieldVariant(e.Output, Variant(e.Acc / static_cast<double>(e.Count)));
            else
              result->SetFieldNull(e.Output);
          } else if (e.Kind == gkNullDup) {
            // A value only when every non-null value of the group is the same.
            bool single = e.Count == 1;
            if (!single)
              result->SetFieldNull(e.Output);
            else if (e.Text)
              result->SetFieldBytes(e.Output, e.Held);
            else
              result->SetFieldVariant(e.Output, Variant(e.Acc));
            if (e.Extra >= 0) {
              // Without pivot columns the group is the one cell.
              std::vector<std::string> texts = cellTexts(e);
              if (e.CellText.empty())
                texts.push_back(!single ? std::string() : e.Text ? VarToStr(DataToVariant(e.Held, e.Source)) : e.Held);
              result->SetFieldVariant(e.Extra, TextsText(texts));
            }
          } else if (e.Kind == gkCount) {
            result->SetFieldVariant(e.Output, Variant(static_cast<int64_t>(e.Count)));
            if (e.Extra >= 0) {
              std::vector<double> counts(e.CellCount.begin(), e.CellCount.end());
              result->SetFieldVariant(e.Extra, FloatsText(counts));
            }
          } else if (e.Text) {
            result->SetFieldBytes(e.Output, e.Held);
            if (e.Extra >= 0) result->SetFieldVariant(e.Extra, TextsText(cellTexts(e)));
          } else {
            if (e.Extra >= 0) result->SetFieldVariant(e.Extra, FloatsText(e.CellAcc));
            if (e.Have)
              result->SetFieldVariant(e.Output, Variant(e.Acc));
            else
              result->SetFieldNull(e.Output);  // no value in the group
          }
          if (!e.FieldColumns.empty() && list) {
            // Adds up the cells that share the first pivot value: (A,1)=5, (A,2)=7 and (B,1)=1
            // give 12 for A and 1 for B. A column for which no cell had a value is not written.
            std::vector<double> sums(e.FieldColumns.size(), 0);
            std::vector<bool> any(e.FieldColumns.size(), false);
            for (int32_t c = 0; c < list->Count() && static_cast<size_t>(c) < e.CellAcc.size(); ++c) {
              auto at = std::find(e.FieldValues.begin(), e.FieldValues.end(), list->Item(c).Values[0]);
              if (at == e.FieldValues.end() || !e.CellHave[static_cast<size_t>(c)]) continue;
              size_t k = static_cast<size_t>(at - e.FieldValues.begin());
              sums[k] += e.Kind == gkCount ? static_cast<double>(e.CellCount[static_cast<size_t>(c)]) : e.CellAcc[static_cast<size_t>(c)];
              any[k] = true;
            }
            for (size_t k = 0; k < e.FieldColumns.size(); ++k)
              if (e.FieldColumns[k] >= 0 && any[k]) result->SetFieldVariant(e.FieldColumns[k], Variant(sums[k]));
          }
        }
        // With region, city and sum(qty) there are three entries, so group rows get level 2.
        if (levelField >= 0) result->SetFieldVariant(levelField, Variant(entries - 1));
        result->PostAppended();
      }
      if (levelRows && levelField >= 0 && (AtEnd || (BreakColumn >= 0 && BreakColumn <= top))) {
        const int32_t bottom = AtEnd ? 0 : BreakColumn;
        // Writes the inner levels before the outer ones. With those three entries, a change of
        // city gives level 1 alone; a change of region, or the end, gives levels 1 and 0.
        for (int32_t level = top; level >= bottom; --level) {
          result->Append();
          result->SetFieldVariant(levelField, Variant(level));
          if (WithLevelRows)
            for (int32_t k = 0; k <= level && k < entries; ++k)
              if (map[static_cast<size_t>(k)].Output >= 0)
                result->SetFieldBytes(map[static_cast<size_t>(k)].Output, map[static_cast<size_t>(k)].PreviousHeld);
          result->PostAppended();
        }
      }
    };

    const int32_t n = count_;
    if (n > 0) {
      SetRecNo(0);
      // The keys start from the first row, so that row opens a group without causing a break.
      for (auto& e : map)
        if (e.IsKey()) e.Held = valueOf(e.Source);
    }
    for (int32_t pos = 0; pos < n; ++pos) {
      SetRecNo(pos);
      int32_t breakColumn = -1;
      for (int32_t k = 0; k < entries; ++k) {
        TGroupEntry& e = map[static_cast<size_t>(k)];
        if (!e.IsKey() && e.Kind != gkPivot) continue;
        if (e.Kind == gkPivot) {
          pivotValues[static_cast<size_t>(e.PivotNumber)] = valueOf(e.Source);
          continue;
        }
        // The leftmost changed key wins: from (N, X) to (S, Y) the break is at 0, which closes the
        // inner level as well.
        if (pos > 0 && breakColumn < 0 && valueOf(e.Source) != e.Held) breakColumn = k;
      }
      if (breakColumn >= 0) {
        emit(breakColumn, false);
        for (auto& e : map) {
          // Text aggregates take the new row's value here as well, as Reset leaves their Held
          // alone. Have goes back to false, so the row is still gathered below as the first of its
          // group.
          if (e.IsKey() || (e.Text && e.Kind != gkNullDup)) e.Held = valueOf(e.Source);
          e.Reset();
        }
      }
      int32_t cell = -1;
      if (pivotMap) {
        rowKey.clear();
        for (size_t k = 0; k < rowKeyFields.size(); ++k) {
          if (k) rowKey += '\t';
          rowKey += valueOf(rowKeyFields[k]);
        }
        // The list is looked up again only when the row key changes. This comes after emit, which
        // still needed the list of the group before.
        if (!haveRowKey || rowKey != lastRowKey) {
          list = pivotMap->Find(rowKey);
          lastRowKey = rowKey;
          haveRowKey = true;
        }
        bool found = false;
        if (list) cell = list->Lookup(pivotValues, found);
        // Both passes read the same rows, so a miss means that the key or the values were built
        // differently from BuildPivotMap.
        if (!list || !found) throw Exception("Logical error in orvRecordset.Group! No pivot found for record");
      }
      for (auto& e : map) {
        if (e.Kind < gkSum || e.Source < 0) continue;
        const bool null = IsFieldNull(e.Source);
        // The value goes both to the group's own total and to the cell of its pivot combination;
        // the cells must exist before either branch indexes them.
        if (cell >= 0) e.SizeCells(static_cast<size_t>(list->Count()));
        if (e.Text) {
          static const std::string none;
          const std::string& v = null ? none : GetFieldData(e.Source);
          AccumulateText(e.Kind, e.Held, e.Count, e.Have, v, null);
          if (cell >= 0) {
            const size_t c = static_cast<size_t>(cell);
            // The accumulator takes a bool by reference and the cells hold bytes, so the flag goes
            // through a local and is stored back.
            bool have = e.CellHave[c];
            AccumulateText(e.Kind, e.CellText[c], e.CellCount[c], have, v, null);
            e.CellHave[c] = have;
          }
        } else {
          Variant v = null ? Variant() : FieldValueByIndex(e.Source);
          AccumulateNumber(e.Kind, e.Acc, e.Count, e.Have, e.Held, v);
          if (cell >= 0) {
            bool have = e.CellHave[static_cast<size_t>(cell)];
            std::string held = e.CellText[static_cast<size_t>(cell)];
            AccumulateNumber(e.Kind, e.CellAcc[static_cast<size_t>(cell)], e.CellCount[static_cast<size_t>(cell)], have,
                             held, v);
            e.CellText[static_cast<size_t>(cell)] = held;
            e.CellHave[static_cast<size_t>(cell)] = have;
          }
        }
      }
    }
    // A source without rows has no groups.
    if (n > 0) emit(-1, true);
  } catch (...) {
    // The source is put back before the error travels on; the unfinished result is freed by its
    // owner.
    restore();
    throw;
  }
  restore();

  // 10. Detail and level rows in key order.
  if (KeepDetail && (WithLevel || WithLevelRows)) {
    // Sorting by the columns and then by level sets the appended level rows among the detail rows
    // they belong to.
    std::vector<std::string> names;
    for (const auto& c : Columns) names.push_back(c);
    names.push_back("_level");
    result->Order(names, false);
  }
  result->First();
  return result;
}

// --- grouping in place ------------------------------------------------------------------

void TorvRecordset::GroupInPlace(bool KeepStructure, const std::vector<std::string>& Columns,
                                 const std::vector<std::string>& PivotRowKeys,
                                 const std::vector<std::string>& PivotColumns, bool WithLevelRows,
                                 bool PivotFieldColumns, bool WithLevel, bool KeepDetail) {
  // Grouping comes first, while this recordset still has its own storage. If it throws, nothing
  // has been replaced yet.
  std::unique_ptr<TorvRecordset> result = Group(KeepStructure, Columns, PivotRowKeys, PivotColumns, WithLevelRows,
                                                PivotFieldColumns, WithLevel, KeepDetail, false, false, false);
  ReleaseDependents();
  if (sourceRs_) Unshare();
  result->AssignTags(this);
  // Only the first grouping puts the original storage aside. Grouping an already grouped recordset
  // keeps that copy, so a single Ungroup goes back to the original rows.
  if (!ungrouped_) {
    ungrouped_ = std::make_unique<TUngroupedStorage>();
    ungrouped_->Data = std::move(data_);
    ungrouped_->Index = std::move(index_);
    ungrouped_->Definitions = std::move(defs_);
    ungrouped_->Filters = std::move(unfiltered_);
    ungrouped_->OrderList = orderList_;
    // The streams have just been moved away, so the flag and the pointer that described them must
    // not be used any more.
    dataInMemory_ = false;
    indexMem_ = nullptr;
  }
  // The saved filters and sort order belong to the original rows and mean nothing for the grouped
  // ones.
  unfiltered_.clear();
  orderList_.clear();
  Get(result.get());
  IndexOrderChanged();
  current_ = 0;
  Resync();
}

void TorvRecordset::GroupBy(bool KeepStructure, const std::vector<std::string>& Columns) {
  GroupInPlace(KeepStructure, Columns, {}, {}, false, false, false, false);
}

void TorvRecordset::Ungroup() {
  if (!ungrouped_) return;
  ReleaseDependents();
  // Taking the saved storage out first marks the recordset as not grouped, so another Ungroup does
  // nothing and a later grouping saves afresh.
  std::unique_ptr<TUngroupedStorage> kept = std::move(ungrouped_);
  SetStorage(std::move(kept->Data), std::move(kept->Index));
  defs_ = std::move(kept->Definitions);
  unfiltered_ = std::move(kept->Filters);
  orderList_ = std::move(kept->OrderList);
  // The field table is prepared again after the definitions have come back, because it described
  // the grouped columns until now.
  PrepareFields();
  IndexOrderChanged();
  Resync();
  StructureChanged();
}

void TorvRecordset::ClearAndAppend() {
  // Ungrouping first makes Clear and Append work on the original structure and not on the grouped
  // result.
  Ungroup();
  Clear();
  Append();
}
