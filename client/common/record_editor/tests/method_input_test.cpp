// The parameter dialog offscreen against the stand-in serving on loopback:
// saved sets stored per user through the served methods, the default set,
// and the ticked rows of multi-select mode handed to the caller by identity.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <mutex>

#include "client/common/calls/process_info.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/record_editor/method_input.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "platform/vcl/combo_box.h"
#include "server/common/support/HBCrc.h"
#include "testing/error_message.h"
#include "testing/qt_app.h"

namespace {

const char kMethod[] = "QUINTARIS!TESTES.PARAMETROS.LISTA";
using TRow = std::vector<std::string>;  // C1, C2, C3; empty is null

std::vector<std::string> g_boxes;
int g_box_answer = IDYES;
int AnswerBox(intptr_t, const char* text, const char* caption, uint32_t style) {
  g_boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(style));
  return g_box_answer;
}

std::mutex g_rows_lock;
std::vector<TRow> g_rows;

void ListaParametros(IorvInput*, IorvOutput* output, IorvContext*) {
  std::lock_guard guard(g_rows_lock);
  for (const TRow& row : g_rows) {
    output->NewRow();
    const char* names[] = {"C1", "C2", "C3"};
    for (size_t i = 0; i < 3; ++i) output->SetValue(names[i], row[i].empty() ? Variant::Null() : Variant(row[i]));
  }
}

// The old row key: CRC-32 over the texts of the non-null fields, one after
// the other, without the final inversion.
uint32_t TextCrc(const TRow& row) {
  uint32_t crc;
  InitCrc32(crc);
  for (const std::string& text : row)
    for (char c : text) UpdateCrc32(uint8_t(c), crc);
  return crc;
}

class MethodInput : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    ApplyLocaleFormatSettings("pt_BR.UTF-8");
    StartServer();
    server_->RegisterHostMethod(kMethod, ListaParametros);
    As("ana");
    caller_.SetTransaction(kMethod);
  }
  void TearDown() override {
    TfrmMethodInput::ModalDriver() = nullptr;
    SetMessageBoxRedirect(nullptr);
    g_boxes.clear();
    WithdrawProcessInfo();
    {
      std::lock_guard guard(g_rows_lock);
      g_rows.clear();
    }
    ClientTest::TearDown();
  }
  // The desktop's process information names the user the server sees.
  void As(const std::string& user) { PublishProcessInfo("USERNAME=" + user); }
  void Rows(std::vector<TRow> rows) {
    std::lock_guard guard(g_rows_lock);
    g_rows = std::move(rows);
  }
  bool Run(std::function<void(TfrmMethodInput*)> user, bool multi = false) {
    TfrmMethodInput::ModalDriver() = [&](TfrmMethodInput* d) {
      orv_testing::ProcessEvents();
      user(d);
    };
    return TfrmMethodInput::Execute(&caller_, false, nullptr, {}, nullptr, multi, false, false);
  }
  static TDataSet* Params(TfrmMethodInput* d) {
    TDataSet* p = d->CMFrame->EditedView();
    EXPECT_NE(p, nullptr);
    return p;
  }
  static void Set(TfrmMethodInput* d, const char* name, const Variant& v) {
    TDataSet* p = Params(d);
    if (p->State() != TDataSetState::dsEdit && p->State() != TDataSetState::dsInsert) p->Edit();
    p->FieldByName(name)->SetValue(v);
  }
  // The value as the user sees it (pt_BR).
  static std::string Text(TfrmMethodInput* d, const char* name) { return Params(d)->FieldByName(name)->Text(); }
  static void Choose(TfrmMethodInput* d, int index) {
    d->ComboBox1->SetItemIndex(index);
    d->LoadSelectedSet();
  }
  int StoredRows() {
    TCallResult r = server_->Sql("SELECT COUNT(*) AS N FROM PARAMETROS_SALVOS", {});
    return VarToStr(r.Rows.at(0).at(0)) == "" ? 0 : r.Rows[0][0].AsInteger();
  }
  std::vector<std::string> CallerColumn(const char* name) {
    std::vector<std::string> out;
    for (caller_.First(); !caller_.Eof(); caller_.Next()) out.push_back(caller_.FieldByName(name)->AsString());
    return out;
  }
  // Ticks exactly the rows of the result grid at these positions (from 1).
  static void TickOnly(TfrmMethodInput* d, std::initializer_list<int> rows) {
    d->btdesmarcaClick();
    TorvCustomMethodView* v = d->orvMethod();
    for (int row : rows) {
      v->SetRecNo(row);
      v->Edit();  // as the grid toggles a Boolean cell
      v->FieldByName("_checked")->SetValue(Variant(true));
    }
  }
  TorvMethodView caller_;
};

