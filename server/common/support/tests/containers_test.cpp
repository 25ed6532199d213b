// Sub-streams, the hash trie and CRC-32.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "platform/rtl/text.h"
#include "server/common/support/HBCrc.h"
#include "server/common/support/HashTrie.h"
#include "server/common/support/substre.h"

namespace {

// The byte at index i is the digit i % 10, so what a read returns shows which parent offset it
// came from, modulo ten.
std::string Digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

}  // namespace

TEST(TSubStream, ReadsAndSeeksInsideItsWindow) {
  TStringStream parent(Digits(200));
  TSubStream w(&parent, false, 10, 100);
  EXPECT_EQ(parent.Position(), 100);
  EXPECT_EQ(w.Seek(5, soBeginning), 5);
  char buf[20];
  // The window covers parent bytes 100 to 109. From position 5 only five are left, so the request
  // for 20 is cut, and parent byte 105 is '5'.
  EXPECT_EQ(w.Read(buf, 20), 5);
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(w.Read(buf, 20), 0);
  // Seeks are clamped, not refused: 5 past the end aims at parent offset 115 and is cut to 110,
  // position 10. The next one aims at 97 and is raised to 100, position 0.
  EXPECT_EQ(w.Seek(5, soEnd), 10);
  EXPECT_EQ(w.Seek(-3, soBeginning), 0);
  EXPECT_EQ(w.Size(), 10);
  EXPECT_THROW(w.Seek(0, static_cast<TSeekOrigin>(3)), EStreamError);
}

TEST(TSubStream, WritesEndAtTheBoundary) {
  TStringStream parent(std::string(30, '.'));
  TSubStream w(&parent, false, 10, 10);
  EXPECT_EQ(w.Write("ABCDEFGHIJ", 10), 10);
  EXPECT_EQ(parent.DataString(), std::string(10, '.') + "ABCDEFGHIJ" + std::string(10, '.'));
  w.SetPosition(0);
  try {
    // One byte more than the window holds: 0 + 11 > 10 raises the error before anything reaches
    // the parent.
    w.Write("ABCDEFGHIJK", 11);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can not write after stream boundaries");
  }
  EXPECT_EQ(parent.DataString().substr(20), std::string(10, '.'));
}

TEST(TSubStream, TwoWindowsOverOneParentKeepTheirOwnPositions) {
  TStringStream parent(Digits(100));
  TSubStream a(&parent, false, 10, 0), b(&parent, false, 10, 50);
  char x[2];
  a.Seek(3, soBeginning);
  b.Seek(7, soBeginning);
  EXPECT_EQ(a.Seek(1, soCurrent), 4);
  // The last seek left the parent at offset 4, yet b must read from 57. This works only because
  // each read first moves the parent to its own window's position.
  a.ReadBuffer(x, 1);
  b.ReadBuffer(x + 1, 1);
  EXPECT_EQ(std::string(x, 2), "47");
}

TEST(TSubStream, OpenEndedWindowAndOwnership) {
  auto* parent = new TStringStream(Digits(30));
  // The window owns the parent and deletes it when the test ends, so the test must not delete it
  // as well.
  TSubStream w(parent, true, 0, 20);
  EXPECT_EQ(w.Seek(0, soEnd), 0);       // the end of an open window is its start
  EXPECT_EQ(w.Seek(25, soBeginning), 25);  // not cut
  w.SetSize(22);                          // the parent's own size
  EXPECT_EQ(parent->Size(), 22);
}

