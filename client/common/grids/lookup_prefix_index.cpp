/*
 * Finds the first record, in the lookup data set's own order, whose field text starts with a given
 * prefix, and moves the data set to it. Build sorts the field's texts together with their record
 * order and lays a tree of minimums over them; LocateFirst narrows the sorted texts to the
 * prefix's run and asks EarliestIn for its lowest order. TWatch marks the index stale when the
 * data set reports a change, and the next search rebuilds it. The record reached is checked
 * against the prefix as well.
 */
#include "client/common/grids/lookup_prefix_index.h"

#include <algorithm>
#include <climits>

#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/variant.h"

// Told of the lookup data set's changes: its opening and closing, a
// record written, rows read again or its fields changed make the index
// stale; moving between records does not.
class TLookupPrefixIndex::TWatch : public TDataLink {
public:
  explicit TWatch(TLookupPrefixIndex& owner) : owner_(owner) {}
  TDataSource Source;
  bool Quiet = false;  // our own walk and positioning

protected:
  void ActiveChanged() override { Stale(); }
  void DataSetChanged() override {}
  void DataSetScrolled(int32_t) override {}
  void LayoutChanged() override { Stale(); }
  void RecordChanged(TField*) override {}
  void DataEvent(int event, intptr_t info) override {
    switch (event) {
      case deFieldChange:
      case deRecordChange:
      case deFieldListChange:
      case deViewPosting:
      case deViewRefreshed: Stale(); break;
      default: break;
    }
    TDataLink::DataEvent(event, info);
  }

private:
  // Only drops the flag; the rebuild waits for the next LocateFirst, so a burst of changes costs
  // one load.
  void Stale() {
    if (!Quiet) owner_.valid_ = false;
  }
  TLookupPrefixIndex& owner_;
};

TLookupPrefixIndex::TLookupPrefixIndex() : watch_(std::make_unique<TWatch>(*this)) {
  watch_->SetDataSource(&watch_->Source);
}

// Source is a member of the watch and dies before its TDataLink base, so the link is cut while
// both still exist.
TLookupPrefixIndex::~TLookupPrefixIndex() { watch_->SetDataSource(nullptr); }

void TLookupPrefixIndex::Build(TDataSet& lookup, TField* field) {
  ++loads_;
  entries_.clear();
  records_.clear();
  rows_ = false;
  auto* view = dynamic_cast<TorvCustomMethodView*>(&lookup);
  TorvRecordset* rs = view ? view->GetRecordset() : nullptr;
  // FieldNo counts from 1, recordset columns from 0.
  const int32_t column = field->FieldNo() - 1;
  if (rs && field->FieldKind() == TFieldKind::fkData && column >= 0 && column < rs->FieldCount()) {
    // A method view's rows are read where they are stored, as its locate reads them.
    rows_ = true;
    const int32_t keep = rs->RecNo();
    for (int32_t r = 0; r < rs->RecordCount(); ++r) {
      rs->SetRecNo(r);
      if (rs->Eof()) break;
      // Nulls get no entry, so even an empty prefix does not find them.
      if (rs->IsFieldNull(column)) continue;
      entries_.push_back({VarToStr(rs->FieldValueByIndex(column)), r});
    }
    if (keep >= 0) rs->SetRecNo(keep);
    count_ = rs->RecordCount();
  } else {
    lookup.DisableControls();
    const TBookmark keep = lookup.GetBookmark();
    TScopeExit back([&] {
      if (!keep.empty()) lookup.GotoBookmark(keep);
      lookup.EnableControls();
    });
    for (lookup.First(); !lookup.Eof(); lookup.Next()) {
      if (!field->IsNull()) entries_.push_back({field->AsString(), static_cast<int32_t>(records_.size())});
      // A bookmark is kept for null records too, so an entry's Order is always its index in
      // records_.
      records_.push_back(lookup.GetBookmark());
    }
    count_ = static_cast<int32_t>(records_.size());
  }
  std::sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) {
    const int c = a.Text.compare(b.Text);
    return c != 0 ? c < 0 : a.Order < b.Order;
  });
  // Five entries give 8 leaves and an array of 16. Unused leaves hold INT32_MAX, which never wins
  // a minimum.
  leaves_ = 1;
  while (leaves_ < entries_.size()) leaves_ *= 2;
  earliest_.assign(2 * leaves_, INT32_MAX);
  for (size_t i = 0; i < entries_.size(); ++i) earliest_[leaves_ + i] = entries_[i].Order;
  for (size_t i = leaves_ - 1; i > 0; --i) earliest_[i] = std::min(earliest_[2 * i], earliest_[2 * i + 1]);
  valid_ = true;
}

// Takes the half-open range [from, to). With 8 leaves, [1, 4) starts as nodes 9 to 12: node 9 is
// taken alone, then node 5 covers leaves 10 and 11, and the loop ends.
int32_t TLookupPrefixIndex::EarliestIn(size_t from, size_t to) const {
  int32_t best = INT32_MAX;
  for (size_t l = from + leaves_, r = to + leaves_; l < r; l /= 2, r /= 2) {
    if (l & 1) best = std::min(best, earliest_[l++]);
    if (r & 1) best = std::min(best, earliest_[--r]);
  }
  return best;
}

bool TLookupPrefixIndex::LocateFirst(TDataSet& lookup, const std::string& field_name, const std::string& prefix) {
  if (!lookup.Active()) return false;
  TField* field = lookup.FieldByName(field_name);  // a missing field is the data set's own error
  // Our own moves and the change of data set raise notices too; valid_ is cleared by hand below
  // where that is needed.
  watch_->Quiet = true;
  TScopeExit loud([this] { watch_->Quiet = false; });
  if (watch_->Source.DataSet() != &lookup || field_name_ != field_name) {
    watch_->Source.SetDataSet(&lookup);
    field_name_ = field_name;
    valid_ = false;
  }
  // Rows filtered or added since are another load.
  if (valid_ && rows_ && lookup.RecordCount() != count_) valid_ = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!valid_) Build(lookup, field);
    const auto from = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                                       [](const TEntry& e, const std::string& p) { return e.Text < p; });
    // The entries sharing the prefix follow one another from the first.
    const auto to = std::partition_point(
        from, entries_.end(), [&](const TEntry& e) { return e.Text.compare(0, prefix.size(), prefix) == 0; });
    if (from == to) return false;
    // For "Bl" with "Black" at order 4 and "Blue" at order 1, "Black" sorts first but order 1
    // wins, so "Blue" is found.
    const int32_t order = EarliestIn(size_t(from - entries_.begin()), size_t(to - entries_.begin()));
    std::string now;
    if (rows_) {
      // RecNo counts from 1 here, while the stored order counts from 0.
      lookup.SetRecNo(order + 1);
      TorvRecordset* rs = static_cast<TorvCustomMethodView&>(lookup).GetRecordset();
      if (rs && lookup.RecNo() == order + 1) {
        // The recordset's cursor is borrowed to read the stored row and then put back.
        const int32_t keep = rs->RecNo();
        rs->SetRecNo(order);
        if (!rs->IsFieldNull(field->FieldNo() - 1)) now = VarToStr(rs->FieldValueByIndex(field->FieldNo() - 1));
        rs->SetRecNo(keep);
      }
    } else {
      lookup.GotoBookmark(records_[size_t(order)]);
      now = field->AsString();
    }
    // Rows changed in a way no notice told: read them again once.
    if (now.compare(0, prefix.size(), prefix) == 0) return true;
    valid_ = false;
  }
  return false;
}
