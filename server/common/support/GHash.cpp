#include "server/common/support/GHash.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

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

uint32_t THashList::RawHash(std::string_view key) const {
  if (CaseMode == hlCaseInsensitive) {
    uint32_t h = 0;
    for (char c : key) {
      h += static_cast<unsigned char>(AsciiUpper(c));
      h += h << 10;
      h ^= h >> 6;
    }
    return h;
  }
  // The last character is left out of the hash: keys that differ only there share a bucket.
  return SuperFastHash(key.data() ? key.data() : "", static_cast<int32_t>(key.size()) - 1);
}

int32_t THashList::Reduce(uint32_t h) const {
  // |h as signed| mod the bucket count, which equals the absolute value of the
  // signed remainder; computed by multiplication (the count is fixed between resizes).
  const int32_t s = static_cast<int32_t>(h);
  const uint32_t u = s < 0 ? 0u - h : h;
  const uint64_t low = reduce_magic_ * u;
  return static_cast<int32_t>((static_cast<unsigned __int128>(low) * heads_.size()) >> 64);
}

int THashList::HashOf(std::string_view key) const { return Reduce(RawHash(key)); }

namespace {
inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The last n (< 8) bytes of a text of `size` bytes ending at end, zero above them.
inline uint64_t LoadTail(const char* end, size_t n, size_t size) {
  if (n == 0) return 0;
  // With eight bytes to look back on, one load and a shift instead of a byte loop.
  if (size >= 8) return Load64(end - 8) >> (8 * (8 - n));
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t(static_cast<unsigned char>(end[int(i) - int(n)])) << (8 * i);
  return w;
}

// The ASCII letters a to z of eight bytes at once made upper case, every other byte unchanged.
inline uint64_t Upper8(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const uint64_t low7 = w & ~high;
  const uint64_t geA = low7 + ones * (0x80 - 'a');      // high bit set where the low 7 bits are >= 'a'
  const uint64_t gtZ = low7 + ones * (0x80 - 'z' - 1);  // ... where they are > 'z'
  const uint64_t lower = (geA ^ gtZ) & ~w & high;       // and the byte is below 0x80
  return w - (lower >> 2);
}

inline uint64_t Mix(uint64_t h, uint64_t w) {
  const unsigned __int128 m = static_cast<unsigned __int128>(h ^ w) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}
}  // namespace

uint64_t THashList::KeyHash(std::string_view key) const {
  const bool fold = CaseMode == hlCaseInsensitive;
  const char* p = key.data();
  size_t n = key.size();
  uint64_t h = 0x243F6A8885A308D3ull ^ n, g = 0xA4093822299F31D0ull;
  // Two lanes over 16 bytes at a time: the multiplications of one step do not wait on each other.
  for (; n >= 16; n -= 16, p += 16) {
    h = Mix(h, fold ? Upper8(Load64(p)) : Load64(p));
    g = Mix(g, fold ? Upper8(Load64(p + 8)) : Load64(p + 8));
  }
  if (n >= 8) h = Mix(h, fold ? Upper8(Load64(p)) : Load64(p)), n -= 8, p += 8;
  if (n) g = Mix(g, fold ? Upper8(LoadTail(p + n, n, key.size())) : LoadTail(p + n, n, key.size()));
  return Mix(h, g);
}

bool THashList::SameKey(const Entry& e, std::string_view key) const {
  if (e.keyLen != key.size()) return false;
  const char* k = keys_.data() + e.keyOff;
  const char* q = key.data();
  size_t n = key.size();
  if (CaseMode != hlCaseInsensitive) {
    for (; n >= 8; n -= 8, k += 8, q += 8)
      if (Load64(k) != Load64(q)) return false;
    return LoadTail(k + n, n, key.size()) == LoadTail(q + n, n, key.size());
  }
  for (; n >= 8; n -= 8, k += 8, q += 8)
    if (Upper8(Load64(k)) != Upper8(Load64(q))) return false;
  return Upper8(LoadTail(k + n, n, key.size())) == Upper8(LoadTail(q + n, n, key.size()));
}

