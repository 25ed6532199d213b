// The method frame over local rows and over a method's parameters, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QScrollBar>
#include <QThread>
#include <QtTest/QTest>
#include <set>
#include <QWidget>
#include <optional>

#include "client/common/controls/Pager.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/frame_links.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/paint/link_list.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "client/common/calls/tests/client_fixture.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

struct TSym {
  const char* Name;
  char Type;
  uint16_t Size;
  uint16_t Flags = 0x01;
  const char* Group = "";
  int Order = 0;
  uint8_t Kind = 0;
  const char* Default = "";
  const char* Caption = "";
  const char* Record = "";  // a record field's type, when not a string array
};

struct TGroup {
  const char* Name;
  uint8_t Option;
  const char* Condition = "";
};

std::unique_ptr<TorvRecordset> Rows(const std::vector<TSym>& symbols, std::initializer_list<TGroup> groups = {}) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (const TGroup& g : groups) {
    TORVGroupDef* d = defs->AddGroup(g.Name);
    d->Option = g.Option;
    d->TextLong = g.Condition;
  }
  for (const TSym& s : symbols) {
    TORVSymbolDef* d = AddTestField(*defs, {s.Name, s.Type, s.Size, 0, s.Flags});
    d->Order = s.Order;
    d->EditorKind = s.Kind;
    d->DefaultText = s.Default;
    if (*s.Caption) d->Caption = s.Caption;
    if (*s.Record) d->RecordType = s.Record;
    if (*s.Group) d->SetGroupName(s.Group);
  }
  return LocalRecordset(std::move(defs));
}

// A frame on a shown form, sized as asked.
struct TScreen {
  TForm form{nullptr};
  TorvMethodFrame* frame;
  explicit TScreen(int width = 799, int height = 500) {
    form.SetBounds(0, 0, width, height);
    frame = new TorvMethodFrame(&form);
    frame->SetName("mf");
    frame->SetParent(&form);
    frame->SetBounds(0, 0, width, height);
    form.Show();
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    orv_testing::ProcessEvents();
  }
};

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// The kinds RegisterFlatDBEditors registers.
const std::vector<std::string> kFlatKinds = {"Edit", "Memo", "RTFMemo", "CheckBox", "ComboBox", "DateEdit"};

// Registers a factory for a kind for the length of a test.
struct TFactoryScope {
  TEditorFactoriesScope keep;
  TFactoryScope(const std::string& kind, TEditorFactory f) : keep({kind}) { RegisterEditorFactory(kind, std::move(f)); }
};

class MethodFrame : public ClientTest {};

TEST_F(MethodFrame, FieldsViewGetsOneEditorPerShownFieldInOrder) {
  // Whatever ran before in this process: the editor kinds stand in here.
  TEditorFactoriesScope keep(kFlatKinds);
  for (const std::string& k : kFlatKinds) RegisterEditorFactory(k, {});
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30, 0x01, "", 2},
                          {"ID", 'N', 10, 0x01 | 0x04, "", 0},  // key: never shown
                          {"OCULTO", 'A', 10, 0x00, "", 1},     // not visible
                          {"QTD", 'N', 10, 0x01 | 0x10, "", 1, 0, "", "Quantidade"},
                          {"DATA", 'D', 8, 0x01, "", 3}}));
  v.Open();
  TScreen s;
  s.frame->SetViewType(vtFields);
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();

  ASSERT_TRUE(s.frame->Active());
  ASSERT_TRUE(s.frame->Built());
  EXPECT_EQ(s.frame->EditedView(), &v);
  ASSERT_EQ(s.frame->FieldCount(), 5);
  std::vector<std::string> order;
  for (int i = 0; i < s.frame->FieldCount(); ++i) order.push_back(s.frame->Field(i)->Info.Name);
  EXPECT_EQ(order.front(), "ID");
  EXPECT_EQ(order.back(), "DATA");
  EXPECT_FALSE(s.frame->FindField("ID")->Info.Visible);
  EXPECT_TRUE(s.frame->FindField("ID")->Info.Hidden);
  EXPECT_TRUE(s.frame->FindField("QTD")->Info.Required);

  ASSERT_EQ(s.frame->PageClients().size(), 1u);
  TFrameClient* page = s.frame->CurrentPage();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->Visible());
  std::vector<std::string> editors;
  for (auto& [name, c] : page->EditorList) editors.push_back(name);
  EXPECT_EQ(editors, (std::vector<std::string>{"QTD", "NOME", "DATA"}));
  EXPECT_EQ(s.frame->EditorOf("ID"), nullptr);
  EXPECT_EQ(s.frame->EditorOf("OCULTO"), nullptr);
  // Kinds not registered in this test stand in read-only; named after the frame.
  auto* date = dynamic_cast<TPlaceholderEditor*>(s.frame->EditorOf("DATA"));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->Kind(), "DateEdit");
  EXPECT_TRUE(date->ReadOnly);
  EXPECT_EQ(date->Name(), "mf_ctl_DATA");
  // Captions as labels, required ones in maroon.
  bool found = false;
  for (int i = 0; i < page->ControlCount(); ++i)
    if (auto* l = dynamic_cast<TLabel*>(page->Control(i)); l && l->Caption() == "Quantidade") {
      found = true;
      EXPECT_EQ(l->FontColor(), TColor(0x000080));
      EXPECT_EQ(l->FocusControl(), s.frame->EditorOf("QTD"));
    }
  EXPECT_TRUE(found);
  // The view was put into Append to be edited (it held no record).
  EXPECT_EQ(v.State(), TDataSetState::dsInsert);
  EXPECT_FALSE(s.frame->TabStop());
}

TEST_F(MethodFrame, FactoriesBindTheirEditorsToTheFramesDataSource) {
  std::vector<std::string> made;
  TFactoryScope edits("Edit", [&](TWinControl* parent, const TEditorField& f) -> TControl* {
    EXPECT_NE(f.DataSource, nullptr);
    EXPECT_NE(f.Frame, nullptr);
    EXPECT_NE(f.Info, nullptr);
    EXPECT_EQ(f.DataSource->DataSet(), f.Frame->EditedView());
    made.push_back(f.Name + (f.Rebuild ? "+" : "-"));
    return new TEdit(parent);
  });
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30}, {"QTD", 'N', 10, 0x01 | 0x80}}));
  v.Open();
  TScreen s;
  s.frame->SetMethodView(&v);
  EXPECT_EQ(made, (std::vector<std::string>{"NOME+", "QTD+"}));
  EXPECT_NE(dynamic_cast<TEdit*>(s.frame->EditorOf("NOME")), nullptr);
  // A relayout reuses the controls made before.
  s.frame->SetBounds(0, 0, 400, 500);
  orv_testing::ProcessEvents();
  s.frame->Relayout();
  EXPECT_EQ(made.size(), 2u);
}

TEST_F(MethodFrame, EditThenApplyPostsTheViewWithoutReportingItsOwnPost) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30}, {"QTD", 'N', 10}}));
  v.Open();
  v.Append();
  v.FieldByName("NOME")->SetAsString("caixa");
  v.Post();
  TScreen s;
  int changes = 0;
  s.frame->OnDataChanged = [&](TCustomMethodFrame*, TField*) { ++changes; };
  s.frame->SetMethodView(&v);
  EXPECT_EQ(v.State(), TDataSetState::dsEdit);
  v.FieldByName("QTD")->SetValue(Variant(7));
  EXPECT_GE(changes, 1);
  const int before = changes;
  s.frame->ApplyChanges();
  EXPECT_EQ(changes, before);  // the frame's own post is not a change
  EXPECT_EQ(v.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(v.FieldByName("QTD")->AsInteger(), 7);
  s.frame->EditView();
  EXPECT_EQ(v.State(), TDataSetState::dsEdit);
  s.frame->ApplyChanges();
  EXPECT_EQ(MessageOf([&] { s.frame->GetParamsView(); }), "The frame is not bound to parameters");
}

