/*
 * Builds one item per field from the symbol definitions, lays the stored values of the settings
 * levels over them, and writes the marked values back to a single level. The setters for name,
 * store and scope drop the items, so they come first, then Load, then edits and Save. Load takes
 * the definitions and then runs LoadLevel once per level; a later level replaces what an earlier
 * one gave unless the base level, -1, has locked it. The SetFlags of an item tie loading to
 * saving, because Save skips a property whose bit is not set.
 */
#include "client/common/views/orvCustomizer.h"

#include <algorithm>

#include "client/common/views/orvFieldRules.h"
#include "platform/rtl/text.h"
#include "platform/rtl/variant_ops.h"
#include "server/common/base/COM.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

// A null pointer and a string object without text both read as the empty string, so callers need
// no null test.
std::string TextOf(const ComPtr<IString>& S) { return S && S->GetText() ? S->GetText() : std::string(); }

// Save walks this table and maps the last name through its final else branch. A name added here
// without a branch of its own there would be written with the source expression as its value.
const char* const kProperties[] = {"FIELDLABEL", "DEFAULT", "NOTNULL", "VISIBLE", "ORDER", "DISPLAYWIDTH",
                                   "GROUPNAME", "READONLY", "CROSSTAB", "LOOKUPLIST", "SOURCEEXPRESSION"};

// Text that is no number counts as 0, so an unreadable ORDER sorts a field together with those of
// order 0.
int32_t NumberOr0(const std::string& Text) {
  auto n = TryStrToInt64(Text);
  return n ? static_cast<int32_t>(*n) : 0;
}

// LoadLevel looks for these kinds alone, so a new kind must be listed here to be read back,
// although Save writes whatever the list holds.
constexpr TBehaviorType kBehaviorTypes[] = {TBehaviorType::btDataChanged, TBehaviorType::btPost,
                                            TBehaviorType::btLookUpButtonClick, TBehaviorType::btGetFieldInfo};

}  // namespace

// The names are map keys and, behind "BEH", also names in the settings store. Renaming one would
// leave values already stored under the old name unread.
std::string BehaviorTypeName(TBehaviorType Kind) {
  switch (Kind) {
    case TBehaviorType::btDataChanged: return "btDataChanged";
    case TBehaviorType::btPost: return "btPost";
    case TBehaviorType::btLookUpButtonClick: return "btLookUpButtonClick";
    case TBehaviorType::btGetFieldInfo: return "btGetFieldInfo";
  }
  return {};
}

void TBehaviorList::AddBehavior(const std::string& Text, TBehaviorType Kind) {
  // emplace leaves an existing entry as it is and reports false, so the first text of a kind
  // survives the exception.
  if (!items_.emplace(BehaviorTypeName(Kind), TBehavior{Kind, Text}).second)
    throw Exception("String list does not allow duplicates");
}

const TBehavior* TBehaviorList::GetByBehavior(TBehaviorType Kind) const {
  auto it = items_.find(BehaviorTypeName(Kind));
  return it == items_.end() ? nullptr : &it->second;
}

// A behaviour stored with an empty text counts as absent here, while GetByBehavior still returns
// it.
bool TBehaviorList::HasByBehavior(TBehaviorType Kind) const {
  const TBehavior* b = GetByBehavior(Kind);
  return b && !b->Value.empty();
}

// Names in the store may differ in case from those in the definitions; ignoring case lets both
// reach the same item.
TMethodViewCustomizer::TMethodViewCustomizer() : index_(1000) { index_.CaseMode = THashList::hlCaseInsensitive; }

TMethodViewCustomizer::~TMethodViewCustomizer() { Clear(); }

// The index holds bare pointers into items_, so it is emptied before the items are freed.
// Extension, ExtraValues and Behaviors are not touched and outlive a reload.
void TMethodViewCustomizer::Clear() {
  index_.Clear();
  items_.clear();
  built_ = false;
}

// Items built for the former name would be wrong for the new one, so they go at once and Load has
// to run again. The next four setters work the same way.
void TMethodViewCustomizer::SetObjectName(const std::string& Name) {
  name_ = Name;
  Clear();
}
void TMethodViewCustomizer::SetStore(ISettingsStore* Store) {
  store_ = Store;
  Clear();
}
void TMethodViewCustomizer::SetScopeKind(uint8_t Kind) {
  scope_kind_ = Kind;
  Clear();
}
void TMethodViewCustomizer::SetScopeId(int32_t Id) {
  scope_id_ = Id;
  Clear();
}
void TMethodViewCustomizer::SetOption(bool Value) {
  catalog_option_ = Value;
  Clear();
}

