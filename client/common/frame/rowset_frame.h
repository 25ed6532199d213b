#pragma once
// Frame elements that stand for a nested rowset field inside a method frame:
// a whole frame over the rowset with a record navigator (TRowsetFrame and
// TSingleRowsetFrame), and a button that opens the rowset in the record
// editor (TCompoundRowset). They reach the frame's factory registry through
// RegisterRowsetEditors ("RowsetView", "SingleRowsetView", "Rowset").
#include <functional>
#include <memory>
#include <string>

#include "client/common/frame/method_frame.h"

class TorvRecordView;

// A navigator button of a rowset frame. A click leaves the focus where it
// is; from the keyboard the buttons are stops of the frame's Tab walk after
// its fields (Space or Enter clicks the focused one).
class TNavigatorButton : public TWinControl {
public:
  explicit TNavigatorButton(TComponent* owner);
  std::string ClassName() const override { return "TNavigatorButton"; }
  int Tag = 0;
  // The 10 x 10 image of a tag (the module's "FRAME_BUTTON1" to "FRAME_BUTTON4"
  // with fuchsia made transparent), shared by every navigator.
  static const QImage& Glyph(int tag);

protected:
  void paintEvent(QPaintEvent* e) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
};

class TRowsetFrame : public TCustomMethodFrame {
public:
  explicit TRowsetFrame(TComponent* owner);
  ~TRowsetFrame() override;
  std::string ClassName() const override { return "TRowsetFrame"; }

  TorvRecordView* RecordView() const { return record_view_.get(); }
  TDataSource* RecordSource() const { return record_source_.get(); }
  // The master's data source and the rowset field: with both set the record
  // view opens and becomes the frame's view.
  void SetDataSource(TDataSource* source);
  void SetFieldName(const std::string& name);
  bool AlwaysShowNavigator() const { return always_show_navigator_; }
  void SetAlwaysShowNavigator(bool v);
  // A method path that fills the rowset (the list notification runs it).
  std::string FillMethod;
  // The list notification: a fill method that needs no input replaces the rows.
  void FillRowset();

  TWinControl* NavigatorDock() const { return dock_; }
  TNavigatorButton* NavigatorButton(int tag) const { return buttons_[tag]; }
  // "2/5", "(ins)" or empty.
  const std::string& PositionText() const { return position_text_; }
  void UpdatePosition();
  void UpdateNavigator();
  void NavigatorClick(int tag);
  // Writes the rows back into the master's field, then leaves as a frame does.
  void DoExit() override;
  // Posts the row being edited and writes the rows back into the master's field.
  void ApplyChanges() override;

  // The Tab walk: the navigator's buttons follow the fields.
  bool SelectPastPage(int direction) override;
  void SelectLast() override;
  // Moves the keyboard focus from one navigator button to the next visible
  // one in `direction`; past the first, back to the last field. False past
  // the last (the walk goes on beyond the frame).
  bool StepNavigator(TNavigatorButton* from, int direction);

  int GetContentHeight() override;
  void AdjustContentOrigin(TRect& rect) override;
  TFrameClient* CreateFrameClient() override;
  int GetContentWidth() override;
  void WndProc(TMessage& message) override;

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  std::unique_ptr<TorvRecordView> record_view_;
  std::unique_ptr<TDataSource> record_source_;
  TDataSource* master_source_ = nullptr;
  std::string field_name_;
  TWinControl* dock_ = nullptr;
  TNavigatorButton* buttons_[4] = {};
  TLabel* position_ = nullptr;
  std::string position_text_;
  bool always_show_navigator_ = true;
};

// One nested row at a time, laid out as part of the form around it: two
// columns, no line around its pages, no outline of the outer frame around it;
// the navigator shows only from two rows.
class TSingleRowsetFrame : public TRowsetFrame {
public:
  explicit TSingleRowsetFrame(TComponent* owner);
  std::string ClassName() const override { return "TSingleRowsetFrame"; }
  bool TakesFocusOutline() const override { return false; }
};

// A button that stands for a rowset field and opens it in the record editor.
class TCompoundRowset : public TWinControl {
public:
  explicit TCompoundRowset(TComponent* owner);
  std::string ClassName() const override { return "TCompoundRowset"; }

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  // Stored only: the button stays clickable.
  void SetEnabled(bool v) override { enabled_flag_ = v; }
  bool EnabledFlag() const { return enabled_flag_; }
  bool Pressed() const { return pressed_; }
  bool Modified() const { return modified_; }
  bool IsEmpty() const { return is_empty_; }
  void UpdateCaption();
  // The table picture beside the caption (the module's "FRAME_GRID").
  static const QImage& Glyph();

  // Record events copied from the frame.
  std::function<void(TCustomMethodFrame*, const std::string&, TField*)> OnRecordDataChange;
  std::function<void(TCustomMethodFrame*, TDataSet*, const std::string&)> OnRecordDataAfterScroll;
  std::function<void(TCustomMethodFrame*, const std::string&, TField*)> OnRecordDataDelete;
  std::function<void(TCustomMethodFrame*, std::string&, TFieldInfo&)> OnGetRecordFieldInfo;

  // Runs the record editor on (DataSource, FieldName); answers whether the
  // rows were changed. Installed by the record editor's unit.
  static std::function<bool(TCompoundRowset*)> RecordEditorRunner;

protected:
  void Click() override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

private:
  TDataSource* data_source_ = nullptr;
  std::string field_name_;
  bool read_only_ = false;
  bool enabled_flag_ = true;
  bool pressed_ = false;
  bool modified_ = false;
  bool is_empty_ = true;
};

// Registers the rowset kinds in the frame's factory registry.
void RegisterRowsetEditors();
