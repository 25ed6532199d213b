/*
 * Implements a chained hash table whose entries hold no values, only an index into an array that
 * the derived class owns. A lookup hashes the key, takes the low bits as the bucket and scans that
 * bucket in insertion order. On a miss the bucket number is still handed back, and the insertion
 * relies on it. Indexes are given out densely from 0, and a full clear empties values and buckets
 * together so that no entry points past the array.
 */
#include "gf_correios_api/json/orvHashes.h"

#include <cstring>

THash::THash() {
  // Seven bits give 128 buckets and the mask 127, which is also the index of the last bucket.
  mask_ = (1 << bits_) - 1;
  last_bucket_ = mask_;
  buckets_.resize(static_cast<size_t>(1) << bits_);
}

uint32_t THash::HashOf(std::string_view Key) {
  // Two running sums over little-endian 32-bit words; the last word carries the
  // remaining bytes (zero when none) and is always added.
  uint32_t a = 0, b = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(Key.data());
  size_t words = Key.size() / 4;
  for (size_t i = 0; i < words; ++i, p += 4) {
    uint32_t w = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    a += w;
    b += a;
  }
  uint32_t w = 0;
  for (size_t i = 0, rest = Key.size() % 4; i < rest; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
  a += w;
  b += a;
  // For the key "ab" w is 0x6261, so both sums are 0x6261, the hash is 0x62616261 and the masked
  // bucket is 97. An empty key hashes to 0.
  return (b << 16) ^ a;
}

bool THash::FindEntry(std::string_view Key, int& Bucket, int& Position) const {
  Bucket = static_cast<int>(HashOf(Key) & static_cast<uint32_t>(mask_));
  const TBucket& bucket = buckets_[static_cast<size_t>(Bucket)];
  for (size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i].Key == Key) {
      Position = static_cast<int>(i);
      return true;
    }
  }
  Position = -1;
  return false;
}

int THash::AddEntry(std::string_view Key, int Bucket) {
  // The index is taken before the resize, because SetValueCount changes what HighValue returns.
  int index = HighValue() + 1;
  SetValueCount(index + 1);
  buckets_[static_cast<size_t>(Bucket)].push_back(TEntry{HashOf(Key), index, std::string(Key)});
  return index;
}

void THash::Clear() {
  ClearValues();
  for (int i = 0; i <= last_bucket_; ++i) buckets_[static_cast<size_t>(i)].clear();
}

int32_t TIntegerHash::GetValue(std::string_view Key) const {
  int bucket, position;
  if (!FindEntry(Key, bucket, position)) return -1;
  return values_[static_cast<size_t>(BucketAt(bucket)[static_cast<size_t>(position)].Index)];
}

void TIntegerHash::SetValue(std::string_view Key, int32_t Value) {
  int bucket, position;
  int index = FindEntry(Key, bucket, position) ? BucketAt(bucket)[static_cast<size_t>(position)].Index
                                               : AddEntry(Key, bucket);
  values_[static_cast<size_t>(index)] = Value;
}

void TIntegerHash::ClearValue(int Index) { values_[static_cast<size_t>(Index)] = 0; }
void TIntegerHash::MoveValue(int FromIndex, int ToIndex) {
  values_[static_cast<size_t>(ToIndex)] = values_[static_cast<size_t>(FromIndex)];
}
void TIntegerHash::SetValueCount(int Count) { values_.resize(static_cast<size_t>(Count)); }
void TIntegerHash::ClearValues() { values_.clear(); }
int TIntegerHash::HighValue() const { return static_cast<int>(values_.size()) - 1; }
