// The flat data-aware editors over a method view of local rows, on an
// offscreen form: what the user types, pastes and ticks reaches the field.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextEdit>

#include "client/common/controls/DateEdit.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

struct TCol {
  const char* Name;
  char Type;
  uint16_t Size;
  uint8_t Decimals = 0;
  const char* Format = "";
};

// A view over one row of the given columns, open and in Edit.
class Editors : public ::testing::Test {
protected:
  void Make(std::initializer_list<TCol> cols) {
    auto defs = std::make_unique<TORVSymbolDefs>();
    for (const TCol& c : cols) AddTestField(*defs, {c.Name, c.Type, c.Size, c.Decimals})->EditFormat = c.Format;
    view_.AssignRecordset(LocalRecordset(std::move(defs)));
    view_.Open();
    view_.Append();
    view_.Post();
    view_.Edit();
    form_.SetBounds(0, 0, 400, 300);
    form_.Show();
  }
  template <class T>
  T* Editor(const char* field) {
    auto* e = new T(&form_);
    e->SetParent(&form_);
    e->SetBounds(10, 10 + 30 * form_.ControlCount(), 150, 22);
    e->SetDataSource(&source_);
    e->SetDataField(field);
    return e;
  }
  TField* F(const char* name) { return view_.FieldByName(name); }
  // The control as painted into a picture.
  static QImage Picture(TControl* c) {
    QImage img(c->size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    c->render(&img);
    return img;
  }
  void Focus(TWinControl* c) {
    c->SetFocus();
    orv_testing::ProcessEvents();
  }

  TorvMethodView view_;
  TDataSource source_{&view_};
  TForm form_{nullptr};
};

TEST_F(Editors, TypedTextReachesTheFieldAndEscapeDropsIt) {
  Make({{"NOME", 'A', 20}, {"QTD", 'N', 10}, {"OUTRO", 'A', 5}});
  auto* nome = Editor<TFlatDBEdit>("NOME");
  auto* outro = Editor<TFlatDBEdit>("OUTRO");
  Focus(nome);
  QTest::keyClicks(nome, "caixa");
  EXPECT_TRUE(F("NOME")->IsNull());  // written when the record is updated
  Focus(outro);
  EXPECT_EQ(F("NOME")->AsString(), "caixa");

  Focus(nome);
  QTest::keyClicks(nome, "xyz");
  QTest::keyClick(nome, Qt::Key_Escape);
  EXPECT_EQ(nome->Text(), "caixa");
  Focus(outro);
  EXPECT_EQ(F("NOME")->AsString(), "caixa");

  // A value set elsewhere shows at once; the text is cut to the field's size.
  F("OUTRO")->SetAsString("abc");
  EXPECT_EQ(outro->Text(), "abc");
  EXPECT_EQ(outro->MaxLength, 5);
}

// Every typed digit stays in the edit; a number the field cannot hold (more
// whole digits than its definition keeps) is refused whole on leaving,
// quoting what was typed, told once however often the user tries to leave,
// and the user stays in the field until the text is corrected.
TEST_F(Editors, AnIntegerFieldKeepsEveryTypedDigitAndRefusesWhatItCannotHold) {
  Make({{"QTD", 'N', 10}, {"TXT", 'A', 20}});
  ASSERT_EQ(F("QTD")->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(F("QTD")->Precision, 10);
  auto* qtd = Editor<TFlatDBEdit>("QTD");
  auto* txt = Editor<TFlatDBEdit>("TXT");
  Focus(qtd);
  EXPECT_TRUE(qtd->IntegerField());
  QTest::keyClicks(qtd, "21474836479");
  EXPECT_EQ(qtd->Text(), "21474836479");
  {
    orv_testing::TShownMessages shown;
    Focus(txt);
    Focus(txt);
    EXPECT_EQ(shown.Texts(), std::vector<std::string>{"'21474836479' n\xE3o cabe no campo Qtd: no m\xE1ximo 10 "
                                                      "d\xEDgitos inteiros, sem decimais."});
    EXPECT_TRUE(qtd->Focused());
    EXPECT_EQ(qtd->SelLength(), 11);
    EXPECT_TRUE(F("QTD")->IsNull());
  }
  QTest::keyClick(qtd, Qt::Key_Backspace);
  QTest::keyClicks(qtd, "-2147483648");
  Focus(txt);
  EXPECT_EQ(F("QTD")->AsInteger(), -2147483648);
  EXPECT_FALSE(qtd->IntegerField());
  // A text field has no such rule.
  QTest::keyClicks(txt, "99999999999");
  EXPECT_EQ(txt->Text(), "99999999999");
}

TEST_F(Editors, PastedTextTakesTheFieldsCase) {
  Make({{"A", 'A', 30}, {"CEP", 'A', 9, 0, "#####-###"}});
  auto* plain = Editor<TFlatDBEdit>("A");
  auto* keep = Editor<TFlatDBEdit>("A");
  keep->KeepCase = true;
  auto* cep = Editor<TFlatDBEdit>("CEP");
  ASSERT_EQ(F("CEP")->EditMask, "#####-###");
  const struct {
    TFlatDBEdit* edit;
    const char* before;
    int sel_start, sel_length;
    const char* clip;
    const char* after;
  } cases[] = {
      {plain, "", 0, 0, "ab\tcd", "ABCD"},
      {keep, "", 0, 0, "ab\tcd", "ab\tcd"},
      {plain, "xyz", 1, 1, "q", "xQz"},          // the selection is replaced
      {cep, "", 0, 0, "12.345/678", "12345-678"},  // reduced and formatted with the mask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    Focus(c.edit);
    c.edit->SetText(c.before);
    c.edit->SetSelStart(c.sel_start);
    c.edit->SetSelLength(c.sel_length);
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clip));
    c.edit->Perform(WM_PASTE);
    EXPECT_EQ(c.edit->Text(), c.after);
    EXPECT_EQ(c.edit->SelStart(), c.sel_start + int(std::string(c.after).size() - std::string(c.before).size()) +
                                      c.sel_length);
    EXPECT_TRUE(c.edit->Modified());
  }
  // Only an editor that keeps the case tells the host so.
  EXPECT_EQ(keep->Perform(WM_ORV_FILTERKEYS()), 1);
  EXPECT_EQ(plain->Perform(WM_ORV_FILTERKEYS()), 0);
  auto* memo = Editor<TFlatDBMemo>("A");
  EXPECT_EQ(memo->Perform(WM_ORV_FILTERKEYS()), 1);
}

