/*
 * Puts a reference-counted data interface over a recordset, so that callers can read, write,
 * order, filter, copy and join its rows. Reads by index or by name go through ReadValue, which
 * answers for the row the recordset's cursor stands on, so First, Next, GotoBookmark, Locate,
 * AppendFrom and Join all affect what the next read returns. A new row is built by Append, then
 * SetValue per field, then PostNew. Nested recordsets and blob streams are handed out in retained
 * adapters that are given a reference to the adapter they came from.
 */
#include "server/common/recordset/orvRecordsetImpl.h"

#include <memory>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "server/common/base/dmimgman.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

IInterface* AsUnknown(IorvWriteData* Data) { return static_cast<IInterface*>(Data); }

// The type letter, size and decimals of a host type code; false for a code
// that has no letter.
bool LetterOfTypeCode(TFieldTypeCode Code, char& Letter, int& Size, int& Decimals) {
  using enum TFieldTypeCode;
  // Decimals is set for every code, but Letter and Size keep the caller's values when the result
  // is false. A String also keeps the caller's Size, while the other known codes set it to 0.
  Decimals = 0;
  switch (Code) {
    case String: Letter = 'A'; return true;
    case Integer: Letter = 'N'; Size = 0; return true;
    case Boolean: Letter = 'B'; Size = 0; return true;
    case Float: Letter = 'N'; Size = 0; Decimals = 8; return true;
    case Date:
    case DateTime: Letter = 'D'; Size = 0; return true;
    case Blob: Letter = 'I'; Size = 0; return true;
    // Letter 'A' with size 0 is the combination ReadValue hands out as a stream, so a String given
    // size 0 is read the same way as a Memo.
    case Memo: Letter = 'A'; Size = 0; return true;
    default: return false;
  }
}

}  // namespace

std::vector<std::string> SplitFieldNames(const std::string& Fields) {
  return SplitNameList(Fields, ';', TNameTrim::LeadingBlanksOnly);
}

// With Owns true the adapter deletes the recordset in its destructor. Callers holding it in a
// unique_ptr therefore release that pointer only after this call has returned, so the recordset
// has exactly one owner even if the call throws.
ComPtr<IorvWriteData> RecordsetData(TorvRecordset* Recordset, bool Owns) {
  return ComPtr<IorvWriteData>(new TorvRecordsetAdapter(Recordset, Owns));
}

// --- construction --------------------------------------------------------------------

TorvRecordsetAdapter::TorvRecordsetAdapter(TorvRecordset* Recordset, bool Owns) : recordset_(Recordset), owns_(Owns) {
  // Wrapping changes the recordset itself: it is switched to append-only and its cursor goes to
  // the first row, so a position held before is lost.
  recordset_->SetAppendOnly(true);
  recordset_->First();
  recordset_->Resync();
}

TorvRecordsetAdapter::~TorvRecordsetAdapter() { FreeRecordset(); }

// Clearing owns_ makes a second call do nothing, which matters because the destructor calls this
// too. After an owned recordset is freed, no method that uses recordset_ may be called.
void TorvRecordsetAdapter::FreeRecordset() {
  if (owns_) delete recordset_;
  owns_ = false;
}

HRESULT TorvRecordsetAdapter::NewStream(void** obj) {
  // A fresh stream over the stream form as it is now.
  auto* text = new TStringStream(StreamForm());
  auto* stream = static_cast<IStream*>(new TorvStreamAdapter(text, true));
  // This reference belongs to the caller, who must release the stream.
  stream->AddRef();
  *obj = stream;
  return S_OK;
}

std::string TorvRecordsetAdapter::StreamForm() { return recordset_->SaveToString(); }

// Writes the definitions along with the rows, where the base adapter's stream form uses plain
// SaveToString.
std::string TorvRetainedRecordsetAdapter::StreamForm() {
  std::string text;
  Recordset()->SaveToStringWithDefinitions(text);
  return text;
}

// --- reading -------------------------------------------------------------------------

int TorvRecordsetAdapter::FieldCount() { return recordset_->FieldCount(); }

int TorvRecordsetAdapter::FieldType(int index) {
  const TORVSymbolDef* d = recordset_->FieldDef(index);
  // Letter, size and decimals are all passed because the letter alone is ambiguous: Integer and
  // Float share 'N', and String and Memo share 'A'.
  return static_cast<int>(FieldTypeCodeOfLetter(d->TypeLetter, d->Size, d->Decimals));
}

