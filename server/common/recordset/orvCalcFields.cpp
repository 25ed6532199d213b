// Calculated fields of TorvRecordset: the extra definitions that survive a
// change of structure, the evaluators made when the fields are prepared, lazy
// evaluation of a field when it is read, and the function set of calculation
// and filter expressions.
#include <algorithm>

#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvCalcEngine.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetGroup.h"

namespace {

// Symbol flag of a field that carries a calculation text.
constexpr uint16_t SYMBOL_CALCULATED = 0x0200;

}  // namespace

// A null Recordset leaves both callbacks unset and makes each name resolve to -1. ParseOLAPDef
// uses such an engine to look at the shape of a text without evaluating it.
TCalcEngine::TCalcEngine(TorvRecordset* Recordset) : recordset_(Recordset) {
  PropagateNulls = true;
  if (!Recordset) return;
  // The callbacks capture the bare pointer, so the recordset has to outlive the engine. The
  // engines in evaluators_ belong to that same recordset.
  OnGetVariable = [Recordset](TExprParser* Sender, const std::string& Name, Variant& Value) {
    Recordset->GetExprVariable(Sender, Name, Value);
  };
  OnCallFunction = [Recordset](TExprParser* Sender, TExprFunc* Func, Variant& Value) {
    Recordset->CallExprFunction(Sender, Func, Value);
  };
}

// A result of -1 leaves the name unbound, and TExprVar then asks GetVariable for it by name at
// evaluation. Because an index is fixed at parse time, the engines must be parsed again when
// fields change position.
int32_t TCalcEngine::ResolveVariable(const std::string& Name) {
  return recordset_ ? recordset_->FieldIndex(Name) : -1;
}

// A slot of zero or more can come only from a recordset's FieldIndex, which is why recordset_ is
// used without a null test.
Variant TCalcEngine::VariableAt(int32_t Slot) { return recordset_->FieldValueByIndex(Slot); }

// The caller in TExprBlock::Evaluate reads a negative result as "not compared" and evaluates
// normally; zero means false and a positive value true.
int TCalcEngine::CompareVariable(int32_t Slot, uint8_t Code, const Variant& Literal) {
  return recordset_->CompareFieldWith(Slot, Code, Literal, PropagateNulls);
}

// --- definitions -----------------------------------------------------------------------

void TorvRecordset::AddCalculatedField(const TORVSymbolDef& Definition) {
  if (!defs_) SetDefinitions(std::make_unique<TORVSymbolDefs>());
  if (!extra_defs_) extra_defs_ = std::make_unique<TORVSymbolDefs>();
  int at = extra_defs_->IndexOf(Definition.Name);
  // A second definition under the same name replaces the first, so the list holds one entry for it
  // when the copy is added.
  if (at >= 0) extra_defs_->Delete(at);
  extra_defs_->AddCopy(Definition);
  extra_defs_->Rebuild();
  PrepareFields();
  Resync();
  StructureChanged();
}

// Earlier extras are dropped even when there are no definitions to collect from, and extra_defs_
// stays null if no field has a calculation text. MergeExtraDefinitions puts the kept copies into a
// later structure.
void TorvRecordset::KeepCalculatedDefinitions() {
  extra_defs_.reset();
  if (!defs_) return;
  for (int i = 0; i < defs_->Count(); ++i) {
    TORVSymbolDef* d = defs_->GetItem(i);
    if (d->CalcText.empty()) continue;
    if (!extra_defs_) extra_defs_ = std::make_unique<TORVSymbolDefs>();
    extra_defs_->AddCopy(*d);
  }
  if (extra_defs_) extra_defs_->Rebuild();
}

void TorvRecordset::MergeExtraDefinitions() {
  if (!extra_defs_ || extra_defs_->Count() == 0) return;
  if (!defs_) defs_ = std::make_unique<TORVSymbolDefs>();
  bool added = false;
  for (int i = 0; i < extra_defs_->Count(); ++i) {
    const TORVSymbolDef* extra = extra_defs_->GetItem(i);
    TORVSymbolDef* d = defs_->Find(extra->Name);
    // A name missing from the structure brings its whole definition. A name already there takes
    // just the calculation text and the flag, keeping its own type and position.
    if (!d) {
      d = defs_->AddCopy(*extra);
      added = true;
    } else if (!extra->CalcText.empty()) {
      d->CalcText = extra->CalcText;  // the existing field becomes calculated
    }
    d->Flags |= SYMBOL_CALCULATED;
  }
  // Changing text or flags in place alters neither names nor order, so the rebuild is needed only
  // after an addition.
  if (added) defs_->Rebuild();
}

