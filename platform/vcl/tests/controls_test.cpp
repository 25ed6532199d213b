/*
 * Checks the base of the control library on real widgets: colours, ownership, alignment, stacking,
 * scrolling, focus and tab order, key handling, posted messages, timers and message boxes. Many
 * tests build a small tree of controls under one form, change it and compare bounds, order or the
 * active control. The form starts hidden, so whatever needs focus or real input has to show and
 * activate it first. Timer order is tested on a clock moved by hand. Message boxes are caught by a
 * redirection or a collector, or closed by a timer, because an open box would block the test.
 */
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/scroll_box.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/timers.h"
#include "platform/win/tick_count.h"
#include <thread>
#include "testing/qt_app.h"

namespace {

TEST(Colors, SystemColorsComeFromTheFixedTableAndNoneStays) {
  // A colour holds red in the low byte and blue in the high one, so plain red is 0x0000FF.
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  EXPECT_EQ(ColorToRGB(SystemColor(200)), clBlack);  // outside the table
  QColor q = ToQColor(RGB(10, 20, 30));
  EXPECT_EQ(q.red(), 10);
  EXPECT_EQ(q.blue(), 30);
  EXPECT_EQ(ToQColor(clNone).alpha(), 0);
  EXPECT_EQ(FromQColor(q), RGB(10, 20, 30));
}

TEST(Colors, OriginalFacesDrawWithDejaVu) {
  QFontInfo info(MakeFont("Segoe UI", 9));
  EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans"));
}

TEST(Components, OwnerFreesWhatItOwnsAndWatchersAreTold) {
  struct Watcher : TComponent {
    using TComponent::TComponent;
    TComponent* removed = nullptr;
    void Notification(TComponent* c, TOperation op) override {
      if (op == opRemove) removed = c;
    }
  };
  auto* owner = new TComponent;
  auto* a = new TComponent(owner);
  a->SetName("Alpha");
  Watcher w;
  // w does not own a; it asks to be told, so the call must come before a is freed.
  w.FreeNotification(a);
  EXPECT_EQ(owner->FindComponent("ALPHA"), a);
  delete owner;
  EXPECT_EQ(w.removed, a);
}

TEST(Components, AWatcherThatGoesFirstIsForgotten) {
  TComponent target;
  {
    // The inner scope ends w before target, leaving target to go with a watcher that no longer
    // exists.
    TComponent w;
    w.FreeNotification(&target);
  }
  // Freeing the target must not reach the freed watcher (ASan would tell).
}

// Gives the tests a form of 300 x 200 that is not shown yet. Expected rectangles count on the
// whole of it being client area, with no border taken off.
struct Screen : ::testing::Test {
  Screen() {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 200);
  }
  ~Screen() override { delete form; }
  // The form owns every control made here, whatever its parent, so the parent decides the place
  // and the form the lifetime, unless the parent goes first.
  TWinControl* Win(TWinControl* parent, const char* name, int l = 0, int t = 0, int w = 50, int h = 20) {
    auto* c = new TWinControl(form);
    c->SetName(name);
    c->SetBounds(l, t, w, h);
    c->SetParent(parent);
    return c;
  }
  void ShowForm() {
    form->Show();
    ASSERT_TRUE(orv_testing::ActivateShown(form));
  }
  TForm* form;
};

