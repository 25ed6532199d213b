#pragma once
// The data-aware grid base of the client's grids (never used directly: the
// extended grid and the frames derive from it). It shows the records of a
// data source in rows and their fields in columns, scrolls through the data
// set rather than through grid rows, edits in place, keeps a set of ticked
// rows and draws a footer band under the data rows.
//  - Rows: one title row, then one grid row per record of the data link's
//    buffer; the buffer holds as many records as fit above the footer.
//  - Columns: TKXGridColumns of TColumn; generated from the visible fields
//    (default) or kept as the program set them (customised).
//  - SelectedRows holds bookmarks, which for method views are row ids: they
//    name records, not positions, so ticks stay on their records across
//    sorting, filtering and refreshing; a tick whose record is not shown any
//    more is never acted on.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/common/paint/painter.h"
#include "platform/rtl/string_list.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/grids.h"

class TCustomKXGrid;
class TColumn;
class TLookupPrefixIndex;
class TKXGridColumns;
class TKXGridInplaceEdit;
class TPopupMenu;

using TKXGridOptions = uint16_t;
constexpr TKXGridOptions kgEditing = 1 << 0, kgAlwaysShowEditor = 1 << 1, kgTitles = 1 << 2, kgIndicator = 1 << 3,
                         kgColumnResize = 1 << 4, kgColLines = 1 << 5, kgRowLines = 1 << 6, kgTabs = 1 << 7,
                         kgRowSelect = 1 << 8, kgAlwaysShowSelection = 1 << 9, kgConfirmDelete = 1 << 10,
                         kgCancelOnExit = 1 << 11, kgMultiSelect = 1 << 12, kgFooter = 1 << 13;

enum TColumnButtonStyle : uint8_t { cbsAuto, cbsEllipsis, cbsNone };
enum class TKXGridColumnsState : uint8_t { csDefault, csCustomized };

// Which attributes of a column were set (the others follow their defaults).
using TColumnValues = uint16_t;
constexpr TColumnValues cvColor = 1 << 0, cvWidth = 1 << 1, cvFont = 1 << 2, cvAlignment = 1 << 3,
                        cvReadOnly = 1 << 4, cvTitleColor = 1 << 5, cvTitleCaption = 1 << 6,
                        cvTitleAlignment = 1 << 7, cvTitleFont = 1 << 8, cvImeMode = 1 << 9, cvImeName = 1 << 10;

class EInvalidGridOperation : public Exception {
public:
  using Exception::Exception;
};

// The field of a grid's data set as the user sees it typed: text-like types
// are edited as text.
bool IsTextLikeField(const TField* field);
// A binary field (a picture, nested rows): its cell takes no typed text and
// its editor shows none of its bytes.
bool IsBinaryField(const TField* field);

class TColumnTitle {
public:
  explicit TColumnTitle(TColumn* column) : column_(column) {}
  virtual ~TColumnTitle() = default;
  TColumn* Column() const { return column_; }

  std::string Caption() const;
  virtual void SetCaption(std::string_view value);
  TFont Font() const;
  void SetFont(const TFont& value);
  TColor Color() const;
  void SetColor(TColor value);
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);

  std::string DefaultCaption() const;
  TColor DefaultColor() const;
  TFont DefaultFont() const;
  TAlignment DefaultAlignment() const { return taLeftJustify; }

  virtual void RestoreDefaults();
  // Copies alignment, colour, caption and font where the source set them.
  virtual void Assign(const TColumnTitle& source);

private:
  TColumn* column_;
  std::string caption_;
  TFont font_;
  TColor color_ = clBtnFace;
  TAlignment alignment_ = taLeftJustify;
};

// The width of `text` written in `font`, measured off screen: what a column
// needs to show it.
int TextWidthIn(const TFont& font, std::string_view text);

class TColumn {
public:
  explicit TColumn(TKXGridColumns* collection);
  virtual ~TColumn();
  TColumn(const TColumn&) = delete;
  TColumn& operator=(const TColumn&) = delete;

