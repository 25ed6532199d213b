// Field definitions and their stored form, the field-definition block:
//
//   bytes        | content (little-endian)
//   -------------+----------------------------------------------------------------
//   1            | compact flag: 1 compact symbol records, 0 full
//   4 + n        | library name
//   4 + n        | type name
//   2            | kind
//   2            | format version (0 reads as 25; 38 is current)
//   1            | type byte
//   4 + records  | groups, only when the caller asks for them: count, then each
//                |   name (u8 length), u16, then by version two bytes, a byte and
//                |   two texts (u8 and u16 lengths)
//   4 + records  | count of symbol records, then each: name, type letter, u16
//                |   size, flags (u8 before version 24, u16 after), decimals and,
//                |   by version and form, the attribute texts in their order
//
// Texts inside records are sized strings: a 1-, 2- or 4-byte length, then the bytes.
#include "server/common/catalogue/orvSymbolDefs.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/base/orvLog.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "server/common/streams/orvStream.h"

namespace {
// Upper limit in bytes for one text; ReadSizedString checks it before allocating, so a damaged
// length cannot cause a huge allocation.
constexpr int32_t kMaxSizedString = 102400;

[[noreturn]] void BadBlock() { throw EORVDefinitionError("Invalid symboldef stream"); }

uint8_t ReadByte(TStream* s) { return ReadDefByte(s); }
uint16_t ReadWord(TStream* s) { return ReadDefWord(s); }
int32_t ReadInt(TStream* s) { return ReadDefInt(s); }
void WriteByte(TStream* s, uint8_t v) { WriteDefByte(s, v); }
void WriteWord(TStream* s, uint16_t v) { WriteDefWord(s, v); }
void WriteInt(TStream* s, int32_t v) { WriteDefInt(s, v); }

// The dictionary's word form of a name: "_" read as a blank, each word
// capitalised, then the dictionary's captions for the words.
std::string DerivedCaption(std::string_view name) {
  // "DATA_NASC" becomes "Data Nasc" before the lookup. The lower-case letters matter:
  // GetMacroCaption upper-cases its result when the text it receives has none, which would lose
  // the case of the dictionary's captions.
  std::string words;
  bool start = true;
  for (char c : name) {
    if (c == '_' || c == ' ') {
      words += ' ';
      start = true;
      continue;
    }
    words += start ? AnsiUpperChar(c) : AnsiLowerChar(c);
    start = false;
  }
  return GetMacroCaption(words, 0);
}
}  // namespace

