/*
 * Checks how a described field becomes a control. EditorKindFor turns the field's type, kind
 * number, size, screen width and lookup flags into a kind name, and CreateFrameEditor hands such a
 * name to the factory registered for it, or makes a read-only placeholder when there is none or it
 * returns null. The factory table is shared by the whole process, so the tests that register kinds
 * put them back through TEditorFactoriesScope. ListLookupTexts is checked apart, on specification
 * strings alone.
 */
#include <gtest/gtest.h>

#include "client/common/frame/frame_editors.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

// The default size of 10 matters: an 'A' field of kind 0 is an "Edit" with it, but a "Memo" with
// size 0.
TEditorField Field(char type, int kind = 0, int size = 10) {
  TEditorField f;
  f.Name = "F";
  f.DataType = type;
  f.EditorKind = kind;
  f.Size = size;
  return f;
}

TEST(FrameEditors, KindChosenForEachField) {
  // The field comes by value, so wrappers nest, as in lookup(narrow(...)). On an 'R' field of kind
  // 0, a key field or a list gives "CheckListPopup"; with neither flag it is a "LookupComboBox".
  auto lookup = [](TEditorField f, bool key = false, bool list = false) {
    f.HasLookup = true;
    f.HasLookupKeyField = key;
    f.IsListLookup = list;
    return f;
  };
  auto custom = [] {
    TEditorField f = Field('B');
    f.HasCustomEditor = true;
    return f;
  };
  auto narrow = [](TEditorField f) {
    f.ScreenWidth = 639;
    return f;
  };
  // A kind number has no meaning apart from the type: 4 is "CheckBox" on 'B' but "CheckList" on
  // 'A' and 'R'. HasCustomEditor wins over what the type would give.
  const struct {
    TEditorField field;
    const char* kind;
  } cases[] = {
      {custom(), "Custom"},
      {Field('B', 4), "CheckBox"},
      {Field('A', 9, 0), "RTFMemo"},  // size 0 with kind 9 is not a plain memo
      {Field('A', 0, 0), "Memo"},
      {Field('A', 4), "CheckList"},
      {Field('R', 4), "CheckList"},
      {Field('A', 6), "CheckListPopup"},
      {Field('R', 6), "CheckListPopup"},
      {lookup(Field('R'), true), "CheckListPopup"},
      {lookup(Field('R'), false, true), "CheckListPopup"},
      {lookup(Field('R')), "LookupComboBox"},
      {Field('R', 3), "GridView"},
      {narrow(Field('R', 3)), "Rowset"},  // a narrow screen falls through to the button
      {lookup(narrow(Field('R', 3))), "LookupComboBox"},
      {Field('R', 8), "SingleRowsetView"},
      {Field('R', 2), "RowsetView"},
      {Field('I'), "Image"},
      {Field('R'), "Rowset"},
      {Field('D'), "DateEdit"},
      {Field('A'), "Edit"},
      {Field('N'), "Edit"},
      {lookup(Field('D')), "LookupComboBox"},
      {lookup(Field('A', 7)), "LookupListBox"},
      {lookup(Field('A', 5)), "LookupComboBox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.field.DataType) + " kind " + std::to_string(c.field.EditorKind) + " -> " + c.kind);
    EXPECT_EQ(EditorKindFor(c.field), c.kind);
  }
}

TEST(FrameEditors, UnregisteredKindGivesReadOnlyPlaceholder) {
  TForm form(nullptr);
  TControl* c = CreateFrameEditor("NoSuchKind", &form, Field('A'));
  auto* p = dynamic_cast<TPlaceholderEditor*>(c);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->ReadOnly);
  EXPECT_EQ(p->Kind(), "NoSuchKind");
  EXPECT_EQ(p->Parent(), &form);
}