TEST_F(Screen, AlignPlacesTopBottomLeftRightThenClient) {
  // Top and bottom take the full width and keep their heights, 30 and 40. Left and right share the
  // band from 30 to 160 with widths 60 and 70, and the client gets the rest, 60 to 230.
  auto* top = Win(form, "top", 0, 0, 10, 30);
  auto* bottom = Win(form, "bottom", 0, 0, 10, 40);
  auto* left = Win(form, "left", 0, 0, 60, 10);
  auto* right = Win(form, "right", 0, 0, 70, 10);
  auto* client = Win(form, "client");
  // Set in another order than they are placed.
  client->SetAlign(alClient);
  right->SetAlign(alRight);
  left->SetAlign(alLeft);
  bottom->SetAlign(alBottom);
  top->SetAlign(alTop);
  EXPECT_EQ(top->BoundsRect(), (TRect{0, 0, 300, 30}));
  EXPECT_EQ(bottom->BoundsRect(), (TRect{0, 160, 300, 200}));
  EXPECT_EQ(left->BoundsRect(), (TRect{0, 30, 60, 160}));
  EXPECT_EQ(right->BoundsRect(), (TRect{230, 30, 300, 160}));
  EXPECT_EQ(client->BoundsRect(), (TRect{60, 30, 230, 160}));

  form->SetBounds(0, 0, 400, 300);  // parent resized: placed again
  EXPECT_EQ(client->BoundsRect(), (TRect{60, 30, 330, 260}));
  top->Hide();  // a hidden control takes no room
  EXPECT_EQ(left->BoundsRect(), (TRect{0, 0, 60, 260}));
  EXPECT_FALSE(top->Visible());
}

// A graphic control brought to the front stays beneath the windows of its
// parent (the parent paints it before them); a window goes above everything.
TEST_F(Screen, GraphicControlsComeToTheFrontBeneathTheWindows) {
  auto* label = new TGraphicControl(form);
  label->SetParent(form);
  auto* outline = new TGraphicControl(form);
  outline->SetParent(form);
  outline->SetBounds(8, 8, 54, 24);
  auto* edit = Win(form, "edit", 10, 10, 50, 20);
  // Qt keeps the child widgets of a parent in stacking order, the topmost last, so this list can
  // be read as bottom to top. Other children of the form are left out.
  auto order = [&] {
    std::vector<QObject*> o;
    for (QObject* c : form->children())
      if (c == edit || c == outline || c == label) o.push_back(c);
    return o;
  };
  outline->BringToFront();
  EXPECT_EQ(order(), (std::vector<QObject*>{label, outline, edit}));
  label->BringToFront();
  EXPECT_EQ(order(), (std::vector<QObject*>{outline, label, edit}));
  edit->SetVisible(true);
  outline->BringToFront();
  edit->BringToFront();
  EXPECT_EQ(order(), (std::vector<QObject*>{label, outline, edit}));
}

// Scrolling moves every child once by the scrolled distance, also a child
// that follows another one's moves (an edit hosted by a placeholder).
TEST_F(Screen, ScrollingMovesAFollowingChildOnce) {
  struct TLeader : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    TControl* follower = nullptr;
    // Drags the follower along at once, in the middle of the box's own scrolling. If the box then
    // moved the follower by the distance as well, it would end at 60 instead of 180.
    void moveEvent(QMoveEvent* e) override {
      TGraphicControl::moveEvent(e);
      if (follower) follower->SetBounds(Left(), Top(), Width(), Height());
    }
  };
  // Both orders are needed: the follower may come after the leader among the children, or before
  // it.
  for (bool leader_first : {true, false}) {
    SCOPED_TRACE(leader_first);
    auto* box = new TScrollBox(form);
    box->SetBounds(0, 0, 200, 100);
    box->SetParent(form);
    TLeader* leader = nullptr;
    TWinControl* edit = nullptr;
    if (!leader_first) edit = Win(box, "edit");
    leader = new TLeader(form);
    leader->SetParent(box);
    if (leader_first) edit = Win(box, "edit");
    leader->SetBounds(10, 300, 80, 20);
    edit->SetBounds(10, 300, 80, 20);
    leader->follower = edit;
    ShowForm();
    // The range has to reach the children at 300 to 320 before a position of 120 can be set; 300 -
    // 120 = 180 is then expected.
    box->UpdateScrollBars();
    box->SetVertPosition(120);
    EXPECT_EQ(leader->Top(), 180);
    EXPECT_EQ(edit->Top(), 180);
    // Frees the two children as well, so the next round starts with an empty form.
    delete box;
  }
}