ComPtr<IorvData> TorvRecordsetAdapter::GetDataField(const std::string& name) {
  int i = recordset_->FieldIndex(name);
  // The index is tested first, so FieldInfo is not asked about a negative one. A field that exists
  // but is not of letter 'R' gets the same error as a missing one.
  if (i < 0 || recordset_->FieldInfo(i).Letter != 'R')
    throw Exception("Field " + name + " not found on recordset " + recordset_->StructureName() +
                    " or is not a recordset");
  auto nested = recordset_->NestedRecordset(name);
  ComPtr<IorvWriteData> data(new TorvRetainedRecordsetAdapter(ComPtr<IInterface>(AsUnknown(this)), true, nested.get()));
  // Ownership passes to the adapter only once it exists; if its creation throws, the unique_ptr
  // still frees the nested recordset.
  nested.release();
  return ComPtr<IorvData>(data);
}

// Tries three cases in order: a nested recordset, an unsized text or blob field, then a plain
// value. The first two return an interface before the null test is reached, so only plain fields
// can come back as Null.
Variant TorvRecordsetAdapter::ReadValue(int index) {
  const TORVSymbolDef* d = recordset_->FieldDef(index);  // raises for a bad index
  const std::string& name = d->Name;
  const TorvFieldInfo& f = recordset_->FieldInfo(index);
  if (f.Letter == 'R') {
    auto nested = recordset_->NestedRecordset(name);
    ComPtr<IorvWriteData> data(
        new TorvRetainedRecordsetAdapter(ComPtr<IInterface>(AsUnknown(this)), true, nested.get()));
    nested.release();
    return Variant(ComPtr<IInterface>(AsUnknown(data.get())));
  }
  if ((f.Letter == 'A' || f.Letter == 'I') && f.Size == 0) {
    std::unique_ptr<TStream> stream = recordset_->GetBlobStream(name, false);
    // A field without a stored stream gets an empty one, so the caller can read it without testing
    // for null.
    if (!stream) stream = std::make_unique<TorvBufferedTempStream>(8192);
    ComPtr<IStream> value(new TorvRetainedStreamAdapter(ComPtr<IInterface>(AsUnknown(this)), stream.get()));
    stream.release();
    return Variant(ComPtr<IInterface>(value));
  }
  if (recordset_->IsFieldNull(index)) return Variant::Null();
  return recordset_->DataToVariant(recordset_->FieldBytes(index), index);
}

Variant TorvRecordsetAdapter::GetValue(int index) { return ReadValue(index); }

// A reading error raised again with the field and the data set named.
std::string TorvRecordsetAdapter::ReadErrorText(const std::string& name, const std::string& message) {
  // Field Qty of structure Stock with the message "bad value" gives "Error reading field Qty:bad
  // value of Stock".
  return "Error reading field " + name + ":" + message + " of " + recordset_->StructureName();
}

Variant TorvRecordsetAdapter::ReadValueByName(const std::string& name) {
  // An unknown name yields a negative index, which ReadValue turns into an exception through
  // FieldDef.
  return ReadValue(recordset_->FieldIndex(name));
}

Variant TorvRecordsetAdapter::GetValueByName(const std::string& name) {
  try {
    return ReadValueByName(name);
  } catch (Exception& e) {
    // The message is changed in place and the same object rethrown, so handlers further out still
    // see the original exception type.
    e.SetMessage(ReadErrorText(name, e.Message()));
    throw;
  } catch (const std::exception& e) {
    throw Exception(ReadErrorText(name, e.what()));
  }
}

std::string TorvRecordsetAdapter::GetText(const std::string& name) {
  try {
    // Calls ReadValueByName and not GetValueByName, because the handlers below add the field and
    // data set themselves and the text would otherwise be wrapped twice.
    Variant v = ReadValueByName(name);
    switch (v.Type()) {
      case VarType::Empty:
      // Null becomes an empty string, so a caller who must tell it from empty text has to use
      // GetValueByName.
      case VarType::Null: return {};
      case VarType::Interface: return ReadIStreamText(v.AsInterface().get());
      case VarType::Float: return FloatToStr(v.AsFloat());
      case VarType::Currency: return FloatToStr(v.AsFloat());
      default: return VarToStr(v);
    }
  } catch (Exception& e) {
    e.SetMessage(ReadErrorText(name, e.Message()));
    throw;
  } catch (const std::exception& e) {
    throw Exception(ReadErrorText(name, e.what()));
  }
}