TEST_F(MethodFrame, ColumnsFollowTheWidthAndCompactPacksByOwnWidths) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'N', 5}, {"B", 'N', 5}, {"C", 'N', 5}}));
  v.Open();
  const struct {
    int width;
    bool compact;
    int columns_used;  // distinct lefts among the three editors
    int columns = 0;   // the frame's setting (0: from the width)
  } cases[] = {{799, false, 2}, {599, false, 1}, {799, true, 3}, {599, false, 2, 2}, {799, false, 1, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.compact ? " compact" : "") << " columns " << c.columns);
    TScreen s(c.width);
    s.frame->SetCompact(c.compact);
    s.frame->SetColumns(c.columns);
    s.frame->SetMethodView(&v);
    std::set<int> lefts;
    for (const char* n : {"A", "B", "C"}) lefts.insert(s.frame->EditorOf(n)->Left());
    EXPECT_EQ(static_cast<int>(lefts.size()), c.columns_used);
    EXPECT_EQ(s.frame->EditorOf("A")->Left(), 10);
    v.Cancel();
  }
}

TEST_F(MethodFrame, TabGroupsMakePagesAndDividersTitleTheOthers) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10, 0x01, "", 0},
                          {"B", 'A', 10, 0x01, "Medidas", 1},
                          {"C", 'A', 10, 0x01, "Entrega", 2},
                          {"D", 'A', 10, 0x01, "Entrega", 3}},
                         {{"Medidas", 0}, {"Entrega", 1}}));
  v.Open();
  TScreen s;
  int page_changes = 0;
  s.frame->OnPageChange = [&](TCustomMethodFrame*) { ++page_changes; };
  s.frame->SetMethodView(&v);
  ASSERT_EQ(s.frame->PageClients().size(), 2u);
  EXPECT_TRUE(s.frame->Pager()->Visible());
  EXPECT_EQ(s.frame->Pager()->Count(), 2);
  EXPECT_EQ(s.frame->Pager()->GetItem(0)->Caption(), "Geral");
  EXPECT_EQ(s.frame->Pager()->GetItem(1)->Caption(), "Entrega");
  ASSERT_EQ(s.frame->GroupDividers().size(), 1u);
  EXPECT_EQ(s.frame->GroupDividers()[0]->Caption(), " Medidas");
  EXPECT_GT(s.frame->EditorOf("B")->Top(), s.frame->GroupDividers()[0]->Top());
  TFrameClient* first = s.frame->PageClients()[0].get();
  TFrameClient* second = s.frame->PageClients()[1].get();
  EXPECT_EQ(s.frame->CurrentPage(), first);
  EXPECT_EQ(first->EditorOf("C"), nullptr);
  EXPECT_NE(second->EditorOf("C"), nullptr);
  s.frame->SelectPage(1);
  EXPECT_EQ(s.frame->CurrentPage(), second);
  EXPECT_TRUE(second->Visible());
  EXPECT_FALSE(first->Visible());
  EXPECT_GE(page_changes, 1);
  EXPECT_TRUE(s.frame->TabStop() == false);
}

// The colour of a pixel of the frame as painted with its children.
TColor PixelOf(TControl* c, int x, int y) {
  QImage img(c->size(), QImage::Format_ARGB32);
  img.fill(Qt::white);
  c->render(&img);
  QColor q = img.pixelColor(x, y);
  return RGB(uint8_t(q.red()), uint8_t(q.green()), uint8_t(q.blue()));
}

TEST_F(MethodFrame, TabsGetALineAroundTheirPagesUnlessTheBorderIsOff) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10, 0x01, "", 0}, {"C", 'A', 10, 0x01, "Entrega", 2}}, {{"Entrega", 1}}));
  v.Open();
  TScreen s(600, 300);
  s.frame->SetMethodView(&v);
  ASSERT_TRUE(s.frame->Pager()->Visible());
  const TColor line = RGB(127, 157, 185);
  const int below_tabs = s.frame->Pager()->Top() + s.frame->Pager()->Height() + 5;
  TFrameClient* page = s.frame->CurrentPage();
  EXPECT_EQ(page->Left(), 1);  // the pages sit inside the line
  EXPECT_EQ(page->Left() + page->Width(), 599);
  EXPECT_EQ(page->Top() + page->Height(), 299);
  EXPECT_EQ(PixelOf(s.frame, 0, below_tabs), line);
  EXPECT_EQ(PixelOf(s.frame, 300, 299), line);
  EXPECT_EQ(PixelOf(s.frame, 599, below_tabs), line);
  s.frame->SetBorderWidth(0);
  EXPECT_EQ(page->Left(), 0);
  EXPECT_EQ(page->Top() + page->Height(), 300);
  EXPECT_NE(PixelOf(s.frame, 0, below_tabs), line);

  // Without tabs there is no line, whatever the border.
  TorvMethodView flat;
  flat.AssignRecordset(Rows({{"A", 'A', 10, 0x01, "", 0}}));
  flat.Open();
  TScreen t(600, 300);
  t.frame->SetMethodView(&flat);
  EXPECT_FALSE(t.frame->Pager()->Visible());
  EXPECT_EQ(t.frame->CurrentPage()->Left(), 0);
  EXPECT_NE(PixelOf(t.frame, 0, 150), line);
}

TEST_F(MethodFrame, TheOutlineFollowsTheFocusedEditorAndGoesWhenTheFrameIsLeft) {
  TEditorFactoriesScope keep(kFlatKinds);
  RegisterFlatDBEditors();
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30, 0x01, "", 0}, {"OBS", 'A', 30, 0x01, "", 1, 0, "Dica"}}));
  v.Open();
  v.Append();
  v.FieldByName("NOME")->SetAsString("Caixa");
  v.Post();
  TScreen s;
  auto* outside = new TEdit(&s.form);
  outside->SetParent(&s.form);
  outside->SetBounds(0, 480, 100, 18);
  outside->SetFocus();
  s.frame->SetBounds(0, 0, 799, 470);
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  // The fields' edits are placeholders sharing one edit.
  auto* nome = dynamic_cast<TFrameDBEdit*>(s.frame->EditorOf("NOME"));
  auto* obs = dynamic_cast<TFrameDBEdit*>(s.frame->EditorOf("OBS"));
  ASSERT_TRUE(nome && obs);
  TFrameDBEditChild* shared = TFrameDBEditChild::Shared();
  TFocusFrame* outline = s.frame->FocusOutline();
  EXPECT_FALSE(outline->Visible());

  nome->Activate();
  orv_testing::ProcessEvents();
  EXPECT_TRUE(shared->Focused());
  EXPECT_TRUE(outline->Visible());
  EXPECT_EQ(outline->Control(), nome);
  EXPECT_EQ(s.frame->CurrentEditor(), nome);
  EXPECT_EQ(outline->Parent(), nome->Parent());
  EXPECT_EQ(outline->BoundsRect(), (TRect{nome->Left() - 2, nome->Top() - 2, nome->Left() + nome->Width() + 2,
                                          nome->Top() + nome->Height() + 2}));
  EXPECT_EQ(shared->SelText(), "Caixa");  // entering selects the whole text

  // A hint shown for OBS goes with the outline when the focus leaves the frame.
  THintPopup* popup = THintPopup::Of(s.frame);
  obs->Activate();
  orv_testing::ProcessEvents();
  EXPECT_EQ(outline->Control(), obs);
  EXPECT_EQ(s.frame->CurrentEditor(), obs);
  popup->ShowFor(obs, "Dica");
  ASSERT_EQ(popup->Owner(), obs);
  outside->SetFocus();
  orv_testing::ProcessEvents();
  EXPECT_FALSE(outline->Visible());
  EXPECT_EQ(outline->Control(), nullptr);
  EXPECT_FALSE(popup->Showing());
  EXPECT_EQ(popup->Owner(), nullptr);
  EXPECT_FALSE(popup->HideTimer()->Enabled());

  // The editors go with the controls (the shared edit with the page it sits
  // on); the outline is not left on them.
  QApplication::setActiveWindow(&s.form);
  obs->Activate();
  orv_testing::ProcessEvents();
  ASSERT_TRUE(outline->Visible());
  s.frame->SetMethodView(nullptr);
  EXPECT_EQ(outline->Control(), nullptr);
  EXPECT_FALSE(outline->Visible());
  EXPECT_EQ(TFrameControl::ActiveControl(), nullptr);
  EXPECT_EQ(s.frame->CurrentEditor(), nullptr);
}