TEST(HBCrc, ComplementOfTheCommonCrc) {
  EXPECT_EQ(StrCrc32(""), 0xFFFFFFFFu);
  // 0xCBF43926 is the well-known CRC-32 check value for these nine digits. The usual final
  // inversion is not done here, hence the complement.
  EXPECT_EQ(StrCrc32("123456789"), ~0xCBF43926u);
  uint32_t crc;
  InitCrc32(crc);
  EXPECT_EQ(crc, 0xFFFFFFFFu);
  for (char ch : std::string("123456789")) UpdateCrc32(static_cast<uint8_t>(ch), crc);
  EXPECT_EQ(crc, StrCrc32("123456789"));
  crc = 0x12345678u;  // a bare table step from any register
  UpdateCrc32(0xAB, crc);
  // The table index is the register's low byte xor the input byte: 0x78 ^ 0xAB = 0xD3. The loop
  // then works out that table entry bit by bit, independently of the code under test.
  uint32_t entry = (0x12345678u ^ 0xABu) & 0xFFu;
  // 0 - (entry & 1) is all ones or zero, so the polynomial is mixed in only when the bit shifted
  // out is 1.
  for (int k = 0; k < 8; ++k) entry = (entry >> 1) ^ (0xEDB88320u & (0u - (entry & 1u)));
  EXPECT_EQ(crc, entry ^ (0x12345678u >> 8));
}

namespace {

// A trie whose hash the test chooses.
struct FixedHashTrie : TStringHashTrie {
  std::map<std::string, uint32_t> hashes;
  // at() throws for a key that has no entry, so a key must be put in hashes before the trie hashes
  // it, even one that is only looked up.
  uint32_t HashOf(std::string_view k) const override { return hashes.at(std::string(k)); }
};

// Counts the FreeObject calls. More than one test uses it, so each sets it to 0 first.
int g_freed = 0;

}  // namespace

TEST(TStringHashTrie, CaseInsensitiveByDefault) {
  TStringHashTrie t;
  int a = 1, b = 2;
  t.Add("abc", &a);
  void* v = nullptr;
  EXPECT_TRUE(t.Find("ABC", v));
  EXPECT_EQ(v, &a);
  t.Add("AbC", &b);  // same key: new value
  EXPECT_TRUE(t.Find("abc", v));
  EXPECT_EQ(v, &b);
  EXPECT_TRUE(t.Find("\xC7\xC3O", v) == false);
  // One byte per letter: 0xE7 and 0xE3 are the lower case of 0xC7 and 0xC3, so case folding has to
  // reach beyond ASCII.
  t.Add("a\xE7\xE3o", &a);  // ação / AÇÃO
  EXPECT_TRUE(t.Find("A\xC7\xC3O", v));

  TStringHashTrie cs;
  cs.CaseSensitive = true;
  cs.Add("abc", &a);
  EXPECT_FALSE(cs.Find("ABC", v));
  EXPECT_TRUE(cs.Find("abc", v));
}

TEST(TStringHashTrie, NinthKeyOnOneSlotSplitsItAndIdenticalHashesStillWork) {
  FixedHashTrie t;
  t.CaseSensitive = true;
  std::vector<int> values(40);
  // 9 keys sharing the low byte; their next bytes differ.
  for (int i = 0; i < 9; ++i) t.hashes["k" + std::to_string(i)] = 0x00000055u | (static_cast<uint32_t>(i) << 8);
  // 20 keys with one identical 32-bit hash.
  for (int i = 0; i < 20; ++i) t.hashes["same" + std::to_string(i)] = 0xDEADBE55u;
  int idx = 0;
  // The map iterates in key order both here and in the lookup loop, so counting idx up again pairs
  // each key with the value it was added with.
  for (auto& [key, hash] : t.hashes) t.Add(key, &values[static_cast<size_t>(idx++)]);
  idx = 0;
  for (auto& [key, hash] : t.hashes) {
    void* v = nullptr;
    ASSERT_TRUE(t.Find(key, v)) << key;
    EXPECT_EQ(v, &values[static_cast<size_t>(idx++)]) << key;
  }
  // Has the same full hash as the twenty "same" keys, so only comparing the key text can tell that
  // it was not added.
  t.hashes["absent"] = 0xDEADBE55u;
  void* v;
  EXPECT_FALSE(t.Find("absent", v));
}

