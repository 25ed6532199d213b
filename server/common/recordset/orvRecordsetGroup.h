#pragma once
// Containers of grouping: the aggregate functions of whole-recordset
// calculated fields and their definition, and the pivot map that lists, per
// pivot row key, the distinct combinations of the pivot columns in order.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/recordset/orvRecordsetIndex.h"
#include "server/common/support/HashTrie.h"

class TCustomAggregateFunction {
public:
  virtual ~TCustomAggregateFunction() = default;
  virtual void Accumulate(const Variant& Value) {}
  virtual void Reset() {}
  virtual void GetResult(Variant& Value) { Value = Variant::Null(); }
};

// Rank of a value among the values accumulated so far (they arrive sorted):
// grows by one each time the value's text changes.
class TRankAggregateFunction : public TCustomAggregateFunction {
public:
  void Accumulate(const Variant& Value) override;
  void Reset() override;
  void GetResult(Variant& Value) override;

private:
  int32_t rank_ = 0;
  bool null_ = false;
  Variant previous_;
};

// Running sum of the non-null values.
class TRSumAggregateFunction : public TCustomAggregateFunction {
public:
  void Accumulate(const Variant& Value) override;
  void Reset() override { sum_ = 0; }
  void GetResult(Variant& Value) override { Value = Variant(sum_); }

private:
  double sum_ = 0;
};

// A class of aggregate function: makes a new instance.
using TAggregateFunctionClass = std::unique_ptr<TCustomAggregateFunction> (*)();
template <class T>
std::unique_ptr<TCustomAggregateFunction> NewAggregateFunction() {
  return std::make_unique<T>();
}

// A calculated field whose value depends on the whole recordset.
class TOLAPDef {
public:
  std::string SourceField;
  std::vector<std::string> SortFields;  // each may end in " desc"
  std::vector<std::string> GroupFields;
  bool Dense = false;
  TAggregateFunctionClass AggregateClass = nullptr;
};

// --- pivots ---------------------------------------------------------------------

// The values (row-buffer bytes, empty for null) of the pivot columns for one
// distinct combination.
class TPivotItem {
public:
  std::vector<std::string> Values;
};

// The items of one pivot row key, kept sorted: per column an empty value
// first, then the comparer of the column's letter times its direction.
class TPivotList {
public:
  TPivotList(const std::vector<TSlotCompare>* Comparers, const std::vector<int32_t>* Directions)
      : comparers_(Comparers), directions_(Directions) {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TPivotItem& Item(int32_t Index) const { return *items_[static_cast<size_t>(Index)]; }
  // Index of an equal item (Found) or the insertion point.
  int32_t Lookup(const std::vector<std::string>& Values, bool& Found) const;
  // Adds the combination at its sorted place unless present; returns its index.
  int32_t Add(const std::vector<std::string>& Values);
  int Compare(const std::vector<std::string>& A, const std::vector<std::string>& B) const;

private:
  const std::vector<TSlotCompare>* comparers_;
  const std::vector<int32_t>* directions_;
  std::vector<std::unique_ptr<TPivotItem>> items_;
};

// Pivot row key (the row-key values joined with TAB) -> its pivot list. Row
// keys are compared as exact bytes, as the groups themselves are.
class TPivotMap {
public:
  TPivotMap(std::vector<TSlotCompare> Comparers, std::vector<int32_t> Directions);
  ~TPivotMap();
  TPivotMap(const TPivotMap&) = delete;
  TPivotMap& operator=(const TPivotMap&) = delete;

  void Add(std::string_view RowKey, const std::vector<std::string>& Values);
  // Null when the row key is absent.
  TPivotList* Find(std::string_view RowKey) const;

private:
  std::vector<TSlotCompare> comparers_;
  std::vector<int32_t> directions_;
  TStringHashTrie trie_;
};

// Per value "\"" + its text + "\" ".
std::string FloatsText(const std::vector<double>& Values);
std::string TextsText(const std::vector<std::string>& Values);