// Placeholders and windowed editors in one page: Tab and Shift+Tab walk them
// in order, from the shared edit as from the placeholder it sits on, and what
// was typed reaches the field whichever way the frame is left or applied.
TEST_F(MethodFrame, TabWalksPlaceholdersAndWindowedEditorsAndNothingTypedIsLost) {
  TEditorFactoriesScope keep(kFlatKinds);
  RegisterFlatDBEditors();
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10, 0x01, "", 0},
                          {"ATIVO", 'B', 0, 0x01, "", 1},
                          {"B", 'A', 10, 0x01, "", 2},
                          {"C", 'A', 10, 0x01, "", 3},
                          {"D", 'A', 10, 0x01, "", 4}}));
  v.Open();
  v.Append();
  v.Post();
  TScreen s;
  s.frame->SetMethodView(&v);
  s.frame->EditView();
  orv_testing::ProcessEvents();
  TFrameClient* page = s.frame->CurrentPage();
  auto* a = dynamic_cast<TFrameDBEdit*>(s.frame->EditorOf("A"));
  auto* ativo = dynamic_cast<TWinControl*>(s.frame->EditorOf("ATIVO"));
  auto* b = dynamic_cast<TFrameDBEdit*>(s.frame->EditorOf("B"));
  auto* c = dynamic_cast<TFrameDBEdit*>(s.frame->EditorOf("C"));
  auto* d = dynamic_cast<TFrameDBEdit*>(s.frame->EditorOf("D"));
  ASSERT_TRUE(a && ativo && b && c && d);
  TFrameDBEditChild* shared = TFrameDBEditChild::Shared();
  c->SetEnabled(false);
  EXPECT_EQ(a->MaxLength, 10);  // as many characters as the field stores

  // Each step: the control the walk starts from, the direction, by the Tab key
  // (else through the page's walk) and where the user lands.
  const struct {
    TControl* from;
    int direction;
    bool key;
    TControl* lands;
  } steps[] = {
      {nullptr, 1, false, a},  // the first editor of the page
      {shared, 1, true, ativo},
      {ativo, 1, true, b},
      {shared, 1, false, d},  // C is disabled
      {shared, -1, true, b},
      {b, -1, false, ativo},  // from the placeholder itself
      {ativo, -1, true, a},
      {nullptr, -1, false, d},  // the last editor
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << (step.from ? step.from->Name() : "none") << " " << step.direction);
    if (step.key) {
      ASSERT_TRUE(static_cast<QWidget*>(step.from)->hasFocus());
      QTest::keyClick(step.from, Qt::Key_Tab, step.direction < 0 ? Qt::ShiftModifier : Qt::NoModifier);
    } else {
      ASSERT_TRUE(page->SelectNextEditor(step.from, step.direction));
    }
    orv_testing::ProcessEvents();
    if (auto* placeholder = dynamic_cast<TFrameDBEdit*>(step.lands)) {
      EXPECT_TRUE(placeholder->Active());
      EXPECT_EQ(shared->GetFrameParent(), placeholder);
      EXPECT_TRUE(shared->Focused());
    } else {
      EXPECT_TRUE(static_cast<TWinControl*>(step.lands)->Focused());
    }
    EXPECT_EQ(s.frame->FocusOutline()->Control(), step.lands);
    EXPECT_EQ(s.frame->CurrentEditor(), step.lands);
  }

  // Typed text reaches the field: by Shift+Tab to the placeholder before, by
  // Tab to a windowed editor, and by applying the frame while the edit still
  // holds it.
  QTest::keyClicks(shared, "dd");
  QTest::keyClick(shared, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(v.FieldByName("D")->AsString(), "dd");
  EXPECT_EQ(d->Text(), "dd");
  a->Activate();
  QTest::keyClicks(shared, "aa");
  QTest::keyClick(shared, Qt::Key_Tab);
  EXPECT_TRUE(ativo->Focused());
  EXPECT_EQ(v.FieldByName("A")->AsString(), "aa");
  b->Activate();
  QTest::keyClicks(shared, "bb");
  s.frame->ApplyChanges();
  EXPECT_EQ(v.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(v.FieldByName("B")->AsString(), "bb");
  EXPECT_EQ(b->Text(), "bb");
}

TEST_F(MethodFrame, ASingleGroupHasOneHiddenTabAndStep) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10}, {"B", 'A', 10}}));
  v.Open();
  TScreen s;
  s.frame->SetMethodView(&v);
  EXPECT_EQ(s.frame->Pager()->Count(), 1);
  EXPECT_FALSE(s.frame->Pager()->Visible());
  EXPECT_FALSE(s.frame->WizardHeader()->Visible());
  EXPECT_FALSE(s.frame->IsWizard());
}

TEST_F(MethodFrame, ConditionsHideAndDisableFieldsAndFollowTheData) {
  TManualClock clock;  // the frame lays itself out again on a timer
  TorvMethodView v;
  auto rs = Rows({{"TIPO", 'A', 5}, {"PESO", 'N', 10}, {"OBS", 'A', 20}});
  rs->FieldDef(1)->VisibleCondition = "TIPO = 'C'";
  rs->FieldDef(2)->EnabledCondition = "fails";
  v.AssignRecordset(std::move(rs));
  v.Open();
  TScreen s;
  s.frame->EvaluateCondition = [&](TCustomMethodFrame* f, const std::string& text) {
    if (text == "fails") throw Exception("bad");
    return f->EditedView()->FieldByName("TIPO")->AsString() == "C";
  };
  s.frame->SetMethodView(&v);
  EXPECT_TRUE(s.frame->Dynamic());
  EXPECT_FALSE(s.frame->EditorOf("PESO")->Visible());
  EXPECT_FALSE(s.frame->EditorOf("OBS")->Enabled());  // a failing condition counts as false
  v.FieldByName("TIPO")->SetAsString("C");
  orv_testing::ProcessEvents();
  clock.Advance(1);
  EXPECT_TRUE(s.frame->EditorOf("PESO")->Visible());
}

