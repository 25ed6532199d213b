/*
 * Compiles an expression tree into an array of steps and runs that array on a stack of typed
 * values. The constructor walks the tree once, while Push fuses neighbouring steps and tracks the
 * height that sizes the stack. Evaluate then runs the steps in order: operands are pushed and an
 * operator overwrites its left operand in place. Steps and literals keep pointers into the tree,
 * so the tree must outlive the program. The stack and operand_ belong to the program and not to a
 * run, so a caller must check Busy before starting a nested run.
 */
#include "server/common/recordset/orvExprProgram.h"

#include <typeinfo>

#include "platform/rtl/variant_ops.h"
#include "server/common/recordset/orvConstraints.h"

// ---- values ------------------------------------------------------------------

void TExprProgram::TValue::Load(Variant&& From) {
  // Only the field that matches Kind is written; the others keep what the entry held before, so a
  // field may be read only after testing Kind.
  switch (From.Type()) {
    case VarType::Empty: Kind = kEmpty; break;
    case VarType::Null: Kind = kNull; break;
    case VarType::Boolean: Kind = kBool, B = From.AsBoolean(); break;
    case VarType::Integer: Kind = kInt, I = From.AsInteger(); break;
    case VarType::Float: Kind = kFloat, F = From.AsFloat(); break;
    default: Kind = kBoxed, V = std::move(From); break;
  }
}

Variant TExprProgram::TValue::Box() && {
  switch (Kind) {
    case kEmpty: return Variant();
    case kNull: return Null;
    case kBool: return Variant(B);
    case kInt: return Variant(I);
    case kFloat: return Variant(F);
    default: return std::move(V);
  }
}

// The result refers to V or to Scratch, so Scratch must live as long as the result is used. Box
// consumes its object, hence the copy for a const value.
const Variant& TExprProgram::TValue::Boxed(Variant& Scratch) const {
  if (Kind == kBoxed) return V;
  Scratch = TValue(*this).Box();
  return Scratch;
}

namespace {

// Truth of a value beside a boolean in "=" (see ValuesEqual): -1 when the
// value is boxed and the variants must say.
int TypedTruth(const TExprProgram::TValue& V) {
  using TValue = TExprProgram::TValue;
  switch (V.Kind) {
    case TValue::kBool: return V.B;
    case TValue::kInt: return V.I != 0;
    case TValue::kFloat: return V.F != 0;
    case TValue::kEmpty:
    case TValue::kNull: return 0;
    default: return -1;
  }
}

// ValuesEqual on unboxed values, in its order of rules: 1, 0, or -1 to ask it.
int TypedEqual(const TExprProgram::TValue& A, const TExprProgram::TValue& B) {
  using TValue = TExprProgram::TValue;
  if (A.Kind == TValue::kBoxed || B.Kind == TValue::kBoxed) return -1;
  // Two empties fall through to the Clear test, and two floats to the final -1.
  if (A.Kind == B.Kind && A.Kind != TValue::kEmpty && A.Kind != TValue::kFloat) {
    switch (A.Kind) {
      case TValue::kBool: return A.B == B.B;
      case TValue::kInt: return A.I == B.I;
      default: return 1;  // two nulls
    }
  }
  // Neither side is boxed here, so TypedTruth cannot give -1. A boolean compares by truth: true =
  // 5 gives 1 == 1 and false = null gives 0 == 0, both equal.
  if (A.Kind == TValue::kBool || B.Kind == TValue::kBool) return TypedTruth(A) == TypedTruth(B);
  const bool ca = A.Clear(), cb = B.Clear();
  if (ca && cb) return 1;
  if (ca || cb) return 0;  // a number beside a null
  return -1;               // numbers as texts
}

bool IsOrdering(uint8_t Code) {
  return Code == eoLess || Code == eoGreater || Code == eoGreaterEqual || Code == eoLessEqual;
}

}  // namespace

// ---- compiling -----------------------------------------------------------------

