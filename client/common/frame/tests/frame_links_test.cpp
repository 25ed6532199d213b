/*
 * Exercises the links, hints and conditions that a method frame offers for its fields, working
 * from real view rows down to the menus and pop-ups a user sees. Conditions and hint expressions
 * are evaluated against the current row of a two-row view. Link menus draw their entries from a
 * fake link service reached through the document's site and window, and running an entry leaves a
 * navigation call recorded on that window. Hover and pop-up behaviour is driven by a manual clock
 * and a replaced cursor position. The last tests build whole frames and check the start-up
 * registrations behind their small controls.
 */
#include <map>
#include <set>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/calls/process_links.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/frame_links.h"
#include "client/common/frame/method_frame.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/list_box.h"
#include "platform/vcl/timers.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "testing/client_fakes.h"
#include "testing/error_message.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {
using orv_testing::TFakeSite;
using orv_testing::TFakeWindow;

std::unique_ptr<TorvRecordset> Rows(std::initializer_list<TTestField> fields) { return LocalRecordset(fields); }

// A view of two rows: the first with two nested items, the second with none.
struct FrameLinks : ClientTest {
  // Leaves the view on its first row: COD 7, NOME "Caixa azul", ATIVO true and items "a" and "b".
  // In the second row only COD is set, to 8, so its other fields give the null and empty cases.
  void SetUp() override {
    ClientTest::SetUp();
    view.AssignRecordset(Rows({{"COD", 'N', 10}, {"NOME", 'A', 30}, {"ATIVO", 'B', 0}, {"ITENS", 'R', 0}}));
    view.Open();
    view.Append();
    view.FieldByName("COD")->SetValue(7);
    view.FieldByName("NOME")->SetAsString("Caixa azul");
    view.FieldByName("ATIVO")->SetValue(true);
    view.Post();
    // The nested view reaches ITENS of the current row through this source, so the outer row has
    // to exist and be current before the items are opened.
    TDataSource source(&view);
    TorvRecordView items;
    items.SetDataSource(&source);
    items.SetFieldName("ITENS");
    items.Open();
    for (const char* item : {"a", "b"}) {
      items.Append();
      items.FieldByName("ITEM")->SetAsString(item);
      items.Post();
    }
    // Posts the outer row once more now that its nested items are in, before a new row is
    // appended.
    view.Post();
    // The items belong to the row just filled, so their view is closed before the outer view moves
    // on to another row.
    items.Close();
    view.Append();
    view.FieldByName("COD")->SetValue(8);
    view.Post();
    // Appending left the view on COD 8; tests that never move the view rely on starting at COD 7.
    view.First();
  }
  TorvMethodView view;
};

TEST_F(FrameLinks, ConditionsReadTheViewsFieldsAndNestedSets) {
  struct Case {
    const char* text;
    bool first_row, second_row;
  };
  const Case cases[] = {
      {"COD = 7", true, false},
      {"COD > 7", false, true},
      {"pos('azul', NOME) > 0", true, false},  // the module's function: no server is asked
      {"pos('Azul', NOME) = 0", true, true},   // case counts
      {"'b' in ITENS.ITEM", true, false},
      {"'c' in ITENS.ITEM", false, false},
      {"ATIVO", true, false},
      {"NADA = 1", false, false},  // an unknown name reads as null
  };
  for (const Case& c : cases) {
    // The previous case ended on the second row, so each case has to go back before it checks both
    // rows.
    view.First();
    EXPECT_EQ(EvaluateCondition(&view, c.text), c.first_row) << c.text;
    view.Next();
    EXPECT_EQ(EvaluateCondition(&view, c.text), c.second_row) << c.text;
  }
  // A dotted name over the empty rowset is an empty set; without a view, null.
  Variant set = FrameConditionVariable(&view, "ITENS.ITEM");
  // The loop left the view on COD 8, which has no items. The name must still give a set object,
  // with a count of 0, and not a null value.
  ComPtr<ISet> items = Supports<ISet>(set.AsInterface());
  ASSERT_TRUE(items);
  EXPECT_EQ(items->Count(), 0);
  EXPECT_TRUE(FrameConditionVariable(nullptr, "COD").IsNull());
  EXPECT_FALSE(EvaluateCondition(nullptr, "COD = 7"));
}