  TKXGridColumns* Collection() const { return collection_; }
  TCustomKXGrid* Grid() const;
  int Index() const;
  virtual void SetIndex(int value);
  // The display name: the field name, or the collection item's default text.
  std::string DisplayName() const;

  // Looked up by FieldName in the grid's open data set on first read.
  TField* Field();
  virtual void SetField(TField* value);
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string_view value);

  TColor Color() const;
  void SetColor(TColor value);
  // 0 while not showing; the assigned width, else the default width.
  int Width();
  virtual void SetWidth(int value);
  TFont Font() const;
  void SetFont(const TFont& value);
  TAlignment Alignment();
  virtual void SetAlignment(TAlignment value);
  bool ReadOnly();
  virtual void SetReadOnly(bool value);
  int ImeMode() const { return ime_mode_; }
  virtual void SetImeMode(int value);
  const std::string& ImeName() const { return ime_name_; }
  virtual void SetImeName(std::string_view value);
  TColumnTitle* Title() const { return title_.get(); }

  // Created on first read.
  TStringList& PickList();
  bool HasPickList() const { return pick_list_ != nullptr; }
  void FreePickList() { pick_list_.reset(); }
  TPopupMenu* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(TPopupMenu* value);
  unsigned DropDownRows() const { return drop_down_rows_; }
  void SetDropDownRows(unsigned value) { drop_down_rows_ = value; }
  TColumnButtonStyle ButtonStyle() const { return button_style_; }
  void SetButtonStyle(TColumnButtonStyle value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // Only object fields expand; ours are flat, so a column never does.
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool value);
  bool Showing() const { return visible_; }
  int Depth() const { return 0; }
  TColumn* ParentColumn() const { return nullptr; }
  // Set for a customised column, cleared for one generated from the fields.
  bool IsStored() const { return stored_; }
  void SetStored(bool value) { stored_ = value; }
  TColumnValues AssignedValues() const { return assigned_; }

  const std::string& FooterText() const { return footer_text_; }
  void SetFooterText(std::string_view value);
  const std::string& FooterMask() const { return footer_mask_; }
  void SetFooterMask(std::string_view value);
  // Fields of the lookup data set: the code shown beside the result, and the
  // one that typed text is searched in.
  std::string ColumnCode;
  std::string SearchColumn;

  TColor DefaultColor() const;
  TFont DefaultFont() const;
  TAlignment DefaultAlignment();
  bool DefaultReadOnly();
  int DefaultWidth();
  int DefaultImeMode() const;
  std::string DefaultImeName() const;

  virtual TColumnTitle* CreateTitle() { return new TColumnTitle(this); }
  virtual void RestoreDefaults();
  // Copies what the source set (footer and lookup texts stay).
  virtual void Assign(TColumn& source);

protected:
  // Tells the collection: this column (repaint it) or all (re-layout).
  void Changed(bool all_items);

private:
  friend class TKXGridColumns;
  friend class TColumnTitle;
  friend class TCustomKXGrid;
  TKXGridColumns* collection_;
  TField* field_ = nullptr;
  std::string field_name_;
  TColor color_ = clWindow;
  int width_ = 64;
  std::unique_ptr<TColumnTitle> title_;
  TFont font_;
  int ime_mode_ = 0;
  std::string ime_name_;
  std::unique_ptr<TStringList> pick_list_;
  TPopupMenu* popup_menu_ = nullptr;
  unsigned drop_down_rows_ = 20;
  TColumnButtonStyle button_style_ = cbsAuto;
  TAlignment alignment_ = taLeftJustify;
  bool read_only_ = false;
  TColumnValues assigned_ = 0;
  bool visible_ = true;
  bool expanded_ = true;
  bool stored_ = true;
  std::string footer_text_;
  std::string footer_mask_;
};

class TKXGridColumns {
public:
  using TColumnClass = std::function<TColumn*(TKXGridColumns*)>;
  // Without a class the items are TColumn.
  explicit TKXGridColumns(TCustomKXGrid* grid, TColumnClass item_class = nullptr);
  virtual ~TKXGridColumns();
  TKXGridColumns(const TKXGridColumns&) = delete;
  TKXGridColumns& operator=(const TKXGridColumns&) = delete;

