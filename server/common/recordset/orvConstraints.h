#pragma once
// The expression language of recordset filters, calculated fields and
// defaults: TExprParser parses a text once into a tree of nodes and evaluates
// the tree on variants as often as needed. Variables and functions come from
// the parser's owner (virtual operations and events).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/interface.h"
#include "platform/rtl/variant.h"
#include "server/common/recordset/Scanner.h"
#include "server/common/support/GHash.h"

class TExprParser;
class TExprFunc;
class TExprProgram;

// Operator codes of the language.
enum TExprOperator : uint8_t {
  eoNone = 0,
  eoEqual = 2,
  eoLess = 3,
  eoGreater = 4,
  eoGreaterEqual = 5,
  eoLessEqual = 6,
  eoNotEqual = 7,
  eoIn = 8,
  eoAdd = 9,
  eoSub = 10,
  eoDiv = 11,
  eoMod = 12,
  eoMul = 13,
  eoAnd = 14,
  eoOr = 15,
  eoLike = 17,
};

// Token classes seen by the parser.
enum TExprTokenClass : int {
  tcOther = 0,
  tcIdentifier = 1,
  tcBlockOpen = 2,
  tcBlockClose = 3,
  tcValue = 4,
  tcBoolOperator = 5,
  tcCompareOperator = 6,
  tcEnd = 7,
  tcLineEnd = 8,
  tcBegin = 9,
  tcBeginEnd = 10,
  tcColon = 11,
  tcExprOperator = 12,
  tcComment = 13,
  tcComma = 14,
};

// Value types of a literal (TExprConst::Convert).
enum TExprConstType : int {
  ctText = 0,
  ctFloat = 1,
  ctInteger = 2,
  ctBoolean = 3,
  ctDateTime = 5,
  ctNull = 6,
  ctSet = 7,
};

// Deepest nesting of parentheses and function calls a text may have.
inline constexpr int kMaxExprNesting = 100;

// ---- sets ------------------------------------------------------------------

class ISet : public IInterface {
public:
  static constexpr TGUID IID{0xE0D7AF5F, 0x8BE6, 0x485E, {0xB8, 0x7B, 0x81, 0xEB, 0x29, 0x0B, 0xE5, 0xC1}};
  virtual bool Contains(const std::string& text) = 0;
  virtual int32_t Count() = 0;
  virtual void GetItem(int32_t index, Variant& value) = 0;

protected:
  ~ISet() = default;
};

struct TVariantLinkedItem {
  Variant Value;
  TVariantLinkedItem* Next = nullptr;
};

class TVariantLinkedList {
public:
  TVariantLinkedList() = default;
  ~TVariantLinkedList() { Clear(); }
  TVariantLinkedList(const TVariantLinkedList&) = delete;
  TVariantLinkedList& operator=(const TVariantLinkedList&) = delete;

  void Add(Variant value);
  void Clear();
  int32_t Count() const { return count_; }
  TVariantLinkedItem* Head() const { return head_; }
  TVariantLinkedItem* Tail() const { return tail_; }

private:
  TVariantLinkedItem* head_ = nullptr;
  TVariantLinkedItem* tail_ = nullptr;
  int32_t count_ = 0;
};

// Value of a set literal. Members are texts; membership is exact.
class TSetImpl : public ISet, public TInterfacedObject {
public:
  explicit TSetImpl(std::unique_ptr<TVariantLinkedList> members);
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(ISet)
  ORV_IMPLEMENT_IUNKNOWN_END(ISet)

  // Builds the member index on first use; a member named twice raises
  // "Duplicated item: " followed by the member.
  bool Contains(const std::string& text) override;
  int32_t Count() override { return members_->Count(); }
  // Empty when the index is out of range.
  void GetItem(int32_t index, Variant& value) override;

private:
  std::unique_ptr<TVariantLinkedList> members_;
  std::unique_ptr<THashListOf<void>> index_;  // the members as keys, without values
};

// ---- nodes -----------------------------------------------------------------

