#pragma once
// Fill methods of the record editor: rows fetched from a server method into
// the rowset ("Buscar Dados"), skipping rows that would repeat a unique value,
// and the automatic refill when the values their parameters depend on change.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/views/orvMethodView.h"

class TRecordEditor;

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

// One unique field (flag 0x40) of a fill's target: the values it held when the fill began.
class TFillDupCheck {
public:
  std::set<std::string> Values;
  TField* Source = nullptr;
  int32_t FieldIndex = -1;
  bool HadNull = false;
};

// The rows of the fill method's view into Target: a method-view target with
// NoInput set is emptied first (the fill replaces its rows); rows that would
// repeat a value a unique field held before the fill are skipped.
void RunFillMethod(TFillMethod& fill, TDataSet* target);

class TRecordFill {
public:
  explicit TRecordFill(TRecordEditor& editor);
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
  TRecordEditor& editor_;
};