TEST_F(MethodFrame, RequiredFieldOfTheStepIsCheckedBeforeMovingOn) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30, 0x01 | 0x10, "", 0, 0, "", "Nome do cliente"},
                          {"CEP", 'A', 8, 0x01, "Endere\xE7o", 1},
                          {"FIM", 'A', 8, 0x01, "Fim", 2}},
                         {{"Endere\xE7o", 2, "skip"}, {"Fim", 2}}));
  v.Open();
  TScreen s;
  s.frame->EvaluateCondition = [](TCustomMethodFrame*, const std::string& c) { return c != "skip"; };
  s.frame->SetMethodView(&v);
  ASSERT_TRUE(s.frame->IsWizard());
  EXPECT_TRUE(s.frame->WizardHeader()->Visible());
  // As the user reads it.
  EXPECT_EQ(Cp1252ToUtf8(MessageOf([&] { s.frame->CheckRequiredFields(); })),
            "\xC3\x89 necess\xC3\xA1rio o preenchimento do campo \"Nome do cliente\"");
  EXPECT_EQ(s.frame->WizardHeader()->StepIndex(), 0);
  v.FieldByName("NOME")->SetAsString("Ana");
  EXPECT_FALSE(s.frame->IsLastWizardStep());
  s.frame->CheckRequiredFields();
  // The step whose group condition is false is passed over.
  EXPECT_EQ(s.frame->WizardHeader()->StepIndex(), 2);
  EXPECT_TRUE(s.frame->IsLastWizardStep());
  s.frame->PreviousWizardStep();
  EXPECT_EQ(s.frame->WizardHeader()->StepIndex(), 0);
}

TEST_F(MethodFrame, TabWalksTheEnabledEditorsOfThePage) {
  TFactoryScope edits("Edit", [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); });
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10}, {"B", 'A', 10}, {"C", 'A', 10}}));
  v.Open();
  TScreen s;
  s.frame->SetMethodView(&v);
  TFrameClient* page = s.frame->CurrentPage();
  auto* a = dynamic_cast<TWinControl*>(s.frame->EditorOf("A"));
  auto* b = dynamic_cast<TWinControl*>(s.frame->EditorOf("B"));
  auto* c = dynamic_cast<TWinControl*>(s.frame->EditorOf("C"));
  b->SetEnabled(false);
  ASSERT_TRUE(page->SelectFirstEditor());
  EXPECT_TRUE(a->Focused());
  EXPECT_TRUE(page->SelectNextEditor(a, 1));
  EXPECT_TRUE(c->Focused());
  EXPECT_TRUE(page->SelectNextEditor(c, -1));
  EXPECT_TRUE(a->Focused());
  EXPECT_TRUE(page->SelectLastEditor());
  EXPECT_TRUE(c->Focused());
}

TEST_F(MethodFrame, DeactivationAndViewTypeClearTheControls) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10}}));
  v.Open();
  TScreen s;
  s.frame->SetMethodView(&v);
  ASSERT_TRUE(s.frame->Built());
  s.frame->SetActive(false);
  EXPECT_FALSE(s.frame->Built());
  EXPECT_TRUE(s.frame->PageClients().empty());
  EXPECT_EQ(s.frame->GetContentHeight(), 0);
  s.frame->SetActive(true);
  EXPECT_TRUE(s.frame->Built());
  s.frame->SetViewType(vtParams);
  EXPECT_FALSE(s.frame->Active());
  EXPECT_FALSE(s.frame->Built());
  // Closing the view clears the controls; opening it builds them again.
  s.frame->SetViewType(vtFields);
  s.frame->SetActive(true);
  v.Cancel();
  v.Close();
  EXPECT_FALSE(s.frame->Built());
  v.Open();
  EXPECT_TRUE(s.frame->Built());
  s.frame->SetMethodView(nullptr);
  EXPECT_FALSE(s.frame->Active());
}

TEST_F(MethodFrame, WithoutUserInterfaceOnlyTheFieldListIsBuilt) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10}, {"B", 'R', 0, 0x01, "", 0, 4}}));
  v.Open();
  TScreen s;
  s.frame->SetCreateUserInterface(false);
  s.frame->OnGetVisible = [](TCustomMethodFrame*, const std::string& name, bool& visible) {
    if (name == "A") visible = false;
  };
  s.frame->SetMethodView(&v);
  EXPECT_TRUE(s.frame->Built());
  EXPECT_EQ(s.frame->FieldCount(), 2);
  EXPECT_TRUE(s.frame->PageClients().empty());
  EXPECT_EQ(s.frame->GetContentHeight(), 0);
  EXPECT_FALSE(s.frame->FindField("A")->Info.Visible);
  EXPECT_EQ(s.frame->FindField("B")->Info.EditorKind, 6);  // a check list is stored as the pop-up kind
  EXPECT_EQ(s.frame->RegKey(), "SOFTWARE\\KESTRAN\\METHODFRAME");
}

TEST_F(MethodFrame, ParamsViewTypeEditsTheMethodsParameterRow) {
  TorvMethodView v;
  v.SetTransaction("QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS");
  TScreen s;
  s.frame->SetViewType(vtParams);
  // The method's parameters carry no visible flag: a hook shows them.
  s.frame->OnGetFieldInfo = [](TCustomMethodFrame*, TFieldInfo& fi) { fi.Visible = true; };
  s.frame->SetMethodView(&v);
  ASSERT_TRUE(s.frame->Built());
  auto* params = dynamic_cast<TorvParamsView*>(s.frame->EditedView());
  ASSERT_NE(params, nullptr);
  EXPECT_NE(s.frame->EditorOf("COD_OPERACAO"), nullptr);
  EXPECT_NE(s.frame->EditorOf("TIPO_OPERACAO"), nullptr);
  params->FieldByName("COD_OPERACAO")->SetValue(Variant(1001));
  s.frame->ApplyChanges();
  Variant value;
  v.GetParamValueByName("COD_OPERACAO", value);
  EXPECT_EQ(VarToStr(value), "1001");
}

TEST_F(MethodFrame, AutoSizeFollowsTheContent) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"A", 'A', 10}, {"B", 'N', 5, 0x01, "Outros"}}));
  v.Open();
  TScreen s;
  s.frame->SetAutoSize(true);
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  const int content = s.frame->GetContentHeight();
  EXPECT_GT(content, 40);
  EXPECT_EQ(s.frame->Height(), content + TCustomMethodFrame::kMarginTop + TCustomMethodFrame::kMarginBottom);
}

TEST_F(MethodFrame, ATallPageScrollsByTheWheelWithinItsRangeAndReadOnlyDisablesIt) {
  static std::vector<std::string> names;
  std::vector<TSym> syms;
  for (int i = 0; i < 40; ++i) names.push_back("F" + std::to_string(i));
  for (int i = 0; i < 40; ++i) syms.push_back({names[size_t(i)].c_str(), 'A', 40, 0x01, "", i});
  TorvMethodView v;
  v.AssignRecordset(Rows(syms));
  v.Open();
  TScreen s(500, 200);
  s.frame->SetMethodView(&v);
  TFrameClient* page = s.frame->CurrentPage();
  ASSERT_NE(page, nullptr);
  ASSERT_GT(page->VertScrollBar()->maximum(), 0);
  page->DoMouseWheelUp();
  EXPECT_EQ(page->VertPosition(), 0);
  page->DoMouseWheelDown();
  EXPECT_EQ(page->VertPosition(), std::min(2 * page->VertScrollBar()->singleStep(), page->VertScrollBar()->maximum()));
  for (int i = 0; i < 1000; ++i) page->DoMouseWheelDown();
  EXPECT_EQ(page->VertPosition(), page->VertScrollBar()->maximum());
  s.frame->SetReadOnly(true);
  EXPECT_FALSE(s.frame->EditorOf("F0")->Enabled());
  s.frame->SetReadOnly(false);
  EXPECT_TRUE(s.frame->EditorOf("F0")->Enabled());
  int executed = 0;
  s.frame->OnButtonExecuteClick = [&](TCustomMethodFrame*) { ++executed; };
  s.frame->ButtonExecuteClick();
  EXPECT_EQ(executed, 1);
}

