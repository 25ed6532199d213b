#include "server/common/support/GHash.h"

#include <cmath>
#include <cstdlib>

#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"

namespace {
inline uint32_t Get16(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t SignedByte(unsigned char b) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b))); }

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsPrime(int n) {
  if (n < 2) return false;
  if (n < 4) return true;
  if (n % 6 != 1 && n % 6 != 5) return false;
  int limit = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
  for (int d = 5; d <= limit; d += 6)
    if (n % d == 0 || n % (d + 2) == 0) return false;
  return true;
}
}  // namespace

uint32_t SuperFastHash(const void* data, int32_t len) {
  if (!data) return 0;
  if (len <= 0) return static_cast<uint32_t>(len);
  auto p = static_cast<const unsigned char*>(data);
  uint32_t h = static_cast<uint32_t>(len), t;
  int rem = len & 3;
  for (int32_t n = len >> 2; n > 0; --n, p += 4) {
    h += Get16(p);
    t = (Get16(p + 2) << 11) ^ h;
    h = (h << 16) ^ t;
    h += h >> 11;
  }
  switch (rem) {
    case 3:
      h += Get16(p);
      h ^= h << 16;
      h ^= SignedByte(p[2]) << 18;
      h += h >> 11;
      break;
    case 2:
      h += Get16(p);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += SignedByte(p[0]);
      h ^= h << 10;
      h += h >> 1;
      break;
  }
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  return h;
}

uint32_t SuperFastHashOfText(std::string_view text) {
  if (text.empty()) return 0;
  return SuperFastHash(text.data(), static_cast<int32_t>(text.size()));
}

THashList::THashList(int capacity) { SetCapacity(capacity > 50 ? capacity : 50); }

THashList::~THashList() { Clear(); }

int THashList::HashOf(std::string_view key) const {
  uint32_t h;
  if (CaseMode == hlCaseInsensitive) {
    h = 0;
    for (char c : key) {
      h += static_cast<unsigned char>(AsciiUpper(c));
      h += h << 10;
      h ^= h >> 6;
    }
  } else {
    // The last character is left out of the hash: keys that differ only there share a bucket.
    h = SuperFastHash(key.data() ? key.data() : "", static_cast<int32_t>(key.size()) - 1);
  }
  int32_t r = static_cast<int32_t>(h) % static_cast<int32_t>(buckets_.size());
  return r < 0 ? -r : r;
}

