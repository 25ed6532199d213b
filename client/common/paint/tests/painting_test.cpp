/*
 * Checks how controls find their painters and what panels, flat editors, link lists and drawing
 * helpers put on screen or do on input. Recording fakes stand in for the style, so a test can read
 * back which class names were asked for and which parts were painted; other tests read pixels from
 * bitmaps or send mouse and key events through QTest. The Painting fixture drops the global paint
 * manager around each of its tests, and OnForm adds a form that owns the controls under test.
 * Several tests also change process-wide switches, such as the layout screen width, desktop
 * composition or the colour depth, and must put them back before they end.
 */
#include <QApplication>
#include <QCursor>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "client/common/paint/default_style.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/controls/Pager.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/tests/test_style.h"
#include "client/common/paint/painter.h"
#include "client/common/paint/panels.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"
#include "testing/temp_dir.h"

namespace {

// A style that records what it was asked and answers for the names it knows.
class RecordingPainter : public TPainterObject {
public:
  // Part names in the order they were painted; a null name is kept as an empty string.
  std::vector<std::string> parts;
  void Paint(IControl*, TPaintDC dc, const char* part, const TRect& rect, IInterface*) override {
    parts.push_back(part ? part : "");
    // The red fill makes a call visible in pixels too. Calls without a canvas are still recorded.
    if (dc) dc->FillRect(rect, clRed);
  }
};

// One painter is shared by every known name, so tests can compare pointers to tell whether an
// answer came from this style.
class RecordingStyle : public TTestStyle {
public:
  std::vector<std::string> known;
  std::vector<std::string> asked;
  ComPtr<RecordingPainter> painter{CreateCOMObject<RecordingPainter>()};
  void GetPainter(const std::string& name, ComPtr<IPainter>& out) override {
    // Logged before the lookup, so names that find nothing are recorded as well.
    asked.push_back(name);
    out = std::find(known.begin(), known.end(), name) != known.end() ? ComPtr<IPainter>(painter) : nullptr;
  }
};

// A windowed control that is a painter itself.
class PainterParent : public TWinControl, public IPainter {
public:
  using TWinControl::TWinControl;
  std::string ClassName() const override { return "TPainterParent"; }
  // Answering IPainter here is what lets the painter search recognise this control among the
  // parents. The cast matters because IPainter is a second base: the caller reads the untyped
  // result as an IPainter pointer, so it must hold the address of that part of the object.
  bool GetInterface(const TGUID& iid, void** obj) override {
    if (iid == IPainter::IID) {
      *obj = static_cast<IPainter*>(this);
      return true;
    }
    return TWinControl::GetInterface(iid, obj);
  }
  HRESULT QueryInterface(const TGUID& iid, void** obj) override { return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE; }
  // References are not counted: the control lives as long as its owner keeps it, and a ComPtr to
  // it can come and go without deleting it.
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  void Paint(IControl*, TPaintDC, const char*, const TRect&, IInterface*) override {}
  void Measure(IControl*, TPaintDC, const char*, TRect&, IInterface*) override {}
  bool QueryFlag(IControl*, const char*) override { return false; }
};

// The class name is given at run time while the C++ type stays Leaf. A test can thus invent names
// for the class chain, and the lookup still meets "Leaf", "TWinControl" and "TControl" from the
// real types.
class Leaf : public TWinControl {
public:
  Leaf(TComponent* owner, std::string cls) : TWinControl(owner), cls_(std::move(cls)) {}
  std::string ClassName() const override { return cls_; }

private:
  std::string cls_;
};

struct Painting : ::testing::Test {
  // The manager, its style and its cache are global, so they are dropped before and after each
  // test. Otherwise a class answered in one test would keep its painter in the next.
  Painting() { DonePaintManager(); }
  ~Painting() override { DonePaintManager(); }
  // Installs a recording style that answers only for the names in known, and returns it so that
  // the test can read asked and the painter's parts later.
  ComPtr<RecordingStyle> UseStyle(std::vector<std::string> known) {
    ComPtr<RecordingStyle> s(CreateCOMObject<RecordingStyle>());
    s->known = std::move(known);
    PaintManager().SetStyle(ComPtr<IPaintManager>(s), "test.stl");
    return s;
  }
};

// Every control of the frames finds a painter of the built-in style through
// its own classes: none is left to the fallback that draws a white box.
TEST_F(Painting, FramesAndTheFocusOutlineFindTheirPaintersThroughTheirClasses) {
  // The colours are passed in directly, so the result does not depend on a style file on disk.
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "");
  TForm form(nullptr);
  const struct {
    TControl* control;
    const char* painter_of;
  } cases[] = {
      {new TorvMethodFrame(&form), "TdmCustomPanel"},
      {new TRowsetFrame(&form), "TdmCustomPanel"},
      {new TSingleRowsetFrame(&form), "TdmCustomPanel"},
      {new TFocusFrame(&form), "TFocusFrame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control->ClassName());
    ComPtr<IPainter> p = GetControlPainter(c.control);
    ASSERT_TRUE(p);
    // Comparing pointers proves that the painter is the very one registered under the expected
    // name; the fallback painter would be a different object.
    EXPECT_EQ(p.get(), GetPainterByClassName(c.painter_of).get());
  }
}

// The parent chain is root, grand, mid, leaf, with only grand being a painter. The search has to
// pass over mid, which is a plain window, to reach it.
TEST_F(Painting, PainterComesFromTheNearestPainterParentThenTheClassChain) {
  auto style = UseStyle({"TBaseThing"});
  RegisterClassParent("TDerivedThing", "TBaseThing");
  TWinControl root(nullptr);
  auto* grand = new PainterParent(&root);
  grand->SetParent(&root);
  auto* mid = new TWinControl(&root);
  mid->SetParent(grand);
  auto* leaf = new Leaf(&root, "TLeafUnderPainter");
  leaf->SetParent(mid);
  // The grandparent is the painter; the style is not asked.
  EXPECT_EQ(GetControlPainter(leaf).get(), static_cast<IPainter*>(grand));
  // An empty log shows that the parent search comes before the style and ends the lookup when it
  // succeeds.
  EXPECT_TRUE(style->asked.empty());

  // By the class chain: the derived name first, then its ancestor's.
  auto* derived = new Leaf(&root, "TDerivedThing");
  // This control sits directly under root, where no parent is a painter, so the lookup goes on to
  // the names.
  derived->SetParent(&root);
  EXPECT_EQ(GetControlPainter(derived).get(), static_cast<IPainter*>(style->painter.get()));
  // (The C++ classes of the control are asked first: none of them is known.)
  EXPECT_EQ(style->asked, (std::vector<std::string>{"Leaf", "TWinControl", "TControl", "TDerivedThing", "TBaseThing"}));

  // One class shares its first answer, whatever the parent of a later one.
  auto* other = new Leaf(&root, "TLeafUnderPainter");
  other->SetParent(&root);
  // This control has no painter among its parents, yet it gets grand, because the answer was
  // stored under the class name when leaf was looked up.
  EXPECT_EQ(GetControlPainter(other).get(), static_cast<IPainter*>(grand));

  // Nothing known: the simple painter; a miss by name returns nil, uncached.
  auto* plain = new Leaf(&root, "TNobodyKnowsMe");
  plain->SetParent(&root);
  EXPECT_EQ(GetControlPainter(plain).get(), PaintManager().DefaultPainter());
  int cached = PaintManager().CacheCount();
  EXPECT_FALSE(GetPainterByClassName("TUnknownName"));
  // An unchanged count shows that the failed lookup by name left no entry behind.
  EXPECT_EQ(PaintManager().CacheCount(), cached);
  // An override name is asked alone.
  auto* named = new Leaf(&root, "TNamedThing");
  named->SetParent(&root);
  style->asked.clear();
  // The control's own name is unknown to the style, so this painter can only come from the
  // override name.
  EXPECT_EQ(GetControlPainterEx(named, nullptr, "TBaseThing").get(), static_cast<IPainter*>(style->painter.get()));
}

TEST_F(Painting, CacheHoldsPaintersWeakly) {
  auto style = UseStyle({"TGoneThing"});
  TWinControl root(nullptr);
  auto* c = new Leaf(&root, "TGoneThing");
  // The pointer returned here is released at the end of the statement, so the style holds the last
  // counted reference to the painter.
  EXPECT_TRUE(GetControlPainter(c));
  // The style lets its painter go: the cached answer turns nil.
  style->painter = nullptr;
  EXPECT_FALSE(GetControlPainter(c));
}

// The bitmap is filled with red first, so the white and black pixels found afterwards must come
// from the painter.
TEST_F(Painting, SimplePainterDrawsADottedWhiteBox) {
  ComPtr<IPaintManager> simple = SimplePaintManager();
  ComPtr<IPainter> p;
  simple->GetPainter("anything", p);
  TBitmap bmp(10, 10);
  bmp.Canvas().FillRect({0, 0, 10, 10}, clRed);
  p->Paint(nullptr, &bmp.Canvas(), "", {0, 0, 10, 10}, nullptr);
  bmp.ReleaseCanvas();
  int black = 0, white = 0;
  // Counts the two colours along the top border row. The exact spacing of the dots is left open;
  // there need only be at least three pixels of each.
  for (int x = 0; x < 10; ++x) {
    TColor c = FromQColor(bmp.Image().pixelColor(x, 0));
    black += c == clBlack;
    white += c == clWhite;
  }
  EXPECT_GT(black, 2);  // dots along the border with white between them
  EXPECT_GT(white, 2);
  EXPECT_EQ(FromQColor(bmp.Image().pixelColor(5, 5)), clWhite);
  TRect r{1, 2, 3, 4};
  p->Measure(nullptr, nullptr, "button", r, nullptr);
  // Measure leaves the rectangle as it was, which is why a combo button measures 0 wide under this
  // painter.
  EXPECT_EQ(r, (TRect{1, 2, 3, 4}));
  EXPECT_FALSE(p->QueryFlag(nullptr, "istranslucent"));
}

class StyleFile : public HostFolderTest {};

// This fixture does not derive from Painting, so the test has to drop the paint manager itself.
TEST_F(StyleFile, OnlyMetroStlBesideTheHostIsReadAndOnlyAsColours) {
  EXPECT_EQ(StyleFileName(), Path("metro.stl"));
  // Another style file in the folder is never picked.
  { std::ofstream(Path("other.stl")) << "Header=$0000FF\n"; }
  EXPECT_EQ(ReadStyleColors(StyleFileName()).Header, TStyleColors{}.Header);
  { std::ofstream(Path("metro.stl")) << "Header = $0000FF\r\nLink=255\nFooter=$GG\nEditFace=$1000000\nJunk\n"; }
  // Spaces around the equals sign, the carriage return and the line without an equals sign must
  // all be tolerated. The low byte of a colour is red, so $0000FF and 255 are both clRed, while
  // $1000000 is one past the largest 24-bit value.
  TStyleColors c = ReadStyleColors(StyleFileName());
  EXPECT_EQ(c.Header, clRed);
  EXPECT_EQ(c.Link, clRed);
  EXPECT_EQ(c.Footer, TStyleColors{}.Footer);      // not a colour
  EXPECT_EQ(c.EditFace, TStyleColors{}.EditFace);  // out of range
  // With the manager gone, the next use has to build the default style again and read the file
  // just written.
  DonePaintManager();
  // The default style uses the file's header colour.
  TWinControl root(nullptr);
  auto* panel = new TdmPanel(&root);
  panel->SetStyle(psHeader);
  panel->SetBounds(0, 0, 40, 30);
  QImage img(40, 30, QImage::Format_ARGB32_Premultiplied);
  panel->PaintTo(&img, {0, 0, 40, 30});
  // The sampled pixel lies well inside the panel, away from its top and bottom edges.
  EXPECT_EQ(FromQColor(img.pixelColor(5, 10)), clRed);
  // Drops the style coloured by the temporary file, so that later tests do not inherit its red
  // header.
  DonePaintManager();
}

// --- panels ------------------------------------------------------------------------

struct Panels : Painting {};

// The press alone must fire, and only on a header panel: row 24 is the last that counts and row 25
// the first that does not. A content panel ignores presses in the same rows.
TEST_F(Panels, HeaderPressFiresAboveRow25Only) {
  struct Case {
    TdmPanelStyle style;
    int y;
    int fired;
  } cases[] = {{psHeader, 24, 1}, {psHeader, 25, 0}, {psHeader, 0, 1}, {psContent, 24, 0}, {psContent, 5, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.y);
    TdmPanel panel(nullptr);
    panel.SetBounds(0, 0, 200, 60);
    panel.SetStyle(k.style);
    int fired = 0;
    panel.OnClick = [&](TControl*) { ++fired; };
    // Only the press is sent, so the count cannot come from an ordinary click, which needs the
    // release.
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(10, k.y));
    EXPECT_EQ(fired, k.fired);
  }
  // A whole click on the header band fires once (the release does not
  // click again); below the band the release is an ordinary click.
  TdmPanel panel(nullptr);
  panel.SetBounds(0, 0, 200, 60);
  panel.SetStyle(psHeader);
  int fired = 0;
  panel.OnClick = [&](TControl*) { ++fired; };
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 24));
  EXPECT_EQ(fired, 1);
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 40));
  // The counter runs on from the first click, so 2 means exactly one more.
  EXPECT_EQ(fired, 2);
}

