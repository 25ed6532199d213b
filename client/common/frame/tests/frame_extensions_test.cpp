// Extension modules, field adapters, custom editors, the stored customisation
// and the personalisation dialog of the method frame, offscreen. The modules
// are the test modules built into the plug-in folder (bin/): two extensions
// of QUINTARIS!TESTES.PEDIDO.* (one gives no handler) and the custom editor
// "TestEditor".
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <fstream>
#include <sys/stat.h>

#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/core/Yostrel.h"
#include "client/common/frame/custom_editors.h"
#include "client/common/frame/frame_extensions.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/tests/lookup_server.h"
#include "client/common/gridex/PalDBGridConfig.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/menus.h"
#include "platform/win/registry.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/host_folder.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"
#include "testing/temp_dir.h"

namespace {

// ExtensionBaseName drops the last dotted part and turns '!' and '.' into '_', so this path looks
// for modules with QUINTARIS_TESTES_PEDIDO in their names. Both extension modules opened below
// carry it, one of them after a leading 'x'.
constexpr char kMethod[] = "QUINTARIS!TESTES.PEDIDO.GRAVAR";

// --- the extension file list ----------------------------------------------------------------------

TEST(ExtensionFiles, NamesMatchTheMethodsBaseAnywhereOrAsTheWholeName) {
  // Case is ignored. The base must be followed by '_' or by the .mfe ending itself: A_M_O is
  // refused in A_M_OX.mfe, where an X follows, and in A_M_O.mfe.old. The shorter base A_M does
  // match that last name, because an underscore comes right after it there.
  const std::vector<std::string> list = {"A_M_O_x.mfe", "xA_M_O_y.mfe", "A_M_O.MFE", "A_M_OX.mfe",
                                         "a_m_o_lower.mfe", "B_M_O_x.mfe", "A_M_O.mfe.old"};
  struct TCase {
    std::string base;
    std::vector<std::string> found;
  } cases[] = {
      {"A_M_O", {"A_M_O_x.mfe", "xA_M_O_y.mfe", "A_M_O.MFE", "a_m_o_lower.mfe"}},
      {"a_m_o", {"A_M_O_x.mfe", "xA_M_O_y.mfe", "A_M_O.MFE", "a_m_o_lower.mfe"}},
      {"B_M_O", {"B_M_O_x.mfe"}},
      {"A_M", {"A_M_O_x.mfe", "xA_M_O_y.mfe", "A_M_O.MFE", "A_M_OX.mfe", "a_m_o_lower.mfe", "A_M_O.mfe.old"}},
      {"C", {}},
  };
  for (const TCase& c : cases) {
    // The entry put in beforehand shows that matches are appended and nothing is cleared. The
    // result tells whether this call found something, not whether the vector holds entries.
    std::vector<std::string> found = {"kept"};
    EXPECT_EQ(MatchExtensionFiles(list, c.base, found), !c.found.empty()) << c.base;
    EXPECT_EQ(std::vector(found.begin() + 1, found.end()), c.found) << c.base;
  }
  // Only the part after the last dot goes, so "A!M.O.T" loses its T. A name without a dot stays
  // whole.
  EXPECT_EQ(ExtensionBaseName("A!M.O.T"), "A_M_O");
  EXPECT_EQ(ExtensionBaseName("A.B.C"), "A_B");
  EXPECT_EQ(ExtensionBaseName("SEMPONTO"), "SEMPONTO");
}

class ExtensionFolder : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The folder of the host program is where modules are looked for, so naming a program in the
    // temporary folder makes that folder the plug-in folder. The program file itself is not
    // created.
    setenv("ORV_HOST_PROGRAM", Path("desktop.exe").c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the process, so a test that runs later would otherwise go on looking
    // in this folder.
    unsetenv("ORV_HOST_PROGRAM");
    TempDirTest::TearDown();
  }
  void Touch(const std::string& name) { std::ofstream(Path(name)) << "x"; }
};

TEST_F(ExtensionFolder, TheListIsThePluginFoldersModulesReadOnce) {
  Touch("A_M_O_um.mfe.so");
  Touch("A_M_O.MFE.so");
  Touch("A_M_O_sem_sufixo.mfe");  // not a module file
  Touch("A-M-O_nome.mfe.so");    // not an identifier
  Touch("Shipdesk.so");
  // What a server keeps in its "apps" folder is never listed, let alone run.
  ASSERT_EQ(mkdir(Path("apps").c_str(), 0700), 0);
  Touch("apps/A_M_O_servidor.mfe.so");
  Touch("apps/A_M_O_servidor.mfe");

  std::vector<std::string> found;
  EXPECT_TRUE(FindExtensionFiles("A_M_O", found));
  // The .so ending is taken off and the letter case of the rest is kept. The order is that of the
  // bytes: '.' (0x2E) comes before '_' (0x5F), so A_M_O.MFE precedes A_M_O_um.mfe.
  EXPECT_EQ(found, (std::vector<std::string>{"A_M_O.MFE", "A_M_O_um.mfe"}));
  // A module added while the process runs is seen after a restart only.
  Touch("A_M_O_dois.mfe.so");
  // Matches are added to what the vector holds, so it is emptied to let the second answer stand
  // alone.
  found.clear();
  FindExtensionFiles("A_M_O", found);
  EXPECT_EQ(found, (std::vector<std::string>{"A_M_O.MFE", "A_M_O_um.mfe"}));
}

