#pragma once
// A small string-keyed hash table with a fixed number of buckets: the name index
// of JSON objects. Keys are compared byte by byte (case-sensitive); entries are
// never removed one by one, only by Clear; the table never grows.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class THash {
public:
  struct TEntry {
    uint32_t Hash;
    int32_t Index;  // where the value lies in the descendant's value array
    std::string Key;
    int32_t Next;   // the next entry of the same bucket, -1 at its end
  };

  THash();
  virtual ~THash() = default;

  static uint32_t HashOf(std::string_view Key);
  // Bucket of Key and the entry's position in it; true when Key is present.
  bool FindEntry(std::string_view Key, int& Bucket, int& Position) const;
  void Clear();

  int Bits() const { return bits_; }
  int BucketCount() const { return 1 << bits_; }
  int Mask() const { return mask_; }
  int BucketLength(int Bucket) const;
  const TEntry& EntryAt(int Bucket, int Position) const;

protected:
  virtual void ClearValue(int Index) = 0;
  virtual void MoveValue(int FromIndex, int ToIndex) = 0;
  virtual void SetValueCount(int Count) = 0;
  virtual void ClearValues() = 0;
  virtual int HighValue() const = 0;

  // The entry of Key (its number in entries_), -1 when absent; Bucket is set either way.
  int Lookup(std::string_view Key, uint32_t Hash, int& Bucket) const;
  // Appends a new entry for Key (known to be absent) at the end of its bucket and
  // returns its value index.
  int AddEntry(std::string_view Key, uint32_t Hash, int Bucket);
  const TEntry& Entry(int Number) const { return entries_[static_cast<size_t>(Number)]; }

private:
  int bits_ = 7;
  int mask_ = 127;
  int last_bucket_ = 127;
  void BuildBuckets();
  void Link(int32_t Number, int Bucket);

  // Chains threaded through one entry array. Small tables (most JSON objects)
  // have no bucket array and are scanned; the heads and tails of the 128 chains
  // are made once the table outgrows that, which finds the same entries.
  static constexpr size_t kScanLimit = 8;
  std::vector<TEntry> entries_;
  std::unique_ptr<int32_t[]> chains_;  // heads, then tails
  int32_t* heads_ = nullptr;
  int32_t* tails_ = nullptr;
};

class TIntegerHash : public THash {
public:
  // The value stored for Key, -1 when Key is absent.
  int32_t GetValue(std::string_view Key) const;
  void SetValue(std::string_view Key, int32_t Value);
  int Count() const { return static_cast<int>(values_.size()); }

protected:
  void ClearValue(int Index) override;
  void MoveValue(int FromIndex, int ToIndex) override;
  void SetValueCount(int Count) override;
  void ClearValues() override;
  int HighValue() const override;

private:
  std::vector<int32_t> values_;
};
