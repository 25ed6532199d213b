#pragma once
// Field definitions: one field or parameter (TORVSymbolDef), its display group
// (TORVGroupDef) and the ordered list of them with a name index
// (TORVCustomSymbolDefs), together with the field-definition block, the stored
// form that definition files and recordset streams both carry.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "server/common/support/GHash.h"

// Current format version of files and blocks, the digits of the version tag.
constexpr const char* ORV_VERSION_TAG = "BRQ38";
constexpr int ORV_FORMAT_VERSION = 38;

// Flag bits of a field definition.
constexpr uint16_t SYMBOL_NOT_NULL = 0x0010;
constexpr uint16_t SYMBOL_AUTO_INC = 0x0400;
constexpr uint16_t SYMBOL_HAS_ORIGIN = 0x1000;

// Group name that stands for "no group".
constexpr const char* ORV_NO_GROUP = "Dados Gerais";

// A damaged definition file or block.
class EORVDefinitionError : public Exception {
public:
  using Exception::Exception;
};

// Little-endian integers of the definition formats; short reads raise EReadError.
uint8_t ReadDefByte(TStream* Stream);
uint16_t ReadDefWord(TStream* Stream);
int32_t ReadDefInt(TStream* Stream);
void WriteDefByte(TStream* Stream, uint8_t Value);
void WriteDefWord(TStream* Stream, uint16_t Value);
void WriteDefInt(TStream* Stream, int32_t Value);

// Sized strings: selector 0, 1 or 2 for a 1-, 2- or 4-byte length prefix. The
// writer cuts text that does not fit the prefix; the reader refuses a length
// below 0 or above 102400 ("Bad string size.The orv file can be corrupt").
void WriteSizedString(TStream* Stream, std::string_view Text, int Selector);
std::string ReadSizedString(TStream* Stream, int Selector);
// Selectors of the "short" and "long" texts of a format version.
inline int ShortSelector(int Version) { return Version >= 8 ? 0 : 2; }
inline int LongSelector(int Version) { return Version >= 8 ? 1 : 2; }

// Type name as the block reader stores it: a leading point goes, and a name with
// exactly one point gets the library name and a point in front.
std::string NormaliseTypeName(std::string_view TypeName, std::string_view LibraryName);

class TORVCustomSymbolDefs;
class TORVSymbolDefs;

class TORVGroupDef {
public:
  std::string Name;
  uint16_t Value = 0;
  uint8_t Option = 0;
  uint8_t Side = 0;  // the second byte: in a definition file, 1 for the result side
  uint8_t Third = 0;
  std::string TextShort, TextLong;

  // Version is the block's format version.
  void LoadFromStream(TStream* Stream, int Version, int DefsVersion);
  void SaveToStream(TStream* Stream, int Version, int DefsVersion) const;
};

// How one symbol record is read or written.
struct TSymbolRecordForm {
  int Version = ORV_FORMAT_VERSION;  // format version of the block or file
  bool Compact = false;
  int DefsVersion = 2;
  std::string LibraryName;  // for record type names with one point
  // Groups the 16-bit group index refers to (null: written as -1, read as none).
  const std::vector<std::unique_ptr<TORVGroupDef>>* Groups = nullptr;
  int Depth = 0;  // nesting of the block being read
};

class TORVSymbolDef {
public:
  explicit TORVSymbolDef(TORVCustomSymbolDefs* Owner = nullptr);
  ~TORVSymbolDef();

  // Stored attributes, in record order.
  std::string Name;
  char TypeLetter = 'A';
  uint16_t Size = 0;
  uint16_t Flags = 0;
  uint8_t Decimals = 0;
  std::string Label;
  std::string GroupName;  // empty: no group
  std::string Lookup;     // "list:'v','c';..." or a server method name
  std::string DefaultText, EditFormat, Validator;
  std::string Caption;     // empty: the caption derived from the name
  std::string RecordType;  // type "R": full name of the nested rows' record type
  int32_t Order = 0;
  std::string LookupListText, SourceExpression;
  uint8_t EditorKind = 0;
  std::string VisibleCondition, EnabledCondition, OptionLines, LookupFields;
  uint8_t CrosstabRole = 0;
  std::string CalcText;
  uint8_t MatrixRole = 0;
  std::string Origin;
  std::string EditCondition;
  std::string Alias;  // empty: the name serves

  // In memory only: the type name of the base definitions the field came from.
  std::string BaseOrigin;

  TORVCustomSymbolDefs* Owner() const { return owner_; }
  int32_t Offset() const { return offset_; }
  int32_t StorageSize() const;
  int GetIndex() const;
  // The caption to show: the stored one, else the one derived from the name.
  std::string DisplayCaption() const;
  std::string GetCaption() const { return DisplayCaption(); }
  // The catalogue path of the lookup method (empty when the lookup is a list
  // or there is none): "A.B" of library L reads L.A.B; "X.A.B" reads X.A.B
  // when X has a definition file, else L.X.A.B.
  std::string LookupPath() const;
  // The lookup method's parameter definitions, read from the catalogue on
  // first use and kept; null without a lookup method.
  TORVSymbolDefs* GetLookupDefs();
  const std::string& AliasOrName() const { return Alias.empty() ? Name : Alias; }

  // Copies every attribute (nested definitions included); the name only WithName.
  // The owner's name index is left alone (Rebuild after renaming).
  void Assign(const TORVSymbolDef& Other, bool WithName = true);
  // Type "R": the record type's definitions from the catalogue, else the stored
  // nested definitions (an empty list when there are none).
  TORVSymbolDefs* NestedDefinitions();
  // Stored nested definitions (type "R" without a record type), or null.
  TORVSymbolDefs* StoredNested() const { return nested_.get(); }
  TORVSymbolDefs* CreateStoredNested();
  void SetStoredNested(std::unique_ptr<TORVSymbolDefs> Defs);

