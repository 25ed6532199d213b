#pragma once
// Chosen fields of stored rows found where they lie, for passes over every row
// (filters, grouping, order keys). What moves a field within a row is which
// fields before it are null and the stored lengths of the length-prefixed
// values before it; so the way to each field is worked out once per pattern
// of nulls (a plan: fixed bytes to skip and lengths to read) and each row only
// follows its pattern's plan. Rows are read as LocateRowFields reads them and
// raise where it raises (a row that does not hold its fields), with the bounds
// checked where a length is read and at the row's end.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "server/common/recordset/orvRecordset.h"

class TorvRowLocator {
public:
  // A chosen field's value in the row located: its stored bytes (a text without
  // the closing zero byte it may carry), no bytes for a null.
  struct TValue {
    const uint8_t* P = nullptr;
    uint32_t Length = 0;
  };

  // Fields: the fields to find, in the order of Locate's output (which has
  // one more entry, for the locator's own use).
  TorvRowLocator(const TorvRecordset& Recordset, std::vector<int32_t> Fields);

  // The chosen fields of the row at Offset and Length of Rows into Out.
  void Locate(const TorvRecordset::TStoredRows& Rows, int32_t Offset, int32_t Length, TValue* Out) {
    // One test for the usual row: inside the data (a negative offset reads
    // as one past it), planned, its null bits' byte count the one found good.
    if (uint64_t(uint32_t(Offset)) + uint32_t(Length) > uint64_t(Rows.Size) || Length < 1 || !planned_) [[unlikely]]
      return LocateUnusual(Rows, Offset, Length, Out);
    const uint8_t* p = Rows.Data + Offset;
    const size_t avail = static_cast<size_t>(Length);
    const size_t c = p[0];
    if (avail < 1 + c) RaiseReadError();
    // The null bits' byte count is the same in every row, but checked in each.
    if (c != words_) [[unlikely]]
      CheckWords(c);
    uint32_t low, high = 0;
    std::memcpy(&low, p + 1, 4);  // there are fields: at least one word
    if (two_words_) std::memcpy(&high, p + 5, 4);
    const uint64_t nulls = (uint64_t(high) << 32 | low) & null_mask_;
    if (nulls != plan_->Nulls) [[unlikely]] {
      if (other_ && other_->Nulls == nulls)
        std::swap(plan_, other_);
      else
        UsePlan(nulls);
    }
    // The plan in locals: the stores into Out could otherwise be taken to
    // change it.
    const uint32_t nullCount = plan_->NullCount, tail = plan_->Tail;
    const int32_t* nullSlot = null_slots_.data() + plan_->FirstNull;
    const TStep* step = steps_.data() + plan_->First;
    const TStep* const end = step + plan_->Count;
    for (uint32_t k = 0; k < nullCount; ++k) Out[nullSlot[k]].P = nullptr;
    // A fixed value only moves the position, by a bounded amount (at most 64
    // values of at most 64 KB), so the bounds wait for the next length read.
    size_t at = 1 + c;
    for (; step < end; ++step) {
      at += step->Skip;
      if (step->Size >= 0) {
        Out[step->Slot] = {p + at, static_cast<uint32_t>(step->Size)};
        at += static_cast<size_t>(step->Size);
        continue;
      }
      if (at + 4 > avail) RaiseReadError();
      const uint32_t len = orv_detail::LoadU32(p + at);
      at += 4;
      if (len > avail - at) RaiseReadError();  // a negative length included
      Out[step->Slot] = {p + at, len};  // a value not chosen goes to the slot after the chosen ones
      at += len;
    }
    if (at + tail > avail) RaiseReadError();
  }
  // The row at position Row of Rows' index.
  void LocateRow(const TorvRecordset::TStoredRows& Rows, int32_t Row, TValue* Out) {
    const uint8_t* e = Rows.Index + size_t(Row) * 8;
    Locate(Rows, orv_detail::LoadI32(e), orv_detail::LoadI32(e + 4), Out);
  }

private:
  // Where the chosen fields lie in rows of one pattern of nulls: steps over
  // the non-null values, each a run of fixed bytes skipped then one value read
  // (fixed or length-prefixed), kept when it is a chosen field.
  struct TStep {
    uint32_t Skip = 0;
    int32_t Size = 0;  // bytes of a fixed value; -1 length-prefixed
    int32_t Slot = -1;
  };
  struct TPlan {
    uint64_t Nulls = 0;
    uint32_t First = 0, Count = 0;          // into steps_
    uint32_t FirstNull = 0, NullCount = 0;  // into null_slots_: the chosen fields that are null
    uint32_t Tail = 0;                      // fixed bytes after the last step
  };
  [[noreturn]] void RaiseReadError() const { rs_.RaiseReadError(); }
  void CheckWords(size_t C);
  // Makes the plan of Nulls current, the last one kept aside (rows with a
  // null and rows without alternate).
  void UsePlan(uint64_t Nulls);
  // The plan of Nulls, made when new.
  const TPlan* FindPlan(uint64_t Nulls);
  static constexpr size_t kMaxPlans = 16;
  // Rows outside the data, without bytes, of more fields than plans cover.
  void LocateUnusual(const TorvRecordset::TStoredRows& Rows, int32_t Offset, int32_t Length, TValue* Out);

  const TorvRecordset& rs_;
  std::vector<int32_t> fields_;  // by slot
  std::vector<int32_t> slot_of_;  // by field, -1 for the others
  int32_t field_count_ = 0;
  bool planned_ = false;          // at most 64 fields: plans by the null bits
  bool two_words_ = false;         // the null bits take two words
  uint64_t null_mask_ = 0;         // the null bits of every field
  size_t words_ = ~size_t(0);     // the null bits' byte count found good
  // The current plan and the one before (null when none), in plans_, which
  // never holds more than kMaxPlans and so never moves.
  const TPlan* plan_ = nullptr;
  const TPlan* other_ = nullptr;
  std::vector<TStep> steps_;
  std::vector<int32_t> null_slots_;
  std::vector<TPlan> plans_;
  std::vector<TorvRecordset::TStoredField> stored_;  // rows located field by field
};
