/*
 * Turns an expression text into a tree of blocks, calls, variables and literals, and computes its
 * value as a Variant. Parse scans the text, builds the root block by recursive descent and makes a
 * TExprProgram from the tree; Evaluate runs that program, or walks the tree when variables are
 * declared or the program is busy. Nodes go back to the parser for variables, functions and
 * operators, and derived parsers or callbacks supply the data. Nodes also read the parser's text
 * by offset, so they are valid only until the next Parse. Function modules are shared by the whole
 * process and guarded by a lock.
 */
#include "server/common/recordset/orvConstraints.h"

#include <cmath>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/rtl/variant_ops.h"
#include "server/common/recordset/orvExprProgram.h"

namespace {

const char* ClassCaption(int cls) {
  switch (cls) {
    case tcIdentifier: return "Identificador";
    // The literal is split after \xED because a hex escape takes in every hex digit that follows,
    // and the "c" of "cio" is one.
    case tcBlockOpen: return "In\xED" "cio de Bloco de Express\xE3o";
    case tcBlockClose: return "Fim de Bloco de Express\xE3o";
    case tcValue: return "Valor";
    case tcBoolOperator: return "Operador Boleano";
    case tcCompareOperator: return "Operador de Compara\xE7\xE3o";
    case tcEnd: return "Fim da Express\xE3o";
    case tcLineEnd: return "Fim de linha";
    case tcBegin: return "In\xED" "cio de bloco";
    case tcBeginEnd: return "Fim de bloco";
    case tcExprOperator: return "Operador de Express\xE3o";
    default: return "";
  }
}

// The order in which an "Esperado" message lists the allowed classes.
constexpr int kCaptionOrder[] = {tcIdentifier, tcBlockOpen, tcBlockClose, tcValue,  tcBoolOperator, tcCompareOperator,
                                 tcExprOperator, tcEnd,     tcLineEnd,    tcBegin, tcBeginEnd};

// The texts of the message captions are Windows-1252 like all text of the system.
bool IsSymbol(const TScanToken& t, const std::string& text, char c) {
  // The text must be the one the token was scanned from, since the token holds just an offset and
  // a length.
  return t.Kind == stSymbol && t.Length == 1 && text[t.Start] == c;
}

// Truth value used by equality when one side is a boolean.
bool Truth(const Variant& v) {
  switch (v.Type()) {
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Float:
    case VarType::Currency: return v.AsFloat() != 0;
    case VarType::Boolean: return v.AsBoolean();
    case VarType::String: {
      const std::string& s = *v.StringPtr();
      // Only these spellings are true. The text "1" is therefore false although the number 1 is
      // true, and "TRUE" is true in any letter case.
      return s == "t" || s == "T" || SameText(s, "true") || s == "-1";
    }
    default: return false;
  }
}

// "/" gives null rather than failing on a zero divisor.
bool IsZeroDivisor(const Variant& v) {
  // Null does not need a case here because the division tests for it first. Empty counts as zero.
  switch (v.Type()) {
    case VarType::Empty: return true;
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Float:
    case VarType::Currency:
    case VarType::DateTime:
    case VarType::Boolean: return v.AsFloat() == 0;
    case VarType::String: {
      // Text that is not a number is not a zero divisor; it goes on to VarDiv.
      auto d = TryStrToFloat(*v.StringPtr());
      return d && *d == 0;
    }
    default: return false;
  }
}

ComPtr<ISet> AsSet(const Variant& v) {
  if (v.Type() != VarType::Interface) return {};
  return Supports<ISet>(v.AsInterface());
}

// Membership is decided on text, so the integer 5 is found in a set holding "5". A set on the left
// must be contained whole: [1, 2] in [1, 2, 3] is true and [1, 4] in it is false.
bool InSet(const Variant& left, const Variant& right) {
  ComPtr<ISet> set = AsSet(right);
  if (!set) throw EIntfCastError();
  if (ComPtr<ISet> members = AsSet(left)) {
    int32_t n = members->Count();
    // An empty set on the left is in no set, unlike the mathematical subset rule.
    if (n == 0) return false;
    for (int32_t i = 0; i < n; ++i) {
      Variant m;
      members->GetItem(i, m);
      if (!set->Contains(VarToStr(m))) return false;
    }
    return true;
  }
  return set->Contains(VarToStr(left));
}

template <class T>
std::unique_ptr<T> Build(TExprParser* parser, TExprFunc* parentFunc) {
  auto node = std::make_unique<T>(parser, parentFunc);
  // Construct calls the virtual Parse, which could not reach the derived class from within a base
  // constructor, so it runs as a second step after creation.
  node->Construct();
  return node;
}

}  // namespace

