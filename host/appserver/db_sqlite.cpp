#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>

#include "host/appserver/db.h"
#include "host/appserver/statement.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace {
// The field type of a declared column type; nothing for an expression column.
std::optional<TFieldTypeCode> TypeFromDecl(const char* decl, int* size) {
  using enum TFieldTypeCode;
  if (!decl) return std::nullopt;
  std::string d = UpperCase(decl);
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  if (has("BOOL")) return Boolean;
  if (has("TIMESTAMP") || has("DATETIME")) return DateTime;
  if (has("DATE")) return Date;
  if (has("TIME")) return Time;
  if (has("INT")) return Integer;
  if (has("NUMERIC") || has("DECIMAL") || has("REAL") || has("DOUBLE") || has("FLOAT")) return Float;
  if (has("BLOB") || has("BYTEA")) return Blob;
  if (has("CHAR")) {
    size_t p = d.find('(');
    if (p != std::string::npos) *size = std::atoi(d.c_str() + p + 1);
    return *size > 0 ? String : Memo;
  }
  return Memo;
}

// The field type of a value of an untyped column.
TFieldTypeCode TypeOfValue(int vt) {
  switch (vt) {
    case SQLITE_INTEGER: return TFieldTypeCode::Integer;
    case SQLITE_FLOAT: return TFieldTypeCode::Float;
    case SQLITE_BLOB: return TFieldTypeCode::Blob;
    default: return TFieldTypeCode::Memo;
  }
}

bool ParseDbDateTime(const std::string& s, TDateTime& out) {
  int y, mo, d, h = 0, mi = 0, se = 0, ms = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return false;
  if (s.size() > 10) std::sscanf(s.c_str() + 11, "%d:%d:%d", &h, &mi, &se);
  // The fraction is read as a fraction: engines print from one digit (".5")
  // to six (microseconds); milliseconds keep the first three.
  if (size_t dot = s.find('.', 11); s.size() > 10 && dot != std::string::npos) {
    int scale = 100;
    for (size_t i = dot + 1; i < s.size() && scale > 0 && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
      ms += (s[i] - '0') * scale;
  }
  try {
    out = EncodeDateTime({y, mo, d, h, mi, se, ms});
  } catch (const Exception&) {
    return false;
  }
  return true;
}

constexpr int kBusyTimeoutMs = 30000;

// string_agg(value, separator) as PostgreSQL has it, so one statement text
// joins values on both engines: nulls are skipped, no value gives null.
void StringAggStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  auto** acc = static_cast<std::string**>(sqlite3_aggregate_context(ctx, sizeof(std::string*)));
  if (!acc) return sqlite3_result_error_nomem(ctx);
  const auto* sep = sqlite3_value_text(argv[1]);
  const auto* val = sqlite3_value_text(argv[0]);
  if (!*acc) *acc = new std::string;
  else if (sep) **acc += reinterpret_cast<const char*>(sep);
  if (val) **acc += reinterpret_cast<const char*>(val);
}

void StringAggFinal(sqlite3_context* ctx) {
  auto** acc = static_cast<std::string**>(sqlite3_aggregate_context(ctx, 0));
  if (!acc || !*acc) return sqlite3_result_null(ctx);
  sqlite3_result_text(ctx, (*acc)->data(), static_cast<int>((*acc)->size()), SQLITE_TRANSIENT);
  delete *acc;
}

// Opens the database, creating the file private to its owner first when it is
// missing (it holds the carriers' passwords; its -wal and -shm files take
// their mode from it). The file is created exclusively and never opened beside
// SQLite otherwise: closing any descriptor of a file drops every POSIX lock
// this process holds on it, those of the live connections included, and another
// process would then checkpoint and delete the -wal under them. The lock keeps
// any connection of this process from opening the new file before its
// creating descriptor is closed.
int OpenPrivate(const std::string& path, sqlite3** db) {
  static std::mutex creating;
  std::lock_guard guard(creating);
  if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  return sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         nullptr);
}