// Takes a copy, so the caller keeps its own list. Null returns to the catalogue as the source.
// Items already built stay as they are until the next Load.
void TMethodViewCustomizer::SetSymbolDefs(const TORVSymbolDefs* Defs) {
  if (!Defs) {
    symbol_defs_.reset();
    return;
  }
  symbol_defs_ = std::make_unique<TORVSymbolDefs>();
  symbol_defs_->Assign(*Defs);
}

TORVCItem* TMethodViewCustomizer::FindItem(const std::string& FieldName) const {
  void* v = nullptr;
  return index_.Find(FieldName, v) ? static_cast<TORVCItem*>(v) : nullptr;
}

// Each item has its own allocation, so the pointer kept in the index stays valid when the vector
// grows. No check for an existing name is made; GetItem does that first.
TORVCItem* TMethodViewCustomizer::AddItem(const std::string& Name) {
  items_.push_back(std::make_unique<TORVCItem>());
  TORVCItem* item = items_.back().get();
  item->Name = Name;
  index_.Add(Name, item);
  return item;
}

// An unknown field gets a blank item, so stored values of a field that the definitions lack are
// still loaded and saved again.
TORVCItem* TMethodViewCustomizer::GetItem(const std::string& FieldName) {
  TORVCItem* item = FindItem(FieldName);
  return item ? item : AddItem(FieldName);
}

// Definitions set by the caller win over the catalogue, and with neither them nor a name the list
// is empty. The result belongs to the caller.
std::unique_ptr<TORVSymbolDefs> TMethodViewCustomizer::GetDefinitions() const {
  auto defs = std::make_unique<TORVSymbolDefs>();
  if (symbol_defs_)
    defs->Assign(*symbol_defs_);
  else if (!name_.empty())
    defs = TORVSymbolDefs::CreateFromCatalog(name_, 1, catalog_option_ ? 1 : 0);
  return defs;
}

// Appends without looking for existing items, so Load clears first. SetFlags stays 0 here: values
// from the definitions are not written by Save until something marks them.
void TMethodViewCustomizer::ItemsFromDefinitions() {
  std::unique_ptr<TORVSymbolDefs> defs = GetDefinitions();
  for (int i = 0; defs && i < defs->Count(); ++i) {
    TORVSymbolDef* d = defs->GetItem(i);
    TORVCItem* item = AddItem(d->Name);
    item->FieldLabel = d->DisplayCaption();
    item->Default = d->DefaultText;
    // Bit 0x01 means visible, 0x10 not null and 0x80 read only; Flags of 0x11 give a visible,
    // required, writable field. The default twins keep the starting value while levels change the
    // working one.
    item->VisibleByDefault = item->Visible = (d->Flags & 0x01) != 0;
    item->NotNull = (d->Flags & 0x10) != 0;
    item->ReadOnly = (d->Flags & 0x80) != 0;
    item->GroupName = item->DefaultGroupName = d->GroupName;
    item->Order = item->DefaultOrder = d->Order;
    item->DisplayWidth = 0;  // no attribute holds a display width
    item->Crosstab = d->CrosstabRole;
    item->LookupList = d->LookupListText;
    item->SourceExpression = d->SourceExpression;
  }
  built_ = true;
}

// PathOverride replaces the whole path. Otherwise a name M with suffix S gives M\S, and without a
// suffix just M.
std::string TMethodViewCustomizer::KeyPath() const {
  if (!PathOverride.empty()) return PathOverride;
  return PathSuffix.empty() ? name_ : name_ + "\\" + PathSuffix;
}

void TMethodViewCustomizer::Load() {
  Clear();
  LoadedKeys.clear();
  NothingStored = true;
  ItemsFromDefinitions();
  // Scope kind 2, or no store, ends with the plain definitions, and NothingStored stays true.
  if (scope_kind_ == 2 || !store_) return;
  // The order of the list is the precedence: the base level comes first so its locks are in place
  // before the others are read. Kind 0 merges all four levels, while another kind reads the base
  // and its own level.
  std::vector<int32_t> levels =
      scope_kind_ == 0 ? std::vector<int32_t>{-1, 0, 1, 2} : std::vector<int32_t>{-1, scope_id_};
  bool ordersChanged = false;
  for (int32_t level : levels) LoadLevel(level, ordersChanged);
  // Without a stored ORDER the numbers from the definitions stand untouched.
  if (ordersChanged && SortByOrder) SortItems();
}

