#pragma once
// A master row for the record editor's tests: an id, text fields of its own
// and a rowset field ITENS of a record type of the test definitions, seeded
// through a record view and written back.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/views/orvRecordView.h"
#include "testing/recordset_builder.h"

struct TRowsetMaster {
  std::unique_ptr<TorvMethodView> View;
  std::unique_ptr<TDataSource> Source;

  // Own: the master's text fields and their values.
  void Open(const std::string& type, const std::vector<std::pair<std::string, std::string>>& own = {}) {
    View = std::make_unique<TorvMethodView>();
    auto defs = std::make_unique<TORVSymbolDefs>();
    AddTestField(*defs, {"ID", 'N', 10});
    for (auto& [name, value] : own) AddTestField(*defs, {name, 'A', 20});
    AddTestField(*defs, {"ITENS", 'R'})->RecordType = "QUINTARIS!TESTES." + type;
    View->AssignRecordset(LocalRecordset(std::move(defs)));
    View->Open();
    View->Append();
    View->FieldByName("ID")->SetValue(7);
    for (auto& [name, value] : own) View->FieldByName(name)->SetAsString(value);
    View->Post();
    Source = std::make_unique<TDataSource>(View.get());
  }
  // Rows of ITENS: the values of `fields` in order (empty or null: left null).
  void Seed(const std::vector<std::string>& fields, const std::vector<std::vector<Variant>>& rows) {
    TorvRecordView seed;
    seed.SetDataSource(Source.get());
    seed.SetFieldName("ITENS");
    seed.Open();
    for (const auto& row : rows) {
      seed.Append();
      for (size_t i = 0; i < fields.size(); ++i)
        if (!row[i].IsClear()) seed.FieldByName(fields[i])->SetValue(row[i]);
      seed.Post();
    }
    if (IsWriteState(View->State())) View->Post();
  }
  void Reset() {
    Source.reset();
    View.reset();
  }
};
