/*
 * Checks the geometry and event order behind pop-up placement and control dragging. The placement
 * tests feed fixed rectangles to PlaceShadow and compare the results pixel by pixel, and the
 * easing test does the same for a curve. The drag tests share a fixture whose handlers append to
 * one text log, so the order of enter, move, leave, start and drop can be compared as a whole. A
 * drag runs BeginDrag, DragMove, then EndDrag or CancelDrag, with points in the source's
 * coordinates.
 */
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/controls/DragManager.h"
#include "client/common/controls/DropShadowPlace.h"
#include "platform/vcl/easing.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {
// Side names the window edge that carries the pointer, so psTop means the window hangs below the
// anchor. Window is in the anchor's coordinates, while Popup is relative to Window's top left
// corner.
struct PlaceCase {
  const char* What;
  TRect Anchor;
  int Width, Height;
  int Side;
  TRect Window;
  TRect Popup;
};

TEST(ShadowPlacement, SideAndRectanglesFollowTheRoomAroundTheAnchor) {
  const TRect work{0, 0, 1024, 768};
  // Window sizes: w + 30 (+15 beside), h + 30 (+15 above or below).
  const PlaceCase cases[] = {
      {"room below: pointer on top", {100, 100, 180, 120}, 200, 100, psTop, {28, 110, 258, 255}, {15, 30, 215, 130}},
      {"near the left edge the tip stays 25 in", {0, 100, 10, 120}, 200, 100, psTop, {-7, 110, 223, 255}, {15, 30, 215, 130}},
      {"near the right edge the window stays inside", {1000, 100, 1020, 120}, 200, 100, psTop,
       {794, 110, 1024, 255}, {15, 30, 215, 130}},
      {"bottom of the screen, room to the right: pointer left", {100, 700, 180, 720}, 200, 100, psLeft,
       {170, 648, 415, 778}, {30, 15, 230, 115}},
      {"no room right, form narrower than the left side: pointer right", {900, 700, 1000, 720}, 200, 100, psRight,
       {665, 648, 910, 778}, {15, 15, 215, 115}},
      {"no room on either side: above, pointer at the bottom", {100, 700, 1000, 720}, 200, 100, psBottom,
       {438, 565, 668, 710}, {15, 15, 215, 115}},
  };
  // The window overlaps the anchor by 10: an anchor bottom of 120 gives a top of 110. Below the
  // anchor at 720 it would end at 710 + 145 = 855, past 768, so a side is tried next.
  for (const auto& c : cases) {
    TShadowPlacement p = PlaceShadow(c.Anchor, work, c.Width, c.Height);
    EXPECT_EQ(p.Side, c.Side) << c.What;
    EXPECT_EQ(p.Window, c.Window) << c.What << ": " << p.Window.Left << "," << p.Window.Top << ","
                                  << p.Window.Right << "," << p.Window.Bottom;
    EXPECT_EQ(p.Popup, c.Popup) << c.What;
  }
  // The anchor's middle is at x = 5, but the tip is held at 25. Its y is the anchor's bottom, 10
  // below the window's top.
  TShadowPlacement near_left = PlaceShadow({0, 100, 10, 120}, work, 200, 100);
  EXPECT_EQ(near_left.Tip.X, 25);
  EXPECT_EQ(near_left.Tip.Y, 120);  // on the callout's top edge
}

TEST(ShadowPlacement, AnAnchorOffEveryScreenUsesThePrimaryWorkArea) {
  // Only a positive size is checked, because the primary screen's real size depends on the
  // machine.
  TRect w = WorkAreaFor({-5000, -5000, -4990, -4990});
  EXPECT_GT(w.Width(), 0);
  EXPECT_GT(w.Height(), 0);
}

TEST(Easing, CubicInAndOut) {
  EXPECT_DOUBLE_EQ(EaseInOutCubic(0, 100, -90, 360), -90);
  EXPECT_DOUBLE_EQ(EaseInOutCubic(50, 100, -90, 360), 90);
  EXPECT_DOUBLE_EQ(EaseInOutCubic(100, 100, -90, 360), 270);
  // A quarter of the way is 0.5 of the first half, and 0.5 cubed is 0.125. At three quarters the
  // second half gives (1.5 - 2) cubed, which is -0.125, plus 2.
  EXPECT_DOUBLE_EQ(EaseInOutCubic(25, 100, 0, 255), 255.0 / 2 * 0.125);
  EXPECT_DOUBLE_EQ(EaseInOutCubic(75, 100, 0, 255), 255.0 / 2 * (-0.125 + 2));
}

