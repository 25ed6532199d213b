#pragma once
// Standard control painters: editors, combo boxes, flat buttons, dividers and
// check boxes leave their frames and faces to the style's painter of a
// standard class name, passing one part name and a small state object. Also
// the drawing helpers that go with them (check-box glyph, grip dots, soft
// corners); the colour arithmetic and the gradient are the canvas's.
#include <cstdint>
#include <string>

#include "client/common/paint/painter.h"

class IExpandableControl : public IInterface {
public:
  static constexpr TGUID IID{0xCAE81E4F, 0x1CC9, 0x46DC, {0x83, 0x32, 0x5C, 0xD6, 0x2B, 0xD1, 0x9D, 0xF4}};
  virtual bool GetExpandable() = 0;
  virtual bool GetExpanded() = 0;
};

class ICheckBoxData : public IInterface {
public:
  static constexpr TGUID IID{0x9B9FDC69, 0x7AB9, 0x479F, {0xB3, 0x2C, 0x93, 0x43, 0x03, 0x8A, 0x2F, 0xC4}};
  virtual bool GetCaptionHidden() = 0;
};

class ICheckBoxStates : public IInterface {
public:
  static constexpr TGUID IID{0x559DDEEA, 0x4112, 0x462C, {0x86, 0x5F, 0x46, 0x56, 0x87, 0xAC, 0xC8, 0x50}};
  virtual int32_t GetPreviousState() = 0;
  virtual int32_t GetState() = 0;
  virtual int32_t GetProgress() = 0;
};

// Check-box states.
constexpr int32_t cbUnchecked = 0, cbChecked = 1, cbGrayed = 2;

class TCommonControlStates : public IControlStates, public TInterfacedObject {
public:
  TCommonControlStates(bool not_grayed, bool enabled) : not_grayed_(not_grayed), enabled_(enabled) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IControlStates)
  ORV_IMPLEMENT_IUNKNOWN_END(IControlStates)
  bool GetNotGrayed() override { return not_grayed_; }
  bool GetEnabled() override { return enabled_; }
  bool Focused() override { return false; }
  bool GetChecked() override { return false; }

private:
  bool not_grayed_, enabled_;
};

class TTextControl : public TCommonControlStates, public ITextControl {
public:
  TTextControl(std::string text, int32_t alignment, bool enabled, bool not_grayed)
      : TCommonControlStates(not_grayed, enabled), text_(std::move(text)), alignment_(alignment) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ITextControl)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCommonControlStates)
  std::string GetText() override { return text_; }
  int32_t GetAlignment() override { return alignment_; }

private:
  std::string text_;
  int32_t alignment_;
};

class TExpandableControl : public IExpandableControl, public TInterfacedObject {
public:
  TExpandableControl(bool expandable, bool expanded) : expandable_(expandable), expanded_(expanded) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IExpandableControl)
  ORV_IMPLEMENT_IUNKNOWN_END(IExpandableControl)
  bool GetExpandable() override { return expandable_; }
  bool GetExpanded() override { return expanded_; }

private:
  bool expandable_, expanded_;
};

// Answers IExpandableControl and ITextControl through the two objects it holds.
class TDividerMixin : public IInterface, public TInterfacedObject {
public:
  TDividerMixin(std::string caption, bool expandable, bool expanded);
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_DELEGATE(IExpandableControl, expandable_)
  ORV_IMPLEMENT_IUNKNOWN_DELEGATE(ITextControl, text_)
  ORV_IMPLEMENT_IUNKNOWN_END(IInterface)

private:
  ComPtr<IExpandableControl> expandable_;
  ComPtr<ITextControl> text_;
};

class TCheckBoxData : public ICheckBoxData, public TInterfacedObject {
public:
  explicit TCheckBoxData(bool caption_hidden) : hidden_(caption_hidden) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ICheckBoxData)
  ORV_IMPLEMENT_IUNKNOWN_END(ICheckBoxData)
  bool GetCaptionHidden() override { return hidden_; }

private:
  bool hidden_;
};

// A control adapter that also tells the check box's states and caption.
class TCheckBoxAdapter : public TControlAdapter, public ICheckBoxStates, public ITextControl {
public:
  TCheckBoxAdapter(TControl* control, int32_t previous, int32_t state, int32_t progress);
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ICheckBoxStates)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ITextControl)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TControlAdapter)
  int32_t GetPreviousState() override { return previous_; }
  int32_t GetState() override { return state_; }
  int32_t GetProgress() override { return progress_; }
  std::string GetText() override;
  int32_t GetAlignment() override { return taLeftJustify; }

private:
  int32_t previous_, state_, progress_;
};

class StdPainter {
public:
  static void PaintComboButton(TControl* control, TPaintDC dc, bool enabled, bool pressed, const TRect& rect);
  static void PaintFlatButton(TControl* control, TPaintDC dc, const TRect& rect, IPainterImage* image);
  static void PaintEditBackground(TControl* control, TPaintDC dc, const TRect& rect);
  static void PaintEditBorder(TControl* control, TPaintDC dc, const TRect& rect);
  static void PaintComboBorder(TControl* control, TPaintDC dc, const TRect& rect);
  static void PaintComboText(TControl* control, TPaintDC dc, bool enabled, bool not_grayed, int32_t alignment,
                             const std::string& text, const TRect& rect);
  static int GetComboButtonWidth(TControl* control);
  static void PaintComboBackground(TControl* control, TPaintDC dc, bool enabled, bool not_grayed, const TRect& rect);
  static void PaintDivider(TControl* control, TPaintDC dc, bool expandable, bool expanded, const std::string& caption,
                           const TRect& rect);
  static void PaintCheckBox(TControl* control, TPaintDC dc, const TRect& rect, int32_t previous, int32_t state,
                            int32_t progress, bool caption_hidden);
};

// Edit text without a painter: transparent, inset by the edit's margins when
// the control is a window (left margin + 2, right margin - 1), "&" drawn as is.
void DrawEditText(TControl* control, TPaintDC dc, const std::string& text, const TFont& font, const TRect& rect);
// A 13 x 13 check-box glyph (0 unchecked, 1 checked, 2 grayed) centred in
// rect, halves rounded toward zero.
void DrawCheckBoxGlyph(TCanvas& canvas, const TRect& rect, int32_t state);
// Columns of 2 x 2 dots every 3 pixels, alternating between two columns.
void DrawGripDots(TCanvas& canvas, const TRect& rect);
// Softens the corner at (x, y), steps dx and dy pointing inside.
void DrawSoftCorner(TCanvas& canvas, TColor color, int x, int dy, int dx, int y);
