#pragma once
// What a method frame evaluates and offers around its fields: visibility and
// enabling conditions over the edited view (with server methods as
// functions), hint texts that may be expressions, the process links that the
// desktop client knows for a field, the frame's context menu, the pop-up of a
// hint button, and the script-runner stub.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "client/common/controls/hint_controls.h"
#include "client/common/core/DOM.h"
#include "client/common/frame/flat_db_editors.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/timers.h"

class TDataSet;
class TExprFunc;
class TORVSymbolDef;

// --- conditions ------------------------------------------------------------------------

// The value of a name in a condition: the view's field of that name; for
// "A.B", the set of the values of field B over the rows of the nested rowset
// in field A of the current row. Null without a view (or such a field).
Variant FrameConditionVariable(TDataSet* view, const std::string& name);
// A function that no registered module knows, run as a server method: the
// arguments fill its parameters in order; its value is the first result
// field. Raises what the call raises.
Variant FrameServerFunction(TExprFunc* func, const std::string& server = {});
// The condition's value as a Boolean. Failures propagate.
bool EvaluateCondition(TDataSet* view, const std::string& text, const std::string& server = {});

// --- hints ---------------------------------------------------------------------------------

// A field's hint: its default text, or, for one beginning with "=", the value
// of the expression after it with every token SELF replaced by the field's
// current text, evaluated as a default value is.
std::string GetHintText(const std::string& default_text, const std::string& field_text, const TORVSymbolDef* def,
                        const std::string& server = {});

// The frame's hint pop-up: a hint button's text shown below the button, kept
// while the cursor stays on the button (polled every 100 ms).
class THintPopup : public TComponent {
public:
  explicit THintPopup(TComponent* owner = nullptr);
  ~THintPopup() override;
  std::string ClassName() const override { return "THintPopup"; }
  // The pop-up a frame owns, made on first use.
  static THintPopup* Of(TComponent* frame);
  THTMLHintWindow* Window() const { return window_.get(); }
  TControl* Owner() const { return owner_.data(); }
  bool Showing() const;
  // Shows `text` at the button's lower left corner; nothing when this
  // button's hint is already showing.
  void ShowFor(TControl* button, const std::string& text);
  void Hide();
  TTimer* HideTimer() const { return timer_.get(); }
  // The cursor's screen position the timer reads (tests replace it).
  std::function<TPoint()> CursorPos;

private:
  void Poll();
  std::unique_ptr<THTMLHintWindow> window_;
  std::unique_ptr<TTimer> timer_;
  QPointer<TControl> owner_;
};

// --- process links ------------------------------------------------------------------------

// A process link in a field's menu; its click runs ExecuteFieldLink.
class TLinkMenuItem : public TMenuItem {
public:
  using TMenuItem::TMenuItem;
  std::string ClassName() const override { return "TLinkMenuItem"; }
  std::string Command;
  std::string Title;
  TDataSet* View = nullptr;  // null: the frame's view
  QPointer<TControl> Target;  // the control a "refresh" reloads
};

// The document that holds a control, walking up its parents; null outside one.
ComPtr<IDocument> FindHostDocument(TControl* control);

// Fills `menu` with the links the host knows for the lookup key (else for
// the field name): links of kind 3 or 4, not restricted, whose key is a field
// of `key_view`, each caption once; then, with a target, "Atualizar".
// `make_item` makes each item (so the owner can wire its click).
void FillFieldLinksMenu(TControl* frame, const std::string& field_name, const std::string& lookup_key,
                        TControl* target, TDataSet* view, TDataSet* key_view, TMenuItem* menu,
                        const std::function<void(TLinkMenuItem*)>& wire);

// Runs a link: "refresh" reloads the target's list (3328, then 3326); any
// other command is expanded with the view's fields and opened by the host
// window of the frame's document as "blank," + command, titled.
void ExecuteFieldLink(TControl* frame, TLinkMenuItem* item, TDataSet* frame_view);

// The frame's context menu: "Configurar..." (unless the host restricts "436")
// and a separator, then the first link of kind 4 of every hidden numeric
// field with a value. `configure` opens the configuration dialog.
struct TContextField {
  std::string Name;
  bool Visible = true;
  bool NoContextLinks = false;
};
void FillFrameContextMenu(TControl* frame, const std::vector<TContextField>& fields, TDataSet* view,
                          TMenuItem* menu, const std::function<void()>& configure,
                          const std::function<void(TLinkMenuItem*)>& wire);

// --- caption labels ------------------------------------------------------------------------

// The frame's label-hover highlight: a caption label with a process-link menu
// turns orange and underlined while the cursor is on it; leaving is noticed
// by polling every 100 ms, which restores the label's colour and style.
class TLabelHover : public TComponent {
public:
  explicit TLabelHover(TComponent* owner = nullptr);
  ~TLabelHover() override;
  std::string ClassName() const override { return "TLabelHover"; }
  // The highlight a frame owns, made on first use.
  static TLabelHover* Of(TComponent* frame);
  void Enter(TControlLabel* label);
  void Restore();
  TControlLabel* Label() const { return label_.data(); }
  TTimer* Timer() const { return timer_.get(); }
  // The cursor's screen position the timer reads (tests replace it).
  std::function<TPoint()> CursorPos;

private:
  void Poll();
  std::unique_ptr<TTimer> timer_;
  QPointer<TControlLabel> label_;
  TColor color_ = 0;
  TFontStyles style_ = 0;
};

// --- script runner -------------------------------------------------------------------------

// Kept for the stored behaviours that name scripts: preparing and running do nothing.
class TOrvScriptRunner {
public:
  TOrvScriptRunner(std::string field_name, TControl* /*frame*/) : field_name_(std::move(field_name)) {}
  void Prepare(int behavior) { (void)behavior; }
  void Run() {}

private:
  std::string field_name_;
};

// --- start-up -------------------------------------------------------------------------------

// The number of the "WM_ORV_FILTERKEYS" message, registered on first use.
uint32_t WM_ORV_FILTERKEYS();

// The check-box glyph of the system's bitmaps and the text height of the
// frame's check controls, measured once at start-up.
struct TCheckMeasures {
  int GlyphWidth = 0;
  int GlyphHeight = 0;
  int TextHeight = 0;
};
const TCheckMeasures& FrameCheckMeasures();
