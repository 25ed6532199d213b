#include "server/common/recordset/orvFilterProgram.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "server/common/recordset/orvCalcEngine.h"
#include "server/common/recordset/orvConstraints.h"

namespace {

bool IsComparison(uint8_t Code) {
  return Code == eoEqual || Code == eoNotEqual || Code == eoLess || Code == eoGreater || Code == eoGreaterEqual ||
         Code == eoLessEqual;
}

// The outcomes of a comparison by the order of its sides: bit 0 less, bit 1
// equal, bit 2 greater.
uint8_t OutcomesOf(uint8_t Code) {
  switch (Code) {
    case eoEqual: return 0b010;
    case eoNotEqual: return 0b101;
    case eoLess: return 0b001;
    case eoGreater: return 0b100;
    case eoGreaterEqual: return 0b110;
    default: return 0b011;
  }
}

template <class T>
int Outcome(uint8_t Outcomes, T A, T B) {
  // Neither less nor greater (a NaN included) counts as equal, as the
  // recordset's own comparison takes it.
  return (Outcomes >> ((A > B) - (A < B) + 1)) & 1;
}

}  // namespace

bool TorvFilterProgram::Build(TCalcEngine& Engine) {
  engine_ = &Engine;
  rs_ = Engine.Recordset();
  field_count_ = rs_->FieldCount();
  slot_of_.assign(static_cast<size_t>(field_count_), -1);
  stored_.resize(static_cast<size_t>(field_count_));
  TNode root;
  if (!Engine.Root() || !BuildNode(Engine.Root(), root)) return false;
  std::vector<TTest> placed;
  Number(root, placed);
  tests_ = std::move(placed);
  Place(root, 0, kAccept, kReject);
  values_.assign(fields_.size() + 1, {});
  return true;
}

bool TorvFilterProgram::BuildNode(TExprBlock* Block, TNode& Node) {
  if (dynamic_cast<TExprFunc*>(Block)) return false;
  const int n = Block->ItemCount();
  if (n == 2 && IsComparison(Block->GetItem(0)->OperatorCode)) return BuildTest(Block, Node);
  if (n == 0) return false;
  Node.AnyOf.emplace_back();
  for (int i = 0; i < n; ++i) {
    const TExprItem* item = Block->GetItem(i);
    TExprBlock* sub = Block->GetSubBlock(i);
    const uint8_t code = item->OperatorCode;
    if (!sub || item->Negate) return false;
    if (i + 1 < n ? code != eoAnd && code != eoOr : code != eoNone) return false;
    Node.AnyOf.back().emplace_back();
    if (!BuildNode(sub, Node.AnyOf.back().back())) return false;
    // "and" binds tighter than "or": each "or" closes a group.
    if (code == eoOr) Node.AnyOf.emplace_back();
  }
  // Tests that settle from the bytes can neither fail nor change anything, so
  // a group of them only may run in any order: equalities, which pass fewest
  // rows as a rule, go first.
  for (auto& group : Node.AnyOf) {
    auto settled = [this](const TNode& Child) {
      if (Child.Test < 0) return false;
      const TTest& t = tests_[static_cast<size_t>(Child.Test)];
      return t.Kind != TTest::kGeneral && t.OnNull >= 0;
    };
    if (std::all_of(group.begin(), group.end(), settled))
      std::stable_partition(group.begin(), group.end(),
                            [this](const TNode& Child) { return tests_[static_cast<size_t>(Child.Test)].Code == eoEqual; });
  }
  return true;
}

// Numbers the tests in the order they run in (Place relies on it).
void TorvFilterProgram::Number(TNode& Node, std::vector<TTest>& Placed) {
  if (Node.Test >= 0) {
    Placed.push_back(tests_[static_cast<size_t>(Node.Test)]);
    Node.Test = static_cast<int32_t>(Placed.size()) - 1;
    return;
  }
  for (auto& group : Node.AnyOf)
    for (auto& child : group) Number(child, Placed);
}

