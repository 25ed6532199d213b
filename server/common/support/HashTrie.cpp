/*
 * Maps string keys to pointers through a trie indexed by the key hash, lowest byte first, one byte
 * per level. Insert, FindItem and DeleteFrom walk down alike, rotating the hash eight bits per
 * child, until they reach a slot without one. Hashes are not stored but recomputed when a chain
 * splits, so HashOf must keep giving a stored key the same result.
 */
#include "server/common/support/HashTrie.h"

#include <cstdlib>
#include <utility>

#include "platform/rtl/text.h"
#include "server/common/support/HBCrc.h"

namespace {

constexpr int kMaxChain = 8;
// Below this level a node still has unused hash bits; at it, all 32 bits have
// been spent and equal hashes can only be told apart by their keys, so chains
// there grow without splitting.
constexpr int32_t kLastSplitLevel = 4;

uint32_t RotateForLevel(uint32_t hash, int32_t level) {
  // Level 1 turns 0x12345678 into 0x78123456, making 0x56 the next index. Level 4 gives shift 0,
  // returned early because shifting by 32 bits is undefined.
  int shift = (8 * level) % 32;
  return shift == 0 ? hash : (hash >> shift) | (hash << (32 - shift));
}

}  // namespace

// Frees neither children nor chains, which are raw pointers; FreeNode has to empty the slots
// first.
TTreeItem::~TTreeItem() = default;

THashTrie::~THashTrie() { Clear(); }

void THashTrie::Clear() {
  if (root_) FreeNode(root_.get());
  root_.reset();
}

void THashTrie::FreeNode(TTreeItem* Node) {
  for (auto& slot : Node->Slots) {
    if (slot.Child) {
      FreeNode(slot.Child);
      delete slot.Child;
    }
    for (TLinkedItem* item = slot.Chain; item;) {
      TLinkedItem* next = item->Next;
      DestroyItem(item->Key, item->Value);
      delete item;
      item = next;
    }
    slot = {};
  }
}

void THashTrie::AddItem(std::string_view Key, void* Value) {
  if (!root_) root_ = std::make_unique<TTreeItem>(this, 0);
  Insert(root_.get(), HashOf(Key), new TLinkedItem(std::string(Key), Value, nullptr));
}

// Hash is already rotated for Node's level. Takes ownership of Item.
void THashTrie::Insert(TTreeItem* Node, uint32_t Hash, TLinkedItem* Item) {
  for (;;) {
    auto& slot = Node->Slots[Hash & 0xFF];
    if (slot.Child) {
      Node = slot.Child;
      Hash = RotateForLevel(Hash, 1);
      continue;
    }
    if (!slot.Chain) {
      Item->Next = nullptr;
      slot.Chain = Item;
      // FilledCount counts slots in use, not pairs, so growing a chain or splitting it into a
      // child leaves it unchanged.
      ++Node->FilledCount;
      return;
    }
    int length = 0;
    for (TLinkedItem* it = slot.Chain; it; it = it->Next, ++length) {
      if (CompareKeys(it->Key, Item->Key)) {
        // The stored key stays; a replaced value goes the way of a removed pair
        // so that a trie owning its values does not lose it.
        if (it->Value != Item->Value) std::swap(it->Value, Item->Value);
        else Item->Value = nullptr;
        // With equal pointers Item's value was nulled above, so the one still stored is not
        // released here.
        DestroyItem(Item->Key, Item->Value);
        delete Item;
        return;
      }
    }
    if (length < kMaxChain || Node->Level >= kLastSplitLevel) {
      Item->Next = slot.Chain;
      slot.Chain = Item;
      return;
    }
    // Split: the chain's pairs move into a child one level down.
    auto* child = new TTreeItem(this, Node->Level + 1);
    TLinkedItem* chain = slot.Chain;
    slot.Chain = nullptr;
    slot.Child = child;
    while (chain) {
      // Insert overwrites Next, so it is read first. At most eight pairs enter an empty child, so
      // this recursion never splits again; only the new item, looping on, can.
      TLinkedItem* next = chain->Next;
      Insert(child, RotateForLevel(HashOf(chain->Key), child->Level), chain);
      chain = next;
    }
    Node = child;
    Hash = RotateForLevel(Hash, 1);
  }
}

bool THashTrie::FindItem(std::string_view Key, void*& Value) const {
  const TTreeItem* node = root_.get();
  uint32_t hash = HashOf(Key);
  while (node) {
    const auto& slot = node->Slots[hash & 0xFF];
    if (slot.Child) {
      node = slot.Child;
      hash = RotateForLevel(hash, 1);
      continue;
    }
    for (TLinkedItem* it = slot.Chain; it; it = it->Next)
      if (CompareKeys(it->Key, Key)) {
        Value = it->Value;
        return true;
      }
    return false;
  }
  return false;
}

// Hash must be the unrotated HashOf(Key), since the walk starts at the root.
void THashTrie::Delete(std::string_view Key, uint32_t Hash) {
  if (!root_) return;
  bool found = false;
  DeleteFrom(root_.get(), Key, Hash, found);
}

bool THashTrie::DeleteFrom(TTreeItem* Node, std::string_view Key, uint32_t Hash, bool& Found) {
  auto& slot = Node->Slots[Hash & 0xFF];
  if (slot.Child) {
    // True means the child has no slot in use, so it is freed and this slot counted out, which may
    // in turn empty Node.
    if (DeleteFrom(slot.Child, Key, RotateForLevel(Hash, 1), Found)) {
      delete slot.Child;
      slot.Child = nullptr;
      --Node->FilledCount;
    }
    return Node->FilledCount == 0;
  }
  // Holding the address of the link lets the head and later items be unlinked the same way.
  for (TLinkedItem** link = &slot.Chain; *link; link = &(*link)->Next) {
    TLinkedItem* item = *link;
    if (!CompareKeys(item->Key, Key)) continue;
    *link = item->Next;
    if (!slot.Chain) --Node->FilledCount;
    DestroyItem(item->Key, item->Value);
    delete item;
    Found = true;
    break;
  }
  return Node->FilledCount == 0;
}

namespace {
int CountChildren(const TTreeItem* Node) {
  int n = 0;
  for (const auto& slot : Node->Slots)
    if (slot.Child) n += 1 + CountChildren(slot.Child);
  return n;
}
}  // namespace

int THashTrie::ChildNodeCount() const { return root_ ? CountChildren(root_.get()) : 0; }

// Clear has to run here, while DestroyItem still resolves to this class; the base destructor then
// finds no root.
TStringHashTrie::~TStringHashTrie() { Clear(); }

// Keys that CompareKeys treats as equal must hash alike, hence the upper-casing when case is
// ignored.
uint32_t TStringHashTrie::HashOf(std::string_view Key) const {
  return CaseSensitive ? StrCrc32(Key) : StrCrc32(AnsiUpperCase(Key));
}

bool TStringHashTrie::CompareKeys(std::string_view Key1, std::string_view Key2) const {
  return CaseSensitive ? Key1 == Key2 : AnsiCompareText(Key1, Key2) == 0;
}

void TStringHashTrie::DestroyItem(std::string& Key, void*& Value) {
  Key.clear();
  if (OwnsValues && Value) {
    if (ValuesAreMemory) std::free(Value);
    else if (FreeObject) FreeObject(Value);
  }
  Value = nullptr;
}
