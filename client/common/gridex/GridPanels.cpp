// The grid's side panels.
#include "client/common/gridex/GridPanels.h"

#include "client/common/gridex/PalDBGrid.h"

TDBGridCustomPanel::TDBGridCustomPanel(TComponent* owner) : TWinControl(owner) {}
TDBGridCustomPanel::~TDBGridCustomPanel() = default;

void TDBGridCustomPanel::SetGrid(TDBGridEx* grid) {
  if (grid_ == grid) return;
  grid_ = grid;
  GridChanged();
}

TDBGridGrouppingPanel::TDBGridGrouppingPanel(TComponent* owner) : TDBGridCustomPanel(owner) {}

TDBGridSelectionPanel::TDBGridSelectionPanel(TComponent* owner) : TDBGridCustomPanel(owner) {}
void TDBGridSelectionPanel::CurrentRowChecked(bool) {}