TExprProgram::TExprProgram(TExprParser* Parser, TExprBlock* Root) : parser_(Parser) {
  // depth_ is final only after compiling, so the stack is sized afterwards. It is not resized
  // again, which keeps Evaluate's pointer into it valid.
  CompileBlock(Root);
  // The first entry stays unused: the top starts on it, below the first value.
  stack_.resize(static_cast<size_t>(depth_) + 2);
}

// Fills two lists that share one index: an unboxed copy for the typed rules, and a pointer to the
// tree's own variant for calls that need a variant. Value must therefore be a reference into the
// tree, not a temporary.
int32_t TExprProgram::AddLiteral(const Variant& Value) {
  TValue v;
  v.Load(Variant(Value));
  literals_.push_back(std::move(v));
  literal_values_.push_back(&Value);
  return static_cast<int32_t>(literals_.size() - 1);
}

TExprProgram::TStep TExprProgram::Plain(TStep::TOp Op) {
  TStep step{};
  step.Op = Op;
  return step;
}

void TExprProgram::Push(TStep Step, int Depth) {
  // A variable read by slot and at once compared with a literal is one step.
  if (!steps_.empty() && steps_.back().Op == TStep::kSlot &&
      (Step.Op == TStep::kApplyLiteral || Step.Op == TStep::kInSet)) {
    // The new step keeps its own Code, Literal and Members and takes over only the slot. The
    // height needs no update, as it was counted when the slot was pushed.
    Step.Op = Step.Op == TStep::kApplyLiteral ? TStep::kSlotLiteral : TStep::kSlotInSet;
    Step.Slot = steps_.back().Slot;
    steps_.back() = std::move(Step);
    return;
  }
  // So is a variable read as the right side of an operator.
  if (!steps_.empty() && Step.Op == TStep::kApply &&
      (steps_.back().Op == TStep::kSlot || steps_.back().Op == TStep::kName)) {
    // In postfix order a read that comes last is the whole right operand, so it can take the
    // operator's code and never touch the stack. For two slot variables, "a + b" becomes kSlot a,
    // kApplySlot b.
    TStep& read = steps_.back();
    read.Op = read.Op == TStep::kSlot ? TStep::kApplySlot : TStep::kApplyName;
    read.Code = Step.Code;
    return;
  }
  steps_.push_back(std::move(Step));
  if (Depth > depth_) depth_ = Depth;
}

void TExprProgram::CompileNode(TExprNode* Node) {
  // The exact type matters: TExprFunc is a TExprBlock too, but it must be evaluated as a node so
  // that its function is called, not flattened like parentheses.
  const std::type_info& type = typeid(*Node);
  if (type == typeid(TExprBlock) || type == typeid(TRootBlock)) {
    CompileBlock(static_cast<TExprBlock*>(Node));
    return;
  }
  TStep step{};
  if (type == typeid(TExprVar)) {
    auto* var = static_cast<TExprVar*>(Node);
    if (var->Slot() >= 0) {
      step.Op = TStep::kSlot;
      step.Slot = var->Slot();
    } else {
      step.Op = TStep::kName;
      step.Name = var->GetName();
    }
  } else if (type == typeid(TExprConst)) {
    step.Op = TStep::kLiteral;
    step.Literal = AddLiteral(static_cast<TExprConst*>(Node)->Value());
  } else {
    step.Op = TStep::kNode;
    step.Node = Node;
  }
  Push(std::move(step), ++height_);
}

void TExprProgram::CompileItem(TExprBlock* Block, size_t Index) {
  const TExprItem* item = Block->GetItem(static_cast<int>(Index));
  CompileNode(item->Node.get());
  // As a step of its own, the negation also keeps Push from fusing the variable with the operator
  // that follows, which would skip the "not".
  if (item->Negate) Push(Plain(TStep::kNot), height_);
}