TEST_F(MethodFrame, AGroupWithAHiddenSwitchFoldsAndTheLastMemoFillsThePage) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 20, 0x01, "", 0},
                          {"MAIS", 'B', 0, 0x01 | 0x04, "Detalhes", 1},
                          {"CEP", 'A', 8, 0x01, "Detalhes", 2},
                          {"OBS", 'A', 0, 0x01, "Detalhes", 3}}));
  v.Open();
  TFactoryScope memo("Memo", [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); });
  TScreen s(600, 400);
  s.frame->SetMethodView(&v);
  ASSERT_EQ(s.frame->GroupDividers().size(), 1u);
  TGroupDivider* div = s.frame->GroupDividers()[0];
  EXPECT_TRUE(div->Expandable());
  EXPECT_EQ(div->StateField, "MAIS");
  EXPECT_FALSE(div->Expanded());  // the switch is null: folded
  EXPECT_FALSE(s.frame->EditorOf("CEP")->Visible());
  EXPECT_TRUE(s.frame->EditorOf("NOME")->Visible());
  QTest::mouseClick(div, Qt::LeftButton);
  EXPECT_TRUE(div->Expanded());
  EXPECT_TRUE(v.FieldByName("MAIS")->AsBoolean());
  EXPECT_TRUE(s.frame->EditorOf("CEP")->Visible());
  // The memo closes the page: it reaches down to the bottom margin, at least 100 high.
  TControl* obs = s.frame->EditorOf("OBS");
  ASSERT_TRUE(obs->Visible());
  const int bottom = s.frame->CurrentPage()->Height() - TCustomMethodFrame::kMarginBottom;
  EXPECT_EQ(obs->Top() + obs->Height(), std::max(bottom, obs->Top() + 100));
}

// The last memo of a page fills it; hidden by its condition it gives the
// stretch up (150 pixels high), and shown again it fills the page again.
TEST_F(MethodFrame, ALastMemoHiddenByItsConditionGivesUpTheStretchAndTakesItBack) {
  TManualClock clock;  // the frame lays itself out again on a timer
  TorvMethodView v;
  auto rs = Rows({{"TIPO", 'A', 5, 0x01, "", 0}, {"OBS", 'A', 0, 0x01, "", 1}});
  rs->FieldDef(1)->VisibleCondition = "TIPO = 'C'";
  v.AssignRecordset(std::move(rs));
  v.Open();
  TFactoryScope memo("Memo", [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); });
  TScreen s(600, 500);
  s.frame->EvaluateCondition = [](TCustomMethodFrame* f, const std::string&) {
    return f->EditedView()->FieldByName("TIPO")->AsString() == "C";
  };
  s.frame->SetMethodView(&v);
  TControl* obs = s.frame->EditorOf("OBS");
  ASSERT_NE(obs, nullptr);
  auto type = [&](const char* t) {
    v.FieldByName("TIPO")->SetAsString(t);
    orv_testing::ProcessEvents();
    clock.Advance(1);
  };
  const int filled = s.frame->CurrentPage()->Height() - TCustomMethodFrame::kMarginBottom;
  type("C");
  ASSERT_TRUE(obs->Visible());
  EXPECT_EQ(obs->Top() + obs->Height(), filled);
  type("X");
  EXPECT_FALSE(obs->Visible());
  EXPECT_EQ(obs->Height(), TCustomMethodFrame::kUnstretchedHeight);
  type("C");
  EXPECT_EQ(obs->Top() + obs->Height(), filled);
}