TEST(ExtensionModules, OpenOnlyByIdentifierFromThePluginFolder) {
  setenv("ORV_HOST_PROGRAM", SharedHostProgram(ORV_BIN_DIR, "desktop.exe").c_str(), 1);
  const TGUID id = IMethodFrameExtension::IID;
  EXPECT_TRUE(CreateObjectFromFile("QUINTARIS_TESTES_PEDIDO_log.mfe", id, id));
  // Some of these lead to the very module opened just above, by a path or by its full file name,
  // so it is the form of the name that is refused and not an absent file. The others have nothing
  // before the ending, or a hyphen, which an identifier cannot hold.
  for (const char* bad : {"../bin/QUINTARIS_TESTES_PEDIDO_log.mfe", ORV_BIN_DIR "/QUINTARIS_TESTES_PEDIDO_log.mfe",
                          "QUINTARIS_TESTES_PEDIDO_log.mfe.so", "apps/QUINTARIS_TESTES_PEDIDO_log.mfe", ".mfe",
                          "QUINTARIS-TESTES.mfe"})
    EXPECT_FALSE(CreateObjectFromFile(bad, id, id)) << bad;
  unsetenv("ORV_HOST_PROGRAM");
}

// --- a frame with extensions ----------------------------------------------------------------------

// The log of what a test extension module's handler was called with.
struct TModuleLog {
  // RTLD_NOLOAD gives a handle only if the module is already in the process. A handle therefore
  // proves that the frame opened it, and this object must be made after the frame is bound. It
  // also adds a reference, which the destructor gives back, so the log stays readable meanwhile.
  explicit TModuleLog(const char* module) {
    handle = dlopen((std::string(ORV_BIN_DIR "/") + module + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return;
    read = reinterpret_cast<const char* (*)()>(dlsym(handle, "FrameTestExtensionLog"));
    clear = reinterpret_cast<void (*)()>(dlsym(handle, "FrameTestExtensionClear"));
  }
  ~TModuleLog() {
    if (handle) dlclose(handle);
  }
  std::string Text() const { return read ? read() : "<not loaded>"; }
  void* handle = nullptr;
  const char* (*read)() = nullptr;
  // Null while the module is not in the process. Text() copes with that, but a call through this
  // pointer does not, so the tests assert the handle first.
  void (*clear)() = nullptr;
};

// One column of a test recordset, copied by Rows() into a symbol definition. The defaults let a
// plain column give just its name, type and size.
struct TSym {
  const char* Name;
  char Type;
  uint16_t Size;
  uint8_t Kind = 0;
  const char* VisibleCondition = "";
  const char* Options = "";
  const char* Lookup = "";
  const char* LookupParts = "";  // key;list;code;method
};

// Builds a recordset of a single row, whose values stand in the order of the symbols. Order is
// numbered from 0 in that same order. The structure name matters to the stored customisation of a
// view whose method is named with its server.
std::unique_ptr<TorvRecordset> Rows(const std::vector<TSym>& symbols, const std::vector<Variant>& row,
                                    const std::string& structure = "") {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = structure;
  int order = 0;
  for (const TSym& s : symbols) {
    TORVSymbolDef* d = AddTestField(*defs, {s.Name, s.Type, s.Size, 0, 0x01});
    d->EditorKind = s.Kind;
    d->VisibleCondition = s.VisibleCondition;
    d->OptionLines = s.Options;
    d->Lookup = s.Lookup;
    d->LookupFields = s.LookupParts;
    d->Order = order++;
  }
  return LocalRecordset(std::move(defs), {row});
}

// A view over rows in memory that answers a method's path (as a view of the
// server's method does), without asking the catalogue for it.
class TPathView : public TorvMethodView {
public:
  void SetPath(const std::string& path) {
    transaction_ = path;
  }
};

// A frame on a shown screen form whose site hands out the settings store.
struct TScreen {
  cfg_testing::TScreenForm form;
  TorvMethodFrame* frame;
  TPathView view;
  // Opens the view and shows the form but does not bind them, so that a test can change the site,
  // the configuration name or the way editors load before the frame is built. Without a method the
  // view gets no path.
  explicit TScreen(std::unique_ptr<TorvRecordset> rows, const std::string& method = "") {
    form.SetBounds(0, 0, 700, 500);
    frame = new TorvMethodFrame(&form);
    frame->SetName("mf");
    frame->SetParent(&form);
    frame->SetBounds(0, 0, 700, 500);
    view.AssignRecordset(std::move(rows));
    if (!method.empty()) view.SetPath(method);
    view.Open();
    form.Show();
    orv_testing::ProcessEvents();
  }
  // The view type goes first because giving the frame its view builds the controls. Queued work is
  // then run as well; a test that has to see the state before that makes the two calls itself.
  void Bind() {
    frame->SetViewType(vtFields);
    frame->SetMethodView(&view);
    orv_testing::ProcessEvents();
  }
  // Members are destroyed in reverse order, so the view goes before the form that carries the
  // frame. Unbinding here keeps the frame from being left with a view that no longer exists.
  ~TScreen() { frame->SetMethodView(nullptr); }
};

// QTD depends on a condition that holds at the start, as CODIGO is 5, so its editor is there once
// the frame is built.
std::unique_ptr<TorvRecordset> OrderRows() {
  return Rows({{"CODIGO", 'N', 10}, {"OBS", 'A', 40}, {"QTD", 'N', 10, 0, "CODIGO > 0"}},
              {Variant(5), Variant("nada"), Variant(1)});
}

class FrameExtensions : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The registry is kept in a folder of the test, so that what Put() or the dialog writes is
    // found by the frame there.
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
  }
};

