#pragma once
// The drop-down under a grid title: sort buttons, "group by this column", a
// search box and the column's distinct values to filter by; and the memo
// drop-down editor of a grid's memo cell.
#include "client/common/controls/DropDown.h"

class TDBGridEx;
class TField;

class TColumnMenu : public TDropDownForm {
public:
  TColumnMenu(TDBGridEx* grid, TField* field);
  ~TColumnMenu() override;
  std::string ClassName() const override { return "TColumnMenu"; }
  // Fills the value list.
  void Open();
  TDBGridEx* Grid() const { return grid_; }
  TField* Field() const { return field_; }

private:
  TDBGridEx* grid_;
  TField* field_;
};

class TMemoEdit : public TDropDownForm {
public:
  TMemoEdit(TDBGridEx* grid, TField* field);
  ~TMemoEdit() override;
  std::string ClassName() const override { return "TMemoEdit"; }

private:
  TField* field_;
};
