/*
 * Checks the routing at two levels: first the plain functions that turn a command into a route and
 * the route into a link, then the TEventOpen screen run through the document factory. The link
 * tests compare whole links or parse them back with the command parser, so writing and reading
 * must agree. The screen tests run against a fake site and a fake window and judge by the calls
 * these recorded. The fixture registers the screens before one is created by name.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/cmdList.h"
#include "shipdesk/EventOpen.h"
#include "testing/client_fakes.h"
#include "testing/error_message.h"
#include "platform/rtl/text.h"
#include "testing/qt_app.h"

namespace {
using orv_testing::TFakeSite;
using orv_testing::TFakeWindow;

// The message as the user reads it (UTF-8).
const char kNoMovement[] =
    "Origem n\xC3\xA3o \xC3\xA9 de um movimento v\xC3\xA1lido para Consulta/Altera\xC3\xA7\xC3\xA3o, verifique!.";

// The values a link carries, as the receiving screen reads them.
std::vector<std::pair<std::string, std::string>> LinkValues(const std::string& link) {
  TcmdListParser p;
  // The target and screen name before the ampersand are cut off, since only the rest is command
  // text. Without an ampersand, find gives npos, npos + 1 wraps to 0 and the whole link is parsed.
  p.Parse(link.substr(link.find('&') + 1));
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < p.Count(); ++i) {
    TcmdGroup* g = p.GetGroup(i);
    // Groups are flattened in the order written, so the callers' indexes depend on the order of
    // the names in the link.
    for (int j = 0; j < g->Count(); ++j) out.emplace_back(g->GetItem(j)->Name, g->GetItem(j)->GetValue());
  }
  return out;
}

struct Case {
  const char* command;
  const char* link;  // empty: the routing raises
};

TEST(EventRoute, LinksPerOrigin) {
  // What ID carries depends on the branch: from ID=7,COD=123, type E with origin OUTRO sends ID 7
  // and COD 123, while type F sends 123 as ID and replaces event X with AF.
  const Case cases[] = {
      {"ID=7,COD=123,TIPO=E,EVENT=X,TY=VOLUMES", R"(_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=123,TIPO_OPERACAO="E")"},
      {"ID=7,COD=123,TIPO=E,EVENT=X,TY=OUTRO", R"(_blank,Corvane.TExecutaEvento&EVENT=X,ID="7",TIPO=E,COD="123")"},
      {"ID=7,COD=123,TIPO=F,EVENT=X,TY=OUTRO", R"(_blank,Corvane.TExecutaEvento&EVENT=AF,ID="123")"},
      {"ID=7,COD=123,TIPO=E,TY=SIGEP", R"(_invoke,vantreel.TFImpFormulario&TY=SIGEP,ID="123",TP="E")"},
      // Lower-case origin is not the label-printing one.
      {"ID=7,COD=123,TIPO=E,EVENT=X,TY=sigep", R"(_blank,Corvane.TExecutaEvento&EVENT=X,ID="7",TIPO=E,COD="123")"},
      // Names in any case.
      {"cod=1,tipo=E,ty=VOLUMES", R"(_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=1,TIPO_OPERACAO="E")"},
      // COD absent but TIPO given: routing goes on with the absent value.
      {"TIPO=E,TY=VOLUMES", R"(_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=-2147483647,TIPO_OPERACAO="E")"},
      {"COD=x,TIPO=E,EVENT=X", R"(_blank,Corvane.TExecutaEvento&EVENT=X,ID="-2147483647",TIPO=E,COD="-2147483647")"},
      // COD not numeric and TIPO empty.
      {"COD=abc,TY=VOLUMES", ""},
      {"TY=VOLUMES", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TcmdListParser p;
    p.Parse(c.command);
    TEventRoute r = ReadEventRoute(p);
    if (!*c.link) {
      // MessageOf returns a text even when nothing is raised, so a missing error fails here too.
      // The message is raised in code page 1252 and converted to match the UTF-8 constant.
      EXPECT_EQ(Cp1252ToUtf8(MessageOf([&] { EventRouteLink(r); })), kNoMovement);
      continue;
    }
    EXPECT_EQ(EventRouteLink(r), c.link);
  }
}

TEST(EventRoute, ValuesThatAreNotPlainWordsReadBackUnchanged) {
  // Nearly all of these hold a character the command syntax may use. The empty one still routes,
  // because COD 123 names the movement.
  const std::string hostile[] = {"E,COD=1", "a;b", "x\"y", "{a", "E\",TY=SIGEP", "", "a b"};
  for (const std::string& v : hostile) {
    SCOPED_TRACE(v);
    TEventRoute r{7, 123, v, v, "OUTRO"};
    auto values = LinkValues(EventRouteLink(r));
    // The count catches a value that leaks: "E,COD=1" written without protection would read back
    // as an extra COD.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"EVENT", v}));
    EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"TIPO", v}));
    EXPECT_EQ(values[3].second, "123");
    r.Ty = "VOLUMES";
    values = LinkValues(EventRouteLink(r));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], (std::pair<std::string, std::string>{"TIPO_OPERACAO", v}));
    r.Ty = "SIGEP";
    values = LinkValues(EventRouteLink(r));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"TP", v}));
  }
}

struct EventOpenScreen : ::testing::Test {
  EventOpenScreen() {
    InitModuleName();
    RegisterShipdeskScreens();
    site->Window = window;
    site->Link = "_blank,Shipdesk.TEventOpen";
  }
  ~EventOpenScreen() override {
    DoneDMClasses();
    DoneModuleName();
    SetGlobalRegistry(nullptr);
  }
  // Runs the command as the host does; the error text the host saw, if any.
  std::string Run(const char* command, std::vector<std::string>* cleared = nullptr) {
    ComPtr<IorvObject> f = CreateDocumentFactory(nullptr);
    ComPtr<IDocument> doc;
    // The name is given in lower case on purpose of the lookup: the class calls itself TEventOpen
    // and must still be found. The cast below is unchecked and relies on this name.
    Supports<IDocumentFactory>(f)->CreateDocument(site.get(), "teventopen", doc);
    if (!doc) return "no screen";
    auto* form = static_cast<TEventOpen*>(doc.get());
    form->ClearLogs = [&](int32_t cod, const std::string& tipo) {
      // Recorded before the throw, so a failing call still counts as made.
      if (cleared) cleared->push_back(std::to_string(cod) + "/" + tipo);
      if (fail_clear) throw Exception("servidor fora");
    };
    EXPECT_EQ(form->Caption(), "Abrindo Movimento");
    std::string error = MessageOf([&] {
      // Starting from -1 shows that the command itself wrote the 0. When the command raises, the
      // check after it is skipped and only the message is returned.
      int32_t handled = -1;
      doc->DoCommand(command, handled);
      EXPECT_EQ(handled, 0);
    });
    doc->Close();
    return error;
  }
  int Closes() const { return static_cast<int>(std::count(window->Calls.begin(), window->Calls.end(), "close")); }
  ComPtr<TFakeSite> site{new TFakeSite};
  ComPtr<TFakeWindow> window{new TFakeWindow};
  bool fail_clear = false;
};

TEST_F(EventOpenScreen, OpensTheRoutedScreenThenCloses) {
  EXPECT_EQ(Run("ID=7,COD=123,TIPO=E,EVENT=X,TY=VOLUMES"), "<no error>");
  ASSERT_EQ(site->Calls.size(), 1u);
  EXPECT_EQ(site->Calls[0], R"(navigate:_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=123,TIPO_OPERACAO="E")");
  EXPECT_EQ(Closes(), 1);
}

TEST_F(EventOpenScreen, LabelPrintingClearsTheLogsFirst) {
  std::vector<std::string> cleared;
  EXPECT_EQ(Run("COD=55,TIPO=S,TY=SIGEP", &cleared), "<no error>");
  // That clearing comes before opening is shown by the failure test, where a failed clearing
  // leaves no navigation.
  EXPECT_EQ(cleared, std::vector<std::string>{"55/S"});
  ASSERT_EQ(site->Calls.size(), 1u);
  EXPECT_EQ(site->Calls[0], R"(navigate:_invoke,vantreel.TFImpFormulario&TY=SIGEP,ID="55",TP="S")");
}

TEST_F(EventOpenScreen, FailuresReachTheHostAfterTheScreenClosed) {
  EXPECT_EQ(Cp1252ToUtf8(Run("TY=VOLUMES")), kNoMovement);
  EXPECT_TRUE(site->Calls.empty());
  EXPECT_EQ(Closes(), 1);

  fail_clear = true;
  // Both runs share one fake window; without this the close of the first run would make the last
  // count 2.
  window->Calls.clear();
  std::vector<std::string> cleared;
  EXPECT_EQ(Run("COD=55,TIPO=S,TY=SIGEP", &cleared), "servidor fora");
  EXPECT_EQ(cleared.size(), 1u);
  EXPECT_TRUE(site->Calls.empty());  // nothing opened after the failed call
  EXPECT_EQ(Closes(), 1);
}

}  // namespace