TEST_F(FrameExtensions, TheHandlerSeesDescribeChangedApplyAndReady) {
  TScreen s(OrderRows(), kMethod);
  s.Bind();
  ASSERT_TRUE(s.frame->Built());
  // Made after Bind(), since these objects attach to modules already in the process and do not
  // load them.
  TModuleLog log("QUINTARIS_TESTES_PEDIDO_log.mfe"), nil("xQUINTARIS_TESTES_PEDIDO_nil.mfe");
  ASSERT_TRUE(log.handle) << "the extension module was not opened";
  ASSERT_TRUE(nil.handle) << "a module whose name has characters before the base is opened too";
  // The module without a handler was asked and added nothing.
  EXPECT_NE(nil.Text().find(std::string("handler ") + kMethod), std::string::npos) << nil.Text();
  // Two modules were opened, but the one that gives no handler leaves no entry in the list.
  ASSERT_EQ(s.frame->Extensions().Handlers().size(), 1u);

  const std::string built = log.Text();
  // The 3 is the number of fields in OrderRows(). Both positions are taken so that their order can
  // be compared below.
  const size_t ready = built.find("ready 3\n"), describe = built.find("describe CODIGO\n");
  EXPECT_NE(built.find(std::string("handler ") + kMethod + "\n"), std::string::npos) << built;
  ASSERT_NE(ready, std::string::npos) << built;
  ASSERT_NE(describe, std::string::npos) << built;
  EXPECT_LT(ready, describe) << "the frame is ready before its fields are described";
  EXPECT_NE(built.find("describe OBS\n"), std::string::npos);
  EXPECT_NE(built.find("describe QTD\n"), std::string::npos);

  // The descriptions as the handler left them: a new caption; CODIGO hidden;
  // QTD kept visible, as its condition decides.
  EXPECT_EQ(s.frame->FindField("OBS")->Info.Caption, "Observa\xE7\xE3o externa");
  // A field the handler hides gets no editor at all, while it keeps its description in the frame.
  EXPECT_FALSE(s.frame->FindField("CODIGO")->Info.Visible);
  EXPECT_TRUE(s.frame->FindField("QTD")->Info.Visible);
  EXPECT_FALSE(s.frame->EditorOf("CODIGO"));
  EXPECT_TRUE(s.frame->EditorOf("QTD"));

  // Emptied so that the lines looked for next can come only from the change and the apply, not
  // from the building of the frame.
  log.clear();
  s.view.FieldByName("QTD")->SetValue(Variant(7));
  EXPECT_NE(log.Text().find("changed QTD=7\n"), std::string::npos) << log.Text();
  s.frame->ApplyChanges();
  EXPECT_NE(log.Text().find("apply QTD=7\n"), std::string::npos) << log.Text();
  EXPECT_EQ(s.view.FieldByName("QTD")->AsInteger(), 7);
}

