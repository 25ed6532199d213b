/*
 * Holds the group, dimension and cell roles of the record editor's fields together with the
 * pointers to the matrix controls, and answers from them whether a matrix exists.
 */
#include "client/common/frame/record_matrix.h"

#include "client/common/frame/record_editor.h"
#include "platform/vcl/combo_box.h"

TCtItem::TCtItem(TComponent* owner) : TWinControl(owner) {}

TCtItem::~TCtItem() = default;

TCtHeader::TCtHeader(TComponent* owner) : TWinControl(owner) {}

TCtHeader::~TCtHeader() = default;

TRecordMatrix::TRecordMatrix(TRecordEditor& editor) : editor_(editor) {}

TRecordMatrix::~TRecordMatrix() = default;

// Afterwards HasGroupFields and InMatrixMode both answer false, since they only test these lists
// for content.
void TRecordMatrix::ClassifyRoles() {
  GroupFields.clear();
  CompanionFields.clear();
  Dimensions.clear();
  CellField.clear();
  (void)editor_;
}

// The panel stands for the whole matrix: its pointer starts null.
bool TRecordMatrix::Exists() const { return MatrixPanel != nullptr; }

void TRecordMatrix::RefreshGrouping() {}

void TRecordMatrix::RowPosted() {}

void TRecordMatrix::PropagateGroup(TField* field) { (void)field; }

void TRecordMatrix::Construct() {}

void TRecordMatrix::Load() {}

void TRecordMatrix::FillColumn() {}

void TRecordMatrix::FillRow() {}

void TRecordMatrix::FillAll() {}
