/*
 * Keeps string keys in one append-only entry array and finds them by hash bucket, while a
 * descendant holds the values in an array of its own. A lookup hashes the key, masks the hash to a
 * bucket number, then either scans the entries or follows that bucket's chain. SetValue passes the
 * hash and bucket of a failed lookup on to AddEntry, which makes room for the value before it
 * records the entry. Both ways of searching visit a bucket's entries in the order they were added.
 */
#include "platform/json/orvHashes.h"

#include <algorithm>

THash::THash() {
  mask_ = (1 << bits_) - 1;
  last_bucket_ = mask_;
}

// For "a" the only word is 0x61, so a = b = 0x61 and the result is 0x00610061, which the mask 127
// maps to bucket 97.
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
  return (b << 16) ^ a;
}

int THash::Lookup(std::string_view Key, uint32_t Hash, int& Bucket) const {
  // Set before the search, so a caller that misses can hand the bucket straight to AddEntry.
  Bucket = static_cast<int>(Hash & static_cast<uint32_t>(mask_));
  // Keys are compared exactly; the stored hashes only skip entries of other buckets.
  if (!heads_) {
    for (size_t e = 0; e < entries_.size(); ++e)
      if ((entries_[e].Hash & static_cast<uint32_t>(mask_)) == static_cast<uint32_t>(Bucket) && entries_[e].Key == Key)
        return static_cast<int>(e);
    return -1;
  }
  for (int32_t e = heads_[Bucket]; e >= 0; e = entries_[static_cast<size_t>(e)].Next)
    if (entries_[static_cast<size_t>(e)].Key == Key) return e;
  return -1;
}

bool THash::FindEntry(std::string_view Key, int& Bucket, int& Position) const {
  int found = Lookup(Key, HashOf(Key), Bucket);
  Position = -1;
  if (found < 0) return false;
  Position = 0;
  // Chains keep insertion order, so the position is the number of earlier entries in the same
  // bucket.
  for (int e = 0; e < found; ++e)
    if (static_cast<int>(entries_[static_cast<size_t>(e)].Hash & static_cast<uint32_t>(mask_)) == Bucket) ++Position;
  return true;
}

// The entry's Next must already be -1, because it becomes the end of the chain. The tail is read
// only when the bucket has a head.
void THash::Link(int32_t Number, int Bucket) {
  if (heads_[Bucket] < 0) heads_[Bucket] = Number;
  else entries_[static_cast<size_t>(tails_[Bucket])].Next = Number;
  tails_[Bucket] = Number;
}

void THash::BuildBuckets() {
  int n = BucketCount();
  chains_ = std::make_unique<int32_t[]>(2 * static_cast<size_t>(n));
  heads_ = chains_.get();
  tails_ = heads_ + n;
  std::fill_n(heads_, n, -1);
  for (size_t e = 0; e < entries_.size(); ++e) {
    entries_[e].Next = -1;
    Link(static_cast<int32_t>(e), static_cast<int>(entries_[e].Hash & static_cast<uint32_t>(mask_)));
  }
}

int THash::AddEntry(std::string_view Key, uint32_t Hash, int Bucket) {
  int index = HighValue() + 1;
  // Grows the descendant's array first, so the returned index is valid for the caller to write.
  SetValueCount(index + 1);
  if (entries_.empty()) entries_.reserve(kScanLimit);
  auto number = static_cast<int32_t>(entries_.size());
  entries_.push_back(TEntry{Hash, index, std::string(Key), -1});
  // The ninth entry triggers BuildBuckets, which links that entry too, so it must not be linked
  // here as well.
  if (heads_) Link(number, Bucket);
  else if (entries_.size() > kScanLimit) BuildBuckets();
  return index;
}

int THash::BucketLength(int Bucket) const {
  int n = 0;
  for (const auto& e : entries_)
    if (static_cast<int>(e.Hash & static_cast<uint32_t>(mask_)) == Bucket) ++n;
  return n;
}

const THash::TEntry& THash::EntryAt(int Bucket, int Position) const {
  for (const auto& e : entries_)
    if (static_cast<int>(e.Hash & static_cast<uint32_t>(mask_)) == Bucket && Position-- == 0) return e;
  return entries_.at(entries_.size());  // out of range: raises
}

void THash::Clear() {
  ClearValues();
  entries_.clear();
  // Bucket arrays stay in use once built. Old tails can remain, since an empty head makes Link
  // overwrite them.
  if (heads_) std::fill_n(heads_, last_bucket_ + 1, -1);
}

int32_t TIntegerHash::GetValue(std::string_view Key) const {
  int bucket;
  int e = Lookup(Key, HashOf(Key), bucket);
  // A stored -1 looks the same as an absent key.
  return e < 0 ? -1 : values_[static_cast<size_t>(Entry(e).Index)];
}

void TIntegerHash::SetValue(std::string_view Key, int32_t Value) {
  int bucket;
  uint32_t hash = HashOf(Key);
  int e = Lookup(Key, hash, bucket);
  int index = e >= 0 ? Entry(e).Index : AddEntry(Key, hash, bucket);
  values_[static_cast<size_t>(index)] = Value;
}

void TIntegerHash::ClearValue(int Index) { values_[static_cast<size_t>(Index)] = 0; }
void TIntegerHash::MoveValue(int FromIndex, int ToIndex) {
  values_[static_cast<size_t>(ToIndex)] = values_[static_cast<size_t>(FromIndex)];
}
void TIntegerHash::SetValueCount(int Count) {
  if (values_.empty()) values_.reserve(8);
  values_.resize(static_cast<size_t>(Count));
}
void TIntegerHash::ClearValues() { values_.clear(); }
// Gives -1 when empty, so the first value gets index 0.
int TIntegerHash::HighValue() const { return static_cast<int>(values_.size()) - 1; }
