#include "host/appserver/erp_model.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "host/appserver/statement.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "server/common/recordset/mem_data.h"

extern const std::string kErpSchemaSql;
extern const std::string kErpSeedSql;

namespace {
// The names of a PARAMS text: quoted names joined by commas ('A','B'), an
// apostrophe inside a name doubled. Anything else raises.
std::vector<std::string> ParseNameList(const std::string& text) {
  std::vector<std::string> names;
  size_t i = 0;
  auto bad = [&] { return Exception("PARAMS inv\xE1lido: " + text); };
  while (i < text.size()) {
    if (text[i] != '\'') throw bad();
    std::string name;
    for (++i;; ++i) {
      if (i >= text.size()) throw bad();
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          name += '\'';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      name += text[i];
    }
    names.push_back(AnsiUpperCase(name));
    if (i < text.size() && text[i++] != ',') throw bad();
    if (i == text.size() && text.back() == ',') throw bad();
  }
  return names;
}

// quintaris.confs_usuario.LerParam: the user's configuration parameters, the
// most specific level last. PARAMS is a text of quoted names; only rows of
// those names are answered (all rows when it is empty).
void LerParam(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("USERNAME", input->GetParam("USERNAME"));
  cmd->SetParam("GROUPNAME", input->GetParam("GROUPNAME"));
  cmd->SetParam("OBJECT_NAME", input->GetParam("OBJECT_NAME"));
  std::set<std::string> names;
  const std::string text = input->GetParamText("PARAMS");
  for (const std::string& name : ParseNameList(text)) names.insert(name);
  cmd->Run(
      "SELECT PARAM_NAME, PARAM_VALUE, PARAM_VALUE_DATA, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO "
      "FROM CONFS_USUARIO WHERE (USERNAME IS NULL OR USERNAME = :USERNAME) "
      "AND (GROUPNAME IS NULL OR GROUPNAME = :GROUPNAME) "
      "AND (OBJECT_NAME IS NULL [OR OBJECT_NAME = :OBJECT_NAME]) "
      "ORDER BY PARAM_LEVEL, CONF_USUARIO");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    if (!text.empty() && !names.count(AnsiUpperCase(cmd->GetText("PARAM_NAME")))) continue;
    output->NewRow();
    for (int i = 0; i < cmd->FieldCount(); ++i) output->SetValue(cmd->FieldName(i), cmd->GetValue(i));
  }
}

// QUINTARIS.FILIAIS.LISTA_POR_FILIAL: a branch's code and name.
void ListaPorFilial(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("FILIAL", input->GetParam("FILIAL"));
  cmd->Run("SELECT FILIAL, COD_FILIAL, NOME, CNPJ FROM FILIAIS WHERE FILIAL = :FILIAL");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    for (int i = 0; i < cmd->FieldCount(); ++i) output->SetValue(cmd->FieldName(i), cmd->GetValue(i));
  }
}
}  // namespace

void InstallErpModel(TAppServer& server) {
  // Declarations of these methods and of the record types come from the
  // definitions folder (host/defs).
  server.RegisterHostMethod("quintaris.confs_usuario.LerParam", LerParam);
  server.RegisterHostMethod("QUINTARIS.FILIAIS.LISTA_POR_FILIAL", ListaPorFilial);
  InstallSigepErpMethods(server);
  InstallTrackingErpMethods(server);
  InstallShipmentListErpMethods(server);
  InstallPrepostingErpMethods(server);
  InstallParamSetErpMethods(server);
}

std::string ErpSchemaFor(const std::string& engine) {
  const bool pg = engine == "postgresql";
  // Binary values (a recordset's stream form) are bytea on PostgreSQL; SQLite
  // keeps any bytes in a text column.
  return StringReplaceAll(
      StringReplaceAll(kErpSchemaSql, "%AUTOKEY%", pg ? "SERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT"),
      "%BLOB%", pg ? "BYTEA" : "TEXT");
}

namespace {
std::string Placeholder() { return std::string(1, kPlaceholder); }

bool TableExists(TDbConnection& conn, const std::string& name) {
  // Unquoted names are folded to lower case on PostgreSQL.
  if (std::string_view(conn.Engine()) == "postgresql")
    return !conn
                .Execute("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                         "AND table_name = lower(" + Placeholder() + ")",
                         {Variant(name)})
                .Rows.empty();
  return !conn.Execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = " + Placeholder() +
                           " COLLATE NOCASE",
                       {Variant(name)})
              .Rows.empty();
}

// The type of a table's column as the engine names it (PostgreSQL:
// "integer", "bigint" ...; SQLite: the declared type), empty when the table
// has no such column.
std::string ColumnType(TDbConnection& conn, const std::string& table, const std::string& column) {
  const std::vector<Variant> names{Variant(table), Variant(column)};
  const TDbResult r =
      std::string_view(conn.Engine()) == "postgresql"
          ? conn.Execute("SELECT data_type FROM information_schema.columns WHERE table_schema = current_schema() "
                         "AND table_name = lower(" + Placeholder() + ") AND column_name = lower(" + Placeholder() + ")",
                         names)
          : conn.Execute("SELECT type FROM pragma_table_info(" + Placeholder() + ") WHERE name = " + Placeholder() +
                             " COLLATE NOCASE",
                         names);
  return r.Rows.empty() ? std::string() : VarToStr(r.Rows[0][0]);
}