TEST_F(FrameLinks, AnUnknownFunctionRunsAsAServerMethod) {
  // Must come before the conditions below, since the functions they name are not local ones and
  // are answered by the server.
  StartServer();
  // The server's clock as a function: its first result field.
  EXPECT_TRUE(EvaluateCondition(&view, "ORVSYSTEM.SYSTEM.NOW() > 40000"));
  // A method the server does not know fails the evaluation.
  EXPECT_THROW(EvaluateCondition(&view, "QUINTARIS.NAO.EXISTE(1) = 1"), Exception);
}

TEST_F(FrameLinks, HintTextsAreTheDefaultOrItsExpressionWithSelf) {
  TORVSymbolDef def;
  def.Name = "OBS";
  def.SetTypeLetter('A');
  // The literal is split after \xF3 because a hex escape takes every hex digit that follows;
  // unsplit, the "d" of "digo" would become part of the escape. Text without a leading "=" comes
  // back unchanged, whatever the current value is.
  EXPECT_EQ(GetHintText("Digite o c\xF3""digo", "123", &def), "Digite o c\xF3""digo");
  EXPECT_EQ(GetHintText("=SELF", "texto atual", &def), "texto atual");
  EXPECT_EQ(GetHintText("=self", "x", &def), "x");
  EXPECT_EQ(GetHintText("", "x", &def), "");
  // Only the whole token: SELF_A and A.SELF stay as they are.
  EXPECT_EQ(GetHintText("=SELF_A", "x", &def), "SELF_A");
}

// The host's process links for the tests: by lookup key and by field name.
class TService : public IProcessLinkService, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IProcessLinkService)
  ORV_IMPLEMENT_IUNKNOWN_END(IProcessLinkService)
  void GetFieldLinks(const char* name, ComPtr<IProcessLinks>& out) override {
    // The prefix tells the two kinds of lookup apart, so a test can check which was made, and in
    // what order.
    asked.push_back(std::string("field:") + name);
    auto it = by_field.find(name);
    // A name with no entry answers a null list, not an empty one, so callers meet the "no links at
    // all" case.
    out = it == by_field.end() ? nullptr : ComPtr<IProcessLinks>(new TProcessLinkList(it->second));
  }
  void GetKeyLinks(const char* key, ComPtr<IProcessLinks>& out) override {
    asked.push_back(std::string("key:") + key);
    auto it = by_key.find(key);
    out = it == by_key.end() ? nullptr : ComPtr<IProcessLinks>(new TProcessLinkList(it->second));
  }
  std::map<std::string, std::vector<TProcessLinkData>> by_field, by_key;
  std::vector<std::string> asked;
};

class TLinkWindow : public TFakeWindow {
public:
  // Only kind 0 yields the link service; a request for another kind gets null.
  void GetLinkService(int32_t kind, ComPtr<IInterface>& out) override {
    out = kind == 0 ? ComPtr<IInterface>(static_cast<IProcessLinkService*>(service.get())) : nullptr;
  }
  // Ids are matched exactly. The same set restricts single links, such as "12", and the
  // configuration item, which is tested with "436".
  bool IsLinkDenied(const char* id) override { return denied.count(id) > 0; }
  ComPtr<TService> service{new TService};
  std::set<std::string> denied;
};

struct TLinkScreen : TDMBase {
  std::string ClassName() const override { return "TLinkScreen"; }
};

