#pragma once
// The test program's QApplication (made before the first test; DejaVu Sans 9,
// pt_BR). Widgets of a test are shown offscreen unless the program runs with
// another platform (the Xvfb cases).
#include <QApplication>

namespace orv_testing {
// Delivers pending Qt events and the posted messages of this thread.
void ProcessEvents();
// Makes a shown window the active one, as the user's click would, and lets its
// events run; false when the window was never exposed.
bool ActivateShown(QWidget* window);
}  // namespace orv_testing
