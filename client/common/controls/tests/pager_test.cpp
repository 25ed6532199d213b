/*
 * Drives TPager and TStatusPanel through real Qt widgets and events. Pages builds a form with a
 * pager, on which the tests add selectors and pages, change the selection and check layout,
 * visibility, focus and painting. BusyOverlay covers a target control with a status panel, checks
 * its bounds, picture, spinner and cancel link, and compares the count of live COM objects at the
 * end. The paint manager is shared by the whole program, so the tests that set a style or count
 * objects free it before and after.
 */
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/controls/Pager.h"
#include "client/common/controls/StatusPanel.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/tests/test_style.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/forms.h"
#include "server/common/base/COM.h"
#include "testing/qt_app.h"

namespace {
// At 220 pixels the pager is too narrow for five selectors in one row, which the wrapping test
// relies on. The form owns the other controls, so deleting it frees them.
struct Pages : ::testing::Test {
  Pages() {
    form->SetBounds(0, 0, 400, 300);
    pager->SetParent(form);
    pager->SetBounds(0, 0, 220, 250);
  }
  ~Pages() override { delete form; }
  // A page with two editors.
  TWinControl* Page(const std::string& name) {
    // The form is the owner and the pager only the parent, so form->FindComponent finds an editor
    // by name, such as a2 for the second one on page a.
    auto* page = new TWinControl(form);
    page->SetName(name);
    page->SetParent(pager);
    page->SetAlign(alClient);
    for (int i = 0; i < 2; ++i) {
      auto* e = new TWinControl(form);
      e->SetName(name + std::to_string(i + 1));
      e->SetBounds(5, 5 + 30 * i, 60, 20);
      e->SetParent(page);
    }
    return page;
  }
  void ShowForm() {
    form->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    QApplication::setActiveWindow(form);
    QCoreApplication::processEvents();
  }
  std::string Focused() {
    auto* c = ControlOf(QApplication::focusWidget());
    return c ? c->Name() : "(none)";
  }
  // Members are initialised in the order declared: the form must stay before the pager, whose
  // constructor takes it.
  TForm* form = new TForm(nullptr);
  TPager* pager = new TPager(form);
};

// The row of the selected selector must be the lowest, so selecting the first after the last moves
// its row down to the same bottom edge and the other row up.
TEST_F(Pages, FiveSelectorsWrapAndTheSelectedRowLiesNextToThePage) {
  std::vector<TSelector*> s;
  for (int i = 0; i < 5; ++i) s.push_back(pager->Add("Pagina " + std::to_string(i + 1), Page("p" + std::to_string(i))));
  s[4]->SetSelected(true);
  ASSERT_TRUE(pager->Wrapped());
  auto row_of = [&](TSelector* x) { return x->Rect().Top; };
  int bottom = 0;
  for (auto* x : s) bottom = std::max(bottom, x->Rect().Bottom);
  EXPECT_EQ(s[4]->Rect().Bottom, bottom);
  EXPECT_EQ(pager->HeaderHeight(), bottom + 1);
  // Rows are stretched to the full width: each ends at the client width.
  for (size_t i = 0; i < s.size(); ++i)
    if (i + 1 == s.size() || row_of(s[i]) != row_of(s[i + 1])) {
      // A selector ends its row when it is the last one or the next has another Top.
      EXPECT_EQ(s[i]->Rect().Right, pager->Width()) << i;
    }
  s[0]->SetSelected(true);
  EXPECT_EQ(s[0]->Rect().Bottom, bottom);
  EXPECT_LT(s[4]->Rect().Top, s[0]->Rect().Top);
  EXPECT_TRUE(s[0]->Page()->Visible());
  EXPECT_FALSE(s[4]->Page()->Visible());
  EXPECT_EQ(pager->SelectedSelector(), s[0]);
  // The page area starts below the header.
  EXPECT_EQ(s[0]->Page()->Top(), pager->HeaderHeight() + 2);
}

TEST_F(Pages, InvisibleSelectorsTakeNoRoomAndCannotBeHit) {
  TSelector* a = pager->Add("A", Page("a"));
  TSelector* b = pager->Add("B", Page("b"));
  TSelector* c = pager->Add("C", Page("c"));
  int c_left = c->Rect().Left;
  b->SetVisible(false);
  EXPECT_EQ(b->Rect(), TRect{});
  EXPECT_EQ(c->Rect().Left, a->Rect().Right);
  EXPECT_LT(c->Rect().Left, c_left);
  EXPECT_EQ(pager->SelectorAt(c->Rect().Left + 1, c->Rect().Top + 1), c);
  EXPECT_EQ(pager->SelectorAt(-1, -1), nullptr);
}

TEST_F(Pages, SelectionWithoutAPageAndPagesThatGoAway) {
  TSelector* a = pager->Add("A", Page("a"));
  TSelector* b = pager->Add("B");
  int changes = 0, clicks = 0;
  pager->OnChange = [&](TPager*) { ++changes; };
  b->OnClick = [&](TSelector*) { ++clicks; };
  a->SetSelected(true);
  b->SetSelected(true);
  EXPECT_EQ(pager->SelectedSelector(), b);
  EXPECT_FALSE(a->Selected());
  EXPECT_FALSE(a->Page()->Visible());
  // Both SetSelected calls fire OnChange, also the one for the selector without a page. OnClick is
  // set on b alone and fires once, though no mouse was used.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(clicks, 1);
  // The selector must drop its pointer when the page is freed from outside, or Page() would
  // dangle.
  delete a->Page();
  EXPECT_EQ(a->Page(), nullptr);
}

TEST_F(Pages, TabOffAPagesLastControlSelectsTheNextPage) {
  TSelector* a = pager->Add("A", Page("a"));
  TSelector* b = pager->Add("B", Page("b"));
  a->SetSelected(true);
  ShowForm();
  static_cast<TWinControl*>(form->FindComponent("a2"))->SetFocus();
  QCoreApplication::processEvents();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(b->Selected());
  EXPECT_EQ(Focused(), "b1");
  // Going backwards lands on the last control of the earlier page, not on its first.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(a->Selected());
  EXPECT_EQ(Focused(), "a2");
  // Switched off, Tab leaves the pager by the form's order.
  pager->SelectPageByTab = false;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(a->Selected());
  EXPECT_NE(Focused(), "b1");
}

// A field whose leaving raises (a date that is none).
class TRefusingField : public TWinControl {
public:
  using TWinControl::TWinControl;
  bool refusing = true;

protected:
  bool ControlEvent(QEvent* e) override {
    // Raised before the base class sees the event. The escape ends after E1, because l is no
    // hexadecimal digit.
    if (e->type() == QEvent::FocusOut && refusing) throw Exception("Data inv\xE1lida: 31/02/2025");
    return TWinControl::ControlEvent(e);
  }
};

// A field that refuses to be left keeps the keyboard once its box told why,
// and its page stays shown: a click on another page's selector, or Tab off
// the page's last field, turns no page. Once the field is put right, both do.
TEST_F(Pages, AFieldThatRefusesToBeLeftKeepsItsPageAndTheKeyboard) {
  TSelector* a = pager->Add("A", Page("a"));
  TSelector* b = pager->Add("B", Page("b"));
  auto* field = new TRefusingField(form);
  field->SetName("data");
  // Top 65 puts the field below the two editors at 5 and 35; it is added after them, so Tab from
  // here would turn the page.
  field->SetBounds(5, 65, 60, 20);
  field->SetParent(static_cast<TWinControl*>(a->Page()));
  a->SetSelected(true);
  ShowForm();
  orv_testing::TShownMessages boxes;
  const auto click_b = [&] {
    const TRect r = b->Rect();
    QTest::mouseClick(pager, Qt::LeftButton, {}, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
  };
  field->SetFocus();
  QCoreApplication::processEvents();
  click_b();
  EXPECT_TRUE(a->Selected()) << "the page with the refused field was turned";
  EXPECT_EQ(Focused(), "data");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(a->Selected()) << "Tab turned the page with the refused field";
  EXPECT_EQ(Focused(), "data");
  // One box for the click and one for Tab: a second box for the same attempt would fail here.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>(2, "Data inv\xE1lida: 31/02/2025"));
  field->refusing = false;
  click_b();
  EXPECT_TRUE(b->Selected());
  EXPECT_EQ(boxes.Texts().size(), 2u);
}

TEST_F(Pages, PaintsBothBuiltInStylesWithTheirCaptions) {
  pager->Add("Geral", Page("g"))->SetSelected(true);
  pager->Add("Detalhes", Page("d"));
  for (TPagerStyle style : {psRoundFlat, psRoundFlatVert}) {
    pager->SetStyle(style);
    QImage img(pager->size(), QImage::Format_ARGB32);
    // Magenta has a qGray of 127, above the limit of 90, so pixels left unpainted are not counted
    // as dark.
    img.fill(Qt::magenta);
    pager->render(&img);
    int dark = 0;
    for (int y = 0; y < pager->HeaderHeight() && y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qGray(img.pixel(x, y)) < 90) ++dark;
    EXPECT_GT(dark, 30) << style;  // caption text
  }
}

// A style with a painter of its own for the pager: records each part with
// what the pager's data tells, and measures margins for the selector area.
class PagerStylePainter : public TPainterObject {
public:
  std::vector<std::string> parts;
  void Paint(IControl*, TPaintDC, const char* part, const TRect&, IInterface* data) override {
    std::string line = part;
    ComPtr<IInterface> d(data);
    // Adds the orientation if the data offers it, and a caption only for data that describes a
    // selector, giving lines such as "selector horizontal Geral selected".
    if (auto p = Supports<IPagerPainterData>(d)) line += " " + p->GetOrientation();
    if (auto sel = Supports<ISelectorPainterData>(d))
      line += " " + sel->GetCaption() + (sel->GetSelected() ? " selected" : "");
    parts.push_back(line);
  }
  void Measure(IControl*, TPaintDC, const char* part, TRect& rect, IInterface*) override {
    // Margins come back through the rectangle: 7 on the left and 5 on top. Other parts leave it
    // untouched.
    if (std::string_view(part) == "pager-margin") rect = {7, 5, 0, 0};
  }
};

class PagerStyle : public TTestStyle {
public:
  // One painter for the style's whole life, so the test can compare its address and read the parts
  // it recorded.
  ComPtr<PagerStylePainter> painter{CreateCOMObject<PagerStylePainter>()};
  void GetPainter(const std::string& name, ComPtr<IPainter>& out) override {
    out = name == "TPager" ? ComPtr<IPainter>(painter) : nullptr;
  }
};

TEST_F(Pages, TheStylesPainterDrawsThePagerAndElseTheBuiltInOne) {
  DonePaintManager();
  // Runs on each way out of the test, so the style cannot reach later tests. Being declared before
  // style, it runs after that local reference is released.
  TScopeExit reset([] { DonePaintManager(); });
  ComPtr<PagerStyle> style(CreateCOMObject<PagerStyle>());
  PaintManager().SetStyle(ComPtr<IPaintManager>(style), "test.stl");
  TSelector* geral = pager->Add("Geral", Page("g"));
  pager->Add("Detalhes", Page("d"));
  geral->SetSelected(true);
  EXPECT_EQ(pager->GetPagerPainter().get(), static_cast<IPainter*>(style->painter.get()));
  EXPECT_EQ(geral->Rect().Left, 7);  // the style's margins place the selectors
  EXPECT_EQ(geral->Rect().Top, 5);
  QImage img(pager->size(), QImage::Format_ARGB32);
  pager->render(&img);
  // Measure records nothing, so this is the exact paint order: pager-pre first, the selectors in
  // the order they were added, the page last.
  EXPECT_EQ(style->painter->parts, (std::vector<std::string>{"pager-pre horizontal",
                                                              "selector horizontal Geral selected",
                                                              "selector horizontal Detalhes", "page horizontal"}));

  // A style whose only painter is the white box leaves the pager to its own.
  PaintManager().SetStyle(SimplePaintManager(), "");
  pager->Layout();
  EXPECT_EQ(geral->Rect().Left, 0);
  ComPtr<IPainter> builtin = pager->GetPagerPainter();
  EXPECT_NE(dynamic_cast<TPagerPainterHorz*>(builtin.get()), nullptr);
  pager->SetStyle(psRoundFlatVert);
  EXPECT_NE(dynamic_cast<TPagerPainterVert*>(pager->GetPagerPainter().get()), nullptr);
}

// Each case starts with no paint manager and ends by freeing the one it made
// (with its default style and the painters it handed out, held for the whole
// program): nothing the overlay made may be left alive.
struct BusyOverlay : ::testing::Test {
  BusyOverlay() { DonePaintManager(); }
  void TearDown() override {
    // The manager's own objects would be counted too, so it goes before the comparison. Locals of
    // the test, such as the form, are already destroyed by then.
    DonePaintManager();
    EXPECT_EQ(COMObjectCount(), live) << "objects left alive by the overlay";
  }
  const int live = COMObjectCount();
};

TEST_F(BusyOverlay, SpinnerDotsStartAtTheTopAndTrail) {
  // In a 50 by 50 box the centre is (25, 25) and the first dot circles it at distance 20: 25 - 20
  // = 5 at the top, and 25 + 20 = 45 half a turn later, at step 50.
  auto dots = TStatusPanel::SpinnerDots({0, 0, 50, 50}, 0);
  ASSERT_EQ(dots.size(), 5u);
  EXPECT_NEAR(dots[0].X, 25, 1e-9);
  EXPECT_NEAR(dots[0].Y, 5, 1e-9);  // -90 degrees: the top
  EXPECT_NEAR(dots[0].Radius, 5, 1e-9);
  for (int i = 1; i < 5; ++i) EXPECT_LT(dots[i].X, 25) << i;  // behind, on the left
  auto later = TStatusPanel::SpinnerDots({0, 0, 50, 50}, 50);
  EXPECT_NEAR(later[0].Y, 45, 1e-9);  // half way: the bottom
  EXPECT_NEAR(later[0].Radius, 2, 1e-9);
}

TEST_F(BusyOverlay, CoversTheTargetAndFollowsItsParent) {
  TManualClock clock;
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* target = new TWinControl(&form);
  target->SetParent(&form);
  target->SetAlign(alClient);
  target->SetColor(clWhite);
  form.Show();
  QCoreApplication::processEvents();
  auto* overlay = new TStatusPanel(&form, target, false, false, true, true, true);
  int cancels = 0;
  overlay->OnCancel = [&](TStatusPanel*) { ++cancels; };
  EXPECT_EQ(overlay->BoundsRect(), target->BoundsRect());
  ASSERT_FALSE(overlay->Picture().isNull());
  // Dimmed: white under black at alpha 50.
  EXPECT_LT(qGray(overlay->Picture().pixel(5, 5)), 255);
  // 255 less 50 leaves about 205, between the two limits.
  EXPECT_GT(qGray(overlay->Picture().pixel(5, 5)), 180);
  form.SetBounds(0, 0, 400, 250);
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay->BoundsRect(), target->BoundsRect());
  // The picture must be made again for the new size, not left at 300 by 200.
  EXPECT_EQ(overlay->Picture().size(), QSize(400, 250));
  TRect s = overlay->SpinnerRect();
  // The 50 pixel square is centred: (400 - 50) / 2 = 175 and (250 - 50) / 2 = 100. The cancel link
  // lies 5 pixels below its bottom edge of 150.
  EXPECT_EQ(s, (TRect{175, 100, 225, 150}));
  ASSERT_NE(overlay->CancelLink(), nullptr);
  EXPECT_EQ(overlay->CancelLink()->Top(), 155);
  int frame = overlay->Frame();
  clock.Advance(45);
  // Three frames in 45, one for each 15.
  EXPECT_EQ(overlay->Frame(), frame + 3);
  static_cast<TLinkButton*>(overlay->CancelLink())->Links().GetLink(0)->Click();
  EXPECT_EQ(cancels, 1);
}

// With other flags than in the test above, the overlay takes no picture and hides its link, yet
// still covers the target at its offset of 10, 10.
TEST_F(BusyOverlay, LightWithoutPictureLeavesTheTargetVisible) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* target = new TWinControl(&form);
  target->SetParent(&form);
  target->SetBounds(10, 10, 100, 60);
  auto* overlay = new TStatusPanel(&form, target, true, true, true, true, false);
  EXPECT_TRUE(overlay->Picture().isNull());
  EXPECT_FALSE(overlay->CancelLink()->Visible());
  EXPECT_EQ(overlay->BoundsRect(), target->BoundsRect());
}
// The overlay follows its target from an event filter on the parent: what a
// handler raises there is shown, and the parent and the overlay go on
// following the window's size.
TEST_F(BusyOverlay, AHandlerThatRaisesWhileFollowingIsShownAndTheOverlayGoesOn) {
  orv_testing::TShownMessages shown;
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* target = new TWinControl(&form);
  target->SetParent(&form);
  target->SetAlign(alClient);
  form.Show();
  QCoreApplication::processEvents();
  struct TRaisingOverlay : TStatusPanel {
    using TStatusPanel::TStatusPanel;
    int raised = 0;
    void BoundsChanged() override {
      TStatusPanel::BoundsChanged();
      // The base has already done its work here. raised++ tests the old value, so only the first
      // call after a reset raises.
      if (raised++ == 0) throw Exception("acompanhando");
    }
  };
  auto* overlay = new TRaisingOverlay(&form, target, true, true, false, true, false);
  // Calls made before this must not use up the one exception; the resize below is to raise it.
  overlay->raised = 0;
  form.SetBounds(0, 0, 400, 250);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{"acompanhando"});
  EXPECT_EQ(target->BoundsRect(), (TRect{0, 0, 400, 250})) << "the form still lays out its controls";
  form.SetBounds(0, 0, 500, 300);
  QCoreApplication::processEvents();
  EXPECT_EQ(target->BoundsRect(), (TRect{0, 0, 500, 300}));
  EXPECT_EQ(overlay->BoundsRect(), target->BoundsRect());
  EXPECT_EQ(shown.Texts().size(), 1u);
}

}  // namespace