// ---- sets ------------------------------------------------------------------

void TVariantLinkedList::Add(Variant value) {
  auto* item = new TVariantLinkedItem{std::move(value), nullptr};
  // Appending at the tail keeps the members in the order of the literal, which GetItem and
  // SetItems depend on.
  if (tail_) tail_->Next = item;
  else head_ = item;
  tail_ = item;
  ++count_;
}

void TVariantLinkedList::Clear() {
  for (TVariantLinkedItem* p = head_; p;) {
    // The link is read before the item holding it is deleted.
    TVariantLinkedItem* next = p->Next;
    delete p;
    p = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

TSetImpl::TSetImpl(std::unique_ptr<TVariantLinkedList> members) : members_(std::move(members)) {
  // A null list becomes an empty one, so the other methods can use members_ without a test.
  if (!members_) members_ = std::make_unique<TVariantLinkedList>();
}

// The hash index is built at the first membership test and then reused, so the members must not
// change afterwards. The comparison is case sensitive: "a" does not match "A".
bool TSetImpl::Contains(const std::string& text) {
  if (!index_) {
    auto index = std::make_unique<THashListOf<void>>(members_->Count());
    index->CaseMode = THashList::hlCaseSensitive;
    index->DuplicatePolicy = THashList::hdRaise;
    for (TVariantLinkedItem* p = members_->Head(); p; p = p->Next) index->Add(VarToStr(p->Value), nullptr);
    // The index is stored only once it is complete; if adding a member raises, index_ stays null
    // rather than half filled.
    index_ = std::move(index);
  }
  return index_->Exists(text);
}

// The list is walked from the head, so the cost grows with the index. An index outside the list
// gives an empty value, not an error.
void TSetImpl::GetItem(int32_t index, Variant& value) {
  value = Variant();
  if (index < 0) return;
  TVariantLinkedItem* p = members_->Head();
  for (int32_t i = 0; p && i < index; ++i) p = p->Next;
  if (p) value = p->Value;
}

// ---- function modules --------------------------------------------------------

TExprFunctionModuleManager& TExprFunctionModuleManager::Instance() {
  static TExprFunctionModuleManager manager;
  return manager;
}

void TExprFunctionModuleManager::RegisterModule(std::unique_ptr<TExprFunctionModule> module) {
  std::lock_guard<std::mutex> guard(lock_);
  module->AddFunctionNames(names_);
  modules_.push_back(std::move(module));
  // The count is published last, with release order, and pairs with the acquire load in
  // CallFunction, which skips the lock while no module is registered.
  count_.store(modules_.size(), std::memory_order_release);
}

bool TExprFunctionModuleManager::CallFunction(TExprParser* parser, TExprFunc* func, Variant& value) {
  if (count_.load(std::memory_order_acquire) == 0) return false;
  // Modules live as long as the process; they are called outside the lock so
  // that a function may evaluate arguments that call functions again.
  std::vector<TExprFunctionModule*> modules;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& m : modules_) modules.push_back(m.get());
  }
  // Modules are asked in order of registration and the first that returns true ends the search.
  for (TExprFunctionModule* m : modules)
    if (m->CallFunction(parser, func, value)) return true;
  return false;
}

std::vector<std::string> TExprFunctionModuleManager::FunctionNames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return names_;
}

// ---- nodes -----------------------------------------------------------------

void TExprNode::Construct() {
  // Records where the node's source begins and ends around the virtual Parse. The end is the start
  // of the next token, so in "a + b" the node for a has position_ 1, source_end_ 2 and the source
  // text "a " with its space.
  TScanToken first = parser_->PeekToken();
  const std::string& text = parser_->Text();
  int32_t start = first.Kind == stEnd ? static_cast<int32_t>(text.size()) : parser_->RawStart(first);
  position_ = start + 1;
  Parse();
  while (parser_->PeekTokenClass() == tcComment) comments_.push_back(parser_->TokenText(parser_->NextToken()));
  TScanToken next = parser_->PeekToken();
  source_end_ = next.Kind == stEnd ? static_cast<int32_t>(text.size()) : parser_->RawStart(next);
}

