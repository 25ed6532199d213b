/*
 * These tests fix the observable behaviour of reference-counted objects, shared strings, the
 * pointer list, the class registry and utility windows. Object lifetime is checked in two ways:
 * hooks and listeners write to one event list, and AddRef's return value reveals how many
 * references are held. The live-object count and the class registry outlast a single test, so
 * tests compare against a starting count or clear the registry first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/common/base/COM.h"
#include "server/common/base/host_bindings.h"

namespace {
std::vector<std::string> g_events;

class TRecordingListener : public IorvListener, public TInterfacedObject {
public:
  explicit TRecordingListener(std::string name) : name_(std::move(name)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_END(IorvListener)
  void ObjectDestroyed(IorvObject* obj) override {
    // Taking and dropping a reference on the dying object must not destroy it twice.
    ComPtr<IorvObject> hold(obj);
    // Recorded before hold lets go, so a second destruction started by that release would show up
    // as extra entries.
    g_events.push_back(name_);
  }

private:
  std::string name_;
};

class TProbe : public TCOMObject {
public:
  using TCOMObject::TCOMObject;
  void AfterCreate() override { g_events.push_back("after-create"); }
  void BeforeDestroy() override { g_events.push_back("before-destroy"); }
};
}  // namespace

TEST(COMObject, DeathIsAnnouncedOnceToListenersInOrder) {
  g_events.clear();
  int live = COMObjectCount();
  // These pointers keep one reference on each listener, so the listeners outlive the object that
  // announces its death to them.
  ComPtr<IorvListener> a(new TRecordingListener("a")), b(new TRecordingListener("b")), c(new TRecordingListener("c"));
  {
    auto obj = CreateCOMObject<TProbe>();
    EXPECT_EQ(COMObjectCount(), live + 1);
    EXPECT_EQ(obj->AddListener(a.get()), 0);
    EXPECT_EQ(obj->AddListener(b.get()), 1);
    obj->AddListener(c.get());
    obj->RemoveListener(b.get());
    EXPECT_EQ(Supports<IorvObject>(obj).get(), static_cast<IorvObject*>(obj.get()));
    EXPECT_FALSE(Supports<IString>(obj));
  }
  EXPECT_EQ(g_events, (std::vector<std::string>{"after-create", "before-destroy", "a", "c"}));
  EXPECT_EQ(COMObjectCount(), live);
  // One reference belongs to a and one to this AddRef; a reference left behind by the dead object
  // would make it 3.
  EXPECT_EQ(a->AddRef(), 2);  // the object released its listener references
  a->Release();
}

TEST(COMObject, OwnerIsHeldForTheObjectsLife) {
  ComPtr<IString> owner = NewString("owner");
  {
    auto obj = CreateCOMObject<TCOMObject>(ComPtr<IInterface>(owner.get()));
    // The temporary pointer passed in is already gone: the local owner, the object's hold and this
    // AddRef make 3.
    EXPECT_EQ(owner->AddRef(), 3);
    owner->Release();
  }
  EXPECT_EQ(owner->AddRef(), 2);
  owner->Release();
}

TEST(COMObject, LiveCountIsExactUnderConcurrentCreation) {
  int live = COMObjectCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) CreateCOMObject<TCOMObject>();
    });
  // The count is read after the joins, when all 8000 temporaries have been released.
  for (auto& t : threads) t.join();
  EXPECT_EQ(COMObjectCount(), live);
}

TEST(IString, Operations) {
  auto s = NewString("ABC");
  EXPECT_TRUE(s->SameText("abc"));
  EXPECT_FALSE(s->SameText("ab"));
  EXPECT_FALSE(s->SameText("abd"));
  EXPECT_FALSE(NewString("\xC7")->SameText("\xE7"));  // only ASCII letters fold
  s->Append("de");
  EXPECT_EQ(IStringToStr(s), "ABCde");
  EXPECT_EQ(s->Length(), 5);
  s->SetText("");
  // Empty text reads back as a null pointer, so callers of GetText must check for it.
  EXPECT_EQ(s->GetText(), nullptr);
  auto t = NewString("x");
  t->Assign(NewString("copied").get());
  EXPECT_EQ(IStringToStr(t), "copied");
  EXPECT_EQ(IStringToStr(nullptr), "");
}

TEST(PointerList, GrowthAndLimits) {
  TPointerList l;
  std::vector<int> caps;
  for (int i = 0; i < 100; ++i) {
    l.Add(nullptr);
    if (caps.empty() || caps.back() != l.Capacity()) caps.push_back(l.Capacity());
  }
  // Capacity grows by 4 up to 12, then by 16 up to 76, then by a quarter rounded down: 76 + 19 =
  // 95, 95 + 23 = 118.
  EXPECT_EQ(caps, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  // Other exception types pass through and fail the test.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const EListError& e) {
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(message([&] { l.Get(100); }), "List index out of bounds");
  EXPECT_EQ(message([&] { l.Get(-1); }), "List index out of bounds");
  // A capacity below the current count of 100 is refused rather than dropping items.
  EXPECT_EQ(message([&] { l.SetCapacity(50); }), "List capacity exceed");
  EXPECT_EQ(message([&] { l.SetCapacity(TPointerList::kMaxCapacity + 1); }), "List capacity exceed");
  EXPECT_EQ(message([] { ObjectRefAt(ObjectRefCount()); }), "List index out of bounds");
  int v[3] = {3, 1, 2};
  TPointerList s;
  for (int& x : v) s.Add(&x);
  s.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  EXPECT_EQ(*static_cast<int*>(s.Get(0)), 1);
  // v[0] holds 3, which sorts last, so Remove answers its former index 2.
  EXPECT_EQ(s.Remove(&v[0]), 2);
  EXPECT_EQ(s.IndexOf(&v[0]), -1);
  // Two items remain after the removal; growing the count to 4 fills the new places with null.
  s.SetCount(4);
  EXPECT_EQ(s.Get(3), nullptr);
}

TEST(ClassRegistry, RegistersWithTheModuleFileName) {
  ClearObjectRefs();
  constexpr TGUID id{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  RegisterClassObject(id, [](const ComPtr<IInterface>& owner) { return ComPtr<IorvObject>(CreateCOMObject<TCOMObject>(owner)); });
  ASSERT_EQ(ObjectRefCount(), 1);
  EXPECT_EQ(ObjectRefAt(0).ModuleFileName, ModuleFileName());
  EXPECT_NE(ModuleFileName().find("server_common_tests"), std::string::npos);
  EXPECT_TRUE(ObjectRefAt(0).ClassID == id);
  // Registering stores the factory without creating an instance.
  EXPECT_FALSE(ObjectRefAt(0).Instance);
  ClearObjectRefs();
  EXPECT_EQ(ObjectRefCount(), 0);
}

TEST(UtilWindow, PostedMessagesReachTheHandlerOnItsThread) {
  std::vector<uint32_t> got;
  HWND w = AllocateUtilWindow([&](TMessage& m) {
    got.push_back(m.Msg);
    m.Result = m.WParam + m.LParam;
  });
  // SendMessage runs the handler before it returns and answers its Result, 2 + 3.
  EXPECT_EQ(SendMessage(w, 5, 2, 3), 5);
  std::thread([&] { PostMessage(w, 7); }).join();
  // The post from the other thread is merely queued; the handler runs here in ProcessMessages, so
  // got needs no lock.
  EXPECT_EQ(got, (std::vector<uint32_t>{5}));
  EXPECT_EQ(ProcessMessages(), 1);
  EXPECT_EQ(got, (std::vector<uint32_t>{5, 7}));
  PostMessage(w, 9);
  DeallocateUtilWindow(w);
  // The message still queued for the destroyed window is dropped, not delivered.
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_FALSE(PostMessage(w, 1));
  EXPECT_EQ(RegisterWindowMessage("WM_KXTERMINATETASK"), RegisterWindowMessage("wm_kxterminatetask"));
}
