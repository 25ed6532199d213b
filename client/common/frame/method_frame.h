#pragma once
// The editor panel generated from a method view: one editor per parameter
// (vtParams) or result field (vtFields), laid out in columns, grouped under
// dividers, tabs or wizard steps. Editors come from the factory registry by
// kind (frame_editors.h), and the editors read a field's description from
// field_info.h, so the editor units never include the frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/frame_extensions.h"
#include "client/common/paint/panels.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/timers.h"

class TorvCustomMethodView;
class TorvParamsView;
class TPager;
class TWizardHeader;
class TFlatButtonExecute;
class TCustomMethodFrame;
class TLinkMenuItem;
class TFocusFrame;
class TFrameControl;
class TPopupMenu;
class TControlLabel;
class TMenuItem;
class TStringList;

enum TViewType : uint8_t { vtParams, vtFields };

// Notifications the frame sends to its generated and list-bound controls and
// the messages it answers itself.
constexpr uint32_t FM_SAVEREGISTRY = 3329;   // WParam: const char* of RegKey
constexpr uint32_t FM_LOADREGISTRY = 3330;   // WParam: const char* of RegKey
constexpr uint32_t FM_REACTIVATE = 3331;
constexpr uint32_t FM_REBUILDFIELDLIST = 3333;

// One page of a frame: a scroll area with the page's editors in focus order.
class TFrameClient : public TdmScrollBox {
public:
  explicit TFrameClient(TCustomMethodFrame* frame);
  ~TFrameClient() override;
  std::string ClassName() const override { return "TFrameClient"; }

  TCustomMethodFrame* Frame() const { return frame_; }
  // Field names with their editors, in creation (and focus) order.
  std::vector<std::pair<std::string, TControl*>> EditorList;
  // Controls made for this page by position, reused by later layout passes.
  std::vector<TControl*> EditorCache;
  bool NeedsRebuild = true;
  bool LayoutDone = false;
  int LastWidth = 0, LastHeight = 0;
  // The condition of the group that opened this page (empty: always shown).
  std::string GroupCondition;

  void UpdateLayout();
  void SuspendLayout();
  bool SelectNextEditor(TControl* from, int direction);
  bool SelectFirstEditor() { return SelectNextEditor(nullptr, 1); }
  bool SelectLastEditor() { return SelectNextEditor(nullptr, -1); }
  void BeginDeferredBounds();
  void DeferControlBounds(TControl* control, int left, int top, int width, int height);
  void EndDeferredBounds();
  // The editor of a field on this page, or null.
  TControl* EditorOf(std::string_view field_name) const;

  // Scrolling a child into view selects this page's tab.
  void ScrollInView(TControl* control) override;
  // IReadyToPaint: a page is painted into a picture only once laid out.
  bool GetInterface(const TGUID& iid, void** obj) override;
  // Mouse wheel: two line steps, clamped to the range.
  void DoMouseWheelDown();
  void DoMouseWheelUp();

protected:
  bool ChildDialogKey(TWinControl* focused, uint16_t key, TShiftState shift) override;
  void wheelEvent(QWheelEvent* e) override;

private:
  struct TMove {
    TControl* control;
    TRect r;
  };
  TCustomMethodFrame* frame_;
  bool navigating_ = false;
  bool deferring_ = false;
  std::vector<TMove> moves_;
};

// The frame's link to its data source: reacts to the view opening or closing.
class TMethodFrameDataLink : public TDataLink {
public:
  explicit TMethodFrameDataLink(TCustomMethodFrame* frame) : frame_(frame) {}
  TCustomMethodFrame* Frame() const { return frame_; }
  bool Listening = true;

protected:
  void ActiveChanged() override;

private:
  TCustomMethodFrame* frame_;
};