std::string TExprNode::GetSourceText() const {
  // position_ counts from one and source_end_ from zero, hence the subtraction. A node that
  // consumed nothing has an empty text.
  int32_t start = position_ - 1;
  if (source_end_ <= start) return {};
  return parser_->Text().substr(start, source_end_ - start);
}

// An index out of range gives null, and GetItemNode and GetSubBlock pass that on. Callers such as
// Argument detect a missing argument this way.
TExprItem* TExprBlock::GetItem(int index) const {
  return index >= 0 && index < ItemCount() ? items_[index].get() : nullptr;
}

TExprNode* TExprBlock::GetItemNode(int index) const {
  TExprItem* item = GetItem(index);
  return item ? item->Node.get() : nullptr;
}

TExprBlock* TExprBlock::GetSubBlock(int index) const { return dynamic_cast<TExprBlock*>(GetItemNode(index)); }

std::unique_ptr<TExprNode> TExprBlock::ParseOperand() {
  TExprFunc* owner = parent_func_;
  if (parser_->PeekTokenClass() == tcValue) return Build<TExprConst>(parser_, owner);
  // An identifier directly followed by "(" calls a function.
  TSequentialScanner& sc = parser_->Scanner();
  // Telling a call from a variable takes two tokens of lookahead. The scanner must be put back
  // before the node is built, because Construct takes its position from the name token.
  auto mark = sc.GetBookmark();
  TScanToken t;
  sc.NextToken(t);
  bool call = sc.NextToken(t) && IsSymbol(t, parser_->Text(), '(');
  sc.GotoBookmark(*mark);
  if (call) return Build<TExprFunc>(parser_, owner);
  return Build<TExprVar>(parser_, owner);
}