void TMethodViewCustomizer::LoadLevel(int32_t Level, bool& OrdersChanged) {
  store_->OpenKey(Level, KeyPath().c_str());
  ComPtr<IString> text;
  store_->GetKeyText(text);
  LoadedKeys += TextOf(text) + "|";
  if (store_->ValueExists("_EXTENSION")) {
    ComPtr<IString> v;
    store_->ReadValue("_EXTENSION", v);
    Extension = TextOf(v);
  }
  const int32_t count = store_->GetValueCount();
  // Stays true only while no level read so far held a value.
  NothingStored = NothingStored && count == 0;
  const bool base = Level < 0;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IString> nameText;
    store_->GetValueName(i, nameText);
    const std::string name = TextOf(nameText);
    // The part before the first dot names the field. A name without a dot, such as _EXTENSION,
    // matches none of the tests below, since they all compare with a dotted name.
    const size_t dot = name.find('.');
    const std::string field = dot == std::string::npos ? std::string() : name.substr(0, dot);
    TORVCItem* item = GetItem(field);
    ComPtr<IString> valueText;
    store_->ReadValue(name.c_str(), valueText);
    const std::string value = TextOf(valueText);
    auto is = [&](const char* property) { return SameText(name, field + "." + property); };
    // Only "1" means true. The base level does not mark SetFlags, but it locks the flag when its
    // value equals lockWhen: a base READONLY of "1" makes a later "0" ignored, while a base "0"
    // leaves the choice open.
    auto boolean = [&](uint16_t flag, bool& target, bool lockWhen) {
      if (item->LockedFlags & flag) return;
      target = value == "1";
      if (!base) item->SetFlags |= flag;
      if (base && target == lockWhen) item->LockedFlags |= flag;
    };
    if (is("READONLY")) {
      boolean(cfReadOnly, item->ReadOnly, true);
    } else if (is("NOTNULL")) {
      boolean(cfNotNull, item->NotNull, true);
    } else if (is("VISIBLE")) {
      // Read before the call, because boolean may set this very lock. VisibleByDefault follows a
      // hiding base value, which also keeps the field from placing its group in SortItems.
      const bool locked = item->LockedFlags & cfVisible;
      boolean(cfVisible, item->Visible, false);
      if (base && !locked && !item->Visible) item->VisibleByDefault = false;
    } else if (is("FIELDLABEL")) {
      // Texts and numbers are marked on the base level too, unlike the Booleans above.
      item->FieldLabel = value;
      item->SetFlags |= cfFieldLabel;
    } else if (is("DEFAULT")) {
      item->Default = value;
      item->SetFlags |= cfDefault;
    } else if (is("ORDER") && !base) {
      // An ORDER on the base level is passed over, so it neither changes the item nor triggers
      // sorting.
      item->Order = NumberOr0(value);
      item->SetFlags |= cfOrder;
      OrdersChanged = true;
    } else if (is("DISPLAYWIDTH")) {
      item->DisplayWidth = NumberOr0(value);
      item->SetFlags |= cfDisplayWidth;
    } else if (is("GROUPNAME")) {
      item->GroupName = value;
      item->SetFlags |= cfGroupName;
    } else if (is("CROSSTAB")) {
      item->Crosstab = static_cast<uint8_t>(NumberOr0(value));
      item->SetFlags |= cfCrosstab;
    } else if (is("LOOKUPLIST")) {
      // A non-empty list on the base level is final; an empty one leaves later levels free to set
      // theirs.
      if (!(item->LockedFlags & cfLookupList)) {
        item->LookupList = value;
        item->SetFlags |= cfLookupList;
        if (base && !value.empty()) item->LockedFlags |= cfLookupList;
      }
    } else if (is("SOURCEEXPRESSION")) {
      item->SourceExpression = value;
      item->SetFlags |= cfSourceExpression;
    }
  }
  // The caller seeds the names it wants. The bindings are references, so a stored value replaces
  // the seeded one, and a level without it leaves the earlier value.
  for (auto& [name, value] : ExtraValues)
    if (store_->ValueExists(name.c_str())) {
      ComPtr<IString> v;
      store_->ReadValue(name.c_str(), v);
      value = TextOf(v);
    }
  // The first level that has any behaviour supplies them all; later levels are not merged in. The
  // test also keeps AddBehavior from meeting a kind twice.
  if (Behaviors.Empty())
    for (TBehaviorType kind : kBehaviorTypes) {
      const std::string name = "BEH" + BehaviorTypeName(kind);
      if (store_->ValueExists(name.c_str())) {
        ComPtr<IString> v;
        store_->ReadValue(name.c_str(), v);
        Behaviors.AddBehavior(TextOf(v), kind);
      }
    }
  store_->CloseKey(false);
}