// EvaluateFrom's walk, emitting what it would do: which way it goes depends
// only on the items' priorities and literals, except a set literal's test of
// a text, which kInSet makes when it runs.
void TExprProgram::CompileFrom(TExprBlock* Block, size_t& Index, int Limit) {
  const size_t n = static_cast<size_t>(Block->ItemCount());
  CompileItem(Block, Index);
  const TExprItem* pending = Block->GetItem(static_cast<int>(Index));
  while (Index + 1 < n) {
    // An item carries the operator that follows it, and a smaller Priority binds tighter. Stopping
    // on equality makes operators of one priority group to the left: "a - b - c" applies the first
    // minus before c is reached.
    if (pending->Priority >= Limit) return;
    ++Index;
    const TExprItem& item = *Block->GetItem(static_cast<int>(Index));
    TStep step{};
    step.Code = pending->OperatorCode;
    // The next operator binds tighter, so its side is compiled first. In "a + b * c" the inner
    // call emits b, c and the product, and leaves Index at c; the sum is applied after that.
    if (item.Priority < pending->Priority) {
      CompileFrom(Block, Index, pending->Priority);
      step.Op = TStep::kApply;
      // The height passed still counts both operands; the decrement then leaves the one result.
      Push(std::move(step), height_--);
    } else if (item.LiteralSet && pending->OperatorCode == eoIn) {
      step.Op = TStep::kInSet;
      step.Set = item.LiteralSet;
      // The literal is kept as well, for values that are not texts.
      step.Literal = AddLiteral(*item.Literal);
      ListMembers(step);
      Push(std::move(step), height_);
    } else if (item.Literal) {
      step.Op = TStep::kApplyLiteral;
      step.Literal = AddLiteral(*item.Literal);
      Push(std::move(step), height_);
    } else {
      CompileItem(Block, Index);
      step.Op = TStep::kApply;
      Push(std::move(step), height_--);
    }
    pending = Block->GetItem(static_cast<int>(Index));
  }
}

void TExprProgram::ListMembers(TStep& Step) {
  constexpr int32_t kMostListed = 16;
  const int32_t n = Step.Set->Count();
  // Returning early leaves Listed false, so the run asks the set itself and ignores Members, even
  // if partly filled.
  if (n > kMostListed) return;
  for (int32_t i = 0; i < n; ++i) {
    Variant m;
    Step.Set->GetItem(i, m);
    std::string text = VarToStr(m);
    for (const std::string& other : Step.Members)
      if (other == text) return;
    Step.Members.push_back(std::move(text));
  }
  Step.Listed = true;
}

void TExprProgram::CompileBlock(TExprBlock* Block) {
  // An index and not a pointer, since later pushes may move the steps.
  size_t compare = steps_.size();
  if (Block->CompareSlot() >= 0) {
    TStep step{};
    step.Op = TStep::kCompareSlot;
    step.Slot = Block->CompareSlot();
    step.Code = Block->GetItem(0)->OperatorCode;
    step.Literal = AddLiteral(static_cast<TExprConst*>(Block->GetItem(1)->Node.get())->Value());
    Push(std::move(step), height_ + 1);
  }
  if (Block->ItemCount() == 0) {
    Push(Plain(TStep::kEmpty), ++height_);
  } else {
    size_t index = 0;
    CompileFrom(Block, index, 255);
  }
  // Counted once the fallback steps exist, because fusing changes their number. For "x = 5" they
  // are a single kSlotLiteral, so Skip is 2 - 0 - 1 = 1.
  if (Block->CompareSlot() >= 0) steps_[compare].Skip = static_cast<int32_t>(steps_.size() - compare - 1);
}

// ---- running -------------------------------------------------------------------

