#pragma once
// The method filter: a small form in which the user enters the parameters of
// a lookup or search method, runs it with a record limit and takes the single
// result, hands the rows back to the caller, or chooses among them on a
// result page. The compound lookup drops it down under its button; the record
// editor opens it modally.
#include <functional>

#include <QRect>
#include <string>

#include "client/common/controls/DropDown.h"
#include "client/common/paint/buffered_control.h"

class TDataSource;
class TFlatCheckBox;
class TFlatEdit;
class TLink;
class TLinkList;
class TdmPanel;
class TorvCustomMethodView;
class TorvGridFrame;
class TorvMethodFrame;

class TStatusPanel;

// The drop-down base: a plain white background for the controls inside it
// that draw over their parent's background.
class TMethodFilterForm : public TDropDownForm, public IBackgroundProvider {
public:
  explicit TMethodFilterForm(TComponent* owner);
  std::string ClassName() const override { return "TMethodFilterForm"; }
  bool GetInterface(const TGUID& iid, void** obj) override;

  // Not counted: the form's owner frees it.
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;

  void PaintBackgroundTo(TCanvas* dc, const TRect& rect) override;
  bool IsBackgroundCached() override { return false; }
  bool IsTranslucent() override { return true; }
};

class TMethodFilter : public TMethodFilterForm {
public:
  explicit TMethodFilter(TComponent* owner);
  ~TMethodFilter() override;
  std::string ClassName() const override { return "TMethodFilter"; }

  static constexpr int kDefaultRecordLimit = 500;
  // The record limit of the limit box's text: a whole number, 0 asking for
  // every row; an empty or mistyped box (or a negative number) gives the
  // default, never every row.
  static int RecordLimitOf(const std::string& text);

  // How a finished run ends, by the view's row count (negative: the view does
  // not know its count; then only a row that exists can be taken).
  enum class TFinish { NoRows, TakeRow, HandBack, ShowResults };
  static TFinish FinishOf(int count, bool has_row, bool multi_row);

  // Where the filter opens on a screen: a narrow screen (under 640 px) gets it
  // maximised; else at the caller's place and width, or centred on the screen
  // two thirds of its width wide when no width is given (0).
  static constexpr int kNarrowScreen = 640;
  struct TPlacement {
    int Left = 0, Top = 0, Width = 0;
    bool Maximised = false;
    friend bool operator==(const TPlacement&, const TPlacement&) = default;
  };
  static TPlacement PlacementOf(const QRect& screen, int left, int top, int width);
  // The height for the frame's content under the bars (`base`): the content
  // when it fits the screen below `top`, at least 172; else down to the screen's bottom.
  static int HeightOf(int screen_height, int top, int content, int base);

  // Non-modal, returns at once (the compound lookup).
  void FilterDropDown(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                      const std::string& clear_field, const std::string& caption, bool multi_row);
  // Modal; answers whether the caller should take the view's current row.
  bool FilterModal(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
                   const std::string& clear_field, const std::string& caption, bool multi_row);

  // Only the result page of an already filled view, modally; answers whether
  // the user took a row ("Selecionar").
  bool ChooseModal(int left, int top, int width, TorvCustomMethodView* view, const std::string& caption);

  bool GetAutoFilter() const;
  bool GetSelected() const { return selected_; }
  bool Done() const { return done_; }
  bool ResultsShown() const { return results_shown_; }
  bool Maximised() const { return maximised_; }
  int RecordLimit() const;

  // The links of the bottom bar: "Filtrar" (or "Selecionar"), "Cancelar", "Visualizar" (or "<< Voltar").
  void FilterClick();
  void CancelClick();
  void ViewClick();

  TorvMethodFrame* Frame() const { return frame_; }
  TorvGridFrame* ResultPage() const { return grid_; }
  TFlatEdit* LimitEdit() const { return limit_; }
  TFlatCheckBox* AutoFilterBox() const { return auto_box_; }
  TLink* FilterLink() const { return filter_link_; }
  TLink* ViewLink() const { return view_link_; }

  // Fired on destruction when the filter ran to an end.
  std::function<void(TMethodFilter* sender)> OnFilterClosed;
  std::function<void(TMethodFilter* sender)> OnCloseNotify;

  bool CloseQuery() override;

  // Embeds this filter into `parent` (a filter opened from inside another
  // filter's frame): it fills the parent, whose own page hides until this one goes.
  void SetParentFilter(TMethodFilter* parent);
  TMethodFilter* ParentFilter() const { return parent_filter_; }
  TMethodFilter* ChildFilter() const { return child_filter_; }
  // The busy overlay over the page while a run waits for the server.
  TStatusPanel* Overlay() const { return overlay_; }

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void ClosedUp() override;

private:
  void Setup(int left, int top, int width, TorvCustomMethodView* view);
  void Open(int left, int top, int width, bool auto_filter, TorvCustomMethodView* view,
            const std::string& clear_field, bool multi_row, bool modal);
  TCustomForm* DropOwner() const;
  // Drops down, or shows inside the parent filter; false without a form to drop from.
  bool ShowUp();
  bool IsOpen() const;
  // A modal filter waits here until it closes, dropped down or embedded in another.
  void WaitWhileOpen();
  void FitIntoParent();
  void FocusFirst(TWinControl* control);
  void RunFilter();
  void FilterDone();
  void FinishFilter();
  void ShowResultPage();
  void ShowParamsPage();
  void EndForm();
  void RestoreView();
  void CancelRun();
  void FreeOverlay();
  void DetachFromParent();
  void NoRowsMessage();

  TdmPanel* panel2_ = nullptr;
  TdmPanel* panel1_ = nullptr;
  TFlatCheckBox* auto_box_ = nullptr;
  TFlatEdit* limit_ = nullptr;
  TorvMethodFrame* frame_ = nullptr;
  TorvGridFrame* grid_ = nullptr;
  TLinkList* links_ = nullptr;
  TLink* filter_link_ = nullptr;
  TLink* view_link_ = nullptr;
  std::unique_ptr<TDataSource> source_;

  TorvCustomMethodView* view_ = nullptr;
  std::string clear_field_;
  bool multi_row_ = false;
  bool selected_ = false;
  bool done_ = false;
  bool results_shown_ = false;
  bool running_ = false;
  bool view_saved_ = false;
  uint8_t saved_mode_ = 0;
  std::function<void(TorvCustomMethodView*)> saved_done_;
  TStatusPanel* overlay_ = nullptr;
  bool close_notified_ = false;
  bool maximised_ = false;
  TMethodFilter* parent_filter_ = nullptr;
  TMethodFilter* child_filter_ = nullptr;
};