uint8_t ReadDefByte(TStream* s) {
  uint8_t b = 0;
  s->ReadBuffer(&b, 1);
  return b;
}
uint16_t ReadDefWord(TStream* s) {
  uint8_t b[2];
  s->ReadBuffer(b, 2);
  // Low byte first, whatever the machine's own byte order: 0x26 0x00 gives 38.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
int32_t ReadDefInt(TStream* s) {
  uint8_t b[4];
  s->ReadBuffer(b, 4);
  // The bytes are widened to unsigned before shifting, because moving a high byte of 0x80 or more
  // into the top of a signed int would overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}
void WriteDefByte(TStream* s, uint8_t v) { s->WriteBuffer(&v, 1); }
void WriteDefWord(TStream* s, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  s->WriteBuffer(b, 2);
}
void WriteDefInt(TStream* s, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                  static_cast<uint8_t>(u >> 24)};
  s->WriteBuffer(b, 4);
}

// Selector picks the width of the length prefix: 0 is one byte, 1 is two, anything else four. A
// text too long for its prefix is cut without an error, so 300 bytes under selector 0 are stored
// as length 255 and the first 255 bytes. The reader must use the same selector, since it is not
// stored.
void WriteSizedString(TStream* Stream, std::string_view Text, int Selector) {
  size_t n = Text.size();
  switch (Selector) {
    case 0:
      n = std::min<size_t>(n, 255);
      WriteByte(Stream, static_cast<uint8_t>(n));
      break;
    case 1:
      n = std::min<size_t>(n, 65535);
      WriteWord(Stream, static_cast<uint16_t>(n));
      break;
    default:
      n = std::min<size_t>(n, 2147483647);
      WriteInt(Stream, static_cast<int32_t>(n));
      break;
  }
  if (n) Stream->WriteBuffer(Text.data(), static_cast<int32_t>(n));
}

std::string ReadSizedString(TStream* Stream, int Selector) {
  int32_t n = Selector == 0 ? ReadByte(Stream) : Selector == 1 ? ReadWord(Stream) : ReadInt(Stream);
  // Only the four-byte length can come out negative; the test precedes the cast to size_t, which
  // would turn it into an enormous size.
  if (n < 0 || n > kMaxSizedString) throw EORVDefinitionError("Bad string size.The orv file can be corrupt");
  std::string s(static_cast<size_t>(n), '\0');
  if (n) Stream->ReadBuffer(s.data(), n);
  return s;
}

// Completes a two-part name with the library. With library "Lib", both ".Obj.Rec" and "Obj.Rec"
// become "Lib.Obj.Rec"; "Obj" has no dot and "A.B.C" has two, so both stay as they are.
std::string NormaliseTypeName(std::string_view TypeName, std::string_view LibraryName) {
  std::string name(TypeName);
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  if (std::count(name.begin(), name.end(), '.') == 1) name = std::string(LibraryName) + "." + name;
  return name;
}

// --- groups ----------------------------------------------------------------------

void TORVGroupDef::LoadFromStream(TStream* Stream, int Version, int DefsVersion) {
  Name = ReadSizedString(Stream, 0);
  Value = ReadWord(Stream);
  // The version tests here must match those in SaveToStream one for one. Nothing in the stream
  // marks an optional part, so a differing test would shift every later read. Version 20, for
  // example, has the name, the word and these two bytes, but not the three fields below.
  if (Version >= 13) {
    Option = ReadByte(Stream);
    Side = ReadByte(Stream);
  }
  // The writer leaves these out below definitions version 2; so does the reader,
  // so that every block it writes reads back.
  if (Version >= 25 && DefsVersion >= 2) {
    Third = ReadByte(Stream);
    TextShort = ReadSizedString(Stream, 0);
    TextLong = ReadSizedString(Stream, 1);
  }
}

void TORVGroupDef::SaveToStream(TStream* Stream, int Version, int DefsVersion) const {
  WriteSizedString(Stream, Name, 0);
  WriteWord(Stream, Value);
  if (Version >= 13) {
    WriteByte(Stream, Option);
    WriteByte(Stream, Side);
  }
  if (Version >= 25 && DefsVersion >= 2) {
    WriteByte(Stream, Third);
    WriteSizedString(Stream, TextShort, 0);
    WriteSizedString(Stream, TextLong, 1);
  }
}

// --- one field ---------------------------------------------------------------------

TORVSymbolDef::TORVSymbolDef(TORVCustomSymbolDefs* Owner) : owner_(Owner) {}
TORVSymbolDef::~TORVSymbolDef() = default;

// The size follows from letter, size and decimals together, so a change to these can move the
// offsets of all later fields in the owner; SetTypeLetter and SetSize therefore rebuild the list.
int32_t TORVSymbolDef::StorageSize() const { return StorageSizeOfLetter(TypeLetter, Size, Decimals); }

int TORVSymbolDef::GetIndex() const { return index_; }

std::string TORVSymbolDef::DisplayCaption() const { return Caption.empty() ? DerivedCaption(Name) : Caption; }

// Copies the definition but not the owner, index or offset, which belong to the list holding this
// field. The values are assigned directly, without the setters, so the owner is not rebuilt here;
// AddCopy and the list's Assign put the position right afterwards.
void TORVSymbolDef::Assign(const TORVSymbolDef& o, bool WithName) {
  if (this == &o) return;
  if (WithName) Name = o.Name;
  TypeLetter = o.TypeLetter;
  Size = o.Size;
  Flags = o.Flags;
  Decimals = o.Decimals;
  Label = o.Label;
  GroupName = o.GroupName;
  Lookup = o.Lookup;
  DefaultText = o.DefaultText;
  EditFormat = o.EditFormat;
  Validator = o.Validator;
  Caption = o.Caption;
  RecordType = o.RecordType;
  Order = o.Order;
  LookupListText = o.LookupListText;
  SourceExpression = o.SourceExpression;
  EditorKind = o.EditorKind;
  VisibleCondition = o.VisibleCondition;
  EnabledCondition = o.EnabledCondition;
  OptionLines = o.OptionLines;
  LookupFields = o.LookupFields;
  CrosstabRole = o.CrosstabRole;
  CalcText = o.CalcText;
  MatrixRole = o.MatrixRole;
  Origin = o.Origin;
  EditCondition = o.EditCondition;
  Alias = o.Alias;
  BaseOrigin = o.BaseOrigin;
  // Loaded from the catalogue for the previous RecordType; dropping it makes NestedDefinitions
  // load again for the new one.
  record_type_defs_.reset();
  if (o.nested_) {
    // The stored nested list is copied in depth, so the two fields never share one and each can
    // change or free its own.
    nested_ = std::make_unique<TORVSymbolDefs>();
    nested_->Assign(*o.nested_);
  } else {
    nested_.reset();
  }
}

// Gives the full catalogue path of the lookup, or an empty string when there is no lookup or it is
// a list lookup, which has no interface to load. A path without a library takes the owner's.
std::string TORVSymbolDef::LookupPath() const {
  if (Lookup.empty() || IsListLookup(Lookup)) return {};
  const std::string owner_library = owner_ ? owner_->GetLibraryName() : std::string();
  std::string library, object, method;
  SplitInterfacePath(Lookup, library, object, method);
  if (library.empty()) library = owner_library;
  std::string path = library + "." + object + "." + method;
  // With two or more dots the first part may be something inside the owner's library rather than a
  // library of its own. If no interface file exists for it, the owner's library goes in front:
  // "Sub.Obj.Get" in a field of "Lib" can become "Lib.Sub.Obj.Get".
  if (std::count(Lookup.begin(), Lookup.end(), '.') > 1 && !InterfaceFileExists(library))
    path = owner_library + "." + path;
  return path;
}

// Loads the lookup's definitions on the first call and keeps them; the field owns the result, so
// callers must not free it. Returns null when LookupPath is empty, and nothing is remembered then,
// so a later call tries again.
TORVSymbolDefs* TORVSymbolDef::GetLookupDefs() {
  if (!lookup_defs_) {
    const std::string path = LookupPath();
    if (path.empty()) return nullptr;
    lookup_defs_ = TORVSymbolDefs::CreateFromCatalog(path, 0, 1);
  }
  return lookup_defs_.get();
}

// A named RecordType takes precedence over the nested list stored in the field itself. The
// catalogue result is cached and owned by the field. When loading fails nothing is cached, and the
// error is thrown again with the field and type names, because the catalogue's own message cannot
// tell which field asked for it.
TORVSymbolDefs* TORVSymbolDef::NestedDefinitions() {
  if (TypeLetter != 'R') throw Exception("This field is not of RECORD TYPE");
  if (!RecordType.empty()) {
    if (!record_type_defs_) {
      try {
        record_type_defs_ = TORVSymbolDefs::CreateFromCatalog(RecordType, 1, 1);
      } catch (const Exception& e) {
        std::string type_name = owner_ ? owner_->GetTypeName() : std::string();
        throw Exception("Erro lendo estrutura do campo " + Name + " em " + type_name + ":" + e.Message());
      }
    }
    return record_type_defs_.get();
  }
  return CreateStoredNested();
}

// Creates an empty list when there is none, so the result is never null. Unlike NestedDefinitions,
// it does not test the type letter or RecordType.
TORVSymbolDefs* TORVSymbolDef::CreateStoredNested() {
  if (!nested_) nested_ = std::make_unique<TORVSymbolDefs>();
  return nested_.get();
}

void TORVSymbolDef::SetStoredNested(std::unique_ptr<TORVSymbolDefs> Defs) { nested_ = std::move(Defs); }

void TORVSymbolDef::SetCaption(std::string_view Value) {
  // A caption equal to the derived one is stored as empty. DisplayCaption then works it out from
  // Name on each call, so it follows a later rename or a change of the dictionary instead of being
  // frozen.
  if (AnsiCompareText(Value, DerivedCaption(Name)) == 0)
    Caption.clear();
  else
    Caption = GetMacroCaption(Value, 0);
}

void TORVSymbolDef::SetGroupName(std::string_view Value) {
  // Inside the program "no group" is an empty string; the ORV_NO_GROUP text exists only in stored
  // form, and SaveToStream puts it back for versions 3 to 8.
  GroupName = SameText(Value, ORV_NO_GROUP) ? std::string() : std::string(Value);
}

void TORVSymbolDef::SetTypeLetter(char Value) {
  TypeLetter = Value;
  if (Value == '+') Flags |= SYMBOL_AUTO_INC;
  // The letter helps decide the storage size, so the offsets of the fields behind this one must be
  // computed again.
  if (owner_) owner_->Rebuild();
}

void TORVSymbolDef::SetSize(uint16_t Value) {
  Size = Value;
  if (owner_) owner_->Rebuild();
}

void TORVSymbolDef::SetName(std::string_view Value) {
  Name = Value;
  // The owner's name index is keyed by the upper-cased name, so without a rebuild Find would still
  // answer to the old name and miss the new one.
  if (owner_) owner_->Rebuild();
}

// Reads one record in exactly the order SaveToStream writes it; version, form and DefsVersion
// decide which parts are present. It does not rebuild the owner, so the list that receives the
// record must do so after adding it.
void TORVSymbolDef::LoadFromStream(TStream* s, const TSymbolRecordForm& f) {
  const int v = f.Version;
  const bool full = !f.Compact;
  const int sh = ShortSelector(v), lg = LongSelector(v);
  // Records before version 3 begin with two bytes that are read and ignored; the writer fills them
  // with zero.
  if (v < 3) {
    uint8_t skip[2];
    s->ReadBuffer(skip, 2);
  }
  Name = ReadSizedString(s, sh);
  TypeLetter = static_cast<char>(ReadByte(s));
  Size = ReadWord(s);
  Flags = 0;
  if (full || v >= 36) Flags = v >= 24 ? ReadWord(s) : ReadByte(s);
  // The letter alone implies auto-increment. Setting the bit here covers compact records before
  // version 36, which store no flags at all.
  if (TypeLetter == '+') Flags |= SYMBOL_AUTO_INC;
  Decimals = ReadByte(s);
  if (full) {
    Label = ReadSizedString(s, sh);
    // Version 3 records can express the constraint as label text. It becomes a flag, and the label
    // is emptied so that the words are not shown as a label.
    if (v == 3 && Label == "NOT NULL") {
      Flags |= SYMBOL_NOT_NULL;
      Label.clear();
    }
  }
  if (v >= 3 && full) {
    if (v >= 9) {
      uint16_t g = ReadWord(s);
      GroupName.clear();
      // The word is the group's position in the block. It is read even when no groups were loaded,
      // to keep the stream in step; a position past the end, such as the 65535 written for "no
      // group", leaves the name empty.
      if (f.Groups && g < f.Groups->size()) SetGroupName((*f.Groups)[g]->Name);
    } else {
      SetGroupName(ReadSizedString(s, sh));
    }
    Lookup = ReadSizedString(s, lg);
    DefaultText = ReadSizedString(s, sh);
    EditFormat = ReadSizedString(s, sh);
    Validator = ReadSizedString(s, sh);
    Caption = ReadSizedString(s, sh);
  }
  // Sits outside the full-form test because compact records carry the record type as well.
  if (v >= 3) RecordType = NormaliseTypeName(ReadSizedString(s, sh), f.LibraryName);
  if (full) {
    if (v >= 21)
      Order = ReadWord(s);
    else if (v >= 4)
      Order = ReadByte(s);
    if (v >= 5) {
      LookupListText = ReadSizedString(s, sh);
      SourceExpression = ReadSizedString(s, lg);
      EditorKind = ReadByte(s);
    }
    if (v >= 12) {
      VisibleCondition = ReadSizedString(s, lg);
      EnabledCondition = ReadSizedString(s, lg);
    }
    if (v >= 18) {
      OptionLines = ReadSizedString(s, lg);
      LookupFields = ReadSizedString(s, lg);
    }
    if (v >= 19) CrosstabRole = ReadByte(s);
  }
  // Both forms carry the calculation text and the matrix role: a compact block
  // (method results, nested values) keeps its calculated fields.
  if (v >= 22) CalcText = ReadSizedString(s, lg);
  if (v >= 23) MatrixRole = ReadByte(s);
  nested_.reset();
  record_type_defs_.reset();
  if (v >= 35 && f.DefsVersion >= 2) {
    if (ReadByte(s) == 1) {
      // Each nested block goes one level deeper, and the limit is tested before anything is
      // allocated, so a block nested without end cannot exhaust the stack.
      if (f.Depth + 1 > TORVCustomSymbolDefs::kMaxDepth) BadBlock();
      auto nested = std::make_unique<TORVSymbolDefs>();
      // The nested list is a complete block with its own header and version. It is read without
      // groups and with definitions version 2, the same values SaveToStream passes.
      nested->LoadFromStream(s, true, false, 2, f.Depth + 1);
      nested_ = std::move(nested);
    }
  }
  Origin = (Flags & SYMBOL_HAS_ORIGIN) ? ReadSizedString(s, lg) : std::string();
  if (v >= 37) EditCondition = ReadSizedString(s, lg);
  if (v >= 38) Alias = ReadSizedString(s, lg);
}

void TORVSymbolDef::SaveToStream(TStream* s, const TSymbolRecordForm& f) const {
  const int v = f.Version;
  const bool full = !f.Compact;
  const int sh = ShortSelector(v), lg = LongSelector(v);
  // Works on a copy, since saving must not change the field. The origin bit is set from whether
  // Origin holds text, not from the stored Flags, because the reader relies on that bit alone to
  // know whether an origin text follows.
  uint16_t flags = Flags;
  if (TypeLetter == '+') flags |= SYMBOL_AUTO_INC;
  if (Origin.empty())
    flags &= ~SYMBOL_HAS_ORIGIN;
  else
    flags |= SYMBOL_HAS_ORIGIN;
  // What the reader will see: one byte of flags before version 24, none in the
  // compact form before 36; the origin follows only when its bit survives.
  const bool with_flags = full || v >= 36;
  if (!with_flags) flags = 0;
  if (v < 24) flags &= 0xFF;
  if (v < 3) WriteWord(s, 0);
  WriteSizedString(s, Name, sh);
  WriteByte(s, static_cast<uint8_t>(TypeLetter));
  WriteWord(s, Size);
  if (with_flags) {
    if (v >= 24)
      WriteWord(s, flags);
    else
      WriteByte(s, static_cast<uint8_t>(flags));
  }
  WriteByte(s, Decimals);
  if (full) WriteSizedString(s, Label, sh);
  if (v >= 3 && full) {
    if (v >= 9) {
      // Stays -1 when the field has no group or its group is not in the list; the cast writes it
      // as 65535.
      int g = -1;
      if (f.Groups && !GroupName.empty()) {
        for (size_t i = 0; i < f.Groups->size(); ++i)
          if (SameText((*f.Groups)[i]->Name, GroupName)) {
            g = static_cast<int>(i);
            break;
          }
      }
      WriteWord(s, static_cast<uint16_t>(g));
    } else {
      WriteSizedString(s, GroupName.empty() ? std::string(ORV_NO_GROUP) : GroupName, sh);
    }
    WriteSizedString(s, Lookup, lg);
    WriteSizedString(s, DefaultText, sh);
    WriteSizedString(s, EditFormat, sh);
    WriteSizedString(s, Validator, sh);
    WriteSizedString(s, Caption, sh);
  }
  if (v >= 3) WriteSizedString(s, RecordType, sh);
  if (full) {
    if (v >= 21)
      WriteWord(s, static_cast<uint16_t>(Order));
    else if (v >= 4)
      WriteByte(s, static_cast<uint8_t>(Order));
    if (v >= 5) {
      WriteSizedString(s, LookupListText, sh);
      WriteSizedString(s, SourceExpression, lg);
      WriteByte(s, EditorKind);
    }
    if (v >= 12) {
      WriteSizedString(s, VisibleCondition, lg);
      WriteSizedString(s, EnabledCondition, lg);
    }
    if (v >= 18) {
      WriteSizedString(s, OptionLines, lg);
      WriteSizedString(s, LookupFields, lg);
    }
    if (v >= 19) WriteByte(s, CrosstabRole);
  }
  if (v >= 22) WriteSizedString(s, CalcText, lg);
  if (v >= 23) WriteByte(s, MatrixRole);
  if (v >= 35 && f.DefsVersion >= 2) {
    // A field with a RecordType takes its structure from the catalogue, so its stored nested list
    // is left out and only a 0 byte is written.
    bool with_nested = nested_ && RecordType.empty();
    WriteByte(s, with_nested ? 1 : 0);
    // Does not ask for the current version, so the nested block keeps its own, which its header
    // records and which may differ from the outer one.
    if (with_nested) nested_->SaveToStream(s, f.Compact, false, 2, false);
  }
  if (flags & SYMBOL_HAS_ORIGIN) WriteSizedString(s, Origin, lg);
  if (v >= 37) WriteSizedString(s, EditCondition, lg);
  // A field without an alias is stored with its name in that place, so after loading its Alias
  // equals its Name.
  if (v >= 38) WriteSizedString(s, Alias.empty() ? Name : Alias, lg);
}

// --- the list ------------------------------------------------------------------------

TORVCustomSymbolDefs::TORVCustomSymbolDefs() : index_(50) { index_.DuplicatePolicy = THashList::hdIgnore; }

TORVCustomSymbolDefs::TORVCustomSymbolDefs(uint8_t TypeByte_) : TORVCustomSymbolDefs() { TypeByte = TypeByte_; }

TORVCustomSymbolDefs::~TORVCustomSymbolDefs() = default;

// Negative indexes are refused before the cast to size_t. The list keeps ownership of the field
// returned.
TORVSymbolDef* TORVCustomSymbolDefs::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
  return items_[static_cast<size_t>(Index)].get();
}