// Outside a wizard: OK shows, the step links do not; Enter confirms, Escape
// cancels; the caller's hidden fields get no editor.
TEST_F(MethodInput, KeysLinksAndHiddenFields) {
  struct TCase {
    uint16_t key;
    bool confirmed;
  };
  for (TCase c : {TCase{VK_RETURN, true}, TCase{VK_ESCAPE, false}}) {
    const std::vector<std::string> hidden = {"valor"};
    bool ok_shown = false, next_shown = true, valor_shown = true, texto_shown = false;
    TfrmMethodInput::ModalDriver() = [&](TfrmMethodInput* d) {
      orv_testing::ProcessEvents();
      ok_shown = d->LinkOK()->Visible();
      next_shown = d->LinkNext()->Visible() || d->LinkPrior()->Visible();
      valor_shown = d->CMFrame->EditorOf("VALOR") != nullptr;
      texto_shown = d->CMFrame->EditorOf("TEXTO") != nullptr;
      EXPECT_TRUE(d->IsShortCut(c.key, 0));
    };
    EXPECT_EQ(TfrmMethodInput::Execute(&caller_, false, &hidden, {}, nullptr, false, false, false), c.confirmed);
    EXPECT_TRUE(ok_shown);
    EXPECT_FALSE(next_shown);
    EXPECT_FALSE(valor_shown);
    EXPECT_TRUE(texto_shown);
  }
}

TEST_F(MethodInput, DefaultEntryRestoresTheMethodsDefaults) {
  std::string texto, numero;
  ASSERT_FALSE(Run([&](TfrmMethodInput* d) {
    EXPECT_EQ(Text(d, "TEXTO"), "padrao");
    Set(d, "TEXTO", Variant("mudado"));
    Set(d, "NUMERO", Variant(3));
    EXPECT_EQ(Text(d, "NUMERO"), "3");
    Choose(d, 0);
    texto = Text(d, "TEXTO");
    numero = Text(d, "NUMERO");
    d->CancelClick();
  }));
  EXPECT_EQ(texto, "padrao");
  EXPECT_EQ(numero, "7");
}

TEST_F(MethodInput, ASavedSetRestoresTextNumberAndBooleanButNotDates) {
  const TDateTime saved_day = EncodeDate(2024, 1, 2), later_day = EncodeDate(2025, 6, 7);
  ASSERT_TRUE(Run([&](TfrmMethodInput* d) {
    Set(d, "TEXTO", Variant("semana"));
    Set(d, "NUMERO", Variant(12));
    Set(d, "VALOR", Variant(3.5));
    Set(d, "ATIVO", Variant(true));
    Set(d, "DATA", Variant(saved_day));
    d->ComboBox1->SetText("Fechamento");
    d->CheckBox1->SetChecked(true);
    d->Button1Click();
  }));
  EXPECT_EQ(StoredRows(), 2);  // the list and the set
  std::vector<std::string> items;
  std::string texto, numero, valor;
  bool ativo = false;
  TDateTime data;
  Run([&](TfrmMethodInput* d) {
    items = d->ComboBox1->Items();
    Set(d, "TEXTO", Variant("outro"));
    Set(d, "NUMERO", Variant(1));
    Set(d, "ATIVO", Variant(false));
    Set(d, "DATA", Variant(later_day));
    Choose(d, 1);
    texto = Text(d, "TEXTO");
    numero = Text(d, "NUMERO");
    valor = Text(d, "VALOR");
    ativo = Params(d)->FieldByName("ATIVO")->AsBoolean();
    data = Params(d)->FieldByName("DATA")->AsDateTime();
    d->CancelClick();
  });
  EXPECT_EQ(items, (std::vector<std::string>{"< Padr\xE3o >", "Fechamento"}));
  EXPECT_EQ(texto, "semana");
  EXPECT_EQ(numero, "12");
  EXPECT_EQ(valor, "3,5");
  EXPECT_TRUE(ativo);
  EXPECT_EQ(data, later_day);  // dates stay as they are
}

TEST_F(MethodInput, SavingOnTheDefaultEntryStoresTheListOnly) {
  ASSERT_TRUE(Run([&](TfrmMethodInput* d) {
    Set(d, "TEXTO", Variant("qualquer"));
    d->CheckBox1->SetChecked(true);
    d->Button1Click();
  }));
  EXPECT_EQ(StoredRows(), 1);
  TCallResult r = server_->Sql("SELECT PARAMETRO, USUARIO, CHAVE FROM PARAMETROS_SALVOS", {});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(VarToStr(r.Rows[0][0]), "MRU");
  EXPECT_EQ(VarToStr(r.Rows[0][1]), "ana");
  EXPECT_EQ(VarToStr(r.Rows[0][2]), std::string("SavedMethods\\") + kMethod + "0");
}