void TorvRecordsetAdapter::First() { recordset_->First(); }

// The bookmark is the record number as decimal text, for example "12", and GotoBookmark parses it
// back. It marks a position and carries nothing that identifies the row's contents.
std::string TorvRecordsetAdapter::GetBookmark() { return IntToStr(recordset_->RecNo()); }

void TorvRecordsetAdapter::GotoBookmark(const std::string& bookmark) { recordset_->SetRecNo(StrToInt(bookmark)); }

std::string TorvRecordsetAdapter::FieldName(int index) { return recordset_->FieldDef(index)->Name; }

int TorvRecordsetAdapter::FieldIndex(const std::string& name) { return recordset_->FieldIndex(name); }

bool TorvRecordsetAdapter::Eof() { return recordset_->Eof(); }

void TorvRecordsetAdapter::Next() { recordset_->Next(); }

int TorvRecordsetAdapter::FieldSize(int index) {
  const TORVSymbolDef* d = recordset_->FieldDef(index);
  // Join starts from this value when it defines its result columns, so the declared length of a
  // text column carries over.
  return d->TypeLetter == 'A' ? d->Size : 0;
}

bool TorvRecordsetAdapter::IsDataField(int index) { return recordset_->FieldDef(index)->TypeLetter == 'R'; }

int TorvRecordsetAdapter::RecordCount() { return recordset_->RecordCount(); }

std::string TorvRecordsetAdapter::GetName() { return recordset_->StructureName(); }

// Includes the definitions, unlike the recordset's own method of the same name, which the base
// StreamForm uses.
std::string TorvRecordsetAdapter::SaveToString() {
  std::string text;
  recordset_->SaveToStringWithDefinitions(text);
  return text;
}

// --- writing -------------------------------------------------------------------------

void TorvRecordsetAdapter::SetValueByName(const std::string& name, const Variant& value) {
  recordset_->SetFieldValue(name, value);
}

void TorvRecordsetAdapter::SetValue(int index, const Variant& value) { recordset_->SetFieldVariant(index, value); }

void TorvRecordsetAdapter::Append() { recordset_->Append(); }

void TorvRecordsetAdapter::Post() {
  // Temporary indexes go before the rows change, here as in Delete and PostNew. Locate requests
  // its search index on each call, so nothing has to be rebuilt here.
  recordset_->DropTemporaryIndexes();
  recordset_->Post();
}

void TorvRecordsetAdapter::Delete() {
  recordset_->DropTemporaryIndexes();
  recordset_->Delete();
}

// Completes a row begun with Append; AppendFrom and Join both end each new row this way.
void TorvRecordsetAdapter::PostNew() {
  recordset_->DropTemporaryIndexes();
  recordset_->PostAppended();
}

void TorvRecordsetAdapter::Clear() { recordset_->Clear(); }

// Fields are matched by name once, before the row loop. With Id, Name, Note here and Name, Id in
// the source, the pairs are (0,1) and (1,0), and Note is not set in the new rows. The source is
// read from its first row and left at its end.
void TorvRecordsetAdapter::AppendFrom(IorvData* source) {
  std::vector<std::pair<int, int>> pairs;  // (this field, source field)
  for (int i = 0; i < recordset_->FieldCount(); ++i) {
    int j = source->FieldIndex(recordset_->FieldDef(i)->Name);
    if (j >= 0) pairs.emplace_back(i, j);
  }
  for (source->First(); !source->Eof(); source->Next()) {
    Append();
    for (const auto& [mine, theirs] : pairs) SetValue(mine, source->GetValue(theirs));
    PostNew();
  }
  First();
}

ComPtr<IorvWriteData> TorvRecordsetAdapter::AppendData(IorvData* source) {
  AppendFrom(source);
  return ComPtr<IorvWriteData>(Self());
}

void TorvRecordsetAdapter::LoadFromStream(IInterface* source) {
  // A null source leaves the recordset as it is, without an error.
  if (!source) return;
  if (auto standard = Supports<IStream>(ComPtr<IInterface>(source))) {
    TorvIStream s(standard.get());
    recordset_->LoadFromStream(&s, true);
  }
  if (auto maker = Supports<COM::IStream>(ComPtr<IInterface>(source))) {
    IStreamAdapter s(maker.get());
    recordset_->LoadFromStream(&s, true);
  }
}

