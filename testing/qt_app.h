#pragma once
// The test program's QApplication (made before the first test; DejaVu Sans 9,
// pt_BR). Widgets of a test are shown offscreen unless the program runs with
// another platform (the Xvfb cases).
#include <QApplication>
#include <string>
#include <vector>

namespace orv_testing {
// Delivers pending Qt events and the posted messages of this thread.
void ProcessEvents();
// Makes a shown window the active one, as the user's click would, and lets its
// events run; false when the window was never exposed.
bool ActivateShown(QWidget* window);

// The texts of the message boxes shown while it lives, in order; none reaches
// the screen. One at a time.
class TShownMessages {
public:
  TShownMessages();
  ~TShownMessages();
  TShownMessages(const TShownMessages&) = delete;
  TShownMessages& operator=(const TShownMessages&) = delete;
  const std::vector<std::string>& Texts() const;
};
}  // namespace orv_testing