TEST_F(Screen, ControlsOfOneAlignKeepTheirOrderOfPosition) {
  auto* second = Win(form, "second", 0, 100, 10, 20);
  auto* first = Win(form, "first", 0, 5, 10, 25);
  second->SetAlign(alTop);  // takes the top
  first->SetAlign(alTop);   // below it: it stood lower (5 > 0) when placed
  EXPECT_EQ(second->Top(), 0);
  EXPECT_EQ(first->Top(), 20);
  // -1 is above second's 0, so first now comes before it and second moves to 25, the height of
  // first.
  first->SetTop(-1);  // moved above: the order follows
  EXPECT_EQ(first->Top(), 0);
  EXPECT_EQ(second->Top(), 25);
  auto* custom = Win(form, "custom", 7, 8, 9, 10);
  form->OnAlignPosition = [](TControl*, TRect& r) { r = {1, 2, 3, 4}; };
  custom->SetAlign(alCustom);
  EXPECT_EQ(custom->BoundsRect(), (TRect{1, 2, 3, 4}));
}

// Children coming, going, moving between parents and changing their
// alignment on the way: each parent still places what is aligned in it, and
// leaves the rest where it stands.
TEST_F(Screen, AParentPlacesWhatIsAlignedInItAsChildrenComeGoAndChangeAlign) {
  auto* a = Win(form, "a", 0, 0, 100, 100);
  auto* b = Win(form, "b", 150, 0, 100, 100);
  auto* fill = Win(a, "fill");
  fill->SetAlign(alClient);
  auto* x = Win(a, "x", 5, 5, 10, 10);  // not aligned: stays put
  EXPECT_EQ(x->BoundsRect(), (TRect{5, 5, 15, 15}));
  EXPECT_EQ(fill->BoundsRect(), (TRect{0, 0, 100, 100}));
  auto* late = new TWinControl(form);  // aligned before it has a parent
  late->SetBounds(0, 0, 10, 30);
  late->SetAlign(alBottom);
  late->SetParent(a);
  EXPECT_EQ(late->BoundsRect(), (TRect{0, 70, 100, 100}));
  EXPECT_EQ(fill->BoundsRect(), (TRect{0, 0, 100, 70}));

  x->SetAlign(alTop);
  EXPECT_EQ(x->BoundsRect(), (TRect{0, 0, 100, 10}));
  x->SetParent(b);  // still at the top, now of b
  EXPECT_EQ(x->BoundsRect(), (TRect{0, 0, 100, 10}));
  b->SetBounds(150, 0, 80, 100);
  EXPECT_EQ(x->BoundsRect(), (TRect{0, 0, 80, 10}));
  x->SetAlign(alNone);
  x->SetBounds(3, 40, 10, 10);
  b->SetBounds(150, 0, 60, 100);
  EXPECT_EQ(x->BoundsRect(), (TRect{3, 40, 13, 50}));
  x->SetParent(a);
  // Both go while a is their parent; a resize afterwards must not touch a freed child.
  delete late;
  delete x;
  // What is left aligned in a is placed again when a changes size.
  for (int w : {120, 90}) {
    a->SetBounds(0, 0, w, 50);
    EXPECT_EQ(fill->BoundsRect(), (TRect{0, 0, w, 50}));
  }
  fill->SetAlign(alNone);
  a->SetBounds(0, 0, 70, 70);
  // Keeps the size of the last round, 90 x 50, as an unaligned child is left alone.
  EXPECT_EQ(fill->BoundsRect(), (TRect{0, 0, 90, 50}));
  fill->SetAlign(alRight);
  // Right alignment keeps the width of 90 in a parent of 70, so the left edge lands at 70 - 90 =
  // -20.
  EXPECT_EQ(fill->BoundsRect(), (TRect{-20, 0, 70, 70}));
}

