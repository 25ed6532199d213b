/*
 * Runs statements on PostgreSQL through libpq and picks the engine for a database spec. Execute
 * numbers the placeholders, sends text as UTF-8 and turns the text results back into variants in
 * code page 1252. When a string is among the values, the statement is first prepared so that the
 * server's parameter types decide how each string travels. Failures surface as Exception carrying
 * the engine's message.
 */
#include <libpq-fe.h>

#include "host/appserver/db.h"
#include "host/appserver/statement.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

// Both are defined with the SQLite connection; the signatures here must stay equal to those
// definitions. Sharing the date parser makes both engines read date text alike.
std::unique_ptr<TDbConnection> OpenSqlite(const std::string& path);
bool ParseDbDateTimeText(const std::string& s, TDateTime& out);

namespace {
// Type OIDs of the built-in types the schema uses.
enum : Oid { kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
             kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
             kTimestamptz = 1184, kNumeric = 1700 };

// Chooses the field type from the column's type alone. Types not listed become Memo; Execute later
// turns varchar and bpchar columns with a declared length into String.
TFieldTypeCode TypeCodeOf(Oid oid) {
  using enum TFieldTypeCode;
  switch (oid) {
    case kBool: return Boolean;
    case kInt2:
    case kInt4:
    case kInt8: return Integer;
    case kFloat4:
    case kFloat8:
    case kNumeric: return Float;
    case kDate: return Date;
    case kTime: return Time;
    case kTimestamp:
    case kTimestamptz: return DateTime;
    case kBytea: return Blob;
    default: return Memo;
  }
}

class TPgConnection final : public TDbConnection {
public:
  explicit TPgConnection(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    // PQconnectdb hands back an object even on failure. Its message must be copied before PQfinish
    // frees it, and it is freed here because the destructor does not run when a constructor
    // throws.
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw Exception("N\xE3o foi poss\xEDvel conectar ao PostgreSQL: " + Utf8ToCp1252(msg));
    }
    // Every text conversion in this class assumes UTF-8 on the wire, whatever encoding the
    // database uses.
    PQsetClientEncoding(conn_, "UTF8");
    ExecScript("SET client_min_messages TO WARNING");
  }
  ~TPgConnection() override { PQfinish(conn_); }

