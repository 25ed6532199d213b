#pragma once
// The parsed tree of an expression flattened once into a postfix program over
// a stack of typed values, so that evaluating it row after row walks an array
// instead of recursing through virtual nodes, and keeps whole numbers, floats,
// booleans and nulls unboxed. The program makes the same calls (variables,
// functions, the owner's comparisons) in the same order as the tree and
// applies the same rules: whatever its typed steps do not cover goes through
// TExprParser::ApplyOperator on variants, as the tree does.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"

class ISet;
class TExprBlock;
class TExprNode;
class TExprParser;

class TExprProgram {
public:
  // The program of Root, for Parser (whose variables it reads by slot only
  // while no variables are declared: see Evaluate).
  TExprProgram(TExprParser* Parser, TExprBlock* Root);
  // What Root->Evaluate() gives, with declared variables absent.
  Variant Evaluate();
  // True while an evaluation runs: a nested one takes the tree.
  bool Busy() const { return busy_; }

  // A value on the stack: unboxed for the kinds the typed steps know.
  struct TValue {
    enum TKind : uint8_t { kEmpty, kNull, kBool, kInt, kFloat, kBoxed } Kind = kEmpty;
    bool B = false;
    int32_t I = 0;
    double F = 0;
    Variant V;  // kBoxed only
    void Load(Variant&& From);
    Variant Box() &&;
    const Variant& Boxed(Variant& Scratch) const;
    bool Clear() const { return Kind == kEmpty || Kind == kNull; }
    bool Number() const { return Kind == kInt || Kind == kFloat; }
    double Double() const { return Kind == kInt ? double(I) : F; }
  };

private:
  struct TStep {
    enum TOp : uint8_t {
      kSlot,          // push the owner's variable in Slot
      kName,          // push the variable called Name
      kLiteral,       // push Literal (a copy of the node's value)
      kNode,          // push Node->Evaluate() (functions and foreign nodes)
      kEmpty,         // push empty (an empty block)
      kNot,           // negate the top
      kApply,         // top two -> one, by Code
      kApplyLiteral,  // top, Literal -> top, by Code
      kInSet,         // top in Set (a text), else as kApplyLiteral with eoIn
      kCompareSlot,   // the owner's comparison of Slot with Literal: when it
                      // tells, push it and skip Skip steps
      kSlotLiteral,   // kSlot then kApplyLiteral, in one step
      kSlotInSet,     // kSlot then kInSet, in one step
      kApplySlot,     // kSlot then kApply, in one step
      kApplyName,     // kName then kApply, in one step
    } Op = kEmpty;
    uint8_t Code = 0;
    int32_t Slot = -1;
    int32_t Skip = 0;
    int32_t Literal = -1;  // into literals_
    TExprNode* Node = nullptr;
    ISet* Set = nullptr;
    // A small set of distinct members, tested in place of its hash index
    // (which raises on a member named twice: such sets keep to Set).
    bool Listed = false;
    std::vector<std::string> Members;
    std::string Name;
  };

  void CompileBlock(TExprBlock* Block);
  void CompileFrom(TExprBlock* Block, size_t& Index, int Limit);
  void CompileItem(TExprBlock* Block, size_t Index);
  void CompileNode(TExprNode* Node);
  int32_t AddLiteral(const Variant& Value);
  void ListMembers(TStep& Step);
  static TStep Plain(TStep::TOp Op);
  void Push(TStep Step, int Depth);
  void Apply(uint8_t Code, TValue& A, const TValue& B, const Variant* BoxedB);
  void ApplyRules(uint8_t Code, TValue& A, const TValue& B, const Variant* BoxedB);
  void InSet(const TStep& Step, TValue& A);

  TExprParser* parser_;
  std::vector<TStep> steps_;
  std::vector<TValue> literals_;
  std::vector<const Variant*> literal_values_;  // the literals as the tree holds them
  std::vector<TValue> stack_;
  TValue operand_;  // the right side of kApplySlot and kApplyName
  int depth_ = 0;   // the stack's greatest height
  int height_ = 0;  // its height after the steps emitted so far
  bool busy_ = false;
};