// Keys are upper-cased here just as in Append and Rebuild; all three must agree or names stop
// being found. Returns null for an unknown name, where SymbolByName throws.
TORVSymbolDef* TORVCustomSymbolDefs::Find(std::string_view Name) const {
  return index_.Find(AnsiUpperCase(Name));
}

int TORVCustomSymbolDefs::IndexOf(std::string_view Name) const {
  TORVSymbolDef* d = Find(Name);
  return d ? d->index_ : -1;
}

TORVSymbolDef* TORVCustomSymbolDefs::SymbolByName(std::string_view Name) const {
  TORVSymbolDef* d = Find(Name);
  if (!d) throw Exception("S\xEDmbolo " + std::string(Name) + " n\xE3o encontrado");
  return d;
}

// Takes ownership and places the field at the end without a full Rebuild, as nothing before it
// moves. The offset is the previous field's offset plus its size: after a field at 4 that takes 10
// bytes, the new one starts at 14.
TORVSymbolDef* TORVCustomSymbolDefs::Append(std::unique_ptr<TORVSymbolDef> d) {
  d->owner_ = this;
  d->index_ = Count();
  d->offset_ = items_.empty() ? 0 : items_.back()->offset_ + items_.back()->StorageSize();
  std::string key = AnsiUpperCase(d->Name);
  // A repeated name stays in the list but not in the index: the field is reachable by position,
  // while Find keeps returning the earlier one.
  if (!index_.Exists(key)) index_.Add(key, d.get());
  items_.push_back(std::move(d));
  return items_.back().get();
}

