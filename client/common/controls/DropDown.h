#pragma once
// Drop-down panels: a borderless form that drops from a rectangle of a parent
// form, fades in with a soft rounded shadow pointing at the anchor, never
// takes the activation from its owner and closes on a click outside it, on
// Esc while it holds the activation state, or when the owner is deactivated.
//
// Pop-ups show without activation (tool windows that take no focus); the
// "message hook" is an application event filter installed while a drop-down
// is open; a modal drop-down runs a local event loop. The owner's window
// keeps the keyboard, so the hook hands the keys on to the drop-down's
// control that has the focus, once one has it (clicked, or given it),
// unless the drop-down never holds the activation state.
#include <functional>
#include <memory>
#include <vector>

#include <QEventLoop>
#include <QImage>
#include <QInputEvent>
#include <QPainterPath>
#include <QRegion>
#include <QPointer>
#include <QWidget>

#include "client/common/controls/DropShadowPlace.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"

class TDropDownForm;

// The layered window behind a drop-down (or a hint): shadow, callout with
// its pointer and, when nothing is attached, the control's own drawing.
class TDropShadow : public QWidget {
public:
  TDropShadow();
  ~TDropShadow() override;

  void SetPopupForm(QWidget* form);
  QWidget* PopupForm() const { return popup_form_; }
  void SetAnchorRect(const TRect& r) { anchor_ = r; }
  void SetColor(TColor c);
  TColor PopupColor() const { return color_; }
  void SetPopupWidth(int w) { popup_width_ = w; }
  void SetPopupHeight(int h) { popup_height_ = h; }
  void SetMaxAlpha(int a) { max_alpha_ = a; }
  int Alpha() const { return alpha_; }
  const TShadowPlacement& Placement() const { return placement_; }
  // Places the window beside the anchor and moves the attached form.
  void Place();
  void Popup();
  void CloseUp();
  // The window's picture (built once until size, colour or place change).
  const QImage& Picture();
  // The callout's outline and the part of the window it covers (window
  // coordinates); a window system that does not blend shows only that part.
  QPainterPath Callout() const;
  QRegion CalloutRegion() const;
  // Draws the control's content when no form is attached.
  std::function<void(QPainter&, const QRect&)> OnPaintContent;
  std::function<void(int percent)> OnFadeProgress;
  std::function<void()> OnFadeDone;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  void Render();
  void FadeStep();
  QPointer<QWidget> popup_form_;
  TRect anchor_;
  int popup_width_ = 0, popup_height_ = 0;
  int max_alpha_ = 255;
  int alpha_ = 0;
  TColor color_;
  bool rendering_ = false;
  bool blends_ = true;  // the window system blends the see-through margin
  QImage cache_;
  TShadowPlacement placement_;
  std::unique_ptr<TTimer> fade_;
};

class TDropDownForm : public TForm {
public:
  explicit TDropDownForm(TComponent* owner);
  ~TDropDownForm() override;
  std::string ClassName() const override { return "TDropDownForm"; }

  void DropDown(TCustomForm* parent, const TRect& anchor, int width, int height, bool modal = false,
                bool no_activate_messages = false);
  void DropDownAt(TCustomForm* parent, int x, int y, int width = -1, int height = -1, bool modal = false,
                  bool no_activate_messages = false);
  void CloseUp();
  bool Dropping() const { return state_ == dsDropping; }
  bool Dropped() const { return state_ == dsDropped; }
  bool Closed() const { return state_ == dsClosed; }
  TCustomForm* OwnerForm() const { return owner_form_; }
  TDropShadow* Shadow() const { return shadow_.get(); }
  bool Sizable = true;
  bool AnimateDropDown = false;
  // The drop-downs open now, oldest first.
  static const std::vector<TDropDownForm*>& OpenDropDowns();
  // Whether this press, on its way to `target`, closed a drop-down (a drop
  // button then closes the list rather than opening it again).
  static bool ClosedByPress(const QWidget* target, const QInputEvent* press);

protected:
  // The modal part of a drop-down: a local event loop until the form closes
  // up (also when its owner's window goes) or the application ends.
  void WaitWhileDropped();
  // A local event loop (waiting for events, no spin) until EndWait, the
  // form's destruction or the application's end.
  void WaitUntilEnded();
  void EndWait();
  // Called once the form is fully shown.
  virtual void DroppedDown() {}
  // Called once the form closed up (drop-downs that free themselves do it here).
  virtual void ClosedUp() {}
  bool eventFilter(QObject* watched, QEvent* e) override;
  // The owner going away closes the drop-down.
  void Notification(TComponent* component, TOperation operation) override;

private:
  enum TState { dsNone, dsDropping, dsDropped, dsClosed };
  void FadeProgress(int percent);
  void DropDownShown();
  void InstallHook();
  void RemoveHook();
  bool IsInside(QWidget* w) const;
  // The control of this form that takes the keys now: the one that has its
  // focus, when it can take them; none otherwise, and none for a drop-down
  // shown without the activation state.
  QWidget* KeyTarget() const;
  bool PassKey(QObject* watched, QEvent* e);
  TState state_ = dsNone;
  QPointer<TCustomForm> owner_form_;
  bool no_activate_messages_ = false;
  bool shown_once_ = false;
  bool hooked_ = false;
  bool owner_deactivated_ = false;  // the owner's window lost the activation once already
  std::unique_ptr<TDropShadow> shadow_;
  std::vector<QPointer<QEventLoop>> waits_;  // the local loops waiting for this form, innermost last
};