int32_t THashList::FindEntry(std::string_view key) const {
  if (count_ == 0) return -1;
  const uint64_t h = KeyHash(key);
  const uint64_t tag = h & ~uint64_t{0xFFFFFFFF};
  for (size_t pos = h & slot_mask_;; pos = (pos + 1) & slot_mask_) {
    const uint64_t s = slots_[pos];
    if (!s) return -1;
    if ((s & ~uint64_t{0xFFFFFFFF}) == tag) {
      const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(s) - 1);
      if (SameKey(entries_[i], key)) return i;
    }
  }
}

size_t THashList::SlotOf(int32_t i) const {
  const uint64_t h = KeyHash(KeyOf(entries_[i]));
  const uint32_t want = static_cast<uint32_t>(i) + 1;
  size_t pos = h & slot_mask_;
  while (static_cast<uint32_t>(slots_[pos]) != want) pos = (pos + 1) & slot_mask_;
  return pos;
}

void THashList::IndexInsert(int32_t i) {
  // A rebuild takes every entry in use, this one included.
  if ((static_cast<size_t>(count_) + 1) * 2 > slots_.size()) return IndexRebuild(static_cast<size_t>(count_) + 1);
  const uint64_t h = KeyHash(KeyOf(entries_[i]));
  size_t pos = h & slot_mask_;
  while (slots_[pos]) pos = (pos + 1) & slot_mask_;
  slots_[pos] = (h & ~uint64_t{0xFFFFFFFF}) | (static_cast<uint32_t>(i) + 1);
}

void THashList::IndexErase(size_t hole) {
  // Backward shift: later slots of the same probe run move up so that no lookup stops early.
  slots_[hole] = 0;
  for (size_t pos = (hole + 1) & slot_mask_; slots_[pos]; pos = (pos + 1) & slot_mask_) {
    const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(slots_[pos]) - 1);
    const size_t home = KeyHash(KeyOf(entries_[i])) & slot_mask_;
    // Move it when its home is not within (hole, pos].
    if (((pos - home) & slot_mask_) >= ((pos - hole) & slot_mask_)) {
      slots_[hole] = slots_[pos];
      slots_[pos] = 0;
      hole = pos;
    }
  }
}

void THashList::IndexRebuild(size_t entries) {
  size_t size = 16;
  while (size < entries * 2) size <<= 1;
  slots_.assign(size, 0);
  slot_mask_ = size - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].keyOff == kFree) continue;
    const uint64_t h = KeyHash(KeyOf(entries_[i]));
    size_t pos = h & slot_mask_;
    while (slots_[pos]) pos = (pos + 1) & slot_mask_;
    slots_[pos] = (h & ~uint64_t{0xFFFFFFFF}) | (static_cast<uint32_t>(i) + 1);
  }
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

int32_t THashList::NewEntry(uint32_t h, std::string_view key, void* value) {
  const uint32_t len = static_cast<uint32_t>(key.size());
  int32_t i;
  uint32_t off;
  if (free_ >= 0) {
    i = free_;
    free_ = entries_[i].chain;
    // A removed key's characters take the new key when it fits, so that
    // removing and adding does not grow the pool.
    if (entries_[i].keyLen >= len) {
      off = entries_[i].hash;
      if (len) std::memcpy(keys_.data() + off, key.data(), len);
    } else {
      off = static_cast<uint32_t>(keys_.size());
      keys_.append(key);
    }
    entries_[i] = Entry{h, len, off, -1, value, -1, -1, -1};
  } else {
    off = static_cast<uint32_t>(keys_.size());
    keys_.append(key);
    entries_.push_back(Entry{h, len, off, -1, value, -1, -1, -1});
    i = static_cast<int32_t>(entries_.size() - 1);
  }
  IndexInsert(i);
  return i;
}

void THashList::FreeEntry(int32_t i) {
  // The key's characters wait in the pool for the next new key (their place in `hash`).
  Entry& e = entries_[i];
  e.hash = e.keyOff;
  e.keyOff = kFree;
  e.chain = free_;
  free_ = i;
}

