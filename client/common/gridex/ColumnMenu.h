#pragma once
// The drop-downs of the extended grid:
//  - TColumnMenu, under a title's drop button: sort ascending or descending,
//    group by the column, and filter by a choice of the column's distinct
//    values (ticked in a grid of values; a search box finds a value);
//  - TMemoEdit, under a memo cell: edits the memo text through the field.
// Both belong to the grid, free themselves when they close and are never
// open twice for one grid.
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "client/common/controls/DropDown.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/db/db.h"

class TDBGridEx;
class TFlatEdit;
class TLabel;
class TLinkList;
class TLinkButton;
class TorvMethodView;
class TWinControl;
class TGridMemo;
class TCustomMemo;

// The flat picture button of the column menu: glyph at the left, caption
// from x 20.
class TFilterButton : public TGraphicControl {
public:
  explicit TFilterButton(TComponent* owner) : TGraphicControl(owner) {}
  std::string ClassName() const override { return "TFilterButton"; }
  const QImage& Glyph() const { return glyph_; }
  void SetGlyph(const QImage& glyph);
  TFont& Font() { return font_; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  QImage glyph_;
  TFont font_;
};

class TColumnMenu : public TDropDownForm {
public:
  TColumnMenu(TDBGridEx* grid, TField* field);
  ~TColumnMenu() override;
  std::string ClassName() const override { return "TColumnMenu"; }

  // Fills the value list and ticks the values the column's filter holds.
  void Open();
  // Ticks the rows whose value is one of `values` (null ticks the null row).
  void SelectRows(const std::vector<Variant>& values);
  // The ticked rows' values (in the order they were ticked) become the
  // column's filter; none or all of them remove it.
  void OkClick();
  void CancelClick();
  // The sort buttons and "group by this column".
  void ButtonClick(TControl* sender);
  // Goes to the first value starting with the text (case ignored).
  void Search(const std::string& text);

  TDBGridEx* Grid() const { return grid_; }
  TField* Field() const { return field_; }
  TDBGridEx* List() const { return list_; }
  TorvMethodView* Values() const { return values_.get(); }
  TFlatEdit* SearchEdit() const { return search_edit_; }
  TFilterButton* AscButton() const { return asc_button_; }
  TFilterButton* DescButton() const { return desc_button_; }
  TFilterButton* GroupButton() const { return group_button_; }
  TLinkList* Links() const { return links_; }

protected:
  void resizeEvent(QResizeEvent* e) override;
  void ClosedUp() override;

private:
  friend class TDBGridEx;
  // The value of the list's current row.
  Variant CurrentValue() const;
  TFlatEdit* search_edit_ = nullptr;
  TDBGridEx* list_ = nullptr;
  TField* field_;
  TFilterButton* asc_button_ = nullptr;
  TFilterButton* desc_button_ = nullptr;
  TFilterButton* group_button_ = nullptr;
  TDBGridEx* grid_;
  TLinkList* links_ = nullptr;
  std::unique_ptr<TorvMethodView> values_;
  std::unique_ptr<TDataSource> source_;
  std::string field_name_;
};

class TMemoEdit : public TDropDownForm {
public:
  TMemoEdit(TDBGridEx* grid, TField* field);
  ~TMemoEdit() override;
  std::string ClassName() const override { return "TMemoEdit"; }
  TCustomMemo* Memo() const;
  TWinControl* Panel() const { return panel_; }
  TLinkButton* OkButton() const { return ok_; }

  // Where an editor of size w x h opens under a cell (screen coordinates):
  // below its bottom-left corner; above it when it would pass the screen's
  // bottom; right-aligned with the cell when it would pass the right edge.
  static TPoint Place(const TRect& cell, int w, int h, const TRect& screen);

protected:
  void ClosedUp() override;

private:
  TGridMemo* memo_ = nullptr;
  TWinControl* panel_ = nullptr;
  TLinkButton* ok_ = nullptr;
  std::unique_ptr<TDataSource> source_;
};
