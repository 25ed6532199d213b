#pragma once
// The styled surfaces screens are built on: a panel whose look is a style
// name drawn by the style's painter (with its own plain painter when the
// style gives none), a scroll box and a splitter that show only the
// background under them.
#include <string>

#include "client/common/paint/buffered_control.h"
#include "client/common/paint/painter.h"
#include "platform/vcl/scroll_box.h"

enum TdmPanelStyle : uint8_t {
  psNone,
  psContent,
  psHeader,
  psFooter,
  psBackground,
  psGridBackground,
  psTransparent,
  psMenu,
  psWindow
};
// "psContent", "psHeader", ...
const char* PanelStyleName(TdmPanelStyle style);

class IPanelStyleSource : public IInterface {
public:
  static constexpr TGUID IID{0xD73E51B0, 0x86A2, 0x490A, {0xB4, 0x1E, 0x09, 0x13, 0x71, 0xB6, 0x1B, 0xD0}};
  virtual std::string GetStyleName() = 0;
};

// The height of the caption band of a panel that shows its caption.
constexpr int kPanelCaptionHeight = 20;
// A press above this line of a header panel is a click on the header.
constexpr int kHeaderClickHeight = 25;

class TdmCustomPanel : public TBackground, public ITextControl, public IPanelStyleSource {
public:
  explicit TdmCustomPanel(TComponent* owner);
  ~TdmCustomPanel() override;
  std::string ClassName() const override { return "TdmCustomPanel"; }
  bool GetInterface(const TGUID& iid, void** obj) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  HRESULT QueryInterface(const TGUID& iid, void** obj) override { return TBackground::QueryInterface(iid, obj); }

  TdmPanelStyle Style() const { return style_; }
  void SetStyle(TdmPanelStyle style);
  bool AutoStyle() const { return auto_style_; }
  void SetAutoStyle(bool v);
  bool ShowCaption() const { return show_caption_; }
  virtual void SetShowCaption(bool v);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v) { auto_size_ = v; }
  void SetCaption(std::string_view caption) override;

  // ITextControl: the caption only while it is shown.
  std::string GetText() override { return show_caption_ ? Caption() : std::string(); }
  int32_t GetAlignment() override { return taLeftJustify; }
  // IPanelStyleSource
  std::string GetStyleName() override { return PanelStyleName(style_); }

  // The style's painter of the panel, or the panel's own plain painter.
  ComPtr<IPainter> Painter();
  bool IsTranslucent() override;
  // Margins from the painter (a caption band included).
  void AdjustClientRect(TRect& rect) override;

protected:
  void PaintBackground(TCanvas* dc, int width, int height) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void VisibleChanged() override;
  void Moved() override;

private:
  TdmPanelStyle style_ = psContent;
  bool auto_style_ = false;
  bool show_caption_ = false;
  bool auto_size_ = false;
  bool header_clicked_ = false;
  ComPtr<IPainter> own_painter_;
};

class TdmPanel : public TdmCustomPanel {
public:
  using TdmCustomPanel::TdmCustomPanel;
  std::string ClassName() const override { return "TdmPanel"; }
};

// The panel's own painter: plain fills and gradients by style name.
class TPanelPainter : public TPainterObject {
public:
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override;
};

// A borderless scroll box that shows the background of the surface it sits
// on; each scroll (also while the thumb is dragged) fires OnScroll.
class TdmScrollBox : public TScrollBox {
public:
  explicit TdmScrollBox(TComponent* owner);
  ~TdmScrollBox() override;
  std::string ClassName() const override { return "TdmScrollBox"; }
  std::function<void(TControl* sender)> OnScroll;
  void ScrollInView(TControl* control) override;
  // Paints the rectangle `update` as a paint message would: through the
  // shared paint bitmap.
  void PaintTo(QPaintDevice* device, const TRect& update);

protected:
  void Scrolled(bool vertical, int delta) override;
  void paintEvent(QPaintEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  TSharedPaintBuffer* buffer_ = nullptr;
};

// Draws only the background under it; dragging moves the edge of the aligned
// sibling before it.
class TdmSplitter : public TGraphicControl {
public:
  explicit TdmSplitter(TComponent* owner);
  std::string ClassName() const override { return "TdmSplitter"; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  TControl* Sibling() const;
  bool dragging_ = false;
  int start_ = 0, start_size_ = 0;
};
