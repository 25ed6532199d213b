#pragma once
// The busy overlay: while a frame waits for the server it covers the target
// control with a frozen, dimmed picture of it and an animated spinner, with an
// optional "Cancelar" link. It is an ordinary child placed over the target
// and follows the target through the parent's resizes.
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QPointer>

#include "platform/vcl/controls.h"
#include "platform/vcl/timers.h"

class QPainter;

struct TSpinnerDot {
  double X, Y, Radius;
};

class TStatusPanel : public TWinControl {
public:
  TStatusPanel(TComponent* owner, TControl* target, bool no_snapshot, bool light, bool animate, bool cover_target,
               bool show_cancel);
  ~TStatusPanel() override;
  std::string ClassName() const override { return "TStatusPanel"; }

  TControl* Target() const { return target_; }
  int Frame() const { return frame_; }
  const QImage& Picture() const { return picture_; }
  TControl* CancelLink() const { return cancel_; }
  // A 50 x 50 square in the middle of the client area.
  TRect SpinnerRect() const;
  void TakeSnapshot();
  // The five dots of the spinner at a frame, inside R.
  static std::vector<TSpinnerDot> SpinnerDots(const TRect& r, int frame);
  static void DrawSpinner(QPainter& p, const TRect& r, int frame, bool light);

  std::function<void(TStatusPanel*)> OnCancel;

protected:
  void paintEvent(QPaintEvent* e) override;
  bool ControlEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void Tick();
  void FollowTarget();
  void PlaceCancel();
  TControl* target_;
  bool no_snapshot_, light_, animate_, cover_target_, show_cancel_;
  int frame_ = 0;
  QImage picture_;
  std::unique_ptr<TTimer> timer_;
  TControl* cancel_ = nullptr;
  QPointer<QWidget> watched_parent_;
  QPointer<QWidget> watched_target_;
  bool snapshotting_ = false;
};

// While a call to the server runs (a server that is down is waited for), the
// cursor is the hourglass and, over a control, the busy overlay covers it;
// both go when the call ends, however it ends. They are drawn before the
// call holds the event loop.
class TBusySign {
public:
  // `covered` null: the hourglass only.
  TBusySign(TComponent* owner, TControl* covered);
  ~TBusySign();
  TBusySign(const TBusySign&) = delete;
  TBusySign& operator=(const TBusySign&) = delete;

private:
  TStatusPanel* overlay_ = nullptr;
};
