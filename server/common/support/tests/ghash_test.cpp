#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/rtl/exception.h"
#include "server/common/support/GHash.h"

TEST(SuperFastHash, KnownValues) {
  struct Case {
    std::string text;
    uint32_t want;
  } cases[] = {
      {"a", 291415938u},          {"ab", 1366002500u},          {"abc", 3535673738u},
      {"abcd", 3671636187u},      {"hello", 2963130491u},       {"Hello, world!", 1609733543u},
      {"\xE7\xE3o", 3593393405u}, {"\xFF\xFF\xFF", 3441205920u},  // tail bytes are signed
      {"/opt/app/appsrv.exe", 4270555679u},
  };
  for (const auto& c : cases) EXPECT_EQ(SuperFastHashOfText(c.text), c.want) << c.text;
  EXPECT_EQ(SuperFastHashOfText(""), 0u);
  EXPECT_EQ(SuperFastHash(nullptr, 5), 0u);
  EXPECT_EQ(SuperFastHash("abc", 0), 0u);
  EXPECT_EQ(SuperFastHash("abc", -1), 0xFFFFFFFFu);
}

TEST(HashList, BucketIndexOfBothCaseModes) {
  THashList cs(0), ci(0);
  ci.CaseMode = THashList::hlCaseInsensitive;
  struct Case {
    THashList* list;
    std::string key;
    int want;
  } cases[] = {
      {&ci, "Abc", 24}, {&ci, "ABC", 24}, {&ci, "SIGEP", 55}, {&ci, "\xE7", 14},  // accents are not folded
      {&cs, "", 1},     {&cs, "x", 0},    {&cs, "abc", 37},   {&cs, "abd", 37},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list->HashOf(c.key), c.want) << c.key;
}

TEST(HashList, BucketCounts) {
  struct Case {
    int capacity, buckets;
  } cases[] = {{0, 61}, {10, 61}, {50, 61}, {51, 61}, {60, 73}, {100, 127}, {255, 307}, {1000, 1201}};
  for (const auto& c : cases) EXPECT_EQ(THashList(c.capacity).BucketCount(), c.buckets) << c.capacity;
}

TEST(HashList, SetCapacityNeverShrinksAndEmptiesWhenItGrows) {
  THashList l(10);
  l.Add("a", nullptr);
  l.SetCapacity(40);
  EXPECT_EQ(l.BucketCount(), 61);
  EXPECT_TRUE(l.Exists("a"));
  l.SetCapacity(100);
  EXPECT_EQ(l.BucketCount(), 127);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_FALSE(l.Exists("a"));
}

TEST(HashList, CaseModes) {
  int v = 1;
  THashList ci, cs;
  ci.CaseMode = THashList::hlCaseInsensitive;
  ci.Add("Abc", &v);
  cs.Add("Abc", &v);
  void* out = nullptr;
  EXPECT_TRUE(ci.Find("ABC", out));
  EXPECT_EQ(out, &v);
  EXPECT_FALSE(cs.Find("ABC", out));
  EXPECT_TRUE(cs.Exists("Abc"));
}

TEST(HashList, DuplicatePolicies) {
  int first = 1, second = 2;
  struct Case {
    uint8_t policy;
    bool raises;
    int* after;
  } cases[] = {{THashList::hdRaise, true, &first}, {THashList::hdIgnore, false, &first}, {THashList::hdReplace, false, &second}};
  for (const auto& c : cases) {
    THashList l;
    l.DuplicatePolicy = c.policy;
    l.Add("x", &first);
    if (c.raises) {
      try {
        l.Add("x", &second);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Duplicated item: x");
      }
    } else {
      l.Add("x", &second);
    }
    void* out = nullptr;
    ASSERT_TRUE(l.Find("x", out));
    EXPECT_EQ(out, c.after) << int(c.policy);
    EXPECT_EQ(l.Count(), 1);
  }
}

struct Tracked {
  static inline int destroyed = 0;
  ~Tracked() { ++destroyed; }
};