TEST_F(Panels, CaptionBandMovesTheClientAreaAndReachesThePainterOnlyWhenShown) {
  auto style = UseStyle({});  // simple painters: margins stay as given
  TdmPanel panel(nullptr);
  panel.SetBounds(0, 0, 100, 80);
  panel.SetCaption("Volumes");
  auto* child = new TWinControl(&panel);
  child->SetParent(&panel);
  child->SetAlign(alClient);
  panel.AlignControls();
  // The caption text is already set here but not shown, so the child still fills the panel from
  // the top.
  EXPECT_EQ(child->Top(), 0);
  EXPECT_EQ(panel.GetText(), "");
  panel.SetShowCaption(true);
  EXPECT_EQ(child->Top(), kPanelCaptionHeight);
  // The child is aligned to the client area, so what the band takes from the top is lost from its
  // height.
  EXPECT_EQ(child->Height(), 80 - kPanelCaptionHeight);
  EXPECT_EQ(panel.GetText(), "Volumes");
  EXPECT_EQ(panel.GetStyleName(), "psContent");
}

// Covers three cases: psNone paints without the painter, a psBackground panel on its own paints
// its own part, and one inside another panel paints the part of that panel.
TEST_F(Panels, NoneNeverAsksThePainterAndBackgroundAsksOnlyWhenAlone) {
  auto style = UseStyle({"TdmCustomPanel"});
  TWinControl root(nullptr);
  root.SetBounds(0, 0, 100, 100);
  auto* panel = new TdmPanel(&root);
  panel->SetParent(&root);
  panel->SetBounds(0, 0, 50, 40);
  QImage img(50, 40, QImage::Format_ARGB32_Premultiplied);
  panel->SetStyle(psNone);
  panel->PaintTo(&img, {0, 0, 50, 40});
  EXPECT_TRUE(style->painter->parts.empty());
  panel->SetStyle(psBackground);
  panel->PaintTo(&img, {0, 0, 50, 40});
  EXPECT_EQ(style->painter->parts, (std::vector<std::string>{"psBackground"}));

  // Inside a background provider it shows the provider's background.
  auto* outer = new TdmPanel(&root);
  outer->SetParent(&root);
  outer->SetBounds(0, 0, 100, 100);
  outer->SetStyle(psHeader);
  auto* inner = new TdmPanel(&root);
  inner->SetParent(outer);
  inner->SetBounds(10, 10, 30, 30);
  inner->SetStyle(psBackground);
  // Clears what the earlier paints recorded, so the next check sees only the painting of inner.
  style->painter->parts.clear();
  QImage small(30, 30, QImage::Format_ARGB32_Premultiplied);
  inner->PaintTo(&small, {0, 0, 30, 30});
  // inner is a psBackground panel, but the part recorded is psHeader, the style of the panel
  // around it.
  EXPECT_EQ(style->painter->parts, (std::vector<std::string>{"psHeader"}));
}