TEST_F(Screen, VisibleAndEnabledAreTheControlsOwnSettings) {
  auto* panel = Win(form, "panel");
  auto* edit = Win(panel, "edit");
  panel->SetEnabled(false);
  panel->Hide();
  EXPECT_TRUE(edit->Visible());
  EXPECT_TRUE(edit->Enabled());
  // Visible and Enabled answer for the control itself; Showing and CanFocus also depend on its
  // parents.
  EXPECT_FALSE(edit->Showing());
  EXPECT_FALSE(edit->CanFocus());
  panel->Show();
  panel->SetEnabled(true);
  ShowForm();
  EXPECT_TRUE(edit->Showing());
  EXPECT_TRUE(edit->CanFocus());
}

TEST_F(Screen, FreeingAParentFreesItsChildrenEvenWhenOwnedElsewhere) {
  // Declared on the stack and still alive after the panel is gone: the freed label must have left
  // its list, or this owner would free it a second time.
  TComponent other_owner;
  auto* panel = Win(form, "panel");
  auto* label = new TLabel(&other_owner);
  label->SetParent(panel);
  EXPECT_EQ(other_owner.ComponentCount(), 1);
  delete panel;
  EXPECT_EQ(other_owner.ComponentCount(), 0);
  EXPECT_EQ(form->ControlCount(), 0);
}

TEST_F(Screen, LabelIsNotWindowedAndAccelFocusesItsControl) {
  auto* label = new TLabel(form);
  label->SetCaption("&Nome");
  label->SetParent(form);
  auto* edit = Win(form, "edit", 0, 40);
  auto* other = Win(form, "other", 0, 70);
  label->SetFocusControl(edit);
  EXPECT_FALSE(label->IsWindowed());
  EXPECT_EQ(AcceleratorOf("&Nome"), 'N');
  EXPECT_EQ(AcceleratorOf("A && B"), 0);
  EXPECT_EQ(StripAccelerator("&Salvar && sair"), "Salvar & sair");
  ShowForm();
  other->SetFocus();
  ASSERT_TRUE(other->Focused());
  QTest::keyClick(other, Qt::Key_N);  // no Alt needed
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(form->ActiveControl(), edit);
  delete edit;
  // The label drops its pointer when the control is freed, so no later accelerator can reach it.
  EXPECT_EQ(label->FocusControl(), nullptr);
}

TEST_F(Screen, TabFollowsTheTabOrderAndSkipsWhatCannotTakeTheFocus) {
  auto* a = Win(form, "a");
  auto* panel = Win(form, "panel");
  auto* b = Win(panel, "b");
  auto* c = Win(form, "c");
  auto* d = Win(form, "d");
  d->SetTabOrder(0);     // d, a, panel(b), c
  c->SetTabStop(false);  // never reached by Tab
  ShowForm();
  d->SetFocus();
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen.push_back(form->ActiveControl() ? form->ActiveControl()->Name() : "");
  }
  // After b comes c, which is no tab stop, so the walk wraps to d.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "panel", "b", "d", "a"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(form->ActiveControl(), d);
  bool wrapped = false;
  // Backwards from the first control the search goes round to the end, skips c and gives b.
  EXPECT_EQ(form->FindNextControl(d, false, true, &wrapped), b);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(form->FindNextControl(a, true, true, &wrapped), panel);
  EXPECT_FALSE(wrapped);
  EXPECT_TRUE(form->SelectNext(b, true, true, /*wrap=*/false));
  EXPECT_EQ(form->ActiveControl(), d);  // did not move
}

TEST_F(Screen, FreedWindowLeavesItsParentsTabOrder) {
  auto* panel = Win(form, "panel");
  auto* a = Win(panel, "a");
  auto* gone = Win(panel, "gone");
  auto* b = Win(panel, "b");
  delete gone;
  EXPECT_EQ(panel->TabList(), (std::vector<TWinControl*>{a, b}));
  EXPECT_EQ(panel->ControlCount(), 2);
  std::vector<TWinControl*> order;
  // The form's list goes into containers: the panel first, then the controls in it.
  form->GetTabOrderList(order);
  EXPECT_EQ(order, (std::vector<TWinControl*>{panel, a, b}));
}