  TCustomKXGrid* Grid() const { return grid_; }
  TColumn* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TColumn* Items(int index) const { return items_.at(index).get(); }
  TColumn* operator[](int index) const { return Items(index); }
  void Clear();
  void Delete(int index);
  // Copies the other collection's columns (as Assign of each).
  void Assign(TKXGridColumns& source);
  // Customised exactly when there is a first column and it is stored.
  TKXGridColumnsState State() const;
  void SetState(TKXGridColumnsState value);
  void RebuildColumns();
  // The first column of that field name, ignoring the case of ASCII letters.
  int IndexOfFieldName(std::string_view name) const;

  void BeginUpdate() { ++update_count_; }
  void EndUpdate();
  // A change of one item (repaint that column) or of all (re-layout).
  void Update(TColumn* item);

private:
  friend class TColumn;
  friend class TCustomKXGrid;
  void MoveItem(int from, int to);
  int IndexOf(const TColumn* c) const;
  TCustomKXGrid* grid_;
  TColumnClass item_class_;
  std::vector<std::unique_ptr<TColumn>> items_;
  int update_count_ = 0;
};

class TGridDataLink : public TDataLink {
public:
  explicit TGridDataLink(TCustomKXGrid* grid);
  TCustomKXGrid* Grid() const { return grid_; }
  // The field shown in data column i (null for a missing one).
  TField* Fields(int i) const;
  int FieldCount() const { return static_cast<int>(map_.size()); }
  bool AddMapping(std::string_view field_name);
  void ClearMapping();
  bool SparseMap() const { return sparse_map_; }
  bool DefaultFields() const { return !sparse_map_; }
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Whether the text the cell holds is the one its field refused last (and
  // the user was told so then).
  bool HoldsRefusedText() const;
  void Reset();
  // Records in the grid's window of the data set.
  int RecordCount() const;

protected:
  void ActiveChanged() override;
  void DataEvent(int event, intptr_t info) override;
  void DataSetChanged() override;
  void DataSetScrolled(int32_t distance) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

private:
  friend class TCustomKXGrid;
  TCustomKXGrid* grid_;
  std::vector<int> map_;
  bool sparse_map_ = false;
  bool modified_ = false;
  bool in_update_data_ = false;
  std::optional<std::string> refused_;  // the text the field refused last
  uint32_t refused_in_ = 0;             // the user's action it was refused in (UserAction)
};

// The ticked rows of a grid. Bookmarks are kept in the order of their bytes
// (a row id names the same record whatever the rows' order), never in the
// order of the rows shown, which sorting changes.
class TBookmarkList {
public:
  explicit TBookmarkList(TCustomKXGrid* grid) : grid_(grid) {}
  int Count() const { return static_cast<int>(list_.size()); }
  const TBookmark& Items(int index) const { return list_.at(index); }
  bool CurrentRowSelected();
  void SetCurrentRowSelected(bool value);
  // Whether the bookmark is in the list; Index: where it is or would go.
  bool Find(const TBookmark& bookmark, int& index);
  void Clear();
  // Replaces the ticks with these bookmarks at once (a control that reads
  // its ticks from a stored value); tells the grid once.
  void Assign(std::vector<TBookmark> bookmarks);
  // Deletes the ticked records that the data set still shows, from the last
  // row to the first; ticks of records no longer shown are dropped.
  void Delete();
  void LinkActive(bool value);

private:
  TBookmark CurrentRow();
  TCustomKXGrid* grid_;
  std::vector<TBookmark> list_;
  TBookmark cache_;
  int cache_index_ = -1;
  bool cache_find_ = false;
  bool link_active_ = false;
};

class TCustomKXGrid : public TCustomGrid {
public:
  using TKXGridClickEvent = std::function<void(TColumn* column)>;
  using TDrawDataCellEvent = std::function<void(TCustomKXGrid* sender, const TRect& rect, TField* field,
                                                TGridDrawState state)>;
  using TDrawColumnCellEvent = std::function<void(TCustomKXGrid* sender, const TRect& rect, int data_col,
                                                  TColumn* column, TGridDrawState state)>;
  using TOnEditorLookupValue = std::function<void(TCustomKXGrid* sender, const std::string& search_text,
                                                  TStringList& values)>;
  using TNotifyEvent = std::function<void(TCustomKXGrid* sender)>;