void THashList::Add(std::string_view key, void* value) {
  const uint32_t h = RawHash(key);
  const int32_t bucket = Reduce(h);
  if (heads_[bucket] < 0) {
    const int32_t self = NewEntry(h, key, value);
    Entry& e = entries_[self];
    heads_[bucket] = self;
    e.prev = last_;
    if (last_ >= 0) entries_[last_].next = self;
    else first_ = self;
    last_ = self;
    ++count_;
    return;
  }
  ++collisions_;
  // An equal key can only be in this bucket's record or chain.
  if (const int32_t i = FindEntry(key); i >= 0) {
    if (DuplicatePolicy == hdIgnore) return;
    if (DuplicatePolicy == hdRaise) throw Exception("Duplicated item: " + std::string(key));
    Replace(entries_[i].value, value);
    return;
  }
  const int32_t added = NewEntry(h, key, value);
  const int32_t head = heads_[bucket];
  Entry& record = entries_[head];
  entries_[record.tail >= 0 ? record.tail : head].chain = added;
  record.tail = added;
  ++count_;
}

bool THashList::Find(std::string_view key, void*& value) const {
  const int32_t i = FindEntry(key);
  if (i < 0) return false;
  value = entries_[i].value;
  return true;
}

bool THashList::Exists(std::string_view key) const { return FindEntry(key) >= 0; }

bool THashList::Remove(std::string_view key) {
  const int32_t found = FindEntry(key);
  if (found < 0) return false;
  const int32_t at = heads_[Reduce(entries_[found].hash)];
  Entry& b = entries_[at];
  void* value = entries_[found].value;
  IndexErase(SlotOf(found));
  if (found == at) {
    if (b.chain >= 0) {
      // The bucket's record stays in its place of the order; its next key moves up.
      const int32_t c = b.chain;
      const size_t slot = SlotOf(c);
      Entry& moved = entries_[c];
      // The record takes the moved key's characters; the removed key's are freed.
      std::swap(b.keyOff, moved.keyOff);
      std::swap(b.keyLen, moved.keyLen);
      b.hash = moved.hash;
      b.value = moved.value;
      b.chain = moved.chain;
      if (b.tail == c) b.tail = -1;
      slots_[slot] = (slots_[slot] & ~uint64_t{0xFFFFFFFF}) | (static_cast<uint32_t>(at) + 1);
      FreeEntry(c);
    } else {
      if (b.prev >= 0) entries_[b.prev].next = b.next;
      else first_ = b.next;
      if (b.next >= 0) entries_[b.next].prev = b.prev;
      else last_ = b.prev;
      heads_[Reduce(b.hash)] = -1;
      FreeEntry(at);
    }
  } else {
    int32_t link = at;
    while (entries_[link].chain != found) link = entries_[link].chain;
    entries_[link].chain = entries_[found].chain;
    if (b.tail == found) b.tail = link == at ? -1 : link;
    FreeEntry(found);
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
    const Entry& b = entries_[i];
    const int32_t next = b.next;
    if (b.value || b.chain >= 0) {
      for (int32_t c = i; c >= 0; c = entries_[c].chain) {
        void* value = entries_[c].value;
        if (OnDelete) OnDelete(OnDeleteContext, this, value);
        ReleaseValue(value);
      }
    }
    heads_[Reduce(entries_[i].hash)] = -1;
    i = next;
  }
  if (!entries_.empty()) std::fill(slots_.begin(), slots_.end(), 0);
  entries_.clear();
  keys_.clear();
  free_ = -1;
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
  heads_.assign(BucketsFor(n), -1);
  reduce_magic_ = UINT64_MAX / heads_.size() + 1;
  entries_.reserve(n);
  IndexRebuild(static_cast<size_t>(n));
}

void THashList::Resize(int n) {
  // Grows like SetCapacity but carries the entries over, in insertion order.
  if (BucketCount() >= n) return;
  std::vector<std::pair<std::string, void*>> entries;
  entries.reserve(count_);
  for (int32_t i = first_; i >= 0; i = entries_[i].next)
    for (int32_t c = i; c >= 0; c = entries_[c].chain)
      entries.emplace_back(keys_.substr(entries_[c].keyOff, entries_[c].keyLen), entries_[c].value);
  heads_.assign(BucketsFor(n), -1);
  reduce_magic_ = UINT64_MAX / heads_.size() + 1;
  entries_.clear();
  keys_.clear();
  free_ = -1;
  count_ = collisions_ = 0;
  first_ = last_ = -1;
  IndexRebuild(static_cast<size_t>(n));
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
