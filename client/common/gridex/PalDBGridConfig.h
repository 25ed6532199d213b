#pragma once
// The user's column configuration of a grid: which fields it offers, their
// order, labels and widths, kept in the host's settings store through the
// method-view customizer; the layout remembered while the program runs; the
// personalisation dialog of the outside library.
//
// Where it is kept: the view's method path, and under it the configuration
// name ("ResultSet" for result rows; for the pass-through method, whose
// columns depend on the query it runs, also the name of the grid or of its
// nearest named parent, so that two grids never share one). Applying merges
// every level; saving and reverting write the user's level (2).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/core/DOM.h"
#include "platform/rtl/string_list.h"

class TDBGridEx;
class TMethodViewCustomizer;
class TORVSymbolDefs;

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

// The personalisation dialog; its first operation answers true when the user
// changed the configuration.
class IPersonalizationDialog : public IInterface {
public:
  static constexpr TGUID IID{0xCA1BB9FE, 0x42E4, 0x4D47, {0x9F, 0x94, 0x96, 0x00, 0x58, 0xCA, 0x50, 0x6D}};
  virtual bool Execute(const char* config_name, const char* method_path, uint8_t type_byte, ISettingsStore* store,
                       const char* text, IInterface* reserved, int32_t a, bool b, int32_t c, TStringList* list,
                       int32_t d, int32_t e, int32_t f, int32_t g) = 0;
};

// The personalisation dialog of the outside library "quenmirab.dll" (null
// when it cannot be made).
ComPtr<IPersonalizationDialog> CreatePersonalizationDialog();

// The method path of the pass-through method, upper-cased.
inline constexpr const char kPassthroughMethod[] = "ORVSYSTEM.DIRECT.PASSTHROUGH";

class TGridColumnConfig {
public:
  explicit TGridColumnConfig(TDBGridEx& grid);
  ~TGridColumnConfig();
  TGridColumnConfig(const TGridColumnConfig&) = delete;
  TGridColumnConfig& operator=(const TGridColumnConfig&) = delete;

  void ApplyColumnsConfig();
  // Stores the current layout as the user's default.
  void SaveColumnsConfig();
  // The personalisation dialog with the configuration name (the advanced entry).
  void ShowConfigDialog();
  // The dialog without a configuration name (the first title-menu entry when
  // the type byte is 1).
  void Configure();
  std::string GetConfigName();
  // Removes the user's level and applies what remains.
  void RevertToOriginal();
  // Remembers every column's field name, index and width.
  void SnapshotColumnLayout();
  void ClearLayout() { layout_.clear(); }
  const std::vector<TAvFieldInfo>& AvailableFields() const { return available_; }
  const std::vector<TConfigFieldsGrid>& ColumnLayout() const { return layout_; }
  // A "Colunas" entry: shows or hides the field's column on screen (and the
  // field) and remembers the layout.
  void ToggleFieldVisible(const std::string& field_name);
  // Whether the field's column shows on screen.
  bool FieldShown(const std::string& field_name) const;
  // Whether the personalisation dialog has something to configure: a
  // method behind the view and a settings store to keep it in.
  bool CanConfigure() const;
  // Run by the grid's RefreshDone (the pass-through method re-applies).
  void RefreshDone();
  // The settings store of the screen the grid sits on (null when none).
  ComPtr<ISettingsStore> GetDocumentStore() const;
  const TORVSymbolDefs* BaseDefinitions() const { return base_defs_.get(); }
  bool IsPassthrough() const { return is_passthrough_; }

  // Makes the personalisation dialog (null when it cannot be made); by
  // default the outside library "quenmirab.dll".
  using TDialogFactory = std::function<ComPtr<IPersonalizationDialog>()>;
  static TDialogFactory& DialogFactory();

private:
  enum class TUse { Apply, Save, Revert };
  // The customizer for one use; false when there is nothing to configure.
  bool SetUp(TMethodViewCustomizer& customizer, TUse use, ComPtr<ISettingsStore>& store);
  bool ViewIsPassthrough() const;
  // Without a configuration to apply: the remembered order and widths again.
  void KeepRememberedLayout();
  uint8_t TypeByte() const;
  bool RunDialog(const std::string& config_name, ISettingsStore* store, bool with_list);

  TDBGridEx& grid_;
  std::vector<TAvFieldInfo> available_;
  std::vector<TConfigFieldsGrid> layout_;
  std::unique_ptr<TORVSymbolDefs> base_defs_;
  std::map<std::string, int32_t> base_widths_;  // by upper-cased field name
  bool is_passthrough_ = false;
};
