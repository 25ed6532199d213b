#pragma once
// External merge sort of fixed-length records: sorted runs of one chunk each
// on run storage (memory for a memory source, else a temporary file), then one
// merge of all runs. Every sort carries its own comparer and sizes, so sorts
// may run on several threads at once.
#include <cstdint>
#include <memory>

#include "platform/rtl/streams.h"

// Negative, 0 or positive, as A sorts before, with or after B.
using TFixRecCompare = int (*)(void* Context, const uint8_t* A, const uint8_t* B);

class TFixRecSort {
public:
  explicit TFixRecSort(int32_t RecordLength);

  // Sorts the whole of Source (a multiple of the record length) into a new
  // stream, positioned at 0. Context is handed to every Compare.
  std::unique_ptr<TStream> Sort(TStream* Source, TFixRecCompare Compare, void* Context);

  int32_t RecordLength() const { return record_length_; }
  // In-memory method of each run: 0 quicksort; 1 three-way merge sort, which
  // keeps records that compare equal in their input order.
  int32_t Method = 0;

private:
  int32_t record_length_;
};
