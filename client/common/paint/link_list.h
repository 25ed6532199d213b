#pragma once
// Links in place of buttons: a list lays its links out in rows, lets the
// style's painter draw each one (part "link") and the background (part
// "background"), clicks a link on a mouse click, Enter, its accelerator or
// its short cut, and moves a keyboard focus between links with Tab and the
// arrows. A one-link list serves as a button; a wizard header shows steps of
// which only the current one is active.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "client/common/paint/buffered_control.h"
#include "client/common/paint/painter.h"
#include "platform/vcl/timers.h"

class TCustomLinkList;
class TLinkGroup;

// A short cut: a virtual key with scShift, scCtrl, scAlt.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
constexpr TShortCut ShortCut(uint16_t key, TShiftState shift) {
  return static_cast<TShortCut>(key | ((shift & ssShift) ? scShift : 0) | ((shift & ssCtrl) ? scCtrl : 0) |
                                ((shift & ssAlt) ? scAlt : 0));
}
// How a short cut is written for the user ("Ctrl+Enter"); empty for none.
std::string ShortCutToText(TShortCut shortcut);

class ISelectorPainterData : public IInterface {
public:
  static constexpr TGUID IID{0x2A9F89CE, 0xCD7A, 0x4CB6, {0x9A, 0x2C, 0xB1, 0xD0, 0x92, 0x45, 0x5D, 0x39}};
  virtual bool GetSelected() = 0;
  virtual bool GetFocused() = 0;
  virtual std::string GetCaption() = 0;
  virtual bool GetEdgeLeft() = 0;
  virtual bool GetEdgeTop() = 0;
  virtual bool GetEdgeRight() = 0;
  virtual bool GetEdgeBottom() = 0;
  virtual bool GetSeparator() = 0;
};

class IFontData : public IInterface {
public:
  static constexpr TGUID IID{0x64A78795, 0xC5B3, 0x460F, {0x88, 0x6B, 0x09, 0xD7, 0x9D, 0x69, 0x56, 0x75}};
  virtual std::string GetFontName() = 0;
  virtual int32_t GetFontSize() = 0;
  virtual TFontStyles GetFontStyle() = 0;
  virtual TColor GetFontColor() = 0;
};

class ILinkPainterData : public ITextControl {
public:
  static constexpr TGUID IID{0xD9098A1D, 0x51BE, 0x4584, {0xAB, 0xED, 0x5B, 0x22, 0x8A, 0x65, 0x3C, 0xDB}};
  virtual bool GetSelected() = 0;
  virtual bool GetHot() = 0;
  virtual bool GetFocused() = 0;
  virtual bool GetListMode() = 0;
  virtual int32_t GetDecorationWidth() = 0;
};

class TLinks;

class TLink {
public:
  explicit TLink(TLinks* collection);
  virtual ~TLink();
  TLink(const TLink&) = delete;
  TLink& operator=(const TLink&) = delete;
  // Copies visibility, caption, destiny, context, short cut and click handler.
  void Assign(const TLink& other);

  const std::string& Caption() const { return caption_; }
  // Translated through the caption dictionary; re-measures.
  void SetCaption(std::string_view caption);
  std::string DisplayCaption() const;
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  bool Down() const { return down_; }
  void SetDown(bool v);
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int v) { image_index_ = v; }
  TBitmap* Image() const { return image_.get(); }
  void SetImage(std::unique_ptr<TBitmap> image);
  std::string Destiny, LinkID, SContext;
  TShortCut ShortCut() const { return short_cut_; }
  void SetShortCut(TShortCut v) { short_cut_ = v; }
  std::function<void(TLink* sender)> OnClick;

  virtual void Click();
  virtual bool IsSeparator() const { return DisplayCaption().empty(); }
  virtual bool IsGroup() const { return false; }
  int Index() const;

  // Layout results, for the painter.
  TRect Rect;
  int TextWidth = 0;
  bool Edges[4] = {false, false, false, false};  // left, top, right, bottom
  TCustomLinkList* List() const;

