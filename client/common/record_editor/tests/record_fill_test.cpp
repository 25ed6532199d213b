// Fill methods of the record editor: "Buscar Dados" offscreen (pt_BR) against
// the application-server stand-in serving the fill methods on loopback.
#include <gtest/gtest.h>

#include <mutex>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/record_editor/method_input.h"
#include "client/common/record_editor/record_editor.h"
#include "client/common/record_editor/record_fill.h"
#include "client/common/record_editor/tests/rowset_master.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

// --- the editor's fills against the stand-in -----------------------------------------

const char kBusca[] = "QUINTARIS!TESTES.PRODUTOS.BUSCA";
const char kDaUf[] = "QUINTARIS!TESTES.PRODUTOS.DA_UF";

std::mutex g_lock;
std::vector<std::string> g_asked;  // the parameter each run got
const std::vector<std::pair<int, std::string>> kProducts = {{1, "Arroz"}, {2, "Feijao"}, {3, "Farinha"}, {4, "Sal"}};

std::vector<std::string> Asked() {
  std::lock_guard guard(g_lock);
  return g_asked;
}

// The products whose name starts with the name asked (all for none).
void BuscaProdutos(IorvInput* in, IorvOutput* out, IorvContext*) {
  const std::string name = in->GetParamText("NOME");
  {
    std::lock_guard guard(g_lock);
    g_asked.push_back(name);
  }
  for (auto& [code, text] : kProducts) {
    if (text.compare(0, name.size(), name) != 0) continue;
    out->NewRow();
    out->SetValue("CODIGO", code);
    out->SetValue("NOME", text);
  }
}

// Odd products are sold in "RJ", even ones in "SP".
void ProdutosDaUf(IorvInput* in, IorvOutput* out, IorvContext*) {
  const std::string uf = in->GetParamText("UF");
  {
    std::lock_guard guard(g_lock);
    g_asked.push_back(uf);
  }
  for (auto& [code, text] : kProducts) {
    if ((code % 2 ? "RJ" : "SP") != uf) continue;
    out->NewRow();
    out->SetValue("CODIGO", code);
    out->SetValue("NOME", text);
  }
}

class RecordFill : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    ApplyLocaleFormatSettings("pt_BR.UTF-8");
    StartServer();
    server_->RegisterHostMethod(kBusca, BuscaProdutos);
    server_->RegisterHostMethod(kDaUf, ProdutosDaUf);
  }
  void TearDown() override {
    TfrmMethodInput::ModalDriver() = nullptr;
    editor_.reset();
    master_.Reset();
    std::lock_guard guard(g_lock);
    g_asked.clear();
    ClientTest::TearDown();
  }
  // A master row in state UF whose rowset holds the given products, and an
  // editor over it filled by `method`.
  void Open(const std::string& uf, const std::vector<std::pair<int, std::string>>& rows, const char* method) {
    master_.Open("PRODUTOS.LINHA", {{"UF", uf}});
    std::vector<std::vector<Variant>> seed;
    for (auto& [code, text] : rows) seed.push_back({code, text});
    master_.Seed({"CODIGO", "NOME"}, seed);
    editor_ = std::make_unique<TRecordEditor>(nullptr);
    editor_->FillMethods = {method};
    editor_->SetFieldName("ITENS");
    editor_->SetDataSource(master_.Source.get());
  }
  // The products the master row holds once written back.
  std::vector<std::string> MasterRows() {
    if (IsWriteState(master_.View->State())) master_.View->Post();
    auto nested = master_.View->GetRecordset()->NestedRecordset("ITENS");
    std::vector<std::string> out;
    if (!nested) return out;
    for (int32_t r = 0; r < nested->RecordCount(); ++r) {
      nested->SetRecNo(r);
      if (nested->IsFieldNull(0)) continue;  // the empty row the editor offers
      out.push_back(VarToStr(nested->FieldValue("CODIGO")) + " " + VarToStr(nested->FieldValue("NOME")));
    }
    return out;
  }
  static void SetParam(TfrmMethodInput* d, const char* name, const std::string& text) {
    TDataSet* p = d->CMFrame->EditedView();
    if (!IsWriteState(p->State())) p->Edit();
    p->FieldByName(name)->SetAsString(text);
  }

  TRowsetMaster master_;
  std::unique_ptr<TRecordEditor> editor_;
};

TEST_F(RecordFill, AFillWithoutVisibleParametersReplacesTheRowsWithoutADialog) {
  Open("SP", {{1, "Velho"}, {9, "Outro"}}, kDaUf);
  int dialogs = 0;
  TfrmMethodInput::ModalDriver() = [&](TfrmMethodInput* d) {
    ++dialogs;
    d->CancelClick();
  };
  ASSERT_EQ(editor_->Fill().FillMethodObjects.size(), 1u);
  EXPECT_TRUE(editor_->Fill().FillMethodObjects[0]->NoInput);
  EXPECT_TRUE(editor_->Fill().FillMethodObjects[0]->HasLinkedParams);
  editor_->FetchDataClick();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"SP"}));  // the linked state came from the master
  EXPECT_EQ(MasterRows(), (std::vector<std::string>{"2 Feijao", "4 Sal"}));
}