// ApplyOperator's rules, in its order, on the kinds they can be settled on
// unboxed; the rest goes to ApplyOperator itself. The commonest two (and/or
// of booleans, an ordering of numbers) are tried first: no earlier rule can
// apply to them.
inline void TExprProgram::Apply(uint8_t Code, TValue& A, const TValue& B, const Variant* BoxedB) {
  // Both sides have already been evaluated, so "and" and "or" never save the right side's calls.
  if (A.Kind == TValue::kBool && B.Kind == TValue::kBool && (Code == eoAnd || Code == eoOr)) {
    A.B = Code == eoAnd ? A.B && B.B : A.B || B.B;
    return;
  }
  // A 32-bit integer is exact in a double, so 7 < 7.5 is settled without rounding.
  if (A.Number() && B.Number() && IsOrdering(Code)) {
    // By the sign, as ApplyOperator: a NaN is "equal" to everything.
    const double x = A.Double(), y = B.Double();
    const int sign = x < y ? -1 : (x > y ? 1 : 0);
    A.Kind = TValue::kBool;
    A.B = Code == eoLess ? sign < 0 : Code == eoGreater ? sign > 0 : Code == eoGreaterEqual ? sign >= 0 : sign <= 0;
    return;
  }
  ApplyRules(Code, A, B, BoxedB);
}

void TExprProgram::ApplyRules(uint8_t Code, TValue& A, const TValue& B, const Variant* BoxedB) {
  // Equality comes before null propagation, so null = null is true even when PropagateNulls is
  // set. For "<>" on unequal values, false == false gives true.
  if (Code == eoEqual || Code == eoNotEqual) {
    int equal = TypedEqual(A, B);
    if (equal < 0) {
      Variant sa, sb;
      equal = TExprParser::ValuesEqual(A.Boxed(sa), BoxedB ? *BoxedB : B.Boxed(sb));
    }
    A.Kind = TValue::kBool;
    A.B = (Code == eoEqual) == (equal != 0);
    return;
  }
  const bool ordering = IsOrdering(Code);
  // With propagation a missing operand makes a test false, but makes arithmetic, "and" and "or"
  // null.
  if (parser_->PropagateNulls && (A.Clear() || B.Clear())) {
    if (ordering || Code == eoIn || Code == eoLike) {
      A.Kind = TValue::kBool;
      A.B = false;
    } else {
      A.Kind = TValue::kNull;
    }
    return;
  }
  if (A.Number() && B.Number()) {
    const double x = A.Double(), y = B.Double();
    if (ordering) {
      const int sign = x < y ? -1 : (x > y ? 1 : 0);
      A.Kind = TValue::kBool;
      A.B = Code == eoLess ? sign < 0 : Code == eoGreater ? sign > 0 : Code == eoGreaterEqual ? sign >= 0 : sign <= 0;
      return;
    }
    // x and y were read before Kind changes, as Double depends on it: 3 * 0.5 stores 1.5. A
    // product of two integers goes on to ApplyOperator.
    if (Code == eoMul && (A.Kind == TValue::kFloat || B.Kind == TValue::kFloat)) {
      A.Kind = TValue::kFloat;
      A.F = x * y;
      return;
    }
  }
  if ((Code == eoAnd || Code == eoOr) && A.Kind == TValue::kBool && B.Kind == TValue::kBool) {
    A.B = Code == eoAnd ? A.B && B.B : A.B || B.B;
    return;
  }
  Variant sa, sb;
  // The result goes into a separate variant because the left argument may refer to A's own V,
  // which Load overwrites.
  Variant r = parser_->ApplyOperator(Code, A.Boxed(sa), BoxedB ? *BoxedB : B.Boxed(sb));
  A.Load(std::move(r));
}

// "in" with a set literal: a text's membership, tested without the
// interface; any other value as ApplyOperator takes it.
void TExprProgram::InSet(const TStep& Step, TValue& A) {
  if (A.Kind == TValue::kBoxed && A.V.IsString()) {
    const std::string& text = *A.V.StringPtr();
    bool in = false;
    if (Step.Listed) {
      for (const std::string& m : Step.Members) in |= m == text;
    } else {
      in = Step.Set->Contains(text);
    }
    A.Kind = TValue::kBool;
    A.B = in;
    return;
  }
  Apply(eoIn, A, literals_[static_cast<size_t>(Step.Literal)], literal_values_[static_cast<size_t>(Step.Literal)]);
}

