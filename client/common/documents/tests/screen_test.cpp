/*
 * Drives a small registered screen class through the calls a host makes on it: creation by name,
 * commands, activation, keys, painting and closing. The fixture supplies a fake site and a fake
 * window that record what the screen tells its host, and the tests compare those records with the
 * exact texts expected. A document comes from the factory still in its creating state, so tests
 * that depend on activation call EndCreation first. A table-driven test at the end needs no screen
 * and checks how a screen link is taken apart.
 */
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "platform/rtl/two_digit_year.h"
#include "platform/vcl/edits.h"
#include "platform/vcl/key_state.h"
#include "platform/vcl/timers.h"
#include "testing/client_fakes.h"
#include "testing/error_message.h"
#include "testing/qt_app.h"

namespace {
using orv_testing::TFakeSite;
using orv_testing::TFakeWindow;

// The result of ExecuteCommand comes back to the host as DoCommand's handled value: an empty
// command has no groups and gives 0, while COD=1;TIPO="E" gives 1.
struct TScreen : TDMBase {
  std::string ClassName() const override { return "TuTelaTeste"; }
  bool ExecuteCommand() override {
    // Counted before the throw, so a failing run counts as well.
    ++executed;
    if (fail) throw Exception("falhou");
    return Parser()->Count() > 0;
  }
  std::string SaveState() override { return "estado;"; }
  void FirstActivation() override { ++first_activations; }
  int executed = 0;
  int first_activations = 0;
  bool fail = false;
};

struct Screens : ::testing::Test {
  // The class must be registered before a test calls Create, because the factory finds it by name.
  // The link has the target and the module-qualified class name, and the location test expects it
  // back word for word.
  Screens() {
    InitModuleName();
    RegisterDMClass<TScreen>("TuTelaTeste");
    site->Window = window;
    site->Link = "_blank,client_common_tests.TuTelaTeste";
  }
  // Undoes process-wide state that would otherwise leak into the next test. This body runs before
  // the members are destroyed, so the global registry reference is dropped while the fake window
  // that supplied it still exists.
  ~Screens() override {
    DoneDMClasses();
    DoneModuleName();
    SetGlobalRegistry(nullptr);
    Application().SetHandle(0);  // the next test's first screen adopts the host again
  }
  // The default name is in lower case although the class is registered in mixed case, so tests
  // that use it also go through the case-insensitive lookup. Without a site of its own a screen
  // gets the fixture's; an unknown name leaves the result empty.
  ComPtr<IDocument> Create(const char* name = "tutelateste", IFrame* s = nullptr) {
    ComPtr<IorvObject> f = CreateDocumentFactory(nullptr);
    ComPtr<IDocument> doc;
    Supports<IDocumentFactory>(f)->CreateDocument(s ? s : site.get(), name, doc);
    return doc;
  }
  // An unchecked downcast: it holds only because TScreen is the one class these tests register.
  static TScreen* Form(const ComPtr<IDocument>& d) { return static_cast<TScreen*>(d.get()); }
  ComPtr<TFakeSite> site{new TFakeSite};
  ComPtr<TFakeWindow> window{new TFakeWindow};
};

TEST_F(Screens, FactoryCreatesRegisteredClassesByNameInAnyCase) {
  ComPtr<IDocument> doc = Create();
  ASSERT_TRUE(doc);
  EXPECT_EQ(Form(doc)->RefCount(), 1);  // the caller's reference is the only one
  ComPtr<IString> name;
  doc->GetDocumentName(name);
  // The name comes back in its registered spelling with the module in front, not as the caller
  // typed it.
  EXPECT_EQ(IStringToStr(name), "client_common_tests.TuTelaTeste");
  EXPECT_TRUE(Form(doc)->Creating());
  doc->EndCreation();
  EXPECT_FALSE(Form(doc)->Creating());
  EXPECT_FALSE(Create("TNaoRegistrada"));
  EXPECT_EQ(FindDMClass("x"), nullptr);
  // The host's application and registry were adopted by the first screen.
  EXPECT_EQ(Application().HostHandle(), 4242);
  EXPECT_EQ(Application().Title(), "Host");
  EXPECT_EQ(GetGlobalRegistry().get(), static_cast<IRegistry*>(window->Registry.get()));
  // Two-digit years typed on screens read within 50 years of today.
  EXPECT_EQ(GetTwoDigitYearWindow(), 50);
}

TEST_F(Screens, ReleasingTheLastReferenceFreesTheForm) {
  ComPtr<IDocument> doc = Create();
  // The weak reference does not keep the screen alive, so it can tell afterwards whether the last
  // release freed it.
  ComPtr<TCOMWeakRef> weak = TCOMWeakRef::Create(doc.get());
  // Taken while the screen still exists, hence one less is expected after the release.
  int before = TCustomCOMForm::LiveCount();
  doc->Close();  // a closed screen is still freed by its last release
  doc = nullptr;
  EXPECT_FALSE(weak->IsValid());
  EXPECT_EQ(TCustomCOMForm::LiveCount(), before - 1);
  {
    TScreen plain;  // not controlled: a count back to zero leaves it alone
    plain.AddRef();
    plain.Release();
    EXPECT_EQ(plain.RefCount(), 0);
  }
}

TEST_F(Screens, DoCommandParsesRunsAndShowsTheStatus) {
  ComPtr<IDocument> doc = Create();
  int32_t handled = -1;
  doc->DoCommand("", handled);
  EXPECT_EQ(Form(doc)->executed, 1);  // runs with no groups too
  EXPECT_EQ(handled, 0);
  doc->DoCommand("COD=1;TIPO=\"E\"", handled);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Form(doc)->Parser()->GetGroup(0)->ValueByName("TIPO"), "E");
  ComPtr<IString> cmd;
  doc->GetCommand(cmd);
  EXPECT_EQ(IStringToStr(cmd), "COD=1;TIPO=\"E\"");
  // Two commands have run by now, and each one shows the status text and then clears it, which
  // makes four entries.
  EXPECT_EQ(window->Calls, (std::vector<std::string>{"status:1:Processando comando...", "status:0:(nil)",
                                                      "status:1:Processando comando...", "status:0:(nil)"}));
  EXPECT_EQ(MessageOf([&] { doc->DoCommand("A=", handled); }), "Syntax error in command line");
  // Forgets the entries so far, so the next comparison sees the failing command alone.
  window->Calls.clear();
  Form(doc)->fail = true;
  EXPECT_EQ(MessageOf([&] { doc->DoCommand("A=1", handled); }), "falhou");
  // The status bar tells nothing once the failed command has ended.
  EXPECT_EQ(window->Calls, (std::vector<std::string>{"status:1:Processando comando...", "status:0:(nil)"}));
  doc->Close();
}

