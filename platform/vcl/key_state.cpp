#include "platform/vcl/key_state.h"

#include <set>

#include <QApplication>
#include <QKeyEvent>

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

void TrackKeyState() {
  static TKeyStateFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new TKeyStateFilter(qApp);
  qApp->installEventFilter(filter);
}