  TDbResult Execute(const std::string& sql, const std::vector<Variant>& params) override {
    std::string text;
    int n = 0;
    // Each mark takes the next number, so two marks become $1 and $2, and a value used twice must
    // appear twice in params.
    for (char c : sql) {
      if (c == kPlaceholder) text += "$" + std::to_string(++n);
      else text += c;
    }
    text = Cp1252ToUtf8(text);
    // Text values need the types the server gives their placeholders: into a
    // bytea they go as the bytes they are (binary format, no conversion); into
    // anything else a zero byte would cut the value short, so it is refused.
    std::vector<Oid> types;
    bool has_text = false;
    for (const Variant& v : params) has_text = has_text || v.Type() == VarType::String;
    // Without a string among the values, types stays empty; that is fine because it is indexed
    // only in the String case below.
    if (has_text) types = ParamTypes(text, static_cast<int>(params.size()));
    std::vector<std::string> values(params.size());
    std::vector<const char*> ptrs(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Variant& v = params[i];
      formats[i] = 0;
      if (v.IsClear()) {
        // A null pointer is how libpq receives SQL NULL; an empty string keeps a real pointer and
        // stays distinct from it.
        ptrs[i] = nullptr;
        continue;
      }
      switch (v.Type()) {
        case VarType::Boolean: values[i] = v.AsBoolean() ? "true" : "false"; break;
        case VarType::DateTime: values[i] = DbDateTimeText(v.AsDateTime()); break;
        case VarType::Float:
        case VarType::Currency: values[i] = FloatToStrSep(v.AsFloat(), '.'); break;
        case VarType::Integer:
        case VarType::Int64: values[i] = IntToStr(v.AsInt64()); break;
        case VarType::String:
          if (types[i] == kBytea) {
            values[i] = *v.StringPtr();
            formats[i] = 1;
          } else if (v.StringPtr()->find('\0') != std::string::npos) {
            throw Exception("Valor com byte zero n\xE3o pode ser gravado como texto (par\xE2metro $" +
                            std::to_string(i + 1) + ")");
          } else {
            values[i] = Cp1252ToUtf8(*v.StringPtr());
          }
          break;
        default: throw Exception("Tipo de valor n\xE3o suportado como par\xE2metro: " + VarTypeName(v.Type()));
      }
      // The pointer stays valid until the statement runs: values got its full size up front, so
      // its strings do not move. libpq uses the length only for binary parameters.
      ptrs[i] = values[i].data();
      lengths[i] = static_cast<int>(values[i].size());
    }
    // The empty name refers to the statement ParamTypes has just prepared. Any query run on this
    // connection in between could replace it. The final 0 asks for results as text, which Convert
    // relies on.
    PGresult* res = has_text ? PQexecPrepared(conn_, "", static_cast<int>(params.size()), ptrs.data(),
                                              lengths.data(), formats.data(), 0)
                             : PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                                            ptrs.data(), lengths.data(), formats.data(), 0);
    // Frees the result on every way out, including the early return and the exception from Fail.
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    auto status = PQresultStatus(res);
    if (status == PGRES_EMPTY_QUERY) return {};  // a text that expanded to nothing, as on SQLite
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(res);
    TDbResult r;
    int cols = PQnfields(res);
    for (int c = 0; c < cols; ++c) {
      TDbColumn col;
      // PostgreSQL folds unquoted names to lower case; the result carries them in upper case.
      col.Name = AnsiUpperCase(Utf8ToCp1252(PQfname(res, c)));
      col.TypeCode = TypeCodeOf(PQftype(res, c));
      int mod = PQfmod(res, c);
      // The type modifier is the declared length plus 4: varchar(20) reports 24 and gives Size 20.
      // Without a declared length it is -1, and the column stays Memo.
      if ((PQftype(res, c) == kVarchar || PQftype(res, c) == kBpchar) && mod > 4) {
        col.Size = mod - 4;
        col.TypeCode = TFieldTypeCode::String;
      }
      r.Columns.push_back(col);
    }
    int rows = PQntuples(res);
    for (int row = 0; row < rows; ++row) {
      std::vector<Variant> out(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, row, c)) {
          out[static_cast<size_t>(c)] = Variant::Null();
          continue;
        }
        std::string s(PQgetvalue(res, row, c), static_cast<size_t>(PQgetlength(res, row, c)));
        out[static_cast<size_t>(c)] = Convert(PQftype(res, c), s);
      }
      r.Rows.push_back(std::move(out));
    }
    const char* changed = PQcmdTuples(res);
    // PQcmdTuples gives a count as text, such as "3" for an update of three rows, or an empty
    // string for commands that have none, which becomes 0.
    r.Changes = changed && *changed ? std::atoll(changed) : 0;
    return r;
  }

  void ExecScript(const std::string& sql) override {
    // PQexec accepts several statements in one string, stops at the first error and returns only
    // the last result. The message is copied before PQclear releases it.
    PGresult* res = PQexec(conn_, Cp1252ToUtf8(sql).c_str());
    auto status = PQresultStatus(res);
    std::string msg = PQresultErrorMessage(res);
    PQclear(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
      throw Exception(Utf8ToCp1252(TrimRight(msg)));
  }
  // Read committed whatever the server's default: a call that waits for a
  // row another call locked (two copies of one save) goes on with the row as
  // that call left it, instead of failing on a snapshot taken before.
  void Begin() override { ExecScript("BEGIN ISOLATION LEVEL READ COMMITTED"); }
  void Commit() override { ExecScript("COMMIT"); }
  void Rollback() override {
    // Does nothing when no transaction is open. A lost connection reports an unknown status rather
    // than idle, so the ROLLBACK is attempted and raises.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) ExecScript("ROLLBACK");
  }
  const char* Engine() const override { return "postgresql"; }
  // libpq marks the connection bad only after an operation has failed on it, so this is meaningful
  // after an error, not as a probe beforehand.
  bool Broken() const override { return PQstatus(conn_) == CONNECTION_BAD; }

private:
  [[noreturn]] void Fail(PGresult* res) const {
    std::string msg = TrimRight(PQresultErrorMessage(res));
    // A null result, as when the command could not be sent, has no message of its own; the
    // connection's message is used then.
    if (msg.empty()) msg = TrimRight(PQerrorMessage(conn_));
    throw Exception(Utf8ToCp1252(msg));
  }

  // Prepares `text` as the unnamed statement; the types of its placeholders.
  std::vector<Oid> ParamTypes(const std::string& text, int count) {
    // Takes ownership of the result: it is freed whether the check passes or raises, so nothing
    // may read it afterwards.
    auto check = [this](PGresult* res) {
      struct Clear {
        PGresult* r;
        ~Clear() { PQclear(r); }
      } clear{res};
      auto status = PQresultStatus(res);
      if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) Fail(res);
    };
    check(PQprepare(conn_, "", text.c_str(), count, nullptr));
    PGresult* res = PQdescribePrepared(conn_, "");
    // Parameters the server does not describe count as text, so strings for them get the zero-byte
    // test.
    std::vector<Oid> types(static_cast<size_t>(count), kText);
    // The types are read before check, which frees the result and raises if the description
    // failed.
    if (PQresultStatus(res) == PGRES_COMMAND_OK)
      for (int i = 0; i < count && i < PQnparams(res); ++i) types[static_cast<size_t>(i)] = PQparamtype(res, i);
    check(res);
    return types;
  }

  // A bytea arrives in the server's hex text form: "\\x", two digits a byte.
  static std::string FromByteaText(const std::string& s) {
    if (s.size() < 2 || s[0] != '\\' || s[1] != 'x') return s;
    // Setting bit 0x20 lowers a letter, so 'A' and 'a' both give 10. The text \x4a yields 4 and
    // 10, joined as 4 * 16 + 10 = 74, the byte 'J'.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    out.reserve((s.size() - 2) / 2);
    for (size_t i = 2; i + 1 < s.size(); i += 2) out += static_cast<char>(nibble(s[i]) << 4 | nibble(s[i + 1]));
    return out;
  }

  // Builds the variant from the server's text form by column type. Nulls never get here, since
  // Execute handles them first.
  static Variant Convert(Oid oid, const std::string& s) {
    switch (oid) {
      case kBool: return Variant(s == "t");
      case kInt2:
      case kInt4: return Variant(static_cast<int>(StrToInt64(s)));
      case kInt8: return Variant(StrToInt64(s));
      case kFloat4:
      case kFloat8:
      // Text that does not parse as a number becomes 0.0 instead of raising.
      case kNumeric: return Variant(TryStrToFloatSep(s, '.').value_or(0.0));
      case kDate:
      case kTimestamp:
      case kTimestamptz: {
        TDateTime dt;
        if (ParseDbDateTimeText(s, dt)) return Variant(dt);
        // Values the parser cannot read, such as "infinity", are handed over as text.
        return Variant(s);
      }
      case kBytea: return Variant(FromByteaText(s));
      default: return Variant(Utf8ToCp1252(s));
    }
  }
  PGconn* conn_ = nullptr;
};
}  // namespace

bool IsPostgresSpec(const std::string& spec) {
  // Key=value strings are recognised by host= or dbname= anywhere in the text; whatever matches
  // none of the four forms is taken as a SQLite path.
  return StartsText("postgresql://", spec) || StartsText("postgres://", spec) || spec.find("host=") != std::string::npos ||
         spec.find("dbname=") != std::string::npos;
}

std::unique_ptr<TDbConnection> OpenDatabase(const std::string& spec) {
  if (IsPostgresSpec(spec)) return std::make_unique<TPgConnection>(spec);
  return OpenSqlite(spec);
}