// The caption line above a group of fields; an expandable one folds its group.
class TGroupDivider : public TGraphicControl {
public:
  explicit TGroupDivider(TComponent* owner);
  std::string ClassName() const override { return "TGroupDivider"; }
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool v);
  bool Expandable() const { return expandable_; }
  void SetExpandable(bool v);
  const std::string& Group() const { return group_; }
  void SetGroup(std::string_view v) { group_ = v; }
  void SetCaption(std::string_view caption) override;
  // The Boolean field that holds the expanded state (empty: none).
  std::string StateField;

protected:
  void Click() override;
  void paintEvent(QPaintEvent* e) override;

private:
  bool expanded_ = false;
  bool expandable_ = true;
  std::string group_;
};

class TCustomMethodFrame : public TdmPanel, public TExtendedFrame {
public:
  explicit TCustomMethodFrame(TComponent* owner);
  ~TCustomMethodFrame() override;
  std::string ClassName() const override { return "TCustomMethodFrame"; }

  // --- properties
  TorvCustomMethodView* GetMethodView() const override { return method_view_; }
  virtual void SetMethodView(TorvCustomMethodView* view);
  TViewType ViewType() const { return view_type_; }
  void SetViewType(TViewType v);
  bool Active() const { return active_; }
  void SetActive(bool v);
  // Activate is running (binding the view, building).
  bool Activating() const { return activating_; }
  const std::string& RegKey() const { return reg_key_; }
  void SetRegKey(std::string_view v) { reg_key_ = v; }
  bool CreateUserInterface() const { return create_ui_; }
  void SetCreateUserInterface(bool v) { create_ui_ = v; }
  bool AutoLoadLookupLists = true;
  bool UseDefaultBgImage = true;
  bool Compact() const override { return compact_; }
  void SetCompact(bool v) override;
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; Invalidate(); }
  // Columns of the layout grid outside compact mode (0: from the width, one
  // per 400 pixels).
  int Columns() const { return columns_; }
  void SetColumns(int v);
  // Pixels of the line around the pages while tabs show (0: none).
  int BorderWidth() const { return border_width_; }
  void SetBorderWidth(int v);
  int LabelWidthLimit() const { return label_width_limit_; }
  void SetLabelWidthLimit(int v);
  bool NoCustomCFG = false;
  std::string RecordName;
  TFont& Font() { return font_; }
  // Loading from a stored form: `Loaded` runs when it ends.
  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  void Loaded();

  // --- events
  std::function<void(TCustomMethodFrame*, TFieldInfo&)> OnGetFieldInfo;
  std::function<void(TCustomMethodFrame*, const std::string& field, bool& visible)> OnGetVisible;
  std::function<void(TCustomMethodFrame*)> BeforeCreateFrame;
  std::function<void(TCustomMethodFrame*, TField*)> OnDataChanged;
  std::function<bool(TCustomMethodFrame*, const std::string& field, TorvCustomMethodView* data)> OnGetLookupData;
  std::function<void(TCustomMethodFrame*, const TFieldInfo&)> OnLookupButtonClick;
  std::function<void(TCustomMethodFrame*, const std::string& record, const TFieldInfo&, TField*)>
      OnRecordLookupButtonClick;
  std::function<void(TCustomMethodFrame*, const std::string& record, TField*)> OnRecordDataChange;
  std::function<void(TCustomMethodFrame*, const std::string& record, TField*)> OnRecordDataDelete;
  std::function<void(TCustomMethodFrame*, TDataSet*, const std::string& record)> OnRecordDataAfterScroll;
  std::function<void(TCustomMethodFrame*, const std::string& record, TorvCustomMethodView*)>
      OnRecordBeforeDataDelete;
  std::function<void(TCustomMethodFrame*, std::string& record, TFieldInfo&)> OnGetRecordFieldInfo;
  // A rowset frame's own record view, as the frame is made and before the
  // view opens (handed on, as the record events, to the rowset frames a
  // frame makes): what a screen sets on the view itself then holds for as
  // long as that view lives, however often the frame is rebuilt.
  std::function<void(TCustomMethodFrame*, const std::string& record, TorvCustomMethodView*)> OnRecordViewMade;
  std::function<void(std::string& field, std::string& lookup_key)> OnGetFieldProcessLinks;
  std::function<void(TCustomMethodFrame*)> OnButtonExecuteClick;
  std::function<void(TCustomMethodFrame*)> OnPageChange;
  // Seams for the condition evaluator and extensions: a condition text of a
  // field (or group) evaluated against the edited view. Unset: every
  // condition holds.
  std::function<bool(TCustomMethodFrame*, const std::string& condition)> EvaluateCondition;

  // --- operations
  void Activate();
  void Deactivate();
  void Build();
  void BuildFieldList();
  virtual void FillFieldInfo(TORVSymbolDef* def, TFieldInfo& info);
  void ClearControls();
  void EditView() override;
  // Posts the edited view; frames nested in this one (rowset frames) apply
  // theirs first, so their rows are in the view when it is posted.
  virtual void ApplyChanges();
  void CheckRequiredFields();
  void PreviousWizardStep();
  bool IsLastWizardStep();
  bool IsWizard() const;
  void RefreshLookups(bool deep);
  TorvParamsView* GetParamsView();
  static TCustomMethodFrame* OutermostFrame(TControl* control);
  void DataChanged(TDataSource* sender, TField* field);
  void LookupButtonClick(TControl* button);
  // Lays out the given page again (null: the current page).
  void Relayout(TFrameClient* client = nullptr);
  void StretchToFill(TFrameClient* client = nullptr);
  // Moves to the neighbouring page in `direction` and focuses its first (or
  // last) editor; past the last page, the current page's first (or last).
  void PageStep(int direction);
  // Focuses the last editor of the current page (the frame's end for the Tab walk).
  virtual void SelectLast();
  // The Tab walk ran off the current page in `direction`: a frame with stops
  // of its own beyond its editors takes the focus there and answers true.
  virtual bool SelectPastPage(int direction) { return false; }
  void SelectPage(int index);
  // Focuses the first editor of the current page.
  void SetFocus() override;
  // The hidden execute button's click.
  void ButtonExecuteClick() {
    if (OnButtonExecuteClick) OnButtonExecuteClick(this);
  }
  // The hidden execute button at the bottom right of the current page.
  TFlatButtonExecute* ExecuteButton() const { return execute_button_; }

  // --- what the frame holds
  // The view edited: the bound view (vtFields) or the frame's params view.
  TorvCustomMethodView* EditedView() const override;
  TDataSource* DataSource() const { return data_source_.get(); }
  TMethodFrameDataLink* DataLink() const { return data_link_.get(); }
  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  TorvField* Field(int index) const override { return fields_.at(size_t(index)).get(); }
  TorvField* FindField(std::string_view name) const override;
  const std::vector<std::unique_ptr<TFrameClient>>& PageClients() const { return pages_; }
  TFrameClient* CurrentPage() const { return current_page_; }
  // The editor made for a field (any page), or null.
  TControl* EditorOf(std::string_view field_name) const;
  const std::vector<TControl*>& GeneratedControls() const { return generated_; }
  const std::vector<TGroupDivider*>& GroupDividers() const { return dividers_; }
  TPager* Pager() const { return pager_; }
  TWizardHeader* WizardHeader() const { return wizard_; }
  bool Built() const { return built_; }
  bool Dynamic() const { return dynamic_; }
  // The outline around the focused editor (hidden while none is).
  TFocusFrame* FocusOutline() const { return focus_outline_; }
  // The editor the user is in, kept by the outermost frame: the windowed
  // editor that took the focus or the placeholder holding the shared edit.
  TControl* CurrentEditor() const { return current_editor_.data(); }
  // A placeholder took the shared edit: the outline of its page's frame goes
  // around it and the outermost frame takes it as its current editor.
  static void EditorHosted(TFrameControl* placeholder);
  // Whether this frame, as an editor of another frame, gets that frame's
  // outline when entered (else the outline is hidden).
  virtual bool TakesFocusOutline() const { return true; }
  // Focus left the frame: the outline and the hint pop-up go.
  virtual void DoExit();
  // Text height and average character width of the frame's font.
  int TextHeight();
  int CharWidth();

  // Layout margins (pixels).
  static constexpr int kMarginRight = 5, kMarginLeft = 10, kMarginTop = 10, kMarginBottom = 25;
  // Width the platform gives a vertical scroll bar.
  static constexpr int kScrollBarWidth = 17;
  // Height of a stretchable editor no longer stretched (no longer last on its page).
  static constexpr int kUnstretchedHeight = 150;

  // --- virtual operations
  virtual int GetContentHeight();
  virtual void CreateControls(bool rebuild, TFrameClient* client, int reserved = 0);
  virtual void AdjustContentOrigin(TRect& rect);
  virtual TFrameClient* CreateFrameClient();
  virtual int GetContentWidth();
  // Gives a field's caption label its process-link menu.
  virtual void BuildFieldLinksMenu(TControl* caption_label);
  // Runs one process link of a caption label's menu; a failure is shown, not raised.
  virtual void ExecuteFieldLink(TLinkMenuItem* item);
  // The frame's own pop-up menu (a right click on the frame): filled afresh
  // with the context menu each time it pops up.
  TPopupMenu* PopupMenu() const { return popup_menu_; }
  // The context menu's "Configurar...": the personalisation dialog with the
  // field under the mouse; a changed configuration rebuilds the frame.
  virtual void ShowConfigDialog();
  // Items a descendant adds to the list the personalisation dialog gets.
  void AddConfigItems(TStringList& list) override { (void)list; }
  // Extension handlers, stored customisation and custom editors.
  TFrameExtensions& Extensions() const { return *extensions_; }

  void WndProc(TMessage& message) override;

