// The extended grid's column menu and title menu on a real window system,
// opened with the X server's own mouse clicks (xdotool): the layout of the
// drop-down, its shadow and the state the titles are left in differ from the
// offscreen platform's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "client/common/controls/flat_editors.h"
#include "client/common/gridex/ColumnMenu.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "client/common/paint/default_style.h"
#include "platform/vcl/controls.h"

namespace {

using cfg_testing::Rows;

QRgb Rgb(TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class ColumnMenuOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a window system";
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool not installed";
    form.SetBounds(40, 40, 640, 400);
    view.AssignRecordset(Rows("", {{"NOME", 'A', 20}, {"STATUS", 'A', 20}, {"VALOR", 'N', 10}},
                              {{"Ana", "Entregue", 1}, {"Bia", "Postado", 2}, {"Caio", "Entregue", 3},
                               {"Duda", "Devolvido", 4}}));
    view.Open();
    grid = new TDBGridEx(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 600, 300);
    grid->SetDataSource(&source);
    grid->SetColumnFilter("STATUS", {Variant("Entregue")});
    form.Show();
    ASSERT_TRUE(orv_testing::ActivateShown(&form));
    qApp->installEventFilter(&watch_);
  }
  void TearDown() override {
    qApp->removeEventFilter(&watch_);
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (grid)
      for (int i = grid->ComponentCount() - 1; i >= 0; --i)
        if (auto* m = dynamic_cast<TColumnMenu*>(grid->Component(i))) delete m;
  }
  int Col(const char* field) { return grid->Columns().IndexOfFieldName(field) + grid->IndicatorOffset(); }
  // The screen point of a spot in a title cell, `from_right` pixels left of its right edge.
  QPoint Title(const char* field, int from_right) {
    const TRect r = grid->CellRect(Col(field), 0);
    const TPoint p = grid->ClientToScreen({r.Right - from_right, (r.Top + r.Bottom) / 2});
    return {p.X, p.Y};
  }
  // A click of the X server's pointer; `button` 1 is the left, 3 the right.
  // The move and the click go on one connection, so the server takes them in
  // that order: nothing waits for the pointer to be seen moving (it does not
  // move when it is already there).
  static void Click(QPoint at, int button) {
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                              QString::number(button)});
    ASSERT_TRUE(xdotool.waitForFinished(60000)) << "xdotool did not end";
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
  }
  // Moves the X server's pointer and waits until this program has seen it
  // there (its window got the move), so what the move does has been done.
  void Move(QPoint to) {
    if (QCursor::pos() == to) return;  // already there: no move comes
    moves_.clear();
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(to.x()), QString::number(to.y())});
    ASSERT_TRUE(xdotool.waitForFinished(60000)) << "xdotool did not end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves_.contains(to); }, 60000))
        << "the pointer's move to " << to.x() << "," << to.y() << " never reached the program";
  }
  // Waits until the open column menu is on screen: the menu painted, and its
  // callout painted fully faded in.
  TColumnMenu* WaitForMenuOnScreen() {
    TColumnMenu* menu = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          menu = Menu();
          return menu && menu->Dropped() && menu->isVisible() && painted_.contains(menu->Shadow()) &&
                 painted_.contains(menu);
        },
        60000);
    EXPECT_TRUE(shown) << "the column menu never showed";
    return shown ? menu : nullptr;
  }
  TColumnMenu* Menu() {
    for (int i = 0; i < grid->ComponentCount(); ++i)
      if (auto* m = dynamic_cast<TColumnMenu*>(grid->Component(i)); m && !m->Closed()) return m;
    return nullptr;
  }
  static QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  // Notes the pointer's moves the program's windows get, the column menus
  // painted and their callouts painted once faded in fully.
  class TWatch : public QObject {
  public:
    explicit TWatch(ColumnMenuOnScreen* test) : test_(test) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (e->type() == QEvent::MouseMove && qobject_cast<QWindow*>(watched))
        test_->moves_.append(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      if (e->type() == QEvent::Paint)
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow())
          for (int i = 0; test_->grid && i < test_->grid->ComponentCount(); ++i)
            if (auto* m = dynamic_cast<TColumnMenu*>(test_->grid->Component(i))) {
              if (w == static_cast<QWidget*>(m)) test_->painted_.insert(w);
              if (w == m->Shadow() && m->Shadow()->Alpha() >= 255) test_->painted_.insert(w);
            }
      return false;
    }

  private:
    ColumnMenuOnScreen* test_;
  };

  TForm form{nullptr};
  TorvMethodView view;
  TDataSource source{&view};
  TDBGridEx* grid = nullptr;
  QList<QPoint> moves_;
  QSet<QWidget*> painted_;
  TWatch watch_{this};
};