// A frame-like control inside a screen whose site has the link window.
struct FrameLinksInDocument : FrameLinks {
  // The order matters: the class is registered before the factory is asked for it by name, and the
  // site has its window before the document is created on it. The cast of the document to
  // TLinkScreen holds because that is the class registered under this name.
  void SetUp() override {
    FrameLinks::SetUp();
    InitModuleName();
    RegisterDMClass<TLinkScreen>("TLinkScreen");
    // The site shares this window object, while the fixture keeps its own typed pointer so that
    // tests can fill the service and the denied ids after set-up.
    site->Window = ComPtr<TFakeWindow>(window.get());
    ComPtr<IorvObject> f = CreateDocumentFactory(nullptr);
    Supports<IDocumentFactory>(f)->CreateDocument(site.get(), "TLinkScreen", doc);
    doc->EndCreation();
    // The screen owns the frame and the frame owns the target, so neither is deleted by hand; both
    // pointers are only usable while the document is open.
    frame = new TWinControl(static_cast<TLinkScreen*>(doc.get()));
    frame->SetParent(static_cast<TLinkScreen*>(doc.get()));
    target = new TRecordingControl(frame);
    target->SetParent(frame);
  }
  // Closes the document, and with it the controls built on the screen, before the base fixture is
  // taken down: the reverse of the set-up order.
  void TearDown() override {
    orv_testing::CloseFactoryDocument(doc);
    FrameLinks::TearDown();
  }
  struct TRecordingControl : TWinControl {
    using TWinControl::TWinControl;
    void WndProc(TMessage& m) override {
      // Notes only messages from 3324 to 3333, in order of arrival, and still passes every message
      // on, so the control behaves as usual.
      if (m.Msg >= 3324 && m.Msg <= 3333) messages.push_back(m.Msg);
      TWinControl::WndProc(m);
    }
    std::vector<uint32_t> messages;
  };
  // Lists one level of the menu in order; a separator shows up as "-".
  std::vector<std::string> Captions(TMenuItem& menu) {
    std::vector<std::string> out;
    for (int i = 0; i < menu.Count(); ++i) out.push_back(menu.Items(i)->Caption());
    return out;
  }
  ComPtr<TLinkWindow> window{new TLinkWindow};
  ComPtr<TFakeSite> site{new TFakeSite};
  ComPtr<IDocument> doc;
  TWinControl* frame = nullptr;
  TRecordingControl* target = nullptr;
};

TEST_F(FrameLinksInDocument, AFieldsMenuHoldsTheHostsLinksForItsKeyThenRefresh) {
  // Of these five links two survive: "10" and "14". "11" falls out by its kind, "12" because it is
  // denied and "13" because its caption repeats that of "10".
  window->service->by_key["COD"] = {{4, "10", "Abrir pedido", "Pedido", "Vendas.TuPedido&COD=data.COD"},
                                    {2, "11", "Outro tipo", "", "x"},        // kind 2: not a screen
                                    {3, "12", "Negado", "", "y"},           // restricted below
                                    {3, "13", "Abrir pedido", "", "z"},     // caption already there
                                    {3, "14", "Hist\xF3rico", "Hist", "Vendas.TuHist"}};
  window->denied.insert("12");
  TMenuItem menu;
  FillFieldLinksMenu(frame, "CODIGO", "COD", target, &view, &view, &menu, nullptr);
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"Abrir pedido", "Hist\xF3rico", "-", "Atualizar"}));
  // The key gave links, so the field name was not looked up at all.
  EXPECT_EQ(window->service->asked, std::vector<std::string>{"key:COD"});
  // No key links: the field name's; a key the view lacks keeps none.
  window->service->by_field["CODIGO"] = {{3, "20", "Pelo campo", "", "c"}};
  TMenuItem by_name;
  // The menu stays empty although CODIGO has a link of its own by now: a key that is no field of
  // the view rules the links out.
  FillFieldLinksMenu(frame, "CODIGO", "OUTRA", nullptr, &view, &view, &by_name, nullptr);
  EXPECT_TRUE(by_name.Count() == 0);
  // With the key's links gone, the same call falls back to the field name. The null target is why
  // the next menu ends without the separator and "Atualizar".
  window->service->by_key.clear();
  TMenuItem by_field;
  FillFieldLinksMenu(frame, "CODIGO", "COD", nullptr, &view, &view, &by_field, nullptr);
  EXPECT_EQ(Captions(by_field), std::vector<std::string>{"Pelo campo"});
}

