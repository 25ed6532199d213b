// Column configuration.
#include "client/common/gridex/PalDBGridConfig.h"

#include "client/common/gridex/PalDBGrid.h"

TGridColumnConfig::TGridColumnConfig(TDBGridEx& grid) : grid_(grid) {}
TGridColumnConfig::~TGridColumnConfig() = default;

void TGridColumnConfig::ApplyColumnsConfig() {}
void TGridColumnConfig::SaveColumnsConfig() {}
void TGridColumnConfig::ShowConfigDialog() {}
std::string TGridColumnConfig::GetConfigName() { return {}; }
void TGridColumnConfig::RevertToOriginal() {}
void TGridColumnConfig::SnapshotColumnLayout() {}
void TGridColumnConfig::ToggleFieldVisible(const std::string&) {}
void TGridColumnConfig::RefreshDone() {}

// ---- the grid's configuration operations

void TDBGridEx::ApplyColumnsConfig() {
  config_->ApplyColumnsConfig();
  if (OnColumnsConfigApplied) OnColumnsConfigApplied(this);
}
void TDBGridEx::SaveColumnsConfig() { config_->SaveColumnsConfig(); }
void TDBGridEx::ShowConfigDialog() { config_->ShowConfigDialog(); }
std::string TDBGridEx::GetConfigName() { return config_->GetConfigName(); }
void TDBGridEx::SnapshotColumnLayout() { config_->SnapshotColumnLayout(); }