TORVSymbolDef* TORVCustomSymbolDefs::AddSymbol(std::string_view Name) {
  auto d = std::make_unique<TORVSymbolDef>(this);
  // Set directly rather than through SetName, which would rebuild the owner before the field is
  // part of it.
  d->Name = Name;
  return Append(std::move(d));
}

TORVSymbolDef* TORVCustomSymbolDefs::AddCopy(const TORVSymbolDef& Other) {
  auto d = std::make_unique<TORVSymbolDef>(this);
  d->Assign(Other, true);
  return Append(std::move(d));
}

void TORVCustomSymbolDefs::Delete(int Index) {
  // Called for its range check alone, so that a bad index throws before erase, where it would be
  // undefined behaviour.
  GetItem(Index);
  items_.erase(items_.begin() + Index);
  // Later fields move down one place, and the name index still points to the freed field until
  // this runs.
  Rebuild();
}

void TORVCustomSymbolDefs::Remove(std::string_view Name) { Delete(SymbolByName(Name)->GetIndex()); }

TORVGroupDef* TORVCustomSymbolDefs::GroupByName(std::string_view Name) const {
  TORVGroupDef* g = FindGroup(Name);
  if (!g) throw EORVDefinitionError("Group " + std::string(Name) + " not found in " + GetTypeName());
  return g;
}

