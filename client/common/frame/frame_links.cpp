/*
 * Gives a method frame its conditions, computed hints, hover effects and process-link menus.
 * EvaluateCondition parses a text, takes its names from the view through FrameConditionVariable
 * and sends its function calls to the server through FrameServerFunction. The link menus find the
 * host window by walking up to the enclosing document, ask its link service for entries, and
 * ExecuteFieldLink later turns a chosen entry into a navigation of that window. THintPopup and
 * TLabelHover each exist once per frame and use a timer to notice that the pointer has left.
 */
#include "client/common/frame/frame_links.h"

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <mutex>

#include "client/common/calls/orvclient.h"
#include "client/common/calls/process_links.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/frame_services.h"
#include "client/common/views/orvDefaults.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/list_box.h"
#include "platform/win/messages.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/recordset/orvConstraints.h"
#include "server/common/recordset/orvRecordset.h"

namespace {
constexpr uint32_t kRefreshList = 3328;  // flag the list for reloading
constexpr uint32_t kLoadList = 3326;     // load the list

std::string Str(const ComPtr<IString>& s) { return s && s->GetText() ? s->GetText() : ""; }

// The set of a nested rowset's values of one field, for membership tests.
Variant NestedValues(TDataSet* view, const std::string& rowset, const std::string& field) {
  // The values go in as texts, so membership is tested by text and not by number or date. A view
  // of another kind, an empty recordset or a missing nested rowset gives an empty set, so the
  // caller always has a set to test against.
  auto members = std::make_unique<TVariantLinkedList>();
  auto* method_view = dynamic_cast<TorvCustomMethodView*>(view);
  TorvRecordset* rs = method_view ? method_view->GetRecordset() : nullptr;
  // The nested rowset is asked for only when there is a row it could belong to.
  if (rs && rs->RecordCount() > 0) {
    if (std::unique_ptr<TorvRecordset> rows = rs->NestedRecordset(rowset)) {
      ForEachHeldRow(*rows, [&] { members->Add(Variant(VarToStr(rows->FieldValue(field)))); });
    }
  }
  return Variant(ComPtr<IInterface>(static_cast<ISet*>(new TSetImpl(std::move(members)))));
}

bool Truth(const Variant& v) {
  // A variant without a value counts as false and is not sent through the conversion.
  if (v.IsClear()) return false;
  return v.AsBoolean();
}
}  // namespace

// --- conditions ------------------------------------------------------------------------

Variant FrameConditionVariable(TDataSet* view, const std::string& name) {
  if (!view) return Variant::Null();
  // The first dot decides: "ITEMS.CODE" is the set of CODE values in the rowset ITEMS, and "A.B.C"
  // asks rowset "A" for field "B.C". A name with a dot is therefore never looked up as a plain
  // field. Unknown plain names give Null.
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    TField* f = view->FindField(name);
    return f ? f->Value() : Variant::Null();
  }
  return NestedValues(view, name.substr(0, dot), name.substr(dot + 1));
}

Variant FrameServerFunction(TExprFunc* func, const std::string& server) {
  const std::string path = func->GetName();
  TorvRecordset params;
  // The structure named by the function's path supplies the parameter fields, so it has to be set
  // before the row is appended and before FieldCount is read.
  params.SetStructureName(path);
  params.Append();
  // Arguments match fields by position. Arguments beyond the last field are not evaluated, and
  // fields without an argument are not set.
  for (int i = 0; i < func->ItemCount() && i < params.FieldCount(); ++i) {
    TExprBlock* arg = func->GetSubBlock(i);
    if (!arg) continue;
    Variant value = arg->Evaluate();
    const TORVSymbolDef* d = params.FieldDef(i);
    const bool as_it_comes = (d->TypeLetter == 'A' || d->TypeLetter == 'I' || d->TypeLetter == 'R') && d->Size == 0;
    if (!as_it_comes && value.Type() == VarType::String) value = Variant(VarToStr(value));
    params.SetFieldVariant(i, value);
  }
  // The row must be posted before the call reads it as parameters.
  params.PostAppended();
  Variant row;
  if (!ExecuteToRow(path, &params, row, server)) return Variant::Null();
  // Only the first column counts as the function's value: a row of 7 and "x" gives 7. An empty row
  // gives Null, as does a call that fails, and a result that is not an array is returned as it is.
  if (row.Type() == VarType::Array) {
    const Variant::Array& items = row.AsArray();
    return items.empty() ? Variant::Null() : items.front();
  }
  return row;
}

