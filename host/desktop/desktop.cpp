// The desktop-client stand-in: loads Shipdesk, installs the message handler,
// opens the screen link given on the command line in its host window and
// gives the screen its site, host window, registry and settings store.
//
//   desktop [--screenshot FILE] [--script FILE] [--size WxH] [--print-first-paint] [--print-boxes]
//           [-loadsync] LINK
//
// --screenshot renders offscreen, saves the window as PNG and exits.
// --print-first-paint prints "first paint" on standard output once the window
// has been painted the first time (what a start-up measure waits for).
// --print-boxes prints each message box's course on standard output, for a
// test that answers it with the window system's keys: "box shown: TITLE",
// "box takes keys: TITLE" (a key pressed from then on answers it) and
// "box gone: TITLE".
// -loadsync makes document containers wait for each load they start.
// --script replays steps, one a line:
//   key NAME[+Shift][+Ctrl][+Alt]   (Tab, Return, Escape, Space, Backspace, Delete,
//                                    Up, Down, Left, Right, A..Z, 0..9, F1..F12)
//   type TEXT          (each character to the control that has the focus
//                       then, as a keyboard types it)
//   click X Y (in the screen)       wait MS
//   click NAME         (the middle of the screen's control of that name, or
//                       of a pop-up's over it: a drop-down, a filter, once it
//                       shows it uncovered and enabled)
//   click LIST/CAPTION (the middle of the link of that caption in the link
//                       bar of that name, e.g. "LinkList1/Próximo")
//   click NAME:X,Y     (that point of the control of that name, in its own
//                       coordinates: a cell of a grid in a dialog)
//   click NAME|X Y +Shift|+Ctrl  (the click with that key held)
//   link CAPTION       (a click on the shown link of that caption of a link
//                       list, the screen's or a pop-up's, once it shows)
//   dblclick NAME|X Y  (a double click there)
//   modal [FILE]       (the next modal window that opens prints its title and
//                       texts as "modal: TITLE | TEXT | ...", is saved as FILE
//                       when given, and is closed)
//   early KEY          (the next modal window that opens gets the key, as for
//                       "key", the moment it becomes active, before anyone
//                       could read it)
//   focus NAME         (the screen's control of that name takes the focus;
//                       a painted placeholder is activated as Tab does: its
//                       shared edit takes the focus with the text selected)
//   ready NAME         (the events run until a click on NAME could go, as
//                       for "click NAME"; nothing is clicked, the focus stays)
//   waitfor FILE       (the events run until FILE exists: a test's go-ahead;
//                       the script fails after a minute without it)
//   waitmessage TEXT   (the events run until a message holding TEXT reached
//                       the host's handler, as something finishing in the
//                       background tells; the script fails after a minute
//                       without it)
//   menu NAME|X Y      (the context menu there, as the right button opens it)
//   pick CAPTION       (the entry of that caption of the open pop-up menu)
//   print focus|title|status|messages|document|activity|notices|busy
//   print modal        (the modal window open now, as "modal" prints it, or
//                       "modal: (none)"; it stays open)
//   print bounds NAME|focus  (the control's rectangle in the screenshot: L T R B)
//   print text NAME    (the text an edit or a painted field shows)
//   (NAME, in focus and print, is a control of the screen or of the dialog
//   open over it)
//   screenshot FILE    (the host window with the pop-ups and dialogs over it)
//   answer CAPTION     (the next message box is answered with its button of
//                       that caption: OK, Cancelar, Sim, Não, Anular, Repetir,
//                       Ignorar, Tentar novamente, Continuar; a box without
//                       a chosen answer takes its default button, as Enter
//                       does; an answer no box took fails the run)
//   close              (the host window's close button: the window goes and
//                       the program ends, as for a person; later steps do not run)
// A step that opens a modal window waits in it while the steps after it run
// there; a modal window the script leaves open is closed and fails the run.
// (activity: the running calls' status text and percent, "(none)" when no
// call runs; notices: the change notices posted, "CHANNEL JSON" each; busy:
// the busy sign seen while each call ran and the one shown now)
// Qt's own texts (file dialogs, context menus) are in the user's language.
// Messages the plug-ins show arrive at the host's handler: run for a person
// (neither --script nor --screenshot) it shows them in modal boxes and answers
// the button chosen; otherwise each prints as "message: CAPTION: TEXT" on
// standard error (see host_messages.h).
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include "client/common/core/DOM.h"
#include "client/common/core/Yostrel.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/library/ClientLibrary.h"
#include "client/common/paint/link_list.h"
#include "host/desktop/host_messages.h"
#include "host/desktop/host_window.h"
#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"