// Does not look for an existing group of that name; with duplicates, searches return the first.
TORVGroupDef* TORVCustomSymbolDefs::AddGroup(std::string_view Name) {
  groups_.push_back(std::make_unique<TORVGroupDef>());
  groups_.back()->Name = Name;
  return groups_.back().get();
}

// Compares without regard to case. Records from version 9 on refer to groups by this position, so
// the order of groups matters within a stored block.
int TORVCustomSymbolDefs::GroupIndexOf(std::string_view Name) const {
  for (size_t i = 0; i < groups_.size(); ++i)
    if (SameText(groups_[i]->Name, Name)) return static_cast<int>(i);
  return -1;
}

TORVGroupDef* TORVCustomSymbolDefs::FindGroup(std::string_view Name) const {
  int i = GroupIndexOf(Name);
  return i < 0 ? nullptr : groups_[static_cast<size_t>(i)].get();
}

TORVGroupDef* TORVCustomSymbolDefs::AddGroupCopy(const TORVGroupDef& Group) {
  groups_.push_back(std::make_unique<TORVGroupDef>(Group));
  return groups_.back().get();
}

// Adds the field to the list but leaves its index, offset and name entry unset, so a caller
// reading several fields must finish with Rebuild before using them.
TORVSymbolDef* TORVCustomSymbolDefs::ReadSymbol(TStream* Stream, const TSymbolRecordForm& Form) {
  auto d = std::make_unique<TORVSymbolDef>(this);
  d->LoadFromStream(Stream, Form);
  items_.push_back(std::move(d));
  return items_.back().get();
}