TEST_F(Editors, CheckBoxReadsAndWritesTextAndBooleanFields) {
  Make({{"SN", 'A', 1}, {"ATIVO", 'B', 0}});
  auto* sn = Editor<TFlatDBCheckBox>("SN");
  sn->SetValueChecked("S;Y");
  sn->SetValueUnchecked("N");
  auto* ativo = Editor<TFlatDBCheckBox>("ATIVO");

  // Null shows grayed.
  EXPECT_EQ(sn->State(), cbGrayed);
  EXPECT_EQ(ativo->State(), cbGrayed);
  const struct {
    const char* value;
    int32_t state;
  } text_cases[] = {{"y", cbChecked}, {"S", cbChecked}, {"n", cbUnchecked}, {"X", cbGrayed}};
  for (const auto& c : text_cases) {
    SCOPED_TRACE(c.value);
    F("SN")->SetAsString(c.value);
    EXPECT_EQ(sn->State(), c.state);
  }
  // Ticking writes the first value of the list.
  F("SN")->SetAsString("N");
  sn->Toggle();
  EXPECT_EQ(F("SN")->AsString(), "S");
  sn->Toggle();
  EXPECT_EQ(F("SN")->AsString(), "N");
  // A grayed Boolean box ticked writes a value.
  ativo->Toggle();
  EXPECT_FALSE(F("ATIVO")->IsNull());
  EXPECT_TRUE(F("ATIVO")->AsBoolean());
  F("ATIVO")->SetValue(Variant(false));
  EXPECT_EQ(ativo->State(), cbUnchecked);

  // A read-only box does not toggle.
  sn->SetReadOnly(true);
  sn->Toggle();
  EXPECT_EQ(F("SN")->AsString(), "N");
}

