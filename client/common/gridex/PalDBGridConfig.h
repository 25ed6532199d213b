#pragma once
// The user's column configuration of a grid: which fields it offers, their
// order, labels and widths, kept in the settings store; the remembered
// layout while the program runs; the personalisation dialog.
#include <string>
#include <vector>

class TDBGridEx;

// A field the configuration offers to the user.
struct TAvFieldInfo {
  std::string FieldName;
  std::string Label;
};

// A column of the remembered layout.
struct TConfigFieldsGrid {
  std::string FieldName;
  int Index = 0;
  int Width = 0;
};

class TGridColumnConfig {
public:
  explicit TGridColumnConfig(TDBGridEx& grid);
  ~TGridColumnConfig();
  TGridColumnConfig(const TGridColumnConfig&) = delete;
  TGridColumnConfig& operator=(const TGridColumnConfig&) = delete;

  void ApplyColumnsConfig();
  void SaveColumnsConfig();
  void ShowConfigDialog();
  std::string GetConfigName();
  // "Reverter ao Original".
  void RevertToOriginal();
  // Remembers every column's field name, index and width.
  void SnapshotColumnLayout();
  void ClearLayout() { layout_.clear(); }
  const std::vector<TAvFieldInfo>& AvailableFields() const { return available_; }
  const std::vector<TConfigFieldsGrid>& ColumnLayout() const { return layout_; }
  // A "Colunas" entry: toggles the field's visibility and remembers the layout.
  void ToggleFieldVisible(const std::string& field_name);
  // Run by the grid's RefreshDone (the pass-through method re-applies).
  void RefreshDone();

private:
  TDBGridEx& grid_;
  std::vector<TAvFieldInfo> available_;
  std::vector<TConfigFieldsGrid> layout_;
};
