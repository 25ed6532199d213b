#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include <QImage>
#include <QProcess>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "client/common/library/ClientLibrary.h"
#include "client/common/core/DOM.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/core/Yostrel.h"
#include "platform/vcl/forms.h"
#include "testing/client_fakes.h"
#include "testing/host_folder.h"
#include "testing/qt_app.h"
#include "host/desktop/tests/run_program.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBin = std::string(ORV_BINARY_DIR) + "/bin/";
const std::string kLink = "_blank,TestModule.TestScreen&A=1;B=\"x y\"";

TRun RunDesktop(const QStringList& args) { return RunProgram("desktop", args); }

struct Desktop : TempDirTest {
  std::string Script(const std::string& steps) {
    std::string file = Path("steps.txt");
    std::ofstream(file) << steps;
    return file;
  }
};

// Rows of the image holding dark pixels inside the band [top, bottom).
int DarkPixels(const QImage& img, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom && y < img.height(); ++y)
    for (int x = 0; x < 300 && x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 100) ++n;
  return n;
}

// A run that goes past its bound fails the test, naming the program, its
// steps and where it stood (the checked program's stack as it was stopped),
// instead of the whole case being cut off without a word.
TEST_F(Desktop, ARunPastItsBoundIsToldWithWhatItWasDoing) {
  // The desktop waits a minute for a file that never comes; the bound is 3 s.
  const std::string steps = Script("waitfor " + Path("never") + "\n");
  std::vector<std::string> failures;
  int rc = 0;
  {
    ::testing::TestPartResultArray results;
    ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                         &results);
    rc = RunProgram("desktop", {"--script", QString::fromStdString(steps), QString::fromStdString(kLink)},
                    {.base_ms = 3000})
             .rc;
    for (int i = 0; i < results.size(); ++i) failures.push_back(results.GetTestPartResult(i).message());
  }
  EXPECT_EQ(rc, -1);
  ASSERT_EQ(failures.size(), 1u);
  const std::string& told = failures[0];
  EXPECT_NE(told.find("desktop --script " + steps), std::string::npos) << told;
  EXPECT_NE(told.find("did not end within 3 s"), std::string::npos) << told;
  EXPECT_NE(told.find("waitfor " + Path("never")), std::string::npos) << "its steps: " << told;
  EXPECT_NE(told.find(" in main "), std::string::npos) << "where it stood: " << told;
}

TEST_F(Desktop, ScreenshotShowsTheParametersOfTheLink) {
  std::string png = Path("out.png");
  TRun r = RunDesktop({"--screenshot", QString::fromStdString(png), QString::fromStdString(kLink)});
  ASSERT_EQ(r.rc, 0) << r.err;
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 640);
  EXPECT_EQ(img.height(), 420);
  // Both labels carry text; another value draws other pixels.
  EXPECT_GT(DarkPixels(img, 10, 35), 20);
  EXPECT_GT(DarkPixels(img, 40, 65), 20);
  std::string other = Path("other.png");
  ASSERT_EQ(RunDesktop({"--screenshot", QString::fromStdString(other), "_blank,TestModule.TestScreen&A=2;B=\"x\""}).rc, 0);
  QImage img2(QString::fromStdString(other));
  EXPECT_NE(img.copy(0, 10, 300, 25), img2.copy(0, 10, 300, 25));
  EXPECT_NE(img.copy(0, 40, 300, 25), img2.copy(0, 40, 300, 25));
}

// Pixels of the band [top, bottom) close to an RGB colour.
int PixelsNear(const QImage& img, int top, int bottom, QColor want) {
  int n = 0;
  for (int y = top; y < bottom && y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) < 60) ++n;
    }
  return n;
}