TEST_F(Editors, PlaceholdersShareOneEditThatMovesToTheClickedOne) {
  Make({{"A", 'A', 20}, {"B", 'A', 20}, {"SENHA", 'A', 20}});
  F("A")->SetAsString("primeiro");
  F("B")->SetAsString("segundo");
  F("SENHA")->SetAsString("abc");
  auto* a = Editor<TFrameDBEdit>("A");
  auto* b = Editor<TFrameDBEdit>("B");
  auto* pwd = Editor<TFrameDBEdit>("SENHA");
  pwd->PasswordChar = '*';
  EXPECT_EQ(a->Text(), "primeiro");
  EXPECT_EQ(pwd->ShownText(), "***");
  EXPECT_EQ(a->ShownText(), "primeiro");

  QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(a->Width() - 3, 10));
  orv_testing::ProcessEvents();
  TFrameDBEditChild* shared = TFrameDBEditChild::Shared();
  EXPECT_TRUE(a->Active());
  EXPECT_EQ(TFrameControl::ActiveControl(), a);
  EXPECT_EQ(shared->Parent(), &form_);
  EXPECT_EQ(shared->BoundsRect(), a->BoundsRect());
  EXPECT_EQ(shared->GetFrameParent(), a);
  EXPECT_EQ(shared->Text(), "primeiro");
  EXPECT_EQ(shared->SelStart(), 8);  // the caret where the click was: after the text

  // Typing in the shared edit writes A; clicking B first unhosts it from A.
  QTest::keyClicks(shared, "X");
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 10));
  orv_testing::ProcessEvents();
  EXPECT_FALSE(a->Active());
  EXPECT_TRUE(b->Active());
  EXPECT_EQ(F("A")->AsString(), "primeiroX");
  EXPECT_EQ(a->Text(), "primeiroX");
  EXPECT_EQ(shared->Text(), "segundo");
  EXPECT_EQ(shared->SelStart(), 0);
  EXPECT_EQ(shared->GetFrameParent(), b);
  delete b;
  EXPECT_EQ(TFrameControl::ActiveControl(), nullptr);
  EXPECT_EQ(shared->GetFrameParent(), nullptr);  // let go of, not left on the form
  EXPECT_EQ(shared->Parent(), nullptr);

  // The password placeholder paints one mask character per character of its
  // value, as a placeholder showing the mask itself would.
  auto* masked = Editor<TFrameDBEdit>("B");
  F("B")->SetAsString("***");
  EXPECT_EQ(Picture(pwd), Picture(masked));
  EXPECT_NE(Picture(pwd), Picture(a));
  // Hosted, the shared edit masks the value too and keeps it from the clipboard.
  pwd->Activate();
  orv_testing::ProcessEvents();
  EXPECT_EQ(shared->Text(), "abc");
  EXPECT_EQ(shared->ShownText(), "***");
  QGuiApplication::clipboard()->setText("antes");
  shared->SelectAll();
  shared->CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "antes");
  a->Activate();
  orv_testing::ProcessEvents();
  EXPECT_EQ(shared->PasswordChar, 0);
  EXPECT_EQ(shared->ShownText(), "primeiroX");
}