TEST(TStringHashTrie, ManyKeysAgainstAMap) {
  TStringHashTrie t;
  std::map<std::string, intptr_t> model;
  // A fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string key = "key" + std::to_string(rng() % 5000);
    // Starts at 1, so no stored value is a null pointer.
    intptr_t value = i + 1;
    // With 20000 adds over at most 5000 keys, most adds replace a value; the model likewise keeps
    // the last one.
    t.Add(key, reinterpret_cast<void*>(value));
    model[key] = value;
  }
  for (auto& [key, value] : model) {
    void* v = nullptr;
    // Keys went in with a lower-case prefix and are looked up in upper case, which tests folding
    // on a large trie too.
    ASSERT_TRUE(t.Find(AnsiUpperCase(key), v)) << key;
    EXPECT_EQ(reinterpret_cast<intptr_t>(v), value);
  }
}

TEST(TStringHashTrie, OwnedValuesGoWithTheTrie) {
  {
    TStringHashTrie t;
    t.OwnsValues = true;
    t.ValuesAreMemory = true;
    for (int i = 0; i < 50; ++i) t.Add("m" + std::to_string(i), std::malloc(16));  // the leak checker sees misses
    // Folding makes this the same key as "m0", so it replaces that key's block.
    t.Add("M0", std::malloc(8));  // a replaced value that the trie owns is freed
  }
  g_freed = 0;
  {
    TStringHashTrie t;
    t.OwnsValues = true;
    t.FreeObject = [](void* p) {
      delete static_cast<std::string*>(p);
      ++g_freed;
    };
    for (int i = 0; i < 30; ++i) t.Add("o" + std::to_string(i), new std::string("v"));
  }
  // Read after the inner scope has destroyed the trie: 30 distinct keys give 30 calls, one for
  // each value.
  EXPECT_EQ(g_freed, 30);
}

TEST(TStringHashTrie, DeletedKeysGoAndEmptiedNodesAreFreed) {
  FixedHashTrie t;
  t.CaseSensitive = true;
  std::vector<int> values(12);
  // Nine keys on one root slot split it: a child node holds them.
  for (int i = 0; i < 9; ++i) t.hashes["k" + std::to_string(i)] = 0x00000055u | (static_cast<uint32_t>(i) << 8);
  t.hashes["other"] = 0x00000011u;
  // The same hash as "k0" (0x55 | 0 << 8), so deleting this key, which is never added, must
  // compare the text and leave "k0" in place.
  t.hashes["absent"] = 0x00000055u;
  int idx = 0;
  for (auto& [key, hash] : t.hashes)
    if (key != "absent") t.Add(key, &values[static_cast<size_t>(idx++)]);
  ASSERT_EQ(t.ChildNodeCount(), 1);
  t.Delete("absent");  // nothing changes
  t.Delete("k4");
  void* v = nullptr;
  EXPECT_FALSE(t.Find("k4", v));
  for (int i = 0; i < 9; ++i)
    if (i != 4) {
      EXPECT_TRUE(t.Find("k" + std::to_string(i), v)) << i;
    }
  // Eight keys still live in the child, so one deletion must not free it.
  EXPECT_EQ(t.ChildNodeCount(), 1);
  // "k4" is already gone, so this also deletes a missing key partway through emptying the node.
  for (int i = 0; i < 9; ++i) t.Delete("k" + std::to_string(i));
  EXPECT_EQ(t.ChildNodeCount(), 0);  // the emptied child is gone
  // Its low byte is 0x11, not 0x55, so it sits on another root slot and must outlive the freed
  // child.
  EXPECT_TRUE(t.Find("other", v));
  t.Add("k1", &values[0]);  // the freed slot takes keys again
  EXPECT_TRUE(t.Find("k1", v));
}

TEST(TStringHashTrie, DeletingAnOwnedValueFreesIt) {
  g_freed = 0;
  TStringHashTrie t;
  t.OwnsValues = true;
  t.FreeObject = [](void* p) {
    delete static_cast<std::string*>(p);
    ++g_freed;
  };
  t.Add("a", new std::string("1"));
  t.Add("b", new std::string("2"));
  t.Delete("A");  // case-insensitive like the lookup
  // Checked while the trie is still alive, so the call came from Delete and not from the
  // destructor, which frees "b" later.
  EXPECT_EQ(g_freed, 1);
  void* v = nullptr;
  EXPECT_FALSE(t.Find("a", v));
  EXPECT_TRUE(t.Find("b", v));
}