bool EvaluateCondition(TDataSet* view, const std::string& text, const std::string& server) {
  InitFrameServices();
  TExprParser parser;
  // The view and the server name are captured for use during this call only. The parser is local,
  // so neither callback outlives them.
  parser.OnGetVariable = [view](TExprParser*, const std::string& name, Variant& value) {
    value = FrameConditionVariable(view, name);
  };
  parser.OnCallFunction = [&server](TExprParser*, TExprFunc* func, Variant& value) {
    value = FrameServerFunction(func, server);
  };
  parser.Parse(text);
  return Truth(parser.Evaluate());
}

// --- hints ---------------------------------------------------------------------------------

std::string GetHintText(const std::string& default_text, const std::string& field_text, const TORVSymbolDef* def,
                        const std::string& server) {
  // A text without a leading "=" is shown literally, and only the rest of this function treats it
  // as an expression.
  if (default_text.empty() || default_text[0] != '=') return default_text;
  // Tokens: names hold letters, digits, "." and "_"; ",", "[", "]", "(" and
  // ")" stand alone; blanks separate. Every name SELF becomes the text.
  const std::string expr = default_text.substr(1);
  auto name_char = [](char c) {
    // Bytes from 128 up count as letters, so a name with accented characters is not cut in the
    // middle.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || static_cast<unsigned char>(c) >= 128;
  };
  std::string out;
  for (size_t i = 0; i < expr.size();) {
    if (!name_char(expr[i])) {
      out += expr[i++];
      continue;
    }
    size_t j = i;
    while (j < expr.size() && name_char(expr[j])) ++j;
    std::string_view token(expr.data() + i, j - i);
    // With the field text 12, "=ROUND(SELF)" becomes "ROUND(12)". The whole token must match, so
    // "SELF.X" and "MYSELF" stay as they are. The text goes in without quotes.
    out += SameText(token, "SELF") ? field_text : std::string(token);
    i = j;
  }
  // Starts as the field's text, so that is the hint if the evaluation leaves the value alone.
  Variant value = Variant(field_text);
  EvaluateDefault(server, def, out, value);
  return VarToStr(value);
}

// Returns the frame's one popup, made on first use. Being a component of the frame, it is found
// again by the search above and belongs to the frame.
THintPopup* THintPopup::Of(TComponent* frame) {
  for (int i = 0; i < frame->ComponentCount(); ++i)
    if (auto* p = dynamic_cast<THintPopup*>(frame->Component(i))) return p;
  return new THintPopup(frame);
}

THintPopup::THintPopup(TComponent* owner) : TComponent(owner), window_(std::make_unique<THTMLHintWindow>()), timer_(std::make_unique<TTimer>()) {
  window_->SetColor(clInfoBk);
  // The timer stays off until ShowFor, so a hidden popup costs no polling.
  timer_->SetEnabled(false);
  timer_->SetInterval(100);
  timer_->OnTimer = [this](TTimer*) { Poll(); };
  CursorPos = ScreenCursorPos;
}

THintPopup::~THintPopup() { BeginDestroy(); }

bool THintPopup::Showing() const { return window_->isVisible(); }

