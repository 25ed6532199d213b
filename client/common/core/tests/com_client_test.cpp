/*
 * Exercises the client library's object registry, weak references, object adapter, message-box
 * redirection, control adapters and stream adapter. The registry tests share a fixture that
 * registers two classes and clears the list afterwards; the others build what they need
 * themselves. Lifetimes are checked through live-object counts, reference counts and the errors
 * raised once a target is gone. The registry and the message hook are process-wide, so a test that
 * changes them has to restore them before it ends.
 */
#include <gtest/gtest.h>

#include "client/common/core/COMClient.h"
#include "client/common/core/DOM.h"
#include "client/common/core/uHookProc.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/forms.h"
#include "server/common/base/host_bindings.h"
#include "testing/error_message.h"

namespace {

constexpr TGUID kClassA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kClassB{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

class IThing : public IInterface {
public:
  static constexpr TGUID IID{0xABCDEF01, 0x2222, 0x3333, {9, 9, 9, 9, 9, 9, 9, 9}};
  virtual int Answer() = 0;
};

// Answers IThing itself and leaves other interface ids to TCOMObject, so one object can be held as
// IorvObject and queried for IThing.
class TThing : public TCOMObject, public IThing {
public:
  using TCOMObject::TCOMObject;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IThing)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  int Answer() override { return 42; }
};

ComPtr<IorvObject> MakeThing(const ComPtr<IInterface>& owner) { return CreateCOMObject<TThing>(owner); }
ComPtr<IorvObject> Fails(const ComPtr<IInterface>&) { throw Exception("no"); }

// kClassA is registered for the running module and kClassB under another library's path, so the
// same creator is reachable through one and refused through the other. The destructor also drops
// classes that a test adds itself.
struct Registry : ::testing::Test {
  Registry() {
    RegisterClassObject(kClassA, MakeThing);
    RegisterObjectRef(kClassB, MakeThing, "/other/library.so", nullptr);
  }
  ~Registry() override { ClearObjectRefs(); }
};

TEST_F(Registry, CreatesANewObjectPerCallForThisModuleOnly) {
  // Requests carry a module name, and the entry's module must match it for the creator to run.
  std::string me = ModuleFileName();
  // Objects other tests keep alive (shared painters and styles) are not this test's.
  const int live = COMObjectCount();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(CreateRegisteredObject(me, nullptr, kClassA, IThing::IID, &a));
  std::string upper = me;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(CreateRegisteredObject(upper, nullptr, kClassA, IThing::IID, &b));  // ASCII case ignored
  auto pa = ComPtr<IThing>::Attach(static_cast<IThing*>(a));
  auto pb = ComPtr<IThing>::Attach(static_cast<IThing*>(b));
  EXPECT_NE(pa.get(), pb.get());
  EXPECT_EQ(pa->Answer(), 42);
  EXPECT_EQ(COMObjectCount(), live + 2);

  // Starts as a non-null junk pointer, so the null check below proves that a refused request
  // clears the output rather than leaving it untouched.
  void* c = reinterpret_cast<void*>(1);
  EXPECT_FALSE(CreateRegisteredObject(me, nullptr, kClassB, IThing::IID, &c));  // another library's entry
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(CreateRegisteredObject(me + "x", nullptr, kClassA, IThing::IID, &c));
  constexpr TGUID unknown{0x99, 0, 0, {}};
  EXPECT_FALSE(CreateRegisteredObject(me, nullptr, unknown, IThing::IID, &c));
  // Registered but lacking the interface: true, nothing handed out, nothing left alive.
  constexpr TGUID other_iid{0x77, 0, 0, {}};
  EXPECT_TRUE(CreateRegisteredObject(me, nullptr, kClassA, other_iid, &c));
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(COMObjectCount(), live + 2);
}

TEST_F(Registry, FailuresAreAFalseAnswer) {
  constexpr TGUID failing{0x55, 0, 0, {}};
  // The creator throws, and the exception must be turned into a false result with a null output
  // instead of reaching the caller.
  RegisterClassObject(failing, Fails);
  void* c = nullptr;
  EXPECT_FALSE(CreateRegisteredObject(ModuleFileName(), nullptr, failing, IThing::IID, &c));
  EXPECT_EQ(c, nullptr);
}

TEST(WeakRef, TurnsInvalidWhenItsTargetDies) {
  ComPtr<IorvObject> target = MakeThing(nullptr);
  ComPtr<TCOMWeakRef> weak = TCOMWeakRef::Create(target.get());
  int told = 0;
  weak->OnTargetDestroyed = [&](TCOMWeakRef*) { ++told; };
  EXPECT_TRUE(weak->IsValid());
  EXPECT_EQ(static_cast<TThing*>(target.get())->RefCount(), 1);  // not held by the weak reference
  ComPtr<IInterface> got;
  weak->GetTarget(got);
  EXPECT_EQ(weak->Get<IThing>()->Answer(), 42);
  // The strong reference taken by GetTarget has to go as well; otherwise clearing target would
  // leave the object alive and the weak reference valid.
  got = nullptr;
  target = nullptr;
  EXPECT_FALSE(weak->IsValid());
  EXPECT_EQ(told, 1);
  // After the target's death the two accessors differ: GetTarget raises, while Get returns null.
  EXPECT_EQ(MessageOf([&] { weak->GetTarget(got); }), "Invalid reference");
  EXPECT_EQ(weak->Get<IThing>(), nullptr);
}

// The inner object is made once and reused: three queries, one of them for an unknown interface,
// leave made at 1. An adapter that creates no inner object refuses even IorvObject.
TEST(Adapter, AnswersEveryQueryThroughItsInnerObjectMadeOnFirstQuery) {
  struct TAdapter : TCustomCOMAdapter {
    int made = 0;
    ComPtr<IorvObject> keep;
    IInterface* CreateControlled() override {
      ++made;
      keep = MakeThing(nullptr);
      return keep.get();
    }
  };
  struct TEmpty : TCustomCOMAdapter {};
  auto adapter = CreateCOMObject<TAdapter>();
  void* p = nullptr;
  EXPECT_EQ(adapter->QueryInterface(IThing::IID, &p), S_OK);
  // Takes over the reference from the query in a temporary, which releases it at the end of the
  // statement.
  ComPtr<IThing>::Attach(static_cast<IThing*>(p));
  EXPECT_EQ(adapter->QueryInterface(IorvObject::IID, &p), S_OK);  // the inner's, not its own
  EXPECT_EQ(p, static_cast<void*>(static_cast<IorvObject*>(adapter->keep.get())));
  static_cast<IInterface*>(p)->Release();
  constexpr TGUID other{0x77, 0, 0, {}};
  EXPECT_EQ(adapter->QueryInterface(other, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(adapter->made, 1);
  auto empty = CreateCOMObject<TEmpty>();
  EXPECT_EQ(empty->QueryInterface(IorvObject::IID, &p), E_NOINTERFACE);
}

TEST(MessageHandler, ShowMessageAndMessageBoxReachTheHostsHandler) {
  static std::vector<std::string> calls;
  // Static because the handler is a plain function pointer and its lambda can capture nothing.
  static int answer = 6;
  TMessageHandler handler = [](intptr_t wnd, const char* text, const char* caption, uint32_t style) -> int32_t {
    calls.push_back(std::to_string(wnd) + "|" + text + "|" + (caption ? caption : "nil") + "|" + std::to_string(style));
    return answer;
  };
  InitHookProc();
  EXPECT_EQ(InstallMessageHandler(handler), handler);
  ShowMessage("x");
  EXPECT_EQ(MessageBoxA(5, "Texto", "Erro", 0x10), 6);
  // ShowMessage arrives with window 0, no caption and style 64; the direct call passes its
  // arguments through, 0x10 being recorded as 16.
  EXPECT_EQ(calls, (std::vector<std::string>{"0|x|nil|64", "5|Texto|Erro|16"}));
  // Installed again: only the handler changes; none answers 0 and shows nothing.
  EXPECT_EQ(InstallMessageHandler(nullptr), nullptr);
  EXPECT_TRUE(MessageBoxesHooked());
  EXPECT_EQ(MessageBoxA(0, "y", nullptr, 0), 0);
  // Removes the redirection for the whole process, so later tests don't run with this one's hook.
  DoneHookProc();
  EXPECT_FALSE(MessageBoxesHooked());
  EXPECT_EQ(MessageBoxRedirect(), nullptr);  // real message boxes again
}

// The form owns the panel and the label, so deleting it frees the whole tree while the adapters
// are still held.
TEST(Controls, AdapterShowsTheTreeAndFailsOnceTheControlIsGone) {
  auto* form = new TForm(nullptr);
  auto* panel = new TWinControl(form);
  panel->SetParent(form);
  panel->SetAlign(alClient);
  auto* label = new TLabel(form);
  label->SetParent(panel);
  form->SetBounds(0, 0, 100, 80);

  ComPtr<IControl> p = ControlInterfaceOf(panel);
  EXPECT_EQ(p->GetControlCount(), 1);
  EXPECT_EQ(p->GetAlign(), alClient);
  TRect r;
  p->GetClientRect(r);
  // alClient makes the panel fill its 100 by 80 parent, hence a client rectangle from 0,0 to
  // 100,80.
  EXPECT_EQ(r, (TRect{0, 0, 100, 80}));
  ComPtr<IControl> l;
  p->GetControl(0, l);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->GetControlCount(), 0);  // not windowed
  ComPtr<IControl> none;
  l->GetControl(0, none);
  EXPECT_EQ(none, nullptr);
  ComPtr<IControl> parent;
  p->GetParent(parent);
  ASSERT_TRUE(parent);
  ComPtr<IControl> top;
  // The panel's parent is the form, which has no parent of its own, so the walk up ends in null.
  parent->GetParent(top);
  EXPECT_EQ(top, nullptr);
  auto states = Supports<IControlStates>(p);
  ASSERT_TRUE(states);
  EXPECT_TRUE(states->GetEnabled());
  EXPECT_TRUE(states->GetNotGrayed());
  EXPECT_FALSE(states->Focused());
  // The adapter outlives its control. Its component reference has turned null, so the next call
  // raises instead of touching freed memory.
  delete form;
  EXPECT_EQ(MessageOf([&] { states->GetEnabled(); }), "Null component reference");
}

TEST(Controls, AControlWithItsOwnIControlIsNotWrappedAgain) {
  // A control that hands out its own IControl through GetInterface. The form owns it, so AddRef
  // and Release do no counting and releasing an interface can't delete it. The count of 77 is a
  // marker no real child list here would give.
  struct TSelf : TWinControl, IControl, TInterfacedObject {
    using TWinControl::TWinControl;
    bool GetInterface(const TGUID& iid, void** obj) override {
      if (iid != IControl::IID) return TWinControl::GetInterface(iid, obj);
      *obj = static_cast<IControl*>(this);
      AddRef();
      return true;
    }
    HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    void GetParent(ComPtr<IControl>& out) override { out = nullptr; }
    int32_t GetControlCount() override { return 77; }
    void GetControl(int32_t, ComPtr<IControl>& out) override { out = nullptr; }
    void GetClientRect(TRect&) override {}
    void GetScreenClientRect(TRect&) override {}
    TAlign GetAlign() override { return alNone; }
  };
  TForm form(nullptr);
  auto* self = new TSelf(&form);
  self->SetParent(&form);
  auto* child = new TWinControl(&form);
  child->SetParent(self);
  ComPtr<IControl> c = ControlInterfaceOf(child);
  ComPtr<IControl> parent;
  c->GetParent(parent);
  // Pointer identity shows that going up from a child reaches the control's own interface; the 77
  // below shows the same going down from the form.
  EXPECT_EQ(parent.get(), static_cast<IControl*>(self));
  EXPECT_EQ(ControlInterfaceOf(&form)->GetControlCount(), 1);
  ComPtr<IControl> first;
  ControlInterfaceOf(&form)->GetControl(0, first);
  EXPECT_EQ(first->GetControlCount(), 77);
}

// Traces one buffer: six bytes are written, seeking to 2 from the start and reading 3 gives "cde",
// and SetSize(4) cuts the underlying stream, which is still readable after the non-owning adapter
// has gone.
TEST(Streams, AdapterForwardsAndFreesOnlyWhatItOwns) {
  auto* mem = new TMemoryStream;
  {
    ComPtr<COM::IStream> s = StreamToIStream(mem, false);
    EXPECT_EQ(s->Write("abcdef", 6), 6);
    EXPECT_EQ(s->Seek(2, 0), 2);
    char buf[4] = {};
    EXPECT_EQ(s->Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "cde");
    s->SetSize(4);
    EXPECT_EQ(s->GetSize(), 4);
  }
  EXPECT_EQ(mem->Size(), 4);  // still alive
  // The same stream is now handed over with ownership, so mem must not be used or deleted after
  // this adapter is released.
  ComPtr<COM::IStream> owned = StreamToIStream(mem, true);
  owned = nullptr;  // freed with it (ASan would tell of a leak otherwise)
}

}  // namespace
