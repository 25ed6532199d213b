// The grid's column configuration against the host's settings store (the
// user's registry hive in the test's folder), offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "client/common/gridex/PalDBGridConfig.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/menus.h"
#include "platform/rtl/text.h"
#include "platform/win/registry.h"
#include "testing/host_folder.h"
#include "testing/refused_hive.h"

namespace {

using cfg_testing::Rows;
using cfg_testing::TScreenForm;

constexpr const char kPassthrough[] = "orvsystem.DIRECT.PASSTHROUGH";

// A view over rows in memory that answers a method path without asking the catalogue.
class TPathView : public TorvMethodView {
public:
  void SetPath(const std::string& path) { transaction_ = path; }
};

// The personalisation dialog that stands in for the outside library: it
// stores a width for field B at the user's level and answers true.
class TDialogStandIn : public IPersonalizationDialog, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPersonalizationDialog)
  ORV_IMPLEMENT_IUNKNOWN_END(IPersonalizationDialog)
  bool Execute(const char* config_name, const char* method_path, uint8_t type_byte, ISettingsStore* store,
               const char*, IInterface*, int32_t, bool, int32_t, TStringList* list, int32_t, int32_t, int32_t,
               int32_t) override {
    Calls.push_back(std::string(config_name) + "|" + method_path + "|" + std::to_string(type_byte) + "|" +
                    (store ? "store" : "-") + "|" + (list ? "list" : "-"));
    if (store) {
      store->OpenKey(2, (std::string(method_path) + (*config_name ? "\\" : "") + config_name).c_str());
      store->WriteValue("B.DISPLAYWIDTH", NewString("12").get());
      store->CloseKey(true);
    }
    return Answer;
  }
  std::vector<std::string> Calls;
  bool Answer = true;
};