// A location has the form [{link}{site name}{path}](inner). The inner part stays empty here
// because the screen has no frames, and a command that has run is joined to the path with "&".
TEST_F(Screens, LocationAndStateTexts) {
  ComPtr<IDocument> doc = Create();
  ComPtr<IString> loc = NewString("");
  doc->WriteLocation(loc.get());
  EXPECT_EQ(IStringToStr(loc), "[{_blank,client_common_tests.TuTelaTeste}{site}{client_common_tests.TuTelaTeste}]()");
  int32_t handled;
  doc->DoCommand("ID=1", handled);
  // Starts from an empty string again so that the second text can be compared on its own.
  loc = NewString("");
  doc->WriteLocation(loc.get());
  EXPECT_EQ(IStringToStr(loc),
            "[{_blank,client_common_tests.TuTelaTeste}{site}{client_common_tests.TuTelaTeste&ID=1}]()");
  ComPtr<IString> state = NewString("");
  doc->GetState(state.get());
  EXPECT_EQ(IStringToStr(state), "estado;");
  EXPECT_EQ(doc->GetFrameCount(), 0);
  ComPtr<IFrame> f;
  EXPECT_EQ(MessageOf([&] { doc->GetFrame(0, f); }), "Invalid Frame");
  // Nested braces and parentheses have to be matched in pairs: the path keeps its {1} and the
  // inner text its (x). The unpaired "]" after the second entry ends the list, so the {ignored}
  // entry is not read and two parts remain.
  auto parts = SplitLocation("[{a}{b}{c&X={1}}](inner(x))[{d}{e}{f}]()] [{ignored}{}{}]()");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Link, "a");
  EXPECT_EQ(parts[0].Name, "b");
  EXPECT_EQ(parts[0].Path, "c&X={1}");
  EXPECT_EQ(parts[0].Inner, "inner(x)");
  EXPECT_EQ(parts[1].Path, "f");
  doc->Close();
}