TEST_F(FrameLinksInDocument, RunningALinkExpandsItsDataValuesOrRefreshesTheTarget) {
  // Runs one command and returns the last call the window received. The calls are cleared first,
  // so an empty result means that this command reached no host call.
  auto run = [&](const std::string& command) {
    TLinkMenuItem item;
    item.Command = command;
    item.Title = "Pedido";
    item.Target = target;
    window->Calls.clear();
    ExecuteFieldLink(frame, &item, &view);
    return window->Calls.empty() ? std::string() : window->Calls.back();
  };
  // Each data.X after the "&" is replaced by the value in the current row: COD gives 7 and the
  // true ATIVO gives 1. The item's title follows the last colon.
  EXPECT_EQ(run("Vendas.TuPedido&COD=data.COD;ATIVO=data.ATIVO"),
            "navigate:blank,Vendas.TuPedido&COD=7;ATIVO=1:Pedido");
  EXPECT_EQ(run("Vendas.TuPedido"), "navigate:blank,Vendas.TuPedido:Pedido");  // no "&": unchanged
  // A command that begins with "pointer" keeps its data.COD as written, even though the row has a
  // value for it.
  EXPECT_EQ(run("pointer&COD=data.COD"), "navigate:blank,pointer&COD=data.COD:Pedido");
  view.Last();  // NOME is null here
  // The null value raises an error while the command is being expanded, so nothing is sent to the
  // window, as the next check shows.
  EXPECT_EQ(MessageOf([&] { run("Vendas.TuPedido&N=data.NOME"); }), "Nome sem valor determinado");  // the field's display name
  EXPECT_TRUE(window->Calls.empty());
  // Refreshing is not a navigation: the target gets message 3328 and then 3326, and the window
  // gets no call.
  EXPECT_EQ(run("refresh"), "");
  EXPECT_EQ(target->messages, (std::vector<uint32_t>{3328, 3326}));
}

TEST_F(FrameLinksInDocument, TheContextMenuOffersConfigurationAndHiddenNumericFieldsLinks) {
  window->service->by_field["COD"] = {{3, "30", "Tipo 3", "", "a"}, {4, "31", "Ver c\xF3""digo", "", "Vendas.X"}};
  window->service->by_field["NOME"] = {{4, "32", "Ver nome", "", "b"}};
  std::vector<TContextField> fields = {{"COD", false, false}, {"NOME", false, false}, {"ATIVO", true, false}};
  TMenuItem menu;
  int configured = 0;
  // Link "30" is left out for its kind: this menu takes kind 4 only, whereas a field's own link
  // menu above took kind 3 as well.
  FillFrameContextMenu(frame, fields, &view, &menu, [&] { ++configured; }, nullptr);
  // NOME is not numeric: no link for it.
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"Configurar...", "-", "Ver c\xF3""digo"}));
  menu.Items(0)->Click();
  EXPECT_EQ(configured, 1);
  window->denied.insert("436");
  fields[0].NoContextLinks = true;
  // The same menu object held three items from the first fill. A count of 0 shows that filling
  // clears it first, and that the denied "436" and NoContextLinks together leave nothing to add.
  FillFrameContextMenu(frame, fields, &view, &menu, nullptr, nullptr);
  EXPECT_EQ(menu.Count(), 0);
  // Outside a document: nothing.
  TWinControl alone(nullptr);
  FillFrameContextMenu(&alone, fields, &view, &menu, nullptr, nullptr);
  EXPECT_EQ(menu.Count(), 0);
}

TEST_F(FrameLinksInDocument, AHintButtonsPopupStaysWhileTheCursorIsOnTheButton) {
  // Time moves only when the test advances this clock, so the pop-up's check of the cursor happens
  // at known points.
  TManualClock clock;
  auto* form = static_cast<TLinkScreen*>(doc.get());
  auto* button = new THintButton(form);
  button->SetParent(frame);
  button->SetBounds(10, 10, 8, 8);
  THintPopup popup;
  TPoint origin = button->ClientToScreen({0, 0});
  TPoint cursor{origin.X + 2, origin.Y + 2};
  // Captures the variable by reference, so assigning to cursor later moves the pointer the pop-up
  // sees. It starts 2 pixels inside the 8 by 8 button; an offset of 20 lies beyond its right edge.
  popup.CursorPos = [&] { return cursor; };
  popup.ShowFor(button, "<b>Dica</b>");
  EXPECT_TRUE(popup.Showing());
  EXPECT_EQ(popup.Window()->Text(), "<b>Dica</b>");
  popup.ShowFor(button, "outra");  // the same button again: nothing changes
  EXPECT_EQ(popup.Window()->Text(), "<b>Dica</b>");
  clock.Advance(100);
  EXPECT_TRUE(popup.Showing());
  cursor = {origin.X + 20, origin.Y + 2};
  clock.Advance(100);
  EXPECT_FALSE(popup.Showing());
  EXPECT_FALSE(popup.HideTimer()->Enabled());
}

