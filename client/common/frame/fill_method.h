#pragma once
// Fill methods: the rows of a server method copied into a data set (a nested
// rowset's rows), skipping rows that would repeat a unique value the target
// already held. The record editor's "Buscar Dados" and a rowset frame's fill
// run them.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "client/common/views/orvMethodView.h"

// A fill method: its view (made and freed with it) and what its parameters say.
class TFillMethod {
public:
  explicit TFillMethod(const std::string& path);
  ~TFillMethod();
  TFillMethod(const TFillMethod&) = delete;
  TFillMethod& operator=(const TFillMethod&) = delete;

  TorvMethodView* View() const { return view_.get(); }
  bool NoInput = true;           // no parameter is visible (flag 0x01)
  bool HasLinkedParams = false;  // a parameter carries flag 0x02
  // Reads NoInput and HasLinkedParams from the view's parameters.
  void ReadParams();

private:
  std::unique_ptr<TorvMethodView> view_;
};

// One unique field (flag 0x40) of a fill's target: the values it held when
// the fill began. Values are kept by typed keys in the target field's kind, so
// a source text "7" meets a stored number 7, and a null is never a text.
class TFillDupCheck {
public:
  // Reads the values of field Index of every row of Target.
  TFillDupCheck(TorvRecordset* Target, int32_t Index, int32_t SourceIndex);
  // Whether a source row with this value may be added: not null when the
  // target already held a null, and not among the target's values.
  bool Passes(const Variant& Value) const;

  int32_t FieldIndex = -1;   // in the target
  int32_t SourceIndex = -1;  // in the source rows
  bool HadNull = false;

private:
  char letter_ = 'A';
  std::unordered_set<std::string> values_;
};

// The key of a value as a field of the type letter holds it: numbers by value
// (texts that read as numbers included), Booleans by truth, others by text.
std::string FieldValueKey(char Letter, const Variant& Value);

// The rows of the fill method's view into Target: a method-view target with
// NoInput set is emptied first (the fill replaces its rows); rows that would
// repeat a value a unique field held before the fill are skipped. Answers the
// rows added.
int RunFillMethod(TFillMethod& fill, TDataSet* target);
