#pragma once
// Services of the method frame that its editors share: the "pos" expression
// function, the list and bar text helpers, and the expansion of a field's
// process-link command with the values of the view's fields.
#include <functional>
#include <string>

#include "platform/rtl/string_list.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/controls.h"
#include "server/common/recordset/orvConstraints.h"

class TForm;

// Expression functions the frame's conditions may call without a server trip.
class TBaseFunctionModule : public TExprFunctionModule {
public:
  bool CallFunction(TExprParser* parser, TExprFunc* func, Variant& value) override;
  void AddFunctionNames(std::vector<std::string>& names) override { names.push_back("pos"); }
};

// Registers the frame's function module (once per process).
void InitFrameServices();

// 1-based position of `needle` in `text` (case-sensitive), 0 when absent.
int32_t PosOf(std::string_view needle, std::string_view text);

// The items of a text separated by blanks or commas; an item in double quotes
// keeps its blanks and commas; characters of `ordinary` are never separators.
TStringList SplitListText(std::string_view text, std::string_view ordinary = {});

// Every "|" as a line break (CR) or, without line breaks, as a blank.
std::string ReplaceBars(std::string_view text, bool line_breaks);

// A field of the link's view as the link sees it.
struct TLinkFieldValue {
  std::string DisplayName;
  Variant Value;
};
using TLinkFieldLookup = std::function<TLinkFieldValue(const std::string& field_name)>;

// The command with every value beginning "data." (any case) after its first
// "&" replaced by the named field's text; a command without "&" or holding
// "pointer&" is returned unchanged. A null field raises
// "<display name> sem valor determinado".
std::string ExpandLinkCommand(const std::string& command, const TLinkFieldLookup& field);

// The primary screen's rectangle (1024 x 768 where there is no screen).
TRect ScreenRect();

// Places `form` in the middle of the screen, `height` high (its own height
// when negative).
void CentreOnScreen(TControl& form, int height = -1);

// Shows `form` modally and waits for its answer in `result` (0 while none):
// `shown` runs once the form shows (it places the focus); `driver` (set by
// tests) then takes the user's place when given; otherwise events run while
// the form is shown without an answer. A driven form left without an answer
// is closed as cancelled through `close` (2); one the user hid is cancelled.
// Returns the answer with the form hidden.
int WaitModal(TForm& form, int& result, const std::function<void()>& driver,
              const std::function<void(int)>& close, const std::function<void()>& shown = nullptr);
