// Window activation between top-level forms needs a real window system: these
// cases run under Xvfb (ctest label "xvfb").
#include <QTest>
#include <gtest/gtest.h>

#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

// Two top-level forms, each with one control that can take the focus, write their activations and
// deactivations into one shared list, so a test can check the order across both windows.
struct TwoForms : ::testing::Test {
  TwoForms() {
    for (auto* f : {&a, &b}) {
      *f = new TForm(nullptr);
      (*f)->SetBounds(0, 0, 200, 120);
      edit(*f);
    }
    a->SetName("A");
    b->SetName("B");
    for (auto* f : {a, b}) {
      f->OnActivate = [this](TCustomForm* s) { events.push_back("activate " + s->Name()); };
      f->OnDeactivate = [this](TCustomForm* s) { events.push_back("deactivate " + s->Name()); };
    }
  }
  ~TwoForms() override {
    delete a;
    delete b;
  }
  static TWinControl* edit(TForm* f) {
    auto* e = new TWinControl(f);
    e->SetName("edit");
    e->SetBounds(10, 10, 80, 20);
    e->SetParent(f);
    return e;
  }
  void Activate(TForm* f) {
    f->activateWindow();
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
  }
  TForm* a = nullptr;
  TForm* b = nullptr;
  std::vector<std::string> events;
};

TEST_F(TwoForms, ActivationMovesBetweenWindowsAndRestoresTheActiveControl) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
  a->Show();
  b->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(a));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(b));
  Activate(a);
  // The edit is the one control the fixture puts on the form, hence index 0.
  auto* edit_a = static_cast<TWinControl*>(a->Control(0));
  edit_a->SetFocus();
  EXPECT_TRUE(edit_a->Focused());
  // Drops what showing the forms and the first activation logged, so the list compared below holds
  // just the two switches.
  events.clear();
  Activate(b);
  EXPECT_FALSE(edit_a->Focused());
  EXPECT_TRUE(b->Active());
  EXPECT_FALSE(a->Active());
  Activate(a);
  EXPECT_TRUE(edit_a->Focused());  // the form's active control takes the focus back
  // In each switch the form being left reports before the one being entered.
  EXPECT_EQ(events, (std::vector<std::string>{"deactivate A", "activate B", "deactivate B", "activate A"}));
}

}  // namespace