// Rows of the header drawn by the panel's own painter, against the formulas.
TEST_F(Panels, OwnHeaderPainterRows) {
  // The painter is created directly rather than through the manager, so no style can change the
  // colours.
  ComPtr<IPainter> p(CreateCOMObject<TPanelPainter>());
  const int h = 30;
  TBitmap bmp(4, h);
  p->Paint(nullptr, &bmp.Canvas(), "psHeader", {0, 0, 4, h}, nullptr);
  bmp.ReleaseCanvas();
  const TColor base = 0xFFE7D6;
  auto row = [&](int y) { return FromQColor(bmp.Image().pixelColor(2, y)); };
  // For a height of 30, rows 0 to 5 run from 40% lighter down to the base colour, rows 6 to 25 are
  // flat, and rows 26 to 29 darken. The last four use steps 1 to 4 of a five-step gradient: row 26
  // is 26 - 25 = 1 and row 29 is 4.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(row(y), GradientColor(LightenColor(base, 40), base, y, 6)) << y;
  for (int y = 6; y < h - 4; ++y) EXPECT_EQ(row(y), base) << y;
  for (int y = h - 4; y < h; ++y) EXPECT_EQ(row(y), GradientColor(base, DarkenColor(base, 15), y - (h - 5), 5)) << y;
  EXPECT_EQ(row(0), LightenColor(base, 40));

  TBitmap foot(4, 10);
  p->Paint(nullptr, &foot.Canvas(), "psFooter", {0, 0, 4, 10}, nullptr);
  foot.ReleaseCanvas();
  // M = 10 / 3 rounded = 3: rows 0..2 solid, then the gradient from row 3.
  EXPECT_EQ(FromQColor(foot.Image().pixelColor(0, 2)), 0xD9F9FB);
  // The gradient covers the 7 rows from 3 to 9, so the last row is step 9 - 3 = 6 of 7.
  EXPECT_EQ(FromQColor(foot.Image().pixelColor(0, 9)), GradientColor(0xD9F9FB, DarkenColor(0xD9F9FB, 10), 6, 7));
}

// RenderCount tells whether PaintCanvas ran again or the stored bitmap was reused, so it is
// checked after each group of paints.
TEST_F(Panels, FixedSizeBackgroundIsCachedUnlessComposed) {
  struct Fixed : TBackground {
    using TBackground::TBackground;
    // Paints only the top left 5 by 5 pixels, enough to show where a full or partial update lands.
    void PaintCanvas() override { Canvas()->FillRect({0, 0, 5, 5}, clBlue); }
  };
  Fixed b(nullptr);
  b.SetBounds(0, 0, 40, 40);
  b.SetRenderSize(40, 40);
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  b.PaintTo(&img, {0, 0, 40, 40});
  b.PaintTo(&img, {0, 0, 40, 40});
  EXPECT_EQ(b.RenderCount(), 1);
  EXPECT_EQ(FromQColor(img.pixelColor(1, 1)), clBlue);
  // A partial update lands at its own place.
  img.fill(Qt::white);
  b.PaintTo(&img, {2, 2, 10, 10});
  EXPECT_EQ(FromQColor(img.pixelColor(3, 3)), clBlue);
  // (1, 1) is blue in the background but outside the update rectangle, which starts at (2, 2), so
  // the white must survive.
  EXPECT_EQ(FromQColor(img.pixelColor(1, 1)), clWhite);
  // Smaller: the larger cache stays; larger: a new one.
  b.SetRenderSize(20, 20);
  b.UpdateBackgroundCache(false);
  EXPECT_EQ(b.RenderCount(), 1);
  // The width of 40 shows that the bitmap made for the first size is still in use for a size of
  // 20.
  EXPECT_EQ(b.BackgroundCache()->Width(), 40);
  b.SetRenderSize(60, 60);
  b.UpdateBackgroundCache(false);
  EXPECT_EQ(b.RenderCount(), 2);
  SetDesktopCompositionEnabled(true);
  b.PaintTo(&img, {0, 0, 40, 40});
  b.PaintTo(&img, {0, 0, 40, 40});
  SetDesktopCompositionEnabled(false);
  // With composition on, both paints render anew, which takes the count from 2 to 4. The switch is
  // global and is turned off before this check.
  EXPECT_EQ(b.RenderCount(), 4);

  TWinControl alone(nullptr);
  TBitmap untouched(4, 4);
  // A control without a parent has no background to borrow, which the function reports by
  // returning false.
  EXPECT_FALSE(DrawParentBackground(&alone, &untouched.Canvas()));
}

