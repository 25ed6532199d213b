#pragma once
// Statement text of the handlers: SQL with ":NAME" parameters and the server's
// macros, "#CALL" and "#EACH" commands, several statements per text. The
// expander turns one SQL statement into engine SQL whose every value is a
// placeholder; bound values never become SQL text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"

// Marks a placeholder in expanded SQL; the driver renders it ("?" or "$n").
inline constexpr char kPlaceholder = '\x01';

// Where parameter values come from. `Value` answers a plain name (nullopt when
// unbound anywhere), `Field` the field of a data parameter's current row
// (":REC.FIELD"), `Data` a data parameter itself.
struct TParamSource {
  std::function<std::optional<Variant>(const std::string& name)> Value;
  std::function<std::optional<Variant>(const std::string& rec, const std::string& field)> Field;
  std::function<ComPtr<IorvData>(const std::string& name)> Data;
};

// A nested rowset of a SELECT ("#ROWSET(NAME, SELECT ...)" in its column
// list): the statement runs once per row of the outer result, where
// ":OUTER.FIELD" reads the outer row (OUTER being the outer "SELECT:OUTER").
struct TRowsetSpec {
  std::string Name;  // the column that holds the nested rows
  std::string Text;  // the nested statement
};

struct TExpandedSql {
  std::string Sql;              // placeholders marked with kPlaceholder
  std::vector<Variant> Params;  // one per placeholder, in order
  std::string ReturnColumn;     // #RETURN(col)
  bool Auto = false;            // statement ended in "AUTO"
  std::string ResultName;       // "SELECT:NAME": the result's name
  std::vector<TRowsetSpec> Rowsets;
};

// Kinds of one statement of a text.
enum class TStatementKind { Sql, Call, Each, PjMaster, PjSlave };

struct TStatement {
  TStatementKind Kind = TStatementKind::Sql;
  std::string Text;     // the statement (for Each: the body; for Pj*: the query)
  std::string EachParam;  // Each: the data parameter
  std::string PjColumn;   // PjMaster / PjSlave: the joining column
  bool Auto = false;
};

// Splits a text into statements at top-level ";" (outside quotes, brackets,
// braces and parentheses); "#EACH() P;" takes the next statement as its body.
std::vector<TStatement> SplitStatements(const std::string& text);

// Expands one SQL statement. Raises Exception on malformed macros.
// Forms beside plain SQL: "SELECT:NAME ..." names the result; "#ROWSET(NAME,
// SELECT ...)" a nested rowset column; "#IF(cond, then[, else])" and
// "#TRANSLATE(expr, key, value, ...[, default])" conditional values (CASE);
// "#MAKELIST(P, FIELD, max)" an IN list of the integers of a data parameter,
// each bound, at most `max` of them.
TExpandedSql ExpandSql(const std::string& sql, const TParamSource& params, TDateTime now);

// A parsed "#CALL path(args)".
struct TCallArg {
  std::string Name;       // empty for a positional argument
  std::string ParamRef;   // ":P" reference (without the colon), or empty
  std::string FieldRef;   // ":P.FIELD": the field of P's current row
  std::optional<Variant> Literal;  // a literal value instead of a reference
  std::string Text;                // the literal as written, quotes removed
};
struct TCallText {
  std::string Path;  // APP!MODULE.GROUP.OP, LIB.GROUP.OP or APP.OBJ.METHOD
  std::vector<TCallArg> Args;
};
// Parses call text "PATH(args)": named ("N=:P", "N=2", "N='text'") or
// positional arguments, quotes doubled inside quotes; optional "[...]" argument
// groups are dropped when a parameter inside has no value. The path must be a
// strict identifier path. One parser for "#CALL" and the command line.
TCallText ParseMethodCall(const std::string& text, const TParamSource& params);
// True for identifiers joined by "." (the first two may be joined by "!"
// instead): "QUINTARIS!GF_X.GATEWAY_FRETES.OP". Nothing else names a method.
bool IsIdentifierPath(std::string_view path);
// Parses a "#CALL" statement (a trailing ";" and "AUTO" are allowed).
TCallText ParseCall(const std::string& statement, const TParamSource& params);
