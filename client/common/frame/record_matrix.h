#pragma once
// Group mode and the matrix of the record editor. Fields take matrix roles in
// the rowset's definitions: group fields (the rows shown grouped, a change of
// a group value copied into every row of the group), dimensions (row
// headings, column headings, further ones chosen in a header strip), the cell
// field whose value each cell edits, and companion fields in extra columns.
// Editing a cell finds or makes the matching row of the rowset.
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/controls.h"
#include "platform/vcl/db/db.h"

class TRecordEditor;
class TPalGrid;
class TorvMethodFrame;
class TorvMethodView;
class TComboBox;
class TdmSplitter;

// One further dimension in the header strip: its label, its values' combo and lookup view.
class TCtItem : public TWinControl {
public:
  explicit TCtItem(TComponent* owner);
  ~TCtItem() override;
  std::string ClassName() const override { return "TCtItem"; }
  TLabel* Label = nullptr;
  TComboBox* Combo = nullptr;
  TorvMethodView* LookupView = nullptr;  // the dimension's (owned by its record)
};

// The header strip above the matrix: one TCtItem per dimension after the second.
class TCtHeader : public TWinControl {
public:
  explicit TCtHeader(TComponent* owner);
  ~TCtHeader() override;
  std::string ClassName() const override { return "TCtHeader"; }
  std::vector<TCtItem*> Items;
};

class TRecordMatrix {
public:
  explicit TRecordMatrix(TRecordEditor& editor);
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
  TWinControl* MatrixPanel = nullptr;
  TCtHeader* Header = nullptr;
  TPalGrid* MatrixGrid = nullptr;
  TControl* ColumnTotals = nullptr;
  TControl* RowTotals = nullptr;
  TorvMethodFrame* MatrixFrame = nullptr;
  // Build step 6 and data-change step 3 (nothing without dimensions).
  void Construct();
  void Load();
  // "Preenche Coluna", "Preenche Linha", "Preenche Tudo".
  void FillColumn();
  void FillRow();
  void FillAll();

private:
  TRecordEditor& editor_;
};