class GridConfig : public RegistryDirTest {
protected:
  // The catalogue of the methods sits beside the host program.
  void SetUp() override {
    RegistryDirTest::SetUp();
    setenv("ORV_HOST_PROGRAM", SharedHostProgram(ORV_BIN_DIR, "desktop.exe").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORV_HOST_PROGRAM");
    RegistryDirTest::TearDown();
  }
  struct TScreen {
    TScreenForm form;
    TWinControl* panel;
    TDBGridEx* grid;
    TPathView view;
    TDataSource source{&view};
  };
  // A screen with a grid (named, or unnamed inside a named panel) over rows of a method.
  std::unique_ptr<TScreen> Screen(const std::string& grid_name, const std::string& panel_name,
                                  const std::string& method = kPassthrough, uint8_t type_byte = 0) {
    auto s = std::make_unique<TScreen>();
    s->form.SetBounds(0, 0, 600, 400);
    s->panel = new TWinControl(&s->form);
    s->panel->SetName(panel_name);
    s->panel->SetParent(&s->form);
    s->panel->SetBounds(0, 0, 600, 400);
    s->grid = new TDBGridEx(&s->form);
    if (!grid_name.empty()) s->grid->SetName(grid_name);
    s->grid->SetParent(s->panel);
    s->grid->SetBounds(0, 0, 580, 380);
    if (method == kPassthrough)
      s->view.AssignRecordset(Rows("", {{"A", 'A', 10, 0x01, 0}, {"B", 'A', 60, 0x01, 1}, {"C", 'N', 10, 0x01, 2}},
                                   {{"x", "y", 1}, {"z", "w", 2}}, type_byte));
    else  // fields of the catalogue's definitions of the method
      s->view.AssignRecordset(Rows("", {{"CODIGO", 'N', 10}, {"NOME", 'A', 40}, {"CIDADE", 'A', 30}},
                                   {{1, "Ana", "Natal"}}, type_byte));
    s->view.SetPath(method);
    s->view.Open();
    s->form.Show();
    s->grid->SetDataSource(&s->source);
    s->grid->ApplyColumnsConfig();  // as the link's activation does
    orv_testing::ProcessEvents();
    return s;
  }
  static std::vector<std::string> Columns(TDBGridEx* grid) {
    std::vector<std::string> out;
    for (int i = 0; i < grid->Columns().Count(); ++i) out.push_back(grid->Columns()[i]->FieldName());
    return out;
  }
  // A value of the store's level, empty when absent.
  static std::string Stored(int level, const std::string& path, const std::string& name) {
    TRegistry r;
    if (!r.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L" + std::to_string(level) + "\\" + path, false))
      return "<none>";
    return r.ValueExists(name) ? r.ReadString(name) : "<none>";
  }
  static void Put(int level, const std::string& path, const std::string& name, const std::string& value) {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L" + std::to_string(level) + "\\" + path, true));
    r.WriteString(name, value);
  }
};

TEST_F(GridConfig, TwoPassThroughGridsKeepTheirConfigurationsApart) {
  auto first = Screen("grdClientes", "pnlClientes");
  auto second = Screen("", "pnlPedidos");  // unnamed: its nearest named parent names it
  EXPECT_EQ(first->grid->GetConfigName(), "ResultSet\\grdClientes");
  EXPECT_EQ(second->grid->GetConfigName(), "ResultSet\\pnlPedidos");

  first->grid->Config().ToggleFieldVisible("B");
  EXPECT_EQ(Columns(first->grid), (std::vector<std::string>{"A", "C"}));
  first->grid->SaveColumnsConfig();
  const std::string key = std::string(kPassthrough) + "\\ResultSet\\grdClientes";
  EXPECT_EQ(Stored(2, key, "B.VISIBLE"), "0");
  EXPECT_EQ(Stored(2, key, "A.VISIBLE"), "1");
  EXPECT_EQ(Stored(2, std::string(kPassthrough) + "\\ResultSet\\pnlPedidos", "B.VISIBLE"), "<none>");

  // The other grid's configuration is untouched; a new grid of the first name reads the first's.
  second->grid->ApplyColumnsConfig();
  EXPECT_EQ(Columns(second->grid), (std::vector<std::string>{"A", "B", "C"}));
  auto again = Screen("grdClientes", "pnlOutro");
  EXPECT_EQ(Columns(again->grid), (std::vector<std::string>{"A", "C"}));
}

TEST_F(GridConfig, AnyOtherMethodKeepsOneConfigurationOfItsResultRows) {
  const char* method = "QUINTARIS!TESTES.GRADE.CLIENTES";
  auto s = Screen("grdVolumes", "pnl", method);
  EXPECT_EQ(s->grid->GetConfigName(), "ResultSet");
  EXPECT_EQ(Columns(s->grid), (std::vector<std::string>{"CODIGO", "NOME", "CIDADE"}));
  s->grid->Config().ToggleFieldVisible("NOME");
  s->grid->SaveColumnsConfig();
  EXPECT_EQ(Stored(2, std::string(method) + "\\ResultSet", "NOME.VISIBLE"), "0");
  auto other = Screen("grdOutra", "pnl2", method);  // another grid of the method reads it
  EXPECT_EQ(Columns(other->grid), (std::vector<std::string>{"CODIGO", "CIDADE"}));
  // Rows that are not result rows have no configuration name.
  auto params = Screen("grdParam", "pnl3", method, 1);
  EXPECT_EQ(params->grid->GetConfigName(), "");
}

TEST_F(GridConfig, HiddenFieldIsSavedHiddenAndRevertingShowsWhatTheAdministratorDefined) {
  const std::string key = std::string(kPassthrough) + "\\ResultSet\\grdLista";
  Put(1, key, "C.VISIBLE", "0");  // the administrator's level hides C
  auto s = Screen("grdLista", "pnl");
  EXPECT_EQ(Columns(s->grid), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(s->grid->Config().AvailableFields().size(), 3u);
  EXPECT_EQ(s->grid->Config().AvailableFields()[1].FieldName, "B");

  s->grid->Config().ToggleFieldVisible("B");
  s->grid->SaveColumnsConfig();
  EXPECT_EQ(Stored(2, key, "B.VISIBLE"), "0");
  EXPECT_NE(Stored(2, key, "B.ORDER"), "<none>");
  EXPECT_EQ(Stored(2, key, "B.FIELDLABEL"), "<none>");  // only visibility, order and width are written

  // A new screen shows the saved layout.
  auto reopened = Screen("grdLista", "pnl");
  EXPECT_EQ(Columns(reopened->grid), (std::vector<std::string>{"A"}));

  reopened->grid->Config().RevertToOriginal();
  EXPECT_EQ(Stored(2, key, "B.VISIBLE"), "<none>");
  EXPECT_EQ(Columns(reopened->grid), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(reopened->grid->Config().ColumnLayout().size() == 2u);
}

TEST_F(GridConfig, StoredWidthOfZeroHoldsAndUnstoredWidthsAreCutTo30) {
  const std::string key = std::string(kPassthrough) + "\\ResultSet\\grdLarg";
  Put(2, key, "A.DISPLAYWIDTH", "0");
  auto s = Screen("grdLarg", "pnl");
  EXPECT_EQ(s->view.FieldByName("A")->DisplayWidth(), 0);
  EXPECT_EQ(s->view.FieldByName("B")->DisplayWidth(), 30);  // 60 characters, none stored
  EXPECT_EQ(s->view.FieldByName("C")->DisplayWidth(), 11);
  // Saving and applying again keeps the 0.
  s->grid->SaveColumnsConfig();
  EXPECT_EQ(Stored(2, key, "A.DISPLAYWIDTH"), "0");
  s->grid->ApplyColumnsConfig();
  EXPECT_EQ(s->view.FieldByName("A")->DisplayWidth(), 0);
}

TEST_F(GridConfig, NoCustomCfgAndNoStoreNeitherReadNorWrite) {
  const std::string key = std::string(kPassthrough) + "\\ResultSet\\grdSem";
  Put(2, key, "B.VISIBLE", "0");
  auto s = Screen("grdSem", "pnl");
  EXPECT_EQ(Columns(s->grid), (std::vector<std::string>{"A", "C"}));

  s->grid->NoCustomCFG = true;
  s->grid->Config().ClearLayout();
  s->view.FieldByName("B")->Visible = true;
  s->grid->ApplyColumnsConfig();
  EXPECT_TRUE(s->view.FieldByName("B")->Visible);
  s->grid->SaveColumnsConfig();
  s->grid->Config().RevertToOriginal();
  EXPECT_EQ(Stored(2, key, "B.VISIBLE"), "0");

  s->grid->NoCustomCFG = false;
  s->form.site->WithStore = false;
  s->grid->SaveColumnsConfig();
  s->grid->Config().RevertToOriginal();
  EXPECT_EQ(Stored(2, key, "B.VISIBLE"), "0");
  EXPECT_TRUE(s->view.FieldByName("B")->Visible);
}

TEST_F(GridConfig, PersonalisationDialogChangesAreApplied) {
  ComPtr<TDialogStandIn> dialog(new TDialogStandIn);
  auto keep = TGridColumnConfig::DialogFactory();
  TGridColumnConfig::DialogFactory() = [&] { return ComPtr<IPersonalizationDialog>(dialog.get()); };
  auto s = Screen("grdDlg", "pnl");
  s->grid->ShowConfigDialog();
  EXPECT_EQ(s->view.FieldByName("B")->DisplayWidth(), 12);
  s->grid->Config().Configure();
  ASSERT_EQ(dialog->Calls.size(), 2u);
  EXPECT_EQ(dialog->Calls[0], std::string("ResultSet\\grdDlg|") + kPassthrough + "|0|store|list");
  EXPECT_EQ(dialog->Calls[1], std::string("|") + kPassthrough + "|0|store|-");
  // A dialog that cannot be made shows nothing and changes nothing.
  TGridColumnConfig::DialogFactory() = [] { return ComPtr<IPersonalizationDialog>(); };
  s->grid->ShowConfigDialog();
  TGridColumnConfig::DialogFactory() = keep;
}

// The personalisation library of the plug-in folder, opened by "Configura\xE7\xF5es
// Avan\xE7\x61\x64\x61s": the user hides a column and widens another; the grid shows
// it at once, the user's level keeps it, and a screen opened again shows it.
TEST_F(GridConfig, TheAdvancedEntryOpensTheDialogAndAHiddenColumnAndANewWidthSurviveReopening) {
  const char* method = "QUINTARIS!TESTES.GRADE.CLIENTES";
  const std::string key = std::string(method) + "\\ResultSet";
  auto s = Screen("grdCfg", "pnl", method);
  ASSERT_EQ(Columns(s->grid), (std::vector<std::string>{"CODIGO", "NOME", "CIDADE"}));
  const int narrow = s->grid->Columns()[2]->Width();
  orv_testing::TShownMessages shown;  // a message would say the library is not there
  {
    cfg_testing::TDialogUser user;
    user.Work = [](QTableWidget* t) {
      cfg_testing::TDialogUser::Hide(t, "NOME");
      cfg_testing::TDialogUser::SetWidth(t, "CIDADE", 45);
    };
    s->grid->TitleMenu()->Items()->Find("Configura\xE7\xF5" "es Avan\xE7" "adas")->Click();
    EXPECT_EQ(user.Opened, 1);
    EXPECT_EQ(user.Listed, (std::vector<std::string>{"CODIGO", "NOME", "CIDADE"}));
    ASSERT_TRUE(shown.Texts().empty()) << shown.Texts().front();
  }
  EXPECT_EQ(Columns(s->grid), (std::vector<std::string>{"CODIGO", "CIDADE"}));
  EXPECT_EQ(s->view.FieldByName("CIDADE")->DisplayWidth(), 45);
  EXPECT_GT(s->grid->Columns()[1]->Width(), narrow);
  EXPECT_EQ(Stored(2, key, "NOME.VISIBLE"), "0");
  EXPECT_EQ(Stored(2, key, "CIDADE.DISPLAYWIDTH"), "45");
  EXPECT_EQ(Stored(2, key, "CODIGO.VISIBLE"), "<none>");  // only what the user changed
  EXPECT_EQ(Stored(2, key, "NOME.ORDER"), "<none>");
  const int wide = s->grid->Columns()[1]->Width();
  s.reset();

  auto reopened = Screen("grdCfg", "pnl", method);
  EXPECT_EQ(Columns(reopened->grid), (std::vector<std::string>{"CODIGO", "CIDADE"}));
  EXPECT_EQ(reopened->view.FieldByName("CIDADE")->DisplayWidth(), 45);
  EXPECT_EQ(reopened->grid->Columns()[1]->Width(), wide);

  // The dialog lists the hidden field still (to show it again); moving a
  // field and cancelling changes nothing; moving it and pressing OK moves it.
  for (bool accept : {false, true}) {
    cfg_testing::TDialogUser user;
    user.Accept = accept;
    user.Work = [](QTableWidget* t) {
      t->setCurrentCell(cfg_testing::TDialogUser::RowOf(t, "CIDADE"), 0);
      t->window()->findChild<QPushButton*>("Subir")->click();
    };
    reopened->grid->ShowConfigDialog();
    EXPECT_EQ(user.Opened, 1);
    EXPECT_EQ(user.Listed, (std::vector<std::string>{"CODIGO", "NOME", "CIDADE"}));
    EXPECT_EQ(Columns(reopened->grid), (std::vector<std::string>{"CODIGO", "CIDADE"}));
    EXPECT_EQ(Stored(2, key, "CIDADE.ORDER"), accept ? "1" : "<none>") << accept;
    EXPECT_EQ(Stored(2, key, "NOME.ORDER"), accept ? "2" : "<none>") << accept;
    EXPECT_EQ(Stored(2, key, "NOME.VISIBLE"), "0") << accept;
  }
}

// A width the user gave and then emptied in the dialog is no longer the
// user's: the user's level drops it and the field shows its own width again
// (the width the user had given once stayed, the emptied cell ignored).
TEST_F(GridConfig, AWidthEmptiedInTheDialogGivesTheFieldItsOwnWidthBack) {
  const char* method = "QUINTARIS!TESTES.GRADE.CLIENTES";
  const std::string key = std::string(method) + "\\ResultSet";
  auto s = Screen("grdLarg", "pnl", method);
  const int own = s->view.FieldByName("CIDADE")->DisplayWidth();
  const int narrow = s->grid->Columns()[2]->Width();
  for (const char* width : {"45", ""}) {
    SCOPED_TRACE(*width ? width : "emptied");
    cfg_testing::TDialogUser user;
    user.Work = [&](QTableWidget* t) { t->item(cfg_testing::TDialogUser::RowOf(t, "CIDADE"), 3)->setText(width); };
    s->grid->ShowConfigDialog();
    EXPECT_EQ(user.Opened, 1);
    EXPECT_EQ(Stored(2, key, "CIDADE.DISPLAYWIDTH"), *width ? width : "<none>");
    EXPECT_EQ(s->view.FieldByName("CIDADE")->DisplayWidth(), *width ? 45 : own);
  }
  EXPECT_EQ(s->view.FieldByName("CIDADE")->DisplayWidth(), own);
  EXPECT_EQ(s->grid->Columns()[2]->Width(), narrow);
}

// Under a hive others may change, the grid's layout saved by the user and
// its going back to the original raise with the reason the clerk reads (the
// menu's entries show it), not dropped.
TEST_F(GridConfig, SavingOrRevertingTheLayoutUnderARefusedHiveRaisesSayingWhy) {
  auto s = Screen("grdClientes", "pnlClientes");
  Put(0, "X", "A", "1");  // the hive's file
  const std::string file = Path("hive") + "/HKEY_CURRENT_USER";
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  testing::internal::CaptureStderr();  // the refusal is said there too
  ExpectEachRaisesTheRefusal({[&] { s->grid->SaveColumnsConfig(); }, [&] { s->grid->Config().RevertToOriginal(); }},
                             file);
  testing::internal::GetCapturedStderr();
}

// The pass-through method's fields are not in the catalogue: the dialog
// offers those of the structure the grid stored with its configuration.
TEST_F(GridConfig, ThePassThroughGridsDialogOffersTheStoredStructuresFields) {
  orv_testing::TShownMessages shown;
  auto s = Screen("grdDireto", "pnl");
  s->grid->SaveColumnsConfig();
  cfg_testing::TDialogUser user;
  user.Work = [](QTableWidget* t) { cfg_testing::TDialogUser::Hide(t, "C"); };
  s->grid->ShowConfigDialog();
  ASSERT_TRUE(shown.Texts().empty()) << shown.Texts().front();
  EXPECT_EQ(user.Opened, 1);
  EXPECT_EQ(user.Listed, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Columns(s->grid), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Stored(2, std::string(kPassthrough) + "\\ResultSet\\grdDireto", "C.VISIBLE"), "0");
}

// Without the personalisation library in the plug-in folder (the folder the
// object-creation library opens modules from: here one holding only that
// library), "Configura\xE7\xF5es Avan\xE7\x61\x64\x61s" and "Configurar" tell the user
// which library could not be made, in a box of a Portuguese caption, and
// change nothing. In a process of its own, which loads the object-creation
// library from that folder.
std::vector<std::string> g_boxes;
int RecordBox(intptr_t, const char* text, const char* caption, uint32_t style) {
  // The icon first: an error shows the error's (it once showed the information icon).
  g_boxes.push_back(std::string((style & 0xF0) == MB_ICONERROR ? "[error] " : "[other icon] ") +
                    (caption ? caption : "(none)") + ": " + (text ? text : ""));
  return 1;
}

TEST_F(GridConfig, AMissingPersonalisationLibraryIsToldByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = Path("plugins");
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(ORV_BIN_DIR "/yostrel.so", folder + "/yostrel.so");
  ASSERT_TRUE(std::filesystem::exists(ORV_BIN_DIR "/quenmirab.so")) << "the library is built beside the program";
  EXPECT_EXIT(
      {
        setenv("ORV_HOST_PROGRAM", (folder + "/desktop.exe").c_str(), 1);
        g_boxes.clear();
        SetMessageBoxRedirect(RecordBox);
        auto s = Screen("grdDlg", "pnl");
        const std::vector<std::string> before = Columns(s->grid);
        s->grid->TitleMenu()->Items()->Find("Configura\xE7\xF5" "es Avan\xE7" "adas")->Click();
        s->grid->Config().Configure();
        SetMessageBoxRedirect(nullptr);
        for (const std::string& text : g_boxes) std::fprintf(stderr, "box: %s\n", Cp1252ToUtf8(text).c_str());
        const bool named = g_boxes.size() == 2 && g_boxes[0].find("quenmirab") != std::string::npos &&
                           g_boxes[1].find("quenmirab") != std::string::npos && g_boxes[0].rfind("[error] Erro: ", 0) == 0 &&
                           g_boxes[1].rfind("[error] Erro: ", 0) == 0;
        std::fflush(stderr);
        _exit(named && Columns(s->grid) == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "box: \\[error\\] Erro: .*quenmirab");
}

}  // namespace