// The child's lower edge is at 320 in a box 100 high, so only the vertical bar is needed. It takes
// 16 pixels of the width.
TEST_F(Panels, ScrollBoxFollowsTheThumbAndFiresOnScrollEachTime) {
  TdmScrollBox box(nullptr);
  box.SetBounds(0, 0, 100, 100);
  auto* far = new TWinControl(&box);
  far->SetParent(&box);
  far->SetBounds(10, 300, 50, 20);
  box.UpdateScrollBars();
  ASSERT_FALSE(box.VertScrollBar()->isHidden());
  EXPECT_TRUE(box.HorzScrollBar()->isHidden());
  EXPECT_EQ(box.ClientRect().Right, 100 - 16);
  int scrolls = 0;
  box.OnScroll = [&](TControl* s) {
    EXPECT_EQ(s, &box);
    ++scrolls;
  };
  // Dragging the thumb: every step scrolls at once.
  box.VertScrollBar()->setSliderDown(true);
  for (int pos : {10, 20, 30}) box.VertScrollBar()->setSliderPosition(pos);
  box.VertScrollBar()->setSliderDown(false);
  EXPECT_EQ(scrolls, 3);
  // The last thumb position is 30, so the child moves from 300 to 270.
  EXPECT_EQ(far->Top(), 270);
  box.ScrollInView(far);
  EXPECT_EQ(far->Top() + far->Height(), 100);
  // The child is 20 high and must end at the box's lower edge, so its top goes to 80. That needs a
  // scroll position of 300 - 80 = 220.
  EXPECT_EQ(box.VertPosition(), 220);
}

TEST_F(Painting, StandardPaintersWithTheSimpleStyleMeasureNothing) {
  UseStyle({});
  TWinControl c(nullptr);
  // No name is known to the style, so the simple painter answers. Its Measure does not touch the
  // empty rectangle, and the width stays 0.
  EXPECT_EQ(StdPainter::GetComboButtonWidth(&c), 0);
  // Dropping the recording style makes the next lookup start from the built-in one.
  DonePaintManager();
  // The built-in style has a combo button.
  EXPECT_GT(StdPainter::GetComboButtonWidth(&c), 0);
}

TEST(DrawingHelpers, SoftCornerAndGripDots) {
  TBitmap bmp(8, 8);
  bmp.Canvas().FillRect({0, 0, 8, 8}, clWhite);
  DrawSoftCorner(bmp.Canvas(), clBlack, 0, 1, 1, 0);
  TCanvas& c = bmp.Canvas();
  TColor light = LightenColor(clBlack, 20);  // 51 per channel
  EXPECT_EQ(c.Pixel(0, 2), light);
  EXPECT_EQ(c.Pixel(1, 1), light);
  EXPECT_EQ(c.Pixel(2, 0), light);
  TColor quarter = BlendColors(clWhite, clBlack, 25);  // 255 - 63.75 -> 191
  EXPECT_EQ(quarter, RGB(191, 191, 191));
  EXPECT_EQ(c.Pixel(2, 1), quarter);
  EXPECT_EQ(c.Pixel(0, 1), quarter);
  // (3, 3) is beyond the three-pixel reach of the corner and keeps its colour.
  EXPECT_EQ(c.Pixel(3, 3), clWhite);

  TBitmap dots(6, 7);
  dots.Canvas().FillRect({0, 0, 6, 7}, clWhite);
  DrawGripDots(dots.Canvas(), {0, 0, 6, 7});
  TCanvas& d = dots.Canvas();
  TColor dark = DarkenColor(clBtnFace, 10), lit = LightenColor(clBtnFace, 40);
  EXPECT_EQ(d.Pixel(0, 0), dark);   // first row at the left
  // The light dot covers columns and rows 1 to 2 and the dark one 0 to 1, so (2, 2) is where the
  // light one shows.
  EXPECT_EQ(d.Pixel(2, 2), lit);
  EXPECT_EQ(d.Pixel(3, 3), dark);   // second row three to the right
  EXPECT_EQ(d.Pixel(0, 6), dark);   // third row back at the left
}

// --- flat editors ------------------------------------------------------------------

struct OnForm : Painting {
  OnForm() {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 400, 200);
  }
  // The form goes first and takes the controls it owns with it; the base destructor drops the
  // paint manager only after that.
  ~OnForm() override { delete form; }
  void ShowForm() {
    form->Show();
    // Key and focus tests rely on the form being the active window, so showing it is not enough.
    ASSERT_TRUE(orv_testing::ActivateShown(form));
  }
  // The form becomes both owner and parent: as owner it deletes the control, as parent it shows
  // it.
  template <class T>
  T* Add(int l, int t, int w, int h) {
    auto* c = new T(form);
    c->SetParent(form);
    c->SetBounds(l, t, w, h);
    return c;
  }
  TForm* form;
};

// The edit must use Enter for itself. The default button stays unpressed until Enter arrives in a
// control that does not take it.
TEST_F(OnForm, EnterInAFlatEditValidatesAndDoesNotPressTheDefaultButton) {
  auto* edit = Add<TFlatEdit>(10, 10, 120, 22);
  auto* ok = Add<TLinkButton>(10, 50, 80, 25);
  ok->Default = true;
  int validated = 0, pressed = 0;
  edit->OnValidade = [&](TControl* s) {
    EXPECT_EQ(s, edit);
    ++validated;
  };
  ok->OnClick = [&](TControl*) { ++pressed; };
  ShowForm();
  edit->SetFocus();
  QTest::keyClicks(edit, "ab");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->Text(), "ab");
  EXPECT_EQ(validated, 1);
  EXPECT_EQ(pressed, 0);
  // Enter elsewhere reaches the default button.
  auto* other = Add<TWinControl>(200, 10, 50, 20);
  other->SetFocus();
  QTest::keyClick(other, Qt::Key_Return);
  EXPECT_EQ(pressed, 1);
}