// Builds a flat list in which each item carries the operator that follows it, leaving precedence
// to EvaluateFrom. "a + b * 2" becomes a with "+" and priority 1, b with "*" and priority 0, and 2
// with no operator.
void TExprBlock::Parse() {
  TExprFunc* owner = parent_func_;
  bool more = true;
  while (more) {
    // A comment where an operand belongs is skipped rather than ending the block.
    while (parser_->PeekTokenClass() == tcComment) parser_->NextToken();
    bool negate = false;
    TScanToken t = parser_->PeekToken();
    // PeekTokenClass reports "not" as a boolean operator, so it has to be taken before the class
    // is looked at. It negates just the next operand: "not a = b" means (not a) = b.
    if (t.Kind == stIdentifier && parser_->Scanner().TokenIs(t, "not")) {
      parser_->NextToken();
      negate = true;
      while (parser_->PeekTokenClass() == tcComment) parser_->NextToken();
    }
    std::unique_ptr<TExprNode> operand;
    int cls = parser_->PeekTokenClass();
    if (cls == tcIdentifier || cls == tcValue) {
      operand = ParseOperand();
    } else if (cls == tcBlockOpen) {
      parser_->NextToken();
      parser_->EnterNesting();
      operand = Build<TExprBlock>(parser_, owner);
      // Expect does not consume, so on failure the message can still quote the token that stands
      // in place of the ")".
      parser_->Expect({tcBlockClose});
      parser_->NextToken();
      parser_->LeaveNesting();
    } else if (negate || !items_.empty() || cls == tcExprOperator || cls == tcBoolOperator ||
               cls == tcCompareOperator) {
      // An operator with nothing to apply to ("- x", "1 +", "x = - y") would
      // otherwise drop silently out of the tree.
      parser_->RaiseExpected({tcIdentifier, tcBlockOpen, tcValue});
    } else {
      break;  // an empty block: "()" or an empty text
    }

    auto item = std::make_unique<TExprItem>();
    item->Node = std::move(operand);
    item->Negate = negate;
    cls = parser_->PeekTokenClass();
    std::string op;
    // Adjacent operator tokens are joined first, since "||" arrives as two symbols. For the same
    // reason "a * - b" gives "*-", which matches no operator and throws.
    if (cls == tcExprOperator) {
      while (parser_->PeekTokenClass() == tcExprOperator) op += parser_->TokenText(parser_->NextToken());
      if (op == "*") item->OperatorCode = eoMul, item->Priority = 0;
      else if (op == "/") item->OperatorCode = eoDiv, item->Priority = 0;
      else if (op == "\\") item->OperatorCode = eoMod, item->Priority = 0;
      else if (op == "+" || op == "||") item->OperatorCode = eoAdd, item->Priority = 1;
      else if (op == "-") item->OperatorCode = eoSub, item->Priority = 1;
      else throw Exception(std::string("Operador de express\xE3o inv\xE1lido ") + op);
    } else if (cls == tcBoolOperator) {
      // A "not" after an operand also has this class, so "a not in b" is refused below.
      op = parser_->TokenText(parser_->NextToken());
      std::string lower = LowerCase(op);
      // As in Pascal, "and" ranks with "*" and "or" with "+", both tighter than comparisons. "a =
      // 1 and b = 2" thus groups as (a = (1 and b)) = 2, and comparisons joined by "and" need
      // their own parentheses.
      if (lower == "and") item->OperatorCode = eoAnd, item->Priority = 0;
      else if (lower == "or") item->OperatorCode = eoOr, item->Priority = 1;
      else throw Exception(std::string("Operador boleano inv\xE1lido ") + op);
    } else if (cls == tcCompareOperator) {
      while (parser_->PeekTokenClass() == tcCompareOperator) op += parser_->TokenText(parser_->NextToken());
      // The joined text decides here as well: "<" followed by "=" is less-or-equal, while "=<"
      // throws.
      std::string lower = LowerCase(op);
      item->Priority = 2;
      if (lower == "=") item->OperatorCode = eoEqual;
      else if (lower == "<") item->OperatorCode = eoLess;
      else if (lower == ">") item->OperatorCode = eoGreater;
      else if (lower == ">=") item->OperatorCode = eoGreaterEqual;
      else if (lower == "<=") item->OperatorCode = eoLessEqual;
      else if (lower == "<>") item->OperatorCode = eoNotEqual;
      else if (lower == "in") item->OperatorCode = eoIn;
      else if (lower == "like") item->OperatorCode = eoLike;
      else throw Exception(std::string("Operador de compara\xE7\xE3o inv\xE1lido ") + op);
    } else {
      more = false;
    }
    item->OperatorText = op;
    if (auto* literal = dynamic_cast<TExprConst*>(item->Node.get()); literal && !item->Negate) {
      // These pointers borrow from the constant that the same item owns, and spare EvaluateFrom a
      // copy. A negated literal is left out because its value has to be computed.
      item->Literal = &literal->Value();
      item->LiteralSet = literal->Set();
    }
    items_.push_back(std::move(item));
  }
  // Recognises the plain form "field operator literal", such as "price > 10", which
  // CompareVariable may answer without fetching the field as a Variant. Set literals, negated
  // items and unresolved names keep to the general path.
  if (items_.size() == 2 && !items_[0]->Negate && !items_[1]->Negate && items_[1]->OperatorCode == eoNone) {
    uint8_t code = items_[0]->OperatorCode;
    auto* var = dynamic_cast<TExprVar*>(items_[0]->Node.get());
    auto* literal = dynamic_cast<TExprConst*>(items_[1]->Node.get());
    bool compare = code == eoEqual || code == eoNotEqual || code == eoLess || code == eoGreater ||
                   code == eoGreaterEqual || code == eoLessEqual;
    if (compare && var && var->Slot() >= 0 && literal && literal->ValueType() != ctSet) compare_slot_ = var->Slot();
  }
}

Variant TExprBlock::EvaluateItem(size_t index) {
  const TExprItem& item = *items_[index];
  Variant v = item.Node->Evaluate();
  if (item.Negate) return VarNot(v);
  return v;  // moved, not copied as a conditional expression would
}

// Applies operators by priority, lower numbers first and equal ones from left to right. For 1 + 2
// * 3 - 4 the "*" after 2 beats the pending "+", so a nested call with limit 1 computes 6 and
// stops at "-"; the outer loop gets 7, then 3.
Variant TExprBlock::EvaluateFrom(size_t& index, int limit) {
  Variant value = EvaluateItem(index);
  const TExprItem* pending = items_[index].get();
  while (index + 1 < items_.size()) {
    if (pending->Priority >= limit) return value;
    ++index;
    const TExprItem& item = *items_[index];
    // This test has to precede the literal shortcuts, or in "x + 2 * 3" the 2 would be added
    // before being multiplied.
    if (item.Priority < pending->Priority) {
      Variant right = EvaluateFrom(index, pending->Priority);
      value = parser_->ApplyOperator(pending->OperatorCode, value, right);
    } else if (item.LiteralSet && pending->OperatorCode == eoIn && value.IsString()) {
      // A text in a set literal: what InSet does, without the interface round trip or a copy.
      value = Variant(item.LiteralSet->Contains(*value.StringPtr()));
    } else if (item.Literal) {
      value = parser_->ApplyOperator(pending->OperatorCode, value, *item.Literal);
    } else {
      Variant right = EvaluateItem(index);
      value = parser_->ApplyOperator(pending->OperatorCode, value, right);
    }
    // A nested call has moved index to the last item it used, and that item carries the operator
    // still to be applied.
    pending = items_[index].get();
  }
  return value;
}