// A frame's caption label inside a document: entering it builds its field's
// link menu and lights it up until the cursor leaves; a click pops the menu up
// under the label, and its links run through the frame.
TEST_F(FrameLinksInDocument, ACaptionLabelOffersItsFieldsLinksAndLightsUpWhileTheCursorIsOnIt) {
  // Windowed stand-ins for the plain editors: each is its label's focus control.
  const std::vector<std::string> flat_kinds = {"Edit", "Memo", "RTFMemo", "CheckBox", "ComboBox", "DateEdit"};
  TEditorFactoriesScope keep(flat_kinds);
  for (const std::string& k : flat_kinds) RegisterEditorFactory(k, {});
  TManualClock clock;
  window->service->by_key["COD"] = {{4, "10", "Abrir pedido", "Pedido", "Vendas.TuPedido&COD=data.COD"}};
  auto rs = Rows({{"COD", 'N', 10}, {"NOME", 'A', 30}, {"ATIVO", 'B', 0}, {"ITENS", 'R', 0}});
  // Gives COD its lookup key, under which the service holds the link. The definitions are changed
  // here because the recordset is handed over to the view two lines below and rs is empty
  // afterwards.
  rs->Definitions()->Find("COD")->LookupFields = "COD";
  TorvMethodView v;
  v.AssignRecordset(std::move(rs));
  v.Open();
  v.Append();
  v.FieldByName("COD")->SetValue(7);
  v.Post();
  auto* screen = static_cast<TLinkScreen*>(doc.get());
  screen->SetBounds(0, 0, 600, 400);
  auto* mf = new TorvMethodFrame(screen);
  mf->SetParent(screen);
  mf->SetBounds(0, 0, 600, 400);
  mf->OnGetFieldInfo = [](TCustomMethodFrame*, TFieldInfo& fi) { fi.NoContextLinks = fi.Name == "ATIVO"; };
  std::vector<std::string> asked_for;
  // Both arguments are references, so the handler can redirect a lookup. It also records each
  // field asked for, which later shows that nothing is looked up twice or for ATIVO.
  mf->OnGetFieldProcessLinks = [&](std::string& field, std::string& key) {
    asked_for.push_back(field);
    if (field == "NOME") key = "COD";  // the form lends NOME the code's links
  };
  // The handlers are attached before this point because setting the view builds the frame, and the
  // build already asks for the field information.
  mf->SetViewType(vtFields);
  mf->SetMethodView(&v);
  ASSERT_TRUE(mf->Built());
  std::map<std::string, TControlLabel*> labels;
  // The generated controls also include editors and other parts. A label carries the index of its
  // field in a property, which leads back to the field's name.
  for (TControl* c : mf->GeneratedControls())
    if (auto* l = dynamic_cast<TControlLabel*>(c)) labels[mf->Field(l->property("orvFieldIndex").toInt())->Info.Name] = l;
  ASSERT_TRUE(labels.count("COD") && labels.count("NOME") && labels.count("ATIVO"));
  TControlLabel* cod = labels["COD"];
  EXPECT_EQ(cod->PopupMenu, nullptr);  // built when first needed
  const TColor normal = cod->FontColor();
  // Sends the enter event straight to the label and handles it before returning, so the real mouse
  // position plays no part.
  auto enter = [](TControlLabel* l) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(l, &e);
  };

  enter(cod);
  ASSERT_NE(cod->PopupMenu, nullptr);
  EXPECT_EQ(Captions(*cod->PopupMenu->Items()), (std::vector<std::string>{"Abrir pedido", "-", "Atualizar"}));
  EXPECT_EQ(cod->FontColor(), RGB(255, 128, 0));
  EXPECT_TRUE(cod->Font().Style() & fsUnderline);
  EXPECT_EQ(cod->cursor().shape(), Qt::PointingHandCursor);
  TLabelHover* hover = TLabelHover::Of(mf);
  EXPECT_EQ(hover->Label(), cod);
  TPoint origin = cod->ClientToScreen({0, 0});
  TPoint cursor{origin.X + 1, origin.Y + 1};
  // From here on the hover checks the test's cursor. Inside the label the highlight must outlast a
  // timer tick; 5 pixels left of it, the next tick must restore the colour and the underline.
  hover->CursorPos = [&] { return cursor; };
  clock.Advance(100);
  EXPECT_EQ(cod->FontColor(), RGB(255, 128, 0));
  cursor = {origin.X - 5, origin.Y + 1};
  clock.Advance(100);
  EXPECT_EQ(cod->FontColor(), normal);
  EXPECT_FALSE(cod->Font().Style() & fsUnderline);
  EXPECT_FALSE(hover->Timer()->Enabled());

  // The hook changed NOME's key; a field kept out of context links gets no menu.
  enter(labels["NOME"]);
  ASSERT_NE(labels["NOME"]->PopupMenu, nullptr);
  // NOME has no key of its own; the three items are COD's link, the separator and the refresh
  // item, reached through the key set by the handler.
  EXPECT_EQ(labels["NOME"]->PopupMenu->Items()->Count(), 3);
  enter(labels["ATIVO"]);
  EXPECT_EQ(labels["ATIVO"]->PopupMenu, nullptr);
  EXPECT_NE(hover->Label(), labels["ATIVO"]);
  EXPECT_EQ(asked_for, (std::vector<std::string>{"COD", "NOME"}));

  // A click shows the menu at the label's lower left corner; a link opens in the host.
  TPopupMenu* shown = nullptr;
  TPoint at{};
  // The handler is shared by all pop-up menus and stands in for showing one on screen, so the test
  // can read the menu and its position at once.
  TPopupMenu::PopupHandler() = [&](TPopupMenu* m, int x, int y) {
    shown = m;
    at = {x, y};
  };
  // The handler refers to local variables of this test, so it has to be removed on every way out,
  // including a failed ASSERT.
  TScopeExit no_handler([] { TPopupMenu::PopupHandler() = nullptr; });
  QTest::mouseClick(cod, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_EQ(shown, cod->PopupMenu);
  EXPECT_EQ(at.X, origin.X);
  EXPECT_EQ(at.Y, origin.Y + cod->Height());
  window->Calls.clear();
  shown->Items()->Items(0)->Click();
  ASSERT_FALSE(window->Calls.empty());
  EXPECT_EQ(window->Calls.back(), "navigate:blank,Vendas.TuPedido&COD=7:Pedido");
  // The screen owns the frame and lives until TearDown, but v is a local of this test. Detaching
  // it here keeps the frame from holding a view that has been destroyed.
  mf->SetMethodView(nullptr);
}

