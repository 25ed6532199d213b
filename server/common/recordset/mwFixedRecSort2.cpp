#include "server/common/recordset/mwFixedRecSort2.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/text.h"
#include "server/common/streams/orvStream.h"

namespace {

// Chunk (records sorted in memory at a time), output buffer and per-run merge
// buffer of one sort, in bytes, each a whole number of records. Chunks grow with
// the input so that a sort makes about 12 to 25 runs.
struct TSortSizes {
  int64_t chunk;
  int64_t output;
  int64_t merge;
};

TSortSizes SizesFor(int64_t S, int32_t recordLength) {
  int64_t chunk, output;
  if (S <= 40000000) {
    chunk = std::max<int64_t>(S / 12, 325000);
    output = chunk / 5;
  } else if (S <= 100000000) {
    chunk = std::max<int64_t>(S / 17, 4000000);
    output = chunk / 5;
  } else if (S <= 600000000) {
    chunk = std::max<int64_t>(S / 25, 10000000);
    output = chunk / 5;
  } else {  // larger inputs keep the sizes of the last band
    chunk = 20000000;
    output = 4000000;
  }
  auto whole = [recordLength](int64_t n) { return std::max<int64_t>(n - n % recordLength, recordLength); };
  chunk = whole(chunk);
  return {chunk, whole(output), whole(chunk / (S / chunk + 1))};
}

// Run and result storage: memory for a memory source, else a temporary file.
std::unique_ptr<TStream> NewStorage(TStream* source) {
  if (dynamic_cast<TMemoryStream*>(source)) return std::make_unique<TMemoryStream>();
  return std::make_unique<TorvBufferedTempStream>(8192);
}

// Buffered writer of whole records (the writing half of TmSorIO).
class TmSorIO {
public:
  TmSorIO(TStream* dest, int64_t bufferBytes) : dest_(dest), buf_(static_cast<size_t>(bufferBytes)) {}
  void Append(const uint8_t* record, int32_t length) {
    if (used_ + static_cast<size_t>(length) > buf_.size()) Flush();
    std::copy(record, record + length, buf_.data() + used_);
    used_ += static_cast<size_t>(length);
  }
  void Flush() {
    if (used_) dest_->WriteBuffer(buf_.data(), static_cast<int32_t>(used_));
    used_ = 0;
  }

private:
  TStream* dest_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
};

struct TSortCall {
  TFixRecCompare compare;
  void* context;
  int32_t length;
  int Cmp(const uint8_t* a, const uint8_t* b) const { return compare(context, a, b); }
};

// Quicksort of record addresses: middle pivot, explicit stack, smaller part first.
void QuickSort(std::vector<const uint8_t*>& a, const TSortCall& c) {
  if (a.size() < 2) return;
  std::vector<std::pair<int64_t, int64_t>> stack{{0, static_cast<int64_t>(a.size()) - 1}};
  while (!stack.empty()) {
    auto [l, r] = stack.back();
    stack.pop_back();
    while (l < r) {
      int64_t i = l, j = r;
      const uint8_t* pivot = a[static_cast<size_t>((l + r) / 2)];
      do {
        while (c.Cmp(a[static_cast<size_t>(i)], pivot) < 0) ++i;
        while (c.Cmp(a[static_cast<size_t>(j)], pivot) > 0) --j;
        if (i <= j) {
          std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - l < r - i) {
        if (i < r) stack.emplace_back(i, r);
        r = j;
      } else {
        if (l < j) stack.emplace_back(l, j);
        l = i;
      }
    }
  }
}

// Bottom-up merge sort taking three sorted ranges at a time (TM3Array); on
// ties the earlier range wins, so equal records keep their order.
void MergeSort3(std::vector<const uint8_t*>& a, const TSortCall& c) {
  const size_t n = a.size();
  std::vector<const uint8_t*> tmp(n);
  for (size_t width = 1; width < n; width *= 3) {
    for (size_t lo = 0; lo < n; lo += 3 * width) {
      // Range cursors (TSub3Array).
      size_t b[3], e[3];
      for (int k = 0; k < 3; ++k) {
        b[k] = std::min(n, lo + k * width);
        e[k] = std::min(n, lo + (k + 1) * width);
      }
      size_t out = lo;
      for (;;) {
        int best = -1;
        for (int k = 0; k < 3; ++k)
          if (b[k] < e[k] && (best < 0 || c.Cmp(a[b[k]], a[b[best]]) < 0)) best = k;
        if (best < 0) break;
        tmp[out++] = a[b[best]++];
      }
    }
    a.swap(tmp);
  }
}

// One sorted run on the run storage, read back through its own buffer.
class TmMergePart {
public:
  TmMergePart(TStream* storage, int32_t number, int64_t count, int64_t start, int64_t bufferBytes, int32_t length)
      : storage_(storage), number_(number), unread_(count), offset_(start), length_(length),
        buf_(static_cast<size_t>(bufferBytes)) {
    Load();
  }
  int32_t Number() const { return number_; }
  const uint8_t* Current() const { return buf_.data() + static_cast<size_t>(cur_) * length_; }
  // False once the run has no record left.
  bool Next() {
    if (++cur_ < loaded_) return true;
    if (unread_ == 0) return false;
    Load();
    return true;
  }

private:
  void Load() {
    int64_t k = std::min<int64_t>(unread_, static_cast<int64_t>(buf_.size()) / length_);
    storage_->SetPosition(offset_);
    storage_->ReadBuffer(buf_.data(), static_cast<int32_t>(k * length_));
    offset_ += k * length_;
    unread_ -= k;
    loaded_ = k;
    cur_ = 0;
  }
  TStream* storage_;
  int32_t number_;
  int64_t unread_, offset_;
  int32_t length_;
  std::vector<uint8_t> buf_;
  int64_t loaded_ = 0, cur_ = 0;
};

}  // namespace

TFixRecSort::TFixRecSort(int32_t RecordLength) : record_length_(RecordLength) {
  if (record_length_ <= 0) throw Exception("Invalid record length " + IntToStr(RecordLength));
}

std::unique_ptr<TStream> TFixRecSort::Sort(TStream* Source, TFixRecCompare Compare, void* Context) {
  const TSortCall call{Compare, Context, record_length_};
  const int32_t L = record_length_;
  std::unique_ptr<TStream> runs = NewStorage(Source);
  const int64_t S = Source->Size();
  if (S % L != 0) throw Exception("File can`t be divided through " + IntToStr(L));
  const TSortSizes sizes = SizesFor(std::max<int64_t>(S, 1), L);

  // Runs: one chunk at a time, sorted by address, appended to the run storage.
  struct TRun {
    int32_t number;
    int64_t count, start;
  };
  std::vector<TRun> runList;
  {
    Source->SetPosition(0);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(sizes.chunk, std::max<int64_t>(S, L))));
    std::vector<const uint8_t*> order;
    TmSorIO writer(runs.get(), sizes.output);
    for (int64_t done = 0; done < S;) {
      const int64_t bytes = std::min<int64_t>(static_cast<int64_t>(chunk.size()), S - done);
      Source->ReadBuffer(chunk.data(), static_cast<int32_t>(bytes));
      const int64_t count = bytes / L;
      order.resize(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = chunk.data() + i * L;
      if (Method == 1) MergeSort3(order, call);
      else QuickSort(order, call);
      runList.push_back({static_cast<int32_t>(runList.size() + 1), count, done});
      for (const uint8_t* rec : order) writer.Append(rec, L);
      done += bytes;
    }
    writer.Flush();
  }
  if (runList.size() < 2) {
    runs->SetPosition(0);
    return runs;
  }

  // Merge: runs ordered by their current record, ties to the lower run number.
  std::vector<std::unique_ptr<TmMergePart>> parts;
  for (const TRun& r : runList)
    parts.push_back(std::make_unique<TmMergePart>(runs.get(), r.number, r.count, r.start, sizes.merge, L));
  auto before = [&](const TmMergePart* a, const TmMergePart* b) {
    int c = call.Cmp(a->Current(), b->Current());
    return c < 0 || (c == 0 && a->Number() < b->Number());
  };
  std::vector<TmMergePart*> active;
  for (auto& p : parts) active.insert(std::upper_bound(active.begin(), active.end(), p.get(), before), p.get());

  std::unique_ptr<TStream> result = NewStorage(Source);
  result->SetSize(S);
  result->SetPosition(0);
  TmSorIO writer(result.get(), sizes.output);
  while (!active.empty()) {
    TmMergePart* first = active.front();
    writer.Append(first->Current(), L);
    active.erase(active.begin());
    if (first->Next()) active.insert(std::upper_bound(active.begin(), active.end(), first, before), first);
  }
  writer.Flush();
  result->SetPosition(0);
  return result;
}