protected:
  void resizeEvent(QResizeEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  // Editors that keep their own height tell the frame when it changes.
  bool eventFilter(QObject* watched, QEvent* e) override;
  // The panel's painting, then the border line around the pages.
  void PaintWindow(TCanvas& canvas) override;
  // Places the pager or wizard header and the page clients.
  void LayoutPages();
  bool IsRowsetFrame() const { return rowset_frame_; }
  // Focus entering and leaving the frame (descendants stop it first when destroyed).
  QMetaObject::Connection focus_watch_;
  bool rowset_frame_ = false;

private:
  friend class TFrameClient;
  class TLayoutCursor;
  TControl* FrameControl() override { return this; }
  void GetFieldInfo(TFieldInfo& info) override {
    if (OnGetFieldInfo) OnGetFieldInfo(this, info);
  }
  void EvaluateConditions();
  bool Condition(const std::string& text, bool if_empty);
  TControl* NextControl(TFrameClient* page, size_t& position, const std::string& kind, const TFieldInfo& info,
                        int index, bool rebuild);
  TControl* MakeControl(const std::string& kind, TFrameClient* page, const TFieldInfo& info, int index,
                        bool rebuild);
  int PreferredWidth(const TFieldInfo& info, int available, TCanvas& canvas);
  void FinishPage(TFrameClient* page);
  void ShowPage(TFrameClient* page);
  void SendToListControls(uint32_t msg, intptr_t wparam, TFrameClient* page);
  void ScheduleRelayout();
  void DividerClicked(TGroupDivider* divider);
  void FocusChanged(QWidget* old, QWidget* now);
  void PlaceFocusOutline(TControl* editor);
  TEditorField EditorFieldOf(const TFieldInfo& info);
  void PlaceExecuteButton();
  // List and code widths from the lookup method's result fields.
  void ApplyLookupMethodWidths(TFieldInfo& info);

  std::unique_ptr<TFrameExtensions> extensions_;
  std::string config_field_;  // the field the context menu was opened over
  TorvCustomMethodView* method_view_ = nullptr;
  std::unique_ptr<TorvParamsView> params_view_;
  TorvCustomMethodView* edited_view_ = nullptr;
  std::unique_ptr<TDataSource> data_source_;
  std::unique_ptr<TMethodFrameDataLink> data_link_;
  std::vector<std::unique_ptr<TorvField>> fields_;
  std::vector<std::unique_ptr<TFrameClient>> pages_;
  TFrameClient* current_page_ = nullptr;
  bool page_stepping_ = false;
  TPager* pager_ = nullptr;
  TWizardHeader* wizard_ = nullptr;
  std::unique_ptr<TComponent> frame_controls_;
  std::vector<TControl*> generated_;
  std::vector<TControl*> stretchable_;
  std::vector<TControl*> list_controls_;
  std::vector<TControl*> loaded_lists_;
  std::vector<TGroupDivider*> dividers_;
  TFlatButtonExecute* execute_button_ = nullptr;
  TTimer relayout_timer_;
  TFocusFrame* focus_outline_ = nullptr;
  QPointer<TControl> current_editor_;
  TPopupMenu* popup_menu_ = nullptr;
  int border_width_ = 1;
  int columns_ = 0;
  TFont font_;
  std::string reg_key_ = "SOFTWARE\\KESTRAN\\METHODFRAME";
  TViewType view_type_ = vtFields;
  bool active_ = false;
  bool create_ui_ = true;
  bool compact_ = false;
  bool read_only_ = false;
  bool auto_size_ = false;
  bool transparent_ = false;
  int label_width_limit_ = 0;
  bool loading_ = false;
  bool built_ = false;
  bool activating_ = false;
  bool deactivating_ = false;
  bool posting_ = false;
  bool dynamic_ = false;
  bool laying_out_ = false;
  bool stretching_ = false;
  bool building_ = false;
  int last_content_w_ = -1, last_content_h_ = -1;
};