TEST(FrameEditors, RegisteredFactoryMakesTheControl) {
  // Declared first, so destroyed last: the kinds come back after the two scope exits below have
  // emptied them.
  TEditorFactoriesScope keep({"Edit", "Memo"});
  TForm form(nullptr);
  std::string seen;
  RegisterEditorFactory("Edit", [&](TWinControl* parent, const TEditorField& f) -> TControl* {
    seen = f.Name;
    return new TEdit(parent);
  });
  // Runs before `seen` is destroyed, since locals go in reverse order; the factory holds a
  // reference to that string.
  TScopeExit unregister([] { RegisterEditorFactory("Edit", {}); });
  EXPECT_TRUE(HasEditorFactory("Edit"));
  TControl* c = CreateFrameEditor("Edit", &form, Field('A'));
  EXPECT_EQ(c->ClassName(), "TEdit");
  EXPECT_EQ(c->Parent(), &form);
  EXPECT_EQ(seen, "F");
  // A factory that declines falls back to the placeholder.
  RegisterEditorFactory("Memo", [](TWinControl*, const TEditorField&) -> TControl* { return nullptr; });
  TScopeExit unregister_memo([] { RegisterEditorFactory("Memo", {}); });
  EXPECT_NE(dynamic_cast<TPlaceholderEditor*>(CreateFrameEditor("Memo", &form, Field('A', 0, 0))), nullptr);
  RegisterEditorFactory("Edit", {});
  EXPECT_FALSE(HasEditorFactory("Edit"));
}

// A scope puts back the kinds it names as they were: added ones go, removed
// and replaced ones come back; other kinds registered meanwhile stay.
TEST(FrameEditors, FactoriesScopeRestoresTheKindsItNames) {
  // Whatever ran before in this process: these kinds start unregistered here.
  TEditorFactoriesScope outer({"Memo", "CheckBox", "DateEdit", "ComboBox"});
  // An empty function unregisters the kind.
  for (const char* k : {"Memo", "CheckBox", "DateEdit", "ComboBox"}) RegisterEditorFactory(k, {});
  TForm form(nullptr);
  auto edit = [](TWinControl* parent, const TEditorField&) -> TControl* { return new TEdit(parent); };
  RegisterEditorFactory("Memo", edit);
  RegisterEditorFactory("CheckBox", edit);
  TScopeExit unregister([] {
    for (const char* k : {"Memo", "CheckBox", "ComboBox"}) RegisterEditorFactory(k, {});
  });
  {
    // ComboBox is left out on purpose: registered inside the scope, it has to be there still after
    // the scope ends.
    TEditorFactoriesScope keep({"Memo", "CheckBox", "DateEdit"});
    RegisterEditorFactory("DateEdit", edit);
    RegisterEditorFactory("Memo", {});
    // A factory that returns null is still registered, so HasEditorFactory could not tell it from
    // the earlier one. The class name of the control made after the scope shows which one is back.
    RegisterEditorFactory("CheckBox", [](TWinControl*, const TEditorField&) -> TControl* { return nullptr; });
    RegisterEditorFactory("ComboBox", edit);
    EXPECT_TRUE(HasEditorFactory("DateEdit"));
    EXPECT_FALSE(HasEditorFactory("Memo"));
  }
  EXPECT_FALSE(HasEditorFactory("DateEdit"));
  EXPECT_TRUE(HasEditorFactory("ComboBox"));
  EXPECT_EQ(CreateFrameEditor("Memo", &form, Field('A'))->ClassName(), "TEdit");
  EXPECT_EQ(CreateFrameEditor("CheckBox", &form, Field('B'))->ClassName(), "TEdit");
}

TEST(FrameEditors, ListLookupTextsAreTheTextsOfTheItems) {
  const struct {
    const char* spec;
    std::vector<std::string> texts;
  } cases[] = {
      {"list:'S','Sim';'N','Nao'", {"Sim", "Nao"}},
      {"list:'1','Caixa d''agua'", {"Caixa d'agua"}},
      {"list:'A';'B','Bravo'", {"A", "Bravo"}},  // no text: the value shows
      {"list:'x;y','Com ; dentro'", {"Com ; dentro"}},
      {"list:", {}},
      {"prnlist:", {}},
      {"PEDIDOS.LISTA", {}},
  };
  // Two quotes inside a quoted text stand for one, and a semicolon within quotes does not end an
  // item. A specification without the "list:" prefix gives no texts.
  for (const auto& c : cases) EXPECT_EQ(ListLookupTexts(c.spec), c.texts) << c.spec;
}

}  // namespace