// The vectors sized to n are indexed by field index and must stay parallel to fields_. A field
// with a calculation text ends up in either olap_fields_ or calc_fields_, not both, and one
// without text in neither.
void TorvRecordset::PrepareCalculations() {
  const int32_t n = FieldCount();
  evaluators_.clear();
  olap_defs_.clear();
  calc_fields_.clear();
  olap_fields_.clear();
  all_fields_.clear();
  evaluators_.resize(static_cast<size_t>(n));
  olap_defs_.resize(static_cast<size_t>(n));
  evaluating_.assign(static_cast<size_t>(n), 0);
  expr_fields_.clear();
  for (int32_t i = 0; i < n; ++i) {
    all_fields_.push_back(i);
    TorvFieldInfo& f = fields_[i];
    // The conditional yields a temporary string whose life the reference extends, so text stays
    // valid through the loop body even when Def is null.
    const std::string& text = f.Def ? f.Def->CalcText : std::string();
    f.Calculated = false;
    if (text.empty()) continue;
    std::unique_ptr<TOLAPDef> olap;
    // The text is parsed here without a recordset first, so a syntax error is raised from this
    // call. A whole-recordset field gets no evaluator and keeps Calculated false.
    if (ParseOLAPDef(text, olap)) {
      olap_defs_[i] = std::move(olap);
      olap_fields_.push_back(i);
      continue;
    }
    auto engine = std::make_unique<TCalcEngine>(this);
    // Names turn into field indexes during this call, so fields_ must already be complete. A text
    // may then refer to a field that stands later in the list.
    engine->Parse(text);
    evaluators_[i] = std::move(engine);
    calc_fields_.push_back(i);
    f.Calculated = true;
  }
}

// --- evaluation ------------------------------------------------------------------------

void TorvRecordset::EvaluateCalculated(int32_t Index, bool RaiseErrors) {
  TCalcEngine* engine = static_cast<size_t>(Index) < evaluators_.size() ? evaluators_[Index].get() : nullptr;
  // A field without an evaluator is marked as done, so that reading it does not come back here.
  if (!engine) {
    evaluated_[Index] = 1;
    return;
  }
  // A field whose text reaches its own value (directly or through other
  // calculated fields) has no value to compute.
  if (evaluating_[Index]) throw Exception("Circular reference in calculated field " + fields_[Index].Name);
  // With a = b + 1 and b = a * 2, evaluating a sets its mark, b is evaluated in turn and reaches a
  // again, and the mark makes that inner call throw. The throw happens before the try, so the mark
  // is cleared by the call that set it.
  evaluating_[Index] = 1;
  try {
    Variant value = engine->Evaluate();
    SetFieldVariant(Index, value);
  } catch (const std::exception&) {
    // A failed field becomes null and counts as evaluated, so the next read does not repeat the
    // failure. The state is settled before the rethrow, which leaves the row usable for a caller
    // that catches it.
    evaluating_[Index] = 0;
    nulls_.PutBit(Index, true);
    evaluated_[Index] = 1;
    if (RaiseErrors) throw;
    return;
  }
  evaluating_[Index] = 0;
  evaluated_[Index] = 1;
}

// The loop moves the current row and does not restore it, so a caller that needs its position has
// to save it.
void TorvRecordset::CalcAllRows() {
  // Rows opened in place cannot be rewritten; their fields are still computed when read.
  if (calc_fields_.empty() || read_only_) return;
  for (int32_t row = 0; row < count_; ++row) {
    SetRecNo(row);
    loaded_ = false;
    // The answer is not used: asking for it makes the field compute its value before PostEdit.
    for (int32_t f : calc_fields_) IsFieldNull(f);
    PostEdit();
  }
}

// --- functions -------------------------------------------------------------------------

namespace {

// Evaluation happens at each call, so a function pays only for the arguments it asks for. Index
// counts from zero: a missing Index 1 reports "expects 2 arguments or more".
Variant Argument(TExprFunc* Func, int Index) {
  TExprBlock* block = Func->GetSubBlock(Index);
  if (!block)
    throw Exception("Function " + Func->GetName() + " expects " + IntToStr(Index + 1) + " arguments or more");
  return block->Evaluate();
}

Variant Position(const std::string& Needle, const std::string& Text) {
  // Without this test an empty needle would be found at offset 0 and reported as position 1.
  // Otherwise "b" in "abc" gives 2 and an absent text gives 0.
  if (Needle.empty()) return Variant(0);
  size_t at = Text.find(Needle);
  return Variant(at == std::string::npos ? 0 : static_cast<int>(at) + 1);
}

}  // namespace

