// The column menu and the memo editor.
#include "client/common/gridex/ColumnMenu.h"

#include "client/common/gridex/PalDBGrid.h"

TColumnMenu::TColumnMenu(TDBGridEx* grid, TField* field) : TDropDownForm(grid), grid_(grid), field_(field) {}
TColumnMenu::~TColumnMenu() = default;
void TColumnMenu::Open() {}

TMemoEdit::TMemoEdit(TDBGridEx* grid, TField* field) : TDropDownForm(grid), field_(field) {}
TMemoEdit::~TMemoEdit() = default;

// ---- the grid's drop-downs

void TDBGridEx::ShowColumnMenu(int) { ColumnMenuClosed(); }
void TDBGridEx::ShowMemoEditor(const TRect&) {}
