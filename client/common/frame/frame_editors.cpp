/*
 * Turns a field's description into an editor kind name, and a kind name into a control. The
 * frame's two steps meet only in that name: EditorKindFor picks it by rule, and CreateFrameEditor
 * looks up the factory registered under it. The factories sit in one process-wide map, and its
 * mutex is held just while the map is read or changed.
 */
#include "client/common/frame/frame_editors.h"

#include <map>
#include <mutex>

#include "client/common/frame/lookup_lists.h"

namespace {

// Starts empty: the client library's start-up registers the built-in kinds.
struct TRegistry {
  std::mutex lock;
  std::map<std::string, TEditorFactory> factories;
};

TRegistry& Registry() {
  static TRegistry r;
  return r;
}

// Hands out a copy, so the caller runs the factory after the lock is released and a factory may
// use the registry itself without deadlock. An unknown kind gives an empty factory.
TEditorFactory FindFactory(const std::string& kind) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.factories.find(kind);
  return it == r.factories.end() ? TEditorFactory{} : it->second;
}

}  // namespace

std::string EditorKindFor(const TEditorField& f) {
  const char t = f.DataType;
  const int k = f.EditorKind;
  if (f.HasCustomEditor) return "Custom";
  if (t == 'B') return "CheckBox";
  if (t == 'A' && k == 9) return "RTFMemo";
  // An 'A' field of size 0 stops here even with kind 4 or 6, so it never becomes a check list.
  if (t == 'A' && f.Size == 0) return "Memo";
  if ((t == 'A' || t == 'R') && k == 4) return "CheckList";
  if ((t == 'A' && k == 6) || (t == 'R' && k == 6) ||
      (t == 'R' && k == 0 && f.HasLookup && (f.HasLookupKeyField || f.IsListLookup)))
    return "CheckListPopup";
  // On a narrower screen kind 3 falls through: at 600 pixels the field becomes "Rowset", or
  // "LookupComboBox" if it has a lookup.
  if (t == 'R' && k == 3 && f.ScreenWidth >= 640) return "GridView";
  if (t == 'R' && k == 8) return "SingleRowsetView";
  if (t == 'R' && k == 2) return "RowsetView";
  if (!f.HasLookup) {
    if (t == 'I') return "Image";
    if (t == 'R') return "Rowset";
    if (t == 'D') return "DateEdit";
    return "Edit";
  }
  return k == 7 ? "LookupListBox" : "LookupComboBox";
}

bool& LookupFilterDialogOpen() {
  static bool open = false;  // GUI thread only
  return open;
}

std::vector<std::string> ListLookupTexts(const std::string& spec) {
  std::vector<std::string> texts;
  for (TLookupListItem& item : ParseListLookup(spec)) texts.push_back(std::move(item.Text));
  return texts;
}

void RegisterEditorFactory(const std::string& kind, TEditorFactory factory) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  // Erasing a kind that is not registered does nothing, so the scope's destructor can pass back
  // empty factories as they are.
  if (factory) r.factories[kind] = std::move(factory);
  else r.factories.erase(kind);
}

bool HasEditorFactory(const std::string& kind) { return static_cast<bool>(FindFactory(kind)); }

TEditorFactoriesScope::TEditorFactoriesScope(const std::vector<std::string>& kinds) {
  for (const std::string& kind : kinds) saved_[kind] = FindFactory(kind);
}

TEditorFactoriesScope::~TEditorFactoriesScope() {
  for (auto& [kind, factory] : saved_) RegisterEditorFactory(kind, std::move(factory));
}

TPlaceholderEditor::TPlaceholderEditor(TComponent* owner, std::string kind)
    : TCustomEdit(owner), kind_(std::move(kind)) {
  ReadOnly = true;
}

TControl* CreateFrameEditor(const std::string& kind, TWinControl* parent, const TEditorField& field) {
  TControl* c = nullptr;
  if (TEditorFactory make = FindFactory(kind)) c = make(parent, field);
  // Also covers a registered factory that returns null.
  if (!c) c = new TPlaceholderEditor(parent, kind);
  c->SetParent(parent);
  return c;
}