TEST(HashList, ReplaceReleasesTheOwnedValue) {
  Tracked::destroyed = 0;
  {
    TObjectHashList<Tracked> l;
    l.DuplicatePolicy = THashList::hdReplace;
    auto* second = new Tracked;
    l.Add("k", new Tracked);
    l.Add("k", second);
    EXPECT_EQ(Tracked::destroyed, 1);
    EXPECT_EQ(l.Find("k"), second);
    l.Add("k", second);  // the same value again stays alive
    EXPECT_EQ(Tracked::destroyed, 1);
  }
  EXPECT_EQ(Tracked::destroyed, 2);

  THashList mem;
  mem.Ownership = THashList::hoMemory;
  mem.DuplicatePolicy = THashList::hdReplace;
  mem.Add("m", std::malloc(8));
  mem.Add("m", std::malloc(8));  // the sanitizer reports a leak when the first block is kept
}

TEST(HashList, ClearDestroysOwnedObjectsOnceAndNotifiesEachValue) {
  Tracked::destroyed = 0;
  std::vector<void*> notified;
  TObjectHashList<Tracked> l(0);
  l.OnDeleteContext = &notified;
  l.OnDelete = [](void* ctx, THashList*, void* value) { static_cast<std::vector<void*>*>(ctx)->push_back(value); };
  std::vector<Tracked*> objs;
  // Keys differing only in the last character share a bucket: chained entries are covered.
  for (const char* k : {"ka", "kb", "kc", "other"}) {
    objs.push_back(new Tracked);
    l.Add(k, objs.back());
  }
  EXPECT_GE(l.Collisions(), 2);
  l.Clear();
  EXPECT_EQ(Tracked::destroyed, 4);
  EXPECT_EQ(notified.size(), 4u);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.BucketCount(), 61);
  EXPECT_EQ(l.Find("ka"), nullptr);
  l.Clear();
  EXPECT_EQ(Tracked::destroyed, 4);
  // A cleared list holds no trace of its entries (one removed before the clear
  // included): the same keys go in afresh and read back.
  l.Add("ka", new Tracked);
  l.Add("kb", new Tracked);
  ASSERT_TRUE(l.Remove("ka"));
  l.Clear();
  EXPECT_EQ(Tracked::destroyed, 6);
  Tracked* again = new Tracked;
  l.Add("kb", again);
  l.Add("kc", new Tracked);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Find("kb"), again);
  EXPECT_EQ(l.Find("ka"), nullptr);
  EXPECT_EQ(l.Collisions(), 1);
}

TEST(HashList, KeysDifferingInTheLastCharacterKeepTheirValues) {
  int a = 1, b = 2, c = 3;
  THashList l;
  l.Add("SIGEPa", &a);
  l.Add("SIGEPb", &b);
  l.Add("SIGEPc", &c);
  EXPECT_EQ(l.HashOf("SIGEPa"), l.HashOf("SIGEPc"));
  void* out;
  ASSERT_TRUE(l.Find("SIGEPb", out));
  EXPECT_EQ(out, &b);
  ASSERT_TRUE(l.Find("SIGEPc", out));
  EXPECT_EQ(out, &c);
  EXPECT_FALSE(l.Exists("SIGEPd"));
}

TEST(HashList, AddCommaTextKeepsExistingEntries) {
  THashList l;
  int v = 7;
  l.Add("kept", &v);
  std::string many;
  for (int i = 0; i < 80; ++i) many += "k" + std::to_string(i) + ",";
  many += "\"with blank\" last";
  l.AddCommaText(many);
  EXPECT_EQ(l.BucketCount(), 101);  // grown for 82 items, not emptied
  void* out = nullptr;
  ASSERT_TRUE(l.Find("kept", out));
  EXPECT_EQ(out, &v);
  EXPECT_TRUE(l.Exists("k0"));
  EXPECT_TRUE(l.Exists("k79"));
  EXPECT_TRUE(l.Exists("with blank"));
  EXPECT_TRUE(l.Exists("last"));
  EXPECT_EQ(l.Count(), 83);
}

