#pragma once
// A filter of "and" and "or" over comparisons of a stored field with a literal
// ("(A > 5) and (B = 'X')") compiled once into a flat program of typed tests
// over the stored row bytes, each test naming where to go on true and on false;
// the compared fields are found in each row by a TorvRowLocator. Only
// comparisons that can neither fail nor read anything but the row's stored
// bytes take part, so that skipping one changes nothing but the time; what a
// test's bytes cannot settle goes through the parsed expression, on the row
// made current, as the general filter evaluates it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRowLocator.h"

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
  using TValue = TorvRowLocator::TValue;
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
  void Number(TNode& Node, std::vector<TTest>& Placed);
  static int32_t TestCount(const TNode& Node);
  void Place(const TNode& Node, int32_t First, int32_t OnTrue, int32_t OnFalse);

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
  std::vector<int32_t> slot_of_;  // slot by field, -1 for the others
  std::vector<TValue> values_;   // by slot, and one for the locator's own use
  int32_t field_count_ = 0;
  std::vector<TorvRecordset::TStoredField> stored_;  // the current row's fields (Judge)
};
