#pragma once
// The plain editors of a method frame's fields: flat, style-painted controls
// bound to one field of a data source. The edit writes what the user typed
// back into the field when the record is updated (a number the field cannot
// hold is refused whole, never cut) and turns pasted text into the field's
// case; the check box maps Boolean and text fields onto its three states. For
// large forms a painted placeholder (TFrameDBEdit) costs no window: one shared
// edit moves onto it when used.
#include <functional>
#include <string>

#include <QPointer>

#include "client/common/controls/flat_editors.h"
#include "client/common/frame/frame_editors.h"
#include "platform/vcl/combo_box.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/memo.h"
#include "platform/vcl/menus.h"

// The host's registered keyboard message (registered by the frame's links
// unit): a control that answers 1 keeps the case of typed letters, otherwise
// the host may force upper case.
uint32_t WM_ORV_FILTERKEYS();
// The platform's paste message.
constexpr uint32_t WM_PASTE = 0x0302;

// An editor that shows one field of a data source through its own link. The
// link's handlers are cleared before it lets go of its source, so nothing
// reaches an editor that is being destroyed.
class IDataAwareEditor {
public:
  IDataAwareEditor() = default;
  IDataAwareEditor(const IDataAwareEditor&) = delete;
  IDataAwareEditor& operator=(const IDataAwareEditor&) = delete;
  virtual ~IDataAwareEditor();
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }
  TFieldDataLink& DataLink() { return link_; }

protected:
  TFieldDataLink link_;
};

class TFlatDBEdit : public TFlatEdit, public IDataAwareEditor {
public:
  explicit TFlatDBEdit(TComponent* owner);
  std::string ClassName() const override { return "TFlatDBEdit"; }

  // Read-only whatever the field allows.
  bool DataReadOnly() const { return link_.ReadOnly(); }
  void SetDataReadOnly(bool v);

  // Typed and pasted letters keep their case.
  bool KeepCase = false;
  // The field being edited holds an integer (set on entry, cleared on exit).
  bool IntegerField() const { return integer_field_; }

  void PasteFromClipboard() override;
  void WndProc(TMessage& message) override;

  // Entry and exit work, also run by the shared edit of the placeholders.
  // A refused value keeps the focus here with the typed text selected and is
  // told once, however often the user tries to leave it; the exit then
  // answers false.
  virtual void DoEnter();
  virtual bool DoExit();

protected:
  void Change() override;
  // A number is never cut to the edit's length: it is refused whole when
  // it is applied (UpdateData).
  int TypingLimit() const override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  // Pastes `text` at the caret with the rules of this editor.
  virtual void PasteText(std::string text);

private:
  bool NumberField() const;
  void DataChange();
  void UpdateData();
  void SyncReadOnly();
  bool integer_field_ = false;
  bool loading_ = false;
  // The text last refused when applied, and whether that refusal repeated one
  // already told (the user has not changed the text since).
  bool refused_ = false;
  bool refusal_told_ = false;
  std::string refused_text_;
};

// The memo of long texts: Enter starts a new line, the lines are kept in the
// field with "\r\n" between them, the case is always kept, and pasted text
// goes in as it is. A vertical scroll bar; the text starts 2 pixels down.
class TFlatDBMemo : public TCustomMemo, public IDataAwareEditor {
public:
  explicit TFlatDBMemo(TComponent* owner);
  std::string ClassName() const override { return "TFlatDBMemo"; }

  void SetDataReadOnly(bool v);

  void PasteFromClipboard() override;
  void WndProc(TMessage& message) override;

protected:
  // The rich edit's construction (formatted paste, no scroll bar, no offset).
  TFlatDBMemo(TComponent* owner, bool rich);
  void Change() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  void PaintWindow(TCanvas& canvas) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void DataChange();
  void UpdateData();
  void SyncReadOnly();
  bool rich_ = false;
  bool loading_ = false;
};

// The rich-text field's editor: the memo's data rules, drawn as the platform
// draws it.
class TFlatRichEdit : public TFlatDBMemo {
public:
  explicit TFlatRichEdit(TComponent* owner) : TFlatDBMemo(owner, true) {}
  std::string ClassName() const override { return "TFlatRichEdit"; }

protected:
  void PaintWindow(TCanvas& canvas) override { TCustomMemo::PaintWindow(canvas); }
};

class TFlatDBCheckBox : public TFlatCheckBox, public IDataAwareEditor {
public:
  explicit TFlatDBCheckBox(TComponent* owner);
  std::string ClassName() const override { return "TFlatDBCheckBox"; }

  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool v) { link_.SetReadOnly(v); }

  // Values that mean ticked and unticked in a text field, several separated by ";".
  const std::string& ValueChecked() const { return value_checked_; }
  void SetValueChecked(const std::string& v);
  const std::string& ValueUnchecked() const { return value_unchecked_; }
  void SetValueUnchecked(const std::string& v);

  void Toggle() override;

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  void DataChange();
  void UpdateData();
  int32_t StateOfField() const;
  std::string value_checked_ = "True", value_unchecked_ = "False";
};

// The picklist editor: a combo box whose background, button (pressed while the
// list is down), text and border come from the style's combo painters.
class TFlatComboBox : public TComboBox {
public:
  explicit TFlatComboBox(TComponent* owner);
  std::string ClassName() const override { return "TFlatComboBox"; }
  // Down between the drop-down and the close-up notifications.
  bool ListDropped() const { return dropped_; }
  void WndProc(TMessage& message) override;

protected:
  void PaintWindow(TCanvas& canvas) override;
  int ButtonWidth() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;

private:
  bool dropped_ = false;
};