TEST_F(ColumnMenuOnScreen, DropButtonOpensTheWholeMenu) {
  Click(Title("STATUS", 6), 1);
  TColumnMenu* menu = WaitForMenuOnScreen();
  ASSERT_TRUE(menu);
  // Top to bottom: both sorts, the grouping, the search box, the values and OK/Cancelar.
  const std::vector<std::pair<const char*, QWidget*>> parts{
      {"asc", menu->AscButton()},  {"desc", menu->DescButton()}, {"group", menu->GroupButton()},
      {"search", menu->SearchEdit()}, {"values", menu->List()},   {"links", menu->Links()}};
  int bottom = 0;
  for (const auto& [name, w] : parts) {
    const QRect g = w->geometry();
    EXPECT_TRUE(w->isVisible()) << name;
    EXPECT_GE(g.top(), bottom) << name << " overlaps the part above it";
    EXPECT_LE(g.right(), menu->width()) << name;
    EXPECT_LE(g.bottom(), menu->height()) << name << " is cut off";
    bottom = g.bottom() + 1;
  }
  EXPECT_LE(menu->SearchEdit()->height(), 30) << "the search box is one line";
  EXPECT_GE(menu->List()->height(), 60) << "the value list has room";
}

// Without a compositing manager (as on Xvfb) the see-through margin around
// the callout cannot blend: what lies beneath shows there, never black.
TEST_F(ColumnMenuOnScreen, NothingBlackAroundTheCalloutWithoutACompositor) {
  // The pointer already rests where it clicks (as after the case before):
  // the click must not wait for it to move.
  const QPoint drop = Title("STATUS", 6);
  Move(drop);
  const QImage before = Screen();
  Click(drop, 1);
  TColumnMenu* menu = WaitForMenuOnScreen();
  ASSERT_TRUE(menu);
  const QImage after = Screen();
  TDropShadow* shadow = menu->Shadow();
  const QRect window = shadow->geometry();
  const QRegion outside = QRegion(window) - shadow->CalloutRegion().translated(window.topLeft());
  auto black = [](QRgb c) { return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16; };
  int turned_black = 0, looked_at = 0;
  for (const QRect& r : outside)
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        if (!before.rect().contains(x, y) || black(before.pixel(x, y))) continue;
        ++looked_at;
        turned_black += black(after.pixel(x, y));
      }
  EXPECT_GT(looked_at, 100) << "the margin lies over the form";
  if (turned_black > 0) after.save(QDir::temp().filePath("column_menu_callout.png"));
  EXPECT_EQ(turned_black, 0) << "black pixels around the callout; screen in "
                             << QDir::temp().filePath("column_menu_callout.png").toStdString();
}

// The title menu runs its own event loop: what it shows is read from timers
// inside that loop.
TEST_F(ColumnMenuOnScreen, RightClickOnATitleOpensTheTitleMenuAndLeavesTheTitlesAsTheyWere) {
  const QPoint status = Title("STATUS", 40);
  QMenu* shown = nullptr;
  QAction* columns = nullptr;
  bool has_submenu = false, submenu_shown = false;
  QElapsedTimer since_shown;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    if (shown && since_shown.elapsed() > 60000) {  // no submenu came: the menu closes all the same
      while (QWidget* open = QApplication::activePopupWidget()) open->close();
      return;
    }
    if (!shown) {
      shown = popup;
      since_shown.start();
      for (QAction* a : popup->actions())
        if (a->text() == "Colunas") columns = a;
      has_submenu = columns && columns->menu();
      if (!columns) {
        popup->close();
        return;
      }
      // The pointer rests on "Colunas", as a user's would.
      const QRect r = popup->actionGeometry(columns);
      const QPoint at = popup->mapToGlobal(r.center());
      QProcess::startDetached("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
      return;
    }
    if (popup != shown && popup->isVisible() && !submenu_shown) {
      submenu_shown = !popup->actions().isEmpty();
      QProcess::startDetached("xdotool", {"key", "Escape", "key", "Escape"});
    }
  });
  poll.start();
  Click(status, 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown && !QApplication::activePopupWidget(); }, 120000))
      << "the title menu never came or never closed";
  poll.stop();
  ASSERT_NE(columns, nullptr);
  EXPECT_TRUE(has_submenu) << "Colunas has a submenu";
  EXPECT_TRUE(submenu_shown) << "the pointer on Colunas opens its fields";

  // The pointer moves over the titles after the menu: no column is dragged,
  // no title stays pressed and the filtered title keeps its funnel.
  Move(Title("NOME", 40));
  Move(Title("VALOR", 20));
  EXPECT_FALSE(grid->DragManager().Armed());
  EXPECT_FALSE(grid->DragManager().Dragging());
  const TStyleColors colors;
  const TRect cell = grid->CellRect(Col("STATUS"), 0);
  const TPoint tl = grid->ClientToScreen({cell.Left, cell.Top});
  auto funnel = [&] {
    const QImage shot = Screen();
    int n = 0;
    for (int y = tl.Y; y < tl.Y + cell.Height(); ++y)
      for (int x = tl.X; x < tl.X + cell.Width(); ++x) n += (shot.pixel(x, y) & 0xFFFFFF) == (Rgb(colors.Link) & 0xFFFFFF);
    return n;
  };
  // (The titles are painted again once the menu has gone.)
  EXPECT_TRUE(QTest::qWaitFor([&] { return funnel() > 6; }, 60000)) << "the filter funnel of Status";
}

}  // namespace
