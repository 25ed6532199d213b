// The built-in editor kinds: one registration gives every kind a frame field
// can ask for. The tests of this program build frames without the client
// library's start-up, so the process registers them once before any test
// runs, as a plug-in's start-up does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/frame/frame_editors.h"
#include "client/common/library/builtin_editors.h"

namespace {

class BuiltinEditorsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { RegisterBuiltinEditors(); }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new BuiltinEditorsEnvironment);

// Every kind EditorKindFor can answer, and the frame's own controls.
const std::vector<std::string> kKinds = {
    "Custom",   "CheckBox",      "RTFMemo",     "Memo",           "CheckList",    "CheckListPopup",
    "GridView", "SingleRowsetView", "RowsetView", "Image",        "Rowset",       "DateEdit",
    "Edit",     "LookupListBox", "LookupComboBox", "ComboBox",    "Label",        "Hint",
    "HintButton", "LookupButton", "CloseButton", "ListBox"};

TEST(BuiltinEditors, OneRegistrationGivesEveryKind) {
  TEditorFactoriesScope keep(kKinds);
  for (const std::string& kind : kKinds) RegisterEditorFactory(kind, {});
  RegisterBuiltinEditors();
  for (const std::string& kind : kKinds) EXPECT_TRUE(HasEditorFactory(kind)) << kind;
}

}  // namespace
