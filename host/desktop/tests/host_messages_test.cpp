// The host's handler of the plug-ins' message boxes, in place: for a person
// a real modal box with the style's caption, text, icon and Portuguese
// buttons, answered by the button chosen; for a script a printed line and the
// answer the script chose.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/desktop/host_messages.h"
#include "testing/qt_app.h"

namespace {

// What the box showed, as the person saw it.
struct TSeenBox {
  bool modal = false;
  std::string title, text, default_button;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::vector<std::string> buttons;
};

// Runs the handler for a person; when its box is the active modal window,
// notes what it shows and lets `act` answer it.
int32_t ShowAndAnswer(const char* text, const char* caption, uint32_t style, TSeenBox& seen,
                      const std::function<void(QMessageBox*)>& act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [&, poll] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll->stop();
    seen.modal = box->isModal();
    seen.title = box->windowTitle().toStdString();
    seen.text = box->text().toStdString();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text().toStdString());
    if (box->defaultButton()) seen.default_button = box->defaultButton()->text().toStdString();
    act(box);
  });
  poll->start(10);
  ShowMessageBoxes(true);
  const int32_t answer = HostMessageHandler(0, text, caption, style);
  ShowMessageBoxes(false);
  delete poll;
  return answer;
}

QAbstractButton* ButtonOf(QMessageBox* box, const char* caption) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == QString::fromUtf8(caption)) return b;
  return nullptr;
}

TEST(HostMessages, APersonAnswersARealBoxWithTheButtonsTheStyleAsks) {
  const struct {
    uint32_t style;
    const char* caption;  // Windows-1252, null for none
    QMessageBox::Icon icon;
    std::vector<std::string> buttons;
    const char* default_button;
    const char* pressed;  // null: Escape
    int32_t answer;
  } cases[] = {
      {0x40, "", QMessageBox::Information, {"OK"}, "OK", "OK", 1},
      {0x10, nullptr, QMessageBox::Critical, {"OK"}, "OK", nullptr, 1},
      {0x21, "Confirm", QMessageBox::Question, {"OK", "Cancelar"}, "OK", nullptr, 2},
      {0x124, "Quintaris Prisma", QMessageBox::Question, {"Sim", "N\xC3\xA3o"}, "N\xC3\xA3o", "Sim", 6},
      {0x24, "Quintaris Prisma", QMessageBox::Question, {"Sim", "N\xC3\xA3o"}, "Sim", "N\xC3\xA3o", 7},
      {0x233, "Envio", QMessageBox::Warning, {"Sim", "N\xC3\xA3o", "Cancelar"}, "Cancelar", nullptr, 2},
      {0x2, "Envio", QMessageBox::NoIcon, {"Anular", "Repetir", "Ignorar"}, "Anular", "Ignorar", 5},
      {0x5, "Envio", QMessageBox::NoIcon, {"Repetir", "Cancelar"}, "Repetir", "Repetir", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    TSeenBox seen;
    const int32_t answer = ShowAndAnswer("Confirma exclus\xE3o?", c.caption, c.style, seen, [&](QMessageBox* box) {
      if (!c.pressed) {
        QMetaObject::invokeMethod(box, [box] { box->reject(); }, Qt::QueuedConnection);
        return;
      }
      QAbstractButton* b = ButtonOf(box, c.pressed);
      ASSERT_NE(b, nullptr);
      QMetaObject::invokeMethod(b, [b] { b->click(); }, Qt::QueuedConnection);
    });
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.title, c.caption ? c.caption : "Quintaris");
    EXPECT_EQ(seen.text, "Confirma exclus\xC3\xA3o?");
    EXPECT_EQ(seen.icon, c.icon);
    std::vector<std::string> shown = seen.buttons, wanted = c.buttons;
    std::sort(shown.begin(), shown.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(shown, wanted);
    EXPECT_EQ(seen.default_button, c.default_button);
    EXPECT_EQ(answer, c.answer);
  }
  EXPECT_EQ(HostMessageLines().back(), "message: Envio: Confirma exclus\xC3\xA3o?");
}

// Without a person the box is printed and answered as the script chose,
// else with its default button; a caption no box carries is refused.
TEST(HostMessages, AScriptChoosesTheAnswerOfTheNextBox) {
  EXPECT_EQ(HostMessageHandler(0, "Apagar?", "Confirm", 0x121), 2);  // the default: Cancelar
  ASSERT_TRUE(ChooseAnswer("OK"));
  ASSERT_TRUE(ChooseAnswer("N\xC3\xA3o"));
  EXPECT_EQ(PendingAnswers().size(), 2u);
  EXPECT_EQ(HostMessageHandler(0, "Apagar?", "Confirm", 0x121), 1);
  EXPECT_EQ(HostMessageHandler(0, "Enviar?", "Envio", 0x23), 7);
  EXPECT_TRUE(PendingAnswers().empty());
  EXPECT_EQ(HostMessageHandler(0, "Enviar?", "Envio", 0x23), 6);
  EXPECT_FALSE(ChooseAnswer("Talvez"));
  EXPECT_TRUE(PendingAnswers().empty());
  EXPECT_EQ(HostMessageLines().back(), "message: Envio: Enviar?");
}

}  // namespace
