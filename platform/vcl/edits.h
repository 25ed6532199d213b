#pragma once
// A single-line text editor drawn through the canvas: text (Windows-1252),
// caret and selection, typing, Backspace/Delete, Left/Right/Home/End with
// Shift selecting, Ctrl+A/C/X/V, the whole text selected on entering by the
// keyboard. Tab, Enter, Esc, Up and Down keep their dialog meaning.
#include <functional>
#include <string>

#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"

enum TBorderStyle : uint8_t { bsNone, bsSingle };

class TCustomEdit : public TWinControl {
public:
  explicit TCustomEdit(TComponent* owner);
  std::string ClassName() const override { return "TCustomEdit"; }

  const std::string& Text() const { return text_; }
  void SetText(std::string_view text);
  int SelStart() const { return sel_start_; }
  int SelLength() const { return sel_length_; }
  void SetSelStart(int pos);
  void SetSelLength(int len);
  void SelectAll();
  std::string SelText() const { return text_.substr(sel_start_, sel_length_); }
  // Replaces the selection (at the caret when none) and puts the caret after it.
  void SetSelText(std::string_view text);
  // Characters the user may type or paste (0: no limit); text set by the
  // program is kept whole, as the platform's edit keeps it.
  int MaxLength = 0;
  bool ReadOnly = false;
  // Shown once for every character when set; the text is then not copied out.
  char PasswordChar = 0;
  // The text as drawn: the mask characters of a password edit.
  std::string ShownText() const;
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle v);
  TFont& Font() { return font_; }
  // Inner margins of the text (pixels).
  int LeftMargin() const { return 1; }
  int RightMargin() const { return 1; }

  virtual void PasteFromClipboard();
  void CopyToClipboard();
  void CutToClipboard();

  std::function<void(TControl* sender)> OnChange;
  std::function<void(TControl* sender)> OnEnter, OnExit;
  // Sounds a key or a paste the length refused; without a handler the
  // system's beep.
  std::function<void(TCustomEdit* sender)> OnBeep;

protected:
  // What the length refused is heard, never dropped in silence.
  virtual void Beep();
  // Text changed by the user or the program.
  virtual void Change();
  // Characters typing and pasting may bring the text to (0: no limit); a
  // key past it is refused and what a paste cannot fit is cut, with a beep.
  virtual int TypingLimit() const { return MaxLength; }
  // Draws the whole edit on the canvas (client coordinates).
  virtual void PaintWindow(TCanvas& canvas);
  // Draws the text with its selection and caret, inset within r.
  void PaintText(TCanvas& canvas, const TRect& r);
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool WantsChars() const override { return true; }
  void paintEvent(QPaintEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  int CaretPos() const { return caret_; }
  void SetCaret(int pos, bool extend);

private:
  int PosAt(int x);
  std::string text_;
  int sel_start_ = 0, sel_length_ = 0;
  int caret_ = 0, anchor_ = 0;
  bool modified_ = false;
  TBorderStyle border_style_ = bsSingle;
  TFont font_;
  int scroll_ = 0;
};

class TEdit : public TCustomEdit {
public:
  using TCustomEdit::TCustomEdit;
  std::string ClassName() const override { return "TEdit"; }
};