Variant TExprBlock::Evaluate() {
  // A declared variable may have the same name as the field, so the shortcut applies only when
  // none is declared.
  if (compare_slot_ >= 0 && parser_->Variables.Count() == 0) {
    int r = parser_->CompareVariable(compare_slot_, items_[0]->OperatorCode,
                                     static_cast<TExprConst*>(items_[1]->Node.get())->Value());
    // A negative answer means the comparison was not made, and the block is evaluated in full.
    if (r >= 0) return Variant(r != 0);
  }
  if (items_.empty()) return Variant();
  size_t index = 0;
  // The limit is above the priorities Parse assigns, 0 to 2, so the outermost call runs to the
  // last item.
  return EvaluateFrom(index, 255);
}

void TExprFunc::Parse() {
  name_ = Trim(parser_->TokenText(parser_->NextToken()));
  TScanToken open = parser_->NextToken();
  int32_t argsStart = open.Start + open.Length;
  parser_->EnterNesting();
  // "f()" has no arguments, whereas "f(a,)" has two, the second an empty block that evaluates to
  // an empty value.
  if (parser_->PeekTokenClass() != tcBlockClose) {
    for (;;) {
      auto arg = std::make_unique<TExprItem>();
      // Each argument gets its own block, which lets a function evaluate arguments separately, or
      // not at all.
      arg->Node = Build<TExprBlock>(parser_, this);
      items_.push_back(std::move(arg));
      if (parser_->PeekTokenClass() != tcComma) break;
      parser_->NextToken();
    }
  }
  if (parser_->PeekTokenClass() != tcBlockClose) {
    TScanToken t = parser_->PeekToken();
    throw Exception(std::string("Esperado v\xEDrgula ou fim da fun\xE7\xE3o, mas encontrado \"") + parser_->TokenText(t) + "\"");
  }
  TScanToken close = parser_->NextToken();
  arguments_start_ = argsStart;
  arguments_end_ = close.Start;
  parser_->LeaveNesting();
}

// Gives what stands between the parentheses, without the name: "min(a, b)" yields "a, b".
std::string TExprFunc::GetSourceText() const {
  return parser_->Text().substr(arguments_start_, arguments_end_ - arguments_start_);
}

Variant TExprFunc::Evaluate() { return parser_->CallFunction(this); }

void TExprVar::Parse() {
  name_ = Trim(parser_->TokenText(parser_->NextToken()));
  // The word null is not resolved, so it reaches GetVariable by name and yields Null even if a
  // field is called null.
  if (!SameText(name_, "null")) slot_ = parser_->ResolveVariable(name_);
}

Variant TExprVar::Evaluate() {
  // The slot is a shortcut past the name lookup, and it is bypassed once variables are declared
  // because those take precedence over fields.
  if (slot_ >= 0 && parser_->Variables.Count() == 0) return parser_->VariableAt(slot_);
  return parser_->GetVariable(name_);
}

void TExprConst::Parse() {
  TScanToken t = parser_->PeekToken();
  // A set literal spans several tokens and makes its own value; the other constants are a single
  // token.
  if (IsSymbol(t, parser_->Text(), '[')) {
    parser_->NextToken();
    ParseSet();
    return;
  }
  parser_->NextToken();
  switch (t.Kind) {
    case stInteger:
    case stHexNumber: type_ = ctInteger; break;
    case stFloat: type_ = ctFloat; break;
    case stString: type_ = ctText; break;
    default: type_ = ctBoolean; break;  // the words true and false
  }
  value_ = Convert(parser_->TokenText(t), type_);
}

