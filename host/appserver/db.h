#pragma once
// The ERP database behind the application-server stand-in: SQLite (one file)
// or PostgreSQL. Statements arrive expanded, with placeholders for every value.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/recordset/mem_data.h"
#include "server/common/streams/field_type_code.h"

using TDbColumn = TMemColumn;

struct TDbResult {
  std::vector<TDbColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  int64_t Changes = 0;
};

// A statement's result as the host data set a handler reads.
inline ComPtr<TMemData> ResultData(TDbResult result, std::string name = {}) {
  return TMemData::FromRows(std::move(result.Columns), std::move(result.Rows), std::move(name));
}

class TDbConnection {
public:
  virtual ~TDbConnection() = default;
  // Runs one statement whose values are kPlaceholder marks, bound in order.
  // Raises Exception with the engine's message.
  virtual TDbResult Execute(const std::string& sql, const std::vector<Variant>& params) = 0;
  // Runs trusted DDL text (several statements, no parameters).
  virtual void ExecScript(const std::string& sql) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual const char* Engine() const = 0;  // "sqlite" or "postgresql"
  // The link to the database server is gone (it restarted, say): the
  // connection can never run anything again.
  virtual bool Broken() const { return false; }
};

// True when `spec` names a PostgreSQL database ("postgresql://..." or "host=...").
bool IsPostgresSpec(const std::string& spec);
// Opens a connection: a PostgreSQL connection string, else a SQLite file path.
std::unique_ptr<TDbConnection> OpenDatabase(const std::string& spec);

// Text form of a date-time the engines store: "YYYY-MM-DD HH:MM:SS.zzz".
std::string DbDateTimeText(TDateTime dt);