namespace {
// The host's last guard: what a handler raised through an event no control
// guards (a Qt signal, a filter) is shown through the message handler, as
// the platform's controls show theirs, and the program goes on.
class TDesktopApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* e) override {
    try {
      return QApplication::notify(receiver, e);
    } catch (const EAbort&) {
      // The silent exception, as the platform's controls treat it: the action stops.
    } catch (const std::exception& ex) {
      HostMessageHandler(0, ex.what(), "Quintaris", MB_ICONERROR);
    } catch (...) {
      HostMessageHandler(0, "Erro desconhecido", "Quintaris", MB_ICONERROR);
    }
    return true;
  }
};

// Delivers events for `ms` milliseconds (at least those pending), sleeping
// between them as the program does for a person: a wait costs no CPU.
void Pump(int ms) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (ms <= 0) return;
  QEventLoop loop;  // the application's end (exit, quit) ends it as every loop running
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Qt's translations of its own texts for the user's language (LC_ALL,
// LC_MESSAGES, LANG), from the system's Qt translations folder.
void LoadQtTranslations(QApplication& app) {
  auto* qt = new QTranslator(&app);
  if (qt->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(qt);
  else
    delete qt;
}

// The shown control of that name: the screen's, else one in a pop-up over
// it (a drop-down, a filter); none when no such control shows.
QWidget* ShownControl(QWidget* screen, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  QWidget* found = screen ? screen->findChild<QWidget*>(wanted) : nullptr;
  if (found && found->isVisible()) return found;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || (screen && top == screen->window())) continue;
    if (QWidget* w = top->findChild<QWidget*>(wanted); w && w->isVisible()) return w;
  }
  return nullptr;
}

// Whether a click on the middle of the control reaches it (or a control of its own).
bool Uncovered(QWidget* w) {
  if (!w) return false;
  QWidget* top = w->window();
  QWidget* hit = top->childAt(w->mapTo(top, QPoint(w->width() / 2, w->height() / 2)));
  return hit == w || w->isAncestorOf(hit);
}

// The shown link of that caption (UTF-8) in a shown link list of the
// screen or of a window over it, and the list; none when no such link shows.
std::pair<TCustomLinkList*, TLink*> ShownLink(QWidget* screen, const std::string& caption) {
  std::vector<QWidget*> tops{screen};
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && (!screen || top != screen->window())) tops.push_back(top);
  for (QWidget* top : tops) {
    if (!top) continue;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      auto* list = dynamic_cast<TCustomLinkList*>(w);
      if (!list || !list->isVisible() || !list->isEnabled()) continue;
      for (int i = 0; i < list->Links().Count(); ++i)
        if (TLink* link = list->Links().GetLink(i); link->Visible() && Cp1252ToUtf8(link->DisplayCaption()) == caption)
          return {list, link};
    }
  }
  return {nullptr, nullptr};
}

// Whether a step can run now: a click on a pop-up's control waits until the
// pop-up shows it uncovered and enabled (not while a run keeps the pop-up
// busy), as a user waits to click; a link waits until it shows.
bool StepReady(const std::string& line, QWidget* screen) {
  std::istringstream words(line);
  std::string cmd, name;
  words >> cmd >> name;
  if (cmd == "link") {
    std::string caption;
    std::getline(std::istringstream(line.substr(line.find("link") + 4)) >> std::ws, caption);
    return ShownLink(screen, caption).second != nullptr;
  }
  if ((cmd != "click" && cmd != "dblclick" && cmd != "ready") || name.empty() ||
      std::isdigit(static_cast<unsigned char>(name[0])))
    return true;
  name = name.substr(0, name.find_first_of("/:"));  // a link's bar, a point's control
  if (screen && screen->findChild<QWidget*>(QString::fromStdString(name))) return true;
  QWidget* named = ShownControl(screen, name);
  return named && named->isEnabled() && Uncovered(named);
}

