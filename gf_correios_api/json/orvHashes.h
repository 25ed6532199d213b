#pragma once
// A small string-keyed hash table with a fixed number of buckets: the name index
// of JSON objects. Keys are compared byte by byte (case-sensitive); entries are
// never removed one by one, only by Clear; the table never grows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class THash {
public:
  struct TEntry {
    uint32_t Hash;
    int32_t Index;  // where the value lies in the descendant's value array
    std::string Key;
  };
  using TBucket = std::vector<TEntry>;

  THash();
  virtual ~THash() = default;

  static uint32_t HashOf(std::string_view Key);
  // Bucket of Key and the entry's position in it; true when Key is present.
  bool FindEntry(std::string_view Key, int& Bucket, int& Position) const;
  void Clear();

  int Bits() const { return bits_; }
  int BucketCount() const { return static_cast<int>(buckets_.size()); }
  int Mask() const { return mask_; }
  const TBucket& BucketAt(int Index) const { return buckets_[static_cast<size_t>(Index)]; }

protected:
  virtual void ClearValue(int Index) = 0;
  virtual void MoveValue(int FromIndex, int ToIndex) = 0;
  virtual void SetValueCount(int Count) = 0;
  virtual void ClearValues() = 0;
  virtual int HighValue() const = 0;

  // Appends a new entry for Key (known to be absent) and returns its value index.
  int AddEntry(std::string_view Key, int Bucket);

private:
  int bits_ = 7;
  int mask_ = 0;
  int last_bucket_ = 0;
  std::vector<TBucket> buckets_;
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