void THintPopup::ShowFor(TControl* button, const std::string& text) {
  if (!button) return;
  // A repeated call for the same button changes nothing, so moving within it does not make the
  // window flicker. A different text for that button is taken only after the popup has been
  // hidden.
  if (Showing() && owner_ == button) return;
  owner_ = button;
  // The point is the button's lower left corner in screen coordinates, so the hint opens right
  // under it.
  TPoint p = button->ClientToScreen({0, button->Height()});
  window_->Show(p.X, p.Y, text);
  timer_->SetEnabled(true);
}

void THintPopup::Hide() {
  timer_->SetEnabled(false);
  window_->CloseUp();
  owner_ = nullptr;
}

void THintPopup::Poll() {
  TControl* owner = owner_.data();
  // Also ends the polling when the button has gone or the window was closed by other means.
  if (!owner || !Showing()) {
    Hide();
    return;
  }
  // Leaving the button is noticed by comparing positions every 100 milliseconds, so the hint may
  // stay that long afterwards.
  if (!ScreenPointOver(owner, CursorPos())) Hide();
}

// --- process links ------------------------------------------------------------------------

ComPtr<IDocument> FindHostDocument(TControl* control) {
  // The search starts with the control itself and stops at the nearest document, so a frame inside
  // nested documents belongs to the innermost one. A null control gives null.
  for (TControl* c = control; c; c = c->Parent())
    if (auto doc = ComponentInterface<IDocument>(c)) return doc;
  return nullptr;
}

namespace {
ComPtr<IWindow> HostWindowOf(TControl* frame) {
  ComPtr<IDocument> doc = FindHostDocument(frame);
  ComPtr<IWindow> host;
  if (doc) doc->GetHostWindow(host);
  return host;
}

ComPtr<IProcessLinkService> LinkServiceOf(IWindow* host) {
  ComPtr<IInterface> service;
  // The host must not be null here. Both callers test it first.
  host->GetLinkService(0, service);
  return service ? Supports<IProcessLinkService>(service) : nullptr;
}

std::unique_ptr<TLinkMenuItem> MakeLinkItem(const std::string& caption, const std::string& command,
                                            const std::string& title, TDataSet* view, TControl* target,
                                            const std::function<void(TLinkMenuItem*)>& wire) {
  auto item = std::make_unique<TLinkMenuItem>();
  item->SetCaption(caption);
  item->Command = command;
  item->Title = title;
  item->View = view;
  item->Target = target;
  // Called last, so the callback sees the item with its command, view and target already filled
  // in.
  if (wire) wire(item.get());
  return item;
}
}  // namespace

void FillFieldLinksMenu(TControl* frame, const std::string& field_name, const std::string& lookup_key,
                        TControl* target, TDataSet* view, TDataSet* key_view, TMenuItem* menu,
                        const std::function<void(TLinkMenuItem*)>& wire) {
  ComPtr<IWindow> host = HostWindowOf(frame);
  // Entries from the service need a lookup key. Without one, or without a host, only the refresh
  // entry at the end can be added.
  if (host && !lookup_key.empty()) {
    if (ComPtr<IProcessLinkService> service = LinkServiceOf(host.get())) {
      ComPtr<IProcessLinks> links;
      service->GetKeyLinks(lookup_key.c_str(), links);
      // Links of the key come first, and those of the field are asked for only when the key has
      // none. If the key has links but all are filtered out below, the field's are not tried.
      if (!links || links->GetCount() == 0) service->GetFieldLinks(field_name.c_str(), links);
      for (int32_t i = 0; links && i < links->GetCount(); ++i) {
        ComPtr<IProcessLink> link;
        links->GetItem(i, link);
        if (!link) continue;
        ComPtr<IString> id, caption, title, command;
        link->GetIdentifier(id);
        if (host->IsLinkDenied(Str(id).c_str())) continue;
        const int32_t kind = link->GetKind();
        if (kind != 3 && kind != 4) continue;
        // A link needs the key's value, so none is offered when the key view is missing or lacks
        // that field.
        if (!key_view || !key_view->FindField(lookup_key)) continue;
        link->GetCaption(caption);
        // The first entry with a caption wins. The menu is not cleared here, so this also covers
        // entries the caller added before.
        if (menu->Find(Str(caption))) continue;
        link->GetTitle(title);
        link->GetCommand(command);
        menu->Add(MakeLinkItem(Str(caption), Str(command), Str(title), view, nullptr, wire));
      }
    }
  }
  if (target) {
    // The separator is added only if something stands above it, which keeps it from being the
    // menu's first line.
    if (menu->Count() > 0) {
      auto line = std::make_unique<TMenuItem>();
      line->SetCaption("-");
      menu->Add(std::move(line));
    }
    menu->Add(MakeLinkItem("Atualizar", "refresh", "", view, target, wire));
  }
}