// The frame placed on forms.
class TorvMethodFrame : public TCustomMethodFrame {
public:
  using TCustomMethodFrame::TCustomMethodFrame;
  std::string ClassName() const override { return "TorvMethodFrame"; }
};

// --- caption labels, hint buttons and conditions

// Gives a caption label its field's process-link menu (inside a host document,
// unless the field keeps out of context links): the links of the field's
// lookup key (after OnGetFieldProcessLinks), then "Atualizar" for its editor.
void FrameBuildFieldLinksMenu(TCustomMethodFrame* frame, TControlLabel* label);
// The mouse entered a caption label: its menu is built, and a label with one
// is highlighted.
void FrameCaptionLabelEnter(TCustomMethodFrame* frame, TControlLabel* label);
// A caption label was clicked: its menu is built and pops up at the label's
// lower left corner.
void FrameCaptionLabelClick(TCustomMethodFrame* frame, TControlLabel* label);
// Fills the frame's own pop-up menu with its context menu over its fields
// and edited view; links run through the frame.
void FrameFillContextMenu(TCustomMethodFrame* frame, TMenuItem* menu);
// A hint button's click in a frame: the field's hint text (GetHintText) in
// the frame's hint pop-up, unless the field shows its hint as a balloon.
void FrameHintButtonClick(TCustomMethodFrame* frame, TControl* button, const std::string& field_name);
// The frame's conditions evaluated over its edited view.
bool FrameCondition(TCustomMethodFrame* frame, const std::string& text);

// --- start-up

// The frame's start-up, once (the first frame runs it): the "pos" module, the
// "WM_ORV_FILTERKEYS" message number, the check measures and where a
// placeholder's shared edit reports that it was hosted.
void InitFrameUnit();
// Registers the frame's own controls as editor kinds: the caption "Label",
// the "Hint" balloon and "HintButton", "LookupButton", "CloseButton",
// "ListBox", and "Custom" (a field's editor taken from a module).
void RegisterFrameControls();