// A frame left inactive still takes its extensions (and the stored
// customisation) when its view opens again: activated later, it has them.
TEST_F(FrameExtensions, AnInactiveFrameTakesItsExtensionsWhenItsViewOpens) {
  TScreen s(OrderRows(), kMethod);
  s.Bind();
  TModuleLog log("QUINTARIS_TESTES_PEDIDO_log.mfe");
  ASSERT_TRUE(log.handle);
  s.frame->SetActive(false);
  log.clear();
  s.view.Close();
  s.view.Open();
  EXPECT_FALSE(s.frame->Active());
  const std::string loaded = log.Text();
  EXPECT_NE(loaded.find(std::string("handler ") + kMethod + "\n"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("ready 3\n"), std::string::npos) << loaded;
  // Loading again replaces the handlers. Were they added to those of the first build, there would
  // be two here.
  ASSERT_EQ(s.frame->Extensions().Handlers().size(), 1u);
  // Activated, it builds with them (and loads them once more, as every build does).
  log.clear();
  s.frame->SetActive(true);
  EXPECT_TRUE(s.frame->Built());
  EXPECT_EQ(s.frame->FindField("OBS")->Info.Caption, "Observa\xE7\xE3o externa");
  EXPECT_NE(log.Text().find("describe OBS\n"), std::string::npos);
}

TEST_F(FrameExtensions, AViewOfAnotherMethodLoadsNoExtension) {
  TScreen s(OrderRows(), "QUINTARIS!TESTES.OUTRO.GRAVAR");
  s.Bind();
  EXPECT_TRUE(s.frame->Extensions().Handlers().empty());
  // "Obs" is what the frame makes of the field name OBS by itself; the test extension would have
  // put its own caption there.
  EXPECT_EQ(s.frame->FindField("OBS")->Info.Caption, "Obs");
}

// --- the stored customisation ---------------------------------------------------------------------

int g_boxes = 0;
std::string g_box_text;
// Takes the place of the message box: it counts the calls, keeps the text and answers OK so that
// the caller goes on. The text is converted from code page 1252, which is why the expected message
// is written with UTF-8 bytes while the field texts here use single bytes.
int RecordBox(intptr_t, const char* text, const char* caption, uint32_t) {
  ++g_boxes;
  g_box_text = Cp1252ToUtf8(std::string(caption ? caption : "") + ": " + (text ? text : ""));
  return IDOK;
}

// Writes one setting under the key of kMethod, creating the key if needed; it has to be called
// before the frame is bound. A failed ASSERT leaves only this function: the test is marked as
// failed but runs on.
void Put(const std::string& name, const std::string& value) {
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(std::string("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\") + kMethod, true));
  r.WriteString(name, value);
}

TEST_F(FrameExtensions, TheStoredCustomisationChangesFieldsCompactModeAndNamesFurtherExtensions) {
  Put("CODIGO.FIELDLABEL", "N\xFAmero");
  Put("OBS.VISIBLE", "0");
  // Without a field name in front, the setting is one of the frame as a whole; the two above are
  // of the form FIELD.SETTING.
  Put("COMPACTMODE", "1");
  // A module that is no frame extension, named by the customisation: told, and the rest loads.
  Put("_EXTENSION", "TestEditor; NaoExiste");
  g_boxes = 0;
  SetMessageBoxRedirect(RecordBox);
  TScreen s(OrderRows(), kMethod);
  s.Bind();
  SetMessageBoxRedirect(nullptr);
  // Two names were given but one box is shown: TestEditor is there and is not a frame extension,
  // while NaoExiste has no module and is passed over without a word.
  EXPECT_EQ(g_boxes, 1);
  EXPECT_EQ(g_box_text, "Error: Extens\xC3\xA3o ( TestEditor.mfe ) n\xC3\xA3o pode ser carregada !");
  EXPECT_TRUE(s.frame->Compact());
  EXPECT_EQ(s.view.FieldByName("CODIGO")->DisplayLabel(), "N\xFAmero");
  EXPECT_FALSE(s.view.FieldByName("OBS")->Visible);
  EXPECT_FALSE(s.frame->EditorOf("OBS"));
  // The handler found through the method's own name is still loaded, beside the failed one.
  EXPECT_EQ(s.frame->Extensions().Handlers().size(), 1u);
}

TEST_F(FrameExtensions, WithoutAStoreTheFrameKeepsItsSettingsAndExtensionsStillRun) {
  TScreen s(OrderRows(), kMethod);
  // Changed before Bind(), because the frame asks its site for the store while it is being built.
  s.form.site->WithStore = false;
  s.Bind();
  EXPECT_FALSE(s.frame->Compact());
  EXPECT_EQ(s.frame->Extensions().Handlers().size(), 1u);
}

// --- the personalisation dialog -------------------------------------------------------------------

class TDialogStandIn : public IPersonalizationDialog, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPersonalizationDialog)
  ORV_IMPLEMENT_IUNKNOWN_END(IPersonalizationDialog)
  bool Execute(const char* config_name, const char* method_path, uint8_t option, ISettingsStore* store,
               const char* text, IInterface* field, int32_t, bool compact, int32_t, TStringList* list, int32_t,
               int32_t, int32_t, int32_t) override {
    // Flattens the arguments into one string, parted by '|', so a whole call can be compared at
    // once. A '-' stands for a null pointer and an empty part for an empty text, so the two can be
    // told apart.
    ComPtr<IString> name = field ? Supports<IString>(ComPtr<IInterface>(field)) : nullptr;
    Calls.push_back(std::string(config_name) + "|" + method_path + "|" + std::to_string(option) + "|" +
                    (store ? "store" : "-") + "|" + text + "|" + (name ? IStringToStr(name) : "-") + "|" +
                    (compact ? "compact" : "normal") + "|" + (list ? "list" : "-"));
    return Answer;
  }
  std::vector<std::string> Calls;
  // What Execute returns. True reports a change, on which the frame builds itself again.
  bool Answer = true;
};

TEST_F(FrameExtensions, ConfigurarOpensTheDialogAndAChangeRebuildsTheFrame) {
  ComPtr<TDialogStandIn> dialog(new TDialogStandIn);
  // The factory is shared by the process and the one set next refers to a local of this test, so
  // the former one is kept here and put back at the end.
  auto keep = TFrameExtensions::DialogFactory();
  TFrameExtensions::DialogFactory() = [&] { return ComPtr<IPersonalizationDialog>(dialog.get()); };
  TScreen s(OrderRows(), "QUINTARIS!TESTES.OUTRO.GRAVAR");
  s.Bind();
  s.frame->Extensions().ConfigName = "Dialogo";
  TControl* before = s.frame->EditorOf("OBS");
  s.frame->ShowConfigDialog();
  ASSERT_EQ(dialog->Calls.size(), 1u);
  // The two empty parts after "store" are the text and the field's name. The latter means that an
  // object was passed whose string is empty; had there been none, a '-' would stand there.
  EXPECT_EQ(dialog->Calls[0], "Dialogo|QUINTARIS!TESTES.OUTRO.GRAVAR|1|store|||normal|list");
  EXPECT_EQ(s.frame->EditorOf("OBS"), before) << "rebuilt through a posted message, not at once";
  orv_testing::ProcessEvents();
  EXPECT_TRUE(s.frame->Built());
  EXPECT_NE(s.frame->EditorOf("OBS"), nullptr);

  // No store: no dialog.
  s.form.site->WithStore = false;
  s.frame->ShowConfigDialog();
  EXPECT_EQ(dialog->Calls.size(), 1u);
  TFrameExtensions::DialogFactory() = keep;
}

// The personalisation library of the plug-in folder through "Configurar...":
// the user hides a field; the frame, built again, leaves it out, and so does
// the frame of a screen opened again. A view of a method named with its
// server ("SRV1:...") keeps its customisation under the rows' structure name:
// the dialog writes there too.
TEST_F(FrameExtensions, ConfigurarOpensThePersonalisationLibraryAndAHiddenFieldStaysHidden) {
  const std::string method = "QUINTARIS!TESTES.GRADE.CLIENTES";
  struct TCase {
    std::string structure, path;
  } cases[] = {{"", method}, {method, "SRV1:" + method}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    // A recordset is moved into the view that takes it, so each of the two screens needs one of
    // its own.
    auto rows = [&] {
      return Rows({{"CODIGO", 'N', 10}, {"NOME", 'A', 40}, {"CIDADE", 'A', 30}},
                  {Variant(1), Variant("Ana"), Variant("Natal")}, c.structure);
    };
    {
      // The first screen lives in a block of its own, so it is gone before the registry is read
      // and the second screen opened. What that one shows can come only from the stored setting.
      TScreen s(rows(), c.path);
      s.form.document->HostWindow = ComPtr<IWindow>(new orv_testing::TFakeWindow);  // its menu needs the host
      s.Bind();
      ASSERT_NE(s.frame->EditorOf("NOME"), nullptr);
      cfg_testing::TDialogUser user;
      // Set before the click, because the dialog opens and closes within it: the counts are
      // checked right after the click returns.
      user.Work = [](QTableWidget* t) { cfg_testing::TDialogUser::Hide(t, "NOME"); };
      TMenuItem menu;
      FrameFillContextMenu(s.frame, &menu);
      ASSERT_TRUE(menu.Find("Configurar..."));
      {
        // An error told in a box, such as a library that does not open, is caught here and its
        // text becomes the failure message.
        orv_testing::TShownMessages shown;
        menu.Find("Configurar...")->Click();
        ASSERT_TRUE(shown.Texts().empty()) << shown.Texts().front();
      }
      EXPECT_EQ(user.Opened, 1);
      EXPECT_EQ(user.Listed, (std::vector<std::string>{"CODIGO", "NOME", "CIDADE"}));
      // The frame is built again through the message it posts to itself.
      TControl* before = s.frame->EditorOf("NOME");
      // The field is now hidden, so its editor becomes null in the end. The wait therefore does
      // not depend on a new control getting another address than the old one.
      ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return s.frame->EditorOf("NOME") != before; }, 60000));
      EXPECT_TRUE(s.frame->Built());
      EXPECT_EQ(s.frame->EditorOf("NOME"), nullptr);
      EXPECT_NE(s.frame->EditorOf("CIDADE"), nullptr);
    }
    TRegistry r;
    // Opened without leave to create, so the test stops here if the dialog wrote under another
    // key. Both cases expect the same key, without the "SRV1:" prefix.
    ASSERT_TRUE(r.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\" + method, false));
    EXPECT_EQ(r.ReadString("NOME.VISIBLE"), "0");
    TScreen again(rows(), c.path);
    again.Bind();
    EXPECT_EQ(again.frame->EditorOf("NOME"), nullptr);
    EXPECT_NE(again.frame->EditorOf("CODIGO"), nullptr);
    r.DeleteValue("NOME.VISIBLE");  // the next case starts from the original
  }
}