ComPtr<IorvWriteData> TorvRecordsetAdapter::Clone() {
  auto copy = std::make_unique<TorvRecordset>(std::string(), std::string(), 0, recordset_->IsInput());
  copy->Assign(recordset_, false, true);
  ComPtr<IorvWriteData> data = RecordsetData(copy.get(), true);
  copy.release();
  return data;
}

// Unlike Clone, the copy is given a reference to this adapter, and Assign is called with a
// different first flag, so the two are not interchangeable.
ComPtr<IorvData> TorvRecordsetAdapter::CloneData() {
  auto copy = std::make_unique<TorvRecordset>(std::string(), std::string(), 0, recordset_->IsInput());
  copy->Assign(recordset_, true, true);
  ComPtr<IorvWriteData> data(new TorvRetainedRecordsetAdapter(ComPtr<IInterface>(AsUnknown(this)), true, copy.get()));
  copy.release();
  return ComPtr<IorvData>(data);
}

// --- ordering, filters, grouping, calculated fields ------------------------------------

void TorvRecordsetAdapter::SetOrder(const std::string& fields) { recordset_->Order(SplitFieldNames(fields), true); }

void TorvRecordsetAdapter::SetGroup(const std::string& fields) { recordset_->GroupBy(true, SplitFieldNames(fields)); }

bool TorvRecordsetAdapter::Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values,
                                  int option) {
  // The index is requested for the same field list just before the search. Values correspond to
  // fields by position. Join relies on a hit leaving the cursor on the matching row.
  recordset_->GetSearchIndex(fields, true);
  return recordset_->Locate(fields, true, option, values);
}

void TorvRecordsetAdapter::SetFilter(const std::string& expression) {
  filter_ = expression;
  recordset_->Filter(expression, true);
}

// Filters this recordset and returns this same adapter for chaining, as OrderBy and GroupBy do, so
// the caller does not get a separate copy. Unlike SetFilter, it does not record the expression in
// filter_.
ComPtr<IorvWriteData> TorvRecordsetAdapter::Where(const std::string& expression) {
  recordset_->Filter(expression, false);
  return ComPtr<IorvWriteData>(Self());
}

ComPtr<IorvWriteData> TorvRecordsetAdapter::OrderBy(const std::string& fields) {
  SetOrder(fields);
  return ComPtr<IorvWriteData>(Self());
}

ComPtr<IorvWriteData> TorvRecordsetAdapter::GroupBy(const std::string& fields) {
  SetGroup(fields);
  return ComPtr<IorvWriteData>(Self());
}

void TorvRecordsetAdapter::AddField(const std::string& name, const std::string& expression, int size,
                                    int type_code) {
  char letter = 0;
  int decimals = 0;
  // Only the low seven bits select the type, so 130 is looked up as 2, while the error text shows
  // the code as passed. The caller's size survives only for String.
  if (!LetterOfTypeCode(FieldTypeCode(type_code & 0x7F), letter, size, decimals))
    throw Exception("Unsupported field type " + IntToStr(type_code));
  TORVSymbolDef field;
  field.Name = name;
  field.CalcText = expression;
  field.TypeLetter = letter;
  field.Size = static_cast<uint16_t>(size);
  field.Decimals = static_cast<uint8_t>(decimals);
  recordset_->AddCalculatedField(field);
}

// --- join ----------------------------------------------------------------------------