// A form with a drag source and two targets side by side.
struct Drag : ::testing::Test {
  Drag() {
    form->SetBounds(0, 0, 400, 200);
    source->SetParent(form);
    source->SetBounds(0, 0, 100, 100);
    a->SetParent(form);
    a->SetBounds(150, 0, 100, 100);
    b->SetParent(form);
    b->SetBounds(260, 0, 100, 100);
    for (TWinControl* t : {a, b}) {
      // The logged x and y are relative to the target: source point 160,10 is 10,10 in a, whose
      // left edge is at 150.
      t->OnDragOver = [this](TControl* sender, TControl*, int x, int y, TDragState state, bool& accept) {
        const char* s = state == dsDragEnter ? "enter" : state == dsDragLeave ? "leave" : "move";
        log.push_back(sender->Name() + ":" + s + ":" + std::to_string(x) + "," + std::to_string(y));
        accept = sender->Name() != "b";  // b refuses drops
      };
      t->OnDragDrop = [this](TControl* sender, TControl*, int, int) { log.push_back(sender->Name() + ":drop"); };
    }
    source->SetName("source");
    a->SetName("a");
    b->SetName("b");
    source->OnStartDrag = [this](TControl*) { log.push_back("start"); };
    form->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    QCoreApplication::processEvents();
    manager.OnGetDragImages = [](TControl*) {
      auto list = std::make_unique<TDragImageList>();
      list->Images.emplace_back(20, 10, QImage::Format_ARGB32);
      return list;
    };
  }
  ~Drag() override {
    // The drag ends while the source still exists, since deleting the form comes next and the
    // manager may still hold the mouse for it.
    manager.CancelDrag();
    delete form;
  }
  // Members are initialised in declaration order, so the form has to stand before the controls
  // constructed with it.
  TForm* form = new TForm(nullptr);
  TWinControl* source = new TWinControl(form);
  TWinControl* a = new TWinControl(form);
  TWinControl* b = new TWinControl(form);
  TDragManager manager;
  std::vector<std::string> log;
};

TEST_F(Drag, NothingStartsWithinTheThreshold) {
  int t = TDragManager::DragThreshold();
  manager.BeginDrag(source, {0, 0, 20, 10}, 50, 50);
  EXPECT_TRUE(manager.Armed());
  EXPECT_EQ(QWidget::mouseGrabber(), source);
  // A move of exactly the threshold on both axes is still no drag; the distance has to be
  // exceeded.
  manager.DragMove(source, 50 + t, 50 - t);
  EXPECT_FALSE(manager.Dragging());
  EXPECT_EQ(manager.FloatingWindow(), nullptr);
  manager.EndDrag(source, 50 + t, 50);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(manager.Armed());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(Drag, LeaveBeforeEnterThenDropOnTheAcceptingTarget) {
  manager.BeginDrag(source, {0, 0, 20, 10}, 50, 50);
  manager.DragMove(source, 160, 10);  // over a
  EXPECT_TRUE(manager.Dragging());
  ASSERT_NE(manager.FloatingWindow(), nullptr);
  EXPECT_TRUE(manager.FloatingWindow()->isVisible());
  EXPECT_EQ(manager.FloatingWindow()->ImageIndex(), 0);
  manager.DragMove(source, 270, 20);  // over b
  manager.DragMove(source, 170, 30);  // back over a
  manager.EndDrag(source, 170, 30);
  EXPECT_EQ(manager.FloatingWindow(), nullptr);
  // The first target is asked before the start is reported. EndDrag asks once more with a move,
  // then drops, and the leave comes last. Leave points may lie outside the old target: 170 - 260
  // gives -90 for b.
  const std::vector<std::string> want = {
      "a:enter:10,10", "a:move:10,10",  "start",          "a:leave:120,20", "b:enter:10,20", "b:move:10,20",
      "b:leave:-90,30", "a:enter:20,30", "a:move:20,30", "a:move:20,30",  "a:drop",        "a:leave:20,30"};
  EXPECT_EQ(log, want);
}

TEST_F(Drag, ARefusedDropStillHearsLeave) {
  manager.BeginDrag(source, {0, 0, 20, 10}, 50, 50);
  manager.DragMove(source, 270, 20);
  log.clear();
  manager.EndDrag(source, 270, 20);
  // The release asks b again, gets a refusal and skips the drop, but the leave still follows so
  // that a target can undo its highlighting.
  const std::vector<std::string> want = {"b:move:10,20", "b:leave:10,20"};
  EXPECT_EQ(log, want);
}

TEST_F(Drag, CancelHidesThePictureAndReleasesTheMouse) {
  manager.BeginDrag(source, {0, 0, 20, 10}, 50, 50);
  manager.DragMove(source, 160, 10);
  ASSERT_NE(manager.FloatingWindow(), nullptr);
  manager.CancelDrag();
  EXPECT_EQ(manager.FloatingWindow(), nullptr);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_FALSE(manager.Dragging());
  // Moves after the end are not the manager's any more.
  log.clear();
  manager.DragMove(source, 170, 10);
  EXPECT_TRUE(log.empty());
}

TEST_F(Drag, DisabledControlsAreNoTargets) {
  a->SetEnabled(false);
  manager.BeginDrag(source, {0, 0, 20, 10}, 50, 50);
  manager.DragMove(source, 160, 10);
  // The point lies over a, but the search passes the disabled control and ends at the form beneath
  // it.
  EXPECT_EQ(manager.Target(), form);
}
}  // namespace