TEST_F(Screens, FirstActivationRunsOnceAfterCreationAndAgainAfterReason2) {
  ComPtr<IDocument> doc = Create();
  doc->Activate();
  EXPECT_EQ(Form(doc)->first_activations, 0);  // still being created
  doc->EndCreation();
  doc->Activate();
  doc->Activate();
  EXPECT_EQ(Form(doc)->first_activations, 1);
  // Reason 1 leaves the first activation done, so the count stays at 1 after the next Activate.
  doc->Deactivate(1);
  doc->Activate();
  EXPECT_EQ(Form(doc)->first_activations, 1);
  // Reason 2 makes it pending again, and the following Activate raises the count to 2.
  doc->Deactivate(2);
  EXPECT_TRUE(Form(doc)->FirstActivationPending());
  doc->Activate();
  EXPECT_EQ(Form(doc)->first_activations, 2);
  doc->Close();
}

TEST_F(Screens, ActivatedWithTabHeldTheFocusEntersAtTheFirstControlOrWithShiftTabAtTheLast) {
  ComPtr<IDocument> doc = Create();
  doc->EndCreation();
  TScreen* form = Form(doc);
  form->SetVisible(true);
  std::vector<TEdit*> edits;
  for (int i = 0; i < 3; ++i) {
    edits.push_back(new TEdit(form));
    edits.back()->SetParent(form);
    // Tops of 0, 30 and 60 give the edits a clear order from first to last.
    edits.back()->SetTop(i * 30);
  }
  orv_testing::ActivateShown(form);
  // A widget outside the form takes the key press, so the press itself cannot move the focus among
  // the edits.
  QWidget host_side;  // where the key went: the host's own control
  struct Case {
    Qt::KeyboardModifiers held;
    bool tab;
    int focused;
  } cases[] = {{Qt::NoModifier, true, 0}, {Qt::ShiftModifier, true, 2}, {Qt::NoModifier, false, 1}};
  for (const auto& c : cases) {
    // Starting from the middle edit keeps the three outcomes apart: Tab moves to 0, Shift+Tab to
    // 2, and activation without a key leaves the focus at 1.
    edits[1]->SetFocus();
    // The Tab key is down (pressed on the host's side, not yet released).
    if (c.tab) QTest::keyPress(&host_side, c.held ? Qt::Key_Backtab : Qt::Key_Tab, c.held);
    doc->Activate();
    // Released only after Activate, which depends on the key being down, and before the next case,
    // which must start with no key held.
    if (c.tab) QTest::keyRelease(&host_side, c.held ? Qt::Key_Backtab : Qt::Key_Tab, c.held);
    orv_testing::ProcessEvents();
    EXPECT_TRUE(edits[size_t(c.focused)]->Focused())
        << "tab " << c.tab << " shift " << bool(c.held) << " focus " << edits[0]->Focused() << edits[1]->Focused()
        << edits[2]->Focused() << " held " << KeyHeld(VK_TAB) << KeyHeld(VK_SHIFT);
  }
  doc->Close();
}