// A hint balloon beside a caption label is wider by a caption's width, at
// most 70 pixels: in the first column the widest caption of its group and of
// the fields after it, in the others the widest of its group.
TEST_F(MethodFrame, AHintBesideACaptionIsWidenedByACaptionsWidthUpTo70Pixels) {
  QImage img(1, 1, QImage::Format_ARGB32);
  TCanvas measure(&img);
  const struct {
    const char* other_caption;  // a field after the hinted one
    int column;                 // where the hinted field stands
    int width;                  // of the frame: 2 or 3 columns
  } cases[] = {{"UF", 0, 799}, {"Endere\xE7o completo de entrega do destinat\xE1rio", 0, 799}, {"UF", 1, 1300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.other_caption << " column " << c.column);
    TorvMethodView v;
    std::vector<TSym> fields;
    if (c.column == 1) fields.push_back({"PRIMEIRO", 'A', 10, 0x01, "", 0, 0, "", "Ab"});
    fields.push_back({"CEP", 'A', 8, 0x01, "", 1, 0, "<$>Digite s\xF3 os oito d\xEDgitos do CEP, sem o tra\xE7o", "CEP"});
    fields.push_back({"OUTRO", 'A', 8, 0x01, "Outros", 2, 0, "", c.other_caption});
    v.AssignRecordset(Rows(fields));
    v.Open();
    TScreen s(c.width, 500);
    s.frame->SetMethodView(&v);
    TFrameClient* page = s.frame->CurrentPage();
    TControl *hint = nullptr, *label = nullptr;
    for (int i = 0; i < page->ControlCount(); ++i) {
      TControl* k = page->Control(i);
      if (k->Caption().rfind("Digite", 0) == 0) hint = k;
      if (k->Caption() == "CEP") label = k;
    }
    ASSERT_NE(hint, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(hint->Left(), label->Left());
    measure.SetFont(s.frame->Font());
    // The first column reaches the captions of the group after it; another column only its own group's.
    int widest = measure.TextWidth("CEP");
    if (c.column == 1) widest = std::max(widest, measure.TextWidth("Ab"));
    else widest = std::max(widest, measure.TextWidth(c.other_caption));
    EXPECT_EQ(hint->Width() - label->Width(), std::min(widest, 70));
  }
}

// A picture of the screen leaves out a page still waiting for its layout.
TEST_F(MethodFrame, APageIsPaintedIntoAPictureOnlyOnceLaidOut) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30, 0x01, "", 0}}));
  v.Open();
  TScreen s;
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  TFrameClient* page = s.frame->CurrentPage();
  ASSERT_NE(page, nullptr);
  // The page's part of a picture of the form.
  auto picture = [&] {
    QImage image(s.form.Width(), s.form.Height(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    PaintControlToDC(&s.form, reinterpret_cast<intptr_t>(static_cast<QPaintDevice*>(&image)), false, false);
    return image.copy(QRect(page->mapTo(&s.form, QPoint(0, 0)), page->size()));
  };
  ComPtr<IReadyToPaint> ready = ComponentInterface<IReadyToPaint>(page);
  ASSERT_TRUE(ready);
  page->LayoutDone = true;
  EXPECT_TRUE(ready->IsLayoutDone());
  const QImage laid_out = picture();
  page->LayoutDone = false;
  EXPECT_FALSE(ready->IsLayoutDone());
  const QImage waiting = picture();
  EXPECT_NE(laid_out, waiting) << "the waiting page was painted";
  page->setVisible(false);
  EXPECT_EQ(waiting, picture()) << "a waiting page is left out as a hidden one";
  page->setVisible(true);
}

// --- nested rowsets ------------------------------------------------------------------------

class RowsetFrames : public MethodFrame {
protected:
  void SetUp() override {
    MethodFrame::SetUp();
    keep_.emplace(std::vector<std::string>{"RowsetView", "SingleRowsetView", "Rowset"});
    RegisterRowsetEditors();
  }
  void TearDown() override {
    keep_.reset();
    TCompoundRowset::RecordEditorRunner = nullptr;
    MethodFrame::TearDown();
  }
  // The rowset kinds are registered for each test and taken off after it.
  std::optional<TEditorFactoriesScope> keep_;
  // A master row with an id and a rowset field of the given editor kind.
  void OpenMaster(TorvMethodView& v, uint8_t kind) {
    v.AssignRecordset(Rows({{"ID", 'N', 10}, {"ITENS", 'R', 0, 0x01, "", 1, kind, "", "Itens"}}));
    v.Open();
    v.Append();
    v.FieldByName("ID")->SetValue(Variant(7));
    v.Post();
  }
  // A frame over an id, a rowset field of the given kind whose nested field
  // is shown (the record hook, handed on to the nested frame, shows it:
  // the nested record type carries no visible flag) and, when asked, OBS.
  TRowsetFrame* BuildNested(TScreen& s, TorvMethodView& v, uint8_t kind, bool with_obs) {
    std::vector<TSym> symbols = {{"ID", 'N', 10, 0x01, "", 0}, {"ITENS", 'R', 0, 0x01, "", 1, kind}};
    if (with_obs) symbols.push_back({"OBS", 'A', 10, 0x01, "", 2});
    v.AssignRecordset(Rows(symbols));
    v.Open();
    s.frame->OnGetRecordFieldInfo = [](TCustomMethodFrame*, std::string&, TFieldInfo& fi) { fi.Visible = true; };
    s.frame->SetMethodView(&v);
    return dynamic_cast<TRowsetFrame*>(s.frame->EditorOf("ITENS"));
  }
};

TEST_F(RowsetFrames, ARowsetViewNavigatesTheNestedRows) {
  TorvMethodView v;
  OpenMaster(v, 2);
  TScreen s;
  s.frame->SetMethodView(&v);
  auto* rows = dynamic_cast<TRowsetFrame*>(s.frame->EditorOf("ITENS"));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->RecordName, "ITENS");
  EXPECT_FALSE(s.frame->FindField("ITENS")->Info.HasLabel);
  TorvRecordView* items = rows->RecordView();
  ASSERT_TRUE(items->Active());
  EXPECT_EQ(rows->GetMethodView(), items);
  EXPECT_TRUE(rows->NavigatorDock()->Visible());
  // The buttons' hints as the user reads them.
  const char* hints[] = {"Anterior", "Pr\xC3\xB3ximo", "Inserir", "Apagar"};
  for (int tag = 0; tag < 4; ++tag) EXPECT_EQ(rows->NavigatorButton(tag)->toolTip(), QString::fromUtf8(hints[tag]));
  EXPECT_EQ(rows->PositionText(), "");  // no rows
  for (const char* text : {"primeiro", "segundo"}) {
    rows->NavigatorClick(2);
    if (std::string(text) == "segundo") {
      EXPECT_EQ(rows->PositionText(), "(ins)");
    }
    items->FieldByName("ITEM")->SetAsString(text);
    items->Post();
  }
  rows->NavigatorClick(0);
  EXPECT_EQ(rows->PositionText(), "1/2");
  rows->NavigatorClick(1);
  EXPECT_EQ(rows->PositionText(), "2/2");
  EXPECT_EQ(items->FieldByName("ITEM")->AsString(), "segundo");
  // Leaving the frame writes the rows into the master.
  rows->DoExit();
  s.frame->ApplyChanges();
  auto nested = v.GetRecordset()->NestedRecordset("ITENS");
  EXPECT_EQ(nested->RecordCount(), 2);
}

// The dock widens as the position grows a digit ("1000/1000"): the page
// moves past it, so each click on "Inserir" where the clerk sees it adds a
// row, the 1,001st as the first. (The page once stayed where it was laid
// out and covered the button from the thousandth row: the clicks reached
// the page, and the rows the clerk went on typing were never added.)
TEST_F(RowsetFrames, EveryClickOnInserirAddsARowWhateverThePositionsWidth) {
  TFactoryScope edits("Edit", [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); });
  TorvMethodView v;
  TScreen s;
  TRowsetFrame* rows = BuildNested(s, v, 2, false);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(rows->CurrentPage(), nullptr);
  TorvRecordView* items = rows->RecordView();
  TNavigatorButton* append = rows->NavigatorButton(2);
  constexpr int kRows = 1001;
  int widths = 0;
  for (int i = 1, width = rows->NavigatorDock()->Width(); i <= kRows; ++i) {
    // The mouse reaches whatever shows at the middle of the button.
    const QPoint middle = append->mapTo(&s.form, QPoint(append->width() / 2, append->height() / 2));
    QWidget* hit = s.form.childAt(middle);
    ASSERT_NE(hit, nullptr);
    ASSERT_EQ(hit, append) << "row " << i << ": the button is covered by " << typeid(*hit).name() << " at "
                           << rows->PositionText();
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&s.form, middle));
    ASSERT_EQ(rows->PositionText(), "(ins)") << "row " << i;
    items->FieldByName("ITEM")->SetAsString("caixa " + std::to_string(i));
    items->Post();
    ASSERT_EQ(rows->PositionText(), std::to_string(i) + "/" + std::to_string(i));
    if (rows->NavigatorDock()->Width() != width) ++widths, width = rows->NavigatorDock()->Width();
    // The page starts past the dock's width.
    ASSERT_GE(rows->CurrentPage()->x(), rows->NavigatorDock()->width()) << "row " << i;
  }
  EXPECT_GE(widths, 2) << "the dock never widened: the case shows nothing";
  rows->DoExit();
  s.frame->ApplyChanges();
  auto nested = v.GetRecordset()->NestedRecordset("ITENS");
  ASSERT_EQ(nested->RecordCount(), kRows);
  nested->Last();
  EXPECT_EQ(VarToStr(nested->FieldValue("ITEM")), "caixa 1001");
}