// The caret stands after "12", so the three pasted characters go between the digits and leave it
// at 2 + 3 = 5. The clipboard text is UTF-8, but the edit holds one byte per character, so the
// last letter becomes the single byte C7.
TEST_F(OnForm, PasteGoesInUpperCaseAtTheCaret) {
  auto* edit = Add<TFlatEdit>(10, 10, 120, 22);
  edit->SetText("1234");
  edit->SetSelStart(2);
  int changes = 0;
  // Attached after SetText, so only the change made by the paste is counted.
  edit->OnChange = [&](TControl*) { ++changes; };
  QGuiApplication::clipboard()->setText(QString::fromUtf8("ab\xC3\xA7"));
  edit->PasteFromClipboard();
  // The literal is split because the digits after \xC7 would otherwise be read as part of the
  // escape.
  EXPECT_EQ(edit->Text(), "12AB\xC7" "34");
  EXPECT_EQ(edit->SelStart(), 5);
  EXPECT_TRUE(edit->Modified());
  EXPECT_EQ(changes, 1);
}

// The same edit is drawn in two ways: by its own paint, which shows the placeholder, and onto a
// canvas given from outside, which must not.
TEST_F(OnForm, PlaceholderOnlyInTheEditsOwnPaint) {
  auto* edit = Add<TFlatEdit>(10, 10, 120, 22);
  edit->SetPlaceholderText("WWWWWW");
  auto* other = Add<TWinControl>(200, 10, 40, 20);
  ShowForm();
  other->SetFocus();  // no caret in the edit
  QImage own = edit->grab().toImage();
  TBitmap given(120, 22);
  edit->PaintTo(given.Canvas());
  given.ReleaseCanvas();
  // Counts pixels darker than the background, leaving out a border of three pixels so that the
  // edit's frame is not taken for text.
  auto dark = [](const QImage& img) {
    int n = 0;
    for (int y = 3; y < img.height() - 3; ++y)
      for (int x = 3; x < img.width() - 3; ++x)
        if (img.pixelColor(x, y).lightness() < 200) ++n;
    return n;
  };
  EXPECT_GT(dark(own), 10);
  EXPECT_EQ(dark(given.Image()), 0);
}

// A new box starts unchecked. With the third state allowed, clicks go to grayed, checked and back
// to unchecked; without it they switch between checked and unchecked.
TEST_F(OnForm, CheckBoxCyclesItsStates) {
  struct Case {
    bool allow_grayed;
    std::vector<int32_t> states;
  } cases[] = {{true, {cbGrayed, cbChecked, cbUnchecked}}, {false, {cbChecked, cbUnchecked, cbChecked}}};
  for (const Case& k : cases) {
    auto* box = Add<TFlatCheckBox>(10, 10, 100, 20);
    box->SetAllowGrayed(k.allow_grayed);
    int clicks = 0;
    box->OnClick = [&](TControl*) { ++clicks; };
    for (int32_t want : k.states) {
      int32_t before = box->State();
      // The state is checked only after the click below, so this call must not move the cycle on
      // by itself.
      box->Perform(0);  // nothing
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 5));
      EXPECT_EQ(box->State(), want);
      EXPECT_EQ(box->PreviousState(), before);
      EXPECT_EQ(box->Progress(), 75);
      // The count is 4 after every click, not a running total, so it belongs to the latest change
      // of state.
      EXPECT_EQ(box->FramesPainted(), 4);
    }
    EXPECT_EQ(clicks, 3);
    // The next case puts its box at the same place, so this one is removed first.
    delete box;
  }
}

// --- links -------------------------------------------------------------------------

TEST_F(OnForm, TabMovesBetweenLinksThenOnAndShiftTabBack) {
  auto* before = Add<TWinControl>(10, 10, 40, 20);
  auto* list = Add<TLinkList>(10, 40, 380, 30);
  list->SetTabStop(true);
  auto* after = Add<TWinControl>(10, 80, 40, 20);
  TLink* a = list->Links().Add();
  a->SetCaption("&Salvar");
  TLink* sep = list->Links().Add();  // a separator is skipped
  (void)sep;
  TLink* b = list->Links().Add();
  b->SetCaption("Cancelar");
  ShowForm();
  before->SetFocus();
  // The key is sent to whichever widget holds the focus, as a real key press would be.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(list->Focused());
  EXPECT_EQ(list->FocusedLink(), a);
  QTest::keyClick(list, Qt::Key_Tab);
  EXPECT_EQ(list->FocusedLink(), b);
  QTest::keyClick(list, Qt::Key_Tab);
  // From the last link Tab leaves the list, so a list acts as several tab stops in a row.
  EXPECT_TRUE(after->Focused());
  QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_TRUE(list->Focused());
  EXPECT_EQ(list->FocusedLink(), b);  // the last one coming back
  QTest::keyClick(list, Qt::Key_Left);
  EXPECT_EQ(list->FocusedLink(), a);
  QTest::keyClick(list, Qt::Key_Left);  // arrows do not leave
  EXPECT_TRUE(list->Focused());
  int clicked = 0;
  a->OnClick = [&](TLink* l) {
    EXPECT_EQ(l, a);
    ++clicked;
  };
  // Left at the first link changed nothing, so Enter still reaches a.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(clicked, 1);
}

// Covers three ways in: a short cut works while an edit has the focus, the short cut of a hidden
// link is swallowed without a click, and an accelerator letter works only where it is not typed as
// text.
TEST_F(OnForm, ShortCutAndAcceleratorClickALink) {
  auto* edit = Add<TFlatEdit>(10, 10, 100, 22);
  auto* list = Add<TLinkList>(10, 40, 380, 30);
  TLink* save = list->Links().Add();
  save->SetCaption("&Gravar");
  // VK_F1 + 4 is F5, the key sent below.
  save->SetShortCut(ShortCut(VK_F1 + 4, 0));
  TLink* hidden = list->Links().Add();
  hidden->SetCaption("Oculto");
  hidden->SetShortCut(ShortCut('K', ssCtrl));
  hidden->SetVisible(false);
  std::vector<std::string> clicks;
  save->OnClick = [&](TLink*) { clicks.push_back("save"); };
  hidden->OnClick = [&](TLink*) { clicks.push_back("hidden"); };
  auto* check = Add<TWinControl>(200, 10, 40, 20);
  ShowForm();
  edit->SetFocus();
  QTest::keyClick(edit, Qt::Key_F5);
  EXPECT_EQ(clicks, (std::vector<std::string>{"save"}));
  QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);  // taken, not clicked
  EXPECT_EQ(clicks.size(), 1u);
  // "g" typed in an edit is text; typed where nothing takes characters it
  // is the link's accelerator.
  QTest::keyClick(edit, Qt::Key_G);
  EXPECT_EQ(clicks.size(), 1u);
  check->SetFocus();
  QTest::keyClick(check, Qt::Key_G);
  EXPECT_EQ(clicks, (std::vector<std::string>{"save", "save"}));
  // An accelerator also moves the focus to the list and onto the link it clicked.
  EXPECT_TRUE(list->Focused());
  EXPECT_EQ(list->FocusedLink(), save);
}