// The list's own name, line breaks and backslashes would overwrite the list,
// break it or make a delete reach another entry: such names are refused, with
// a message, before anything is stored.
TEST_F(MethodInput, NamesTheStoreCannotKeepAreRefused) {
  struct TCase {
    const char* name;
    const char* message;
  };
  const TCase cases[] = {
      {"MRU", "O nome \"MRU\" \xE9 reservado para a lista de configura\xE7\xF5" "es; escolha outro nome."},
      {"mru", "O nome \"mru\" \xE9 reservado para a lista de configura\xE7\xF5" "es; escolha outro nome."},
      {"a\r\nb", "O nome da configura\xE7\xE3o n\xE3o pode ter quebras de linha."},
      {"x\\MRU", "O nome da configura\xE7\xE3o n\xE3o pode conter o caractere \"\\\"."},
  };
  for (const TCase& c : cases) {
    std::string by_button, by_ok;
    int result_after_ok = -1;
    Run([&](TfrmMethodInput* d) {
      d->ComboBox1->SetText(c.name);
      by_button = MessageOf([&] { d->SpeedButton1->OnClick(d->SpeedButton1); });
      d->CheckBox1->SetChecked(true);
      by_ok = MessageOf([&] { d->Button1Click(); });
      result_after_ok = d->ModalResult();
      d->CancelClick();
    });
    EXPECT_EQ(by_button, c.message) << c.name;
    EXPECT_EQ(by_ok, c.message) << c.name;
    EXPECT_EQ(result_after_ok, 0) << "the dialog stays open: " << c.name;
  }
  EXPECT_EQ(StoredRows(), 0);
}

// Deleting asks first (No by default); Yes removes the set from the server
// and the list, No leaves both.
TEST_F(MethodInput, DeletingASetAsksAndRemovesItFromTheServerAndTheList) {
  for (const char* name : {"semana", "mes"})
    ASSERT_TRUE(Run([&](TfrmMethodInput* d) {
      d->ComboBox1->SetText(name);
      d->CheckBox1->SetChecked(true);
      d->Button1Click();
    }));
  EXPECT_EQ(StoredRows(), 3);
  SetMessageBoxRedirect(AnswerBox);
  std::vector<std::string> after_no, after_yes;
  for (int answer : {IDNO, IDYES}) {
    g_box_answer = answer;
    Run([&](TfrmMethodInput* d) {
      Choose(d, 1);
      d->SpeedButton2->OnClick(d->SpeedButton2);
      (answer == IDNO ? after_no : after_yes) = d->ComboBox1->Items();
    });
  }
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0], "Quintaris Prisma|Confirma exclus\xE3o da configura\xE7\xE3o \"semana\"|" +
                            std::to_string(MB_YESNO | MB_ICONQUESTION | 0x100));
  EXPECT_EQ(after_no, (std::vector<std::string>{"< Padr\xE3o >", "semana", "mes"}));
  EXPECT_EQ(after_yes, (std::vector<std::string>{"< Padr\xE3o >", "mes"}));
  TCallResult r = server_->Sql("SELECT PARAMETRO FROM PARAMETROS_SALVOS ORDER BY PARAMETRO", {});
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(VarToStr(r.Rows[0][0]), "MRU");
  EXPECT_EQ(VarToStr(r.Rows[1][0]), "mes");
}

TEST_F(MethodInput, EachUserSeesOnlyTheirOwnSets) {
  ASSERT_TRUE(Run([&](TfrmMethodInput* d) {
    d->ComboBox1->SetText("da ana");
    d->CheckBox1->SetChecked(true);
    d->Button1Click();
  }));
  As("bia");
  std::vector<std::string> seen_by_bia;
  Run([&](TfrmMethodInput* d) { seen_by_bia = d->ComboBox1->Items(); });
  EXPECT_EQ(seen_by_bia, (std::vector<std::string>{"< Padr\xE3o >"}));
  As("ana");
  std::vector<std::string> seen_by_ana;
  Run([&](TfrmMethodInput* d) { seen_by_ana = d->ComboBox1->Items(); });
  EXPECT_EQ(seen_by_ana, (std::vector<std::string>{"< Padr\xE3o >", "da ana"}));
}