// A right click on a frame inside a document pops up its own menu, filled
// then: "Configurar..." unless restricted, and the kind-4 link of a hidden
// numeric field with a value, which runs through the frame.
TEST_F(FrameLinksInDocument, ARightClickOnTheFramePopsUpItsContextMenu) {
  window->service->by_field["COD"] = {{3, "40", "Tipo 3", "", "a"},
                                      {4, "41", "Ver pedido", "Pedido", "Vendas.TuPedido&COD=data.COD"}};
  auto* screen = static_cast<TLinkScreen*>(doc.get());
  screen->SetBounds(0, 0, 600, 400);
  auto* mf = new TorvMethodFrame(screen);
  mf->SetParent(screen);
  mf->SetBounds(0, 0, 600, 400);
  // Hiding COD makes its kind-4 link eligible for the frame's menu. The handler must be in place
  // before the view is set, since that builds the frame.
  mf->OnGetVisible = [](TCustomMethodFrame*, const std::string& field, bool& visible) {
    if (field == "COD" || field == "NOME") visible = false;  // NOME is hidden but not numeric
  };
  mf->SetViewType(vtFields);
  mf->SetMethodView(&view);
  ASSERT_TRUE(mf->Built());
  ASSERT_NE(mf->PopupMenu(), nullptr);
  EXPECT_EQ(mf->PopupMenu()->Items()->Count(), 0);  // filled when it pops up
  std::vector<std::vector<std::string>> shown;
  TPoint at{};
  TPopupMenu::PopupHandler() = [&](TPopupMenu* m, int x, int y) {
    EXPECT_EQ(m, mf->PopupMenu());
    shown.push_back(Captions(*m->Items()));
    at = {x, y};
  };
  TScopeExit no_handler([] { TPopupMenu::PopupHandler() = nullptr; });
  auto right_click = [&] {
    const QPoint p(mf->Width() - 3, mf->Height() - 3);  // clear of every editor
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, mf->mapToGlobal(p));
    QApplication::sendEvent(mf, &e);
    // An accepted event stops at the frame; Qt would pass an ignored one on to the parent widget.
    EXPECT_TRUE(e.isAccepted());
  };

  right_click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (std::vector<std::string>{"Configurar...", "-", "Ver pedido"}));
  const TPoint corner = mf->ClientToScreen({mf->Width() - 3, mf->Height() - 3});
  EXPECT_EQ(at.X, corner.X);
  EXPECT_EQ(at.Y, corner.Y);
  window->Calls.clear();
  // Index 2 is the link, after the configuration item and the separator. The items stay in the
  // menu after it has popped up, so they can still be clicked here.
  mf->PopupMenu()->Items()->Items(2)->Click();
  ASSERT_FALSE(window->Calls.empty());
  EXPECT_EQ(window->Calls.back(), "navigate:blank,Vendas.TuPedido&COD=7:Pedido");

  // Filled afresh each time: a restricted "436" drops the configuration
  // item; a row whose code is null offers no link.
  window->denied.insert("436");
  // The separator goes together with the configuration item, so the link stands alone.
  right_click();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], std::vector<std::string>{"Ver pedido"});
  // Clears the code of the current row, COD 7. As "436" is still denied, the next menu has neither
  // a configuration item nor a link.
  view.Edit();
  view.FieldByName("COD")->Clear();
  view.Post();
  right_click();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[2].empty());
  mf->SetMethodView(nullptr);
}