void ExecuteFieldLink(TControl* frame, TLinkMenuItem* item, TDataSet* frame_view) {
  if (!item) return;
  // Handled before the host is looked up, so refreshing a list works outside a document as well.
  if (SameText(item->Command, "refresh")) {
    if (TControl* target = item->Target.data()) {
      // The list is first flagged as stale and then loaded. Both messages are needed, in this
      // order, for the rows to be read anew.
      target->Perform(kRefreshList);
      target->Perform(kLoadList);
    }
    return;
  }
  ComPtr<IWindow> host = HostWindowOf(frame);
  if (!host) return;
  TDataSet* view = item->View ? item->View : frame_view;
  // Names in the command are resolved at the moment of the click, so the link carries the current
  // row's values. A name the view does not have keeps itself as display name and gets Null.
  std::string command = ExpandLinkCommand(item->Command, [view](const std::string& name) {
    TLinkFieldValue v;
    TField* f = view ? view->FindField(name) : nullptr;
    v.DisplayName = f ? f->DisplayName() : name;
    v.Value = f ? f->Value() : Variant::Null();
    return v;
  });
  std::string link = "blank," + command;
  host->Navigate(link.c_str(), item->Title.c_str());
}

void FillFrameContextMenu(TControl* frame, const std::vector<TContextField>& fields, TDataSet* view,
                          TMenuItem* menu, const std::function<void()>& configure,
                          const std::function<void(TLinkMenuItem*)>& wire) {
  // Cleared before the host is tested, so without a host the menu ends up empty and does not keep
  // its old entries.
  menu->Clear();
  ComPtr<IWindow> host = HostWindowOf(frame);
  if (!host) return;
  if (!host->IsLinkDenied("436")) {
    auto item = std::make_unique<TMenuItem>();
    item->SetCaption("Configurar...");
    // The item holds its own copy of the callback, as it is clicked after this function has
    // returned.
    item->OnClick = [configure](TMenuItem*) {
      if (configure) configure();
    };
    menu->Add(std::move(item));
    auto line = std::make_unique<TMenuItem>();
    line->SetCaption("-");
    menu->Add(std::move(line));
  }
  if (!view || !view->Active()) return;
  ComPtr<IProcessLinkService> service = LinkServiceOf(host.get());
  if (!service) return;
  for (const TContextField& cf : fields) {
    // Only fields that are not visible are treated here.
    if (cf.Visible || cf.NoContextLinks) continue;
    TField* f = view->FindField(cf.Name);
    auto* method_view = dynamic_cast<TorvCustomMethodView*>(view);
    TorvRecordset* rs = method_view ? method_view->GetRecordset() : nullptr;
    const TORVSymbolDef* def = rs && rs->Definitions() ? rs->Definitions()->Find(cf.Name) : nullptr;
    // The field must hold a value and have a definition with type letter N, so a view without
    // definitions adds no links.
    if (!f || f->IsNull() || !def || def->TypeLetter != 'N') continue;
    ComPtr<IProcessLinks> links;
    service->GetFieldLinks(cf.Name.c_str(), links);
    for (int32_t i = 0; links && i < links->GetCount(); ++i) {
      ComPtr<IProcessLink> link;
      links->GetItem(i, link);
      if (!link) continue;
      ComPtr<IString> id, caption, title, command;
      link->GetIdentifier(id);
      // Narrower than FillFieldLinksMenu, which also takes kind 3.
      if (host->IsLinkDenied(Str(id).c_str()) || link->GetKind() != 4) continue;
      link->GetCaption(caption);
      link->GetTitle(title);
      link->GetCommand(command);
      menu->Add(MakeLinkItem(Str(caption), Str(command), Str(title), view, nullptr, wire));
      // Each field gives at most one entry, the first that passes. With a denied link, one of kind
      // 3 and two of kind 4, only the first of the last two is added.
      break;
    }
  }
}