protected:
  void Changed();

private:
  TLinks* collection_;
  std::string caption_;
  bool visible_ = true;
  bool down_ = false;
  int image_index_ = -1;
  std::unique_ptr<TBitmap> image_;
  TShortCut short_cut_ = 0;
};

class TLinks {
public:
  explicit TLinks(TCustomLinkList* owner) : owner_(owner) {}
  int Count() const { return static_cast<int>(items_.size()); }
  TLink* GetLink(int index) const { return items_.at(index).get(); }
  TLink* Add();
  TLinkGroup* AddGroup();
  void Delete(int index);
  void Clear();
  int IndexOf(const TLink* link) const;
  TCustomLinkList* Owner() const { return owner_; }
  void Changed();

private:
  TCustomLinkList* owner_;
  std::vector<std::unique_ptr<TLink>> items_;
};

class TLinkGroup : public TLink {
public:
  explicit TLinkGroup(TLinks* collection);
  TLinks& Links() { return links_; }
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool v);
  // Without telling the list (its own auto-size does this).
  void SetExpandedQuiet(bool v) { expanded_ = v; }
  bool IsGroup() const override { return true; }
  // A group not shown inline opens its links in a pop-up.
  void Click() override;

private:
  TLinks links_;
  bool expanded_ = false;
};

enum TShortCutPos : uint8_t { scpLeft, scpRight };
enum TLinkButtonStyle : uint8_t { bsButton, bsLeftBullet };

// The caption of the pseudo-link of a collapsed row.
inline constexpr const char* kCollapsedCaption = "Clique para Fun\xE7\xF5" "es";
// Screens narrower than this show a top-level row collapsed.
constexpr int kCollapseScreenWidth = 640;

class TCustomLinkList : public TBufferedWinControl {
public:
  explicit TCustomLinkList(TComponent* owner);
  ~TCustomLinkList() override;
  std::string ClassName() const override { return "TCustomLinkList"; }

  TLinks& Links() { return links_; }
  // Links in display order, those of expanded groups inline.
  const std::vector<TLink*>& LinksList() const { return flat_; }
  TLink* FocusedLink() const { return focused_; }
  void SetFocusedLink(TLink* link);
  TLink* HotLink() const { return hot_; }
  TLink* LinkAt(int x, int y) const;

  TFont& Font() { return font_; }
  void SetFont(const TFont& f);
  bool Separators = true;
  int LinksHeight() const { return links_height_; }
  void SetLinksHeight(int v);
  int LinksSpacing = 4;
  int LinksMargin = 0;
  int Margin = 0;
  int ButtonLeftGap = 0, ButtonRightGap = 0;
  TLinkButtonStyle ButtonStyle = bsButton;
  TShortCutPos ShortCutPos = scpLeft;
  TColor ShowtCutColor = clRed;
  bool List() const { return list_; }
  void SetList(bool v);
  bool ListSmall() const { return list_small_; }
  void SetListSmall(bool v);
  bool ListSmallHorizontal() const { return list_small_horizontal_; }
  void SetListSmallHorizontal(bool v);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v);
  std::function<void(TControl* sender)> OnLostFocus;
  // Pictures drawn left of the links by their ImageIndex (not owned).
  TImageList* ImageList = nullptr;
  // A picture file of square frames as high as the picture: once loaded the
  // links are as high as it and its first frame stands in the left gap.
  const std::string& Animation() const { return animation_; }
  void SetAnimation(const std::string& file_name);
  // A picture file used as the links' face: its left ButtonLeftGap columns
  // and right ButtonRightGap columns are the edges, the rest is repeated.
  const std::string& ButtonPict() const { return button_pict_; }
  void SetButtonPict(const std::string& file_name);

  // The pop-up list while it is shown, else null.
  TCustomLinkList* PopupList() const;
  void ClosePopup();
  // Opens the links of a group in a pop-up as wide as the screen, under the group's link.
  void ShowGroupPopup(TLinkGroup* group);
  // The list is itself a pop-up of another list.
  bool Nested() const { return popup_owner_ != nullptr; }
  // Width taken left of the caption: an image-list picture, and the short
  // cut when it is shown on the left (0 when none).
  int DecorationWidth(TLink* link) const;

  virtual void LinksChanged();
  virtual bool CanClickLink(TLink* link) { return link != nullptr; }
  virtual bool IsLinkHighlighted(TLink* link);
  // Lays the links out now (also done before painting).
  void Layout();
  int LineCount() const { return line_count_; }
  int LayoutHeight() const { return layout_height_; }
  bool Collapsed() const { return collapsed_; }
  // The width of the screen the list decides collapsing by (tests set it).
  static void SetScreenWidthForLayout(int width);
  // "[context] caption" for every link (the host's test switch).
  static void SetTestMode(bool on);
  static bool TestMode();
  // Measured text width of a caption, through the painter.
  int MeasureLink(TLink* link);
  // The list's background colour.
  TColor BackgroundColor() const;