class TExprNode {
public:
  TExprNode(TExprParser* parser, TExprFunc* parentFunc) : parser_(parser), parent_func_(parentFunc) {}
  virtual ~TExprNode() = default;
  TExprNode(const TExprNode&) = delete;
  TExprNode& operator=(const TExprNode&) = delete;

  // From the node's first token up to the next token after it.
  virtual std::string GetSourceText() const;
  virtual std::string GetName() const { return {}; }
  virtual Variant Evaluate() = 0;
  virtual void Parse() = 0;

  TExprParser* Parser() const { return parser_; }
  // Function whose argument holds this node; null at the top level.
  TExprFunc* ParentFunc() const { return parent_func_; }
  // Texts of the block comments that follow the node.
  const std::vector<std::string>& Comments() const { return comments_; }
  // 1-based position of the node's first token.
  int32_t Position() const { return position_; }

  // Records the position, parses, takes the comments that follow and keeps the source text.
  void Construct();

protected:
  TExprParser* parser_;
  TExprFunc* parent_func_;

private:
  std::vector<std::string> comments_;
  // The source text as a span of the parser's text, which lives as long as the tree.
  int32_t position_ = 0;
  int32_t source_end_ = 0;
};

class TExprItem {
public:
  std::unique_ptr<TExprNode> Node;
  std::string OperatorText;
  uint8_t OperatorCode = eoNone;
  uint8_t Priority = 255;
  bool Negate = false;
  // The node's value when it is a literal (not negated): read in place, not copied.
  const Variant* Literal = nullptr;
  // The literal's set, for "in" on a text without going through the interface.
  ISet* LiteralSet = nullptr;
};

class TExprBlock : public TExprNode {
public:
  using TExprNode::TExprNode;
  Variant Evaluate() override;
  void Parse() override;

  int ItemCount() const { return static_cast<int>(items_.size()); }
  TExprItem* GetItem(int index) const;
  TExprNode* GetItemNode(int index) const;
  // The item's node as a block (every function argument is one); null otherwise.
  TExprBlock* GetSubBlock(int index) const;
  // The variable's slot when the block is only "variable <comparison>
  // literal" (see compare_slot_), or -1.
  int32_t CompareSlot() const { return compare_slot_; }

protected:
  // Precedence climbing from `index`; returns with `index` at the item where
  // the right side ended.
  Variant EvaluateFrom(size_t& index, int limit);
  Variant EvaluateItem(size_t index);
  std::unique_ptr<TExprNode> ParseOperand();

  std::vector<std::unique_ptr<TExprItem>> items_;

private:
  // A block that is only "variable <comparison> literal" with a resolved
  // variable: its slot, compared through the parser's CompareVariable.
  int32_t compare_slot_ = -1;
};

class TRootBlock : public TExprBlock {
public:
  using TExprBlock::TExprBlock;
};

class TExprFunc : public TExprBlock {
public:
  using TExprBlock::TExprBlock;
  Variant Evaluate() override;
  void Parse() override;
  // The text between the parentheses.
  std::string GetSourceText() const override;
  std::string GetName() const override { return name_; }

private:
  std::string name_;
  int32_t arguments_start_ = 0;
  int32_t arguments_end_ = 0;
};

class TExprVar : public TExprNode {
public:
  using TExprNode::TExprNode;
  Variant Evaluate() override;
  void Parse() override;
  std::string GetName() const override { return name_; }
  // The parser's slot for the name, or -1.
  int32_t Slot() const { return slot_; }

private:
  std::string name_;
  int32_t slot_ = -1;
};

class TExprConst : public TExprNode {
public:
  using TExprNode::TExprNode;
  Variant Evaluate() override { return value_; }
  void Parse() override;
  const Variant& Value() const { return value_; }
  int ValueType() const { return type_; }
  // The set of a set literal, held by the value; null for other literals.
  ISet* Set() const { return set_; }
  // The value of a literal's text as the given type.
  static Variant Convert(const std::string& text, int type);

private:
  void ParseSet();
  Variant value_;
  int type_ = ctText;
  ISet* set_ = nullptr;
};

// ---- function modules --------------------------------------------------------

