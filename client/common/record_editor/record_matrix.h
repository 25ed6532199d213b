#pragma once
// Group mode and the matrix of the record editor. Fields take matrix roles in
// the rowset's definitions: group fields (the rows shown grouped, a change of
// a group value copied into every row of the group), dimensions (row
// headings, column headings, further ones chosen in a header strip), the cell
// field whose value each cell edits, and companion fields in extra columns.
// Editing a cell finds or makes the matching row of the rowset.
//
// A cell and a rowset row meet by a typed key (each value kind-tagged and
// length-prefixed, in the kind of its field), never by texts joined with a
// separator, so values holding the separator keep their own cells.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/common/frame/lookup_lists.h"
#include "client/common/palctrls/PalGrid.h"
#include "client/common/record_editor/record_host.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/db/db.h"

class TorvMethodFrame;
class TorvMethodView;
class TorvRecordset;
class TorvRecordView;
class TComboBox;
class TdmPanel;
class TdmSplitter;
class TORVSymbolDef;
class TORVSymbolDefs;

// The items of a "list:" lookup as the record editor reads them, its lookup
// columns and its matrix alike: the quoted runs in pairs (ForEachQuotedPair).
std::vector<TLookupListItem> RecordListItems(const std::string& lookup);

// One further dimension in the header strip: its label, its values' combo and lookup view.
class TCtItem : public TWinControl {
public:
  explicit TCtItem(TComponent* owner);
  ~TCtItem() override;
  std::string ClassName() const override { return "TCtItem"; }
  TLabel* Label = nullptr;
  TComboBox* Combo = nullptr;
  TorvMethodView* LookupView = nullptr;  // the dimension's (owned by its record)
  int Dimension = -1;                    // index into the matrix's dimensions
};

// The header strip above the matrix: one TCtItem per dimension after the second.
class TCtHeader : public TWinControl {
public:
  explicit TCtHeader(TComponent* owner);
  ~TCtHeader() override;
  std::string ClassName() const override { return "TCtHeader"; }
  std::vector<TCtItem*> Items;
  static constexpr int kBorderWidth = 3;
  // Removes the items (freed).
  void Clear();
  // Places the items side by side and takes their height.
  void Arrange();
};

// The matrix grid: the editing string grid telling when the focus leaves it.
class TMatrixGrid : public TPalGrid {
public:
  using TPalGrid::TPalGrid;
  std::string ClassName() const override { return "TPalGrid"; }
  std::function<void(TMatrixGrid*)> OnLeave;
  // The focus left the grid (public: the editor and tests leave it too).
  void DoExit() override;
};

// A strip of totals beside or under the matrix grid.
class TTotalsStrip : public TGraphicControl {
public:
  TTotalsStrip(TComponent* owner, TMatrixGrid* grid, bool columns);
  std::string ClassName() const override { return "TPaintBox"; }
  // The texts, per value column (column strip) or per grid row (row strip).
  std::vector<std::string> Texts;
  // The row strip: widens to the widest text plus 7 pixels.
  void FitTexts();

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  TMatrixGrid* grid_;
  bool columns_;
};

class TRecordMatrix {
public:
  explicit TRecordMatrix(TRecordHost& editor);
  ~TRecordMatrix();
  TRecordMatrix(const TRecordMatrix&) = delete;
  TRecordMatrix& operator=(const TRecordMatrix&) = delete;

  // --- roles (Build step 1)
  std::vector<std::string> GroupFields;
  std::vector<std::string> CompanionFields;
  std::vector<std::string> Dimensions;
  std::string CellField;
  // Sorts RecordView's symbols by their matrix role.
  void ClassifyRoles();
  // The rowset's definitions: the rows' own once loaded, else the master
  // field's nested ones (null without a master row structure).
  TORVSymbolDefs* RowsetDefinitions() const;
  bool HasGroupFields() const { return !GroupFields.empty(); }
  bool InMatrixMode() const { return !Dimensions.empty(); }
  // Whether the matrix objects were made.
  bool Exists() const;

  // --- group mode
  // Bookmarks of the RecordView rows of the current group.
  std::vector<TBookmark> GroupRows;
  // After RecordView loaded its rows and after fills (ShownView separate only).
  void RefreshGrouping();
  // RecordView's after-post event: the posted row joins the group.
  void RowPosted();
  // Data-change step 2: a change of ShownView's field goes to every row of the group.
  void PropagateGroup(TField* field);

  // --- the matrix
  TdmPanel* MatrixPanel = nullptr;
  TdmSplitter* PanelSplitter = nullptr;
  TCtHeader* Header = nullptr;
  TMatrixGrid* MatrixGrid = nullptr;
  TTotalsStrip* ColumnTotals = nullptr;
  TTotalsStrip* RowTotals = nullptr;
  TorvMethodFrame* MatrixFrame = nullptr;
  TdmSplitter* FrameSplitter = nullptr;
  // Build step 6 and data-change step 3 (nothing without dimensions).
  void Construct();
  void Load();
  // "Preenche Coluna", "Preenche Linha", "Preenche Tudo".
  void FillColumn();
  void FillRow();
  void FillAll();

  // --- what the matrix shows
  // Grid columns: the heading column, then one per value of the second
  // dimension (one when there is none), then one per companion field.
  int ValueColumnCount() const { return value_cols_; }
  bool IsValueColumn(int col) const { return col >= 1 && col <= value_cols_; }
  // Values of a dimension (lookup keys, or the rows' distinct values) and their headings.
  const std::vector<Variant>& DimensionValues(size_t dimension) const;
  const std::vector<std::string>& DimensionHeadings(size_t dimension) const;
  // Recomputes the totals and repaints both strips.
  void UpdateTotals();

  // --- grid events
  void CellEnter(int col, int row);
  void CanEditCell(int col, int row, bool& can_edit);
  void GetEditStyle(int col, int row, TEditStyle& style);
  void CellChanged(int col, int row);
  void GridLeft();
  // Makes the rowset row of a cell current: found and put in edit mode, or
  // appended with its group and dimension values (dropped again when it gets no value).
  void MakeCellRowCurrent(int col, int row);

private:
  struct TDimension;
  void CreateObjects();
  void BuildDimension(TDimension& dim, size_t index);
  void DimensionFromRows(TDimension& dim);
  void DimensionFromLookup(TDimension& dim);
  TORVSymbolDef* RowDef(const std::string& name) const;
  char Letter(const std::string& name) const;
  std::string Caption(const std::string& name) const;
  // The key of the current group (ShownView's current row), typed per field.
  std::string GroupKey() const;
  // The steps of Load.
  std::string ChosenHeaderKey(bool& Chosen) const;
  void ReadCellTexts(TorvRecordView& Records, int Rows, int Width, std::vector<std::string>& Texts);
  std::vector<Variant> GroupValues() const;
  std::string CellKey(int col, int row) const;
  // Posts a pending edit of RecordView, dropping an appended row left without a value.
  void SettleRecordView(bool keep_unmodified = false);
  void WriteCell(int col, int row);
  void FillCells(bool column, bool row);
  void HeaderChanged();
  bool CellFieldReadOnly() const;
  bool FieldReadOnly(const std::string& name) const;

  TRecordHost& editor_;
  std::vector<std::unique_ptr<TDimension>> dims_;
  int value_cols_ = 0;
  bool building_ = false;  // the grid is being rebuilt: cell events are ignored
  bool busy_ = false;      // the matrix is moving RecordView: data changes do not rebuild it
  bool propagating_ = false;
};