// Outside a document a caption label has no menu and stays as it is.
TEST_F(FrameLinks, ACaptionLabelOutsideADocumentHasNoMenu) {
  TForm form(nullptr);
  auto* mf = new TorvMethodFrame(&form);
  mf->SetParent(&form);
  mf->SetBounds(0, 0, 600, 400);
  mf->SetViewType(vtFields);
  mf->SetMethodView(&view);
  TControlLabel* label = nullptr;
  // Keeps the last caption label found; which field it belongs to does not matter, since no label
  // has a menu outside a document.
  for (TControl* c : mf->GeneratedControls())
    if (auto* l = dynamic_cast<TControlLabel*>(c)) label = l;
  ASSERT_NE(label, nullptr);
  const TColor normal = label->FontColor();
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(label, &e);
  EXPECT_EQ(label->PopupMenu, nullptr);
  EXPECT_EQ(label->FontColor(), normal);
  mf->SetMethodView(nullptr);
}

TEST(FrameUnit, StartUpMeasuresTheSystemsCheckGlyphAndTheCheckText) {
  InitFrameUnit();
  const TCheckMeasures& m = FrameCheckMeasures();
  EXPECT_EQ(m.GlyphWidth, QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth));
  EXPECT_EQ(m.GlyphHeight, QApplication::style()->pixelMetric(QStyle::PM_IndicatorHeight));
  EXPECT_GT(m.GlyphWidth, 0);
  // The image is only there to give the canvas something to draw on; one pixel is enough to
  // measure text.
  QImage img(1, 1, QImage::Format_ARGB32);
  TCanvas canvas(&img);
  canvas.SetFont(TFont());
  EXPECT_EQ(m.TextHeight, canvas.TextHeight("Ag"));
  // Compares addresses, not values: both calls must return the same stored measures.
  EXPECT_EQ(&FrameCheckMeasures(), &m);  // measured once
}

TEST(FrameUnit, StartUpRegistersTheFilterKeysMessageOnce) {
  InitFrameUnit();
  InitFrameUnit();
  // Windows gives registered messages ids from 0xC000 up, and registering the same string again
  // returns the same id, so the next check can compare against a fresh registration.
  EXPECT_GE(WM_ORV_FILTERKEYS(), 0xC000u);
  EXPECT_EQ(WM_ORV_FILTERKEYS(), RegisterWindowMessage("WM_ORV_FILTERKEYS"));
}