class TExprFunctionModule {
public:
  virtual ~TExprFunctionModule() = default;
  // True when the module handled the call; `value` is then its result.
  virtual bool CallFunction(TExprParser* parser, TExprFunc* func, Variant& value) = 0;
  // Adds the names of the module's functions.
  virtual void AddFunctionNames(std::vector<std::string>& names) {}
};

// Process-wide registry of function modules, asked in registration order.
class TExprFunctionModuleManager {
public:
  static TExprFunctionModuleManager& Instance();
  void RegisterModule(std::unique_ptr<TExprFunctionModule> module);
  bool CallFunction(TExprParser* parser, TExprFunc* func, Variant& value);
  std::vector<std::string> FunctionNames() const;

private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TExprFunctionModule>> modules_;
  std::vector<std::string> names_;
  std::atomic<size_t> count_{0};
};

// ---- parser ------------------------------------------------------------------

class TExprParser {
public:
  using TGetVariableEvent = std::function<void(TExprParser* sender, const std::string& name, Variant& value)>;
  using TCallFunctionEvent = std::function<void(TExprParser* sender, TExprFunc* func, Variant& value)>;

  TExprParser();
  virtual ~TExprParser();
  TExprParser(const TExprParser&) = delete;
  TExprParser& operator=(const TExprParser&) = delete;

  virtual Variant GetVariable(const std::string& name);
  virtual Variant CallFunction(TExprFunc* func);
  // Empty when there is no parsed tree.
  virtual Variant Evaluate();
  // Replaces the tree; on error the parser has no tree until the next successful Parse.
  virtual void Parse(const std::string& text);

  // Owners whose variables are known when the text is parsed give a name a
  // slot (>= 0) that evaluation reads back without looking the name up again;
  // declared Variables still come first. -1: the name goes the usual way.
  virtual int32_t ResolveVariable(const std::string& name) { return -1; }
  // The value in a slot that ResolveVariable gave.
  virtual Variant VariableAt(int32_t slot);
  // The comparison code (=, <>, <, >, >=, <=) of the variable in slot with a
  // literal under the language's rules, without building the variable's value:
  // 1 true, 0 false, -1 when it cannot tell (the caller evaluates the usual way).
  virtual int CompareVariable(int32_t slot, uint8_t code, const Variant& literal) { return -1; }

  // Applies an operator to two values under the language's rules.
  Variant ApplyOperator(uint8_t code, const Variant& left, const Variant& right) const;
  // Equality of the language ("=").
  static bool ValuesEqual(const Variant& left, const Variant& right);

  bool PropagateNulls = false;
  TGetVariableEvent OnGetVariable;
  TCallFunctionEvent OnCallFunction;
  // Declared variables, consulted before OnGetVariable; names in any case.
  TObjectHashList<Variant> Variables;

  const std::string& Text() const { return text_; }
  TRootBlock* Root() const { return root_.get(); }
  TSequentialScanner& Scanner() { return scanner_; }
  bool EndReached() const { return end_reached_; }

  // Token access for the nodes while parsing.
  TScanToken PeekToken();
  TScanToken NextToken();
  int PeekTokenClass();
  std::string TokenText(const TScanToken& token) const { return scanner_.GetTokenText(token); }
  // Offset where a token's characters begin (quotes and comment markers included).
  int32_t RawStart(const TScanToken& token) const;
  // Raises "Esperado ..." unless the next token is of one of the classes.
  void Expect(std::initializer_list<int> classes);
  [[noreturn]] void RaiseExpected(std::initializer_list<int> classes);
  void EnterNesting();
  void LeaveNesting() { --nesting_; }

private:
  std::string text_;
  TSequentialScanner scanner_;
  std::unique_ptr<TRootBlock> root_;
  // The tree flattened, which Evaluate runs while no variables are declared.
  std::unique_ptr<TExprProgram> program_;
  bool end_reached_ = false;
  int nesting_ = 0;
};

// The parser of constraints typed by users: a text that ends in the middle of
// an expression (after an operator, inside an open parenthesis) is refused.
class TConstraintParser : public TExprParser {
public:
  // Raises "Expressão incompleta: " + text when the text ran out mid-expression.
  void Parse(const std::string& text) override;
};