TEST_F(Screens, KeysTheScreenDoesNotUseGoToTheHost) {
  ComPtr<IDocument> doc = Create();
  TScreen* form = Form(doc);
  form->OnShortCut = [](uint16_t key, TShiftState shift) { return key == 'S' && shift == ssCtrl; };
  // The form's own handler takes Ctrl+S, so the window is not asked and records nothing.
  EXPECT_TRUE(form->IsShortCut('S', ssCtrl));
  EXPECT_TRUE(window->Calls.empty());
  EXPECT_FALSE(form->IsShortCut('Q', ssCtrl));
  window->HandleKeys = true;
  EXPECT_TRUE(form->IsShortCut('Q', ssCtrl));
  // Both tries with 'Q' (code 81) reached the window, the refused one and the accepted one, which
  // gives two equal entries.
  EXPECT_EQ(window->Calls, (std::vector<std::string>{"key:2024:81:4", "key:2024:81:4"}));
  // From the host: the form's own test only, never handed back.
  window->Calls.clear();
  TMsg m{0, WM_ORV_SHORTCUT, 'S', ssCtrl, 0, {}};
  int32_t handled = -1;
  doc->HandleHostMessage(m, handled);
  EXPECT_EQ(handled, 1);
  // The window would still accept keys at this point, so a result of 0 shows that it was not
  // asked.
  m.WParam = 'Q';
  doc->HandleHostMessage(m, handled);
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(window->Calls.empty());
  doc->Close();
}

// The progress shown is the average over the running activities: 40 and 0 give 20, 40 and 60 give
// 50, and once the first has ended the second's 60 stands alone. Ending the last one sends an
// empty text with 0.
TEST_F(Screens, ActivityStatusFollowsTheRunningActivities) {
  TManualClock clock;
  ComPtr<IDocument> doc = Create();
  int a = BeginActivity("um");
  int b = BeginActivity("dois");
  TActivity act;
  GetActivity(a, act);
  act.Progress = 40;
  UpdateActivity(a, act);
  // Refills the shared record with the second activity's data before it is changed and written
  // back.
  GetActivity(b, act);
  act.Progress = 60;
  UpdateActivity(b, act);
  EndActivity(a);
  EndActivity(b);
  EXPECT_EQ(window->Registry->Calls,
            (std::vector<std::string>{"Processando 1 tarefa...|0", "Processando 2 tarefas...|0",
                                      "Processando 2 tarefas...|20", "Processando 2 tarefas...|50",
                                      "Processando 1 tarefa...|60", "|0"}));
  EXPECT_EQ(Form(doc)->ActivityDisplay().LastProgress(), 60);  // kept after clearing
  doc->Close();
  window->Registry->Calls.clear();
  EndActivity(BeginActivity("depois"));  // a closed screen shows nothing
  EXPECT_TRUE(window->Registry->Calls.empty());
}

TEST_F(Screens, TheScreensControlHangsBelowAControlSite) {
  ComPtr<IDocument> doc = Create();
  auto control = Supports<IControl>(doc);
  ASSERT_TRUE(control);
  ComPtr<IControl> parent;
  control->GetParent(parent);
  EXPECT_EQ(parent, nullptr);  // the site is no control
  EXPECT_EQ(Supports<IControl>(doc).get(), control.get());  // one adapter per screen

  // A site that is a control too. It names itself as parent, so the test can recognise it by its
  // pointer.
  struct TControlSite : TFakeSite, IControl {
    ORV_IMPLEMENT_IUNKNOWN_BEGIN
    ORV_IMPLEMENT_IUNKNOWN_ENTRY(IControl)
    ORV_IMPLEMENT_IUNKNOWN_END_BASE(TFakeSite)
    void GetParent(ComPtr<IControl>& out) override { out = ComPtr<IControl>(this); }
    int32_t GetControlCount() override { return 0; }
    void GetControl(int32_t, ComPtr<IControl>& out) override { out = nullptr; }
    void GetClientRect(TRect&) override {}
    void GetScreenClientRect(TRect&) override {}
    TAlign GetAlign() override { return alClient; }
  };
  ComPtr<TControlSite> control_site(new TControlSite);
  ComPtr<IDocument> inner = Create("TuTelaTeste", control_site.get());
  Supports<IControl>(inner)->GetParent(parent);
  // The cast picks the IControl part of the object, whose address can differ from that of its
  // TFakeSite part.
  EXPECT_EQ(parent.get(), static_cast<IControl*>(control_site.get()));
  parent = nullptr;
  inner->Close();
  doc->Close();
}