// --- field adapters -------------------------------------------------------------------------------

TEST(FieldAdapters, DescriptionSettersChangeTheCopyAndAConditionKeepsAFieldVisible) {
  // A description with no data-set field behind it. While VisibleCondition has a text,
  // SetVisible(false) has no effect; with the condition emptied it hides the field, and setting a
  // new condition shows it again.
  TFieldInfo info;
  info.Name = "QTD";
  info.Visible = true;
  info.VisibleCondition = "CODIGO > 0";
  ComPtr<TFieldAdapter> a(new TFieldAdapter(nullptr, info));
  a->SetVisible(false);
  EXPECT_TRUE(a->GetVisible()) << "a field with a visibility condition stays governed by it";
  a->SetVisibleCondition(u"");
  a->SetVisible(false);
  EXPECT_FALSE(a->GetVisible());
  a->SetVisibleCondition(u"QTD > 1");
  EXPECT_TRUE(a->GetVisible()) << "a new condition makes the field visible";
  a->SetCaption(u"Quantidade m\u00EDnima");
  a->SetEditorKind(6);
  a->SetSpareFlag2(true);
  std::u16string caption;
  a->GetCaption(caption);
  EXPECT_EQ(caption, u"Quantidade m\u00EDnima");
  const TFieldInfo out = a->GetFieldInfo();
  EXPECT_EQ(out.Caption, "Quantidade m\xEDnima");
  EXPECT_EQ(out.EditorKind, 6);
  EXPECT_TRUE(out.SpareFlag2);
  EXPECT_EQ(info.Caption, "") << "the frame's description is not touched";
  // No data-set field: the value operations have nothing to act on.
  try {
    a->GetAsInteger();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field QTD not found");
  }
}

TEST(FieldAdapters, FieldsAdapterFindsFieldsWithoutRegardToCaseAndValuesPassThrough) {
  TorvMethodView view;
  view.AssignRecordset(LocalRecordset({{"CODIGO", 'N', 10, 0, 0x01}, {"VALOR", 'M', 12, 2, 0x01},
                                       {"NOME", 'A', 20, 0, 0x01}},
                                      {{Variant(1), Variant(2.5), Variant("Jo\xE3o")}}));
  view.Open();
  // The setters write straight into the view's row, which therefore has to be in Edit.
  view.Edit();
  // The vector owns the entries and the adapter is given bare pointers. Declared before the
  // adapter, it is destroyed after it. An entry carries just a name here; the values come from the
  // view.
  std::vector<std::unique_ptr<TorvField>> entries;
  std::vector<TorvField*> list;
  for (const char* name : {"CODIGO", "VALOR", "NOME"}) {
    entries.push_back(std::make_unique<TorvField>());
    entries.back()->Info.Name = name;
    list.push_back(entries.back().get());
  }
  ComPtr<IFieldsAdapter> fields(new TFieldsAdapter(&view, list));
  EXPECT_EQ(fields->GetCount(), 3);
  ComPtr<IFieldAdapter> codigo, valor, nome;
  fields->FieldByName(u"codigo", codigo);
  ASSERT_TRUE(codigo);
  std::u16string name;
  codigo->GetFieldName(name);
  EXPECT_EQ(name, u"CODIGO");
  EXPECT_EQ(codigo->GetAsInteger(), 1);
  codigo->SetAsInteger(42);
  EXPECT_EQ(view.FieldByName("CODIGO")->AsInteger(), 42);
  fields->GetField(1, valor);
  // Currency passes as a whole number of ten-thousandths: 2.5 is 25000. Writing 123456 stores
  // 12.3456, so the column's two decimals do not round it.
  EXPECT_EQ(valor->GetAsCurrency(), 25000);
  valor->SetAsCurrency(123456);  // 12,3456
  EXPECT_DOUBLE_EQ(view.FieldByName("VALOR")->AsFloat(), 12.3456);
  fields->FieldByName(u"Nome", nome);
  std::u16string text;
  nome->GetAsString(text);
  EXPECT_EQ(text, u"Jo\u00E3o");
  nome->SetAsString(u"Conce\u00E7\u00E3o");
  EXPECT_EQ(view.FieldByName("NOME")->AsString(), "Conce\xE7\xE3o");
  // An unknown name raises an error and does not just leave the pointer null, so callers have no
  // null result to test for.
  try {
    ComPtr<IFieldAdapter> none;
    fields->FieldByName(u"PESO", none);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field PESO not found");
  }
}