// Tables added after databases were first made in the field: a database made
// by an earlier version gets each one (with its indexes) when it lacks it. Only
// self-contained tables belong here: none that a later statement of the schema
// alters or that needs seed rows.
constexpr const char* kLaterTables[] = {"PARAMETROS_SALVOS", "VOLUMES_EVENTO_INCLUSOES", "VOLUMES_EVENTO_GRAVACOES",
                                        "VOLUMES_EVENTO_GRAVADOS"};

// Columns added to, or widened in, a table after databases were first made
// in the field (the schema makes them so): a database made earlier gets each
// one missing, and a column still INTEGER on PostgreSQL (4 bytes) becomes
// BIGINT where the schema wants that (SQLite's integers have 8 bytes).
struct TLaterColumn {
  const char* Table;
  const char* Column;
  const char* Type;
};
constexpr TLaterColumn kLaterColumns[] = {
    {"VOLUMES_EVENTO_GRAVACOES", "GRAVACAO", "BIGINT"},  // a screen saves on past 2147483647
    {"VOLUMES_EVENTO_GRAVACOES", "COD_OPERACAO", "INTEGER"},
    {"VOLUMES_EVENTO_GRAVACOES", "TIPO_OPERACAO", "VARCHAR(2)"},
    {"VOLUMES_EVENTO_GRAVACOES", "CONTEUDO_APLICADO", "TEXT"},
    {"VOLUMES_EVENTO_INCLUSOES", "CHAVE_TELA", "VARCHAR(40)"},
    {"VOLUMES_EVENTO_INCLUSOES", "COD_OPERACAO", "INTEGER"},
    {"VOLUMES_EVENTO_INCLUSOES", "TIPO_OPERACAO", "VARCHAR(2)"},
};

void AddLaterColumns(TDbConnection& conn) {
  for (const TLaterColumn& c : kLaterColumns) {
    const std::string type = ColumnType(conn, c.Table, c.Column);
    if (type.empty())
      conn.ExecScript(std::string("ALTER TABLE ") + c.Table + " ADD COLUMN " + c.Column + " " + c.Type);
    else if (std::string_view(c.Type) == "BIGINT" && type == "integer")
      conn.ExecScript(std::string("ALTER TABLE ") + c.Table + " ALTER COLUMN " + c.Column + " TYPE BIGINT");
  }
}

// The schema's indexes made "IF NOT EXISTS": each is made on every start, so
// a database made before one was added gets it.
std::string LaterIndexes(const std::string& schema) {
  std::string out;
  for (size_t begin = 0, end; begin < schema.size(); begin = end + 1) {
    end = std::min(schema.find(';', begin), schema.size());
    const std::string stmt = schema.substr(begin, end - begin);
    for (const char* head : {"CREATE INDEX IF NOT EXISTS ", "CREATE UNIQUE INDEX IF NOT EXISTS "})
      if (const size_t at = stmt.find(head); at != std::string::npos) out += stmt.substr(at) + ";\n";
  }
  return out;
}

// The schema's statements that make `table` and its indexes.
std::string SchemaStatementsOf(const std::string& schema, const std::string& table) {
  std::string out;
  size_t begin = 0;
  while (begin < schema.size()) {
    size_t end = schema.find(';', begin);
    if (end == std::string::npos) end = schema.size();
    std::string stmt;  // without its comment lines
    for (size_t i = begin; i < end;) {
      size_t eol = schema.find('\n', i);
      if (eol == std::string::npos || eol > end) eol = end;
      std::string line = Trim(std::string_view(schema).substr(i, eol - i));
      if (!line.empty() && !line.starts_with("--")) stmt += line + " ";
      i = eol + 1;
    }
    begin = end + 1;
    const std::string upper = UpperCase(stmt);
    const bool makes = upper.starts_with("CREATE TABLE " + table + " ") ||
                       upper.starts_with("CREATE TABLE " + table + "(") ||
                       ((upper.starts_with("CREATE INDEX ") || upper.starts_with("CREATE UNIQUE INDEX ")) &&
                        (upper.find(" ON " + table + " ") != std::string::npos ||
                         upper.find(" ON " + table + "(") != std::string::npos));
    if (makes) out += stmt + ";\n";
  }
  return out;
}
}  // namespace

bool EnsureErpDatabase(TAppServer& server, bool seed) {
  // Several processes may start on a fresh database at once: the tables are
  // looked for and made under one lock (SQLite's write lock, taken by BEGIN;
  // an advisory lock per schema on PostgreSQL), so exactly one makes them.
  auto conn = server.TakeConnection();
  conn->Begin();
  TScopeExit rollback([&conn] { conn->Rollback(); });  // on failure only
  if (std::string_view(conn->Engine()) == "postgresql")
    conn->ExecScript("SET LOCAL lock_timeout = '60s';"
                     "SELECT pg_advisory_xact_lock(hashtext('quintaris erp schema ' || current_schema()))");
  const bool made = !TableExists(*conn, "CONFS_USUARIO");
  if (made) {
    conn->ExecScript(ErpSchemaFor(conn->Engine()));
    if (seed) conn->ExecScript(kErpSeedSql);
  } else {
    const std::string schema = ErpSchemaFor(conn->Engine());
    for (const char* table : kLaterTables)
      if (!TableExists(*conn, table)) conn->ExecScript(SchemaStatementsOf(schema, table));
    AddLaterColumns(*conn);
    conn->ExecScript(LaterIndexes(schema));
  }
  conn->Commit();
  rollback.Release();
  server.GiveBack(std::move(conn));
  return made;
}