// Shift is written before Ctrl whatever order the flags are given in, and an empty short cut gives
// an empty text.
TEST(ShortCutText, NamesTheKeysAsTheUserReadsThem) {
  const struct {
    TShortCut shortcut;
    const char* text;
  } cases[] = {
      {ShortCut(VK_RETURN, ssCtrl), "Ctrl+Enter"},
      {ShortCut(VK_F1 + 11, 0), "F12"},
      {ShortCut('K', TShiftState(ssCtrl) | ssShift), "Shift+Ctrl+K"},
      {ShortCut(VK_DELETE, ssAlt), "Alt+Del"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortCutToText(c.shortcut), c.text) << c.text;
}

// A link with a short cut shows it before its caption in the list's short
// cut colour; a link without one shows no such colour.
TEST_F(OnForm, ALinkShowsItsShortCutOnTheLeftInRed) {
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "");
  // The two lists differ only in their position and short cut, so any difference in ink or width
  // comes from the short cut. The bold font gives the strokes enough solid colour for the
  // thresholds below.
  auto make = [&](int top, TShortCut shortcut) {
    auto* list = Add<TLinkList>(10, top, 380, 30);
    TFont font = list->Font();
    font.SetStyle(font.Style() | fsBold);
    list->SetFont(font);
    TLink* link = list->Links().Add();
    link->SetCaption("Efetivar");
    link->SetShortCut(shortcut);
    list->ShortCutPos = scpLeft;
    return list;
  };
  TLinkList* with = make(10, ShortCut(VK_RETURN, ssCtrl));
  TLinkList* without = make(60, 0);
  ShowForm();
  // Columns holding red ink and the first column of the caption's ink.
  struct TInk {
    // The starting values stand for no ink found: red_right stays at -1, and the left marks stay
    // beyond any real column.
    int red_left = 1 << 20, red_right = -1, dark_left = 1 << 20;
  };
  auto ink = [](TLinkList* list) {
    const QImage img = list->grab().toImage();
    TInk k;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        // Thresholds are used instead of exact colours because the edges of smoothed letters blend
        // with the background.
        if (c.red() > 180 && c.green() < 90 && c.blue() < 90) {
          k.red_left = std::min(k.red_left, x);
          k.red_right = std::max(k.red_right, x);
        } else if (c.blue() > c.red() + 60) {  // the caption's link colour
          k.dark_left = std::min(k.dark_left, x);
        }
      }
    return k;
  };
  const TInk a = ink(with), b = ink(without);
  EXPECT_EQ(b.red_right, -1);
  ASSERT_GE(a.red_right, 0);
  const TRect r = with->Links().GetLink(0)->Rect;
  EXPECT_GE(a.red_left, r.Left);
  EXPECT_LT(a.red_right, a.dark_left);  // the caption comes after the short cut
  EXPECT_GT(a.red_right - a.red_left, 30);  // "Ctrl+Enter", not a stray pixel
  EXPECT_GT(r.Width(), without->Links().GetLink(0)->Rect.Width());
}

TEST_F(OnForm, MouseClickOnALinkClicksIt) {
  auto* list = Add<TLinkList>(10, 40, 380, 30);
  TLink* a = list->Links().Add();
  a->SetCaption("Abrir");
  int clicked = 0;
  a->OnClick = [&](TLink*) { ++clicked; };
  ShowForm();
  // Rect is filled by the layout, so it has to run before the click point is taken from it.
  list->Layout();
  QPoint at(a->Rect.Left + 3, a->Rect.Top + 3);
  QTest::mouseClick(list, Qt::LeftButton, {}, at);
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(list->FocusedLink(), a);
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(370, 25));  // no link there
  EXPECT_EQ(clicked, 1);
}

// The four captions do not fit in 200 pixels, so the last link must land on a lower line than the
// first.
TEST_F(Painting, LinksWrapCollapseAndShowTheirContextInTestMode) {
  TLinkList list(nullptr);
  list.SetBounds(0, 0, 200, 30);
  for (const char* c : {"Primeiro link", "Segundo link", "Terceiro link", "Quarto link"}) list.Links().Add()->SetCaption(c);
  list.Layout();
  EXPECT_GT(list.LineCount(), 1);
  EXPECT_EQ(list.LinksList()[0]->Rect.Left, 2);
  EXPECT_GT(list.LinksList()[3]->Rect.Top, list.LinksList()[0]->Rect.Top);

  // This width is shared by all link lists. 600 makes the row collapse to a single link, and 0
  // takes the override away again, so the test has to end with 0.
  TCustomLinkList::SetScreenWidthForLayout(600);
  list.Layout();
  EXPECT_TRUE(list.Collapsed());
  TLink* only = list.LinkAt(5, 5);
  ASSERT_NE(only, nullptr);
  // The caption is in single-byte characters. The literal is split because the "e" after \xF5 is a
  // hex digit and would join the escape.
  EXPECT_EQ(only->Caption(), "Clique para Fun\xE7\xF5" "es");
  TCustomLinkList::SetScreenWidthForLayout(0);
  list.Layout();
  EXPECT_FALSE(list.Collapsed());

  TLink* l = list.LinksList()[0];
  l->SContext = "CTX";
  TCustomLinkList::SetTestMode(true);
  // The context is a prefix added for display only; once test mode is off, the plain caption is
  // back.
  EXPECT_EQ(l->DisplayCaption(), "[CTX] Primeiro link");
  TCustomLinkList::SetTestMode(false);
  EXPECT_EQ(l->DisplayCaption(), "Primeiro link");
}

// The header starts at step 0. A click on another step is ignored, while moving to a step fires
// that step's own click.
TEST_F(Painting, WizardHeaderClicksOnlyTheCurrentStep) {
  TWizardHeader w(nullptr);
  w.SetBounds(0, 0, 400, 30);
  std::vector<int> clicked;
  for (int i = 0; i < 4; ++i) {
    TLink* s = w.Steps().Add();
    s->SetCaption("Passo " + std::to_string(i));
    s->OnClick = [&clicked, i](TLink*) { clicked.push_back(i); };
  }
  w.Steps().GetLink(1)->SetVisible(false);
  w.Steps().GetLink(2)->Click();  // not the current step
  EXPECT_TRUE(clicked.empty());
  w.NextStep();  // skips the invisible step 1
  EXPECT_EQ(w.StepIndex(), 2);
  EXPECT_EQ(clicked, (std::vector<int>{2}));
  EXPECT_TRUE(w.IsLinkHighlighted(w.Steps().GetLink(2)));
  EXPECT_FALSE(w.IsLinkHighlighted(w.Steps().GetLink(0)));
  w.PriorStep();
  // Going back also skips the hidden step 1, so step 2 leads straight to 0.
  EXPECT_EQ(w.StepIndex(), 0);
}

