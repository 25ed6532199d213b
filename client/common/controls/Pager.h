#pragma once
// The tab control of the client: a row (or a column) of selectors beside a
// page area; each selector shows one page control and hides the others.
// Captions go through the caption dictionary. With SelectPageByTab, Tab off
// the last control of a page selects the next page (Shift+Tab off the first,
// the previous one).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/paint/link_list.h"
#include "client/common/paint/painter.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"

class TPager;

enum TPagerStyle : uint8_t { psRoundFlat, psRoundFlatVert };

class TSelector {
public:
  explicit TSelector(TPager* pager) : pager_(pager) {}
  ~TSelector();
  TSelector(const TSelector&) = delete;
  TSelector& operator=(const TSelector&) = delete;

  bool Selected() const { return selected_; }
  void SetSelected(bool v);
  // The caption as shown (through the caption dictionary).
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view caption);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  int Tag = 0;
  TControl* Page() const { return page_; }
  void SetPage(TControl* page);
  const TRect& Rect() const { return rect_; }
  int Index() const;
  std::shared_ptr<void> ItemData;

  std::function<void(TSelector*)> OnClick, OnAfterLoadPage, OnBeforeLoadPage;

private:
  friend class TPager;
  TPager* pager_;
  bool selected_ = false;
  std::string caption_;
  bool visible_ = true;
  TControl* page_ = nullptr;
  TRect rect_;
};

// What a painter is told of the pager.
class IPagerPainterData : public IInterface {
public:
  static constexpr TGUID IID{0x3641012C, 0x68A3, 0x4A19, {0xAD, 0xD2, 0xFC, 0x7B, 0xC2, 0xE7, 0x48, 0x54}};
  virtual TColor GetBaseColor() = 0;
  // "horizontal" or "vertical".
  virtual std::string GetOrientation() = 0;
  virtual int32_t GetTotalWidth() = 0;
  virtual int32_t GetHeaderHeight() = 0;
  virtual TRect GetSelectedRect() = 0;
  virtual int32_t GetExtraWidth() = 0;
};

class TPagerPainterData : public IPagerPainterData, public TInterfacedObject {
public:
  explicit TPagerPainterData(TPager* pager) : pager_(pager) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IPagerPainterData)
  ORV_IMPLEMENT_IUNKNOWN_END(IPagerPainterData)
  TColor GetBaseColor() override;
  std::string GetOrientation() override;
  int32_t GetTotalWidth() override;
  int32_t GetHeaderHeight() override;
  TRect GetSelectedRect() override;
  int32_t GetExtraWidth() override;

protected:
  TPager* pager_;
};

// The pager's data with one selector's.
class TSelectorPainterData : public TPagerPainterData, public ISelectorPainterData {
public:
  TSelectorPainterData(TPager* pager, TSelector* selector) : TPagerPainterData(pager), selector_(selector) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ISelectorPainterData)
  ORV_IMPLEMENT_IUNKNOWN_END_BASE(TPagerPainterData)
  bool GetSelected() override { return selector_->Selected(); }
  bool GetFocused() override;
  std::string GetCaption() override { return selector_->Caption(); }
  bool GetEdgeLeft() override { return false; }
  bool GetEdgeTop() override { return false; }
  bool GetEdgeRight() override { return false; }
  bool GetEdgeBottom() override { return false; }
  bool GetSeparator() override { return false; }

private:
  TSelector* selector_;
};

// Built-in painters, used when the style has none for the pager.
class TPagerPainterHorz : public TPainterObject {
public:
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override;
};
class TPagerPainterVert : public TPainterObject {
public:
  void Paint(IControl* control, TPaintDC dc, const char* part, const TRect& rect, IInterface* data) override;
};

class TPager : public TWinControl {
public:
  explicit TPager(TComponent* owner);
  ~TPager() override;
  std::string ClassName() const override { return "TPager"; }

  TSelector* Add(std::string_view caption = {}, TControl* page = nullptr);
  int Count() const { return static_cast<int>(selectors_.size()); }
  TSelector* GetItem(int index) const { return selectors_.at(index).get(); }
  void Clear();
  TSelector* SelectedSelector() const { return selected_; }

  TPagerStyle Style() const { return style_; }
  void SetStyle(TPagerStyle s);
  int LeftGap() const { return left_gap_; }
  void SetLeftGap(int v);
  int NumberOfLines() const { return number_of_lines_; }
  void SetNumberOfLines(int v);
  bool SelectPageByTab = true;
  bool AutoFreeItemData = true;
  TColor LightColor = 0xB99D7F;
  std::string StyleFile;
  int HeaderHeight() const { return header_height_; }
  int TotalWidth() const { return total_width_; }
  bool Wrapped() const { return wrapped_; }
  TRect ClientRect() const override;

  void Layout();
  // The style's painter for the pager, else the built-in one of its style.
  ComPtr<IPainter> GetPagerPainter();
  // The selector under a point, or none (invisible ones cannot be hit).
  TSelector* SelectorAt(int x, int y) const;
  // The pages from which selectors are rebuilt after loading.
  void AddPage(TControl* page, std::string_view caption, bool selected);
  void RebuildFromPages();

  std::function<void(TPager*)> OnChange;
  bool ChildDialogKey(TWinControl* focused, uint16_t key, TShiftState shift) override;

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void Notification(TComponent* component, TOperation operation) override;
  bool ControlEvent(QEvent* e) override;

private:
  friend class TSelector;
  void Select(TSelector* s);
  // Takes the focus off the shown page before another is shown: false when
  // a field there refused to be left (its box told why) and keeps it, and
  // with it its page.
  bool LeaveShownPage();
  TSelector* SelectedFlagged() const;
  // The margins a painter measures for "pager-margin" or "page-margin".
  TRect Margins(const char* part);
  std::vector<std::unique_ptr<TSelector>> selectors_;
  TSelector* selected_ = nullptr;
  TPagerStyle style_ = psRoundFlat;
  int left_gap_ = 0;
  int number_of_lines_ = 1;
  int header_height_ = 0;
  int total_width_ = 0;
  bool wrapped_ = false;
  bool laying_out_ = false;
  bool from_pages_ = false;
  struct TPageEntry {
    TControl* Page;
    std::string Caption;
    bool Selected;
  };
  std::vector<TPageEntry> pages_;
  ComPtr<IPainter> builtin_painter_;
};