void TExprConst::ParseSet() {
  type_ = ctSet;
  auto members = std::make_unique<TVariantLinkedList>();
  const std::string& text = parser_->Text();
  // The empty set is handled apart because the loop takes a member before it looks for "]".
  if (IsSymbol(parser_->PeekToken(), text, ']')) {
    parser_->NextToken();
  } else {
    for (;;) {
      // Each member is one token kept as text, so [1, 2] holds "1" and "2", matching the text
      // comparison in Contains. At the end of the text the check that follows finds neither ","
      // nor "]" and throws, so an unclosed set does not loop.
      members->Add(Variant(parser_->TokenText(parser_->NextToken())));
      TScanToken t = parser_->PeekToken();
      if (IsSymbol(t, text, ',')) {
        parser_->NextToken();
        continue;
      }
      if (IsSymbol(t, text, ']')) {
        parser_->NextToken();
        break;
      }
      throw Exception("Esperada \",\"");
    }
  }
  auto* set = new TSetImpl(std::move(members));
  // set_ is a borrowed pointer; the interface reference in value_ keeps the set alive and must not
  // be replaced while set_ is in use.
  set_ = set;
  value_ = Variant(ComPtr<IInterface>(static_cast<ISet*>(set)));
}

// A set type falls to the default branch and throws, since ParseSet builds that value itself.
Variant TExprConst::Convert(const std::string& text, int type) {
  switch (type) {
    case ctText: return Variant(text);
    case ctFloat: {
      // A literal is written with "." whatever the current separator.
      auto d = TryStrToFloatSep(text, '.');
      if (!d) throw EConvertError(InvalidFloatText(text));
      return Variant(*d);
    }
    case ctInteger: return Variant(StrToInt(text));
    case ctBoolean: return Variant(SameText(text, "true") || text == "-1");
    case ctNull: return Null;
    default:
      throw Exception(std::string("N\xE3o \xE9 poss\xEDvel converter ") + text + " para o tipo especificado");
  }
}

// ---- parser ------------------------------------------------------------------

TExprParser::TExprParser() : Variables(1000) { Variables.CaseMode = THashList::hlCaseInsensitive; }

TExprParser::~TExprParser() = default;

// Scans one token and rewinds. Nothing is cached, so each peek costs a scan and leaves the
// position unchanged.
TScanToken TExprParser::PeekToken() {
  auto mark = scanner_.GetBookmark();
  TScanToken t;
  scanner_.NextToken(t);
  scanner_.GotoBookmark(*mark);
  return t;
}

TScanToken TExprParser::NextToken() {
  TScanToken t;
  scanner_.NextToken(t);
  return t;
}

// The Start of a string or comment token lies after its opening mark. For a string whose quote is
// at offset 4, Start is 5 and this returns 4, which keeps the quote in a node's source text.
int32_t TExprParser::RawStart(const TScanToken& t) const {
  if (t.Kind == stString) return t.Start - 1;
  if (t.Kind == stComment) return t.Start - static_cast<int32_t>(scanner_.CommentOpen.size());
  return t.Start;
}

// Classifies the next token without consuming it, though reaching the end also sets end_reached_.
// Words are compared without regard to case, and a symbol is judged by one character, which is why
// Parse joins the operators made of two.
int TExprParser::PeekTokenClass() {
  TScanToken t = PeekToken();
  switch (t.Kind) {
    case stEnd: end_reached_ = true; return tcEnd;
    case stComment: return tcComment;
    case stHexNumber:
    case stInteger:
    case stFloat:
    case stString: return tcValue;
    case stIdentifier:
    case stKeyword: {
      std::string w = LowerCase(TokenText(t));
      if (w == "not" || w == "or" || w == "and") return tcBoolOperator;
      if (w == "begin") return tcBegin;
      if (w == "end") return tcBeginEnd;
      if (w == "true" || w == "false") return tcValue;
      if (w == "in" || w == "like") return tcCompareOperator;
      return tcIdentifier;
    }
    case stSymbol:
      switch (text_[t.Start]) {
        case '(': return tcBlockOpen;
        case ')': return tcBlockClose;
        // "[" counts as a value because it opens a set literal, which TExprConst parses.
        case '[': return tcValue;
        case '=':
        case '>':
        case '<': return tcCompareOperator;
        case ';': return tcLineEnd;
        case '+':
        case '-':
        case '/':
        case '\\':
        case '*':
        case '|': return tcExprOperator;
        case ',': return tcComma;
        default: return tcOther;
      }
    case stInvalid: return t.Length == 1 && text_[t.Start] == ':' ? tcColon : tcOther;
    default: return tcOther;
  }
}