protected:
  virtual bool IsSingleButton() const { return false; }
  void PaintWindow(TCanvas& canvas) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool WantsChars() const override { return false; }
  bool DialogChar(char ch) override;
  bool ShortCutFor(uint16_t key, TShiftState shift) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void ApplyAutoSize();
  // The visible link after (or before) `from`, null past the end.
  TLink* NextVisible(TLink* from, bool forward) const;

private:
  void Rebuild();
  void SetHot(TLink* link);
  // The pointer left the hot link without a leave event reaching the list.
  void CheckHover();
  void OpenPopup(const std::vector<TLink*>& sources, bool under, const TRect& anchor);
  void PaintDecoration(TCanvas& canvas, TLink* link);
  // Width of the link's short cut text with its gap (0 when it has none).
  int ShortCutWidth(TLink* link) const;
  void PaintFace(TCanvas& canvas, const TRect& rect);
  TLinks links_;
  std::vector<TLink*> flat_;
  TLink* focused_ = nullptr;
  TLink* hot_ = nullptr;
  TLink* pressed_ = nullptr;
  std::unique_ptr<TLink> collapsed_link_;
  TFont font_;
  int links_height_ = 25;
  bool list_ = false, list_small_ = false, list_small_horizontal_ = false;
  bool auto_size_ = false;
  bool collapsed_ = false;
  bool mouse_focus_ = false;
  bool in_layout_ = false;
  int line_count_ = 0, layout_height_ = 0, layout_width_ = 0;
  ComPtr<IInterface> data_;
  std::unique_ptr<TTimer> hover_timer_;
  std::string animation_, button_pict_;
  QImage animation_image_, button_image_;
  std::unique_ptr<TCustomLinkList> popup_;
  TCustomLinkList* popup_owner_ = nullptr;
  // In a pop-up: the owner's link behind each of the pop-up's links.
  std::vector<TLink*> popup_sources_;
};

class TLinkList : public TCustomLinkList {
public:
  explicit TLinkList(TComponent* owner);
  std::string ClassName() const override { return "TLinkList"; }
};

class TLinkButton : public TCustomLinkList {
public:
  explicit TLinkButton(TComponent* owner);
  std::string ClassName() const override { return "TLinkButton"; }
  void SetCaption(std::string_view caption) override;
  bool Default = false;
  bool Cancel = false;
  int ModalResult = 0;

protected:
  bool IsSingleButton() const override { return true; }
  bool DialogKeyNotify(uint16_t key, TShiftState shift) override;
};

class TWizardHeader : public TCustomLinkList {
public:
  explicit TWizardHeader(TComponent* owner);
  std::string ClassName() const override { return "TWizardHeader"; }
  TLinks& Steps() { return Links(); }
  int StepIndex() const { return step_index_; }
  void SetStepIndex(int v);
  void NextStep();
  void PriorStep();
  bool CanClickLink(TLink* link) override;
  bool IsLinkHighlighted(TLink* link) override;

private:
  void MoveStep(bool forward);
  int step_index_ = 0;
};