// The middle of the shown link of that caption (UTF-8) in a link bar, in
// the bar's coordinates; false when the bar shows none.
bool LinkMiddle(QWidget* bar, const std::string& caption, QPoint& at) {
  auto* list = dynamic_cast<TCustomLinkList*>(bar);
  for (int i = 0; list && i < list->Links().Count(); ++i) {
    const TLink* link = list->Links().GetLink(i);
    if (!link->Visible() || Cp1252ToUtf8(link->DisplayCaption()) != caption) continue;
    at = QPoint((link->Rect.Left + link->Rect.Right) / 2, (link->Rect.Top + link->Rect.Bottom) / 2);
    return true;
  }
  return false;
}

// The point of a script's "NAME", "LIST/CAPTION" or "X Y" in the screen, or
// for a control of a pop-up in that pop-up's window (`in` tells which);
// false (told) when no visible control has that name. `target`: the named
// control, none for a point given by its coordinates.
bool ScreenPoint(std::istringstream& words, QWidget* screen, int& x, int& y, QWidget** in = nullptr,
                 QWidget** target = nullptr) {
  std::string first;
  words >> first;
  if (in) *in = screen;
  if (target) *target = nullptr;
  if (!first.empty() && !std::isdigit(static_cast<unsigned char>(first[0]))) {
    const size_t end = first.find_first_of("/:");
    QWidget* named = ShownControl(screen, first.substr(0, end));
    const bool in_screen = named && screen && named->window() == screen->window();
    QPoint at = named ? QPoint(named->width() / 2, named->height() / 2) : QPoint();
    bool found = named && (in || in_screen);
    if (found && end != std::string::npos && first[end] == '/') {
      found = LinkMiddle(named, first.substr(end + 1), at);
    } else if (found && end != std::string::npos) {
      const std::string point = first.substr(end + 1);
      const size_t comma = point.find(',');
      found = comma != std::string::npos;
      if (found) at = QPoint(std::atoi(point.c_str()), std::atoi(point.c_str() + comma + 1));
    }
    if (!found) {
      std::fprintf(stderr, "desktop: no control %s to click\n", first.c_str());
      return false;
    }
    QWidget* base = in_screen ? screen : named->window();
    if (in) *in = base;
    if (target) *target = named;
    QPoint middle = named->mapTo(base, at);
    x = middle.x();
    y = middle.y();
    return true;
  }
  x = std::atoi(first.c_str());
  words >> y;
  return true;
}

// "modal: TITLE | TEXT | ...": a modal window's title and the texts it shows.
std::string ModalLine(QWidget* modal) {
  std::string line = "modal: " + modal->windowTitle().toStdString();
  for (QWidget* w : modal->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
    if (!text.isEmpty()) line += " | " + text.toStdString();
  }
  return line;
}

// Waits (through the event loop) for the next modal window (not one open
// already, such as a dialog the steps run in); then prints its title and
// texts, saves it as `file` when given, and closes it.
void WatchForModal(const std::string& file) {
  auto* timer = new QTimer(qApp);
  const QPointer<QWidget> open_already = QApplication::activeModalWidget();
  QObject::connect(timer, &QTimer::timeout, [timer, file, open_already] {
    GuardEvent([&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || modal == open_already) return;
      timer->stop();
      timer->deleteLater();
      std::cout << ModalLine(modal) << std::endl;
      if (!file.empty()) modal->grab().save(QString::fromStdString(file), "PNG");
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      else modal->close();
    });
  });
  timer->start(20);
}

int Usage() {
  std::fprintf(stderr, "usage: desktop [--screenshot FILE] [--script FILE] [--size WxH] [--print-first-paint] [--print-boxes] [-loadsync] LINK\n");
  return 2;
}

