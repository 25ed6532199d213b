#include "platform/vcl/window_system.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace {
// The screen number of the X display ("host:display.screen"), 0 when absent.
int DisplayScreen() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return 0;
  const std::string display(name);
  const auto colon = display.rfind(':');
  const auto dot = display.find('.', colon == std::string::npos ? 0 : colon);
  return dot == std::string::npos ? 0 : std::atoi(display.c_str() + dot + 1);
}

// A compositing manager owns the selection "_NET_WM_CM_S<screen>" (EWMH).
bool X11CompositorRuns(xcb_connection_t* c) {
  const std::string atom_name = "_NET_WM_CM_S" + std::to_string(DisplayScreen());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, atom_name.size(), atom_name.c_str()), nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}
}  // namespace

bool SeeThroughWindowsBlend() {
  if (!qGuiApp || QGuiApplication::platformName() != "xcb") return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return !x11 || !x11->connection() || X11CompositorRuns(x11->connection());
}

void TakeKeyboardWhenNoWindowHoldsIt(QWidget* window) {
  if (!qGuiApp || QGuiApplication::platformName() != "xcb" || !window || !window->isVisible()) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  // Asked after what was sent before (a window hidden): the server answers
  // where the focus went then.
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
  if (!focus) return;
  bool nowhere = focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT;
  for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem && !nowhere; xcb_screen_next(&roots))
    nowhere = focus->focus == roots.data->root;
  if (!nowhere) return;
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME);
  xcb_flush(c);
}
