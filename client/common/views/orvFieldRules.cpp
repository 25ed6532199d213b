/*
 * Carries the rules of the symbol definitions onto the fields of a view, fills in defaults and
 * checks a record before it is posted. ApplyFieldRulesTo stores the validator text in
 * CustomConstraint, and CheckBeforePost later hands it to RunFieldValidator, which builds the
 * arguments and calls the library through CallFieldValidator. A failed check leaves by exception,
 * so the steps after it do not run. Defaults work differently: an error there is shown to the user
 * and the next field follows.
 */
#include "client/common/views/orvFieldRules.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "client/common/core/Yostrel.h"
#include "client/common/views/orvDefaults.h"
#include "server/common/base/COM.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

TORVSymbolDef* SymbolOf(TorvCustomMethodView* View, TField* Field) {
  // Calculated columns are numbered like any other symbol (index + 1).
  const int32_t i = Field->FieldNo() - 1;
  // Null for a field without a number or beyond the view's definitions; callers then skip the
  // rules or leave the information blank.
  if (i < 0 || i >= View->ViewFieldCount()) return nullptr;
  return View->ViewFieldDef(i);
}

}  // namespace

void ApplyFieldRulesTo(TorvCustomMethodView* View) {
  for (int32_t k = 0; k < View->FieldCount(); ++k) {
    TField* f = View->Fields(k);
    if (f->Calculated()) continue;
    TORVSymbolDef* d = SymbolOf(View, f);
    if (!d) continue;
    // Size has a meaning here for text fields only; numeric ones get Precision further down.
    if (f->DataType() == TFieldType::ftString) f->SetSize(d->Size);
    f->Visible = (d->Flags & 0x01) != 0;
    f->SetDisplayLabel(d->DisplayCaption());
    f->Required = (d->Flags & 0x10) != 0;
    f->DefaultExpression = d->DefaultText;
    f->CustomConstraint = d->Validator;
    f->ConstraintErrorMessage = "Erro de valida\xE7\xE3o";
    if (!d->CalcText.empty()) f->ReadOnly = true;
    const std::string& format = d->EditFormat;
    if (f->IsNumeric()) {
      // A format in the definition wins. Otherwise two decimals give "#.##", and currency fields
      // keep what they have.
      if (!format.empty())
        f->DisplayFormat = format;
      else if (d->Decimals > 0 && f->DataType() != TFieldType::ftCurrency)
        f->DisplayFormat = "#." + std::string(d->Decimals, '#');
    }
    // A lone "*" is not taken as a mask, though a numeric field above still gets it as its display
    // format.
    if (format != "*") f->EditMask = format;
    // A typed number must fit its column's digits (a sized number: as many
    // digits in all, the decimals among them).
    if (f->IsNumeric() && d->TypeLetter == 'N' && d->Size > 0) {
      f->Precision = d->Size;
      f->Decimals = d->Decimals;
    }
    if (f->IsNumeric() && d->Decimals > 0) {
      // Plus sign and exponent letters are removed, so a field with decimals accepts plain
      // notation only.
      std::string chars;
      for (char c : f->ValidChars)
        if (c != '+' && c != 'E' && c != 'e') chars += c;
      f->ValidChars = chars;
    }
  }
}

// Only a method view knows a server; other views evaluate their defaults with an empty name.
std::string DefaultsContext(TorvCustomMethodView* View) {
  auto* mv = dynamic_cast<TorvMethodView*>(View);
  return mv ? mv->ServerName : std::string();
}

void ApplyParamDefaults(TorvCustomMethodView* View) { ApplyDefaults(View, true, DefaultsContext(View)); }