// Renumbers Order so that the fields of a visible group stand together; items_ itself is not
// rearranged. With A in g1 at 0, B in g2 at 1 and C in g1 at 2, the result is A 0, C 1, B 2.
void TMethodViewCustomizer::SortItems() {
  std::vector<TORVCItem*> sorted;
  for (auto& item : items_) sorted.push_back(item.get());
  std::stable_sort(sorted.begin(), sorted.end(), [](TORVCItem* a, TORVCItem* b) { return a->Order < b->Order; });
  std::vector<std::string> groups;
  // Groups rank by their first field that is visible by default, so a user hiding a field does not
  // move its group.
  for (TORVCItem* item : sorted)
    if (item->VisibleByDefault &&
        std::none_of(groups.begin(), groups.end(), [&](const std::string& g) { return g == item->GroupName; }))
      groups.push_back(item->GroupName);
  // A group without such a field gets -1 and sorts ahead of the ranked ones.
  auto groupOf = [&](TORVCItem* item) -> int {
    auto it = std::find(groups.begin(), groups.end(), item->GroupName);
    return it == groups.end() ? -1 : int(it - groups.begin());
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](TORVCItem* a, TORVCItem* b) {
    int ga = groupOf(a), gb = groupOf(b);
    return ga != gb ? ga < gb : a->Order < b->Order;
  });
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i]->Order = static_cast<int32_t>(i);
}

void TMethodViewCustomizer::Save(bool AlsoObject) {
  (void)AlsoObject;
  // A merged item no longer tells which level each value came from, so there is no single level to
  // write it to.
  if (scope_kind_ == 0) throw Exception("Merged configurations can not be save.");
  if (!store_) return;
  // Definitions given through SetSymbolDefs go as one text into a subkey, in an open and close of
  // their own before the main key is opened.
  if (symbol_defs_) {
    TStringStream block;
    symbol_defs_->SaveToStream(&block, false, true, 2, true);
    store_->OpenKey(scope_id_, (KeyPath() + "\\STRUCT").c_str());
    store_->ClearValues();
    store_->WriteText(NewString(block.DataString()).get());
    store_->CloseKey(true);
  }
  store_->OpenKey(scope_id_, KeyPath().c_str());
  // Everything is rewritten from memory, so a property whose flag was taken away disappears from
  // the store.
  store_->ClearValues();
  auto write = [&](const std::string& name, const std::string& value) {
    store_->WriteValue(name.c_str(), NewString(value).get());
  };
  write("_EXTENSION", Extension);
  for (auto& item : items_) {
    for (const char* property : kProperties) {
      const std::string p = property;
      uint16_t flag;
      std::string value;
      if (p == "FIELDLABEL") flag = cfFieldLabel, value = item->FieldLabel;
      else if (p == "DEFAULT") flag = cfDefault, value = item->Default;
      else if (p == "NOTNULL") flag = cfNotNull, value = item->NotNull ? "1" : "0";
      else if (p == "VISIBLE") flag = cfVisible, value = item->Visible ? "1" : "0";
      else if (p == "ORDER") flag = cfOrder, value = std::to_string(item->Order);
      else if (p == "DISPLAYWIDTH") flag = cfDisplayWidth, value = std::to_string(item->DisplayWidth);
      else if (p == "GROUPNAME") flag = cfGroupName, value = item->GroupName;
      else if (p == "READONLY") flag = cfReadOnly, value = item->ReadOnly ? "1" : "0";
      else if (p == "CROSSTAB") flag = cfCrosstab, value = std::to_string(item->Crosstab);
      else if (p == "LOOKUPLIST") flag = cfLookupList, value = item->LookupList;
      else flag = cfSourceExpression, value = item->SourceExpression;
      // Unmarked properties are left out so that they go on following the definitions and the base
      // level.
      if (item->SetFlags & flag) write(item->Name + "." + p, value);
    }
  }
  for (auto& [name, value] : ExtraValues) write(name, value);
  for (auto& [kindName, behavior] : Behaviors.Items()) write("BEH" + kindName, behavior.Value);
  store_->CloseKey(true);
}

// The first character decides, in capitals only: "S", "T" and "10" are true, "N", "F" and "0"
// false. "-1" needs the comparison of the whole text because it begins with a sign. Other texts
// are left to the variant's own conversion.
bool ParseBooleanText(const Variant& Value) {
  if (Value.IsClear()) return false;
  const std::string text = VarToStr(Value);
  if (text.empty()) return false;
  const char c = text[0];
  if (c == 'S' || c == 'T' || c == '1' || text == "-1") return true;
  if (c == 'N' || c == 'F' || c == '0') return false;
  return Value.AsBoolean();
}

// The result reads back through ParseBooleanText; the settings store uses "1" and "0" instead.
std::string BooleanToText(bool Value) { return Value ? "T" : "F"; }

std::string VariantToText(const Variant& Value) { return Value.IsClear() ? std::string() : VarToStr(Value); }