TEST_F(MethodInput, OneResultRowClosesAtTheFirstOK) {
  Rows({{"1", "um", "1.5"}});
  int presses = 0;
  ASSERT_TRUE(Run(
      [&](TfrmMethodInput* d) {
        d->Button1Click();
        ++presses;
        EXPECT_EQ(d->ModalResult(), 1);
      },
      true));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(CallerColumn("C1"), (std::vector<std::string>{"1"}));
}

TEST_F(MethodInput, UntickingTwoOfFiveLeavesThree) {
  Rows({{"1", "a", ""}, {"2", "b", ""}, {"3", "c", ""}, {"4", "d", ""}, {"5", "e", ""}});
  ASSERT_TRUE(Run(
      [&](TfrmMethodInput* d) {
        d->Button1Click();
        ASSERT_EQ(d->ModalResult(), 0);
        EXPECT_TRUE(d->DBGridEx1->Visible());
        EXPECT_FALSE(d->CMFrame->Visible());
        EXPECT_EQ(d->SelectedCount(), 5u);  // every row starts ticked
        TorvCustomMethodView* v = d->orvMethod();
        for (int row : {2, 4}) {
          v->SetRecNo(row);
          v->Edit();
          v->FieldByName("_checked")->SetValue(Variant(false));
          EXPECT_FALSE(v->FieldByName("_checked")->AsBoolean());
        }
        EXPECT_EQ(d->SelectedCount(), 3u);
        d->Button1Click();
      },
      true));
  EXPECT_EQ(CallerColumn("C1"), (std::vector<std::string>{"1", "3", "5"}));
}