// --- custom editors -------------------------------------------------------------------------------

TEST(CustomEditors, TheContainerIsAtLeastItsMinimumHighAndFollowsATallerControl) {
  TForm form(nullptr);
  auto* container = new TCustomEditorContainter(&form);
  container->SetParent(&form);
  EXPECT_EQ(container->MinHeight, 300);
  // Shows that SetControl puts the minimum back to 300. The 100-high control then gives a
  // container of 300, as the minimum wins, and the 500-high one gives 500.
  container->MinHeight = 0;
  auto* small = new TWinControl(&form);
  small->SetBounds(0, 0, 100, 100);
  container->SetControl(small);
  EXPECT_EQ(container->MinHeight, 300);
  EXPECT_EQ(container->Height(), 300);
  EXPECT_EQ(small->Parent(), container);
  EXPECT_EQ(small->Align(), alClient);
  auto* tall = new TWinControl(&form);
  tall->SetBounds(0, 0, 100, 500);
  container->SetControl(tall);
  EXPECT_EQ(container->Height(), 500);
  delete tall;
  EXPECT_EQ(container->Control(), nullptr) << "a freed control is forgotten";
}

// An item makes its control on the first GetControl and returns the same one afterwards. When that
// control is freed from outside or cleared, the item forgets it, and the next GetControl calls the
// factory again. With no OnCreateEditor set, the call raises an error.
TEST(CustomEditors, ItemsAreFoundByFieldNameAndMakeTheirControlOnce) {
  TForm form(nullptr);
  TCustomEditors editors;
  TCustomEditorItem* item = editors.Add();
  item->FieldName = "Obs";
  EXPECT_EQ(editors.FindByFieldName("OBS"), item);
  EXPECT_EQ(editors.FindByFieldName("NOME"), nullptr);
  try {
    item->GetControl(&form);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can not create custom editor for field Obs");
  }
  int made = 0;
  item->OnCreateEditor = [&](TCustomEditorItem*, TWinControl* parent, TControl*& control) {
    ++made;
    control = new TWinControl(parent);
  };
  TControl* first = item->GetControl(&form);
  EXPECT_EQ(item->GetControl(&form), first);
  EXPECT_EQ(made, 1);
  // The item has to notice this by itself, as nothing tells it; otherwise the next GetControl
  // would return a freed control.
  delete first;  // its parent freed it
  EXPECT_EQ(item->Control(), nullptr);
  item->GetControl(&form);
  EXPECT_EQ(made, 2);
  editors.ClearControls();
  EXPECT_EQ(item->Control(), nullptr);
  // Not a document: takes part in layout only.
  item->Apply();
}

TEST_F(FrameExtensions, ACustomEditorModuleShowsTheFieldAndItsValueComesBackOnApply) {
  TScreen s(Rows({{"NOME", 'A', 20}, {"OBS", 'A', 200, 10, "", "LIBNAME=TestEditor"}},
                 {Variant("Ana"), Variant("Fr\xE1gil")}));
  // Has to be set before Bind(), which creates the editors.
  s.frame->Extensions().AsyncEditorLoads = false;  // opened at once, as a frame of synchronous lists does
  s.Bind();
  ASSERT_EQ(s.frame->Extensions().CustomEditors.Count(), 1);
  TCustomEditorItem* item = s.frame->Extensions().CustomEditors.FindByFieldName("obs");
  ASSERT_TRUE(item);
  // The option holds just a name, and the .mfe ending is added to it. The option name LIBNAME is
  // read from the column's option lines.
  EXPECT_EQ(item->Link, "TestEditor.mfe");
  EXPECT_TRUE(s.frame->FindField("OBS")->Info.HasCustomEditor);
  // The container takes the whole place of the field, so the frame draws no label for it.
  EXPECT_FALSE(s.frame->FindField("OBS")->Info.HasLabel);
  auto* container = dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("OBS"));
  ASSERT_TRUE(container);
  EXPECT_GE(container->Height(), 300);
  auto* document = dynamic_cast<TdmDocument*>(container->Control());
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->Document());
  ComPtr<ICustomEditorData> data = item->EditorData();
  ASSERT_TRUE(data);

  // The editor holds the field's value...
  TStringStream shown;
  // SaveData writes out what the editor holds, so reading the stream shows what the field's value
  // became inside the module.
  data->SaveData("A", StreamToIStream(&shown, false).get());
  EXPECT_EQ(shown.DataString(), "Fr\xE1gil");
  // ...and what it holds when changes are applied goes into the field.
  TStringStream typed("Fr\xE1gil, n\xE3o empilhar");
  // Puts text into the editor as if it had been typed. ApplyChanges then fetches it into the
  // field.
  data->LoadData("A", StreamToIStream(&typed, false).get());
  s.frame->ApplyChanges();
  EXPECT_EQ(s.view.FieldByName("OBS")->AsString(), "Fr\xE1gil, n\xE3o empilhar");
  EXPECT_EQ(s.view.FieldByName("NOME")->AsString(), "Ana");

  // Another record: the editor shows its value.
  s.view.Append();
  s.view.FieldByName("OBS")->SetAsString("Vidro");
  s.view.Post();
  // Moving away and back makes the frame load the record as a new current one, with the value it
  // was posted with.
  s.view.First();
  s.view.Last();
  // A fresh stream, since the earlier one still holds the first record's text.
  TStringStream again;
  data->SaveData("A", StreamToIStream(&again, false).get());
  EXPECT_EQ(again.DataString(), "Vidro");
}

std::unique_ptr<TorvRecordset> EditorRows() {
  return Rows({{"NOME", 'A', 20}, {"OBS", 'A', 200, 10, "", "LIBNAME=TestEditor"}},
              {Variant("Ana"), Variant("Fr\xE1gil")});
}