// The edit keeps the focus throughout, so Esc has to reach the button through its Cancel flag.
TEST_F(OnForm, CancelLinkButtonTakesEscWithoutFocus) {
  auto* edit = Add<TFlatEdit>(10, 10, 100, 22);
  auto* cancel = Add<TLinkButton>(10, 50, 80, 25);
  cancel->SetCaption("Cancelar");
  cancel->Cancel = true;
  int pressed = 0;
  cancel->OnClick = [&](TControl*) { ++pressed; };
  ShowForm();
  edit->SetFocus();
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(pressed, 1);
}

TEST_F(OnForm, CollapsedRowOpensItsLinksInAPopupAboveIt) {
  // A layout width of 600 makes the list collapse. The setting is static, so it is reset at the
  // end of the test.
  TCustomLinkList::SetScreenWidthForLayout(600);
  // The list sits low on the form, as its popup opens upwards.
  auto* list = Add<TLinkList>(10, 150, 300, 30);
  std::vector<std::string> clicked;
  for (const char* c : {"Abrir", "Salvar", "Fechar"}) {
    TLink* l = list->Links().Add();
    l->SetCaption(c);
    l->OnClick = [&clicked, c](TLink*) { clicked.push_back(c); };
  }
  ShowForm();
  list->Layout();
  ASSERT_TRUE(list->Collapsed());
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 5));
  TCustomLinkList* popup = list->PopupList();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->Nested());
  EXPECT_FALSE(popup->Collapsed());
  ASSERT_EQ(popup->LinksList().size(), 3u);
  EXPECT_EQ(popup->Width(), list->Width());
  // One link per row, just above the list.
  EXPECT_EQ(popup->LineCount(), 3);
  EXPECT_EQ(popup->Height(), popup->LayoutHeight());
  // The popup's lower left corner must meet the list's upper left corner exactly, with no gap or
  // overlap.
  EXPECT_EQ(popup->mapToGlobal(QPoint(0, popup->Height())), list->mapToGlobal(QPoint(0, 0)));
  TLink* second = popup->LinksList()[1];
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(second->Rect.Left + 3, second->Rect.Top + 3));
  EXPECT_EQ(clicked, (std::vector<std::string>{"Salvar"}));
  // Clicking a link in the popup both runs the link and closes the popup.
  EXPECT_EQ(list->PopupList(), nullptr);
  // A second press closes what the first opened; a key closes it too.
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_NE(list->PopupList(), nullptr);
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(list->PopupList(), nullptr);
  TCustomLinkList::SetScreenWidthForLayout(0);
}

TEST_F(OnForm, AGroupNotShownInlineOpensItsLinksUnderIt) {
  TCustomLinkList::SetScreenWidthForLayout(800);
  auto* list = Add<TLinkList>(10, 10, 380, 30);
  list->Links().Add()->SetCaption("Novo");
  TLinkGroup* group = list->Links().AddGroup();
  group->SetCaption("Mais");
  int printed = 0;
  TLink* print = group->Links().Add();
  print->SetCaption("Imprimir");
  print->OnClick = [&](TLink*) { ++printed; };
  group->Links().Add()->SetCaption("Exportar");
  ShowForm();
  list->Layout();
  // The two entries are "Novo" and the group itself.
  ASSERT_EQ(list->LinksList().size(), 2u);  // the group's links are not inline
  group->Click();
  TCustomLinkList* popup = list->PopupList();
  ASSERT_NE(popup, nullptr);
  // The popup is as wide as the layout screen width set above, not as wide as the list.
  EXPECT_EQ(popup->Width(), 800);
  // The middle of the group's lower edge in screen coordinates; the middle of the popup's top edge
  // must meet it.
  QPoint under = list->mapToGlobal(QPoint(group->Rect.Left + group->Rect.Width() / 2, group->Rect.Bottom));
  EXPECT_EQ(popup->mapToGlobal(QPoint(popup->Width() / 2, 0)), under);
  ASSERT_EQ(popup->LinksList().size(), 2u);
  TLink* first = popup->LinksList()[0];
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(first->Rect.Left + 3, first->Rect.Top + 3));
  EXPECT_EQ(printed, 1);
  EXPECT_EQ(list->PopupList(), nullptr);
  TCustomLinkList::SetScreenWidthForLayout(0);
}

TEST_F(OnForm, HotLinkIsDroppedByTheHoverTimerOnceThePointerLeftIt) {
  // Timers run on this clock, so the hover check happens only when the test advances it and no
  // real waiting is needed.
  TManualClock clock;
  auto* list = Add<TLinkList>(10, 40, 380, 30);
  TLink* a = list->Links().Add();
  a->SetCaption("Abrir");
  ShowForm();
  list->Layout();
  QPoint inside(a->Rect.Left + 3, a->Rect.Top + 3);
  QCursor::setPos(list->mapToGlobal(inside));
  QTest::mouseMove(list, inside);
  ASSERT_EQ(list->HotLink(), a);
  clock.Advance(50);
  EXPECT_EQ(list->HotLink(), a);  // still under the pointer
  QCursor::setPos(list->mapToGlobal(QPoint(370, 25)));  // gone without a move or leave event
  // The first advance of 50 has just completed a timer period. 49 more must leave the link hot,
  // and the next single step completes the second period and drops it.
  clock.Advance(49);
  EXPECT_EQ(list->HotLink(), a);
  clock.Advance(1);
  EXPECT_EQ(list->HotLink(), nullptr);
}

