#pragma once
// The pick list that the grids' cell editors drop down under a cell.
//
// A list box that is a window of its own: bordered, over every other window,
// shown at screen coordinates without taking the activation or the focus.
// The editor keeps the keyboard and forwards the keys to the open list
// (SendKeyDown, SendChar): arrows move the chosen item, typed characters
// search incrementally (the first item starting with the text typed within
// 2 seconds of each other, at most 32 characters; Backspace and Escape start
// over). A left-button release closes the list through OnCloseUp, accepting
// when it lies inside the list.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/vcl/list_box.h"

class TPopupListbox : public TCustomListBox {
public:
  explicit TPopupListbox(TComponent* owner);
  ~TPopupListbox() override;
  std::string ClassName() const override { return "TPopupListbox"; }

  // Every item is this high (the editors ask for 11; a taller font line
  // wins, so no text is cut).
  int ItemHeight() const;
  void SetItemHeight(int height);
  // Items with the objects the caller associates with them.
  void SetStrings(const TStringList& items);
  void SetTexts(const std::vector<std::string>& items);
  void* Objects(int index) const;
  // The height that shows `rows` whole items inside the border.
  int HeightForRows(int rows) const { return rows * ItemHeight() + 2 * kBorder; }
  // Widens the list until its client area holds the widest item text.
  void FitWidestItem();
  // Selects the item whose text equals `text`; none when no item does.
  void SelectText(std::string_view text);

  // Shows the list with its top-left corner at a screen point, over every
  // window, leaving the activation and the focus where they are.
  void ShowAt(TPoint screen);
  void CloseList();
  bool ListVisible() const { return isVisible(); }

  // Keys of the editor while the list is open.
  void SendKeyDown(uint16_t key, TShiftState shift);
  void SendChar(char ch);
  // The incremental search text (tests).
  const std::string& SearchText() const { return search_text_; }

  // The item under a screen point; -1 when none.
  int ItemAtScreen(TPoint screen) const;
  // A drag that started on the editor's button moved to a screen point: the
  // item under it is chosen.
  void TrackTo(TPoint screen);
  // The mouse button went up at a screen point: the list closes, accepting
  // when the point is inside its client area.
  void MouseRelease(TPoint screen);

  std::function<void(TPopupListbox* sender, bool accept)> OnCloseUp;

  static constexpr int kBorder = 2;
  static constexpr int kSearchMax = 32;
  static constexpr uint32_t kSearchResetMs = 2000;

protected:
  void KeyPress(char& ch) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void BoundsChanged() override;
  void paintEvent(QPaintEvent* e) override;

private:
  void ApplyItemHeight();
  void PlaceList();
  int item_height_ = 11;
  std::vector<void*> objects_;
  std::string search_text_;
  uint32_t last_key_ = 0;
};

// Top of a list of `height` dropped from an editor at `editor` (screen
// coordinates): below it, or above it when its bottom would pass `bottom`.
int DropDownTop(const TRect& editor, int height, int bottom);
// The bottom of the screen a widget is on: of its work area (without panels
// and task bars) or of the whole screen.
int ScreenBottom(const QWidget* near, bool work_area);