void ApplyDefaults(TorvCustomMethodView* View, bool ToParameters, const std::string& Context) {
  TorvRecordset* rs = ToParameters ? View->GetParamsRecordset() : View->GetRecordset();
  if (!rs) return;
  auto* mv = dynamic_cast<TorvMethodView*>(View);
  for (int32_t i = 0; i < rs->FieldCount(); ++i) {
    TORVSymbolDef* d = rs->FieldDef(i);
    // The try block sits inside the loop so that one bad default does not cost the remaining
    // fields theirs.
    try {
      const std::string& text = d->DefaultText;
      if (text.empty()) continue;
      Variant value;
      // The result is ignored on purpose of the form: literals return false and still fill value.
      EvaluateDefault(Context, d, text, value);
      // Parameters are set by name on a method view. Other cases go to the field of that name, and
      // a name found in neither place is skipped.
      if (ToParameters && mv && View->GetParamsRecordset()->FieldIndex(d->Name) >= 0) {
        mv->SetParamValueByName(d->Name, value);
      } else if (TField* f = View->FindField(d->Name)) {
        // An empty text clears the field, leaving it null instead of holding an empty string.
        if (value.IsClear() || (value.IsString() && value.AsString().empty()))
          f->Clear();
        else
          f->SetValue(value);
      }
    } catch (const Exception& e) {
      const std::string text = "Erro atribuindo default ao campo " + d->Name + " (" + e.Message() + ")";
      MessageBoxA(ActiveWindowHandle(), text.c_str(), "", MB_ICONWARNING);
    }
  }
}

void CheckBeforePost(TorvCustomMethodView* View) {
  TorvRecordset* rs = View->GetRecordset();
  if (!rs) return;
  const int32_t keep = rs->RecNo();
  // The search for duplicates moves the record position; this puts it back on every way out,
  // exceptions included. A position outside the rows is not restored.
  TScopeExit restore([&] {
    if (keep >= 0 && keep < rs->RecordCount()) rs->SetRecNo(keep);
  });
  const bool inserting = View->State() == TDataSetState::dsInsert;
  // An inserted record has no row to leave out, and -1 matches none. An edited one must skip its
  // own row, or an unchanged value would collide with itself.
  const int32_t self = inserting ? -1 : View->CurrentRow();
  for (int32_t k = 0; k < View->FieldCount(); ++k) {
    TField* f = View->Fields(k);
    if (f->FieldNo() < 1) continue;
    TORVSymbolDef* d = SymbolOf(View, f);
    if (!d) continue;
    const int32_t i = f->FieldNo() - 1;
    // Bit 0x40 asks for unique values among the rows held in the recordset, compared as text. Null
    // reads as empty, so two empty values count as duplicates. Booleans are exempt.
    if ((d->Flags & 0x40) && d->TypeLetter != 'B') {
      const std::string text = f->AsString();
      for (int32_t r = 0; r < rs->RecordCount(); ++r) {
        if (r == self) continue;
        rs->SetRecNo(r);
        std::string other = rs->IsFieldNull(i) ? std::string() : VarToStr(rs->FieldValueByIndex(i));
        if (other == text)
          DatabaseError("O valor do campo " + f->DisplayName() +
                        " j\xE1 est\xE1 cadastrado.N\xE3o s\xE3o permitidos valores duplicados.");
      }
    }
    // Bit 0x20 forbids negative numbers; null passes.
    if ((d->Flags & 0x20) && f->IsNumeric() && !f->IsNull() && f->AsFloat() < 0)
      DatabaseError("O valor do campo " + f->DisplayName() + " n\xE3o pode ser negativo.");
    // A rowset can hold bytes and still have no record, so it is unpacked and counted. Hidden
    // fields are exempt.
    if (d->TypeLetter == 'R' && f->Required && f->Visible) {
      TorvRecordset nested;
      if (!d->RecordType.empty()) nested.SetStructureName(d->RecordType);
      std::string bytes = VarToStr(f->Value());
      if (!bytes.empty()) nested.LoadFromString(bytes);
      if (nested.RecordCount() == 0) DatabaseError("Campo '" + f->DisplayName() + "' deve ter um valor.");
    }
  }
  // Validators run in a second pass, after the built-in checks of all fields have succeeded.
  for (int32_t k = 0; k < View->FieldCount(); ++k) {
    TField* f = View->Fields(k);
    if (f->FieldNo() >= 1 && !f->CustomConstraint.empty()) RunFieldValidator(View, f);
  }
}

namespace {

// The validator object's one operation after the reference counting.
class IFieldValidator : public IInterface {
public:
  // Called across a library boundary, so its place after the inherited methods and its signature
  // must match what the libraries implement. True accepts the value.
  virtual bool Validate(const char* Function, const TValidatorInfo* Info, IString** Message, const char* Params) = 0;

protected:
  // Protected and not virtual: the object cannot be deleted through this type, and no destructor
  // entry gets into the method table.
  ~IFieldValidator() = default;
};

constexpr TGUID kValidatorId{0x8181811D, 0x9274, 0x5623, {0xD5, 0x55, 0x77, 0x61, 0x52, 0x43, 0x05, 0x97}};

}  // namespace

