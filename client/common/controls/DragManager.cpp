/*
 * Carries one item drag from the press to the drop. BeginDrag arms the manager and grabs the mouse
 * for the source; DragMove then finds the control under the pointer, sends it enter, move and
 * leave, and past the threshold shows the floating picture. EndDrag asks the target a last time
 * before dropping, and both it and CancelDrag finish in Reset, which clears the shared state for
 * the next BeginDrag.
 */
#include "client/common/controls/DragManager.h"

#include <cstdlib>

#include <QApplication>
#include <QPainter>
#include <QStyleHints>

namespace {
QPoint ToQPoint(TPoint p) { return {p.X, p.Y}; }
TPoint ScreenToClient(const QWidget* w, TPoint screen) {
  QPoint p = w->mapFromGlobal(ToQPoint(screen));
  return {p.x(), p.y()};
}
}  // namespace

TDragFloatingWindow::TDragFloatingWindow() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                 Qt::WindowTransparentForInput);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setWindowOpacity(180 / 255.0);
}

// The list is borrowed, not copied: it has to outlive the window or be replaced by null first, as
// EndDrag does.
void TDragFloatingWindow::SetImages(const TDragImageList* images, int index) {
  images_ = images;
  index_ = index;
  setWindowOpacity(180 / 255.0);
  update();
}

void TDragFloatingWindow::paintEvent(QPaintEvent*) {
  GuardEvent([this] {
    if (!images_ || index_ < 0 || index_ >= static_cast<int>(images_->Images.size())) return;
    QPainter p(this);
    p.drawImage(0, 0, images_->Images[index_]);
  });
}

TDragManager::~TDragManager() { CancelDrag(); }

int TDragManager::DragThreshold() {
  return QApplication::styleHints() ? QApplication::styleHints()->startDragDistance() : 4;
}

void TDragManager::BeginDrag(TControl* source, const TRect& item_rect, int x, int y) {
  source_ = source;
  target_ = nullptr;
  item_rect_ = item_rect;
  start_ = {x, y};
  source->SetDragKind(dkDrag);
  source->grabMouse();
  armed_ = true;
}

TControl* TDragManager::FindTarget(TPoint screen) const {
  if (OnFindTarget) return OnFindTarget(screen);
  QPoint p = ToQPoint(screen);
  QWidget* hit = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == floating_.get() || !top->isVisible() || !top->geometry().contains(p)) continue;
    QWidget* child = top->childAt(top->mapFromGlobal(p));
    hit = child ? child : top;
    // The active window wins at once; otherwise the last visible window in the list that contains
    // the point is taken.
    if (top->isActiveWindow()) break;
  }
  // A disabled child hands the search on to its nearest enabled ancestor.
  for (QWidget* w = hit; w; w = w->parentWidget()) {
    TControl* c = ControlOf(w);
    if (c && c->Enabled()) return c;
  }
  return nullptr;
}

void TDragManager::DragMove(TControl* control, int x, int y) {
  if (!source_ || control != source_ || QWidget::mouseGrabber() != source_ || source_->DragKind() != dkDrag || !armed_)
    return;
  TPoint screen = source_->ClientToScreen({x, y});
  TControl* found = FindTarget(screen);
  auto tell = [&](TControl* c, TDragState state) {
    TPoint p = ScreenToClient(c, screen);
    bool accept = false;
    c->DragOver(source_, p.X, p.Y, state, accept);
  };
  if (found != target_) {
    if (target_) tell(target_, dsDragLeave);
    target_ = found;
    if (target_) tell(target_, dsDragEnter);
  }
  if (target_) tell(target_, dsDragMove);
  if (!dragging_) {
    int t = DragThreshold();
    // With a threshold of 4, a move of 4 pixels on both axes starts nothing and 5 on either axis
    // does; once dragging_ is set, moving back does not undo it.
    if (std::abs(x - start_.X) <= t && std::abs(y - start_.Y) <= t) return;
    source_->DoStartDrag();
    dragging_ = true;
  }
  // Keeps the pointer at the spot where it took the item: with Left 10, a press at x = 15 and the
  // pointer now at 40, the picture starts at 35.
  TPoint top_left = source_->ClientToScreen({item_rect_.Left + x - start_.X, item_rect_.Top + y - start_.Y});
  if (!floating_) {
    floating_ = std::make_unique<TDragFloatingWindow>();
    images_ = OnGetDragImages ? OnGetDragImages(source_) : nullptr;
    if (!images_) images_ = std::make_unique<TDragImageList>();
    floating_->SetImages(images_.get(), 0);
  }
  floating_->setGeometry(top_left.X, top_left.Y, item_rect_.Width(), item_rect_.Height());
  floating_->show();
  floating_->raise();
}

void TDragManager::EndDrag(TControl* control, int x, int y) {
  if (floating_) {
    floating_->hide();
    floating_->SetImages(nullptr, -1);
  }
  if (source_ && control == source_ && dragging_ && source_->DragKind() == dkDrag && target_) {
    TPoint screen = source_->ClientToScreen({x, y});
    TPoint p = ScreenToClient(target_, screen);
    // Unlike in DragMove the answer starts as true, so a target that leaves the flag alone
    // receives the drop.
    bool accept = true;
    target_->DragOver(source_, p.X, p.Y, dsDragMove, accept);
    if (accept) target_->DragDrop(source_, p.X, p.Y);
    bool ignored = false;
    target_->DragOver(source_, p.X, p.Y, dsDragLeave, ignored);
  }
  Reset();
}

void TDragManager::CancelDrag() {
  if (floating_) floating_->hide();
  Reset();
}

void TDragManager::Reset() {
  if (source_ && QWidget::mouseGrabber() == source_) source_->releaseMouse();
  dragging_ = false;
  armed_ = false;
  target_ = nullptr;
  source_ = nullptr;
  // The window goes before the pictures it points to.
  floating_.reset();
  images_.reset();
}