void TORVCustomSymbolDefs::Clear() {
  items_.clear();
  groups_.clear();
  Rebuild();
}

void TORVCustomSymbolDefs::Assign(const TORVCustomSymbolDefs& o) {
  // Copying onto itself would clear the lists before reading from them.
  if (this == &o) return;
  LibraryName = o.GetLibraryName();
  TypeName = o.GetTypeName();
  Kind = static_cast<int16_t>(o.GetKind());
  MethodType = static_cast<int16_t>(o.GetMethodType());
  Caption = o.GetCaption();
  TypeByte = o.GetTypeByte();
  FormatVersion = o.FormatVersion;
  Compact = o.Compact;
  groups_.clear();
  for (const auto& g : o.groups_) groups_.push_back(std::make_unique<TORVGroupDef>(*g));
  items_.clear();
  for (const auto& d : o.items_) {
    // Each copy is created with this list as owner, so its lookups use this list's library and its
    // setters rebuild this list.
    items_.push_back(std::make_unique<TORVSymbolDef>(this));
    items_.back()->Assign(*d, true);
  }
  Rebuild();
}

// Restores what the rest of the class relies on: each field knows its owner and position, offsets
// run without gaps, and the index finds the first field of each name. Fields of 4, 10 and 2 bytes
// get offsets 0, 4 and 14. It must run after any change to the order, names or sizes of fields.
void TORVCustomSymbolDefs::Rebuild() {
  int32_t offset = 0;
  index_.SetCapacity(items_.empty() ? 50 : Count());
  index_.Clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    TORVSymbolDef* d = items_[i].get();
    d->owner_ = this;
    d->index_ = static_cast<int32_t>(i);
    d->offset_ = offset;
    offset += d->StorageSize();
    std::string key = AnsiUpperCase(d->Name);
    if (index_.Exists(key)) {
      // The first field keeps the name.
      WriteLog(1, "Detected duplicated item " + d->Name + " in " + GetTypeName(), "ORVINTERFACES");
      continue;
    }
    index_.Add(key, d);
  }
}

