#pragma once
// The evaluator of a calculated field: an expression parser whose variables
// are the fields of the recordset's current row and whose functions are the
// recordset's calculation function set.
#include "server/common/orvConstraints.h"

class TorvRecordset;

class TCalcEngine : public TExprParser {
public:
  // Nulls propagate; variables and functions come from Recordset.
  explicit TCalcEngine(TorvRecordset* Recordset);
  TorvRecordset* Recordset() const { return recordset_; }

private:
  TorvRecordset* recordset_;
};