Variant TExprProgram::Evaluate() {
  // Cleared by the destructor below, so an exception from a variable or function does not leave
  // the program marked busy.
  busy_ = true;
  struct TDone {
    bool& Busy;
    ~TDone() { Busy = false; }
  } done{busy_};
  TValue* top = stack_.data();
  const TStep* steps = steps_.data();
  const size_t n = steps_.size();
  for (size_t pc = 0; pc < n; ++pc) {
    const TStep& s = steps[pc];
    switch (s.Op) {
      case TStep::kSlot: (++top)->Load(parser_->VariableAt(s.Slot)); break;
      case TStep::kName: (++top)->Load(parser_->GetVariable(s.Name)); break;
      // Copied, because later steps overwrite the top in place.
      case TStep::kLiteral: *++top = literals_[static_cast<size_t>(s.Literal)]; break;
      case TStep::kNode: (++top)->Load(s.Node->Evaluate()); break;
      case TStep::kEmpty: (++top)->Kind = TValue::kEmpty; break;
      case TStep::kNot:
        if (top->Kind == TValue::kBool) top->B = !top->B;
        else top->Load(VarNot(std::move(*top).Box()));
        break;
      case TStep::kApply:
        // The right operand now lies just above the top, still intact until the next push.
        --top;
        Apply(s.Code, *top, top[1], nullptr);
        break;
      case TStep::kApplyLiteral:
        Apply(s.Code, *top, literals_[static_cast<size_t>(s.Literal)], literal_values_[static_cast<size_t>(s.Literal)]);
        break;
      case TStep::kInSet: InSet(s, *top); break;
      case TStep::kSlotLiteral: {
        // Held as a variant first, so that two texts are compared without being moved onto the
        // stack.
        Variant v = parser_->VariableAt(s.Slot);
        const Variant& literal = *literal_values_[static_cast<size_t>(s.Literal)];
        // Two texts are equal byte for byte (ValuesEqual).
        if (s.Code == eoEqual || s.Code == eoNotEqual)
          if (const std::string* a = v.StringPtr())
            if (const std::string* b = literal.StringPtr()) {
              ++top;
              top->Kind = TValue::kBool;
              top->B = (*a == *b) == (s.Code == eoEqual);
              break;
            }
        (++top)->Load(std::move(v));
        Apply(s.Code, *top, literals_[static_cast<size_t>(s.Literal)], &literal);
        break;
      }
      case TStep::kApplySlot:
        operand_.Load(parser_->VariableAt(s.Slot));
        Apply(s.Code, *top, operand_, nullptr);
        break;
      case TStep::kApplyName:
        operand_.Load(parser_->GetVariable(s.Name));
        Apply(s.Code, *top, operand_, nullptr);
        break;
      case TStep::kSlotInSet: {
        Variant v = parser_->VariableAt(s.Slot);
        // An unlisted set goes through InSet, where Contains raises on a duplicated member.
        if (s.Listed)
          if (const std::string* text = v.StringPtr()) {
            bool in = false;
            for (const std::string& m : s.Members) in |= m == *text;
            ++top;
            top->Kind = TValue::kBool;
            top->B = in;
            break;
          }
        (++top)->Load(std::move(v));
        InSet(s, *top);
        break;
      }
      case TStep::kCompareSlot: {
        // On -1 nothing is pushed, and the steps that follow compute the same comparison the usual
        // way.
        const int r = parser_->CompareVariable(s.Slot, s.Code, *literal_values_[static_cast<size_t>(s.Literal)]);
        if (r >= 0) {
          ++top;
          top->Kind = TValue::kBool;
          top->B = r != 0;
          // The loop's own increment then moves past the last skipped step.
          pc += static_cast<size_t>(s.Skip);
        }
        break;
      }
    }
  }
  // Even an empty block pushes a value, so the result is in the first used entry. It is moved out,
  // and the next run writes the entry afresh.
  return std::move(stack_[1]).Box();
}