ComPtr<IorvWriteData> TorvRecordsetAdapter::Join(IorvWriteData* other, const std::string& left_fields,
                                                 bool inner_only, const std::string& right_fields) {
  // Builds a new recordset holding the columns of both sides, this one's first. Each row here is
  // matched by one Locate on the other side, so it produces at most one result row even if several
  // rows there share the key.
  const std::vector<std::string> left = SplitFieldNames(left_fields);
  const std::vector<std::string> right = SplitFieldNames(right_fields);
  if (left.size() != right.size()) throw Exception("Left and Right join fields must have the same length");

  IorvWriteData* sources[2] = {Self(), other};
  std::vector<std::string> columns;
  // The prefix records the side: Id on both sides gives "0.Id" and "1.Id", so each is later looked
  // up in its own source.
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < sources[s]->FieldCount(); ++i) columns.push_back(IntToStr(s) + "." + sources[s]->FieldName(i));

  TJoinMapArray joins(left.size());
  for (size_t k = 0; k < left.size(); ++k) {
    joins[k].Left = {sources[0], sources[0]->FieldIndex(left[k]), {}};
    joins[k].Right = {sources[1], sources[1]->FieldIndex(right[k]), {}};
  }

  TSelectMapArray select;
  std::vector<int> columnSource;
  for (const std::string& column : columns) {
    // Splitting at the first dot keeps dots inside a field name: "1.a.b" is field "a.b" of source
    // 1.
    size_t dot = column.find('.');
    std::string name = dot == std::string::npos ? column : column.substr(dot + 1);
    int source = -1, index = -1;
    if (dot != std::string::npos) {
      int n = StrToIntDef(column.substr(0, dot), -1);
      if (n == 0 || n == 1) {
        source = n;
        index = sources[n]->FieldIndex(name);
      }
    } else {
      for (int s = 0; s < 2 && index < 0; ++s)
        if ((index = sources[s]->FieldIndex(name)) >= 0) source = s;
    }
    if (source < 0 || index < 0) throw Exception("Error in MergeJoin. Field " + name + " not found");
    select.push_back({sources[source], index});
    // Entry c of columnSource, entry c of select and field c of the result describe the same
    // column; the copy loop depends on this order.
    columnSource.push_back(source);
  }

  auto defs = std::make_unique<TORVSymbolDefs>();
  for (const TSelectMap& column : select) {
    std::string name = column.Data->FieldName(column.FieldIndex);
    int same = 0;
    for (int i = 0; i < defs->Count(); ++i)
      if (SameText(defs->GetItem(i)->Name, name)) ++same;
    std::string unique = name;
    // Repeated names get a number: a second Id becomes Id_1, or Id_2 if Id_1 is already taken. A
    // name not seen before skips the loop.
    for (int n = same; n > 0 && defs->IndexOf(unique) >= 0; ++n) unique = name + "_" + IntToStr(n);
    TORVSymbolDef* d = defs->AddSymbol(unique);
    char letter = 0;
    int size = column.Data->FieldSize(column.FieldIndex), decimals = 0;
    // The definition is rebuilt from the type code and not copied, so a column reporting Float
    // gets 8 decimals whatever its source declares.
    if (LetterOfTypeCode(FieldTypeCode(column.Data->FieldType(column.FieldIndex)), letter, size, decimals)) {
      d->TypeLetter = letter;
      d->Size = static_cast<uint16_t>(size);
      d->Decimals = static_cast<uint8_t>(decimals);
    } else {
      // The column is still added, which keeps later columns at the positions select expects.
      d->TypeLetter = 0;
    }
  }
  defs->Rebuild();
  auto result = std::make_unique<TorvRecordset>();
  result->SetDefinitions(std::move(defs));
  ComPtr<IorvWriteData> out = RecordsetData(result.get(), true);
  result.release();

  std::vector<std::string> rightNames = right;
  std::vector<Variant> values(joins.size());
  for (First(); !Eof(); Next()) {
    // The key values come from the current row here, in the order of the field lists.
    for (size_t k = 0; k < joins.size(); ++k) values[k] = joins[k].Left.Value = GetValue(joins[k].Left.FieldIndex);
    bool found = other->Locate(rightNames, values, -1);
    // An inner join drops an unmatched row. Otherwise the row is kept, and the test below leaves
    // its right-hand columns unset, since the other cursor is not on a matching row.
    if (!found && inner_only) continue;
    out->Append();
    for (size_t c = 0; c < select.size(); ++c) {
      if (columnSource[c] == 1 && !found) continue;
      out->SetValue(static_cast<int>(c), select[c].Data->GetValue(select[c].FieldIndex));
    }
    out->PostNew();
  }
  // Neither source cursor is put back: this one is at its end and the other is wherever the last
  // search left it.
  return out;
}

// Both key columns stay in the result, so joining two sides on Id normally gives Id and Id_1.
ComPtr<IorvWriteData> TorvRecordsetAdapter::JoinOn(IorvWriteData* other, const std::string& fields, bool inner_only) {
  return Join(other, fields, inner_only, fields);
}

// --- field attributes ----------------------------------------------------------------

std::string TorvRecordsetAdapter::GetEditCondition(int index) { return recordset_->FieldDef(index)->EditCondition; }

std::string TorvRecordsetAdapter::GetCaption(int index) { return recordset_->FieldDef(index)->DisplayCaption(); }

int TorvRecordsetAdapter::GetFlags(int index) { return recordset_->FieldDef(index)->Flags; }

int TorvRecordsetAdapter::GetCrosstabRole(int index) { return recordset_->FieldDef(index)->CrosstabRole; }

int TorvRecordsetAdapter::GetMatrixRole(int index) { return recordset_->FieldDef(index)->MatrixRole; }