TEST_F(Screen, ShortCutTestRunsBeforeTheControlsKeys) {
  struct Keyed : TWinControl {
    using TWinControl::TWinControl;
    std::vector<uint16_t> keys;
    void KeyDown(uint16_t& key, TShiftState) override { keys.push_back(key); }
  };
  auto* k = new Keyed(form);
  k->SetParent(form);
  k->SetBounds(0, 0, 20, 20);
  std::vector<std::pair<uint16_t, TShiftState>> shortcuts;
  form->OnShortCut = [&](uint16_t key, TShiftState shift) {
    // The modifier keys may come through as presses of their own and are left out, so the list
    // holds just S and X.
    if (key != VK_CONTROL && key != VK_SHIFT && key != VK_MENU) shortcuts.emplace_back(key, shift);
    // True marks the key as handled, which keeps Ctrl+S from KeyDown.
    return key == 'S' && shift == ssCtrl;
  };
  ShowForm();
  k->SetFocus();
  QTest::keyClick(k, Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(k, Qt::Key_X);
  ASSERT_EQ(shortcuts.size(), 2u);
  EXPECT_EQ(shortcuts[0], (std::pair<uint16_t, TShiftState>{'S', ssCtrl}));
  std::erase(k->keys, VK_CONTROL);
  EXPECT_EQ(k->keys, (std::vector<uint16_t>{'X'}));  // each key seen once
}

TEST_F(Screen, PostedMessagesReachWndProcThroughTheLoopAndCanBeRemoved) {
  Application().Initialize();
  struct Receiver : TWinControl {
    using TWinControl::TWinControl;
    std::vector<uint32_t> got;
    // Does not call the base class: a message is just noted, and 7 is what Perform hands back.
    void WndProc(TMessage& m) override {
      got.push_back(m.Msg);
      m.Result = 7;
    }
  };
  auto* r = new Receiver(form);
  EXPECT_EQ(r->Perform(5000), 7);
  // Drops 5000 and whatever else arrived before, so the later comparison holds just the posted
  // messages.
  r->got.clear();
  r->Post(5025, 1, 2);
  r->Post(5026);
  r->Post(5025);
  EXPECT_EQ(RemovePostedMessages(r->Handle(), 5025), 2);
  EXPECT_TRUE(r->got.empty());  // nothing until the loop runs
  // A message posted from another thread wakes the loop.
  std::thread([h = r->Handle()] { PostMessage(h, 49056); }).join();
  // The thread has ended by now, and its message waits in the queue behind 5026; the wait gives up
  // after two seconds.
  EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return r->got.size() == 2; }, 2000));
  EXPECT_EQ(r->got, (std::vector<uint32_t>{5026, 49056}));
  // Freed with its control: what is still queued is dropped.
  r->Post(1);
  delete r;
  Application().ProcessMessages();
}

TEST(Timers, FireOnTheManualClockInOrderOfDueTime) {
  // While it lives the clock drives the timers and the tick count, so it is made before any
  // interval is set.
  TManualClock clock(5000, TDateTime(45000.0));
  std::vector<std::string> fired;
  TTimer slow, fast;
  slow.SetInterval(250);
  fast.SetInterval(100);
  slow.OnTimer = [&](TTimer*) { fired.push_back("slow@" + std::to_string(clock.Ticks())); };
  fast.OnTimer = [&](TTimer* t) {
    fired.push_back("fast@" + std::to_string(clock.Ticks()));
    if (clock.Ticks() >= 5300) t->SetEnabled(false);
  };
  clock.Advance(99);
  EXPECT_TRUE(fired.empty());
  // Moves on to 5400 in one step, yet each handler sees the tick at which its timer was due. The
  // fast one stops itself at 5300 and the slow one is next due at 5500.
  clock.Advance(301);
  EXPECT_EQ(fired, (std::vector<std::string>{"fast@5100", "fast@5200", "slow@5250", "fast@5300"}));
  EXPECT_EQ(GetTickCount(), 5400u);
  EXPECT_DOUBLE_EQ(Now().Value, 45000.0 + 400.0 / 86400000.0);
  fired.clear();
  slow.SetInterval(0);  // stopped
  clock.Advance(1000);
  EXPECT_TRUE(fired.empty());
}

