#pragma once
// Flicker-free painting and shared backgrounds.
//
// TBufferedWinControl paints each update through one screen-sized bitmap
// shared by the process: the update rectangle is drawn into the bitmap's
// origin and copied to its place in the window. TBackground paints a
// background of its own and offers it to its descendants, which ask the
// nearest background ancestor for the part that lies under them. A background
// with a fixed render size keeps it in a cached bitmap (unless the desktop
// composes windows itself).
#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>

#include "client/common/core/DOM.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"

constexpr uint32_t WM_MOVE = 0x0003;

class IBackgroundProvider : public IInterface {
public:
  static constexpr TGUID IID{0xD3EFBB00, 0x214F, 0x4F00, {0x87, 0x59, 0xD7, 0x5B, 0x95, 0x4D, 0x69, 0xA7}};
  virtual void PaintBackgroundTo(TCanvas* dc, const TRect& rect) = 0;
  virtual bool IsBackgroundCached() = 0;
  virtual bool IsTranslucent() = 0;
};

// The process's shared paint bitmap: made at the first user as large as the
// primary screen, freed after the last.
struct TSharedPaintBuffer {
  QImage Image;
  int Users = 0;
  int SavedState = 0;
};
void AcquireSharedPaintBuffer(TSharedPaintBuffer*& ref);
void ReleaseSharedPaintBuffer(TSharedPaintBuffer*& ref);
// Paints the update rectangle `u` (client coordinates of `device`): into the
// shared bitmap and copied from there when buffered, else straight on the
// device (also when composition is on or the rectangle is larger than it).
void PaintThroughSharedBuffer(TSharedPaintBuffer* buffer, bool buffered, QPaintDevice* device, const TRect& u,
                              const std::function<void(TCanvas&)>& paint);

// Whether the desktop composes windows (then the platform buffers by itself
// and fixed-size backgrounds are not cached). Off here unless set.
bool DesktopCompositionEnabled();
void SetDesktopCompositionEnabled(bool enabled);

class TBufferedWinControl : public TWinControl {
public:
  explicit TBufferedWinControl(TComponent* owner);
  ~TBufferedWinControl() override;
  std::string ClassName() const override { return "TBufferedWinControl"; }
  bool GetInterface(const TGUID& iid, void** obj) override;

  bool DoubleBuffered() const { return double_buffered_; }
  void SetDoubleBuffered(bool v) { double_buffered_ = v; }
  // The control's own IControl.
  IControl* AsIControl() const { return icontrol_.get(); }
  // Paints the rectangle `update` (client coordinates) as a paint message
  // would: through the shared bitmap when buffered.
  void PaintTo(QPaintDevice* device, const TRect& update);

protected:
  // Draws the control on the canvas (client coordinates).
  virtual void PaintWindow(TCanvas& canvas);
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  // A move of the control (or of an ancestor that asked it to look again).
  virtual void Moved();
  void WndProc(TMessage& message) override;

private:
  TSharedPaintBuffer* buffer_ = nullptr;
  ComPtr<IControl> icontrol_;
  bool double_buffered_ = true;
};

class TBackground : public TBufferedWinControl, public IBackgroundProvider {
public:
  explicit TBackground(TComponent* owner);
  ~TBackground() override;
  std::string ClassName() const override { return "TBackground"; }
  bool GetInterface(const TGUID& iid, void** obj) override;

  // Not counted: the control's owner frees it.
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;

  // IBackgroundProvider (virtual: descendants draw their own).
  void PaintBackgroundTo(TCanvas* dc, const TRect& rect) override;
  bool IsBackgroundCached() override;
  bool IsTranslucent() override { return true; }

  int RenderWidth() const { return render_width_; }
  int RenderHeight() const { return render_height_; }
  void SetRenderSize(int width, int height);
  bool CacheDirty() const { return cache_dirty_; }
  void SetCacheDirty() { cache_dirty_ = true; }
  const TBitmap* BackgroundCache() const { return cache_.get(); }
  // Re-renders the cache when forced or dirty, or makes a larger one.
  void UpdateBackgroundCache(bool force);
  // The canvas PaintCanvas draws on; null outside PaintBackground.
  TCanvas* Canvas() const { return canvas_; }
  // Renders since creation (tests).
  int RenderCount() const { return renders_; }

protected:
  virtual void PaintCanvas() {}
  virtual void PaintBackground(TCanvas* dc, int width, int height);
  void PaintBackgroundSized(TCanvas* dc, int width, int height);
  void PaintWindow(TCanvas& canvas) override;
  void resizeEvent(QResizeEvent* e) override;
  void Moved() override;
  // Tells each windowed child with a handle that it moved with us.
  void NotifyChildrenMoved();

private:
  std::unique_ptr<TBitmap> cache_;
  int render_width_ = 0, render_height_ = 0;
  bool cache_dirty_ = true;
  TCanvas* canvas_ = nullptr;
  int last_width_ = -1, last_height_ = -1;
  int renders_ = 0;
};

bool HasBackgroundAncestor(TControl* control);
bool HasBackgroundAncestor(IControl* control);
bool IsBackgroundAncestorTranslucent(TControl* control);
bool IsBackgroundAncestorTranslucent(IControl* control);
// The canvas's origin is the control's client origin; `screen_rect` is the
// part to fill, in screen coordinates. False (canvas untouched) without a
// background ancestor.
bool DrawAncestorBackgroundAt(IControl* control, TCanvas* dc, const TRect& screen_rect);
bool DrawAncestorBackground(IControl* control, TCanvas* dc);
bool DrawParentBackground(TControl* control, TCanvas* dc);