class TSqliteConnection final : public TDbConnection {
public:
  explicit TSqliteConnection(const std::string& path) {
    int rc = OpenPrivate(path, &db_);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw Exception("N\xE3o foi poss\xEDvel abrir o banco " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_create_function(db_, "string_agg", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                            StringAggStep, StringAggFinal);
    ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  }
  ~TSqliteConnection() override { sqlite3_close(db_); }

  TDbResult Execute(const std::string& sql, const std::vector<Variant>& params) override {
    std::string text;
    text.reserve(sql.size());
    int n = 0;
    for (char c : sql) {
      if (c == kPlaceholder) text += "?" + std::to_string(++n);
      else text += c;
    }
    std::string utf8 = Cp1252ToUtf8(text);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, utf8.c_str(), static_cast<int>(utf8.size()), &st, nullptr) != SQLITE_OK)
      Fail();
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } fin{st};
    if (!st) return {};
    for (size_t i = 0; i < params.size(); ++i) Bind(st, static_cast<int>(i + 1), params[i]);
    TDbResult r;
    int cols = sqlite3_column_count(st);
    r.Columns.resize(static_cast<size_t>(cols));
    std::vector<bool> typed(static_cast<size_t>(cols), false);
    for (int c = 0; c < cols; ++c) {
      auto& col = r.Columns[static_cast<size_t>(c)];
      col.Name = Utf8ToCp1252(sqlite3_column_name(st, c));
      if (auto t = TypeFromDecl(sqlite3_column_decltype(st, c), &col.Size)) {
        col.TypeCode = *t;
        typed[static_cast<size_t>(c)] = true;
      }
    }
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail();
      std::vector<Variant> row(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        auto& col = r.Columns[static_cast<size_t>(c)];
        int vt = sqlite3_column_type(st, c);
        if (!typed[static_cast<size_t>(c)] && vt != SQLITE_NULL) {
          col.TypeCode = TypeOfValue(vt);
          typed[static_cast<size_t>(c)] = true;
        }
        row[static_cast<size_t>(c)] = Read(st, c, vt, col.TypeCode);
      }
      r.Rows.push_back(std::move(row));
    }
    r.Changes = sqlite3_changes(db_);
    return r;
  }

  void ExecScript(const std::string& sql) override {
    char* err = nullptr;
    if (int rc = sqlite3_exec(db_, Cp1252ToUtf8(sql).c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      if (rc == SQLITE_BUSY) LockTimedOut();
      throw Exception(Utf8ToCp1252(msg));
    }
  }
  // IMMEDIATE: a call that will write takes the write lock up front, so two
  // calls never deadlock upgrading read locks.
  void Begin() override { ExecScript("BEGIN IMMEDIATE"); }
  void Commit() override { ExecScript("COMMIT"); }
  void Rollback() override {
    if (!sqlite3_get_autocommit(db_)) ExecScript("ROLLBACK");
  }
  const char* Engine() const override { return "sqlite"; }

private:
  [[noreturn]] void Fail() {
    if (sqlite3_errcode(db_) == SQLITE_BUSY) LockTimedOut();
    throw Exception(Utf8ToCp1252(sqlite3_errmsg(db_)));
  }
  // Another connection held the database's lock past the busy time-out.
  [[noreturn]] static void LockTimedOut() {
    throw Exception("Tempo esgotado aguardando o bloqueio do banco de dados (" + std::to_string(kBusyTimeoutMs / 1000) +
                    " s)");
  }

  void Bind(sqlite3_stmt* st, int i, const Variant& v) {
    switch (v.Type()) {
      case VarType::Empty:
      case VarType::Null:
        sqlite3_bind_null(st, i);
        break;
      case VarType::Integer:
      case VarType::Int64:
        sqlite3_bind_int64(st, i, v.AsInt64());
        break;
      case VarType::Boolean:
        sqlite3_bind_int(st, i, v.AsBoolean() ? 1 : 0);
        break;
      case VarType::Float:
      case VarType::Currency:
        sqlite3_bind_double(st, i, v.AsFloat());
        break;
      case VarType::DateTime: {
        std::string t = DbDateTimeText(v.AsDateTime());
        sqlite3_bind_text(st, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      case VarType::String: {
        std::string t = Cp1252ToUtf8(*v.StringPtr());
        sqlite3_bind_text(st, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      default:
        throw Exception("Tipo de valor n\xE3o suportado como par\xE2metro: " + VarTypeName(v.Type()));
    }
  }

  static Variant Read(sqlite3_stmt* st, int c, int vt, TFieldTypeCode type) {
    using enum TFieldTypeCode;
    if (vt == SQLITE_NULL) return Variant::Null();
    switch (type) {
      case Boolean:
        return Variant(sqlite3_column_int64(st, c) != 0);
      case Integer: {
        if (vt == SQLITE_FLOAT) return Variant(sqlite3_column_double(st, c));
        int64_t v = sqlite3_column_int64(st, c);
        return v >= INT32_MIN && v <= INT32_MAX ? Variant(static_cast<int>(v)) : Variant(v);
      }
      case Float:
        return Variant(sqlite3_column_double(st, c));
      case Date:
      case Time:
      case DateTime: {
        std::string s = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        TDateTime dt;
        if (ParseDbDateTime(s, dt)) return Variant(dt);
        return Variant(Utf8ToCp1252(s));
      }
      case Blob:
        return Variant(std::string(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                   static_cast<size_t>(sqlite3_column_bytes(st, c))));
      default: {
        const unsigned char* t = sqlite3_column_text(st, c);
        return Variant(Utf8ToCp1252(std::string(reinterpret_cast<const char*>(t),
                                                static_cast<size_t>(sqlite3_column_bytes(st, c)))));
      }
    }
  }

  sqlite3* db_ = nullptr;
};
}  // namespace

std::unique_ptr<TDbConnection> OpenSqlite(const std::string& path) {
  return std::make_unique<TSqliteConnection>(path);
}

std::string DbDateTimeText(TDateTime dt) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt, '-', ':'); }

bool ParseDbDateTimeText(const std::string& s, TDateTime& out) { return ParseDbDateTime(s, out); }