// For "Lib.Check" the file vlibLib is loaded and Check is passed as the function name. Without a
// dot the whole reference is the library and the function name is empty.
void CallFieldValidator(const std::string& Reference, const TValidatorInfo& Info, const std::string& Params) {
  const size_t dot = Reference.find('.');
  const std::string library = Reference.substr(0, dot);
  const std::string function = dot == std::string::npos ? std::string() : Reference.substr(dot + 1);
  ComPtr<IInterface> object;
  // A library is named by an identifier; no path ever reaches the loader.
  if (IsValidIdent(library)) {
    // A library that fails to load ends in the same message as one with an invalid name.
    try {
      object = CreateObjectFromFile(("vlib" + library).c_str(), kValidatorId, kValidatorId);
    } catch (const Exception&) {
      object = nullptr;
    }
  }
  if (!object) throw Exception("N\xE3o foi poss\xEDvel localizar fun\xE7\xE3o de valida\xE7\xE3o");
  auto* validator = static_cast<IFieldValidator*>(object.get());
  IString* message = nullptr;
  const bool ok = validator->Validate(function.c_str(), &Info, &message, Params.c_str());
  // Attach takes over the reference the validator handed out. It stands before the test of ok so
  // that a message given with an accepted value is released too.
  ComPtr<IString> owned = ComPtr<IString>::Attach(message);
  if (ok) return;
  std::string text = owned && owned->GetText() ? owned->GetText() : "";
  // A refusal without a message stops the operation with Abort, so no empty error text is raised.
  if (text.empty()) Abort();
  throw EValidationError(text);
}

// A constraint without brackets passes the field's own text. With brackets, Lib.Check(A,B) passes
// the listed fields as A="1",B="x".
void RunFieldValidator(TorvCustomMethodView* View, TField* Field) {
  TValidatorInfo info{};
  if (TORVSymbolDef* d = SymbolOf(View, Field)) {
    // info starts zeroed and at most 63 bytes are copied, so a longer name is cut.
    std::strncpy(info.FieldName, d->Name.c_str(), 63);
    info.Size = d->Size;
    info.TypeLetter = d->TypeLetter;
  }
  const std::string& text = Field->CustomConstraint;
  const size_t open = text.find('(');
  if (open == std::string::npos) {
    CallFieldValidator(text, info, Field->AsString());
    return;
  }
  std::vector<std::string> names;
  std::string current;
  for (size_t i = open + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',' || c == ')') {
      std::string name = Trim(current);
      // Empty entries are dropped, so "()" yields no names and an empty parameter text, not the
      // field's own value.
      if (!name.empty()) names.push_back(name);
      current.clear();
      if (c == ')') break;
    } else {
      current += c;
    }
  }
  std::string params;
  for (const std::string& name : names) {
    TField* arg = View->FindField(name);
    if (!arg) throw Exception("Validation Parameter not Found " + name);
    if (!params.empty()) params += ",";
    params += name + "=\"" + arg->AsString() + "\"";
  }
  // The reference is trimmed because a space before the bracket would become part of the function
  // name.
  CallFieldValidator(Trim(text.substr(0, open)), info, params);
}

bool IsListFieldName(const std::string& Name) { return IsListLookup(Name); }

// The record editor's own reading of a list lookup's pairs, kept as its
// definition has it. It differs from the reading of every other reader
// (ReadLookupList): two quotes inside a text are no quote but the end of a
// run and the start of the next ('2','N''ao' pairs 2 with N), a ";" does not
// end a pair without a text ('A';'B','Bee' pairs A with B), and an odd last
// run is dropped.
void ForEachQuotedPair(const std::string& Text,
                       const std::function<void(const std::string&, const std::string&)>& Handler) {
  std::vector<std::string> runs;
  size_t at = 0;
  for (;;) {
    size_t open = Text.find('\'', at);
    if (open == std::string::npos) break;
    size_t close = Text.find('\'', open + 1);
    // An opening quote without a partner ends the scan, and the text behind it is ignored.
    if (close == std::string::npos) break;
    runs.push_back(Text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  for (size_t i = 0; i + 1 < runs.size(); i += 2) Handler(runs[i], runs[i + 1]);
}