TEST_F(Painting, LinkDecorationsImageListBulletAnimationAndFace) {
  TImageList images(12, 10);
  QImage red(12, 10, QImage::Format_ARGB32);
  red.fill(QColor(255, 0, 0));
  images.Add(red);
  TLinkList list(nullptr);
  list.SetBounds(0, 0, 300, 30);
  TLink* plain = list.Links().Add();
  plain->SetCaption("Um");
  list.Layout();
  const int plainWidth = plain->Rect.Width();
  list.ImageList = &images;
  plain->SetImageIndex(0);
  list.Layout();
  // The image is 12 wide and is followed by a gap of 4, so the link grows by 16.
  EXPECT_EQ(plain->Rect.Width(), plainWidth + 12 + 4);
  EXPECT_EQ(list.DecorationWidth(plain), 16);
  TBitmap shot(300, 30);
  list.PaintTo(&shot.Image(), {0, 0, 300, 30});
  const TRect& r = plain->Rect;
  // The image starts 2 pixels inside the link, so this samples its column 5 at half height.
  EXPECT_EQ(shot.Canvas().Pixel(r.Left + 2 + 5, r.Top + r.Height() / 2), RGB(255, 0, 0));

  // List mode with bullets: a dot instead of the image, in the font's colour.
  list.ImageList = nullptr;
  list.SetList(true);
  list.SetListSmall(true);
  list.ButtonStyle = bsLeftBullet;
  list.Font().SetColor(clBlack);
  list.Layout();
  TBitmap bullets(300, 60);
  list.PaintTo(&bullets.Image(), {0, 0, 300, 30});
  const TRect& b = plain->Rect;
  // The bullet is half the font's height but at least 4 pixels, so the sample point follows
  // whatever font is in use.
  const int side = std::max(4, QFontMetrics(list.Font().ToQFont()).height() / 2);
  EXPECT_EQ(bullets.Canvas().Pixel(b.Left + 2 + side / 2, b.Top + b.Height() / 2), clBlack);

  // An animation picture sets the row height and the left gap.
  const std::string folder = ::testing::TempDir();
  // The process id in the name keeps test runs at the same time from writing over each other's
  // pictures.
  auto path = [&](const char* name) { return folder + "/links_" + std::to_string(getpid()) + "_" + name; };
  QImage frames(48, 16, QImage::Format_ARGB32);
  frames.fill(QColor(0, 128, 0));
  const std::string file = path("anim.png");
  ASSERT_TRUE(frames.save(QString::fromStdString(file)));
  list.SetList(false);
  list.SetAnimation(file);
  // The gap is 16, not the full 48 of the picture, and the row takes the picture's height of 16.
  EXPECT_EQ(list.ButtonLeftGap, 16);
  list.Layout();
  EXPECT_EQ(plain->Rect.Height(), 16);
  list.SetAnimation(path("none.png"));  // unreadable: nothing changes but the name
  EXPECT_EQ(list.Animation(), path("none.png"));

  // A face picture: its edges stay, its middle repeats under the text.
  QImage face(6, 4, QImage::Format_ARGB32);
  face.fill(QColor(0, 0, 255));
  // The first column is yellow and the rest blue, so the left edge can be told from the repeated
  // middle.
  for (int y = 0; y < 4; ++y) face.setPixelColor(0, y, QColor(255, 255, 0));
  const std::string faceFile = path("face.png");
  ASSERT_TRUE(face.save(QString::fromStdString(faceFile)));
  list.ButtonLeftGap = 1;
  list.ButtonRightGap = 1;
  list.SetButtonPict(faceFile);
  list.Layout();
  TBitmap faced(300, 30);
  list.PaintTo(&faced.Image(), {0, 0, 300, 30});
  EXPECT_EQ(faced.Canvas().Pixel(plain->Rect.Left, plain->Rect.Top + 1), RGB(255, 255, 0));
  for (const char* name : {"anim.png", "face.png"}) std::remove(path(name).c_str());
}

TEST(FlatEditWindow, CarriesTheFreeCaseProperty) {
  TFlatEdit edit(nullptr);
  EXPECT_EQ(edit.property("QVN_FREECASE"), QVariant(0));
}

// The case traces one box. A rect of 30 by 20 gives a frame at {5, 0, 25, 20}, a button at {7, 2,
// 23, 18} and a face at {9, 4, 21, 16}; the pixels below are picked from these.
TEST(DrawingHelpers, CheckBoxGlyphOnAFewColourScreenIsTheSystemButton) {
  SetScreenBitsPerPixel(8);
  struct Case {
    int32_t state;
    TColor face;
    bool mark;
  } cases[] = {{cbUnchecked, clWindow, false}, {cbChecked, clWindow, true}, {cbGrayed, clBtnFace, true}};
  for (const Case& c : cases) {
    TBitmap bmp(30, 20);
    bmp.Canvas().FillRect({0, 0, 30, 20}, clFuchsia);
    DrawCheckBoxGlyph(bmp.Canvas(), {0, 0, 30, 20}, c.state);
    TCanvas& k = bmp.Canvas();
    // A 20-pixel square in the middle framed in grey; outside it nothing.
    EXPECT_EQ(k.Pixel(4, 10), clFuchsia);
    EXPECT_EQ(k.Pixel(5, 10), clGray);
    EXPECT_EQ(k.Pixel(24, 10), clGray);
    EXPECT_EQ(k.Pixel(25, 10), clFuchsia);
    EXPECT_EQ(k.Pixel(6, 6), clFuchsia) << "the band between frame and button is clipped";
    EXPECT_EQ(k.Pixel(7, 5), ColorToRGB(clBtnShadow));  // sunken edge
    // (10, 14) is on the face but left of the mark, which starts at column 11, so it shows the
    // plain face colour in all three states.
    EXPECT_EQ(k.Pixel(10, 14), ColorToRGB(c.face));
    bool inked = false;
    const TColor ink = ColorToRGB(c.state == cbGrayed ? clBtnShadow : clWindowText);
    // Searches the whole face for the mark's colour, since only its presence matters here and not
    // its shape.
    for (int x = 9; x < 21; ++x)
      for (int y = 4; y < 16; ++y) inked |= k.Pixel(x, y) == ink;
    EXPECT_EQ(inked, c.mark) << c.state;
  }
  // The colour depth is global, so it goes back to 32 for the tests that follow.
  SetScreenBitsPerPixel(32);
}

// The lower-case name shows that the lookup ignores case. The components are made without an
// owner, so the unique_ptr is what deletes them.
TEST(Streaming, LinkListsAreCreatedByTheirClassName) {
  for (const char* name : {"TLinkList", "tlinkbutton", "TWizardHeader"}) {
    TComponentClass make = GetClass(name);
    ASSERT_NE(make, nullptr) << name;
    std::unique_ptr<TComponent> made(make(nullptr));
    EXPECT_TRUE(SameText(made->ClassName(), name));
  }
  EXPECT_EQ(GetClass("TNada"), nullptr);
}

TEST_F(Panels, ScrollBoxPaintsThroughTheSharedBitmap) {
  TdmScrollBox box(nullptr);
  box.SetBounds(0, 0, 60, 40);
  box.SetColor(clLime);
  TSharedPaintBuffer* shared = nullptr;
  // The test takes the same shared bitmap that the box paints through, so it can look at what was
  // left in it afterwards.
  AcquireSharedPaintBuffer(shared);
  shared->Image.fill(Qt::black);
  TBitmap window(60, 40);
  window.Canvas().FillRect({0, 0, 60, 40}, clWhite);
  window.ReleaseCanvas();
  box.PaintTo(&window.Image(), {10, 5, 30, 25});
  // The update went through the bitmap's origin and landed at its own place.
  EXPECT_EQ(FromQColor(shared->Image.pixelColor(0, 0)), clLime);
  // The update is 20 by 20 and is drawn at the bitmap's origin, so (25, 25) is beyond it and keeps
  // the black fill.
  EXPECT_EQ(FromQColor(shared->Image.pixelColor(25, 25)), clBlack);
  EXPECT_EQ(window.Canvas().Pixel(10, 5), clLime);
  EXPECT_EQ(window.Canvas().Pixel(9, 5), clWhite);
  // Gives back the reference taken above.
  ReleaseSharedPaintBuffer(shared);
}

}  // namespace
