#pragma once
// The evaluator of a calculated field: an expression parser whose variables
// are the fields of the recordset's current row and whose functions are the
// recordset's calculation function set.
#include "server/common/recordset/orvConstraints.h"

class TorvRecordset;

class TCalcEngine : public TExprParser {
public:
  // Nulls propagate; variables and functions come from Recordset.
  explicit TCalcEngine(TorvRecordset* Recordset);
  TorvRecordset* Recordset() const { return recordset_; }

  // Field names are resolved to field indexes when the text is parsed.
  int32_t ResolveVariable(const std::string& name) override;
  Variant VariableAt(int32_t slot) override;
  int CompareVariable(int32_t slot, uint8_t code, const Variant& literal) override;

private:
  TorvRecordset* recordset_;
};
