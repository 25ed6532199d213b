#pragma once
// Dragging one item of a control (a grid row, a column title) to another
// control, with a semi-transparent picture of the item following the pointer.
// The source arms the drag on a press, feeds the moves and ends or cancels
// it; the drag starts only once the pointer left the drag threshold. Targets
// hear enter, move and leave (TControl::DragOver) and the drop.
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QWidget>

#include "platform/vcl/controls.h"

// The pictures a source hands out for one drag.
struct TDragImageList {
  std::vector<QImage> Images;
};

// The floating picture: a click-through tool window at constant alpha 180.
class TDragFloatingWindow : public QWidget {
public:
  TDragFloatingWindow();
  void SetImages(const TDragImageList* images, int index);
  const TDragImageList* Images() const { return images_; }
  int ImageIndex() const { return index_; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  const TDragImageList* images_ = nullptr;
  int index_ = -1;
};

class TDragManager {
public:
  TDragManager() = default;
  ~TDragManager();
  TDragManager(const TDragManager&) = delete;
  TDragManager& operator=(const TDragManager&) = delete;

  void BeginDrag(TControl* source, const TRect& item_rect, int x, int y);
  void DragMove(TControl* control, int x, int y);
  void EndDrag(TControl* control, int x, int y);
  void CancelDrag();

  TControl* Source() const { return source_; }
  TControl* Target() const { return target_; }
  bool Dragging() const { return dragging_; }
  bool Armed() const { return armed_; }
  TDragFloatingWindow* FloatingWindow() const { return floating_.get(); }

  // The source's pictures for a drag (none: an empty list).
  std::function<std::unique_ptr<TDragImageList>(TControl* source)> OnGetDragImages;
  // The control under a screen point; the default looks among the shown
  // windows, leaving out disabled controls and the floating picture.
  std::function<TControl*(TPoint screen)> OnFindTarget;
  // Pixels the pointer may move before a drag starts.
  static int DragThreshold();

private:
  TControl* FindTarget(TPoint screen) const;
  void Reset();
  TControl* source_ = nullptr;
  TControl* target_ = nullptr;
  bool dragging_ = false;
  bool armed_ = false;
  TPoint start_;
  TRect item_rect_;
  std::unique_ptr<TDragFloatingWindow> floating_;
  std::unique_ptr<TDragImageList> images_;
};
