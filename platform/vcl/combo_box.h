#pragma once
// A combo box drawn through the canvas: a list of item texts, the chosen item
// (ItemIndex) and the text shown. In the drop-down style the text is also
// typed; in the fixed-list style only items can be chosen (typing a letter
// picks the next item that starts with it). The list drops down in a window
// of its own that never takes the focus: the combo box keeps the keyboard
// (Up/Down move, Enter picks, Esc closes) and a click outside closes it.
//
// What happens is told as command notifications: the combo box sends its own
// WndProc CN_COMMAND with the notification code in the high word of WParam
// (CBN_DROPDOWN before the list shows, CBN_CLOSEUP after it hid,
// CBN_SELCHANGE when the chosen item changed, CBN_EDITCHANGE when the typed
// text changed). Painting first sends WM_ERASEBKGND (the base fills the
// background and answers 1), then draws the face.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"

constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t CN_COMMAND = 0xBC00 + WM_COMMAND;
constexpr uint16_t CBN_SELCHANGE = 1, CBN_EDITCHANGE = 5, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8;

// The notification code of a command message.
constexpr uint16_t CommandCode(const TMessage& m) { return static_cast<uint16_t>(static_cast<uintptr_t>(m.WParam) >> 16); }

// Where a drop-down list of `size` goes on `screen` for a control at
// `anchor` (screen coordinates): below it, or above it when it would pass the
// screen's bottom and there is more room above, shortened to the room it has.
QRect PlaceDropDownList(const QRect& anchor, const QSize& size, const QRect& screen);

// Which edge of the control a list wider than it keeps: the left one, the
// right one (the list reaches out to the left), or both alike (centred).
enum TDropDownAlign : uint8_t { daLeft, daRight, daCenter };
// The left edge of a list `list_width` wide dropped from a control at
// `anchor_left`, `anchor_width` wide; right-to-left reading swaps right and left.
int DropDownListLeft(int anchor_left, int anchor_width, int list_width, TDropDownAlign align, bool right_to_left);

enum TComboBoxStyle : uint8_t { csDropDown, csDropDownList };

class TComboList;

class TCustomComboBox : public TWinControl {
public:
  explicit TCustomComboBox(TComponent* owner);
  ~TCustomComboBox() override;
  std::string ClassName() const override { return "TCustomComboBox"; }

  const std::vector<std::string>& Items() const { return items_; }
  void SetItems(std::vector<std::string> items);
  void AddItem(std::string_view text);
  void ClearItems();
  // -1: no item chosen. Setting it shows the item's text (no notification).
  int ItemIndex() const { return item_index_; }
  void SetItemIndex(int index);
  const std::string& Text() const { return text_; }
  // The text typed (drop-down style) or the item with that text (fixed list).
  void SetText(std::string_view text);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  bool DroppedDown() const;
  void SetDroppedDown(bool v);
  int DropDownCount = 8;
  int DropDownWidth = 0;  // pixels of the list; 0: the combo's width
  TDropDownAlign DropDownAlign = daLeft;
  bool RightToLeftReading = false;
  int MaxLength = 0;  // typed characters; 0: no limit
  TFont& Font() { return font_; }
  // The list window while it exists (tests look at it).
  QWidget* ListWindow() const;
  // The row highlighted in the open list (-1: none, or the list is closed).
  int ListHot() const;

  std::function<void(TControl* sender)> OnChange;    // text changed by the user
  std::function<void(TControl* sender)> OnSelect;    // an item was chosen
  std::function<void(TControl* sender)> OnDropDown;  // before the list shows
  std::function<void(TControl* sender)> OnCloseUp;   // after it hid

  void WndProc(TMessage& message) override;

protected:
  virtual void Change();
  virtual void Select();
  virtual void DropDown();
  virtual void CloseUp();
  // Draws the face (after the background was erased).
  virtual void PaintWindow(TCanvas& canvas);
  // Width of the drop-down button at the right.
  virtual int ButtonWidth() { return 17; }
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& ch) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool WantsChars() const override { return true; }
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void Notify(uint16_t code);
  void SetListHot(int index);
  // Whether a screen point lies over the open list; the row under it becomes the highlighted one.
  bool ListContains(const QPoint& global) const;
  void TrackListAt(const QPoint& global);
  // Closes the open list, choosing its highlighted row when `accept`.
  void CloseList(bool accept);
  // A press elsewhere in the application while the list is open: it closes
  // without choosing.
  virtual void CancelMode();

private:
  friend class TComboList;
  void Choose(int index, bool close);
  std::vector<std::string> items_;
  int item_index_ = -1;
  std::string text_;
  TComboBoxStyle style_ = csDropDown;
  TFont font_;
  std::unique_ptr<TComboList> list_;
};

class TComboBox : public TCustomComboBox {
public:
  using TCustomComboBox::TCustomComboBox;
  std::string ClassName() const override { return "TComboBox"; }
};