// Captions follow kCaptionOrder, not the order of the argument: {tcValue, tcIdentifier} gives
// "Esperado Identificador ou Valor". A class missing from that table would not be named.
void TExprParser::RaiseExpected(std::initializer_list<int> classes) {
  std::string msg = "Esperado ";
  bool first = true;
  for (int cls : kCaptionOrder) {
    bool wanted = false;
    for (int c : classes) wanted |= c == cls;
    if (!wanted) continue;
    if (!first) msg += " ou ";
    msg += ClassCaption(cls);
    first = false;
  }
  TScanToken t = PeekToken();
  std::string found = t.Kind == stEnd ? std::string("(fim da express\xE3o)") : TokenText(t);
  throw Exception(msg + " mas encontrado \"" + found + "\"");
}

// Checks the next token but leaves it in place; the caller has to consume it.
void TExprParser::Expect(std::initializer_list<int> classes) {
  int cls = PeekTokenClass();
  for (int c : classes)
    if (c == cls) return;
  RaiseExpected(classes);
}

void TExprParser::EnterNesting() {
  // Bounds the recursion of both parsing and evaluation, as each parenthesis or call adds a level.
  // A throw here skips LeaveNesting, so Parse sets the counter back to zero.
  if (++nesting_ > kMaxExprNesting)
    throw Exception(std::string("Express\xE3o com mais de ") + IntToStr(kMaxExprNesting) + std::string(" n\xEDveis de aninhamento"));
}

void TExprParser::Parse(const std::string& text) {
  end_reached_ = false;
  text_ = text;
  // The old program goes before the tree it was made from. If the new text fails to parse, root_
  // stays null and Evaluate returns an empty value instead of the previous expression's result.
  program_.reset();
  root_.reset();
  nesting_ = 0;
  scanner_.SetSymbolChars("()=><,;-+\\/*[]|");
  scanner_.SetIdentChars("_.:!");
  scanner_.SetSource(text_);
  // Parsing stops at the first token that can neither continue nor close the
  // expression: stored texts with trailing text (a stray ")", a line comment)
  // keep loading, and what follows is not examined.
  root_ = Build<TRootBlock>(this, nullptr);
  program_ = std::make_unique<TExprProgram>(this, root_.get());
}

void TConstraintParser::Parse(const std::string& text) {
  try {
    TExprParser::Parse(text);
  } catch (const Exception&) {
    // The scanner still stands where parsing stopped. For "(a = 1" that is the end of the text, so
    // the error is replaced by one saying the expression is incomplete; elsewhere the original
    // error goes on.
    if (PeekToken().Kind == stEnd) throw Exception("Express\xE3o incompleta: " + text);
    throw;
  }
}

// Reentry is possible because a variable or function may evaluate the same parser again. The tree
// serves that inner call while the program is busy.
Variant TExprParser::Evaluate() {
  if (!root_) return Variant();
  // Declared variables are looked up by name, which the tree does.
  if (program_ && Variables.Count() == 0 && !program_->Busy()) return program_->Evaluate();
  return root_->Evaluate();
}

// The word null comes first, then declared variables, then the callback. A callback that does not
// set the value gives an empty result, and the error is raised only without one.
Variant TExprParser::GetVariable(const std::string& name) {
  if (SameText(name, "null")) return Null;
  if (Variables.Count() > 0)
    if (Variant* declared = Variables.Find(name)) return *declared;
  if (OnGetVariable) {
    Variant value;
    OnGetVariable(this, name, value);
    return value;
  }
  throw Exception("Could not evaluate variable " + name + ". It is not declared or avaliable.");
}

// A parser whose ResolveVariable returns slots must override this too, or those variables read as
// empty.
Variant TExprParser::VariableAt(int32_t) { return Variant(); }

Variant TExprParser::CallFunction(TExprFunc* func) {
  Variant value;
  // Modules are asked before the callback, so a module function hides a callback function of the
  // same name.
  if (TExprFunctionModuleManager::Instance().CallFunction(this, func, value)) return value;
  if (OnCallFunction) {
    OnCallFunction(this, func, value);
    return value;
  }
  throw Exception("Could not invoke function");
}