TEST_F(Screens, PaintToDrawsTheScreenIntoAnImage) {
  ComPtr<IDocument> doc = Create();
  doc->Show();
  auto* label = new TLabel(Form(doc));
  label->SetCaption("Texto");
  label->SetParent(Form(doc));
  QImage img(320, 200, QImage::Format_RGB32);
  // Black differs from the form's background, so the colour checked below can only come from
  // painting.
  img.fill(Qt::black);
  // The image crosses as a plain integer, so it is first converted to QPaintDevice*; the address
  // must be that of this base for the receiver to cast it back.
  doc->PaintTo(reinterpret_cast<intptr_t>(static_cast<QPaintDevice*>(&img)));
  // A point near the lower right corner of the 320 by 200 image, far from the label.
  EXPECT_EQ(img.pixelColor(300, 190), ToQColor(clBtnFace));  // the form's background
  // Counts dark pixels in the top left 60 by 20 area, where the label lies. An unpainted black
  // image would pass this count as well, which is why the background is checked too.
  int dark = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) dark += qGray(img.pixel(x, y)) < 100;
  EXPECT_GT(dark, 10);  // the label's text
  doc->Close();
}

TEST(Links, PartsOfAScreenLink) {
  // params_pos is the 1-based position of the "&", or 0 without one. In "frame2,M.C&P=a.b,c" the
  // target and its comma take 7 characters and "M.C" 3 more, so the "&" is at 11. A comma ends the
  // target only when it comes before the first "."; later ones belong to the class name or the
  // command.
  struct Case {
    const char* link;
    const char* target;
    const char* path;
    const char* library;
    const char* cls;
    const char* command;
    int params_pos;
  } cases[] = {
      {"_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=1", "_blank", "Shipdesk.TuAjustaVolumes", "Shipdesk",
       "TuAjustaVolumes", "COD_OPERACAO=1", 32},
      {"Shipdesk.TEventOpen", "", "Shipdesk.TEventOpen", "Shipdesk", "TEventOpen", "", 0},
      {"Shipdesk.X,Y&A=1,B=2", "", "Shipdesk.X,Y", "Shipdesk", "X,Y", "A=1,B=2", 13},  // "." before ","
      {"frame2,M.C&P=a.b,c", "frame2", "M.C", "M", "C", "P=a.b,c", 11},
      {"_invoke", "_invoke", "", "", "", "", 0},
  };
  for (const auto& c : cases) {
    TScreenLink l = SplitScreenLink(c.link);
    EXPECT_EQ(l.Target, c.target) << c.link;
    EXPECT_EQ(l.ObjectPath, c.path) << c.link;
    EXPECT_EQ(l.Library, c.library) << c.link;
    EXPECT_EQ(l.ClassName, c.cls) << c.link;
    EXPECT_EQ(l.Command, c.command) << c.link;
    EXPECT_EQ(LinkParamsPos(c.link), c.params_pos) << c.link;
    // GetLinkParams keeps the leading "&" that Command leaves out, and is empty when the link has
    // no parameters.
    EXPECT_EQ(GetLinkParams(c.link), c.params_pos ? "&" + std::string(c.command) : "") << c.link;
  }
}

}  // namespace
