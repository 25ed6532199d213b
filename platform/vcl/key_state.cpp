#include "platform/vcl/key_state.h"

#include <set>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>

#include "platform/vcl/controls.h"

namespace {
std::set<uint16_t> g_held;  // GUI thread only
Qt::KeyboardModifiers g_modifiers;

class TKeyStateFilter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    return GuardEventFilter([&] {
      if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(e);
        g_modifiers = k->modifiers();
        // Shift+Tab arrives as its own key; it is the Tab key held all the same.
        const uint16_t vk = k->key() == Qt::Key_Backtab ? VK_TAB : VirtualKeyOf(k->key());
        if (vk && !k->isAutoRepeat()) {
          if (e->type() == QEvent::KeyPress) g_held.insert(vk);
          else g_held.erase(vk);
        }
      }
      return QObject::eventFilter(watched, e);
    });
  }
};
}  // namespace

bool KeyHeld(uint16_t vk) {
  if (vk == VK_SHIFT) return g_modifiers.testFlag(Qt::ShiftModifier) || g_held.count(vk);
  if (vk == VK_CONTROL) return g_modifiers.testFlag(Qt::ControlModifier) || g_held.count(vk);
  return g_held.count(vk) > 0;
}

namespace {
// Counts the user's actions as their events reach the widgets. An event a
// widget ignores goes on to its parents: the same action still.
class TUserActionFilter : public QObject {
public:
  using QObject::QObject;
  uint32_t count = 0;
  bool eventFilter(QObject* watched, QEvent* e) override {
    return GuardEventFilter([&] {
      switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
          auto* w = qobject_cast<QWidget*>(watched);
          if (!w || OnABox(w) || Passed(e, w)) break;
          last_type_ = e->type();
          last_time_ = static_cast<QInputEvent*>(e)->timestamp();
          last_receiver_ = w;
          // The click's focus change counted it already.
          if (e->type() != QEvent::KeyPress && clicked_focus_) clicked_focus_ = false;
          else ++count, clicked_focus_ = false;
          break;
        }
        case QEvent::FocusOut:
        case QEvent::FocusIn: {
          auto* w = qobject_cast<QWidget*>(watched);
          if (!w || OnABox(w) || static_cast<QFocusEvent*>(e)->reason() != Qt::MouseFocusReason) break;
          if (!clicked_focus_) ++count;
          clicked_focus_ = true;
          break;
        }
        default: break;
      }
      return false;
    });
  }

private:
  static bool OnABox(QWidget* w) { return qobject_cast<QMessageBox*>(w->window()) != nullptr; }
  // The last event seen, handed on to a parent (as itself, or a click as a copy).
  bool Passed(QEvent* e, QWidget* w) const {
    return e->type() == last_type_ && static_cast<QInputEvent*>(e)->timestamp() == last_time_ && last_receiver_ &&
           w != last_receiver_ && w->isAncestorOf(last_receiver_);
  }
  QEvent::Type last_type_ = QEvent::None;
  quint64 last_time_ = 0;
  QPointer<QWidget> last_receiver_;
  bool clicked_focus_ = false;  // a click's focus change counted, its press not yet seen
};
}  // namespace

uint32_t UserAction() {
  static QPointer<TUserActionFilter> filter;  // goes with its application
  if (!filter && qApp) {
    filter = new TUserActionFilter(qApp);
    qApp->installEventFilter(filter);
  }
  return filter ? filter->count : 0;
}

void TrackKeyState() {
  UserAction();
  static TKeyStateFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new TKeyStateFilter(qApp);
  qApp->installEventFilter(filter);
}
