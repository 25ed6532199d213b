/*
 * Keeps the merged settings as items that the customizer owns and hands out as bare pointers,
 * which stay valid until the next Clear; Load and several setters call it. Callers set name, store
 * and scope, call Load, change items and call Save. Whoever changes an item must also set the
 * matching bit in SetFlags, or Save passes the change over.
 */
#pragma once
// Per-field settings of one server method (labels, defaults, visibility,
// order, groups, widths, ...), read from the host's settings store on up to
// four levels, merged, and written back to one level.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/core/DOM.h"
#include "platform/rtl/variant.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/support/GHash.h"

// Which properties carry a value (SetFlags) or are fixed by the base level (LockedFlags).
enum : uint16_t {
  // One bit per property, so both masks of an item can hold any combination; 0x088 is visible and
  // read only.
  cfFieldLabel = 0x001,
  cfDefault = 0x002,
  cfNotNull = 0x004,
  cfVisible = 0x008,
  cfOrder = 0x010,
  cfGroupName = 0x020,
  cfDisplayWidth = 0x040,
  cfReadOnly = 0x080,
  cfCrosstab = 0x100,
  cfLookupList = 0x200,
  cfSourceExpression = 0x400,
};

class TORVCItem {
public:
  uint16_t SetFlags = 0;
  // Set only by the base level, and only for NOTNULL, READONLY, VISIBLE and LOOKUPLIST. Later
  // levels cannot change a property locked here.
  uint16_t LockedFlags = 0;
  // The index was filled with this name, so a change here does not make the item findable under
  // the new one.
  std::string Name;
  std::string FieldLabel;
  std::string Default;
  std::string DefaultGroupName;
  std::string GroupName;
  bool NotNull = false;
  // Follows the definition and the base level, never the other levels; sorting uses it to rank
  // groups.
  bool VisibleByDefault = false;
  bool Visible = false;
  bool ReadOnly = false;
  int32_t Order = 0;
  int32_t DefaultOrder = 0;
  int32_t DisplayWidth = 0;
  uint8_t Crosstab = 0;
  std::string LookupList;
  std::string SourceExpression;
};

enum class TBehaviorType { btDataChanged, btPost, btLookUpButtonClick, btGetFieldInfo };
std::string BehaviorTypeName(TBehaviorType Kind);

struct TBehavior {
  TBehaviorType Kind;
  std::string Value;
};

// Behaviours keyed by their kind's name; a kind added twice is refused.
class TBehaviorList {
public:
  void AddBehavior(const std::string& Text, TBehaviorType Kind);
  const TBehavior* GetByBehavior(TBehaviorType Kind) const;
  bool HasByBehavior(TBehaviorType Kind) const;
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  void Clear() { items_.clear(); }
  const std::map<std::string, TBehavior>& Items() const { return items_; }

private:
  std::map<std::string, TBehavior> items_;
};

class TMethodViewCustomizer {
public:
  TMethodViewCustomizer();
  ~TMethodViewCustomizer();
  // A copy of index_ would still point at the items of the source object.
  TMethodViewCustomizer(const TMethodViewCustomizer&) = delete;
  TMethodViewCustomizer& operator=(const TMethodViewCustomizer&) = delete;

  void SetObjectName(const std::string& Name);
  void SetStore(ISettingsStore* Store);
  void SetScopeKind(uint8_t Kind);
  void SetScopeId(int32_t Id);
  void SetOption(bool Value);
  void SetSymbolDefs(const TORVSymbolDefs* Defs);

  void Load();
  void Save(bool AlsoObject);
  void Clear();
  void Reset() { Clear(); }
  TORVCItem* GetItem(const std::string& FieldName);
  TORVCItem* FindItem(const std::string& FieldName) const;
  std::unique_ptr<TORVSymbolDefs> GetDefinitions() const;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Index must lie between 0 and Count() - 1; it is not checked.
  TORVCItem* Item(int32_t Index) const { return items_[size_t(Index)].get(); }
  const std::string& Name() const { return name_; }
  // Names must be entered before Load, which fills in only those already listed. Save writes them
  // all.
  std::vector<std::pair<std::string, std::string>> ExtraValues;
  std::string PathSuffix;
  std::string PathOverride;
  bool SortByOrder = true;
  std::string Extension;
  // The key text of each level read, in reading order, with "|" after each.
  std::string LoadedKeys;
  bool NothingStored = false;
  TBehaviorList Behaviors;

private:
  std::string KeyPath() const;
  TORVCItem* AddItem(const std::string& Name);
  void ItemsFromDefinitions();
  void SortItems();
  void LoadLevel(int32_t Level, bool& OrdersChanged);

  std::vector<std::unique_ptr<TORVCItem>> items_;
  THashList index_;
  std::string name_;
  ComPtr<ISettingsStore> store_;
  // 0 merges all levels and cannot be saved, 2 loads no level, and another value loads the base
  // and scope_id_.
  uint8_t scope_kind_ = 0;
  int32_t scope_id_ = 0;
  bool catalog_option_ = true;
  // Null means that the definitions come from the catalogue by name.
  std::unique_ptr<TORVSymbolDefs> symbol_defs_;
  bool built_ = false;
};

// Helpers of the method frames.
bool ParseBooleanText(const Variant& Value);
std::string BooleanToText(bool Value);
std::string VariantToText(const Variant& Value);
