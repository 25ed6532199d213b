#pragma once
// Forms and the application object of the client.
//
// A form is a windowed control that is either a top-level window or sits in a
// window given by its host (ParentWindow). It keeps the ActiveControl, runs the
// short-cut test, the dialog keys (Tab and Shift+Tab through the tab order)
// and the accelerator search of its controls.
//
// TApplication joins the platform's posted messages to Qt's event loop: every
// message posted to a window of this thread wakes the loop, which delivers the
// queue. Each library carrying this code has its own application object; it
// binds to the process's QApplication on first use (never before one exists:
// making a widget earlier aborts the process).
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/controls.h"

class QMessageBox;

enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

class TCustomForm : public TWinControl {
public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  std::string ClassName() const override { return "TCustomForm"; }
  void SetCaption(std::string_view caption) override;
  // A form shows as a window of its own, or in its ParentWindow.
  void SetVisible(bool visible) override;

  // The window the form shows in; nullptr makes it a top-level window.
  void SetParentWindow(QWidget* window);
  QWidget* ParentWindow() const { return parent_window_; }

  TWinControl* ActiveControl() const { return active_control_; }
  // Focuses `control` when the form is showing; else remembers it.
  void SetActiveControl(TWinControl* control);
  // Called by controls when they receive the focus.
  void FocusControlChanged(TWinControl* control);

  // Moves the focus to the next (or previous) control of the tab order after
  // `current` (from the start when null). With `check_tab_stop` only controls
  // with TabStop count. Answers whether the move wrapped around the end of the
  // order (then, with `wrap` false, nothing moved).
  bool SelectNext(TWinControl* current, bool forward, bool check_tab_stop, bool wrap = true);
  TWinControl* FindNextControl(TWinControl* current, bool forward, bool check_tab_stop, bool* wrapped) const;

  // Short-cut test of a key; the base asks OnShortCut.
  virtual bool IsShortCut(uint16_t key, TShiftState shift);
  // Dialog keys the focused control did not want: Tab moves the focus.
  virtual bool DialogKey(uint16_t key, TShiftState shift);
  // A character nobody took: the first showing, enabled control whose
  // accelerator it is handles it.
  virtual bool DialogCharFor(char ch);

  bool Active() const { return active_; }
  virtual void Activate();
  virtual void Deactivate();

  // The close query (OnCloseQuery); true when the form may close.
  virtual bool CloseQuery();
  // Close: asks CloseQuery, then OnClose decides (hide by default).
  void Close();

  std::function<bool(uint16_t key, TShiftState shift)> OnShortCut;
  std::function<void(TCustomForm* sender, bool& can_close)> OnCloseQuery;
  std::function<void(TCustomForm* sender, TCloseAction& action)> OnClose;
  std::function<void(TCustomForm* sender)> OnActivate, OnDeactivate, OnDestroy;

protected:
  bool ControlEvent(QEvent* e) override;
  // The destroy event runs once; callers that destroy the form call it first.
  void DoDestroy();

private:
  QWidget* parent_window_ = nullptr;
  TWinControl* active_control_ = nullptr;
  bool active_ = false;
  bool destroy_done_ = false;
};

class TForm : public TCustomForm {
public:
  using TCustomForm::TCustomForm;
  std::string ClassName() const override { return "TForm"; }
};

class TApplication {
public:
  // Binds to the running QApplication (idempotent). Raises when there is none.
  void Initialize();
  bool Initialized() const { return initialized_; }
  // Qt events, then the posted messages of this thread, then queued
  // synchronised calls.
  void ProcessMessages();
  // Runs the loop until `done` answers true (checked after each round) or
  // `timeout_ms` passed; answers `done()`.
  bool ProcessMessagesUntil(const std::function<bool()>& done, int timeout_ms);

  // The application window: a message handle whose null message (0) also runs
  // queued synchronised calls. Hooks see every message first.
  HWND Handle();
  void SetHandle(intptr_t host_handle) { host_handle_ = host_handle; }
  intptr_t HostHandle() const { return host_handle_; }
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  using THook = std::function<bool(TMessage&)>;  // true: handled
  int HookMainWindow(THook hook);                 // answers an id for Unhook
  void UnhookMainWindow(int id);

  // Frees what the application holds (library unload).
  void Done();

private:
  bool initialized_ = false;
  HWND handle_ = nullptr;
  intptr_t host_handle_ = 0;
  std::string title_;
  std::vector<std::pair<int, THook>> hooks_;
  int next_hook_ = 1;
};

TApplication& Application();

// Message boxes. The style's low bits choose the buttons (MB_OK ...), the
// result is the button pressed (IDOK ...). A redirection routine, when set,
// decides instead (see SetMessageBoxRedirect). `wnd` names the box's owner
// window (see MessageBoxOwner).
constexpr uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_ICONERROR = 0x10,
                   MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
int MessageBoxA(intptr_t wnd, const char* text, const char* caption, uint32_t style);
// Runs a message box until it is answered. A box without a parent gets its
// owner (MessageBoxOwner of `wnd`) and shows over it. Keys the user pressed
// before it was there to see (queued while the program was busy, such as a
// second press of the key that led to the box, pressed while it was still
// being drawn, or in the moment after it showed, before anyone could read
// it) are dropped: only a key pressed once it shows to be read answers it.
// When it closes, the window that had the keyboard before it takes it back,
// for the control that had the focus: no window manager (or one whose
// focus follows the pointer) gives it back on its own. Every message box
// runs through here.
int ExecMessageBox(QMessageBox& box, intptr_t wnd = 0);
// Whether the window, a message box running in ExecMessageBox, answers a key
// pressed now (true for any other window): a driver of the program that
// waits for it answers a box as a person who read it would.
bool MessageBoxTakesKeys(const QWidget* Window);
// The event that asks a box's key gate (a plug-in's box runs its own copy).
inline constexpr QEvent::Type kMessageBoxTakesKeysQuery = QEvent::Type(QEvent::User + 0x4F52);
// A window handle, as message boxes take it, is the address of a widget of
// the process (what a host hands out as its windows' handles) or the Handle
// of a windowed control of this library. The owner of a box is the shown
// window of the widget `wnd` names, else the active window, else the host's
// window (Application().HostHandle()); null when none of them shows.
QWidget* MessageBoxOwner(intptr_t wnd);
// The handle of the active window (0 when none is active), the owner of
// message boxes that belong to no window of their own.
intptr_t ActiveWindowHandle();
// The simple information message (text only).
void ShowMessage(std::string_view text);
// Routes every MessageBoxA and ShowMessage of this library to `redirect`
// (nullptr restores the real message boxes). ShowMessage arrives as
// (0, text, nullptr, MB_ICONINFORMATION).
using TMessageBoxRedirect = int (*)(intptr_t wnd, const char* text, const char* caption, uint32_t style);
void SetMessageBoxRedirect(TMessageBoxRedirect redirect);
TMessageBoxRedirect MessageBoxRedirect();