bool SendKey(QWidget* target, const std::string& spec) {
  std::string name = spec;
  Qt::KeyboardModifiers mods;
  for (const char* m : {"+Shift", "+Ctrl", "+Alt"}) {
    size_t p = name.find(m);
    if (p == std::string::npos) continue;
    name.erase(p, std::string(m).size());
    mods |= std::string(m) == "+Shift" ? Qt::ShiftModifier : std::string(m) == "+Ctrl" ? Qt::ControlModifier : Qt::AltModifier;
  }
  int key = 0;
  if (name == "Tab") key = Qt::Key_Tab;
  else if (name == "Return") key = Qt::Key_Return;
  else if (name == "Escape") key = Qt::Key_Escape;
  else if (name == "Space") key = Qt::Key_Space;
  else if (name == "Backspace") key = Qt::Key_Backspace;
  else if (name == "Delete") key = Qt::Key_Delete;
  else if (name == "Up") key = Qt::Key_Up;
  else if (name == "Down") key = Qt::Key_Down;
  else if (name == "Left") key = Qt::Key_Left;
  else if (name == "Right") key = Qt::Key_Right;
  else if (name.size() == 1) key = QtKeyOf(static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(name[0]))));
  else if (name.size() > 1 && name[0] == 'F') key = QtKeyOf(static_cast<uint16_t>(VK_F1 + std::atoi(name.c_str() + 1) - 1));
  if (!key || !target) return false;
  QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
  return true;
}

// Presses a key in the next modal window (not one open already) the moment
// it becomes active, before it could be read: a key the clerk pressed as the
// window came (a second press of the key that opened it).
class TKeyAsTheWindowComes : public QObject {
public:
  explicit TKeyAsTheWindowComes(std::string key) : key_(std::move(key)), open_already_(QApplication::activeModalWidget()) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    return GuardEventFilter([&] {
      auto* w = qobject_cast<QWidget*>(o);
      if (e->type() != QEvent::WindowActivate || !w || !w->isWindow() || !w->isModal() || w == open_already_)
        return false;
      qApp->removeEventFilter(this);
      deleteLater();
      SendKey(w->focusWidget() ? w->focusWidget() : w, key_);
      return false;
    });
  }

private:
  std::string key_;
  QPointer<QWidget> open_already_;
};