bool TorvFilterProgram::BuildTest(TExprBlock* Block, TNode& Node) {
  const TExprItem* left = Block->GetItem(0);
  const TExprItem* right = Block->GetItem(1);
  auto* var = dynamic_cast<TExprVar*>(left->Node.get());
  auto* literal = dynamic_cast<TExprConst*>(right->Node.get());
  if (!var || !literal || var->Slot() < 0 || literal->ValueType() == ctSet) return false;
  if (left->Negate || right->Negate || right->OperatorCode != eoNone || !IsComparison(left->OperatorCode))
    return false;
  if (var->Slot() >= field_count_) return false;
  const TorvFieldInfo& f = rs_->FieldInfo(var->Slot());
  if (f.Calculated || f.Long) return false;
  const VarType type = literal->Value().Type();
  const bool numeric = (f.Letter == 'N' || f.Letter == '+') && (type == VarType::Integer || type == VarType::Float);
  const bool text = f.Letter == 'A' && type == VarType::String;
  if (!numeric && !text) return false;

  TTest t;
  t.Field = var->Slot();
  t.Code = left->OperatorCode;
  t.Outcomes = OutcomesOf(t.Code);
  t.Literal = &literal->Value();
  t.Block = Block;
  int32_t& slot = slot_of_[static_cast<size_t>(t.Field)];
  if (slot < 0) {
    slot = static_cast<int32_t>(fields_.size());
    fields_.push_back(t.Field);
  }
  t.Slot = slot;
  // What the recordset's comparison gives for a null (CompareStoredWith).
  const bool equality = t.Code == eoEqual || t.Code == eoNotEqual;
  if (!equality)
    t.OnNull = engine_->PropagateNulls ? 0 : -1;
  else
    t.OnNull = (t.Code == eoEqual) == (text && t.Literal->StringPtr()->empty());
  // The typed tests, for values of the size they read.
  const int32_t size = f.StorageSize;
  if (numeric && f.Decimals == 0 && type == VarType::Integer && size >= 4) {
    t.Kind = TTest::kWhole;
    // The whole numbers that pass as one range (or all but one range), tested
    // with one subtraction and one comparison.
    const int64_t b = t.Literal->AsInteger(), lo = INT32_MIN, hi = INT32_MAX;
    int64_t from = lo, to = hi;
    switch (t.Code) {
      case eoEqual: from = to = b; break;
      case eoNotEqual: from = to = b, t.Outside = true; break;
      case eoLess: to = b - 1; break;
      case eoGreater: from = b + 1; break;
      case eoGreaterEqual: from = b; break;
      default: to = b; break;
    }
    if (from > to) {  // none pass: all outside the whole range
      from = lo;
      to = hi;
      t.Outside = true;
    }
    t.Low = uint32_t(int32_t(from));
    t.Span = uint32_t(to - from);
  } else if (numeric && !equality && f.Decimals > 0 && size >= 8) {
    t.Kind = TTest::kFloat;
    t.Number = t.Literal->AsFloat();
  } else if (numeric && !equality && f.Decimals == 0 && size >= 4) {
    t.Kind = TTest::kWholeAsFloat;
    t.Number = t.Literal->AsFloat();
  } else if (text && equality) {
    t.Kind = TTest::kTextEquality;
    t.Text = *t.Literal->StringPtr();
    t.TextHasZero = t.Text.find('\0') != std::string_view::npos;
    if (t.Text.size() >= 4) {
      const auto* text = reinterpret_cast<const uint8_t*>(t.Text.data());
      t.Head = orv_detail::LoadU32(text);
      t.Tail = orv_detail::LoadU32(text + t.Text.size() - 4);
    }
  }
  Node.Test = static_cast<int32_t>(tests_.size());
  tests_.push_back(t);
  return true;
}

int32_t TorvFilterProgram::TestCount(const TNode& Node) {
  if (Node.Test >= 0) return 1;
  int32_t n = 0;
  for (const auto& group : Node.AnyOf)
    for (const auto& child : group) n += TestCount(child);
  return n;
}

// Tests are numbered in the order they run in (Number): each goes on to the
// next of its group when it holds, else to the first of the next group.
void TorvFilterProgram::Place(const TNode& Node, int32_t First, int32_t OnTrue, int32_t OnFalse) {
  if (Node.Test >= 0) {
    tests_[static_cast<size_t>(Node.Test)].Next[0] = OnFalse;
    tests_[static_cast<size_t>(Node.Test)].Next[1] = OnTrue;
    return;
  }
  int32_t at = First;
  for (size_t g = 0; g < Node.AnyOf.size(); ++g) {
    const auto& group = Node.AnyOf[g];
    int32_t end = at;
    for (const auto& child : group) end += TestCount(child);
    const int32_t onFalse = g + 1 < Node.AnyOf.size() ? end : OnFalse;
    for (size_t c = 0; c < group.size(); ++c) {
      const int32_t count = TestCount(group[c]);
      Place(group[c], at, c + 1 < group.size() ? at + count : OnTrue, onFalse);
      at += count;
    }
  }
}