TEST_F(Desktop, StyledScreenShowsHeaderLinksAndEditors) {
  std::string png = Path("styled.png");
  TRun r = RunDesktop({"--screenshot", QString::fromStdString(png), "_blank,TestModule.PaintingScreen"});
  ASSERT_EQ(r.rc, 0) << r.err;
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  // The header band in its colour, with its caption in dark text.
  EXPECT_GT(PixelsNear(img, 6, 34, QColor(0xD6, 0xE7, 0xFF)), 10000);
  EXPECT_GT(DarkPixels(img, 0, 20), 20);
  // The links' texts in the link colour on the list's face.
  EXPECT_GT(PixelsNear(img, 40, 70, QColor(0x00, 0x66, 0xCC)), 60);
  // The weight edit's text, and the check box's caption.
  EXPECT_GT(DarkPixels(img, 90, 112), 20);
  EXPECT_GT(DarkPixels(img, 150, 170), 20);
}

TEST_F(Desktop, ControlsScreenShowsPagerCaptionsADateAndAHint) {
  std::string png = Path("controls.png");
  TRun r = RunDesktop({"--screenshot", QString::fromStdString(png), "_blank,TestModule.ControlsScreen"});
  ASSERT_EQ(r.rc, 0) << r.err;
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(DarkPixels(img, 12, 34), 40);    // both selector captions
  EXPECT_GT(DarkPixels(img, 50, 68), 30);    // the date in its editor
  EXPECT_GT(DarkPixels(img, 90, 140), 60);   // the hint's two lines
  r = RunDesktop({"--script", QString::fromStdString(Script("print title\n")), "_blank,TestModule.ControlsScreen"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "title: 05/12/2025\n");
}

TEST_F(Desktop, EditingStringGridShowsTitlesRowsChecksAndItsFooter) {
  std::string png = Path("palgrid.png");
  TRun r = RunDesktop({"--screenshot", QString::fromStdString(png), "_blank,TestModule.PalGridScreen"});
  ASSERT_EQ(r.rc, 0) << r.err;
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  // The title row in the style's header colour with its captions; the rows'
  // texts and check boxes; the footer band's totals.
  EXPECT_GT(PixelsNear(img, 12, 30, QColor(0xD6, 0xE7, 0xFF)), 3000);
  EXPECT_GT(DarkPixels(img, 12, 30), 40);
  EXPECT_GT(DarkPixels(img, 34, 96), 150);
  EXPECT_GT(DarkPixels(img, 190, 208), 20);
}

// A handler that raises while the user acts (here on leaving a date that is
// no date) shows its message through the host's handler; the desktop goes on.
TEST_F(Desktop, AnExceptionFromAnEventHandlerIsShownAndTheDesktopGoesOn) {
  TRun r = RunDesktop({"--script", QString::fromStdString(Script("focus Data\n"
                                                                 "type 31022025\n"
                                                                 "key Tab\n"
                                                                 "print document\n")),
                       "_blank,TestModule.ControlsScreen"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("message: Quintaris: Data inv\xC3\xA1lida: 31/02/2025"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: TestModule.ControlsScreen"), std::string::npos) << r.out;
}

TEST_F(Desktop, ADocumentContainerLoadsItsScreenThroughTheHostsLoader) {
  TRun r = RunDesktop({"-loadsync", "--script", QString::fromStdString(Script("print title\nprint messages\n")),
                       "_blank,TestModule.ContainerScreen&LINK=\"_self,TestModule.ControlsScreen\""});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "title: carregada: TestModule.ControlsScreen\nmessages: \n") << r.err;
  // A screen the library does not have: the container says so in its box.
  r = RunDesktop({"-loadsync", "--script", QString::fromStdString(Script("print title\nprint messages\n")),
                  "_blank,TestModule.ContainerScreen&LINK=\"_self,TestModule.NoScreen\""});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("message: Erro carregando m\xC3\xB3" "dulo: Tela n\xC3\xA3o encontrada: TestModule.NoScreen"),
            std::string::npos)
      << r.out;
}

TEST_F(Desktop, ScreenReadsItsParametersAndNamesItself) {
  TRun r = RunDesktop({"--script", QString::fromStdString(Script("print title\nprint document\nprint status\n")),
                   QString::fromStdString(kLink)});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "title: A=1 B=x y\ndocument: TestModule.TestScreen\nstatus: \n");
}

TEST_F(Desktop, ShowMessageReachesTheHostsHandler) {
  TRun r = RunDesktop({"--script", QString::fromStdString(Script("print messages\n")),
                   "_blank,TestModule.TestScreen&A=message;B=teste"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "messages: message: : Mensagem de teste\n");
}

// A script answers a question as it chose, else with the box's default
// button (No here); an answer no box takes fails the run.
TEST_F(Desktop, AScriptChoosesTheAnswerOfEachQuestion) {
  TRun r = RunDesktop({"--script",
                       QString::fromStdString(Script("click Perguntar\nprint title\n"
                                                     "answer Sim\nclick Perguntar\nprint title\n"
                                                     "answer Cancelar\nclick Perguntar\nprint title\n")),
                       QString::fromStdString(kLink)});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "title: Resposta 7\ntitle: Resposta 6\ntitle: Resposta 2\n");
  EXPECT_NE(r.err.find("message: Envio: Enviar x y?\n"), std::string::npos) << r.err;
  r = RunDesktop({"--script", QString::fromStdString(Script("answer N\xC3\xA3o\nprint title\n")), QString::fromStdString(kLink)});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("no message box took the answer N\xC3\xA3o"), std::string::npos) << r.err;
}