// Reads the header into local variables first, so an error there, or the early return, leaves the
// present content untouched. WithGroups and DefsVersion are not recorded in the block, so the
// caller must pass the values it was saved with.
bool TORVCustomSymbolDefs::LoadFromStream(TStream* s, bool Forced, bool WithGroups, int DefsVersion, int Depth) {
  if (Depth > kMaxDepth) BadBlock();
  bool compact = ReadByte(s) == 1;
  std::string library = ReadSizedString(s, 2);
  std::string type_name = NormaliseTypeName(ReadSizedString(s, 2), library);
  int16_t kind = static_cast<int16_t>(ReadWord(s));
  int16_t version = static_cast<int16_t>(ReadWord(s));
  if (version == 0) version = 25;
  uint8_t type_byte = ReadByte(s);
  // Unless Forced, a filled list whose library, kind and type byte agree is kept. The result is
  // false and the stream stands just after the type byte, with the groups and records unread.
  if (!Forced && Count() > 0 && SameText(library, GetLibraryName()) && kind == GetKind() &&
      type_byte == GetTypeByte())
    return false;

  items_.clear();
  groups_.clear();
  Compact = compact;
  LibraryName = library;
  TypeName = type_name;
  Kind = kind;
  FormatVersion = version;
  TypeByte = type_byte;
  // Runs on an exception too, so when a record fails halfway, the fields already read still have
  // valid positions and the index holds no pointers to the freed ones.
  TScopeExit rebuild([this] { Rebuild(); });
  if (WithGroups) {
    int32_t n = ReadInt(s);
    if (n < 0) BadBlock();
    for (int32_t i = 0; i < n; ++i) {
      // Tested at items 0, 50, 100 and so on, so a false count is caught once the stream is used
      // up, without asking for the position at every item.
      if (i % 50 == 0 && s->Position() >= s->Size()) BadBlock();
      groups_.push_back(std::make_unique<TORVGroupDef>());
      groups_.back()->LoadFromStream(s, version, DefsVersion);
    }
  }
  int32_t n = ReadInt(s);
  if (n < 0) BadBlock();
  TSymbolRecordForm form;
  form.Version = version;
  form.Compact = compact;
  form.DefsVersion = DefsVersion;
  form.LibraryName = library;
  // Null when the caller did not ask for groups; the fields then still read their group position
  // but end up without a group name.
  form.Groups = WithGroups ? &groups_ : nullptr;
  form.Depth = Depth;
  for (int32_t i = 0; i < n; ++i) {
    if (i % 50 == 0 && s->Position() >= s->Size()) BadBlock();
    auto d = std::make_unique<TORVSymbolDef>(this);
    d->LoadFromStream(s, form);
    items_.push_back(std::move(d));
  }
  return true;
}

