#pragma once
// The basic editors of generated screens: an edit and a check box whose faces
// and borders are drawn by the style's standard painters, so they match the
// panels they sit on. The edit shows a grey placeholder while empty,
// upper-cases pasted text and turns Enter into a validation event; the check
// box animates its state change in four frames.
#include <functional>
#include <string>

#include "client/common/paint/std_painter.h"
#include "platform/vcl/edits.h"

class TFlatEdit : public TEdit {
public:
  explicit TFlatEdit(TComponent* owner);
  std::string ClassName() const override { return "TFlatEdit"; }

  // Enter in the edit (swallowed: it never reaches a default button).
  std::function<void(TControl* sender)> OnValidade;
  // Another control took the mouse away (cancel mode).
  std::function<void(TControl* sender)> OnCancelMode;
  const std::string& PlaceholderText() const { return placeholder_; }
  void SetPlaceholderText(std::string_view text);
  // The window property the host's case handling reads ("QVN_FREECASE": 0).
  int FreeCaseProperty() const { return 0; }

  // Pasted text goes in upper case at the caret.
  void PasteFromClipboard() override;
  // Paints on a given canvas: face, text and border, never the placeholder.
  void PaintTo(TCanvas& canvas);

protected:
  void PaintWindow(TCanvas& canvas) override;
  void paintEvent(QPaintEvent* e) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  std::string placeholder_;
};

class TFlatCheckBox : public TWinControl {
public:
  explicit TFlatCheckBox(TComponent* owner);
  std::string ClassName() const override { return "TFlatCheckBox"; }

  int32_t State() const { return state_; }
  void SetState(int32_t v);
  bool Checked() const { return state_ == cbChecked; }
  void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
  int32_t PreviousState() const { return previous_; }
  int32_t Progress() const { return progress_; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  bool AllowGrayed() const { return allow_grayed_; }
  void SetAllowGrayed(bool v);
  bool Labeless() const { return labeless_; }
  void SetLabeless(bool v);
  // The colour of the caption's font (a required field's check box takes maroon).
  TColor FontColor() const { return font_color_; }
  void SetFontColor(TColor v) { font_color_ = v; }
  // Frames painted by the last toggle (tests).
  int FramesPainted() const { return frames_; }

  virtual void Toggle();

protected:
  void Click() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

private:
  int32_t state_ = cbUnchecked, previous_ = cbUnchecked, progress_ = 0;
  TAlignment alignment_ = taLeftJustify;
  bool allow_grayed_ = false, labeless_ = false;
  TColor font_color_ = clWindowText;
  int frames_ = 0;
};