TEST(Timers, RealClockRunsOnQtTimers) {
  Application().Initialize();
  TTimer t;
  t.SetInterval(5);
  int n = 0;
  t.OnTimer = [&](TTimer*) { ++n; };
  EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return n >= 2; }, 3000));
}

// What a handler raises is shown through the message boxes and the program
// goes on; an abort stops the action silently.
TEST_F(Screen, AnExceptionLeavingAnEventHandlerIsShownAndTheProgramGoesOn) {
  // Static because the redirection is a lambda without captures; cleared next, as its contents
  // would outlive a repeated run.
  static std::vector<std::string> shown;
  shown.clear();
  SetMessageBoxRedirect([](intptr_t, const char* text, const char*, uint32_t style) {
    shown.push_back(std::string(text) + "|" + std::to_string(style));
    return 1;
  });
  struct TRaising : TWinControl {
    using TWinControl::TWinControl;
    void KeyDown(uint16_t& key, TShiftState) override {
      if (key == 'A') throw Exception("Data inv\xE1lida");
      if (key == 'B') throw EAbort();
      // A thrown value that is no exception class shows nothing either, but must not end the
      // program.
      if (key == 'C') throw 42;
    }
  };
  auto* c = new TRaising(form);
  c->SetParent(form);
  ShowForm();
  c->SetFocus();
  TTimer timer;
  timer.OnTimer = [](TTimer*) { throw Exception("timer"); };
  for (Qt::Key k : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) QTest::keyClick(c, k);
  TManualClock clock(0, TDateTime(0.0));
  // Set while the manual clock is in place, so the timer is due at tick 10.
  timer.SetInterval(10);
  timer.SetEnabled(true);
  clock.Advance(10);
  // Taken off before the check, or later tests would have their boxes redirected too.
  SetMessageBoxRedirect(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"Data inv\xE1lida|16", "timer|16"}));
}

TEST(MessageBoxes, GoToTheRedirectionWhenOneIsSet) {
  static std::vector<std::string> calls;
  SetMessageBoxRedirect([](intptr_t wnd, const char* text, const char* caption, uint32_t style) {
    // A null caption is logged as (nil), since appending a null pointer to a string is undefined;
    // ShowMessage passes one.
    calls.push_back(std::to_string(wnd) + "|" + text + "|" + (caption ? caption : "(nil)") + "|" + std::to_string(style));
    return 6;
  });
  EXPECT_EQ(MessageBoxA(3, "Texto", "Titulo", MB_YESNO), 6);
  ShowMessage("x");
  SetMessageBoxRedirect(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"3|Texto|Titulo|4", "0|x|(nil)|64"}));
}

