#pragma once
// Scratch arrays of plain values for passes over whole recordsets (sort keys,
// index entries). Arrays from a quarter megabyte on are mapped on their own,
// in large pages where the system offers them, and kept for the thread's next
// pass: first touching a fresh block page by page costs more than the pass that
// fills it (the allocator maps blocks of this size afresh each time, and a sort
// of 10^5 rows spent three quarters of its time in page faults).
#include <cstddef>
#include <memory>
#include <type_traits>

namespace orv_detail {
void* MapLargeBlock(size_t Bytes, size_t& Mapped);
void UnmapLargeBlock(void* Block, size_t Mapped);
}  // namespace orv_detail

template <class T>
class TLargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
  TLargeArray() = default;
  // Count elements, not cleared.
  explicit TLargeArray(size_t Count) { Reset(Count); }
  TLargeArray(const TLargeArray&) = delete;
  TLargeArray& operator=(const TLargeArray&) = delete;
  ~TLargeArray() { Release(); }

  void Reset(size_t Count) {
    Release();
    if (Count == 0) return;
    const size_t bytes = Count * sizeof(T);
    if (bytes >= kMapFrom) data_ = static_cast<T*>(orv_detail::MapLargeBlock(bytes, mapped_));
    if (!data_) data_ = new T[Count];
  }
  void Release() {
    if (mapped_)
      orv_detail::UnmapLargeBlock(data_, mapped_);
    else
      delete[] data_;
    data_ = nullptr;
    mapped_ = 0;
  }
  T* Data() { return data_; }
  T& operator[](size_t I) { return data_[I]; }
  const T& operator[](size_t I) const { return data_[I]; }

private:
  static constexpr size_t kMapFrom = size_t(256) << 10;
  T* data_ = nullptr;
  size_t mapped_ = 0;  // bytes mapped; 0 when allocated with new
};