// The small controls around the editors and the plain list box come from the
// factory by kind.
TEST(FrameUnit, StartUpRegistersTheFramesSmallControlsByKind) {
  RegisterFrameControls();
  TForm form(nullptr);
  TEditorField field;
  field.Name = "F";
  const struct {
    const char* kind;
    const char* class_name;
  } cases[] = {
      {"Label", "TControlLabel"},       {"Hint", "THintLabel"},
      {"HintButton", "THintButton"},    {"LookupButton", "TFlatButtonLookup"},
      {"CloseButton", "TCloseButton"},  {"ListBox", "TListBox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TControl* made = CreateFrameEditor(c.kind, &form, field);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ClassName(), c.class_name);
    // The factory has already placed the control on the form, so callers need not set the parent.
    EXPECT_EQ(made->Parent(), &form);
  }
  auto* close = dynamic_cast<TCloseButton*>(CreateFrameEditor("CloseButton", &form, field));
  ASSERT_NE(close, nullptr);
  EXPECT_NE(close->Image(), nullptr);  // its glyph is loaded
  auto* list = dynamic_cast<TListBox*>(CreateFrameEditor("ListBox", &form, field));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->ItemIndex(), -1);
}

// A frame built over the view: its conditions read the view, a field's hint
// glyph opens the hint pop-up, a hint shown as a balloon opens none.
TEST_F(FrameLinks, AFramesConditionsHintButtonsAndBalloonsUseTheseServices) {
  // Declared before the form, so the form and its frame are destroyed first, while the view still
  // exists; no detaching is needed at the end.
  TorvMethodView v;
  auto rs = Rows({{"COD", 'N', 10}, {"SEMPRE", 'A', 20}, {"SE_SETE", 'A', 20}, {"OBS", 'A', 20}});
  TORVSymbolDefs* defs = rs->Definitions();
  defs->Find("SEMPRE")->DefaultText = "Dica do <b>campo</b>";
  defs->Find("SE_SETE")->VisibleCondition = "COD = 7";
  // The leading "<$>" marks a hint to be shown as a balloon and is not part of the text: the
  // balloon's caption is only what follows it.
  defs->Find("OBS")->DefaultText = "<$>Um bal\xE3o";
  v.AssignRecordset(std::move(rs));
  v.Open();
  v.Append();
  v.FieldByName("COD")->SetValue(8);
  v.Post();
  TForm form(nullptr);
  form.SetBounds(0, 0, 600, 400);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(0, 0, 600, 400);
  form.Show();
  orv_testing::ProcessEvents();
  frame->SetViewType(vtFields);
  frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  ASSERT_TRUE(frame->Built());
  EXPECT_TRUE(frame->FindField("SEMPRE")->Info.VisibleByCondition);
  EXPECT_FALSE(frame->FindField("SE_SETE")->Info.VisibleByCondition);  // COD is 8
  std::map<std::string, THintButton*> buttons;
  THintLabel* balloon = nullptr;
  for (TControl* c : frame->GeneratedControls()) {
    // The buttons are sorted by field name through the same index property as the caption labels,
    // because the order of the generated controls is not relied on.
    if (auto* b = dynamic_cast<THintButton*>(c)) buttons[frame->Field(b->property("orvFieldIndex").toInt())->Info.Name] = b;
    if (auto* l = dynamic_cast<THintLabel*>(c)) balloon = l;
  }
  // OBS has a hint button even though its hint is a balloon, which is what makes the click on it
  // below a meaningful case.
  ASSERT_TRUE(buttons.count("SEMPRE") && buttons.count("OBS"));
  ASSERT_NE(balloon, nullptr);
  EXPECT_EQ(balloon->Caption(), "Um bal\xE3o");
  EXPECT_EQ(balloon->Height(), balloon->GetHeight({0, 0, balloon->Width(), 0}));
  THintPopup* popup = THintPopup::Of(frame);
  EXPECT_EQ(THintPopup::Of(frame), popup);  // one per frame
  QTest::mouseClick(buttons["OBS"], Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(popup->Showing());  // shown as a balloon already
  QTest::mouseClick(buttons["SEMPRE"], Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(popup->Showing());
  EXPECT_EQ(popup->Window()->Text(), "Dica do <b>campo</b>");
  // The hint text is also set as the tooltip of the control that owns the pop-up.
  EXPECT_EQ(popup->Owner()->toolTip().toStdString(), "Dica do <b>campo</b>");
  popup->Hide();
}
}  // namespace
