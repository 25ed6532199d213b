#pragma once
// Editors of a method frame by kind name. The frame asks for a control by the
// kind its field calls for; a kind whose control is not registered yet gets a
// read-only placeholder. The editor units read a field's description from
// field_info.h and never include the frame. The registry starts empty: the
// client library's start-up registers the built-in kinds
// (library/builtin_editors.h).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/edits.h"

class TDataSource;
class TCustomMethodFrame;
struct TFieldInfo;

// What the frame tells the editors it made (sent with Perform).
constexpr uint32_t FM_FIELDCHANGED = 3324;  // WParam: the TField
constexpr uint32_t FM_RECORDCHANGED = 3325;
constexpr uint32_t FM_LOADLIST = 3326;
constexpr uint32_t FM_RECORDCHANGED2 = 3327;
constexpr uint32_t FM_REFRESHLIST = 3328;

// An editor that the frame's refresh of its lookups reloads: an embedded
// record editor runs its lookup views again on every refresh, a compound
// lookup its list on a deep one (else the list is only flagged).
class IFrameLookupReload {
public:
  virtual void ReloadFrameLookups(bool deep) = 0;

protected:
  ~IFrameLookupReload() = default;
};

// Whether the filter dialog of some lookup is open now (set by the lookups;
// the frames leave their lookups alone meanwhile).
bool& LookupFilterDialogOpen();

// What the choice of an editor reads of a frame field, and what a factory
// needs to bind the control it makes.
struct TEditorField {
  std::string Name;
  char DataType = 'A';  // the catalogue's type letter
  int EditorKind = 0;
  int Size = 0;
  bool HasCustomEditor = false;
  bool HasLookup = false;
  bool HasLookupKeyField = false;  // a key field is named for the lookup
  bool IsListLookup = false;
  bool ReadOnly = false;
  int ScreenWidth = 1024;  // pixels of the screen the frame is on
  // Set by the frame for the factories (null when a field is only classified).
  TDataSource* DataSource = nullptr;  // the frame's data source over the edited view
  TCustomMethodFrame* Frame = nullptr;
  const TFieldInfo* Info = nullptr;  // the field's whole description
  bool Rebuild = true;              // made while the frame builds from scratch
};

// The kind name of the editor a field gets (first matching rule wins).
std::string EditorKindFor(const TEditorField& field);

using TEditorFactory = std::function<TControl*(TWinControl* parent, const TEditorField& field)>;

// Registers (or replaces) the factory of a kind; an empty factory removes it.
void RegisterEditorFactory(const std::string& kind, TEditorFactory factory);
bool HasEditorFactory(const std::string& kind);

// Keeps the factories of the kinds named and puts them back as they were
// (unregistered ones taken off) when it goes: whoever changes the
// process-wide registry for a while (a test) leaves it as found. Only those
// kinds: what the process registers once meanwhile stays.
class TEditorFactoriesScope {
public:
  explicit TEditorFactoriesScope(const std::vector<std::string>& kinds);
  ~TEditorFactoriesScope();
  TEditorFactoriesScope(const TEditorFactoriesScope&) = delete;
  TEditorFactoriesScope& operator=(const TEditorFactoriesScope&) = delete;

private:
  std::map<std::string, TEditorFactory> saved_;  // an empty factory: none was registered
};

// The texts shown for a "list:" lookup ("list:'value','text';..."; '' inside
// quotes is one quote); an item written without a text shows its value.
std::vector<std::string> ListLookupTexts(const std::string& spec);

// A read-only stand-in for an editor kind not built into this client.
class TPlaceholderEditor : public TCustomEdit {
public:
  TPlaceholderEditor(TComponent* owner, std::string kind);
  std::string ClassName() const override { return "TPlaceholderEditor"; }
  const std::string& Kind() const { return kind_; }

private:
  std::string kind_;
};

// A new control of `kind` for `field`, parented to `parent` (which owns it).
TControl* CreateFrameEditor(const std::string& kind, TWinControl* parent, const TEditorField& field);
