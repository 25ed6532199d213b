#pragma once
// A filter of "and" and "or" over comparisons of a stored field with a literal
// ("(A > 5) and (B = 'X')") compiled once into a flat program of typed tests
// over the stored row bytes, each test naming where to go on true and on false.
// The compared fields are found in a row by a plan made once per pattern of
// nulls (the only thing besides the texts' stored lengths that moves a field
// within a row). Only comparisons that can neither fail nor read anything but
// the row's stored bytes are judged here, so that skipping one changes nothing
// but the time; the rest goes through the parsed expression, on the row made
// current, as the general filter evaluates it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/recordset/orvRecordset.h"

class TCalcEngine;
class TExprBlock;

class TorvFilterProgram {
public:
  // The program of Engine's parsed condition; false when the condition is
  // not such a filter (it is then evaluated the usual way).
  bool Build(TCalcEngine& Engine);
  // Every row judged from its bytes in one walk of the index, the cursor
  // moved only for a comparison the bytes cannot settle; the kept rows' index
  // entries appended to Entries. False (nothing judged) when the rows are not
  // all in memory.
  bool JudgeAll(std::string& Entries);
  // The current row, read through the recordset (rows not in memory).
  bool Judge();

private:
  // A compared field's value in the row being judged; no bytes for a null.
  struct TValue {
    const uint8_t* P = nullptr;
    uint32_t Length = 0;
  };
  struct TTest {
    enum : uint8_t { kWhole, kWholeAsFloat, kFloat, kTextEquality, kGeneral } Kind = kGeneral;
    uint8_t Code = 0;
    // The outcome by the order of the value against the literal: bit 0 less,
    // bit 1 equal, bit 2 greater.
    uint8_t Outcomes = 0;
    int8_t OnNull = -1;  // 1 true, 0 false, -1 for the parsed expression
    int32_t Slot = 0;    // into the compared fields
    int32_t Field = 0;
    uint32_t Low = 0, Span = 0;  // whole numbers: the range that passes, from Low on
    bool Outside = false;        // all but that range pass
    double Number = 0;
    std::string_view Text;
    uint32_t Head = 0, Tail = 0;  // the text's first and last four bytes, from four on
    bool TextHasZero = false;
    const Variant* Literal = nullptr;
    TExprBlock* Block = nullptr;
    int32_t Next[2] = {0, 0};  // the next test on false and on true, or kAccept / kReject
  };
  static constexpr int32_t kAccept = -1, kReject = -2;

  // The condition as parsed: a comparison, or groups of nodes that are true
  // when all the nodes of any one group are.
  struct TNode {
    int32_t Test = -1;
    std::vector<std::vector<TNode>> AnyOf;
  };
  bool BuildNode(TExprBlock* Block, TNode& Node);
  bool BuildTest(TExprBlock* Block, TNode& Node);
  static int32_t TestCount(const TNode& Node);
  void Place(const TNode& Node, int32_t First, int32_t OnTrue, int32_t OnFalse);

  // Where the compared fields lie in rows of one pattern of nulls: steps
  // over the non-null values, each a run of fixed bytes skipped then one
  // value read (fixed or length-prefixed), kept when it is a compared field.
  struct TStep {
    uint32_t Skip = 0;
    int32_t Size = 0;  // bytes of a fixed value; -1 length-prefixed
    int32_t Slot = -1;
  };
  struct TPlan {
    uint64_t Nulls = 0;
    uint32_t First = 0, Count = 0;          // into steps_
    uint32_t FirstNull = 0, NullCount = 0;  // into nullSlots_: the compared fields that are null
    uint32_t Tail = 0;                      // fixed bytes after the last step
  };
  // The plan of a pattern, made when new; valid until the next call.
  const TPlan* FindPlan(uint64_t Nulls);
  struct TPlanCache;
  void UsePlan(TPlanCache& Cache, uint64_t Nulls);
  void LocateRow(const TorvRecordset::TStoredRows& Rows, int32_t Offset, int32_t Length, TValue* Out,
                 TPlanCache& Cache);
  // values_ from stored_.
  void TakeStored();
  template <bool Located>
  bool Run(const TTest* Tests, const TValue* Values, int32_t Row, bool Walking);
  int Decide(const TTest& Test, const TValue& Value) const;
  static bool TextStartsWith(const uint8_t* P, const TTest& Test);
  static bool TextEquals(const TValue& V, const TTest& Test);

  TorvRecordset* rs_ = nullptr;
  TCalcEngine* engine_ = nullptr;
  std::vector<TTest> tests_;
  std::vector<int32_t> fields_;  // compared fields by slot
  std::vector<int32_t> slotOf_;  // slot by field, -1 for the others
  std::vector<TValue> values_;   // by slot
  int32_t fieldCount_ = 0;
  uint64_t nullMask_ = 0;        // the null bits of every field
  bool planned_ = false;         // rows are located through plans (at most 64 fields)
  std::vector<TStep> steps_;
  std::vector<int32_t> nullSlots_;
  std::vector<TPlan> plans_;
  std::vector<TorvRecordset::TStoredField> stored_;  // rows located field by field
};