bool THashList::SameKey(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  if (CaseMode != hlCaseInsensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

void THashList::ReleaseValue(void* value) {
  if (!value) return;
  if (Ownership == hoMemory) std::free(value);
  else if (Ownership == hoObject && destroy_) destroy_(value);
}

void THashList::Replace(void*& slot, void* value) {
  // The list owns what it holds: a replaced value is released like a cleared one.
  if (slot != value) ReleaseValue(slot);
  slot = value;
}

void THashList::Add(std::string_view key, void* value) {
  Bucket& b = buckets_[HashOf(key)];
  if (!b.used) {
    b.used = true;
    b.key.assign(key);
    b.value = value;
    int32_t self = static_cast<int32_t>(&b - buckets_.data());
    b.prev = last_;
    b.next = -1;
    if (last_ >= 0) buckets_[last_].next = self;
    else first_ = self;
    last_ = self;
    ++count_;
    return;
  }
  ++collisions_;
  void** found = nullptr;
  Chain** tail = &b.chain;
  if (SameKey(b.key, key)) found = &b.value;
  for (Chain* c = b.chain; !found && c; c = c->next) {
    if (SameKey(c->key, key)) found = &c->value;
    tail = &c->next;
  }
  if (found) {
    if (DuplicatePolicy == hdIgnore) return;
    if (DuplicatePolicy == hdRaise) throw Exception("Duplicated item: " + std::string(key));
    Replace(*found, value);
    return;
  }
  *tail = new Chain{std::string(key), value, nullptr};
  ++count_;
}

bool THashList::Find(std::string_view key, void*& value) const {
  if (buckets_.empty()) return false;
  const Bucket& b = buckets_[HashOf(key)];
  if (!b.used) return false;
  if (SameKey(b.key, key)) {
    value = b.value;
    return true;
  }
  for (const Chain* c = b.chain; c; c = c->next)
    if (SameKey(c->key, key)) {
      value = c->value;
      return true;
    }
  return false;
}

bool THashList::Exists(std::string_view key) const {
  void* v;
  return Find(key, v);
}

bool THashList::Remove(std::string_view key) {
  if (buckets_.empty()) return false;
  const int32_t at = HashOf(key);
  Bucket& b = buckets_[at];
  if (!b.used) return false;
  void* value = nullptr;
  if (SameKey(b.key, key)) {
    value = b.value;
    if (Chain* c = b.chain) {
      // The bucket's record stays in its place of the order; its next key moves up.
      b.key = std::move(c->key);
      b.value = c->value;
      b.chain = c->next;
      delete c;
    } else {
      if (b.prev >= 0) buckets_[b.prev].next = b.next;
      else first_ = b.next;
      if (b.next >= 0) buckets_[b.next].prev = b.prev;
      else last_ = b.prev;
      b = Bucket();
    }
  } else {
    Chain** link = &b.chain;
    while (*link && !SameKey((*link)->key, key)) link = &(*link)->next;
    if (!*link) return false;
    Chain* c = *link;
    value = c->value;
    *link = c->next;
    delete c;
  }
  if (OnDelete) OnDelete(OnDeleteContext, this, value);
  ReleaseValue(value);
  --count_;
  return true;
}

void THashList::Clear() {
  // Every bucket in use is on the insertion order, and only those are reset:
  // clearing costs the entries held, not the capacity.
  for (int32_t i = first_; i >= 0;) {
    Bucket& b = buckets_[i];
    const int32_t next = b.next;
    if (b.value || b.chain) {
      if (OnDelete) OnDelete(OnDeleteContext, this, b.value);
      ReleaseValue(b.value);
      b.value = nullptr;
      for (Chain* c = b.chain; c;) {
        if (OnDelete) OnDelete(OnDeleteContext, this, c->value);
        ReleaseValue(c->value);
        Chain* following = c->next;
        delete c;
        c = following;
      }
    }
    b = Bucket();
    i = next;
  }
  count_ = 0;
  collisions_ = 0;
  first_ = last_ = -1;
}

int THashList::BucketsFor(int n) {
  int b = static_cast<int>(std::nearbyint(n * 1.2));
  while (!IsPrime(b)) ++b;
  return b;
}

void THashList::SetCapacity(int n) {
  if (BucketCount() >= n) return;
  Clear();
  buckets_.clear();
  buckets_.resize(BucketsFor(n));
}

void THashList::Resize(int n) {
  // Grows like SetCapacity but carries the entries over, in insertion order.
  if (BucketCount() >= n) return;
  std::vector<std::pair<std::string, void*>> entries;
  entries.reserve(count_);
  for (int32_t i = first_; i >= 0; i = buckets_[i].next) {
    Bucket& b = buckets_[i];
    entries.emplace_back(std::move(b.key), b.value);
    for (Chain* c = b.chain; c;) {
      entries.emplace_back(std::move(c->key), c->value);
      Chain* next = c->next;
      delete c;
      c = next;
    }
  }
  buckets_.clear();
  buckets_.resize(BucketsFor(n));
  count_ = collisions_ = 0;
  first_ = last_ = -1;
  uint8_t policy = DuplicatePolicy;
  DuplicatePolicy = hdIgnore;
  for (auto& [k, v] : entries) Add(k, v);
  DuplicatePolicy = policy;
}

void THashList::AddCommaText(std::string_view text) {
  TStringList items;
  items.SetCommaText(text);
  // Unlike SetCapacity, growing here keeps what the list already holds.
  Resize(items.Count());
  for (int i = 0; i < items.Count(); ++i) Add(items[i], nullptr);
}