// --- caption labels ------------------------------------------------------------------

namespace {
constexpr TColor kHotLabelColor = RGB(255, 128, 0);

}  // namespace

TLabelHover* TLabelHover::Of(TComponent* frame) {
  for (int i = 0; i < frame->ComponentCount(); ++i)
    if (auto* h = dynamic_cast<TLabelHover*>(frame->Component(i))) return h;
  return new TLabelHover(frame);
}

TLabelHover::TLabelHover(TComponent* owner) : TComponent(owner), timer_(std::make_unique<TTimer>()) {
  timer_->SetEnabled(false);
  timer_->SetInterval(100);
  timer_->OnTimer = [this](TTimer*) { Poll(); };
  CursorPos = ScreenCursorPos;
}

TLabelHover::~TLabelHover() {
  // The base teardown is announced first, then the label gets its own look back, since it may live
  // on after this object.
  BeginDestroy();
  Restore();
}

void TLabelHover::Enter(TControlLabel* label) {
  if (!label) return;
  // Entering the same label again must not save its look a second time: the hot colour would then
  // be stored as the original and Restore could not bring the old one back.
  if (label_ != label) {
    // The previous label is put right before color_ and style_ are overwritten, as they hold the
    // look of one label only.
    Restore();
    label_ = label;
    color_ = label->FontColor();
    style_ = label->Font().Style();
    label->SetFontColor(kHotLabelColor);
    label->Font().SetStyle(style_ | fsUnderline);
    label->setCursor(Qt::PointingHandCursor);
    label->Invalidate();
  }
  timer_->SetEnabled(true);
}

void TLabelHover::Restore() {
  timer_->SetEnabled(false);
  if (TControlLabel* label = label_.data()) {
    label->SetFontColor(color_);
    label->Font().SetStyle(style_);
    label->Invalidate();
  }
  label_ = nullptr;
}

void TLabelHover::Poll() {
  TControlLabel* label = label_.data();
  // With no label left, Restore has nothing to repaint and only stops the timer.
  if (!label) {
    Restore();
    return;
  }
  if (!ScreenPointOver(label, CursorPos())) Restore();
}

// --- start-up -------------------------------------------------------------------------------

const TCheckMeasures& FrameCheckMeasures() {
  // Measured on the first call and kept for the life of the process, so a style or font changed
  // later is not seen. Without a style, 13 pixels are used for the box.
  static const TCheckMeasures measures = [] {
    TCheckMeasures m;
    QStyle* style = QApplication::style();
    m.GlyphWidth = style ? style->pixelMetric(QStyle::PM_IndicatorWidth) : 13;
    m.GlyphHeight = style ? style->pixelMetric(QStyle::PM_IndicatorHeight) : 13;
    // The one-pixel image is never shown; it only gives the canvas something to measure text on.
    // It is declared before the canvas and so outlives it.
    QImage img(1, 1, QImage::Format_ARGB32);
    TCanvas canvas(&img);
    canvas.SetFont(TFont());
    m.TextHeight = canvas.TextHeight("Ag");
    return m;
  }();
  return measures;
}

uint32_t WM_ORV_FILTERKEYS() {
  // Registering the same text again gives the same number, so other code can obtain this message
  // by its name. The static saves the repeated call.
  static const uint32_t message = RegisterWindowMessage("WM_ORV_FILTERKEYS");
  return message;
}