// A box belongs to a window and shows over it: the window its handle names
// (a widget's address, as a host hands out its windows, or a control's
// handle), else the active window, else the host's window; a window that
// does not show owns no box. It once had no owner at all and showed over
// whatever was there, before the window it spoke of.
TEST(MessageBoxes, BelongToTheNamedWindowElseTheActiveElseTheHosts) {
  TForm named(nullptr), active(nullptr), hidden(nullptr);
  named.SetBounds(400, 300, 360, 240);
  active.SetBounds(0, 0, 300, 200);
  auto* field = new TWinControl(&named);
  field->SetBounds(10, 10, 100, 20);
  field->SetParent(&named);
  QWidget host;
  host.setGeometry(100, 500, 400, 250);
  named.Show();
  host.show();
  Application().SetHandle(reinterpret_cast<intptr_t>(&host));
  // The cast to QWidget comes first because the address must be that of the widget part, which
  // need not be that of the whole object.
  const intptr_t none = 0, unknown = 0x7001, form_address = reinterpret_cast<intptr_t>(static_cast<QWidget*>(&named)),
                 field_address = reinterpret_cast<intptr_t>(static_cast<QWidget*>(field)),
                 field_handle = reinterpret_cast<intptr_t>(field->Handle()),
                 hidden_handle = reinterpret_cast<intptr_t>(hidden.Handle());
  const struct {
    const char* what;
    intptr_t wnd;
    bool with_active;  // `active` shows and is the active window
    QWidget* owner;
  } cases[] = {
      {"the form, by its address", form_address, true, &named},
      {"a field, by its address: its window", field_address, true, &named},
      {"a field, by its handle: its window", field_handle, true, &named},
      {"none: the active window", none, true, &active},
      {"a handle of no window: the active window", unknown, true, &active},
      {"a window that does not show: the active window", hidden_handle, true, &active},
      {"none, no active window: the host's", none, false, &host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.with_active) {
      active.Show();
      ASSERT_TRUE(orv_testing::ActivateShown(&active));
    } else {
      active.Hide();
      QApplication::setActiveWindow(nullptr);
      orv_testing::ProcessEvents();
    }
    QWidget* owner = nullptr;
    bool over = false;
    QTimer look;
    // MessageBoxA does not return until its box is closed, so the box is examined from a timer
    // that fires inside its loop. It looks every 10 ms until the box is visible, notes the owner
    // and rejects the box, which lets the call return.
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      look.stop();
      owner = box->parentWidget();
      over = owner && owner->frameGeometry().contains(box->frameGeometry().center());
      box->reject();
    });
    look.start(10);
    MessageBoxA(c.wnd, "Volume 1 de 1: o peso deve ser maior que zero.", "Quintaris", MB_OK);
    EXPECT_EQ(owner, c.owner);
    EXPECT_TRUE(over) << "the box is not over its owner";
  }
  // The last case has already hidden the active form, so hiding these two leaves no window
  // showing.
  named.Hide();
  host.hide();
  EXPECT_EQ(MessageBoxOwner(form_address), nullptr) << "no window shows: the box has no owner";
  // The host is a local of this test; its address must not stay behind as the application's
  // handle.
  Application().SetHandle(0);
}

// A scroll box whose scrolling handler raises while the user clicks its bar:
// the error is shown, and the next click scrolls its children.
TEST_F(Screen, AScrollHandlerThatRaisesIsShownAndTheBoxGoesOn) {
  orv_testing::TShownMessages shown;
  struct TRaisingBox : TScrollBox {
    using TScrollBox::TScrollBox;
    int calls = 0;
    void Scrolled(bool vertical, int delta) override {
      // The base class runs first, so its part of the scrolling is done before the exception
      // leaves.
      TScrollBox::Scrolled(vertical, delta);
      if (calls++ == 0) throw Exception("rolagem");
    }
  };
  auto* box = new TRaisingBox(form);
  box->SetBounds(0, 0, 200, 100);
  box->SetParent(form);
  TWinControl* edit = Win(box, "edit", 10, 300, 80, 20);
  ShowForm();
  box->UpdateScrollBars();
  QScrollBar* bar = box->VertScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // A point in the groove just above the lower arrow, taking the arrow to be as tall as the bar is
  // wide. A click there pages down while the thumb is higher up.
  const QPoint groove(bar->width() / 2, bar->height() - bar->width() - 4);
  QTest::mouseClick(bar, Qt::LeftButton, {}, groove);
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{"rolagem"});
  const int top = edit->Top();
  EXPECT_LT(top, 300);
  QTest::mouseClick(bar, Qt::LeftButton, {}, groove);
  EXPECT_LT(edit->Top(), top);
  // One call for each click, the raising one included.
  EXPECT_EQ(box->calls, 2);
}

}  // namespace
