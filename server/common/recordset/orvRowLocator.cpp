/*
 * Works out, once per pattern of null fields, the skips and reads that lead to the chosen fields,
 * and answers for rows that no plan covers. The constructor builds the field-to-slot table and the
 * plan for rows without nulls. The inline Locate then follows the current plan, turning to UsePlan
 * when a row's null bits match neither plan at hand and to LocateUnusual for rows outside the
 * usual case. Plans share steps_ and null_slots_, addressing them by index and count.
 */
#include "server/common/recordset/orvRowLocator.h"

#include <utility>

TorvRowLocator::TorvRowLocator(const TorvRecordset& Recordset, std::vector<int32_t> Fields)
    : rs_(Recordset), fields_(std::move(Fields)) {
  field_count_ = rs_.FieldCount();
  slot_of_.assign(static_cast<size_t>(field_count_), -1);
  // A field may be listed once: a second mention would take over the first one's slot.
  for (size_t s = 0; s < fields_.size(); ++s) slot_of_[static_cast<size_t>(fields_[s])] = static_cast<int32_t>(s);
  planned_ = field_count_ <= 64 && field_count_ > 0;
  two_words_ = field_count_ > 32;
  // Shifting a 64-bit value by 64 is undefined, so 64 fields take the full mask directly; 3 fields
  // give binary 111.
  null_mask_ = field_count_ >= 64 ? ~uint64_t(0) : (uint64_t(1) << field_count_) - 1;
  plans_.reserve(kMaxPlans);
  if (planned_) plan_ = FindPlan(0);
}

void TorvRowLocator::CheckWords(size_t C) {
  // Whole 32-bit words must cover the fields: 40 fields need C of 8 or more.
  if (static_cast<int64_t>(C / 4) * 32 < field_count_) RaiseReadError();
  words_ = C;
}

void TorvRowLocator::UsePlan(uint64_t Nulls) {
  const TPlan* found = FindPlan(Nulls);
  // After a start over (the plans made anew) the older plan is gone.
  other_ = plans_.size() == 1 ? nullptr : plan_;
  plan_ = found;
}

const TorvRowLocator::TPlan* TorvRowLocator::FindPlan(uint64_t Nulls) {
  for (const TPlan& plan : plans_)
    if (plan.Nulls == Nulls) return &plan;
  // Rows of many patterns: the plans start over rather than grow without end.
  if (plans_.size() >= kMaxPlans) {
    // All three go together, as plans hold indexes into the other two.
    plans_.clear();
    steps_.clear();
    null_slots_.clear();
  }
  TPlan plan;
  plan.Nulls = Nulls;
  plan.First = static_cast<uint32_t>(steps_.size());
  plan.FirstNull = static_cast<uint32_t>(null_slots_.size());
  uint32_t skip = 0;
  for (int32_t i = 0; i < field_count_; ++i) {
    const int32_t slot = slot_of_[static_cast<size_t>(i)];
    if ((Nulls >> i) & 1u) {
      if (slot >= 0) null_slots_.push_back(slot);
      continue;
    }
    const int32_t layout = rs_.row_layout_[static_cast<size_t>(i)];
    // Unchosen fixed values merge into one skip: 4 and 8 bytes before a chosen field become 12.
    if (layout >= 0 && slot < 0) {
      skip += static_cast<uint32_t>(layout);
      continue;
    }
    steps_.push_back({skip, layout >= 0 ? layout : -1, slot >= 0 ? slot : static_cast<int32_t>(fields_.size())});
    skip = 0;
  }
  plan.Count = static_cast<uint32_t>(steps_.size()) - plan.First;
  plan.NullCount = static_cast<uint32_t>(null_slots_.size()) - plan.FirstNull;
  plan.Tail = skip;
  plans_.push_back(plan);
  return &plans_.back();
}

void TorvRowLocator::LocateUnusual(const TorvRecordset::TStoredRows& Rows, int32_t Offset, int32_t Length,
                                   TValue* Out) {
  if (Offset < 0 || Length < 1) {
    for (size_t s = 0; s < fields_.size(); ++s) Out[s].P = nullptr;
    return;
  }
  if (int64_t(Offset) + Length > Rows.Size) RaiseReadError();
  stored_.resize(static_cast<size_t>(field_count_));
  rs_.LocateRowFields(Rows, Offset, Length, stored_.data());
  // A null P means a null field, so an empty value without a pointer of its own gets this address
  // instead.
  static const uint8_t kNoBytes = 0;
  for (size_t s = 0; s < fields_.size(); ++s) {
    const auto& f = stored_[static_cast<size_t>(fields_[s])];
    const auto* p = reinterpret_cast<const uint8_t*>(f.Bytes.data());
    Out[s] = {f.Null ? nullptr : p ? p : &kNoBytes, static_cast<uint32_t>(f.Bytes.size())};
  }
}