// The steps of a script.
void TypeText(QWidget* focus, const std::string& text) {
  // Qt's test key table knows only ASCII: other characters go as key events
  // carrying just their text, as a keyboard layout sends them.
  for (const QChar c : QString::fromStdString(text)) {
    // A character can move the focus (a grid opens its cell editor): the
    // next one goes where the focus went in the same window.
    if (QWidget* now = QApplication::focusWidget(); now && now->window() == focus->window()) focus = now;
    if (c.unicode() < 0x80) {
      QTest::keyClick(focus, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Press, focus, Qt::Key_unknown, QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, focus, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

// The screen's control of that name, else the one of the dialog open over it.
QWidget* NamedControl(THostWindow& host, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  QWidget* screen = host.ScreenWidget();
  if (QWidget* shown = ShownControl(screen, name)) return shown;
  QWidget* found = screen ? screen->findChild<QWidget*>(wanted) : nullptr;
  if (QWidget* modal = QApplication::activeModalWidget(); !found && modal) found = modal->findChild<QWidget*>(wanted);
  return found;
}

// "click|dblclick NAME" (the middle of a shown control, also one of a pop-up)
// or "click|dblclick X Y" (screen coordinates).
bool Click(std::istringstream& words, THostWindow& host, bool twice) {
  int x = 0, y = 0;
  QWidget* screen = host.ScreenWidget();
  QWidget* base = screen;
  QWidget* named = nullptr;
  if (!ScreenPoint(words, screen, x, y, &base, &named)) return false;
  Qt::KeyboardModifiers held;
  for (std::string key; words >> key;) {
    if (key == "+Shift") held |= Qt::ShiftModifier;
    else if (key == "+Ctrl") held |= Qt::ControlModifier;
    else {
      std::fprintf(stderr, "desktop: no key %s to hold\n", key.c_str());
      return false;
    }
  }
  if (base) {
    QWidget* w = base->childAt(x, y);
    if (!w) w = base;
    // A mouse reaches what shows there: a named control that another one
    // covers cannot be clicked, as a person could not (the click would act
    // on the other control, and the run would go on as if it had not).
    if (named && w != named && !named->isAncestorOf(w)) {
      const auto* cover = dynamic_cast<const TControl*>(w);
      std::fprintf(stderr, "desktop: %s is covered there by %s %s\n", named->objectName().toUtf8().constData(),
                   cover ? cover->ClassName().c_str() : w->metaObject()->className(), w->objectName().toUtf8().constData());
      return false;
    }
    if (twice) QTest::mouseDClick(w, Qt::LeftButton, held, w->mapFrom(base, QPoint(x, y)));
    else QTest::mouseClick(w, Qt::LeftButton, held, w->mapFrom(base, QPoint(x, y)));
  }
  return true;
}

// "menu NAME|X Y": the context menu of the control at that point, as the
// right button asks for it.
bool ContextMenu(std::istringstream& words, THostWindow& host) {
  int x = 0, y = 0;
  QWidget* screen = host.ScreenWidget();
  if (!ScreenPoint(words, screen, x, y) || !screen) return false;
  QWidget* w = screen->childAt(x, y);
  if (!w) w = screen;
  const QPoint at = w->mapFrom(screen, QPoint(x, y));
  QCursor::setPos(w->mapToGlobal(at));
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &event);
  return true;
}

// "pick CAPTION": the entry of the open pop-up menu, chosen with the keyboard.
bool Pick(const std::string& caption) {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  const QString wanted = QString::fromStdString(caption);
  for (QAction* a : menu ? menu->actions() : QList<QAction*>())
    if (a->isVisible() && a->isEnabled() && a->text() == wanted) {
      menu->setActiveAction(a);
      QTest::keyClick(menu, Qt::Key_Return);
      return true;
    }
  std::fprintf(stderr, "desktop: no menu entry %s\n", caption.c_str());
  return false;
}

// The events run until `done` answers true; false (told as `missing`) after a minute without it.
bool WaitUntil(const std::function<bool()>& done, const std::string& missing) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 60000) {
      std::fprintf(stderr, "desktop: %s\n", missing.c_str());
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The events run until `go` exists: a test's go-ahead.
bool WaitFor(const std::string& go) {
  return WaitUntil([&] { return QFileInfo::exists(QString::fromStdString(go)); }, go + " never came");
}

// The events run until a message holding `text` (UTF-8) reached the host's handler.
bool WaitForMessage(const std::string& text) {
  return WaitUntil(
      [&] {
        const std::vector<std::string>& lines = HostMessageLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
      },
      "no message " + text + " came");
}

// A message box takes keys once it could be read: the events run until the
// box the keys go to does, as a person reads it before answering (a key
// pressed sooner is what "early" sends).
bool BoxReadable(QWidget* target) {
  return !target || WaitUntil([&] { return MessageBoxTakesKeys(target->window()); }, "the message box never took keys");
}

bool Focus(const std::string& name, THostWindow& host) {
  if (FocusFieldEditor(dynamic_cast<TControl*>(NamedControl(host, name)))) return true;
  std::fprintf(stderr, "desktop: no control %s to focus\n", name.c_str());
  return false;
}

// The control the keys go to. A modal window the window system has not
// activated yet takes them already, at the control it gave the focus to.
QWidget* KeyTarget() {
  QWidget* focus = QApplication::focusWidget();
  if (QWidget* modal = QApplication::activeModalWidget(); modal && (!focus || focus->window() != modal))
    focus = modal->focusWidget() ? modal->focusWidget() : modal;
  return focus;
}

// "print text NAME", "print bounds NAME|focus" or "print WHAT" (the host's description).
bool Print(std::istringstream& words, THostWindow& host) {
  std::string what;
  words >> what;
  if (what == "text") {
    std::string name;
    words >> name;
    QWidget* found = NamedControl(host, name);
    std::string text;
    if (auto* placeholder = dynamic_cast<TFrameControl*>(found)) text = placeholder->Text();
    else if (auto* edit = dynamic_cast<TCustomEdit*>(found)) text = edit->Text();
    else if (auto* control = dynamic_cast<TControl*>(found)) text = control->Caption();
    std::cout << "text " << name << ": " << Cp1252ToUtf8(text) << std::endl;
    return true;
  }
  if (what == "bounds") {
    std::string name;
    words >> name;
    QWidget* found = name == "focus" ? KeyTarget() : NamedControl(host, name);
    if (!found) {
      std::fprintf(stderr, "desktop: no control %s\n", name.c_str());
      return false;
    }
    // A control of a dialog or pop-up over the host window is placed as the
    // screenshot shows it.
    QWidget* window = host.Widget();
    const QPoint at = window->isAncestorOf(found) ? found->mapTo(window, QPoint(0, 0))
                                                  : window->mapFromGlobal(found->mapToGlobal(QPoint(0, 0)));
    std::cout << "bounds " << name << ": " << at.x() << " " << at.y() << " " << at.x() + found->width() << " "
              << at.y() + found->height() << std::endl;
    return true;
  }
  if (what == "modal") {
    QWidget* modal = QApplication::activeModalWidget();
    std::cout << (modal ? ModalLine(modal) : std::string("modal: (none)")) << std::endl;
    return true;
  }
  std::cout << what << ": " << host.Describe(what) << std::endl;
  Pump(0);
  return true;
}

// What a step returns when the run ends there as it should (the window was closed).
constexpr int kRunEnded = -1;

// One step of a script: 0 to go on, kRunEnded, else the program's exit status.
int RunStep(const std::string& line, THostWindow& host) {
  std::istringstream words(line);
  std::string cmd;
  words >> cmd;
  if (cmd.empty() || cmd[0] == '#') return 0;
  {
    QWidget* focus = KeyTarget();
    if (!focus) focus = host.ScreenWidget();
    if (cmd == "key") {
      std::string spec;
      words >> spec;
      if (!BoxReadable(focus)) return 1;
      if (!SendKey(focus, spec)) std::fprintf(stderr, "desktop: unknown key %s\n", spec.c_str());
    } else if (cmd == "type") {
      std::string text;
      std::getline(words >> std::ws, text);
      if (!BoxReadable(focus)) return 1;
      TypeText(focus, text);
    } else if (cmd == "click" || cmd == "dblclick") {
      if (!Click(words, host, cmd == "dblclick")) return 1;
    } else if (cmd == "link") {
      std::string caption;
      std::getline(words >> std::ws, caption);
      auto [list, link] = ShownLink(host.ScreenWidget(), caption);
      if (!link) {
        std::fprintf(stderr, "desktop: no link %s to click\n", caption.c_str());
        return 1;
      }
      const TRect& r = link->Rect;
      QTest::mouseClick(list, Qt::LeftButton, {}, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    } else if (cmd == "menu") {
      if (!ContextMenu(words, host)) return 1;
    } else if (cmd == "pick") {
      std::string caption;
      std::getline(words >> std::ws, caption);
      if (!Pick(caption)) return 1;
    } else if (cmd == "modal") {
      std::string file;
      words >> file;
      WatchForModal(file);
    } else if (cmd == "early") {
      std::string key;
      words >> key;
      qApp->installEventFilter(new TKeyAsTheWindowComes(key));
    } else if (cmd == "focus") {
      std::string name;
      words >> name;
      if (!Focus(name, host)) return 1;
    } else if (cmd == "ready") {
      // Its wait was the step's readiness; after a minute it tells.
      if (!StepReady(line, host.ScreenWidget())) {
        std::fprintf(stderr, "desktop: no control %s ready\n", line.substr(line.find("ready") + 6).c_str());
        return 1;
      }
    } else if (cmd == "waitfor") {
      std::string go;
      words >> go;
      if (!WaitFor(go)) return 1;
    } else if (cmd == "waitmessage") {
      std::string text;
      std::getline(words >> std::ws, text);
      if (!WaitForMessage(text)) return 1;
    } else if (cmd == "wait") {
      int ms = 0;
      words >> ms;
      Pump(ms);
    } else if (cmd == "print") {
      // Printing a control's text or bounds delivers no events (Print pumps the rest).
      return Print(words, host) ? 0 : 1;
    } else if (cmd == "answer") {
      std::string caption;
      std::getline(words >> std::ws, caption);
      if (!ChooseAnswer(caption)) {
        std::fprintf(stderr, "desktop: no message box button %s\n", caption.c_str());
        return 1;
      }
    } else if (cmd == "close") {
      // The window's close button: the window goes and, as for a person, the
      // program with it: every event loop running ends, no later step runs.
      host.Widget()->close();
      QCoreApplication::exit(0);
      return kRunEnded;
    } else if (cmd == "screenshot") {
      std::string out;
      words >> out;
      host.Screenshot(out);
    } else {
      std::fprintf(stderr, "desktop: unknown step %s\n", cmd.c_str());
      return 1;
    }
    Pump(0);
  }
  return 0;
}

// The steps run one at a time from the event loop, each one's successor
// scheduled before it runs: a step that opens a modal window (a dialog, a
// filter) waits in that window's loop, and the following steps go on inside
// it, as a user goes on typing into the window that opened.
struct TScriptRun {
  std::vector<std::string> lines;
  size_t next = 0;
  int rc = 0;
  bool done = false;
  THostWindow* host = nullptr;
  // For each step running (innermost last), the windows shown when it began.
  std::vector<std::set<QWidget*>> running;
  QElapsedTimer waiting;  // since the next step waits to be ready
  // The one turn of the next step: a step that ends lets the next one go at
  // once, in place of the look it was given while it ran.
  QTimer turn;
  void Schedule(int ms) { turn.start(ms); }
};

std::set<QWidget*> ShownWindows() {
  std::set<QWidget*> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) shown.insert(w);
  return shown;
}

// The end of the steps. A modal window still open keeps the steps that
// opened it waiting: it is closed, and the script counts as failed.
void FinishRun(TScriptRun& run) {
  run.done = true;
  // A pop-up a step opened and waits in (a drop-down, a filter) gets Escape,
  // as a user would press it; the script counts as failed.
  const std::set<QWidget*> before = run.running.empty() ? ShownWindows() : run.running.front();
  for (int tries = 0; tries < 5; ++tries) {
    QWidget* left = nullptr;
    for (QWidget* w : ShownWindows())
      if (!before.count(w) && w->windowType() != Qt::ToolTip && !w->isModal()) left = w;
    if (!left) break;
    std::fprintf(stderr, "desktop: the script left the pop-up %s open\n", left->metaObject()->className());
    if (run.rc == 0) run.rc = 1;
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : left, Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
  for (const std::string& answer : PendingAnswers()) {
    std::fprintf(stderr, "desktop: no message box took the answer %s\n", answer.c_str());
    if (run.rc == 0) run.rc = 1;
  }
  while (QWidget* modal = QApplication::activeModalWidget()) {
    std::fprintf(stderr, "desktop: the script left the window %s open\n", modal->objectName().toUtf8().constData());
    if (run.rc == 0) run.rc = 1;
    modal->hide();
  }
}

void NextStep(TScriptRun& run) {
  if (run.done) return;
  if (!run.running.empty()) {
    // A step is still running: the next one goes on inside it only when it
    // waits in a window it opened; otherwise (a wait, its own events) after it.
    const std::set<QWidget*> shown = ShownWindows();
    const std::set<QWidget*>& before = run.running.back();
    if (std::all_of(shown.begin(), shown.end(), [&](QWidget* w) { return before.count(w) != 0; })) {
      run.Schedule(10);
      return;
    }
  }
  if (run.next >= run.lines.size()) {
    FinishRun(run);
    return;
  }
  if (!StepReady(run.lines[run.next], run.host->ScreenWidget())) {
    // Checked again soon, as events come; after a minute the step runs and tells.
    if (!run.waiting.isValid()) run.waiting.start();
    if (run.waiting.elapsed() < 60000) {
      run.Schedule(10);
      return;
    }
  }
  run.waiting.invalidate();
  const std::string line = run.lines[run.next++];
  run.Schedule(0);
  run.running.push_back(ShownWindows());
  const int rc = RunStep(line, *run.host);
  run.running.pop_back();
  if (rc) {
    if (rc != kRunEnded) run.rc = rc;
    FinishRun(run);
  } else if (!run.done) {
    run.Schedule(0);
  }
}

int RunScript(const std::string& file, THostWindow& host) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "desktop: cannot read %s\n", file.c_str());
    return 1;
  }
  TScriptRun run;
  run.host = &host;
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  run.turn.setSingleShot(true);
  QObject::connect(&run.turn, &QTimer::timeout, [&run] { GuardEvent([&run] { NextStep(run); }); });
  run.Schedule(0);
  while (!run.done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return run.rc;
}
}  // namespace

// Prints "first paint" after the first paint of a window has finished (the
// print waits for the event that paints it to end).
class TFirstPaint : public QObject {
public:
  bool eventFilter(QObject* o, QEvent* e) override {
    return GuardEventFilter([&] {
      if (!done_ && e->type() == QEvent::Paint && o->isWidgetType()) {
        done_ = true;
        QTimer::singleShot(0, [] {
          GuardEvent([] {
            std::printf("first paint\n");
            std::fflush(stdout);
          });
        });
      }
      return false;
    });
  }

private:
  bool done_ = false;
};

// What --print-boxes prints. Whether a box takes keys yet follows from the
// time it has shown: it is asked as the box's loop runs.
class TBoxPrinter : public QObject {
public:
  TBoxPrinter() {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      GuardEvent([&] {
        std::erase_if(reading_, [](const QPointer<QMessageBox>& box) {
          if (!box) return true;
          if (!MessageBoxTakesKeys(box)) return false;
          Print("box takes keys", box);
          return true;
        });
        if (reading_.empty()) poll_.stop();
      });
    });
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    return GuardEventFilter([&] {
      auto* box = qobject_cast<QMessageBox*>(o);
      if (!box || (e->type() != QEvent::Show && e->type() != QEvent::Hide)) return false;
      if (e->type() == QEvent::Hide) {
        std::erase(reading_, box);
        Print("box gone", box);
        return false;
      }
      Print("box shown", box);
      reading_.push_back(box);
      poll_.start();
      return false;
    });
  }