// Each row found is ticked in the grid by the user: a click on its box or
// Space on its current row ticks or unticks that row alone, whether every
// row came ticked or "untick all" cleared them; OK hands the caller exactly
// the rows ticked.
TEST_F(MethodInput, ARowsTickFollowsAClickOnItsBoxAndSpace) {
  struct TCase {
    const char* name;
    bool untick_all;
    std::vector<int> boxes_clicked, spaced;
  };
  const TCase cases[] = {{"two of five unticked", false, {2}, {4}},
                         {"three ticked after untick all", true, {1, 3}, {5}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rows({{"1", "a", ""}, {"2", "b", ""}, {"3", "c", ""}, {"4", "d", ""}, {"5", "e", ""}});
    ASSERT_TRUE(Run(
        [&](TfrmMethodInput* d) {
          d->Button1Click();
          ASSERT_EQ(d->ModalResult(), 0);
          TDBGridEx* g = d->DBGridEx1;
          orv_testing::ProcessEvents();
          int tick_col = -1, text_col = -1;
          for (int i = 0; i < g->Columns().Count(); ++i) {
            if (g->Columns()[i]->FieldName() == "_checked") tick_col = i + g->IndicatorOffset();
            if (g->Columns()[i]->FieldName() == "C1") text_col = i + g->IndicatorOffset();
          }
          ASSERT_GE(tick_col, 0);
          ASSERT_GE(text_col, 0);
          auto click = [&](int col, int row) {
            const TRect r = g->CellRect(col, g->TitleOffset() + row - 1);
            QTest::mouseClick(g, Qt::LeftButton, {}, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
            orv_testing::ProcessEvents();
          };
          if (c.untick_all) d->btdesmarcaClick();
          const size_t before = d->SelectedCount();
          for (int row : c.boxes_clicked) click(tick_col, row);
          for (int row : c.spaced) {
            click(text_col, row);  // the row by its text, then its box by the keys
            QTest::keyClick(g, Qt::Key_Left);
            ASSERT_EQ(g->SelectedField()->FieldName(), "_checked");
            QTest::keyClick(g, Qt::Key_Space);
          }
          const size_t changed = c.boxes_clicked.size() + c.spaced.size();
          EXPECT_EQ(d->SelectedCount(), c.untick_all ? changed : before - changed);
          // The grid shows each row's tick as it is kept.
          TorvCustomMethodView* v = d->orvMethod();
          for (int row = 1; row <= 5; ++row) {
            v->SetRecNo(row);
            EXPECT_EQ(v->FieldByName("_checked")->AsBoolean(), d->IsRowSelected(v->GetBookmark())) << row;
          }
          d->Button1Click();
        },
        true));
    EXPECT_EQ(CallerColumn("C1"), (std::vector<std::string>{"1", "3", "5"}));
  }
}

// Rows whose texts hash alike (a real CRC-32 collision, and texts that only
// split differently into fields) are still told apart: ticking one of a pair
// hands back exactly that row.
TEST_F(MethodInput, TickedRowsAreKnownByIdentityNotByTheirTexts) {
  const std::vector<TRow> rows = {{"2251153", "VSGQWKRFRCVV", "68964.88"},
                                  {"1194141", "TINILX ZJIHU", "85906.52"},
                                  {"ab", "c", ""},
                                  {"a", "bc", ""}};
  ASSERT_EQ(TextCrc(rows[0]), 1145672233u);
  ASSERT_EQ(TextCrc(rows[1]), 1145672233u);
  ASSERT_EQ(TextCrc(rows[2]), TextCrc(rows[3]));
  struct TCase {
    std::initializer_list<int> ticked;
    std::vector<std::string> expected;
  };
  const TCase cases[] = {{{1, 4}, {"2251153", "a"}}, {{2, 3}, {"1194141", "ab"}}};
  for (const TCase& c : cases) {
    Rows(rows);
    ASSERT_TRUE(Run(
        [&](TfrmMethodInput* d) {
          d->Button1Click();
          TickOnly(d, c.ticked);
          EXPECT_EQ(d->SelectedCount(), 2u);
          d->Button1Click();
        },
        true));
    EXPECT_EQ(CallerColumn("C1"), c.expected);
  }
}

// --- a method whose parameters are wizard steps

const char kSteps[] = "QUINTARIS!TESTES.PARAMETROS.PASSOS";

// Each press of "Próximo" (or Enter) shows the next step and its page; an
// empty required field keeps the user on its step with the message naming it;
// on the last step it confirms.
TEST_F(MethodInput, EachNextShowsTheFollowingStepAndARequiredFieldKeepsItsStep) {
  caller_.SetTransaction(kSteps);
  std::vector<int> steps;
  std::vector<bool> page_shown;
  std::string refusal;
  int result_on_last = 0;
  ASSERT_TRUE(Run([&](TfrmMethodInput* d) {
    TCustomMethodFrame* f = d->CMFrame;
    ASSERT_TRUE(f->IsWizard());
    ASSERT_EQ(f->PageClients().size(), 3u);
    EXPECT_TRUE(d->LinkNext()->Visible());
    EXPECT_FALSE(d->LinkOK()->Visible());
    auto note = [&] {
      const int step = f->WizardHeader()->StepIndex();
      steps.push_back(step);
      page_shown.push_back(step >= 0 && f->CurrentPage() == f->PageClients()[size_t(step)].get() &&
                           f->CurrentPage()->Visible());
    };
    note();
    d->NextClick();  // the first step asks nothing that is required
    note();
    refusal = MessageOf([&] { d->IsShortCut(VK_RETURN, 0); });
    note();
    Set(d, "CEP_DESTINO", Variant("01001000"));
    EXPECT_TRUE(d->IsShortCut(VK_RETURN, 0));
    note();
    EXPECT_TRUE(f->IsLastWizardStep());
    d->NextClick();
    result_on_last = d->ModalResult();
  }));
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(page_shown, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(Cp1252ToUtf8(refusal), "\xC3\x89 necess\xC3\xA1rio o preenchimento do campo \"CEP de destino\"");
  EXPECT_EQ(result_on_last, 1);
  Variant cep;
  caller_.GetParamValueByName("CEP_DESTINO", cep);
  EXPECT_EQ(VarToStr(cep), "01001000");
}

// The set buttons and the tick buttons of multi-select mode show a glyph and
// say what they do.
TEST_F(MethodInput, TheSetAndTickButtonsShowGlyphsAndHints) {
  Rows({{"1", "a", ""}, {"2", "b", ""}});
  struct TButton {
    std::string hint;
    int ink = 0;  // pixels of the glyph drawn on the button
  };
  std::vector<TButton> seen;
  Run(
      [&](TfrmMethodInput* d) {
        d->Button1Click();  // the result rows, with the tick buttons
        for (TGlyphButton* b : {d->SpeedButton1, d->SpeedButton2, d->btmarca, d->btdesmarca}) {
          QImage picture(b->Width(), b->Height(), QImage::Format_ARGB32);
          picture.fill(Qt::white);
          b->render(&picture);
          TButton button{b->toolTip().toStdString()};
          for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) button.ink += qGray(picture.pixel(x, y)) < 200;
          seen.push_back(button);
        }
        d->CancelClick();
      },
      true);
  ASSERT_EQ(seen.size(), 4u);
  const char* hints[] = {"Salvar Estado da Tela", "Deletar Op\xC3\xA7\xC3\xA3o Selecionada",
                         "Marca todos os T\xC3\xADtulos da Sele\xC3\xA7\xC3\xA3o",
                         "Desmarca todos os T\xC3\xADtulos da Sele\xC3\xA7\xC3\xA3o."};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].hint, hints[i]);
    EXPECT_GT(seen[i].ink, 20) << hints[i] << ": no glyph";
  }
}

}  // namespace
