/*
 * Tests the glyph buttons, the hint label and the hint window, mostly through a recording paint
 * style. The fixture installs that style before a control exists, so glyph loads and draw
 * rectangles land in one log the tests read back. Glyph images are shared and counted per glyph,
 * which is why buttons are deleted explicitly where the counts matter. The last test works without
 * the fixture: it reads the embedded PNG resources directly and then draws one with the built-in
 * style.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "client/common/controls/HtmlRenderer.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/core/module_resources.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"

namespace {

// What the recording style's images and its button painter were asked.
struct TStyleLog {
  std::vector<std::string> loads;
  std::vector<std::pair<std::string, TRect>> draws;  // glyph name, rectangle
  // These pointers are kept for identity comparison only and hold no reference.
  std::vector<IInterface*> button_images;
};

class RecordingImage : public TCOMObject, public IPainterImage {
public:
  // The log is borrowed from the style that creates the image, so the style has to outlive its
  // images.
  explicit RecordingImage(TStyleLog* log) : log_(log) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPainterImage)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void LoadFromResource(void* module, const char* name) override {
    EXPECT_EQ(module, ClientModuleInstance());
    // Draw receives no resource name, so the one loaded here is remembered to label later draws.
    name_ = name;
    log_->loads.push_back(name);
  }
  void Draw(TPaintDC, const TRect& rect) override { log_->draws.push_back({name_, rect}); }

private:
  TStyleLog* log_;
  std::string name_;
};

class ButtonPainter : public TPainterObject {
public:
  explicit ButtonPainter(TStyleLog* log) : log_(log) {}
  void Paint(IControl*, TPaintDC, const char*, const TRect&, IInterface* data) override {
    log_->button_images.push_back(data);
  }

private:
  TStyleLog* log_;
};

class RecordingStyle : public TCOMObject, public IPaintManager {
public:
  TStyleLog log;
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPaintManager)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TCOMObject)
  void CreateImage(ComPtr<IPainterImage>& out) override {
    out = ComPtr<IPainterImage>(CreateCOMObject<RecordingImage>(&log));
  }
  void GetPainter(const std::string& name, ComPtr<IPainter>& out) override {
    // Any other painter name gets null, so button_images records flat button painting alone.
    out = name == "TFlatButton" ? ComPtr<IPainter>(CreateCOMObject<ButtonPainter>(&log)) : nullptr;
  }
};

struct HintControls : ::testing::Test {
  HintControls() {
    // Drops whatever style was in use before, so the recorder is in place when the first button
    // loads its glyphs.
    DonePaintManager();
    PaintManager().SetStyle(ComPtr<IPaintManager>(style), "test.stl");
    form->SetBounds(0, 0, 300, 200);
  }
  ~HintControls() override {
    // The form goes first, taking its controls and their glyph uses with it, and then the manager
    // lets go of the style. The fixture's own reference is released after this body, which keeps
    // the log valid throughout.
    delete form;
    DonePaintManager();
  }
  void Paint(TControl* c) {
    // A QImage with a zero side is null and cannot be painted on, hence the minimum of 1.
    QImage img(std::max(1, c->Width()), std::max(1, c->Height()), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    c->render(&img);
  }
  ComPtr<RecordingStyle> style{CreateCOMObject<RecordingStyle>()};
  TForm* form = new TForm(nullptr);
};

int Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

TEST_F(HintControls, GlyphsAreLoadedByTheFirstUserAndReleasedByTheLast) {
  auto* a = new TAddButton(form);
  auto* b = new TAddButton(form);
  EXPECT_EQ(Count(style->log.loads, "FRAME_ADD"), 1);
  EXPECT_EQ(Count(style->log.loads, "FRAME_ADD_BLACK"), 1);
  EXPECT_EQ(FrameGlyphUseCount(TFrameGlyph::Add), 2);
  EXPECT_EQ(a->Image(), b->Image());
  EXPECT_NE(a->Image(), a->HotImage());  // each glyph of a class has its own image and count
  EXPECT_EQ(a->Width(), 18);
  EXPECT_EQ(a->Height(), 17);
  delete a;
  EXPECT_TRUE(FrameGlyphImage(TFrameGlyph::Add));  // still one user
  EXPECT_TRUE(FrameGlyphImage(TFrameGlyph::AddBlack));
  delete b;
  EXPECT_FALSE(FrameGlyphImage(TFrameGlyph::Add));
  EXPECT_FALSE(FrameGlyphImage(TFrameGlyph::AddBlack));
  auto* c = new TAddButton(form);
  // The last user released the images, so the third button loads them again and the totals rise
  // from 1 to 2.
  EXPECT_EQ(Count(style->log.loads, "FRAME_ADD"), 2);
  EXPECT_EQ(Count(style->log.loads, "FRAME_ADD_BLACK"), 2);
  // Other classes take their own glyphs; many lookup buttons load one.
  std::vector<TControl*> others = {new TFlatButtonLookup(form), new TFlatButtonLookup(form),
                                   new TFlatButtonExecute(form), new TCloseButton(form), new THintButton(form)};
  for (const char* name : {"FRAME_LOOKUP", "FRAME_EXECUTE", "FRAME_CLOSE", "FRAME_CLOSE_BLACK", "FRAME_HINT"})
    EXPECT_EQ(Count(style->log.loads, name), 1) << name;
  EXPECT_EQ(FrameGlyphUseCount(TFrameGlyph::Lookup), 2);
  // Deleted by hand rather than left to the form, because the loop below expects each count to be
  // back at zero while the form still exists.
  for (TControl* o : others) delete o;
  delete c;
  for (int g = 0; g < kFrameGlyphCount; ++g) EXPECT_EQ(FrameGlyphUseCount(static_cast<TFrameGlyph>(g)), 0) << g;
}

TEST_F(HintControls, ButtonsDrawTheirGlyphsWhereTheyBelong) {
  auto* hint = new THintButton(form);
  hint->SetBounds(0, 0, 8, 21);  // taller than its glyph: drawn from the middle
  Paint(hint);
  ASSERT_EQ(style->log.draws.size(), 1u);
  EXPECT_EQ(style->log.draws[0].first, "FRAME_HINT");
  // The glyph is 8 high in a button of 21: (21 - 8) / 2 is 6 in whole numbers, so it spans 6 to
  // 14.
  EXPECT_EQ(style->log.draws[0].second, (TRect{0, 6, 8, 14}));
  auto* lookup = new TFlatButtonLookup(form);
  lookup->SetBounds(0, 0, 20, 20);
  Paint(lookup);
  ASSERT_EQ(style->log.button_images.size(), 1u);
  // A lookup button hands its glyph to the style's button painter instead of drawing it itself, so
  // the check is on the pointer passed along.
  EXPECT_EQ(style->log.button_images[0], static_cast<IInterface*>(lookup->Image()));
  style->log.draws.clear();
  auto* close = new TCloseButton(form);
  close->SetBounds(0, 0, 12, 12);
  Paint(close);
  ASSERT_EQ(style->log.draws.size(), 1u);
  EXPECT_EQ(style->log.draws[0].first, "FRAME_CLOSE");
  // Unlike the hint button, the 10 by 10 glyph is not centred in the 12 by 12 button but stays at
  // the top left.
  EXPECT_EQ(style->log.draws[0].second, (TRect{0, 0, 10, 10}));
}

TEST_F(HintControls, AnAnimatedButtonCoolsDownWithinOneTimerPeriodAfterTheMouseLeaves) {
  TManualClock clock;
  auto* add = new TAddButton(form);
  add->SetParent(form);
  add->SetBounds(40, 40, 18, 17);
  form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  TPoint origin = add->ClientToScreen({0, 0});
  TPoint cursor{origin.X + 5, origin.Y + 5};
  // Replaces the real pointer position, so the timer's check depends only on the variable changed
  // below.
  add->CursorPos = [&] { return cursor; };
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(origin.X + 5, origin.Y + 5), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(add, &move);
  EXPECT_TRUE(add->Hot());
  EXPECT_TRUE(add->HotTimer()->Enabled());
  style->log.draws.clear();
  Paint(add);
  EXPECT_EQ(style->log.draws.back().first, "FRAME_ADD_BLACK");
  // The glyph's rectangle is fixed at 20 by 20, larger than the 18 by 17 button.
  EXPECT_EQ(style->log.draws.back().second, (TRect{0, 0, 20, 20}));
  clock.Advance(100);  // still over it
  EXPECT_TRUE(add->Hot());
  // The button is 18 wide, so offsets 0 to 17 are inside and 18 is the first one outside. Only the
  // next timer tick can notice: 99 ms later it is still hot, and at 100 ms it cools down and stops
  // its timer.
  cursor = {origin.X + 18, origin.Y + 5};  // just right of it: no leave message comes
  clock.Advance(99);
  EXPECT_TRUE(add->Hot());
  clock.Advance(1);
  EXPECT_FALSE(add->Hot());
  EXPECT_FALSE(add->HotTimer()->Enabled());
  Paint(add);
  EXPECT_EQ(style->log.draws.back().first, "FRAME_ADD");
}

TEST_F(HintControls, HintLabelHeightCountsOnlyTheWidth) {
  auto* label = new THintLabel(form);
  label->Font() = TFont("Tahoma", 8);
  // A hex escape runs on through every following hex digit, so the character after each one
  // matters; here a t and a space end them.
  label->SetCaption("Dica <b>longa</b> que quebra em mais de uma linha quando o r\xF3tulo \xE9 estreito");
  QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
  // The one pixel image only gives the canvas a device to measure text on.
  TCanvas canvas(static_cast<QPaintDevice*>(&img));
  for (int width : {80, 150, 600}) {
    // The text has 3 pixels of margin on each side and starts with no height; DrawHtmlText grows
    // the rectangle to the wrapped text. The label adds 13 to that.
    TRect text{3, 1, width - 3, 1};
    DrawHtmlText(canvas, label->Caption(), label->Font(), true, text);
    const int want = text.Height() + 13;
    EXPECT_EQ(label->GetHeight({0, 0, width, 10}), want) << width;
    // Same width at another position and with another height: the result has to be unchanged.
    EXPECT_EQ(label->GetHeight({50, 70, 50 + width, 500}), want) << width;
  }
  EXPECT_GT(label->GetHeight({0, 0, 80, 10}), label->GetHeight({0, 0, 600, 10}));
  // It paints a balloon in the tooltip colour with its tail below.
  label->SetBounds(0, 0, 150, label->GetHeight({0, 0, 150, 0}));
  QImage out(150, label->Height(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  // DrawChildren alone leaves out the widget's window background, so pixels the label does not
  // paint stay transparent for the check beside the tail.
  label->render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(QColor(out.pixel(75, 2)), ToQColor(clInfoBk));
  EXPECT_EQ(QColor(out.pixel(2, label->Height() - 6)), ToQColor(clInfoBk));  // inside the tail
  EXPECT_EQ(qAlpha(out.pixel(140, label->Height() - 3)), 0);                 // beside it: nothing
}

TEST_F(HintControls, TheHintWindowWrapsAtTheScreenWidthLess250AndClosesOnAClick) {
  THTMLHintWindow hint;
  const int screen = QGuiApplication::primaryScreen()->geometry().width();
  hint.Show(100, 120, "curta");
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.PopupColor(), RGB(255, 255, 255));
  EXPECT_LT(hint.PopupWidth(), 100);
  const int one_line = hint.PopupHeight();
  std::string long_text;
  for (int i = 0; i < 80; ++i) long_text += "palavra" + std::to_string(i) + " ";
  hint.Show(100, 120, long_text);
  EXPECT_EQ(hint.Text(), long_text);
  // Lines wrap at the width: the widest fills it up to the last whole word.
  EXPECT_LE(hint.PopupWidth(), screen - 250 + 10);
  // Wrapping happens between words, so the widest line may fall short by up to about one word, for
  // which 80 pixels are allowed. On a screen 800 wide the width must be above 480 and at most 560.
  EXPECT_GT(hint.PopupWidth(), screen - 250 + 10 - 80);
  EXPECT_GT(hint.PopupHeight(), 2 * one_line - 10);
  // Hangs from the point: the pointer's tip is where it was asked.
  EXPECT_EQ(hint.Placement().Tip.X, 100);
  // A click on it closes it.
  QTest::mouseClick(&hint, Qt::LeftButton, {}, QPoint(hint.width() / 2, hint.height() / 2));
  EXPECT_FALSE(hint.isVisible());
}

TEST(ClientResources, EveryGlyphIsAPngOfItsSize) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {{"FRAME_LOOKUP", 16, 16}, {"FRAME_EXECUTE", 13, 14}, {"FRAME_HINT", 8, 8},
                        {"FRAME_CLOSE", 10, 10},  {"FRAME_CLOSE_BLACK", 10, 10}, {"FRAME_ADD", 16, 16},
                        {"FRAME_ADD_BLACK", 16, 16}};
  for (const Case& c : cases) {
    std::string_view bytes = FindModuleResource(ClientModuleInstance(), "png", c.name);
    QImage img;
    // Stops the test at a missing or broken picture, since the size and alpha checks below need a
    // decoded one.
    ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG"))
        << c.name;
    EXPECT_EQ(img.size(), QSize(c.w, c.h)) << c.name;
    EXPECT_TRUE(img.hasAlphaChannel()) << c.name;
  }
  EXPECT_TRUE(FindModuleResource(ClientModuleInstance(), "PNG", "FRAME_NONE").empty());
  // The glyph exists as a PNG, so finding nothing here shows that the type is part of the lookup.
  EXPECT_TRUE(FindModuleResource(ClientModuleInstance(), "BMP", "FRAME_HINT").empty());
  // The built-in style draws them.
  DonePaintManager();
  ComPtr<IPainterImage> image = CreatePainterImage();
  ASSERT_TRUE(image);
  image->LoadFromResource(ClientModuleInstance(), "FRAME_HINT");
  QImage out(8, 8, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    // The canvas lives in its own block so that painting on the image has ended before its pixels
    // are read.
    TCanvas canvas(static_cast<QPaintDevice*>(&out));
    image->Draw(&canvas, {0, 0, 8, 8});
  }
  EXPECT_GT(qAlpha(out.pixel(4, 5)), 200);
  EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
  // Releases the image before the paint manager is torn down.
  image = nullptr;
  DonePaintManager();
}
}  // namespace