// TExprParser::CallFunction offers the call to the registered modules first. A name that matches
// no branch leaves Value as it came in.
void TorvRecordset::CallExprFunction(TExprParser*, TExprFunc* Func, Variant& Value) {
  const std::string name = Func->GetName();
  if (SameText(name, "null_to_z")) {
    Variant x = Argument(Func, 0);
    const std::string* text = x.StringPtr();
    // Null, empty and zero-length text become 0; other values, such as 5 or "abc", pass through
    // with their type.
    Value = x.IsClear() || (text && text->empty()) ? Variant(0) : x;
  } else if (SameText(name, "if")) {
    // Just the chosen branch is evaluated, so an error in the other one does not surface.
    Value = Argument(Func, 0).AsBoolean() ? Argument(Func, 1) : Argument(Func, 2);
  } else if (SameText(name, "min")) {
    // Both sides are converted to float, so min of the integers 2 and 3 is the float 2.
    Value = Variant(std::min(Argument(Func, 0).AsFloat(), Argument(Func, 1).AsFloat()));
  } else if (SameText(name, "max")) {
    Value = Variant(std::max(Argument(Func, 0).AsFloat(), Argument(Func, 1).AsFloat()));
  } else if (SameText(name, "pos")) {
    Value = Position(Argument(Func, 0).AsString(), Argument(Func, 1).AsString());
  } else if (SameText(name, "poslowercase")) {
    Value = Position(AnsiLowerCase(Argument(Func, 0).AsString()), AnsiLowerCase(Argument(Func, 1).AsString()));
  }
}

// --- whole-recordset fields ----------------------------------------------------------------

namespace {

// The items of a set literal given as a function's argument, as texts.
std::vector<std::string> SetItems(TExprFunc* Func, int Index) {
  TExprBlock* block = Func->GetSubBlock(Index);
  auto* literal = block && block->ItemCount() == 1 ? dynamic_cast<TExprConst*>(block->GetItemNode(0)) : nullptr;
  // The argument must be a set literal alone in its block; a field name or an expression raises
  // EInvalidCast. An empty literal gives an empty vector.
  if (!literal || literal->ValueType() != ctSet) throw EInvalidCast();
  auto set = Supports<ISet>(literal->Value().AsInterface());
  if (!set) throw EInvalidCast();
  std::vector<std::string> items;
  for (int32_t i = 0; i < set->Count(); ++i) {
    Variant v;
    set->GetItem(i, v);
    items.push_back(VarToStr(v));
  }
  return items;
}

}  // namespace

// Accepts a text only if it is a single call to one of the three functions; "RSUM(...) + 1" has
// two root items and stays an ordinary calculation. Definition is untouched on false. A recognised
// call with wrong set arguments throws instead of returning false.
bool TorvRecordset::ParseOLAPDef(const std::string& Text, std::unique_ptr<TOLAPDef>& Definition) {
  if (Text.empty()) return false;
  TCalcEngine engine(nullptr);
  engine.Parse(Text);
  TRootBlock* root = engine.Root();
  if (!root || root->ItemCount() != 1) return false;
  auto* func = dynamic_cast<TExprFunc*>(root->GetItemNode(0));
  if (!func) return false;
  const std::string name = func->GetName();
  const bool rank = SameText(name, "RANK"), drank = SameText(name, "DRANK"), rsum = SameText(name, "RSUM");
  if (!rank && !drank && !rsum) return false;
  auto def = std::make_unique<TOLAPDef>();
  TExprBlock* source = func->GetSubBlock(0);
  // A node's source text runs up to the next token and may end in spaces, hence the Trim. Texts
  // are copied out because the tree dies with the local engine.
  if (source && source->ItemCount() > 0) def->SourceField = Trim(source->GetItemNode(0)->GetSourceText());
  if (rsum) {
    def->AggregateClass = NewAggregateFunction<TRSumAggregateFunction>;
    // The order of the arguments differs by function: RSUM takes source, sort set, group set,
    // while the rank functions take source and group set.
    def->SortFields = SetItems(func, 1);
    def->GroupFields = SetItems(func, 2);
  } else {
    def->AggregateClass = NewAggregateFunction<TRankAggregateFunction>;
    def->Dense = drank;
    def->GroupFields = SetItems(func, 1);
    // Sorting starts with the group fields so that the rows of one group are adjacent, and the
    // source field orders them within it.
    def->SortFields = def->GroupFields;
    def->SortFields.push_back(rank ? def->SourceField + " desc" : def->SourceField);
  }
  Definition = std::move(def);
  return true;
}
