#pragma once
// Fill methods of the record editor: rows fetched from a server method into
// the rowset ("Buscar Dados", frame/fill_method.h) and the automatic refill
// when the values their parameters depend on change.
#include <memory>
#include <string>
#include <vector>

#include "client/common/frame/fill_method.h"
#include "client/common/record_editor/record_host.h"

class TRecordFill {
public:
  explicit TRecordFill(TRecordHost& editor);
  ~TRecordFill();
  TRecordFill(const TRecordFill&) = delete;
  TRecordFill& operator=(const TRecordFill&) = delete;

  std::vector<std::unique_ptr<TFillMethod>> FillMethodObjects;

  // Build step 6: a fill method per path of the editor's FillMethods.
  void BuildFillMethods();
  // "Buscar Dados" with the first fill method.
  void FetchData();
  // Message 3326: with one fill method that needs no input, "Buscar Dados".
  void LoadList();
  // After a data change with the matrix, and when the master's rowset field
  // changed: the first fill method without input whose parameters changed runs.
  void Refill();
  // Copies the linked parameters (flag 0x02) of a fill view from the data sets
  // (a later one wins); true when a parameter text changed.
  bool TakeLinkedParams(TFillMethod& fill, const std::vector<TDataSet*>& sources);

private:
  // Runs the fill view's method under the busy sign over the rows, and opens it.
  void ExecuteBusy(TorvMethodView* view);
  TRecordHost& editor_;
  bool refilling_ = false;
};