  void SetCaption(std::string_view Value);
  void SetGroupName(std::string_view Value);
  void SetTypeLetter(char Value);
  void SetSize(uint16_t Value);
  void SetName(std::string_view Value);

  void LoadFromStream(TStream* Stream, const TSymbolRecordForm& Form);
  void SaveToStream(TStream* Stream, const TSymbolRecordForm& Form) const;

private:
  friend class TORVCustomSymbolDefs;
  TORVCustomSymbolDefs* owner_;
  int32_t offset_ = 0;
  int32_t index_ = -1;
  std::unique_ptr<TORVSymbolDefs> nested_;
  // Definitions of the record type, loaded on first use.
  std::unique_ptr<TORVSymbolDefs> record_type_defs_;
  std::unique_ptr<TORVSymbolDefs> lookup_defs_;
};

class TORVCustomSymbolDefs {
public:
  TORVCustomSymbolDefs();
  explicit TORVCustomSymbolDefs(uint8_t TypeByte);  // CreateWithKind
  virtual ~TORVCustomSymbolDefs();
  TORVCustomSymbolDefs(const TORVCustomSymbolDefs&) = delete;
  TORVCustomSymbolDefs& operator=(const TORVCustomSymbolDefs&) = delete;

  virtual std::string GetTypeName() const { return TypeName; }
  virtual std::string GetLibraryName() const { return LibraryName; }
  virtual int GetKind() const { return Kind; }
  virtual int GetMethodType() const { return MethodType; }
  virtual std::string GetCaption() const { return Caption; }
  virtual uint8_t GetTypeByte() const { return TypeByte; }

  std::string LibraryName;
  std::string TypeName;
  int16_t Kind = 0;
  int16_t MethodType = 0;
  std::string Caption;
  uint8_t TypeByte = 2;
  int16_t FormatVersion = ORV_FORMAT_VERSION;
  bool Compact = false;  // the block last read was in the compact form

  int Count() const { return static_cast<int>(items_.size()); }
  TORVSymbolDef* GetItem(int Index) const;
  TORVSymbolDef* operator[](int Index) const { return GetItem(Index); }
  // Case-insensitive; the first of two fields with one name; -1 when absent.
  int IndexOf(std::string_view Name) const;
  TORVSymbolDef* Find(std::string_view Name) const;
  // Raises "Símbolo <name> não encontrado".
  TORVSymbolDef* SymbolByName(std::string_view Name) const;
  // Appends a field (offsets and the name index follow; after changing a
  // field's name, letter or size call Rebuild, or use its setters).
  TORVSymbolDef* AddSymbol(std::string_view Name);
  // Appends a copy of Other (name included).
  TORVSymbolDef* AddCopy(const TORVSymbolDef& Other);
  void Delete(int Index);
  // The symbol of that name out of the list (raises when there is none);
  // the offsets of the others are laid out again.
  void Remove(std::string_view Name);

  int GroupCount() const { return static_cast<int>(groups_.size()); }
  TORVGroupDef* GetGroup(int Index) const { return groups_.at(Index).get(); }
  const std::vector<std::unique_ptr<TORVGroupDef>>& Groups() const { return groups_; }
  TORVGroupDef* AddGroup(std::string_view Name = {});
  // Case-insensitive; null when absent.
  TORVGroupDef* FindGroup(std::string_view Name) const;
  // FindGroup, raising "Group <name> not found in <type name>" when absent.
  TORVGroupDef* GroupByName(std::string_view Name) const;
  int GroupIndexOf(std::string_view Name) const;
  void ClearGroups() { groups_.clear(); }
  TORVGroupDef* AddGroupCopy(const TORVGroupDef& Group);
  // Appends one symbol record read from the stream; Rebuild when done.
  TORVSymbolDef* ReadSymbol(TStream* Stream, const TSymbolRecordForm& Form);

  void Clear();
  // Copies the other definitions' header, groups and fields.
  void Assign(const TORVCustomSymbolDefs& Other);

  // The field-definition block. LoadFromStream returns false when it stopped
  // after the header because these definitions already describe the block.
  bool LoadFromStream(TStream* Stream, bool Forced, bool WithGroups, int DefsVersion, int Depth = 0);
  void SaveToStream(TStream* Stream, bool Compact, bool WithGroups, int DefsVersion,
                    bool SetCurrentVersion);

  // Recomputes the row offsets and rebuilds the name index (after changes).
  void Rebuild();

  // Deepest nesting of blocks inside blocks a reader accepts.
  static constexpr int kMaxDepth = 32;

protected:
  TORVSymbolDef* Append(std::unique_ptr<TORVSymbolDef> Symbol);
  std::vector<std::unique_ptr<TORVSymbolDef>> items_;
  std::vector<std::unique_ptr<TORVGroupDef>> groups_;
  THashListOf<TORVSymbolDef> index_;
};

class TORVSymbolDefs : public TORVCustomSymbolDefs {
public:
  using TORVCustomSymbolDefs::TORVCustomSymbolDefs;
  // The catalogue's definitions of a method or record type: side 0 its
  // parameters, side 1 its result fields (also the type byte). Raises the
  // catalogue's errors.
  static std::unique_ptr<TORVSymbolDefs> CreateFromCatalog(std::string_view TypeName, int Side,
                                                           int MergeFlag = 1);

private:
  // CreateFromCatalog without the definitions kept from earlier calls.
  static std::unique_ptr<TORVSymbolDefs> ReadFromCatalog(std::string_view TypeName, int Side, int MergeFlag);
};