TEST_F(Desktop, LibraryNamesAreIdentifiersOfThePluginFolder) {
  for (const char* link : {"_blank,../bin/TestModule.TestScreen", "_blank,/tmp/x.TestScreen", "_blank,Test-Module.X"}) {
    TRun r = RunDesktop({"--screenshot", "/dev/null", link});
    EXPECT_EQ(r.rc, 1) << link;
    EXPECT_NE(r.err.find("message: Erro: Biblioteca inv"), std::string::npos) << r.err;
  }
  TRun r = RunDesktop({"--screenshot", "/dev/null", "_blank,NoSuchModule.X"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("NoSuchModule n"), std::string::npos) << r.err;
  r = RunDesktop({"--screenshot", "/dev/null", "_blank,TestModule.NoSuchScreen"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("Tela n"), std::string::npos) << r.err;
}

TEST_F(Desktop, TabWalksTheScreenAndLeavesItToTheHostAtTheEnd) {
  std::string steps =
      "click 20 90\nprint focus\nkey Tab\nprint focus\nkey Tab\nprint focus\nkey Tab\nprint left\n"
      "click 20 150\nkey Tab+Shift\nprint focus\nkey S+Ctrl\nkey F5\nprint keys\n";
  TRun r = RunDesktop({"--script", QString::fromStdString(Script(steps)), QString::fromStdString(kLink)});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Every key the screen does not use is offered to the host (Ctrl+S as
  // 2024 with key 83 and shift state 4, F5 as 116).
  std::string focus_part = r.out.substr(0, r.out.find("keys: "));
  EXPECT_EQ(focus_part, "focus: Campo1\nfocus: Campo2\nfocus: Campo3\nleft: next\nfocus: Campo2\n");
  EXPECT_NE(r.out.find(" 2024:83:4 | "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2024:116:0\n"), std::string::npos) << r.out;
}

// --- the object-creation library and the loader, in this process ----------------------------

struct Loading : ::testing::Test {
  Loading() {
    // This process stands for the desktop program, with the build's host libraries and modules.
    const std::string program = SharedHostProgram(ORV_BINARY_DIR "/bin", "desktop");
    folder = program.substr(0, program.rfind('/') + 1);
    setenv("ORV_HOST_PROGRAM", program.c_str(), 1);
    if (!Application().Initialized()) Application().Initialize();
  }
  std::string folder;  // the program's, where the modules are found
};

TEST(LoadingWithoutTheLibrary, NoObjectLibraryBesideTheHostProgram) {
  // A folder without yostrel.so: nothing is found through a run path instead.
  setenv("ORV_HOST_PROGRAM", "/nonexistent/desktop", 1);
  EXPECT_FALSE(AsyncCreationAvailable());
}

TEST_F(Loading, ModulesOpenOnlyByIdentifierFromThePluginFolder) {
  ASSERT_TRUE(AsyncCreationAvailable());
  ComPtr<IInterface> f = CreateObjectFromFile("TestModule.dll", CLSID_DocumentFactory, CLSID_DocumentFactory);
  ASSERT_TRUE(f);
  EXPECT_TRUE(Supports<IDocumentFactory>(f));
  EXPECT_TRUE(CreateObjectFromFile("TestModule", CLSID_DocumentFactory, IDocumentFactory::IID));
  for (const char* bad : {"../bin/TestModule.dll", "bin/TestModule", "TestModule.so", "", "1x", "/tmp/TestModule"})
    EXPECT_FALSE(CreateObjectFromFile(bad, CLSID_DocumentFactory, CLSID_DocumentFactory)) << bad;
  constexpr TGUID unknown{0x42, 0, 0, {}};
  EXPECT_FALSE(CreateObjectFromFile("TestModule", unknown, unknown));
}

// A module of ours lets nothing out of its export when its object's creation
// raises: it tells the object-creation library why, which tells its caller.
TEST_F(Loading, AModulesObjectWhoseCreationRaisesIsToldWithTheReason) {
  constexpr TGUID raising{0x7E570BAD, 0, 0, {}};
  EXPECT_FALSE(CreateObjectFromFile("TestModule", raising, raising));
  EXPECT_EQ(LastCreationError(), "DLLCreateObject de " + folder + "TestModule.so falhou: o objeto de teste recusa-se a nascer");
  // The next creation, made, leaves no reason behind.
  EXPECT_TRUE(CreateObjectFromFile("TestModule", CLSID_DocumentFactory, CLSID_DocumentFactory));
  EXPECT_EQ(LastCreationError(), "");
}

struct TNotes : INotifier, TInterfacedObject {
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(INotifier)
  ORV_IMPLEMENT_IUNKNOWN_END(INotifier)
  void DocumentLoaded(IDocument* document) override {
    ComPtr<IString> title;
    if (document) document->GetTitle(title);
    events.push_back("loaded:" + (document ? IStringToStr(title) : std::string("nil")));
    last = document;
  }
  void LoadFailed(IString* text, void*) override { events.push_back("failed:" + IStringToStr(ComPtr<IString>(text))); }
  void LoadProgress(int32_t progress, const char* text) override {
    events.push_back("progress:" + std::to_string(progress) + ":" + text);
  }
  std::vector<std::string> events;
  ComPtr<IDocument> last;
};

TEST_F(Loading, LoaderOpensALinkInTheBackgroundAndHandsTheCommand) {
  ComPtr<orv_testing::TFakeSite> site(new orv_testing::TFakeSite);
  ComPtr<TNotes> notes(new TNotes);
  ComPtr<IorvObject> loader_obj = CreateLoader(nullptr);
  auto loader = Supports<ILoader>(loader_obj);
  loader->Load(site.get(), kLink.c_str(), notes.get());
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return notes->events.size() == 2; }, 20000));
  EXPECT_EQ(notes->events, (std::vector<std::string>{"progress:50:Carregando TestModule.dll", "loaded:A=1 B=x y"}));
  if (notes->last) notes->last->Close();
  notes->last = nullptr;

  // Two loads in a row: only the second completes.
  notes->events.clear();
  loader->Load(site.get(), "_blank,TestModule.TestScreen&A=first", notes.get());
  loader->Load(site.get(), "_blank,TestModule.TestScreen&A=second", notes.get());
  ASSERT_TRUE(Application().ProcessMessagesUntil(
      [&] { return !notes->events.empty() && notes->events.back().starts_with("loaded"); }, 20000));
  Application().ProcessMessagesUntil([] { return false; }, 200);  // nothing else arrives
  EXPECT_EQ(notes->events.back(), "loaded:A=second B=");
  EXPECT_EQ(std::count_if(notes->events.begin(), notes->events.end(), [](auto& e) { return e.starts_with("loaded"); }), 1);
  if (notes->last) notes->last->Close();
  notes->last = nullptr;

  // A library that is no identifier never loads.
  notes->events.clear();
  loader->Load(site.get(), "_blank,../x.TestScreen", notes.get());
  ASSERT_TRUE(Application().ProcessMessagesUntil(
      [&] { return !notes->events.empty() && notes->events.back().starts_with("failed"); }, 20000));
  EXPECT_EQ(notes->events.back().rfind("failed:Erro instanciando _blank,../x.TestScreen:\r\n", 0), 0u) << notes->events.back();
}

TEST_F(Loading, ALoaderThatGoesFirstLeavesNothingBehind) {
  ComPtr<orv_testing::TFakeSite> site(new orv_testing::TFakeSite);
  ComPtr<TNotes> notes(new TNotes);
  {
    ComPtr<IorvObject> loader_obj = CreateLoader(nullptr);
    Supports<ILoader>(loader_obj)->Load(site.get(), kLink.c_str(), notes.get());
  }
  Application().ProcessMessagesUntil([] { return false; }, 500);
  for (const auto& e : notes->events) EXPECT_FALSE(e.starts_with("loaded")) << e;
}

// --- the plug-in's exports ------------------------------------------------------------------------------

TEST(Exports, ObjectsOfTheLibraryAndTheUnloadAnswer) {
  void* lib = dlopen((kBin + "Shipdesk.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_TRUE(lib) << dlerror();
  auto create = reinterpret_cast<TDLLCreateObject>(dlsym(lib, "DLLCreateObject"));
  auto can_unload = reinterpret_cast<TDLLCanUnloadNow>(dlsym(lib, "DLLCanUnloadNow"));
  auto install = reinterpret_cast<TDLLInstallMessageHandler>(dlsym(lib, "DLLInstallMessageHandler"));
  ASSERT_TRUE(create && can_unload && install);
  EXPECT_FALSE(dlsym(lib, "StartClientLibrary"));  // only the three exports leave the library

  EXPECT_TRUE(can_unload());
  void* a = nullptr;
  ASSERT_TRUE(create(nullptr, CLSID_DocumentFactory, IDocumentFactory::IID, &a));
  auto fa = ComPtr<IDocumentFactory>::Attach(static_cast<IDocumentFactory*>(a));
  ASSERT_TRUE(fa);
  EXPECT_FALSE(can_unload());  // an object of the library lives
  void* c = nullptr;
  ASSERT_TRUE(create(nullptr, CLSID_DocumentFactory, IDocumentFactory::IID, &c));
  EXPECT_NE(c, a);  // a new object per call
  static_cast<IInterface*>(c)->Release();
  ComPtr<IDocument> none;
  fa->CreateDocument(nullptr, "NoSuchScreen", none);
  EXPECT_FALSE(none);

  constexpr TGUID unknown{0x42, 0, 0, {}};
  void* d = reinterpret_cast<void*>(1);
  EXPECT_FALSE(create(nullptr, unknown, IDocumentFactory::IID, &d));
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(create(nullptr, CLSID_DocumentFactory, unknown, &d));  // registered, interface lacking
  EXPECT_EQ(d, nullptr);
  fa = nullptr;
  EXPECT_TRUE(can_unload());
  TMessageHandler h = [](intptr_t, const char*, const char*, uint32_t) -> int32_t { return 1; };
  EXPECT_EQ(install(h), h);
  EXPECT_EQ(install(nullptr), nullptr);
}

}  // namespace
