#pragma once
// The description of one field of a method frame: what the frame reads from the
// field's definition and what its editors need to set themselves up. Kept apart
// from the frame, so the editor units do not include it.
#include <cstdint>
#include <string>

class TORVSymbolDef;
class TorvRecordset;

struct TFieldInfo {
  bool VisibleOriginal = false;
  bool VisibleByCondition = true;
  bool EnabledByCondition = true;
  bool Visible = false;
  bool Hidden = false;
  bool Required = false;
  std::string Name;
  std::string Caption;
  char TypeLetter = 'A';
  int32_t Size = 0;
  int32_t Decimals = 0;
  std::string LookupSpec;
  std::string LookupKeyField;
  std::string LookupListField;
  std::string LookupCodeField;
  bool HasLookup = false;
  int32_t ListWidth = 0;
  int32_t CodeWidth = 0;
  std::string Group;
  bool ReadOnly = false;
  uint8_t EditorKind = 0;
  uint8_t GroupKind = 0;  // 0 divider, 1 tab, 2 wizard step
  bool HasLookupButton = false;
  bool NoContextLinks = false;
  bool HasLabel = false;
  bool IsHintText = false;
  bool IsDefaultExpression = false;
  bool SpareFlag2 = false;
  std::string VisibleCondition;
  std::string EnabledCondition;
  std::string DefaultText;
  std::string DefaultExpression;
  int32_t Order = 0;
  bool HasCustomEditor = false;
  bool SpareFlag3 = false;
  bool IsListLookup = false;
  std::string Options;
  std::string Format;
  bool Flag0800 = false;
  std::string LookupMethodPath;
};

// Where the frame reads its settings in a field definition.
namespace frame_defs {
// Lookup result fields and method path: the definition's lookup fields, "key;list;code;path".
std::string LookupPart(const TORVSymbolDef* d, int index);
// The condition of a group (its long text), empty when it has none.
std::string GroupCondition(TorvRecordset* rs, const std::string& group);
// What the definition says of a field, as a frame and the record editor read it.
void ReadSymbol(const TORVSymbolDef* d, TFieldInfo& info);
void SetLookupParts(TORVSymbolDef* d, const std::string& key, const std::string& list, const std::string& code,
                    const std::string& path);
}  // namespace frame_defs

// One entry of the frame's field list.
class TorvField {
public:
  TFieldInfo Info;
};