TEST_F(FrameExtensions, ACustomEditorModuleOpensInTheBackgroundAndArrivesInItsContainer) {
  TScreen s(EditorRows());
  // Bind() is not used because it runs the queued messages, and the load could then be over before
  // the pending state is looked at.
  s.frame->SetViewType(vtFields);
  s.frame->SetMethodView(&s.view);
  auto* container = dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("OBS"));
  ASSERT_TRUE(container);
  auto* document = dynamic_cast<TdmDocument*>(container->Control());
  ASSERT_TRUE(document) << "the container stands in the layout at once";
  EXPECT_EQ(s.frame->Extensions().PendingEditorLoads(), 1);
  EXPECT_FALSE(document->Document()) << "the module is still being opened";
  // The end of a load comes in through the message loop, so the messages have to be run for the
  // count to fall to 0.
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return s.frame->Extensions().PendingEditorLoads() == 0; }, 5000));
  ASSERT_TRUE(document->Document());
  ComPtr<ICustomEditorData> data = s.frame->Extensions().CustomEditors.FindByFieldName("OBS")->EditorData();
  ASSERT_TRUE(data);
  TStringStream shown;
  data->SaveData("A", StreamToIStream(&shown, false).get());
  EXPECT_EQ(shown.DataString(), "Fr\xE1gil");
}

TEST_F(FrameExtensions, AnEditorModuleOpenedForAContainerGoneMeanwhileIsDropped) {
  TScreen s(EditorRows());
  s.frame->SetViewType(vtFields);
  s.frame->SetMethodView(&s.view);
  ASSERT_EQ(s.frame->Extensions().PendingEditorLoads(), 1);
  // QPointer turns null when its object is destroyed, so the check below can tell that the
  // document went without touching freed memory.
  QPointer<TdmDocument> first =
      dynamic_cast<TdmDocument*>(dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("OBS"))->Control());
  s.frame->SetMethodView(nullptr);  // the controls go
  EXPECT_TRUE(first.isNull());
  // The load still ends and is counted down although its container is gone; a count that stuck
  // would make this wait run out.
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return s.frame->Extensions().PendingEditorLoads() == 0; }, 5000));
  EXPECT_TRUE(s.frame->Extensions().Handlers().empty());

  // A frame that goes altogether cancels its openings: their ends never reach it.
  auto* other = new TorvMethodFrame(&s.form);
  other->SetParent(&s.form);
  other->SetBounds(0, 0, 300, 300);
  TPathView view;
  view.AssignRecordset(EditorRows());
  view.Open();
  other->SetViewType(vtFields);
  other->SetMethodView(&view);
  ASSERT_EQ(other->Extensions().PendingEditorLoads(), 1);
  // Deleted while its load is pending. The rounds of events that follow give a late end the time
  // to arrive. There is nothing to compare afterwards: an end that reached the deleted frame would
  // show as a crash.
  delete other;
  orv_testing::ProcessEvents();
  for (int i = 0; i < 20; ++i) orv_testing::ProcessEvents();
}

// The pixels of a rectangle of a picture that `pixel` picks.
template <typename TPick>
int CountIn(const QImage& img, const QRect& r, TPick pixel) {
  // Both loops include the last row and column, as QRect's bottom() and right() lie inside the
  // rectangle. They are cut to the picture, so a rectangle that sticks out just counts fewer
  // pixels. The pick's true adds 1.
  int n = 0;
  for (int y = std::max(0, r.top()); y <= r.bottom() && y < img.height(); ++y)
    for (int x = std::max(0, r.left()); x <= r.right() && x < img.width(); ++x) n += pixel(img.pixelColor(x, y));
  return n;
}

