#pragma once
// A 256-way trie over the bytes of a 32-bit key hash whose leaves are short
// chains: lookups compare at most 8 keys per level.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class THashTrie;

class TLinkedItem {
public:
  TLinkedItem(std::string Key, void* Value, TLinkedItem* Next) : Key(std::move(Key)), Value(Value), Next(Next) {}
  std::string Key;
  void* Value;
  TLinkedItem* Next;
};

class TTreeItem {
public:
  TTreeItem(THashTrie* Owner, int32_t Level) : Owner(Owner), Level(Level) {}
  ~TTreeItem();
  TTreeItem(const TTreeItem&) = delete;
  TTreeItem& operator=(const TTreeItem&) = delete;

  // A slot is empty, a child node or the head of a chain.
  struct Slot {
    TTreeItem* Child = nullptr;
    TLinkedItem* Chain = nullptr;
  };
  THashTrie* Owner;
  int32_t Level;
  int32_t FilledCount = 0;
  std::array<Slot, 256> Slots{};
};

class THashTrie {
public:
  THashTrie() = default;
  virtual ~THashTrie();
  THashTrie(const THashTrie&) = delete;
  THashTrie& operator=(const THashTrie&) = delete;

  virtual uint32_t HashOf(std::string_view Key) const = 0;
  // Releases a pair as it leaves the trie.
  virtual void DestroyItem(std::string& Key, void*& Value) {}
  virtual bool CompareKeys(std::string_view Key1, std::string_view Key2) const = 0;

protected:
  // A key already present takes the new value.
  void AddItem(std::string_view Key, void* Value);
  bool FindItem(std::string_view Key, void*& Value) const;
  // Frees the whole trie; subclasses call it from their destructor so that
  // their DestroyItem still runs.
  void Clear();

public:
  // Takes the pair out (a missing key changes nothing); nodes left empty on
  // the way down are freed, the root stays.
  void Delete(std::string_view Key, uint32_t Hash);
  // Nodes below the root, for callers checking what a deletion freed.
  int ChildNodeCount() const;

private:
  void Insert(TTreeItem* Node, uint32_t Hash, TLinkedItem* Item);
  // True when Node is left empty.
  bool DeleteFrom(TTreeItem* Node, std::string_view Key, uint32_t Hash, bool& Found);
  void FreeNode(TTreeItem* Node);
  std::unique_ptr<TTreeItem> root_;
};

// String keys (case-insensitive by default) with pointer values.
class TStringHashTrie : public THashTrie {
public:
  TStringHashTrie() = default;
  ~TStringHashTrie() override;

  void Add(std::string_view Key, void* Value) { AddItem(Key, Value); }
  bool Find(std::string_view Key, void*& Value) const { return FindItem(Key, Value); }
  void Delete(std::string_view Key) { THashTrie::Delete(Key, HashOf(Key)); }

  uint32_t HashOf(std::string_view Key) const override;
  bool CompareKeys(std::string_view Key1, std::string_view Key2) const override;
  void DestroyItem(std::string& Key, void*& Value) override;

  bool CaseSensitive = false;
  // When set, values go with their keys: raw memory (std::free) when
  // ValuesAreMemory is set, else through FreeObject.
  bool OwnsValues = false;
  bool ValuesAreMemory = false;
  void (*FreeObject)(void* Value) = nullptr;
};