  explicit TCustomKXGrid(TComponent* owner);
  ~TCustomKXGrid() override;
  std::string ClassName() const override { return "TCustomKXGrid"; }

  // --- virtual operations
  virtual void SelectionChanged() {}
  virtual void SetDataSource(TDataSource* value);
  virtual void UpdateRowHeights() {}
  virtual void EditLookupValue(const std::string& search_text, TStringList& values);
  virtual void RecordChanged(TField* field);
  virtual void DrawCellText(const TRect& rect, TColumn* column);
  virtual void DataChanged();
  virtual void DefineFieldMap();
  virtual bool HighlightCell(int data_col, int data_row, const std::string& value, TGridDrawState state);
  virtual void LayoutChanged();
  virtual void LinkActive(bool value);
  virtual void RefreshDone() {}
  virtual void Scroll(int distance);
  virtual void SetColumnAttributes();

  // --- properties
  TDataSource* DataSource() const { return data_link_->DataSource(); }
  TGridDataLink* DataLink() const { return data_link_.get(); }
  TKXGridColumns& Columns() const { return *columns_; }
  void SetColumns(TKXGridColumns& value) { columns_->Assign(value); }
  TBookmarkList& SelectedRows() const { return *selected_rows_; }
  TKXGridOptions GridOptions() const { return options_; }
  void SetGridOptions(TKXGridOptions value);
  int FooterRowCount() const { return footer_row_count_; }
  TColor FooterColor() const { return footer_color_; }
  void SetFooterColor(TColor value);
  const TFont& TitleFont() const { return title_font_; }
  void SetTitleFont(const TFont& value);
  bool DefaultDrawing() const { return default_drawing_; }
  void SetDefaultDrawing(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  int TitleOffset() const { return title_offset_; }
  int IndicatorOffset() const { return indicator_offset_; }
  TField* SelectedField();
  void SetSelectedField(TField* field);
  int SelectedIndex() const { return Col() - indicator_offset_; }
  void SetSelectedIndex(int value);
  // The column at a data-column index (null outside).
  TColumn* ColumnOf(int data_col) const;
  const std::string& EditText() const { return edit_text_; }

  void BeginLayout();
  void EndLayout();
  void BeginUpdate() { ++update_lock_; }
  void EndUpdate();
  bool Loading() const { return loading_; }

  // --- events
  TKXGridClickEvent OnCellClick, OnTitleClick;
  TNotifyEvent OnColEnter, OnColExit, OnEditButtonClick, OnColumnsRebuilt;
  TDrawDataCellEvent OnDrawDataCell;
  TDrawColumnCellEvent OnDrawColumnCell;
  TOnEditorLookupValue OnEditLookupValue;
  // Sounds a refused key (a character the column's field cannot take);
  // without a handler the system's beep.
  std::function<void(TCustomKXGrid*)> OnBeep;
  std::function<void(TCustomKXGrid* sender, int from, int to)> OnColumnMoved;

  // Opens the editor and hands it a key (F3 switches the lookup search field).
  void EditorKey(uint16_t key, TShiftState shift);

protected:
  // --- hooks that fire the events
  virtual void CellClick(TColumn* column);
  virtual void ColEnter();
  virtual void ColExit();
  virtual TKXGridColumns* CreateColumns() { return new TKXGridColumns(this); }
  // The constructor's CreateColumns cannot reach a descendant's override: a
  // descendant calls this from its own constructor for its column class.
  void RecreateColumns();
  virtual void DrawDataCell(const TRect& rect, TField* field, TGridDrawState state);
  virtual void DrawColumnCell(const TRect& rect, int data_col, TColumn* column, TGridDrawState state);
  virtual void EditButtonClick();
  virtual void TitleClick(TColumn* column);
  virtual void ShowNestedGrid(TColumn* column, int x, int y) {}

  // --- the platform grid's operations
  void Paint(TCanvas& canvas) override;
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;
  TInplaceEdit* CreateEditor() override;
  bool CanEditShow() override;
  bool CanEditModify() override;
  std::string GetEditText(int col, int row) override;
  void SetEditText(int col, int row, std::string_view value) override;
  int GetEditLimit() override;
  void CalcSizingState(int x, int y, TGridState& state, int& index) override;
  void ColWidthsChanged() override;
  void ColumnMoved(int from, int to) override;
  void TopLeftChanged() override;
  void ModifyScrollBar(bool vertical, TScrollCode code, int pos) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void DoExit() override;
  void WndProc(TMessage& message) override;
  void resizeEvent(QResizeEvent* e) override;
  // The window exists now: rows, active row and scroll bar as it shows them.
  void showEvent(QShowEvent* e) override;
  void Notification(TComponent* component, TOperation operation) override;

  // Whether the editor's character is one the field takes.
  bool CanEditAcceptKey(char ch);
  // A key refused: the user hears it (nothing typed goes unnoticed).
  void Beep() override;
  void UpdateRowCount();
  void UpdateActive();
  void UpdateScrollBar();
  void InvalidateTitles();
  // The count the footer shows: the data set's records, 0 while inactive.
  virtual int FooterRecordCount() const;
  // The width of a data column's grid column: the column's own width, raised
  // so that its footer text fits its footer cell (the first column that shows
  // also makes room for the record count at the band's left).
  int ShownColWidth(int data_col);
  // The footer's record count box: right edge (0 when no count is shown).
  int FooterCountRight();
  // Widths again after the footer's texts or the record count changed.
  void FitFooterWidths();

  friend class TGridDataLink;
  friend class TBookmarkList;
  friend class TKXGridInplaceEdit;
  friend class TColumn;
  friend class TKXGridColumns;

private:
  void RunLayout();
  void DrawIndicator(TCanvas& canvas, const TRect& rect, int image);
  void DrawTitle(TCanvas& canvas, const TRect& rect, TColumn* column);
  void DrawFooter(TCanvas& canvas);
  void DeleteSelected();
  void MoveRecord(int distance, TShiftState shift);
  // Ticks the records numbered from..to that lie in range_from..range_to and
  // unticks the others; the current record stays.
  void MarkRecords(int from, int to, int range_from, int range_to);
  bool UntouchedInsert() const;
  // SelectCell's move from an untouched inserted record: see there.
  bool SelectCellPastInsert(int col, int row);
  void ClearSelectionFrom(TShiftState shift);
  TDataSet* ActiveDataSet() const;

  std::unique_ptr<TKXGridColumns> columns_;
  std::unique_ptr<TGridDataLink> data_link_;
  std::unique_ptr<TBookmarkList> selected_rows_;
  std::unique_ptr<TLookupPrefixIndex> lookup_index_;  // made on the first completion
  std::vector<TColumn*> visible_columns_;
  TKXGridOptions options_ = kgEditing | kgTitles | kgIndicator | kgColumnResize | kgColLines | kgRowLines |
                            kgTabs | kgConfirmDelete | kgCancelOnExit;
  int footer_row_count_ = 1;
  TColor footer_color_ = clBtnFace;
  TFont title_font_;
  bool default_drawing_ = true;
  bool read_only_ = false;
  int title_offset_ = 1;
  int indicator_offset_ = 1;
  int layout_lock_ = 0;
  int update_lock_ = 0;
  bool loading_ = false;
  bool layout_from_data_set_ = false;
  bool in_update_active_ = false;
  bool layout_posted_ = false;
  std::string edit_text_;
  int indicator_row_ = -1;  // the row last drawn with the current-record mark
  int select_anchor_ = -1;  // multi-select: record number where a Shift range began
  int select_end_ = -1;     // and where it last ended
  bool fitting_footer_ = false;  // widths being set for the footer, not by the user
};
