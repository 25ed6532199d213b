/*
 * Gives the frame's editors a local "pos" expression function, text helpers, link command
 * expansion and modal form handling. InitFrameServices registers the function module with the
 * global manager, and CallFunction then answers "pos" through PosOf. ExpandLinkCommand reads field
 * values only through the callback it is given, so it needs no data set of its own.
 */
#include "client/common/frame/frame_services.h"

#include <mutex>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "client/common/documents/cmdList.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"

// A false return means the name is not handled here. The first argument is the text sought and the
// second the text searched, so pos("b", "abc") gives 2; further arguments are ignored.
bool TBaseFunctionModule::CallFunction(TExprParser*, TExprFunc* func, Variant& value) {
  if (!SameText(func->GetName(), "pos")) return false;
  if (func->ItemCount() < 2 || !func->GetSubBlock(0) || !func->GetSubBlock(1))
    throw Exception("pos: two arguments expected");
  value = Variant(PosOf(VarToStr(func->GetSubBlock(0)->Evaluate()), VarToStr(func->GetSubBlock(1)->Evaluate())));
  return true;
}

void InitFrameServices() {
  static std::once_flag once;
  // Repeated or concurrent calls still register a single module, whose ownership passes to the
  // manager.
  std::call_once(once, [] {
    TExprFunctionModuleManager::Instance().RegisterModule(std::make_unique<TBaseFunctionModule>());
  });
}

int32_t PosOf(std::string_view needle, std::string_view text) {
  // Without this check find would match an empty needle at offset 0 and the result would be 1.
  if (needle.empty()) return 0;
  size_t at = text.find(needle);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

TStringList SplitListText(std::string_view text, std::string_view ordinary) {
  TStringList out;
  auto separator = [&](char c) { return (c == ' ' || c == ',') && ordinary.find(c) == std::string_view::npos; };
  size_t i = 0;
  while (i < text.size()) {
    // Leading blanks, then one leading comma, of each item.
    while (i < text.size() && text[i] == ' ' && separator(' ')) ++i;
    // Only one comma is consumed per item, so "a,,b" gives "a", an empty item and "b", while the
    // trailing comma of "a," adds nothing.
    if (i < text.size() && text[i] == ',' && separator(',')) {
      ++i;
      while (i < text.size() && text[i] == ' ' && separator(' ')) ++i;
    }
    if (i >= text.size()) break;
    std::string item;
    if (text[i] == '"' && ordinary.find('"') == std::string_view::npos) {
      size_t close = text.find('"', i + 1);
      // An unclosed quote takes the rest of the text; `i` then lies past the end and the loop
      // stops.
      if (close == std::string_view::npos) close = text.size();
      item = std::string(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t start = i;
      while (i < text.size() && !separator(text[i])) ++i;
      item = std::string(text.substr(start, i - start));
    }
    out.Add(item);
  }
  return out;
}

std::string ReplaceBars(std::string_view text, bool line_breaks) {
  std::string out(text);
  for (char& c : out)
    if (c == '|') c = line_breaks ? '\r' : ' ';
  return out;
}

std::string ExpandLinkCommand(const std::string& command, const TLinkFieldLookup& field) {
  size_t amp = command.find('&');
  if (amp == std::string::npos || LowerCase(command).find("pointer&") != std::string::npos) return command;
  TcmdListParser list;
  list.Parse(std::string_view(command).substr(amp + 1));
  for (int g = 0; g < list.Count(); ++g) {
    TcmdGroup* group = list.GetGroup(g);
    for (int i = 0; i < group->Count(); ++i) {
      TcmdItem* item = group->GetItem(i);
      // An unquoted data.X reads as a variable; both forms name a field.
      if (!StartsText("data.", item->Value)) continue;
      TLinkFieldValue f = field(item->Value.substr(5));
      if (VarIsNull(f.Value) || VarIsEmpty(f.Value)) throw Exception(f.DisplayName + " sem valor determinado");
      item->IsVariable = false;
      item->Value = f.Value.Type() == VarType::Boolean ? (f.Value.AsBoolean() ? "1" : "0") : VarToStr(f.Value);
    }
  }
  return command.substr(0, amp + 1) + list.GetText();
}

TRect ScreenRect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect r = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // QRect's right() and bottom() are the last pixels inside, 1023 for a width of 1024, so 1 is
  // added to get exclusive edges.
  return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void CentreOnScreen(TControl& form, int height) {
  const TRect screen = ScreenRect();
  const int h = height < 0 ? form.Height() : height;
  form.SetBounds(screen.Left + (screen.Width() - form.Width()) / 2, screen.Top + (screen.Height() - h) / 2,
                 form.Width(), h);
}

int WaitModal(TForm& form, int& result, const std::function<void()>& driver,
              const std::function<void(int)>& close, const std::function<void()>& shown) {
  form.setWindowModality(Qt::ApplicationModal);
  form.Show();
  if (shown) shown();
  if (driver) {
    driver();
  } else {
    // `result` is a reference that changes while events run. It must be 0 on entry, or the loop
    // ends at once. WaitForMoreEvents sleeps until an event arrives instead of spinning.
    while (result == 0 && form.Visible()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      Application().ProcessMessages();
    }
  }
  if (result == 0) {
    if (driver)
      close(2);
    else
      result = 2;
  }
  form.Hide();
  return result;
}