// Removing keys from chains and bucket records, then clearing: the list
// notifies in the order of its bucket records (each followed by its chain),
// and every key left, in both case modes, still reads back.
TEST(HashList, RemoveKeepsTheOrderAndTheChains) {
  for (uint8_t mode : {THashList::hlCaseSensitive, THashList::hlCaseInsensitive}) {
    std::vector<intptr_t> notified;
    THashList l(0);
    l.CaseMode = mode;
    l.OnDeleteContext = &notified;
    l.OnDelete = [](void* ctx, THashList*, void* value) {
      static_cast<std::vector<intptr_t>*>(ctx)->push_back(reinterpret_cast<intptr_t>(value));
    };
    // Case-sensitive, "ka".."kd" share a bucket (the last character is not hashed).
    const char* keys[] = {"other", "ka", "kb", "kc", "kd", "last"};
    for (intptr_t i = 0; i < 6; ++i) l.Add(keys[i], reinterpret_cast<void*>(i + 1));
    if (mode == THashList::hlCaseSensitive) {
      EXPECT_EQ(l.HashOf("ka"), l.HashOf("kd"));
    }
    EXPECT_TRUE(l.Remove("kc"));   // inside a chain
    EXPECT_FALSE(l.Remove("kc"));
    EXPECT_TRUE(l.Remove(mode == THashList::hlCaseInsensitive ? "KA" : "ka"));  // a chain's bucket record
    EXPECT_TRUE(l.Remove("other"));  // a record without a chain
    EXPECT_FALSE(l.Remove("zz"));
    EXPECT_EQ(notified, (std::vector<intptr_t>{4, 2, 1}));
    EXPECT_EQ(l.Count(), 3);
    void* out = nullptr;
    for (auto [key, want] : {std::pair{"kb", 3}, {"kd", 5}, {"last", 6}}) {
      ASSERT_TRUE(l.Find(key, out)) << key;
      EXPECT_EQ(reinterpret_cast<intptr_t>(out), want) << key;
    }
    for (const char* gone : {"ka", "kc", "other"}) EXPECT_FALSE(l.Exists(gone)) << gone;
    // Keys added after removals take free places without disturbing the others.
    l.Add("ke", reinterpret_cast<void*>(7));
    l.Add("new", reinterpret_cast<void*>(8));
    // They may take the characters' places of removed keys: every key still reads back.
    for (auto [key, want] : {std::pair{"kb", 3}, {"kd", 5}, {"last", 6}, {"ke", 7}, {"new", 8}}) {
      ASSERT_TRUE(l.Find(key, out)) << key;
      EXPECT_EQ(reinterpret_cast<intptr_t>(out), want) << key;
    }
    notified.clear();
    l.Clear();
    // "kb" took the chain's record (before "last"); "ke" hangs off the same chain.
    if (mode == THashList::hlCaseSensitive) {
      EXPECT_EQ(notified, (std::vector<intptr_t>{3, 5, 7, 6, 8}));
    } else {
      EXPECT_EQ(notified.size(), 5u);
    }
    EXPECT_EQ(l.Count(), 0);
    EXPECT_FALSE(l.Exists("kb"));
  }
}

// Many keys in a large table: every key, and only those, is found, and the
// bucket index is the absolute value of the signed remainder of the hash for
// every hash value, negative ones included.
TEST(HashList, ManyKeysInBothCaseModes) {
  for (uint8_t mode : {THashList::hlCaseSensitive, THashList::hlCaseInsensitive}) {
    THashList l(20000);
    l.CaseMode = mode;
    for (intptr_t i = 0; i < 20000; ++i) l.Add("FIELD_" + std::to_string(i * 7919 % 100003), reinterpret_cast<void*>(i + 1));
    EXPECT_EQ(l.Count(), 20000);
    void* out = nullptr;
    for (intptr_t i = 0; i < 20000; ++i) {
      const std::string k = (mode == THashList::hlCaseInsensitive ? "field_" : "FIELD_") + std::to_string(i * 7919 % 100003);
      ASSERT_TRUE(l.Find(k, out)) << k;
      EXPECT_EQ(reinterpret_cast<intptr_t>(out), i + 1);
    }
    EXPECT_FALSE(l.Exists("FIELD_100003"));
    if (mode == THashList::hlCaseInsensitive) continue;
    int negative = 0;
    for (int i = 0; i < 5000; ++i) {
      const std::string k = "k" + std::to_string(i * 104729);
      const auto h = static_cast<int32_t>(SuperFastHash(k.data(), static_cast<int32_t>(k.size()) - 1));
      negative += h < 0;
      EXPECT_EQ(l.HashOf(k), std::abs(h % l.BucketCount())) << k;
    }
    EXPECT_GT(negative, 1000);
  }
}