private:
  static void Print(const char* what, QMessageBox* box) {
    std::printf("%s: %s\n", what, box->windowTitle().toStdString().c_str());
    std::fflush(stdout);
  }
  QTimer poll_;
  std::vector<QPointer<QMessageBox>> reading_;
};

int main(int argc, char** argv) {
  std::string screenshot, script, link;
  int width = 640, height = 400;
  bool first_paint = false, print_boxes = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--screenshot" && i + 1 < argc) screenshot = argv[++i];
    else if (a == "--script" && i + 1 < argc) script = argv[++i];
    else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
    else if (a == "--print-first-paint") first_paint = true;
    else if (a == "--print-boxes") print_boxes = true;
    else if (a == "-loadsync") continue;  // read by the plug-ins from the program's arguments
    else if (!a.empty() && a[0] == '-') return Usage();
    else link = a;
  }
  if (link.empty()) return Usage();
  if ((!screenshot.empty() || !script.empty()) && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Nobody sits at a script's run or a screenshot to answer a box.
  ShowMessageBoxes(screenshot.empty() && script.empty());
  TDesktopApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  LoadQtTranslations(app);
  TFirstPaint first_paint_filter;
  if (first_paint) app.installEventFilter(&first_paint_filter);
  TBoxPrinter box_printer;
  if (print_boxes) app.installEventFilter(&box_printer);

  // The plug-in: loaded by absolute path from the program's folder.
  std::string folder = HostProgramFolder();
  void* lib = dlopen((folder + "Shipdesk.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) {
    std::fprintf(stderr, "desktop: %s\n", dlerror());
    return 1;
  }
  auto install = reinterpret_cast<TDLLInstallMessageHandler>(dlsym(lib, "DLLInstallMessageHandler"));
  auto create = reinterpret_cast<TDLLCreateObject>(dlsym(lib, "DLLCreateObject"));
  if (!install || !create) {
    std::fprintf(stderr, "desktop: Shipdesk lacks its exports\n");
    return 1;
  }
  install(&HostMessageHandler);
  // The program's own boxes (what its guards catch) go the same way.
  SetMessageBoxRedirect(&HostMessageHandler);

  THostWindow host(width, height);
  // A box of the program's own that no window names belongs to its window.
  Application().SetHandle(reinterpret_cast<intptr_t>(host.Widget()));
  ComPtr<IRegistry> registry = host.Registry();
  void* factory = nullptr;
  if (!create(registry.get(), CLSID_DocumentFactory, IDocumentFactory::IID, &factory) || !factory) {
    std::fprintf(stderr, "desktop: Shipdesk gave no document factory\n");
    return 1;
  }
  host.SetShipdeskFactory(ComPtr<IDocumentFactory>::Attach(static_cast<IDocumentFactory*>(factory)));
  // Modules other than Shipdesk bind their message boxes to the same handler.
  host.SetMessageHandler(&HostMessageHandler);

  int rc = host.Open(link) ? 0 : 1;
  host.Show();
  Pump(50);
  if (rc == 0 && !script.empty()) rc = RunScript(script, host);
  if (!screenshot.empty()) {
    if (!host.Screenshot(screenshot)) rc = 1;
  } else if (script.empty()) {
    rc = app.exec();
  }
  host.CloseScreen();
  Pump(0);
  return rc;
}