// Whether the bytes at P (at least as many as the literal) start with the
// literal: its first and last four bytes compared as words before the rest.
inline bool TorvFilterProgram::TextStartsWith(const uint8_t* P, const TTest& Test) {
  const size_t m = Test.Text.size();
  if (Test.TextHasZero) return false;  // a text ends before its first zero byte
  if (m < 4) return std::memcmp(P, Test.Text.data(), m) == 0;
  if (orv_detail::LoadU32(P) != Test.Head || orv_detail::LoadU32(P + m - 4) != Test.Tail) return false;
  return m <= 8 || std::memcmp(P + 4, Test.Text.data() + 4, m - 8) == 0;
}

// A text ends at its first zero byte: equal to a literal without one when it
// starts with the literal and ends there. Its stored length says where the
// bytes end; only one byte is looked at past the literal's length.
inline bool TorvFilterProgram::TextEquals(const TValue& V, const TTest& Test) {
  const size_t m = Test.Text.size();
  return V.Length >= m && TextStartsWith(V.P, Test) && (V.Length == m || V.P[m] == 0);
}

inline int TorvFilterProgram::Decide(const TTest& Test, const TValue& V) const {
  switch (Test.Kind) {
    case TTest::kWhole:
      return V.P ? (uint32_t(orv_detail::LoadI32(V.P)) - Test.Low <= Test.Span) != Test.Outside : Test.OnNull;
    case TTest::kWholeAsFloat:
      return V.P ? Outcome(Test.Outcomes, double(orv_detail::LoadI32(V.P)), Test.Number) : Test.OnNull;
    case TTest::kFloat: return V.P ? Outcome(Test.Outcomes, orv_detail::LoadF64(V.P), Test.Number) : Test.OnNull;
    case TTest::kTextEquality: return V.P ? (Test.Outcomes >> (TextEquals(V, Test) ? 1 : 0)) & 1 : Test.OnNull;
    default:
      return TorvRecordset::CompareStoredWith(rs_->FieldInfo(Test.Field),
                                              {!V.P, {reinterpret_cast<const char*>(V.P), V.Length}}, Test.Code,
                                              *Test.Literal, engine_->PropagateNulls);
  }
}

template <bool Located>
inline bool TorvFilterProgram::Run(const TTest* Tests, const TValue* Values, int32_t Row, bool Walking) {
  int32_t at = 0;
  for (;;) {
    const TTest& t = Tests[at];
    int r = Located ? Decide(t, Values[t.Slot])
                    : rs_->CompareFieldWith(t.Field, t.Code, *t.Literal, engine_->PropagateNulls);
    if (r < 0) [[unlikely]] {
      if (Walking) rs_->SetRecNo(Row);
      r = t.Block->Evaluate().AsBoolean();
    }
    at = t.Next[r != 0];
    if (at < 0) return at == kAccept;
  }
}

bool TorvFilterProgram::JudgeAll(std::string& Entries) {
  TorvRecordset::TStoredRows rows;
  if (!rs_->StoredRows(rows)) return false;
  TorvRowLocator locator(*rs_, fields_);
  const TTest* tests = tests_.data();
  TValue* values = values_.data();
  const uint8_t* e = rows.Index;
  for (int32_t row = 0; row < rows.Count; ++row, e += 8) {
    locator.Locate(rows, orv_detail::LoadI32(e), orv_detail::LoadI32(e + 4), values);
    if (Run<true>(tests, values, row, true)) Entries.append(reinterpret_cast<const char*>(e), 8);
  }
  return true;
}

void TorvFilterProgram::TakeStored() {
  static const uint8_t kNoBytes = 0;
  for (size_t s = 0; s < fields_.size(); ++s) {
    const auto& f = stored_[static_cast<size_t>(fields_[s])];
    const auto* p = reinterpret_cast<const uint8_t*>(f.Bytes.data());
    values_[s] = {f.Null ? nullptr : p ? p : &kNoBytes, static_cast<uint32_t>(f.Bytes.size())};
  }
}

bool TorvFilterProgram::Judge() {
  if (!rs_->LocateStoredFields(stored_.data())) return Run<false>(tests_.data(), values_.data(), rs_->RecNo(), false);
  TakeStored();
  return Run<true>(tests_.data(), values_.data(), rs_->RecNo(), false);
}
