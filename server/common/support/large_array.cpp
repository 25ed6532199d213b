#include "server/common/support/large_array.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace orv_detail {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;
// Blocks let go of are kept for the thread's next pass, which then writes into
// pages already there: at most two, none above this size.
constexpr size_t kKeptBlockLimit = size_t(256) << 20;

struct TKeptBlock {
  void* Block = nullptr;
  size_t Mapped = 0;
};

struct TKeptBlocks {
  TKeptBlock Items[2];
  ~TKeptBlocks() {
    for (auto& k : Items)
      if (k.Block) ::munmap(k.Block, k.Mapped);
  }
};

thread_local TKeptBlocks tlsKept;

}  // namespace

// Maps Bytes rounded up to whole large pages, the block aligned on one so
// that the system can back it with them; null when the mapping fails.
void* MapLargeBlock(size_t Bytes, size_t& Mapped) {
  const size_t want = (Bytes + kLargePage - 1) / kLargePage * kLargePage;
  // A kept block of this size, or not more than twice as large, serves.
  for (auto& k : tlsKept.Items)
    if (k.Block && k.Mapped >= want && k.Mapped / 2 <= want) {
      Mapped = k.Mapped;
      return std::exchange(k, TKeptBlock{}).Block;
    }
  const size_t span = want + kLargePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(p);
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + kLargePage - 1) & ~(kLargePage - 1));
  // The slack on both sides goes back at once.
  if (aligned > base) ::munmap(base, static_cast<size_t>(aligned - base));
  const size_t tail = static_cast<size_t>(base + span - (aligned + want));
  if (tail) ::munmap(aligned + want, tail);
#ifdef MADV_HUGEPAGE
  ::madvise(aligned, want, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // Every page is about to be written: one call instead of a fault per page.
  ::madvise(aligned, want, MADV_POPULATE_WRITE);
#endif
  Mapped = want;
  return aligned;
}

void UnmapLargeBlock(void* Block, size_t Mapped) {
  if (Mapped <= kKeptBlockLimit) {
    // The smaller kept block makes room.
    TKeptBlock* slot = &tlsKept.Items[0];
    for (auto& k : tlsKept.Items)
      if (!k.Block || (slot->Block && k.Mapped < slot->Mapped)) slot = &k;
    if (slot->Block) ::munmap(slot->Block, slot->Mapped);
    *slot = {Block, Mapped};
    return;
  }
  ::munmap(Block, Mapped);
}

}  // namespace orv_detail