// A weight that is no number typed in a box of a rowset, then Tab, or the
// button going down on "Inserir" (it comes up under the box, where it
// reaches nothing): the refusal is told in one box, and the keyboard and the
// text stay for the clerk to correct. (The box taking the keyboard counted
// as the rowset being left: it wrote its rows back, which read the refused
// text again and told it in a second box over the first, and a third.)
TEST_F(RowsetFrames, ANumberRefusedInABoxIsToldInOneBox) {
  TEditorFactoriesScope flat(kFlatKinds);
  RegisterFlatDBEditors();
  const struct {
    const char* how;
    std::function<void(TRowsetFrame*, TFrameDBEditChild*)> leave;
  } cases[] = {
      {"Tab", [](TRowsetFrame*, TFrameDBEditChild* typed) { QTest::keyClick(typed, Qt::Key_Tab); }},
      {"Inserir going down",
       [](TRowsetFrame* rows, TFrameDBEditChild*) {
         TNavigatorButton* append = rows->NavigatorButton(2);
         QTest::mousePress(append, Qt::LeftButton, {}, QPoint(append->width() / 2, append->height() / 2));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TorvMethodView v;
    TScreen s;
    v.AssignRecordset(Rows({{"ID", 'N', 10, 0x01, "", 0},
                            {"PESOS", 'R', 0, 0x01, "", 1, 2, "", "", "orvsystem.INTERNALTYPES.FLOATARRAY"},
                            {"OBS", 'A', 10, 0x01, "", 2}}));
    v.Open();
    s.frame->OnGetRecordFieldInfo = [](TCustomMethodFrame*, std::string&, TFieldInfo& fi) { fi.Visible = true; };
    s.frame->SetMethodView(&v);
    auto* rows = dynamic_cast<TRowsetFrame*>(s.frame->EditorOf("PESOS"));
    ASSERT_NE(rows, nullptr);
    rows->NavigatorClick(2);
    auto* weight = dynamic_cast<TFrameDBEdit*>(rows->EditorOf("ITEM"));
    ASSERT_NE(weight, nullptr);
    weight->Activate();
    orv_testing::ProcessEvents();
    TFrameDBEditChild* typed = TFrameDBEditChild::Shared();
    ASSERT_TRUE(typed->hasFocus());
    QTest::keyClicks(typed, "1,2,3");
    // Each box that shows is read and answered; those over it are counted.
    std::vector<std::string> told;
    int most_at_once = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      int shown = 0;
      for (QWidget* w : QApplication::topLevelWidgets()) shown += qobject_cast<QMessageBox*>(w) && w->isVisible();
      most_at_once = std::max(most_at_once, shown);
      told.push_back(FromQString(box->text()));
      box->done(QMessageBox::Ok);
    });
    answer.start(10);
    c.leave(rows, typed);
    orv_testing::ProcessEvents();
    answer.stop();
    EXPECT_EQ(told, std::vector<std::string>{"'1,2,3' n\xE3o \xE9 um n\xFAmero v\xE1lido para o campo Item."});
    EXPECT_EQ(most_at_once, 1) << "a box over the box";
    EXPECT_EQ(QApplication::focusWidget(), typed);
    EXPECT_EQ(typed->Text(), "1,2,3");
    QTest::keyClick(typed, Qt::Key_Escape);  // what was typed goes, so the screen closes untold
  }
}

// Each record view a rowset frame makes is handed to the frame's hook before
// it opens, also when the frame is built anew: what the hook sets on the
// view (here its new-row step) holds on every view the frame shows.
TEST_F(RowsetFrames, EachRecordViewMadeIsHandedToTheHookBeforeItOpens) {
  TorvMethodView v;
  OpenMaster(v, 2);
  TScreen s;
  std::vector<std::string> made;
  int added = 0;
  s.frame->OnRecordViewMade = [&](TCustomMethodFrame*, const std::string& record, TorvCustomMethodView* view) {
    made.push_back(record + (view->Active() ? " open" : " closed"));
    view->OnNewRecord = [&](TDataSet*) { ++added; };
  };
  for (int build = 1; build <= 2; ++build) {
    SCOPED_TRACE(build);
    s.frame->SetMethodView(nullptr);
    s.frame->SetMethodView(&v);
    auto* rows = dynamic_cast<TRowsetFrame*>(s.frame->EditorOf("ITENS"));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(made.size(), size_t(build));
    EXPECT_EQ(made.back(), "ITENS closed");
    const int before = added;  // the new view may have made a first row already
    rows->NavigatorClick(2);
    EXPECT_EQ(added, before + 1);
    rows->RecordView()->Cancel();
  }
}

TEST_F(RowsetFrames, ASingleRowsetViewShowsItsNavigatorFromTwoRows) {
  TorvMethodView v;
  OpenMaster(v, 8);
  TScreen s;
  s.frame->SetMethodView(&v);
  auto* rows = dynamic_cast<TSingleRowsetFrame*>(s.frame->EditorOf("ITENS"));
  ASSERT_NE(rows, nullptr);
  TorvRecordView* items = rows->RecordView();
  EXPECT_FALSE(rows->NavigatorDock()->Visible());
  items->Append();
  items->FieldByName("ITEM")->SetAsString("um");
  items->Post();
  EXPECT_FALSE(rows->NavigatorDock()->Visible());
  items->Append();
  items->FieldByName("ITEM")->SetAsString("dois");
  items->Post();
  EXPECT_TRUE(rows->NavigatorDock()->Visible());
}

TEST_F(RowsetFrames, ARowsetWithoutViewKindIsAButtonThatStaysClickable) {
  TorvMethodView v;
  OpenMaster(v, 0);
  int runs = 0;
  TCompoundRowset::RecordEditorRunner = [&](TCompoundRowset* b) {
    ++runs;
    EXPECT_EQ(b->FieldName(), "ITENS");
    return true;
  };
  TScreen s;
  s.frame->SetMethodView(&v);
  auto* button = dynamic_cast<TCompoundRowset*>(s.frame->EditorOf("ITENS"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Caption(), "Tabela de Itens");
  EXPECT_TRUE(button->IsEmpty());
  button->SetEnabled(false);
  EXPECT_TRUE(button->Enabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(button->Modified());
  EXPECT_FALSE(button->IsEmpty());
}

// The navigator's and the rowset button's pictures come from the plug-in's
// resources; the navigator's fuchsia is its mask colour.
TEST_F(RowsetFrames, NavigatorAndRowsetButtonsShowTheModulesPictures) {
  std::set<QRgb> centres;
  for (int tag = 0; tag < 4; ++tag) {
    const QImage& glyph = TNavigatorButton::Glyph(tag);
    ASSERT_EQ(glyph.size(), QSize(10, 10)) << tag;
    int ink = 0;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        QRgb p = glyph.pixel(x, y);
        EXPECT_NE(p, 0xFFFF00FFu) << "fuchsia left at " << x << "," << y;
        if (qAlpha(p) == 255) ++ink;
      }
    EXPECT_GT(ink, 4) << tag;
    EXPECT_EQ(qAlpha(glyph.pixel(0, 0)), 0) << tag;
    // Each tag has its own picture.
    QByteArray bytes(reinterpret_cast<const char*>(glyph.constBits()), int(glyph.sizeInBytes()));
    centres.insert(qHash(bytes));
  }
  EXPECT_EQ(centres.size(), 4u);
  // A button paints its picture centred on the face: "Inserir" is a plus.
  TForm form(nullptr);
  TNavigatorButton insert(&form);
  insert.SetParent(&form);
  insert.Tag = 2;
  insert.SetBounds(0, 0, 16, 16);
  const TColor face = PixelOf(&insert, 0, 0);
  EXPECT_NE(PixelOf(&insert, 8, 4), face);  // the plus's upright
  EXPECT_NE(PixelOf(&insert, 4, 8), face);  // its bar
  EXPECT_EQ(PixelOf(&insert, 4, 4), face);  // between its arms: the face

  const QImage& grid = TCompoundRowset::Glyph();
  ASSERT_EQ(grid.size(), QSize(16, 16));
  EXPECT_EQ(qAlpha(grid.pixel(0, 0)), 0);
  // The rowset button: the picture 2 px from the left; the frame is the
  // system's shadow on a plain face, the panels' blue on a coloured parent.
  TForm plain(nullptr);
  plain.SetColor(clBtnFace);
  TCompoundRowset button(&plain);
  button.SetParent(&plain);
  button.SetBounds(0, 0, 120, 21);
  EXPECT_EQ(PixelOf(&button, 0, 10), ColorToRGB(clBtnShadow));
  EXPECT_NE(PixelOf(&button, 2 + 1, 10), PixelOf(&button, 60, 2));  // the picture's left line
  plain.SetColor(clWindow);
  EXPECT_EQ(PixelOf(&button, 0, 10), RGB(127, 157, 185));
}

// A single-rowset frame is laid out as part of the form around it: two
// columns, no line around tabs, and entering it hides the outer outline,
// which a rowset frame with its navigator takes.
TEST_F(RowsetFrames, ASingleRowsetViewIsLaidOutAsPartOfTheFormAroundIt) {
  TFactoryScope edits("Edit", [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); });
  for (uint8_t kind : {uint8_t(8), uint8_t(2)}) {
    SCOPED_TRACE(testing::Message() << "kind " << int(kind));
    TorvMethodView v;
    TScreen s;
    TRowsetFrame* rows = BuildNested(s, v, kind, false);
    ASSERT_NE(rows, nullptr);
    const bool single = kind == 8;
    EXPECT_EQ(rows->Columns(), single ? 2 : 0);
    EXPECT_EQ(rows->BorderWidth(), single ? 0 : 1);
    auto* id = dynamic_cast<TWinControl*>(s.frame->EditorOf("ID"));
    auto* item = dynamic_cast<TWinControl*>(rows->EditorOf("ITEM"));
    ASSERT_TRUE(id && item);
    id->SetFocus();
    orv_testing::ProcessEvents();
    EXPECT_EQ(s.frame->FocusOutline()->Control(), id);
    item->SetFocus();
    orv_testing::ProcessEvents();
    if (single) {
      EXPECT_FALSE(s.frame->FocusOutline()->Visible());
      EXPECT_EQ(rows->FocusOutline()->Control(), item);  // its own editors keep theirs
    } else {
      EXPECT_EQ(s.frame->FocusOutline()->Control(), rows);
    }
    s.frame->SetMethodView(nullptr);
  }
}