// The parts go out in the order LoadFromStream expects, with groups before fields because the
// field records refer to them by position. SetCurrentVersion changes FormatVersion in this object
// for good, not just for this block.
void TORVCustomSymbolDefs::SaveToStream(TStream* s, bool Compact_, bool WithGroups, int DefsVersion,
                                        bool SetCurrentVersion) {
  if (SetCurrentVersion) FormatVersion = ORV_FORMAT_VERSION;
  // A version of 0 is written to the header as 0, while the records use the layout of 25, just as
  // the reader takes it.
  int version = FormatVersion == 0 ? 25 : FormatVersion;
  WriteByte(s, Compact_ ? 1 : 0);
  WriteSizedString(s, GetLibraryName(), 2);
  WriteSizedString(s, GetTypeName(), 2);
  WriteWord(s, static_cast<uint16_t>(GetKind()));
  WriteWord(s, static_cast<uint16_t>(FormatVersion));
  WriteByte(s, GetTypeByte());
  if (WithGroups) {
    WriteInt(s, GroupCount());
    for (const auto& g : groups_) g->SaveToStream(s, version, DefsVersion);
  }
  WriteInt(s, Count());
  TSymbolRecordForm form;
  form.Version = version;
  form.Compact = Compact_;
  form.DefsVersion = DefsVersion;
  form.LibraryName = GetLibraryName();
  form.Groups = WithGroups ? &groups_ : nullptr;
  for (const auto& d : items_) d->SaveToStream(s, form);
}
