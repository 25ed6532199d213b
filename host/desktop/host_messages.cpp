#include "host/desktop/host_messages.h"

#include <cstdio>
#include <deque>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"

namespace {

// MessageBox answers beyond the platform's own.
constexpr int32_t kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7,
                  kIdTryAgain = 10, kIdContinue = 11;

struct TBoxButton {
  int32_t id;
  const char* caption;  // Windows-1252
  QMessageBox::ButtonRole role;
};

// The buttons of a style (its low four bits), in the order the box shows them.
std::vector<TBoxButton> ButtonsOf(uint32_t style) {
  const TBoxButton ok{kIdOk, "OK", QMessageBox::AcceptRole}, cancel{kIdCancel, "Cancelar", QMessageBox::RejectRole},
      yes{kIdYes, "Sim", QMessageBox::YesRole}, no{kIdNo, "N\xE3o", QMessageBox::NoRole},
      retry{kIdRetry, "Repetir", QMessageBox::AcceptRole};
  switch (style & 0x0F) {
    case 1: return {ok, cancel};
    case 2: return {{kIdAbort, "Anular", QMessageBox::RejectRole}, retry, {kIdIgnore, "Ignorar", QMessageBox::AcceptRole}};
    case 3: return {yes, no, cancel};
    case 4: return {yes, no};
    case 5: return {retry, cancel};
    case 6:
      return {cancel, {kIdTryAgain, "Tentar novamente", QMessageBox::AcceptRole},
              {kIdContinue, "Continuar", QMessageBox::AcceptRole}};
    default: return {ok};
  }
}

// The button Enter presses: the one the style's default-button bits name.
size_t DefaultIndex(uint32_t style, size_t count) {
  const size_t index = (style >> 8) & 0x0F;
  return index < count ? index : 0;
}

QMessageBox::Icon IconOf(uint32_t style) {
  switch (style & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

bool g_shown = false;
std::deque<std::string> g_answers;  // UTF-8 captions chosen by the script

// The caption a box without one carries: the application's title.
std::string CaptionOf(const char* caption) { return caption ? caption : "Quintaris"; }

int32_t ShowBox(intptr_t wnd, const char* text, const char* caption, uint32_t style) {
  const std::vector<TBoxButton> buttons = ButtonsOf(style);
  QMessageBox box;  // its owner is the window `wnd` names (ExecMessageBox)
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString::fromStdString(Cp1252ToUtf8(CaptionOf(caption))));
  box.setText(QString::fromStdString(Cp1252ToUtf8(text ? text : "")));
  box.setIcon(IconOf(style));
  std::vector<QPushButton*> made;
  for (const TBoxButton& b : buttons)
    made.push_back(box.addButton(QString::fromStdString(Cp1252ToUtf8(b.caption)), b.role));
  box.setDefaultButton(made[DefaultIndex(style, made.size())]);
  // Escape and the window's close answer Cancel where there is one; a lone
  // OK answers OK.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].id == kIdCancel || buttons.size() == 1) box.setEscapeButton(made[i]);
  ExecMessageBox(box, wnd);
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == made[i]) return buttons[i].id;
  return buttons.size() == 1 ? buttons.front().id : kIdCancel;
}

// A script's answer: the chosen button when the box has it, else its default.
int32_t ScriptAnswer(uint32_t style) {
  const std::vector<TBoxButton> buttons = ButtonsOf(style);
  if (g_answers.empty()) return buttons[DefaultIndex(style, buttons.size())].id;
  const std::string chosen = g_answers.front();
  g_answers.pop_front();
  for (const TBoxButton& b : buttons)
    if (Cp1252ToUtf8(b.caption) == chosen) return b.id;
  std::fprintf(stderr, "desktop: the box has no button %s\n", chosen.c_str());
  return buttons[DefaultIndex(style, buttons.size())].id;
}

}  // namespace

int32_t HostMessageHandler(intptr_t wnd, const char* text, const char* caption, uint32_t style) {
  std::string line = "message: " + Cp1252ToUtf8(caption ? caption : "") + ": " + Cp1252ToUtf8(text ? text : "");
  HostMessageLines().push_back(line);
  if (g_shown && qobject_cast<QApplication*>(QCoreApplication::instance())) return ShowBox(wnd, text, caption, style);
  std::fprintf(stderr, "%s\n", line.c_str());
  return ScriptAnswer(style);
}

void ShowMessageBoxes(bool shown) { g_shown = shown; }

std::vector<std::string>& HostMessageLines() {
  static std::vector<std::string> lines;
  return lines;
}

bool ChooseAnswer(const std::string& caption) {
  for (uint32_t buttons = 0; buttons <= 6; ++buttons)
    for (const TBoxButton& b : ButtonsOf(buttons))
      if (Cp1252ToUtf8(b.caption) == caption) {
        g_answers.push_back(caption);
        return true;
      }
  return false;
}

std::vector<std::string> PendingAnswers() { return {g_answers.begin(), g_answers.end()}; }