// The shared edit's view of the placeholder it stands in for.
class IFrameChild {
public:
  virtual ~IFrameChild() = default;
  virtual TControl* GetFrameParent() = 0;
  virtual void SetFrameParent(TControl* parent) = 0;
};

class TFrameDBEdit;

// The one edit that placeholders host in turn.
class TFrameDBEditChild : public TFlatDBEdit, public IFrameChild {
public:
  explicit TFrameDBEditChild(TComponent* owner);
  ~TFrameDBEditChild() override;
  std::string ClassName() const override { return "TFrameDBEditChild"; }
  TControl* GetFrameParent() override { return frame_parent_; }
  void SetFrameParent(TControl* parent) override { frame_parent_ = parent; }
  // The shared edit, made on first use.
  static TFrameDBEditChild* Shared();
  // A click placed the caret before the focus arrived: the focus keeps it.
  void KeepCaretOnFocus() { click_caret_ = Focused() ? -1 : SelStart(); }

protected:
  void focusInEvent(QFocusEvent* e) override;

private:
  TControl* frame_parent_ = nullptr;
  int click_caret_ = -1;
};

// A painted stand-in for an editor: no window until it is used.
class TFrameControl : public TGraphicControl {
public:
  explicit TFrameControl(TComponent* owner);
  ~TFrameControl() override;
  std::string ClassName() const override { return "TFrameControl"; }

  bool Active() const { return active_; }
  TFieldDataLink& DataLink() { return link_; }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  bool EditorAutoSize = false;
  bool EditorTabStop = true;
  std::function<void(TControl* sender)> OnEditorChange, OnEditorResize;
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);

  virtual void DataChange() {}
  virtual TWinControl* GetEditor() { return nullptr; }
  virtual void Activate();
  virtual void Reserved() {}
  virtual void AfterHost() {}
  virtual void AfterUnhost() {}

  // Hosting asks the placeholder that holds the editor to let go first; a
  // placeholder whose editor holds a refused value keeps it (false), unless
  // it must let go (it is going away): the typed text is then dropped.
  bool HostEditor();
  bool UnhostEditor(bool force = false);
  // The hosted editor is enabled and disabled with the placeholder.
  void SetEnabled(bool enabled) override;
  // The placeholder the shared editor sits on, or null.
  static TFrameControl* ActiveControl();
  // Told each placeholder that takes the editor (the frame's current editor).
  static std::function<void(TFrameControl* placeholder)> OnHosted;

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  // A hidden placeholder lets go of its editor (a condition hid the field).
  void VisibleChanged() override;

private:
  friend class TFrameDBEditChild;
  // The hosted editor went with the page it sat on.
  void EditorDestroyed();
  TFieldDataLink link_;
  std::string text_;
  QPointer<TWinControl> hosted_;
  bool active_ = false;
};

class TFrameTextControl : public TFrameControl {
public:
  using TFrameControl::TFrameControl;
  std::string ClassName() const override { return "TFrameTextControl"; }
  void DataChange() override;
};

class TFrameDBEdit : public TFrameTextControl {
public:
  explicit TFrameDBEdit(TComponent* owner);
  std::string ClassName() const override { return "TFrameDBEdit"; }
  bool ReadOnly = false;
  bool KeepCase = false;
  char PasswordChar = 0;
  // Characters the shared edit takes while hosted here (0: the field's size).
  int MaxLength = 0;
  TWinControl* GetEditor() override;
  void AfterHost() override;
  // The text as painted: one mask character per character with a password character.
  std::string ShownText() const;

protected:
  void paintEvent(QPaintEvent* e) override;
};

// The outline around the focused editor.
class TFocusFrame : public TGraphicControl {
public:
  explicit TFocusFrame(TComponent* owner);
  std::string ClassName() const override { return "TFocusFrame"; }
  TControl* Control() const { return control_; }
  void SetControl(TControl* control);

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void paintEvent(QPaintEvent* e) override;

private:
  TControl* control_ = nullptr;
  ComPtr<IControl> adapter_;
};

// The caption label of an editor.
class TControlLabel : public TLabel {
public:
  explicit TControlLabel(TComponent* owner);
  std::string ClassName() const override { return "TControlLabel"; }
  bool Transparent = true;
  bool WordWrap = false;
  TAlignment Alignment = taLeftJustify;
  TFont& Font() { return font_; }
  // The field's process-link menu, owned by the label; null until the frame
  // gives it one.
  TPopupMenu* PopupMenu = nullptr;
  // Runs every time the mouse enters the label.
  std::function<void(TControlLabel* sender)> OnMouseEnter;
  // The editor the label names. A windowed one is also its focus control; a
  // painted placeholder is activated, so its shared edit takes the focus.
  TControl* Editor() const { return editor_.data(); }
  void SetEditor(TControl* editor);
  // Brings the user to the editor (the label's accelerator does).
  bool FocusEditor();

protected:
  bool DialogChar(char ch) override;
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;

private:
  TFont font_;
  QPointer<TControl> editor_;
};

// Brings the user to a field's editor: a windowed one takes the focus, a
// painted placeholder is activated (its shared edit takes it). False when
// the editor cannot take it (hidden, disabled).
bool FocusFieldEditor(TControl* editor);

// Registers the editors of this unit under their kinds ("Edit", the painted
// placeholder; "Memo", "RTFMemo", "CheckBox", "ComboBox", "DateEdit"; the
// date editor is the date unit's data-aware one).
void RegisterFlatDBEditors();
