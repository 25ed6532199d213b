#include "client/common/library/builtin_editors.h"

#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/lookups/checklist_editors.h"
#include "client/common/lookups/compound_lookup.h"
#include "client/common/record_editor/record_editor.h"

void RegisterBuiltinEditors() {
  RegisterFlatDBEditors();     // "Edit", "Memo", "RTFMemo", "ComboBox", "DateEdit", "CheckBox"
  RegisterFrameControls();     // "Label", "Hint", "HintButton", "LookupButton", "CloseButton", "ListBox", "Custom"
  RegisterRowsetEditors();     // "RowsetView", "SingleRowsetView", "Rowset"
  RegisterLookupEditors();     // "LookupComboBox", "LookupListBox"
  RegisterCheckListEditors();  // "CheckList", "CheckListPopup"
  RegisterRecordEditor();      // "GridView", "Image" and the rowset button's editor
}