// A module whose editor raises for a field, opened in the background (the
// loading library's queued call reaches the frame with nothing of ours above
// it) or at once: the failed load is told in a box naming the field, and the
// field keeps its place: its caption, and where the editor would be, the
// error sign and the reason (it once left nothing there, no caption either).
// The screen goes on: another field's editor from the same module arrives.
TEST_F(FrameExtensions, AnEditorThatFailsIsToldAndItsFieldShowsTheSignAndTheReason) {
  for (const bool async : {true, false}) {
    SCOPED_TRACE(async ? "in the background" : "at once");
    orv_testing::TShownMessages shown;
    TScreen s(Rows({{"FALHA", 'A', 200, 10, "", "LIBNAME=TestEditor"}, {"OBS", 'A', 200, 10, "", "LIBNAME=TestEditor"}},
                   {Variant("x"), Variant("Fr\xE1gil")}));
    // Set before the view is given, for that call starts the loads.
    s.frame->Extensions().AsyncEditorLoads = async;
    s.frame->SetViewType(vtFields);
    s.frame->SetMethodView(&s.view);
    // With loading at once nothing is pending by now and the wait ends immediately, so the same
    // lines serve both rounds.
    ASSERT_TRUE(
        Application().ProcessMessagesUntil([&] { return s.frame->Extensions().PendingEditorLoads() == 0; }, 60000));
    orv_testing::ProcessEvents();
    const std::string caption = s.frame->FindField("FALHA")->Info.Caption;
    // The literal is split after \xF4 because a hex escape takes in as many hex digits as follow:
    // the 'd' and 'e' of "de" would become part of it. The list has one entry, so the failure is
    // told once and OBS causes no box.
    EXPECT_EQ(shown.Texts(), std::vector<std::string>{"O editor do campo " + caption +
                                                      " (TestEditor.mfe) n\xE3o p\xF4" "de ser carregado:\r\n"
                                                      "O editor de teste recusa FALHA"});
    auto* failed = dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("FALHA"));
    ASSERT_TRUE(failed);
    // The document made for the module stays in the container although nothing was loaded into it.
    // It has to be hidden, as it fills the same area as the caption and the reason.
    auto* empty = dynamic_cast<TdmDocument*>(failed->Control());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->Document());
    EXPECT_FALSE(empty->isVisible()) << "the empty document covers what is told";
    ASSERT_TRUE(failed->FailureCaption());
    EXPECT_EQ(failed->FailureCaption()->Caption(), caption);
    EXPECT_TRUE(failed->FailureCaption()->isVisible());
    EXPECT_EQ(failed->FailureReason(), "O editor de teste recusa FALHA");
    EXPECT_TRUE(failed->isVisible());
    EXPECT_GE(failed->Height(), 60) << "no room for what is told";
    auto* other = dynamic_cast<TdmDocument*>(dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("OBS"))->Control());
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->Document());
    EXPECT_FALSE(dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("OBS"))->FailureCaption());
    // The field grew as it failed: the frame lays out again (a moment later,
    // once for all that changed), and the fields under it move down.
    const TControl* under = s.frame->EditorOf("OBS");
    // The new layout is queued, so its result is waited for: the top of OBS must reach the bottom
    // edge of the failed field, such as 110 for a field at 10 with a height of 100.
    ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return under->Top() >= failed->Top() + failed->Height(); }, 60000))
        << "the field under the failed one stays over it";

    // As drawn: the caption's letters at the top, under them the sign's red
    // and the reason's letters beside it.
    const QImage img = s.form.grab().toImage();
    if (const char* keep = std::getenv("ORV_KEEP_SCREENSHOT_EDITOR")) img.save(keep);  // for a look
    // The picture is of the whole form, so the container's corner is first turned into form
    // coordinates.
    const QPoint at = failed->mapTo(&s.form, QPoint(0, 0));
    const QRect caption_line(at.x(), at.y(), failed->Width(), failed->FailureCaption()->Height() + 2);
    // One pixel row is left free between the two areas. With a caption 15 high, the caption area
    // covers rows 0 to 16 and the lower one starts at row 18.
    const int below = at.y() + failed->FailureCaption()->Height() + 3;
    const QRect sign(at.x(), below, 20, 20), reason(at.x() + 20, below, failed->Width() - 20, 40);
    // Pure red has a qGray of 87, so it passes as dark too. This is why the reason's rectangle
    // starts 20 pixels in, beside the sign: the sign's pixels must not be counted as letters.
    auto dark = [](const QColor& c) { return qGray(c.rgb()) < 110; };
    auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
    EXPECT_GT(CountIn(img, caption_line, dark), 10) << "no caption";
    EXPECT_GT(CountIn(img, sign, red), 20) << "no error sign";
    EXPECT_GT(CountIn(img, reason, dark), 50) << "no reason";
  }
}

TEST_F(FrameExtensions, AFieldWhoseLibraryHasNoModuleGetsNoCustomEditor) {
  // The kind number and the option alone do not make a custom editor: with no module of that name,
  // no item is added and the field gets an ordinary control.
  TScreen s(Rows({{"OBS", 'A', 200, 10, "", "LIBNAME=NaoExiste"}}, {Variant("x")}));
  s.Bind();
  EXPECT_EQ(s.frame->Extensions().CustomEditors.Count(), 0);
  EXPECT_FALSE(s.frame->FindField("OBS")->Info.HasCustomEditor);
  EXPECT_FALSE(dynamic_cast<TCustomEditorContainter*>(s.frame->EditorOf("OBS")));
}

TEST_F(FrameExtensions, ACustomEditorWithALookupGetsTheRowsOfItsLinkedParameters) {
  StartServer();
  lookup_server::ClearSearched();
  server_->RegisterHostMethod(lookup_server::kDaUf, lookup_server::ClientesDaUf);
  // The last column names its lookup in parts: CODIGO as key, NOME as list field, no code, and the
  // method DA_UF. That method takes the state, which is read from the row's own UF column, here
  // SP.
  TScreen s(Rows({{"UF", 'A', 2},
                  {"CLIENTES", 'A', 200, 10, "", "LIBNAME=TestEditor", "QUINTARIS!TESTES.CLIENTES", "CODIGO;NOME;;DA_UF"}},
                 {Variant("SP"), Variant("")}));
  s.Bind();
  TCustomEditorItem* item = s.frame->Extensions().CustomEditors.FindByFieldName("CLIENTES");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->CustomLookup);
  // The lookup runs in the background, so its end is awaited; the events run after that let the
  // rows reach the editor.
  ASSERT_TRUE(WaitForCondition([&] { return !item->DataView()->IsExecuting(); }, 5000));
  orv_testing::ProcessEvents();
  EXPECT_EQ(lookup_server::Searched(), (std::vector<std::string>{"SP/"}));
  // Half of the clients belong to SP. As the texts below show, 002 and 600 are among them and 001
  // is not.
  EXPECT_EQ(item->DataView()->RecordCount(), lookup_server::kClients / 2);

  // The editor holds the rows of the state, as text.
  ComPtr<ICustomEditorData> data = item->EditorData();
  ASSERT_TRUE(data);
  TStringStream shown;
  data->SaveData("A", StreamToIStream(&shown, false).get());
  // (The test editor's memo turns line feeds into line breaks, so the rows
  // are looked for in its text.)
  const std::string text = shown.DataString();
  EXPECT_NE(text.find("Cliente 002"), std::string::npos);
  EXPECT_NE(text.find("Cliente 600"), std::string::npos);
  EXPECT_EQ(text.find("Cliente 001"), std::string::npos);
  EXPECT_EQ(text.find("RJ"), std::string::npos);

  // Loading the lists again with the same state asks nothing more.
  item->LoadCustomData("QUINTARIS!TESTES.CLIENTES.DA_UF", s.frame->EditedView(), nullptr);
  // The count is still that of the first load: the parameter is SP as before, so the rows already
  // held are used again.
  EXPECT_EQ(lookup_server::Searched().size(), 1u);
}

}  // namespace
