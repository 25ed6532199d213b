/*
 * Drives a document container on a host screen, with fakes in place of the host. The site leads to
 * the window and the window to the registry, whose loader builds the inner screen, sends it the
 * command and hands it back to the container. All of this happens inside Navigate, so a test can
 * check the result right after the call. What the host would hear is kept in lists and compared
 * whole, which also shows calls that should not have happened.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "client/common/documents/DocumentContainer.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/client_fakes.h"
#include "testing/error_message.h"
#include "testing/qt_app.h"

namespace {
using orv_testing::TFakeRegistry;
using orv_testing::TFakeSite;
using orv_testing::TFakeWindow;

struct THostScreen : TDMBase {
  std::string ClassName() const override { return "THostScreen"; }
};
// Keeps the commands in order of arrival, so that a reused screen, holding A=1 and then A=2, can
// be told from a fresh one that holds only the last.
struct TInnerScreen : TDMBase {
  std::string ClassName() const override { return "TInnerScreen"; }
  bool ExecuteCommand() override {
    commands.push_back(Command());
    return true;
  }
  std::vector<std::string> commands;
};

// Loads synchronously through the factory, counting the loads.
class TTestLoader : public ILoader, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ILoader)
  ORV_IMPLEMENT_IUNKNOWN_END(ILoader)
  void Load(IFrame* site, const char* link, INotifier* notifier) override {
    // Counted before anything can fail, so an unsuccessful load counts too.
    ++(*loads);
    TScreenLink l = SplitScreenLink(link);
    ComPtr<IorvObject> f = CreateDocumentFactory(nullptr);
    ComPtr<IDocument> doc;
    Supports<IDocumentFactory>(f)->CreateDocument(site, l.ClassName.c_str(), doc);
    // A class the factory cannot make leaves doc null. The early return keeps the command and
    // DocumentLoaded away from the null pointer.
    if (!doc) {
      notifier->LoadFailed(NewString("nada").get(), nullptr);
      return;
    }
    int32_t handled = 0;
    // The command runs before the container receives the document. For
    // "client_common_tests.TInnerScreen&A=1" it is "A=1"; a link without a command sends nothing.
    if (!l.Command.empty()) doc->DoCommand(l.Command.c_str(), handled);
    notifier->DocumentLoaded(doc.get());
  }
  // Load has finished by the time it returns, so there is nothing left to cancel or detach from.
  void Cancel() override {}
  void Detach() override {}
  // Borrowed from the registry, which sets it before handing the loader out; Load needs it set.
  int* loads = nullptr;
};

class TLoaderRegistry : public TFakeRegistry {
public:
  // Each request gets a new loader, but all of them add to the registry's one counter, so loads is
  // the total for the test.
  void GetLoader(const char* path, ComPtr<ILoader>& out) override {
    paths.push_back(path);
    auto* l = new TTestLoader;
    l->loads = &loads;
    out = ComPtr<ILoader>(l);
  }
  int loads = 0;
  std::vector<std::string> paths;
};

class TRecordingSite : public TFakeSite {
public:
  void GetSettingsKey(const char* key, IString*) override { keys.push_back(key); }
  std::vector<std::string> keys;
};

// Records the navigation and settings keys the host sees.
class TRecordingWindow : public TFakeWindow {
public:
  void GetSettingsKey(const char* key, IString*) override { keys.push_back(key); }
  // Shares the list with the fake window's navigate entries, so an exact comparison of Calls would
  // also reveal a navigation that began or ended unexpectedly.
  void BeginNavigation(IFrame*) override { Calls.push_back("begin"); }
  void EndNavigation(IFrame*) override { Calls.push_back("end"); }
  std::vector<std::string> keys;
};

struct Container : ::testing::Test {
  Container() {
    InitModuleName();
    // Runs again for each test. Repeated registrations are kept and the first is found, so the
    // name still leads to the same class.
    RegisterDMClass<THostScreen>("THostScreen");
    RegisterDMClass<TInnerScreen>("TInnerScreen");
    // The chain from site to window to registry must stand before the host screen is created,
    // since a screen joins its site's window during creation.
    window->Registry = ComPtr<TFakeRegistry>(registry.get());
    site->Window = ComPtr<TFakeWindow>(window.get());
    ComPtr<IorvObject> f = CreateDocumentFactory(nullptr);
    Supports<IDocumentFactory>(f)->CreateDocument(site.get(), "THostScreen", host);
    host->EndCreation();
    // Valid because the factory was asked for this very class. The pointer is borrowed: host holds
    // the reference that keeps the screen alive.
    screen = static_cast<THostScreen*>(host.get());
    container = new TdmDocument(screen);
    container->SetName("conteudo");
    container->SetParent(screen);
    container->SetBounds(0, 0, 200, 100);
  }
  ~Container() override {
    // The screen is both owner and parent of the container, so the container goes first, while the
    // screen still exists.
    delete container;
    orv_testing::CloseFactoryDocument(host);
  }
  // The local reference ends on return, so the pointer is good only while the container keeps the
  // document. The cast relies on the tests loading nothing but TInnerScreen here.
  TInnerScreen* Inner() {
    ComPtr<IDocument> d = container->Document();
    return d ? static_cast<TInnerScreen*>(d.get()) : nullptr;
  }
  ComPtr<TLoaderRegistry> registry{new TLoaderRegistry};
  ComPtr<TRecordingWindow> window{new TRecordingWindow};
  ComPtr<TRecordingSite> site{new TRecordingSite};
  ComPtr<IDocument> host;
  THostScreen* screen = nullptr;
  TdmDocument* container = nullptr;
};

TEST_F(Container, TheSameObjectPathSendsOnlyTheCommand) {
  std::vector<std::string> navigated;
  container->OnNavigated = [&](TdmDocument*, const std::string& path, const std::string& link) {
    navigated.push_back(path + "|" + link);
  };
  container->Navigate("client_common_tests.TInnerScreen&A=1", "primeiro");
  ASSERT_NE(Inner(), nullptr);
  TInnerScreen* first = Inner();
  EXPECT_EQ(registry->loads, 1);
  EXPECT_EQ(registry->paths.back(), "client_common_tests.TInnerScreen");
  // The prefix before the comma names this container, and paths compare without regard to case, so
  // the loaded screen gets A=2 and no second load starts.
  container->Navigate("conteudo,client_common_tests.TINNERSCREEN&A=2", "segundo");
  EXPECT_EQ(registry->loads, 1);
  EXPECT_EQ(Inner(), first);
  const std::vector<std::string> commands = {"A=1", "A=2"};
  EXPECT_EQ(first->commands, commands);
  EXPECT_EQ(container->CurrentLink(), "segundo");
  // The second entry keeps the spelling of the first load, not the upper-case one just passed;
  // only the link text is new.
  const std::vector<std::string> want = {"client_common_tests.TInnerScreen|primeiro",
                                         "client_common_tests.TInnerScreen|segundo"};
  EXPECT_EQ(navigated, want);
  // Another target goes up to the host window unchanged.
  window->Calls.clear();
  container->Navigate("outro,client_common_tests.TInnerScreen&A=3", "");
  const std::vector<std::string> up = {"navigate:outro,client_common_tests.TInnerScreen&A=3"};
  EXPECT_EQ(window->Calls, up);
  EXPECT_EQ(registry->loads, 1);
}

TEST_F(Container, LinkTextWithDelimitersSurvivesWriteAndRestore) {
  // Holds the delimiters of the location format. In plain braces it would end at its first "}" and
  // read back as two parts, "a" and "b](c".
  const char* link = "a}{b](c";
  container->Navigate("client_common_tests.TInnerScreen&A=1", link);
  ComPtr<IString> loc = NewString("");
  container->WriteLocation(loc.get());
  std::string text = IStringToStr(loc);
  auto parts = SplitLocation(text);
  ASSERT_EQ(parts.size(), 1u) << text;
  EXPECT_EQ(parts[0].Link, link);
  EXPECT_EQ(parts[0].Name, "conteudo");
  EXPECT_EQ(parts[0].Path, "client_common_tests.TInnerScreen&A=1");
  window->Calls.clear();
  container->RestoreLocation(NewString(text).get());
  // Restoring only passes the navigation to the host window. The fake records it and loads
  // nothing, so the restore is still pending here.
  EXPECT_TRUE(container->IsRestoring());
  const std::vector<std::string> want = {"navigate:_blank,client_common_tests.TInnerScreen&A=1:a}{b](c"};
  EXPECT_EQ(window->Calls, want);
  // Nested inside a screen's location the element still reads back.
  auto outer = SplitLocation("[{x}{y}{z}](" + text + ")");
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].Inner, text);
}

TEST_F(Container, ALocationWithoutADocumentRestoresOnlyTheLinkText) {
  ComPtr<IString> loc = NewString("");
  container->WriteLocation(loc.get());
  // Empty parts are still written, because a reader tells link, name and path apart by position
  // alone.
  EXPECT_EQ(IStringToStr(loc), "[{}{conteudo}{}]()");
  EXPECT_EQ(container->GetFrameCount(), 0);
  ComPtr<IFrame> f;
  EXPECT_EQ(MessageOf([&] { container->GetFrame(0, f); }), "Frame is empty");
  container->RestoreLocation(NewString("(nada)").get());
  EXPECT_FALSE(container->IsRestoring());
}

TEST_F(Container, SettingsKeysEscapeTheirParts) {
  container->Navigate("client_common_tests.TInnerScreen", "pasta\\sub");
  ComPtr<IString> value = NewString("");
  container->GetSettingsKey("Colunas", value.get());
  container->GetSettingsKey("", value.get());
  // The key is built from the link text. Its backslash becomes %5C so that it cannot pass for the
  // separator before "Colunas"; an empty key adds no separator.
  const std::vector<std::string> want = {"AK_pasta%5Csub\\Colunas", "AK_pasta%5Csub"};
  EXPECT_EQ(site->keys, want);  // the enclosing screen's site hears them
}

TEST_F(Container, ClearClosesTheDocumentFromThePostedMessage) {
  container->Navigate("client_common_tests.TInnerScreen", "");
  ASSERT_NE(Inner(), nullptr);
  int closed = 0;
  container->OnDocumentClose = [&](TdmDocument*) { ++closed; };
  container->Clear();
  EXPECT_NE(Inner(), nullptr);  // not before the message arrives
  orv_testing::ProcessEvents();
  Application().ProcessMessages();
  EXPECT_EQ(Inner(), nullptr);
  EXPECT_EQ(closed, 1);
  std::vector<std::string> titles;
  // Set only after the document has gone, so the list holds just what RefreshTitle reports for an
  // empty container.
  container->OnTitleChange = [&](TdmDocument*, const std::string& t) { titles.push_back(t); };
  container->RefreshTitle();
  EXPECT_EQ(titles, std::vector<std::string>{"P\xE1gina n\xE3o encontrada"});
}

TEST_F(Container, DeniedTextRaises) {
  struct TDenying : TRecordingWindow {
    bool IsLinkDenied(const char*) override { return true; }
  };
  ComPtr<TDenying> denying{new TDenying};
  denying->Registry = ComPtr<TFakeRegistry>(registry.get());
  // Replaces the window after the screen was created, so the refusal must come from a window
  // looked up at navigation time. The registry is attached to it as well, so a load that slipped
  // through would be counted.
  site->Window = ComPtr<TFakeWindow>(denying.get());
  EXPECT_EQ(MessageOf([&] { container->Navigate("client_common_tests.TInnerScreen", "x"); }),
            "Permiss\xE3o Negada");
  EXPECT_EQ(registry->loads, 0);
}
// A container on a plain form has no parent site, so a replaced page fades:
// the fade keeps its own time and ends even while the controls' clock stands.
TEST_F(Container, TheFadeEndsUnderTheManualClock) {
  // Declared before the form and so destroyed after it: the form lives entirely under this clock.
  TManualClock clock;
  TForm form(nullptr);
  form.SetBounds(0, 0, 240, 140);
  auto* fading = new TdmDocument(&form);
  fading->SetParent(&form);
  fading->SetBounds(0, 0, 200, 100);
  form.Show();
  orv_testing::ProcessEvents();
  ASSERT_TRUE(fading->isVisible());
  ComPtr<IorvObject> f = CreateDocumentFactory(nullptr);
  ComPtr<IDocument> first, second;
  Supports<IDocumentFactory>(f)->CreateDocument(nullptr, "TInnerScreen", first);
  Supports<IDocumentFactory>(f)->CreateDocument(nullptr, "TInnerScreen", second);
  ASSERT_TRUE(first && second);
  // Calls the container directly, as a loader would. No page is there to replace yet.
  fading->DocumentLoaded(first.get());
  fading->DocumentLoaded(second.get());  // replaces the page: runs the fade
  EXPECT_EQ(fading->Document().get(), second.get());
  EXPECT_EQ(clock.Ticks(), 1000u);  // the manual clock never moved
  // Deleted while its form and both documents are still alive; those locals go only at the end of
  // the scope.
  delete fading;
}
}  // namespace