TEST_F(RecordFill, AOneRowFetchOpensTheDialogAgainAndCancellingEndsTheFill) {
  Open("SP", {{4, "Sal"}}, kBusca);
  EXPECT_FALSE(editor_->Fill().FillMethodObjects[0]->NoInput);
  std::vector<std::string> searches = {"Arr", "Sal", "F"};
  int dialogs = 0;
  TfrmMethodInput::ModalDriver() = [&](TfrmMethodInput* d) {
    orv_testing::ProcessEvents();
    const int n = dialogs++;
    if (n >= static_cast<int>(searches.size())) {
      d->CancelClick();
      return;
    }
    SetParam(d, "NOME", searches[n]);
    d->Button1Click();  // runs the search: one row closes the dialog at once
    if (d->ModalResult() == 0) d->Button1Click();  // several rows: all are ticked, OK takes them
  };
  editor_->FetchDataClick();
  // "Arr" and "Sal" found one row each and opened the dialog again; "F" found
  // two rows and ended the fill. "Sal" was there already: the unique code skips it.
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"Arr", "Sal", "F"}));
  EXPECT_EQ(MasterRows(), (std::vector<std::string>{"4 Sal", "1 Arroz", "2 Feijao", "3 Farinha"}));

  // Cancelling the first dialog adds nothing.
  dialogs = 0;
  searches.clear();
  editor_->FetchDataClick();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(MasterRows().size(), 4u);
}

TEST_F(RecordFill, ARefillRunsTheLinkedFillOnceEachTimeItsParametersChange) {
  Open("SP", {{9, "Outro"}}, kDaUf);
  editor_->Fill().Refill();  // the state was never copied: the fill runs
  EXPECT_EQ(Asked(), (std::vector<std::string>{"SP"}));
  editor_->Fill().Refill();  // nothing changed: no run
  EXPECT_EQ(Asked().size(), 1u);
  master_.View->Edit();
  master_.View->FieldByName("UF")->SetAsString("RJ");
  editor_->Fill().Refill();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"SP", "RJ"}));
  // The fill replaced the rows the editor held.
  EXPECT_EQ(editor_->RecordView->Rows()->RecordCount(), 2);
  editor_->RecordView->PostToMaster();
  EXPECT_EQ(MasterRows(), (std::vector<std::string>{"1 Arroz", "3 Farinha"}));
}

TEST_F(RecordFill, TheListNotificationFillsOnlyWithOneFillMethodThatNeedsNoInput) {
  struct {
    std::vector<std::string> methods;
    std::vector<std::string> rows;
  } cases[] = {
      {{kDaUf}, {"2 Feijao", "4 Sal"}},
      {{kBusca}, {}},         // it would need the user's input
      {{kDaUf, kDaUf}, {}},   // more than one: none is chosen
  };
  int dialogs = 0;
  TfrmMethodInput::ModalDriver() = [&](TfrmMethodInput* d) {
    ++dialogs;
    d->CancelClick();
  };
  for (auto& c : cases) {
    Open("SP", {}, kDaUf);
    editor_->FillMethods = c.methods;
    editor_->Build();
    editor_->Perform(FM_LOADLIST);
    EXPECT_EQ(MasterRows(), c.rows) << c.methods.size() << " " << c.methods[0];
  }
  EXPECT_EQ(dialogs, 0);
}

// An editor embedded in a method frame writes its rows back when its grid is
// left; the frame then tells it that the master's rowset field changed. That
// notice, while the rows are being written back, must not start the
// automatic refill: it would replace the row the user just typed.
TEST_F(RecordFill, TheFieldNoticeOfItsOwnWriteBackRefillsNothing) {
  TEditorFactoriesScope keep({"GridView"});
  RegisterRecordEditor();
  master_.Open("PRODUTOS.LINHA", {{"UF", "SP"}});
  TORVSymbolDef* items = master_.View->GetRecordset()->Definitions()->Find("ITENS");
  items->Lookup = kDaUf;  // its fill method
  items->EditorKind = 3;       // embedded in the frame
  items->Flags |= 0x01;
  master_.View->GetRecordset()->Definitions()->Find("UF")->Flags |= 0x01;
  TForm form(nullptr);
  form.SetBounds(0, 0, 800, 600);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(0, 0, 800, 600);
  frame->SetMethodView(master_.View.get());
  TScopeExit unbind([frame] { frame->SetMethodView(nullptr); });
  auto* editor = dynamic_cast<TRecordEditor*>(frame->EditorOf("ITENS"));
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->FillMethods, std::vector<std::string>{kDaUf});
  std::vector<std::string> notices;  // master fields the frame told the editor of
  editor->OnRecordDataChange = [&](TComponent*, const std::string&, TField* f) {
    if (f && f->DataSet() == master_.View.get()) notices.push_back(f->FieldName());
  };
  editor->Fill().Refill();
  ASSERT_EQ(Asked(), std::vector<std::string>{"SP"});

  // The state changes: a refill would now fetch the products of "RJ".
  master_.View->Edit();
  master_.View->FieldByName("UF")->SetAsString("RJ");
  EXPECT_EQ(notices, std::vector<std::string>{"UF"}) << "the frame tells the editor of its master's fields";
  TDataSet* rows = editor->ShownView;
  if (IsWriteState(rows->State())) rows->Cancel();
  rows->Append();
  rows->FieldByName("CODIGO")->SetValue(9);
  rows->FieldByName("NOME")->SetAsString("Meu");
  rows->Post();
  editor->GridExit();
  EXPECT_EQ(Asked(), std::vector<std::string>{"SP"}) << "no refill during the write back";
  EXPECT_EQ(MasterRows(), (std::vector<std::string>{"2 Feijao", "4 Sal", "9 Meu"}));
}

}  // namespace