TEST_F(Editors, TheSharedEditTakesThePlaceholdersLengthAndWritesWhatWasTypedBeforeItMoves) {
  Make({{"A", 'A', 10}, {"B", 'A', 6}, {"C", 'A', 20}});
  F("A")->SetAsString("0123456789");
  auto* a = Editor<TFrameDBEdit>("A");
  auto* b = Editor<TFrameDBEdit>("B");
  auto* c = Editor<TFrameDBEdit>("C");
  a->MaxLength = 4;
  TFrameDBEditChild* shared = TFrameDBEditChild::Shared();

  // A value longer than the length is shown whole; typing adds nothing to it.
  a->Activate();
  orv_testing::ProcessEvents();
  EXPECT_EQ(shared->MaxLength, 4);
  EXPECT_EQ(shared->Text(), "0123456789");
  shared->SetSelStart(10);
  QTest::keyClicks(shared, "x");
  EXPECT_EQ(shared->Text(), "0123456789");
  // Without a length of its own the field's size limits it.
  b->Activate();
  orv_testing::ProcessEvents();
  EXPECT_EQ(shared->MaxLength, 6);
  QTest::keyClicks(shared, "abcdefgh");
  EXPECT_EQ(shared->Text(), "abcdef");

  // Moving on writes what was typed, whether or not the edit still had the
  // focus: the placeholder shows the field's new value.
  c->Activate();
  orv_testing::ProcessEvents();
  EXPECT_EQ(F("B")->AsString(), "abcdef");
  EXPECT_EQ(b->Text(), "abcdef");
  auto* outside = new TEdit(&form_);
  outside->SetParent(&form_);
  form_.activateWindow();
  QApplication::setActiveWindow(&form_);
  Focus(outside);
  ASSERT_FALSE(shared->Focused());
  QTest::keyClicks(shared, "fim");
  EXPECT_TRUE(F("C")->IsNull());
  a->Activate();
  EXPECT_EQ(F("C")->AsString(), "fim");
  EXPECT_EQ(c->Text(), "fim");

  // Disabled (a condition) while it holds the edit, the edit is disabled too.
  a->SetEnabled(false);
  EXPECT_FALSE(shared->Enabled());
  a->SetEnabled(true);
  EXPECT_TRUE(shared->Enabled());

  // Hidden (a condition hid its field), the placeholder lets the edit go.
  a->SetVisible(false);
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(shared->Visible());
  EXPECT_EQ(shared->Parent(), nullptr);
  a->SetVisible(true);
  a->Activate();
  ASSERT_TRUE(a->Active());

  // Freed with the parent it sat on, the edit leaves its placeholder inactive.
  delete shared;
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(TFrameControl::ActiveControl(), nullptr);
  a->Activate();
  EXPECT_EQ(TFrameDBEditChild::Shared()->GetFrameParent(), a);
}

