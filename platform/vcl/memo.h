#pragma once
// Multi-line text editors over Qt's text edit: the memo (plain text) and the
// rich edit (which also takes formatted paste; its text is read and written
// as plain text). The text is exchanged with "\r\n" between lines, as the
// screens store it; the editor itself keeps lines, word wrap and scroll bars.
//
// The Qt editor is an inner widget that holds the keyboard focus for the
// control: its keys run through the control's own key handling first (the
// form's short cuts, KeyDown, dialog keys, KeyPress), and only what that
// leaves reaches the editor. Enter is the editor's (a new line) while
// WantReturns is set, else a dialog key; Tab is always a dialog key.
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/edits.h"

class QTextEdit;
class TMemoEditor;

class TCustomMemo : public TWinControl {
public:
  explicit TCustomMemo(TComponent* owner);
  ~TCustomMemo() override;
  std::string ClassName() const override { return "TCustomMemo"; }

  // Lines joined with "\r\n".
  std::string Text() const;
  // "\r\n", "\n" and "\r" all end a line. Runs Change; leaves Modified alone.
  void SetText(std::string_view text);
  int SelStart() const;
  int SelLength() const;
  void SetSelStart(int pos);
  void SetSelLength(int len);
  void SelectAll();
  std::string SelText() const;
  // Replaces the selection (at the caret when none); the caret goes after it.
  void SetSelText(std::string_view text);
  int LineCount() const;

  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool v);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle v);
  bool WantReturns = true;
  int MaxLength = 0;  // characters; 0: no limit
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle v);
  TFont& Font() { return font_; }
  void SetFont(const TFont& font);
  // Pixels between the top of the client area and the first line.
  int TextTopMargin() const { return text_top_; }

  virtual void PasteFromClipboard();

  std::function<void(TControl* sender)> OnChange;

  // The Qt editor (tests and painting of descendants).
  QTextEdit* Editor() const;

protected:
  // Text changed by the user or the program.
  virtual void Change();
  // Draws what lies under the text (the editor itself is transparent) and
  // the border.
  virtual void PaintWindow(TCanvas& canvas);
  // Moves the text down by `pixels` from the top of the client area (no repaint).
  void SetTextTopMargin(int pixels);
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool WantsChars() const override { return true; }
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // Builds the inner editor; the rich edit takes formatted paste.
  TCustomMemo(TComponent* owner, bool rich);

private:
  void PlaceEditor();
  void EditorChanged();
  std::unique_ptr<TMemoEditor> editor_;
  bool read_only_ = false;
  bool word_wrap_ = true;
  TScrollStyle scroll_bars_ = ssNone;
  bool modified_ = false;
  bool setting_ = false;
  TBorderStyle border_style_ = bsSingle;
  TFont font_;
  int text_top_ = 0;
};

class TMemo : public TCustomMemo {
public:
  using TCustomMemo::TCustomMemo;
  std::string ClassName() const override { return "TMemo"; }
};

class TCustomRichEdit : public TCustomMemo {
public:
  explicit TCustomRichEdit(TComponent* owner) : TCustomMemo(owner, true) {}
  std::string ClassName() const override { return "TCustomRichEdit"; }
};
