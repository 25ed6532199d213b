#pragma once
// The framework's string-keyed hash list: one pointer-sized value per key,
// chained buckets, insertion order kept, optional ownership of the values.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Paul Hsieh's SuperFastHash over `len` bytes (32-bit, little-endian reads).
// A null pointer gives 0; a length of 0 or less comes back unchanged.
uint32_t SuperFastHash(const void* data, int32_t len);
// SuperFastHash over all characters of the text; 0 for empty text.
uint32_t SuperFastHashOfText(std::string_view text);

class THashList {
public:
  // Notification for each value dropped by Clear (context, list, value).
  using TDeleteNotify = void (*)(void* context, THashList* list, void* value);
  enum : uint8_t { hlCaseSensitive = 0, hlCaseInsensitive = 1 };
  enum : uint8_t { hoNone = 0, hoMemory = 1, hoObject = 2 };
  enum : uint8_t { hdRaise = 0, hdIgnore = 1, hdReplace = 2 };

  explicit THashList(int capacity = 0);
  virtual ~THashList();
  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  // Adds every item of a comma list as a key with an empty value.
  virtual void AddCommaText(std::string_view text);

  void Add(std::string_view key, void* value);
  bool Find(std::string_view key, void*& value) const;
  bool Exists(std::string_view key) const;
  // Takes the key out (its value released as Clear releases it); false when absent.
  // The other keys keep their insertion order.
  bool Remove(std::string_view key);
  void Clear();
  // Grows the bucket array to at least n x 1.2 (a prime); the entries are dropped,
  // so a list's capacity is set before it is filled. Never shrinks.
  void SetCapacity(int n);

  int Count() const { return count_; }
  int BucketCount() const { return static_cast<int>(heads_.size()); }
  int Collisions() const { return collisions_; }

  uint8_t CaseMode = hlCaseSensitive;
  uint8_t Ownership = hoNone;  // hoMemory: std::free; hoObject: the destructor set by OwnObjects
  uint8_t DuplicatePolicy = hdRaise;
  TDeleteNotify OnDelete = nullptr;
  void* OnDeleteContext = nullptr;

  // The values are objects of type T, destroyed with the list.
  template <class T>
  void OwnObjects() {
    Ownership = hoObject;
    destroy_ = [](void* p) { delete static_cast<T*>(p); };
  }

  // Bucket index of a key under the list's case mode.
  int HashOf(std::string_view key) const;

private:
  // Every entry, bucket record or chain entry, lives in one array and its key
  // in one character pool; a fill allocates nothing per key. The buckets and
  // chains decide the order and the collisions; lookups go through a separate
  // open-addressed index on a stronger hash of the whole key, so that keys
  // sharing a bucket (all but their last character equal) cost no chain walk.
  struct Entry {
    uint32_t hash;    // the key's bucket hash before the reduction
    uint32_t keyLen;
    uint32_t keyOff;  // in keys_; kFree for an entry on the free list
    int32_t chain;    // next entry of the bucket's chain, -1 at its end (free entries: next free)
    void* value;
    int32_t next, prev;  // insertion order over bucket records
    int32_t tail;        // a record's last chain entry, -1 without a chain
  };
  static constexpr uint32_t kFree = UINT32_MAX;
  uint32_t RawHash(std::string_view key) const;
  uint64_t KeyHash(std::string_view key) const;
  int32_t Reduce(uint32_t h) const;
  bool SameKey(const Entry& e, std::string_view key) const;
  std::string_view KeyOf(const Entry& e) const { return {keys_.data() + e.keyOff, e.keyLen}; }
  int32_t FindEntry(std::string_view key) const;
  int32_t NewEntry(uint32_t h, std::string_view key, void* value);
  void FreeEntry(int32_t i);
  // The index slot that holds entry i (found by its key).
  size_t SlotOf(int32_t i) const;
  void IndexInsert(int32_t i);
  void IndexErase(size_t slot);
  void IndexRebuild(size_t entries);
  void ReleaseValue(void* value);
  void Resize(int n);
  static int BucketsFor(int n);
  void Replace(void*& slot, void* value);

  std::vector<int32_t> heads_;  // per bucket: its record's entry, -1 when free
  std::vector<Entry> entries_;
  std::string keys_;
  // Linear probing; a slot is 0 when free, else the key hash's high half and entry + 1.
  std::vector<uint64_t> slots_;
  size_t slot_mask_ = 0;
  uint64_t reduce_magic_ = 0;  // for the remainder by the bucket count without a division
  int32_t free_ = -1;
  int count_ = 0;
  int collisions_ = 0;
  int32_t first_ = -1, last_ = -1;
  void (*destroy_)(void*) = nullptr;
};

// The untyped Add and Find above are for the typed forms below; callers use these.

// A hash list of T pointers it does not own.
template <class T>
class THashListOf : public THashList {
public:
  explicit THashListOf(int capacity = 0) : THashList(capacity) {}
  void Add(std::string_view key, T* value) { THashList::Add(key, value); }
  // The value of key, or null when the key is missing.
  T* Find(std::string_view key) const {
    void* v = nullptr;
    return THashList::Find(key, v) ? static_cast<T*>(v) : nullptr;
  }
};

// A hash list that owns its T objects.
template <class T>
class TObjectHashList : public THashListOf<T> {
public:
  explicit TObjectHashList(int capacity = 0) : THashListOf<T>(capacity) { this->template OwnObjects<T>(); }
};

// A hash list of integers held in the value slot (row numbers, list positions).
class TIntegerHashList : public THashList {
public:
  explicit TIntegerHashList(int capacity = 0) : THashList(capacity) {}
  void Add(std::string_view key, int32_t value) { THashList::Add(key, reinterpret_cast<void*>(static_cast<intptr_t>(value))); }
  bool Find(std::string_view key, int32_t& value) const {
    void* v = nullptr;
    if (!THashList::Find(key, v)) return false;
    value = static_cast<int32_t>(reinterpret_cast<intptr_t>(v));
    return true;
  }
};