bool TExprParser::ValuesEqual(const Variant& a, const Variant& b) {
  VarType ta = a.Type(), tb = b.Type();
  // Two floats do not take this exit; they are compared at the end by their text, so a difference
  // that VarToStr does not show is ignored. The integer 5 and the text "5" also meet there and are
  // equal.
  if (ta == tb && ta != VarType::Empty && ta != VarType::Float) return a == b;
  // With a boolean on one side both are reduced to truth values, so true equals 1, -1 and "t".
  if (ta == VarType::Boolean || tb == VarType::Boolean) return Truth(a) == Truth(b);
  // Null and empty read as empty text, which only an empty string (or another
  // null) matches: no need to format the other side.
  bool ca = a.IsClear(), cb = b.IsClear();
  if (ca && cb) return true;
  if (ca || cb) {
    const Variant& other = ca ? b : a;
    if (const std::string* s = other.StringPtr()) return s->empty();
    if (other.Type() != VarType::Interface && other.Type() != VarType::Array) return false;
  }
  return VarToStr(a) == VarToStr(b);
}

Variant TExprParser::ApplyOperator(uint8_t code, const Variant& a, const Variant& b) const {
  // Equality is settled before nulls propagate, so null = null is true even with PropagateNulls
  // set.
  if (code == eoEqual) return Variant(ValuesEqual(a, b));
  if (code == eoNotEqual) return Variant(!ValuesEqual(a, b));
  bool comparison = code == eoLess || code == eoGreater || code == eoGreaterEqual || code == eoLessEqual ||
                    code == eoIn || code == eoLike;
  // With a null side, "null < 5" is false while "null + 1" is null.
  if (PropagateNulls && (a.IsClear() || b.IsClear())) return comparison ? Variant(false) : Null;
  // Integers and floats compared and combined as VarCompareValue and the
  // variant arithmetic do it (a float on either side gives a float), without their conversions.
  const VarType ta = a.Type(), tb = b.Type();
  // Int64 and Currency stay out because a double cannot hold all their values exactly; they take
  // the general path below.
  const bool na = ta == VarType::Integer || ta == VarType::Float, nb = tb == VarType::Integer || tb == VarType::Float;
  if (na && nb) {
    const double x = a.AsFloat(), y = b.AsFloat();
    const int sign = x < y ? -1 : (x > y ? 1 : 0);
    switch (code) {
      case eoLess: return Variant(sign < 0);
      case eoGreater: return Variant(sign > 0);
      case eoGreaterEqual: return Variant(sign >= 0);
      case eoLessEqual: return Variant(sign <= 0);
      case eoMul:
        if (ta == VarType::Float || tb == VarType::Float) return Variant(x * y);
        // The product of two integers is left to VarMul, which determines its type.
        break;
      default: break;
    }
  }
  // The logical operators on two booleans, as VarAnd and VarOr give them.
  if ((code == eoAnd || code == eoOr) && ta == VarType::Boolean && tb == VarType::Boolean)
    return Variant(code == eoAnd ? a.AsBoolean() && b.AsBoolean() : a.AsBoolean() || b.AsBoolean());
  switch (code) {
    case eoLess: return Variant(VarCompareValue(a, b) < 0);
    case eoGreater: return Variant(VarCompareValue(a, b) > 0);
    case eoGreaterEqual: return Variant(VarCompareValue(a, b) >= 0);
    case eoLessEqual: return Variant(VarCompareValue(a, b) <= 0);
    case eoIn: return Variant(InSet(a, b));
    case eoAdd:
      if (a.IsNull() || b.IsNull()) return Null;
      // Text on either side turns addition into joining: "a" + 1 gives "a1". "||" has the same
      // operator code and behaves alike.
      if (a.IsString() || b.IsString()) return Variant(VarToStr(a) + VarToStr(b));
      return VarAdd(a, b);
    case eoSub: return VarSub(a, b);
    case eoMul: return VarMul(a, b);
    case eoDiv:
      // The zero test must come before VarDiv. A null on either side gives null here even when
      // PropagateNulls is off.
      if (a.IsNull() || b.IsNull() || IsZeroDivisor(b)) return Null;
      return VarDiv(a, b);
    case eoMod: return VarMod(a, b);
    case eoAnd: return VarAnd(a, b);
    case eoOr: return VarOr(a, b);
    case eoLike: throw Exception(std::string("Operador de compara\xE7\xE3o n\xE3o suportado: like"));
    default: return a;
  }
}
