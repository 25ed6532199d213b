#include "client/common/frame/fill_method.h"

#include "client/common/gridex/GridValueKeys.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"

namespace {
constexpr uint16_t kParamVisible = 0x01, kParamLinked = 0x02, kSymbolUnique = 0x40;
}  // namespace

std::string FieldValueKey(char Letter, const Variant& Value) {
  std::string key;
  if (Value.IsClear()) {
    AppendValueKey(key, Variant::Null());
    return key;
  }
  switch (Letter) {
    case 'N':
    case '+':
    case 'M':
      if (Value.IsString()) {
        if (auto number = TryStrToFloat(*Value.StringPtr())) {
          AppendValueKey(key, Variant(*number));
          return key;
        }
      }
      AppendValueKey(key, Value.IsNumeric() ? Value : Variant(VarToStr(Value)));
      return key;
    case 'B': {
      bool truth = false;
      if (Value.IsString()) {
        const std::string& s = *Value.StringPtr();
        truth = !s.empty() && (s[0] == '1' || s[0] == 'T' || s[0] == 't');
      } else {
        truth = Value.AsBoolean();
      }
      AppendValueKey(key, Variant(truth));
      return key;
    }
    case 'D':
    case 'H':
    case 'T':
      if (Value.Type() == VarType::DateTime) {
        AppendValueKey(key, Value);
        return key;
      }
      break;
    default: break;
  }
  AppendValueKey(key, Variant(VarToStr(Value)));
  return key;
}

// --- fill methods ------------------------------------------------------------------

TFillMethod::TFillMethod(const std::string& path) : view_(std::make_unique<TorvMethodView>()) {
  view_->SetTransaction(path);
}

TFillMethod::~TFillMethod() = default;

void TFillMethod::ReadParams() {
  NoInput = true;
  HasLinkedParams = false;
  for (int32_t i = 0; i < view_->ParamCount(); ++i) {
    const TORVSymbolDef* d = view_->ParamDef(i);
    if (!d) continue;
    if (d->Flags & kParamVisible) NoInput = false;
    if (d->Flags & kParamLinked) HasLinkedParams = true;
  }
}

TFillDupCheck::TFillDupCheck(TorvRecordset* Target, int32_t Index, int32_t Source)
    : FieldIndex(Index), SourceIndex(Source), letter_(Target->FieldInfo(Index).Letter) {
  const int32_t keep = Target->RecNo();
  for (int32_t row = 0; row < Target->RecordCount(); ++row) {
    Target->SetRecNo(row);
    if (Target->IsFieldNull(Index))
      HadNull = true;
    else
      values_.insert(FieldValueKey(letter_, Target->FieldValueByIndex(Index)));
  }
  if (keep >= 0 && keep < Target->RecordCount()) Target->SetRecNo(keep);
}

bool TFillDupCheck::Passes(const Variant& Value) const {
  if (Value.IsClear()) return !HadNull;
  return values_.count(FieldValueKey(letter_, Value)) == 0;
}

int RunFillMethod(TFillMethod& fill, TDataSet* target) {
  TorvMethodView* source = fill.View();
  if (!target || !source) return 0;
  auto* view = dynamic_cast<TorvCustomMethodView*>(target);
  target->DisableControls();
  TScopeExit enable([&] { target->EnableControls(); });
  // A pending edit goes: the fill's rows are written past the data set.
  if (view && IsWriteState(view->State())) view->Cancel();
  // Without visible parameters the fill stands for the whole rowset; with
  // parameters the user chose, it adds to it.
  if (fill.NoInput && view) view->ClearRows();

  TorvRecordset* src = source->Active() ? source->GetRecordset() : nullptr;
  if (!src || src->RecordCount() == 0) {
    if (view && view->Active() && view->RecordCount() > 0) view->First();
    return 0;
  }
  int added = 0;
  if (!view) {
    const int32_t keep = src->RecNo();
    for (int32_t row = 0; row < src->RecordCount(); ++row) {
      src->SetRecNo(row);
      target->Append();
      for (int32_t i = 0; i < src->FieldCount(); ++i)
        if (TField* f = target->FindField(src->FieldDef(i)->Name)) f->SetValue(src->FieldValueByIndex(i));
      target->Post();
      ++added;
    }
    if (keep >= 0 && keep < src->RecordCount()) src->SetRecNo(keep);
    return added;
  }

  TorvRecordset* rs = view->GetRecordset();
  if (!rs) return 0;
  // Same-named fields, source index -> target index.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t i = 0; i < src->FieldCount(); ++i) {
    const int32_t t = rs->FieldIndex(src->FieldDef(i)->Name);
    if (t >= 0 && !rs->FieldInfo(t).Calculated) pairs.emplace_back(i, t);
  }
  // Only the values held before the fill are refused: two equal new values both go in.
  std::vector<TFillDupCheck> checks;
  if (rs->RecordCount() > 0) {
    for (auto [s, t] : pairs) {
      const TORVSymbolDef* d = rs->FieldDef(t);
      // On a Boolean the flag means exclusive (one true row), not unique.
      if ((d->Flags & kSymbolUnique) && d->TypeLetter != 'B') checks.emplace_back(rs, t, s);
    }
  }
  const int32_t keep = src->RecNo();
  for (int32_t row = 0; row < src->RecordCount(); ++row) {
    src->SetRecNo(row);
    bool passes = true;
    for (const TFillDupCheck& c : checks)
      if (!c.Passes(src->FieldValueByIndex(c.SourceIndex))) {
        passes = false;
        break;
      }
    if (!passes) continue;
    rs->Append();
    for (auto [s, t] : pairs) {
      if (src->IsFieldNull(s))
        rs->SetFieldNull(t);
      else
        rs->SetFieldVariant(t, src->FieldValueByIndex(s));
    }
    rs->PostAppended();
    ++added;
  }
  if (keep >= 0 && keep < src->RecordCount()) src->SetRecNo(keep);
  if (added > 0) {
    if (auto* record = dynamic_cast<TorvRecordView*>(view)) record->RowsWritten();
  }
  if (view->Active()) {
    view->ResyncAfterFetch();
    if (IsWriteState(view->State())) view->Cancel();
    view->First();
  }
  return added;
}