TEST_F(RowsetFrames, TabLeavesANestedFrameForTheNextEditorOfThePage) {
  TFactoryScope edits("Edit", [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); });
  TorvMethodView v;
  TScreen s;
  TRowsetFrame* rows = BuildNested(s, v, 8, true);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(rows->CurrentPage(), nullptr);
  auto* item = dynamic_cast<TWinControl*>(rows->EditorOf("ITEM"));
  auto* obs = dynamic_cast<TWinControl*>(s.frame->EditorOf("OBS"));
  auto* id = dynamic_cast<TWinControl*>(s.frame->EditorOf("ID"));
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(rows->CurrentPage()->SelectNextEditor(item, 1));
  EXPECT_TRUE(obs->Focused());
  ASSERT_TRUE(rows->CurrentPage()->SelectNextEditor(item, -1));
  EXPECT_TRUE(id->Focused());
}

}  // namespace

namespace {

TEST_F(MethodFrame, LookupWidthsComeFromTheLookupMethodsResultFields) {
  auto rs = Rows({{"ARQ", 'A', 40, 0x01, "", 0}, {"OUTRO", 'A', 40, 0x01, "", 1}, {"LISTA", 'A', 1, 0x01, "", 2}});
  TORVSymbolDef* arq = rs->Definitions()->Find("ARQ");
  arq->Lookup = "orvsystem.files.fileinfo";  // results FILENAME A 255, SIZE N 18.2
  arq->LookupFields = "FILENAME;FILENAME;SIZE";
  TORVSymbolDef* outro = rs->Definitions()->Find("OUTRO");
  outro->Lookup = "orvsystem.files.nosuchmethod";
  outro->LookupFields = "K;L;C";
  rs->Definitions()->Find("LISTA")->Lookup = "list:'S','Sim';'N','Nao'";
  TorvMethodView v;
  v.AssignRecordset(std::move(rs));
  v.Open();
  TScreen s;
  s.frame->SetViewType(vtFields);
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  const struct {
    const char* field;
    int list, code;
  } cases[] = {{"ARQ", 255, 18}, {"OUTRO", 60, 15}, {"LISTA", 4, 0}};  // a list: its longest text + 1
  for (const auto& c : cases) {
    const TorvField* f = s.frame->FindField(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(f->Info.ListWidth, c.list) << c.field;
    EXPECT_EQ(f->Info.CodeWidth, c.code) << c.field;
  }
}

TEST_F(MethodFrame, HiddenExecuteButtonFollowsTheCurrentPagesBottomRight) {
  TorvMethodView v;
  v.AssignRecordset(Rows({{"NOME", 'A', 30}}));
  v.Open();
  TScreen s(600, 400);
  s.frame->SetViewType(vtFields);
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  TFlatButtonExecute* b = s.frame->ExecuteButton();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->Visible());
  EXPECT_EQ(b->toolTip(), QStringLiteral("Executar"));
  auto at_corner = [&] {
    const TFrameClient* page = s.frame->CurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(b->Left() + b->Width(), page->Left() + page->Width() - 3);
    EXPECT_EQ(b->Top() + b->Height(), page->Top() + page->Height() - 10);
  };
  at_corner();
  s.frame->SetBounds(0, 0, 450, 300);
  orv_testing::ProcessEvents();
  at_corner();
  int clicks = 0;
  s.frame->OnButtonExecuteClick = [&](TCustomMethodFrame* f) {
    EXPECT_EQ(f, s.frame);
    ++clicks;
  };
  b->OnClick(b);
  EXPECT_EQ(clicks, 1);
}

}  // namespace

namespace {

TEST_F(MethodFrame, ALookupButtonAsksTheFrameForTheLookup) {
  TEditorFactoriesScope keep(kFlatKinds);
  RegisterFlatDBEditors();
  TorvMethodView v;
  v.AssignRecordset(Rows({{"CLIENTE", 'A', 20}}));
  v.Open();
  v.Append();
  v.Post();
  TScreen s;
  s.frame->OnGetFieldInfo = [](TCustomMethodFrame*, TFieldInfo& fi) { fi.HasLookupButton = true; };
  // Each lookup: the field asked for and the value the handler finds in it.
  std::vector<std::string> asked;
  s.frame->OnLookupButtonClick = [&](TCustomMethodFrame*, const TFieldInfo& fi) {
    asked.push_back(fi.Name + "=" + v.FieldByName(fi.Name)->AsString());
  };
  s.frame->SetViewType(vtFields);
  s.frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  TFlatButtonLookup* button = nullptr;
  for (TControl* c : s.frame->GeneratedControls())
    if (auto* b = dynamic_cast<TFlatButtonLookup*>(c)) button = b;
  ASSERT_NE(button, nullptr);
  TControl* editor = s.frame->EditorOf("CLIENTE");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(button->Left(), editor->Left() + editor->Width() + 2);
  EXPECT_EQ(button->Width(), 20);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(asked, (std::vector<std::string>{"CLIENTE="}));

  // What is being typed is written before the lookup runs.
  TFlatDBEdit* typing = dynamic_cast<TFlatDBEdit*>(editor);
  if (auto* placeholder = dynamic_cast<TFrameDBEdit*>(editor)) {
    placeholder->Activate();
    typing = TFrameDBEditChild::Shared();
  } else if (typing) {
    typing->SetFocus();
  }
  ASSERT_NE(typing, nullptr) << editor->ClassName();
  orv_testing::ProcessEvents();
  ASSERT_TRUE(typing->Focused());
  QTest::keyClicks(typing, "C42");
  // A click that moves no focus (the button's own, as a program or short cut
  // gives it): the focus stays in the edit, which ends its edit first.
  button->OnClick(button);
  EXPECT_EQ(asked, (std::vector<std::string>{"CLIENTE=", "CLIENTE=C42"}));
  EXPECT_TRUE(typing->Focused());
}

}  // namespace