// A frame's edit takes as many characters as its field stores: a postcode of
// nine reaches its nine-character field whole. A key past that, or the part
// of a paste that does not fit, is refused with a beep, never in silence.
TEST_F(Editors, AFramesEditTakesWhatItsFieldStoresAndBeepsAtWhatIsPastIt) {
  Make({{"CEP", 'A', 9}, {"OBS", 'A', 20}});
  TEditorFactoriesScope keep({"Edit"});
  RegisterFlatDBEditors();
  TFrameDBEditChild* shared = TFrameDBEditChild::Shared();
  int beeps = 0;
  shared->OnBeep = [&](TCustomEdit*) { ++beeps; };
  TScopeExit quiet([shared] { shared->OnBeep = nullptr; });
  auto make = [&](const char* name, int size, int top) {
    TEditorField f;
    f.Name = name;
    f.Size = size;
    f.DataSource = &source_;
    f.Rebuild = true;
    auto* e = dynamic_cast<TFrameDBEdit*>(CreateFrameEditor("Edit", &form_, f));
    e->SetBounds(10, top, 150, 22);
    return e;
  };
  auto* cep = make("CEP", 9, 10);
  auto* obs = make("OBS", 20, 40);
  ASSERT_TRUE(cep && obs);
  const struct {
    TFrameDBEdit* edit;
    const char* field;
    std::string typed, kept;
  } cases[] = {{cep, "CEP", "01001-000", "01001-000"},
               {cep, "CEP", "01001-0001", "01001-000"},
               {obs, "OBS", "fragil - nao virar!!!", "fragil - nao virar!!"},
               {obs, "OBS", std::string(20, 'x'), std::string(20, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    c.edit->Activate();
    orv_testing::ProcessEvents();
    shared->SelectAll();
    beeps = 0;
    QTest::keyClicks(shared, QString::fromStdString(c.typed));
    EXPECT_EQ(shared->Text(), c.kept);
    EXPECT_EQ(beeps, int(c.typed.size() - c.kept.size())) << "each key past the length is heard";
    (c.edit == cep ? obs : cep)->Activate();
    EXPECT_EQ(F(c.field)->AsString(), c.kept);
  }
  // A paste keeps what fits, aloud.
  cep->Activate();
  orv_testing::ProcessEvents();
  shared->SelectAll();
  beeps = 0;
  QGuiApplication::clipboard()->setText("20040-002 RJ");
  QTest::keyClick(shared, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(shared->Text(), "20040-002");
  EXPECT_EQ(beeps, 1);
}

TEST_F(Editors, ACaptionLabelBringsTheUserToItsEditor) {
  Make({{"A", 'A', 10}, {"B", 'A', 10}});
  auto* placeholder = Editor<TFrameDBEdit>("A");
  auto* windowed = Editor<TFlatDBEdit>("B");
  auto* to_placeholder = new TControlLabel(&form_);
  to_placeholder->SetParent(&form_);
  to_placeholder->SetCaption("&Nome");
  to_placeholder->SetEditor(placeholder);
  auto* to_windowed = new TControlLabel(&form_);
  to_windowed->SetParent(&form_);
  to_windowed->SetCaption("&Peso");
  to_windowed->SetEditor(windowed);
  EXPECT_EQ(to_placeholder->FocusControl(), nullptr);
  EXPECT_EQ(to_windowed->FocusControl(), windowed);
  form_.activateWindow();
  QApplication::setActiveWindow(&form_);

  EXPECT_TRUE(form_.DialogCharFor('n'));
  orv_testing::ProcessEvents();
  EXPECT_TRUE(placeholder->Active());
  EXPECT_TRUE(TFrameDBEditChild::Shared()->Focused());
  EXPECT_TRUE(form_.DialogCharFor('p'));
  orv_testing::ProcessEvents();
  EXPECT_TRUE(windowed->Focused());
  // A disabled placeholder is passed over.
  placeholder->SetEnabled(false);
  EXPECT_FALSE(form_.DialogCharFor('n'));
  delete placeholder;
  EXPECT_EQ(to_placeholder->Editor(), nullptr);
}

TEST_F(Editors, FocusFrameOutlinesItsControlUntilItGoes) {
  Make({{"A", 'A', 20}});
  auto* e = Editor<TFlatDBEdit>("A");
  TFocusFrame outline(&form_);
  outline.SetControl(e);
  EXPECT_EQ(outline.Parent(), &form_);
  EXPECT_EQ(outline.BoundsRect(), (TRect{e->Left() - 2, e->Top() - 2, e->Left() + e->Width() + 2,
                                         e->Top() + e->Height() + 2}));
  EXPECT_TRUE(outline.Visible());
  delete e;
  EXPECT_EQ(outline.Control(), nullptr);
  EXPECT_FALSE(outline.Visible());
}

TEST_F(Editors, MemoKeepsLineBreaksInTheFieldAndEnterStartsALine) {
  Make({{"OBS", 'A', 0}, {"A", 'A', 10}});
  F("OBS")->SetAsString("linha um\r\nlinha dois");
  auto* memo = Editor<TFlatDBMemo>("OBS");
  auto* rich = Editor<TFlatRichEdit>("OBS");
  auto* other = Editor<TFlatDBEdit>("A");
  EXPECT_EQ(memo->Text(), "linha um\r\nlinha dois");
  EXPECT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(memo->ScrollBars(), ssVertical);
  EXPECT_TRUE(memo->WordWrap());
  EXPECT_EQ(memo->TextTopMargin(), 2);  // moved down after the resize
  EXPECT_EQ(rich->ScrollBars(), ssNone);
  EXPECT_EQ(rich->TextTopMargin(), 0);
  for (TControl* c : {static_cast<TControl*>(memo), static_cast<TControl*>(rich)})
    EXPECT_EQ(c->Perform(WM_ORV_FILTERKEYS()), 1) << c->ClassName();

  view_.Post();  // browsing: the first key puts the view into Edit
  Focus(memo);
  memo->SetSelStart(static_cast<int>(std::string("linha um").size()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClicks(QApplication::focusWidget(), "meio");
  EXPECT_EQ(view_.State(), TDataSetState::dsEdit);
  Focus(other);
  EXPECT_EQ(F("OBS")->AsString(), "linha um\r\nmeio\r\nlinha dois");
  EXPECT_EQ(rich->Text(), F("OBS")->AsString());

  // Pasted text goes in as it is, line breaks and case kept.
  Focus(memo);
  memo->SelectAll();
  QGuiApplication::clipboard()->setText("Caixa\tGrande\nSegunda");
  memo->Perform(WM_PASTE);
  EXPECT_EQ(memo->Text(), "Caixa\tGrande\r\nSegunda");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // drops the edit
  EXPECT_EQ(memo->Text(), F("OBS")->AsString());

  memo->SetDataReadOnly(true);
  const std::string before = memo->Text();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClicks(QApplication::focusWidget(), "x");
  EXPECT_EQ(memo->Text(), before);

  // Text put in without a key (a drop, the editor's own menu) edits the record too.
  memo->SetDataReadOnly(false);
  view_.Post();
  memo->Editor()->insertPlainText("!");
  EXPECT_EQ(view_.State(), TDataSetState::dsEdit);
  EXPECT_NE(memo->Text().find('!'), std::string::npos);
  Focus(other);
  EXPECT_EQ(F("OBS")->AsString(), memo->Text());
}

TEST_F(Editors, ComboBoxFollowsItsListAndKeepsTabWhileTheListIsDown) {
  struct TCountingCombo : TFlatComboBox {
    using TFlatComboBox::TFlatComboBox;
    int paints = 0;
    std::vector<bool> pressed;  // the dropped-down flag at each paint
    void PaintWindow(TCanvas& canvas) override {
      ++paints;
      pressed.push_back(ListDropped());
      TFlatComboBox::PaintWindow(canvas);
    }
  };
  Make({{"A", 'A', 20}});
  auto* combo = new TCountingCombo(&form_);
  combo->SetParent(&form_);
  combo->SetBounds(10, 10, 150, 22);
  combo->SetItems({"Um", "Dois"});
  auto* next = Editor<TFlatDBEdit>("A");
  form_.activateWindow();
  QApplication::setActiveWindow(&form_);
  Focus(combo);
  combo->paints = 0;
  combo->SetDroppedDown(true);
  EXPECT_TRUE(combo->ListDropped());
  EXPECT_GE(combo->paints, 1);  // repainted at the notification, before any event loop
  EXPECT_TRUE(combo->pressed.back());
  QTest::keyClick(combo, Qt::Key_Tab);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_FALSE(combo->ListDropped());
  EXPECT_FALSE(combo->pressed.back());
  EXPECT_EQ(form_.ActiveControl(), combo);  // the Tab went no further
  QTest::keyClick(combo, Qt::Key_Tab);
  EXPECT_EQ(form_.ActiveControl(), next);

  // Erasing the background paints nothing: the face covers it.
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::green);
  {
    TCanvas canvas(&image);
    EXPECT_EQ(combo->Perform(WM_ERASEBKGND, reinterpret_cast<intptr_t>(&canvas)), 1);
  }
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::green));
}

TEST_F(Editors, RegisteredKindsMakeBoundEditors) {
  Make({{"A", 'A', 20}, {"ATIVO", 'B', 0}, {"OBS", 'A', 0}, {"DT", 'D', 8}});
  TEditorFactoriesScope keep({"Edit", "Memo", "RTFMemo", "CheckBox", "ComboBox", "DateEdit"});
  RegisterFlatDBEditors();
  F("A")->SetAsString("valor");
  const struct {
    const char* kind;
    const char* field;
    const char* cls;
  } cases[] = {{"Memo", "OBS", "TFlatDBMemo"},
               {"RTFMemo", "OBS", "TFlatRichEdit"},
               {"CheckBox", "ATIVO", "TFlatDBCheckBox"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TEditorField f;
    f.Name = c.field;
    f.DataSource = &source_;
    TControl* made = CreateFrameEditor(c.kind, &form_, f);
    EXPECT_EQ(made->ClassName(), c.cls);
    auto* aware = dynamic_cast<IDataAwareEditor*>(made);
    ASSERT_NE(aware, nullptr);
    EXPECT_EQ(aware->DataLink().Field(), F(c.field));
  }
  // The date editor follows the frame's read-only flag even while the view edits.
  for (bool read_only : {false, true}) {
    TEditorField date;
    date.Name = "DT";
    date.DataSource = &source_;
    date.ReadOnly = read_only;
    auto* de = dynamic_cast<TDBDateEdit*>(CreateFrameEditor("DateEdit", &form_, date));
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(de->DataLink()->Field(), F("DT"));
    EXPECT_EQ(de->ReadOnly(), read_only);
  }

  TFieldInfo list_info;
  list_info.LookupSpec = "list:'S','Sim';'N','Nao'";
  TEditorField pick;
  pick.Name = "A";
  pick.IsListLookup = true;
  pick.Info = &list_info;
  auto* combo = dynamic_cast<TFlatComboBox*>(CreateFrameEditor("ComboBox", &form_, pick));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->Style(), csDropDownList);
  EXPECT_EQ(combo->Items(), (std::vector<std::string>{"Sim", "Nao"}));

  // "Edit" is the painted placeholder, configured from the field.
  const struct {
    int size;
    const char* format;
    bool flag0800, read_only, rebuild;
    int max_length;
    char password;
  } edits[] = {
      {20, "", false, false, true, 20, 0},  // as many characters as the field stores
      {20, "*", true, true, true, 20, '*'},
      {1, "", false, false, true, 1, 0},
      {0, "", false, false, true, 0, 0},    // no size: no limit of its own
      {20, "", false, false, false, 0, 0},  // a length is only given while rebuilding
  };
  for (const auto& c : edits) {
    SCOPED_TRACE(testing::Message() << c.size << " '" << c.format << "' rebuild " << c.rebuild);
    TFieldInfo info;
    info.Format = c.format;
    info.Flag0800 = c.flag0800;
    TEditorField f;
    f.Name = "A";
    f.Size = c.size;
    f.DataSource = &source_;
    f.ReadOnly = c.read_only;
    f.Rebuild = c.rebuild;
    f.Info = &info;
    auto* e = dynamic_cast<TFrameDBEdit*>(CreateFrameEditor("Edit", &form_, f));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->DataLink().Field(), F("A"));
    EXPECT_EQ(e->Text(), "valor");
    EXPECT_EQ(e->MaxLength, c.max_length);
    EXPECT_EQ(e->PasswordChar, c.password);
    EXPECT_EQ(e->KeepCase, c.flag0800);
    EXPECT_EQ(e->ReadOnly, c.read_only);
  }
  TEditorField ro;
  ro.Name = "A";
  ro.DataSource = &source_;
  ro.ReadOnly = true;
  auto* e = dynamic_cast<TFrameDBEdit*>(CreateFrameEditor("Edit", &form_, ro));
  ASSERT_NE(e, nullptr);
  e->SetBounds(10, 200, 150, 22);
  e->Activate();
  orv_testing::ProcessEvents();
  TFrameDBEditChild* shared = TFrameDBEditChild::Shared();
  EXPECT_TRUE(shared->ReadOnly);
  QTest::keyClicks(shared, "z");
  EXPECT_EQ(shared->Text(), "valor");
  EXPECT_EQ(F("A")->AsString(), "valor");
}

// A frame's check box by its field: one that may be empty goes back to empty
// (the grayed state, the field null) as it is clicked round; a required one
// never does, and its font is maroon; its text is the caption.
TEST_F(Editors, AFramesCheckBoxGoesBackToEmptyUnlessTheFieldIsRequired) {
  Make({{"ATIVO", 'B', 0}});
  TEditorFactoriesScope keep({"CheckBox"});
  RegisterFlatDBEditors();
  const struct {
    bool required, read_only;
    bool grayed_allowed;
    TColor font;
    std::vector<bool> null_after_click;  // the field after each of three clicks
  } cases[] = {
      {false, false, true, clWindowText, {true, false, false}},      // empty, ticked, unticked
      {true, false, false, TColor(0x000080), {false, false, false}}, // ticked, unticked, ticked
      {false, true, true, clWindowText, {false, false, false}},      // read-only: nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "required " << c.required << " read-only " << c.read_only);
    F("ATIVO")->SetValue(Variant(false));
    TFieldInfo info;
    info.Caption = "Ativo|agora";
    info.Required = c.required;
    TEditorField f;
    f.Name = "ATIVO";
    f.DataType = 'B';
    f.DataSource = &source_;
    f.ReadOnly = c.read_only;
    f.Info = &info;
    auto* box = dynamic_cast<TFlatDBCheckBox*>(CreateFrameEditor("CheckBox", &form_, f));
    ASSERT_NE(box, nullptr);
    box->SetBounds(10, 10, 150, 20);
    EXPECT_EQ(box->AllowGrayed(), c.grayed_allowed);
    EXPECT_EQ(box->FontColor(), c.font);
    EXPECT_EQ(box->Caption(), "Ativo agora");
    EXPECT_EQ(box->TabStop(), !c.read_only);
    std::vector<bool> nulls;
    for (int i = 0; i < 3; ++i) {
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 10));
      nulls.push_back(F("ATIVO")->IsNull());
    }
    EXPECT_EQ(nulls, c.null_after_click);
    delete box;
  }
}

}  // namespace
