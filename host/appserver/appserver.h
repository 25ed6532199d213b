#pragma once
// The application-server stand-in: loads the server plug-ins, routes method
// names to them or to the ERP methods it serves itself, implements the host
// interfaces of a call and runs statements on the ERP database.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/appserver/db.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"

struct TCallResult {
  std::vector<std::pair<std::string, Variant>> Values;  // SetResult, by declared name
  std::vector<std::string> Columns;                     // columns of the rows, in first-set order
  std::vector<std::vector<Variant>> Rows;
  std::vector<std::string> Messages;  // AddMessage
  const Variant* Value(const std::string& name) const;
};

class IorvContext;

using TParamList = std::vector<std::pair<std::string, Variant>>;

// Raised when a plug-in answers 100; the message is the plug-in's.
class EServerCallError : public Exception {
public:
  using Exception::Exception;
};

// What the host knows of a method's parameters and outputs (order matters:
// positional #CALL arguments and result 0 follow it).
struct TMethodDecl {
  std::vector<std::string> Inputs;
  std::vector<std::string> Outputs;
};

struct TCallScope;

class TAppServer {
public:
  // `plugin_dir`: the folder holding the plug-in libraries. `database`: a
  // SQLite file or a PostgreSQL connection string; empty for none.
  explicit TAppServer(std::string plugin_dir, std::string database = {});
  ~TAppServer();
  TAppServer(const TAppServer&) = delete;
  TAppServer& operator=(const TAppServer&) = delete;

  // Runs a server method by its full name ("QUINTARIS!GF_CORREIOS_API.G.OP",
  // "QUINTARIS_SIGEP.G.OP", "QUINTARIS.OBJ.METHOD") as a top-level call: one
  // transaction, rolled back on failure (statements marked AUTO survive).
  // Safe from several threads at once.
  TCallResult Call(const std::string& method, const TParamList& params);
  // Runs the method once per parameter row, all in one top-level call; the
  // results follow one another (columns joined by name).
  TCallResult CallRows(const std::string& method, const std::vector<TParamList>& rows);
  // Runs statement text (SQL or #CALL) with `params` bound, as a top-level call.
  TCallResult Sql(const std::string& statement, const TParamList& params);

  void DeclareMethod(const std::string& method, TMethodDecl decl);
  // Compatibility with callers that only name the outputs.
  void DeclareOutputs(const std::string& method, std::vector<std::string> values) {
    DeclareMethod(method, {{}, std::move(values)});
  }
  // An ERP method served by the host itself; without `decl` its declaration
  // comes from the definitions.
  void RegisterHostMethod(const std::string& method, TLibMethod handler, std::optional<TMethodDecl> decl = {});

  // A plug-in linked into this process: methods routed to `library_file` go to
  // `entry` without loading the file (tests run handlers in-process this way).
  void LinkLibrary(const std::string& library_file, TorvLibEntry entry);

  // Runs trusted DDL on the database (schema and seed data).
  void ExecScript(const std::string& sql);
  bool HasDatabase() const { return !database_.empty(); }

  // Internal: used by the call machinery.
  struct TPlugin;
  const TMethodDecl* FindDecl(const std::string& method);
  TLibMethod FindHostMethod(const std::string& method);
  TPlugin* PluginFor(const std::string& method, std::string& local_name);
  std::unique_ptr<TDbConnection> TakeConnection();
  void GiveBack(std::unique_ptr<TDbConnection> conn);
  // Closes the idle connections (after one was found broken, the others
  // likely are too).
  void DropIdleConnections();
  // The pool keeps the connections the calls of the last IdleFor used at
  // once, idle between calls (a load that stays needs no new ones), each for
  // at most IdleFor, and never more than MaxIdle (defaults 256 and 60 s).
  void SetPoolLimits(size_t MaxIdle, std::chrono::milliseconds IdleFor);
  // Closes the connections idle for longer than the limit at `Now`.
  void ShrinkPool(std::chrono::steady_clock::time_point Now = std::chrono::steady_clock::now());
  size_t IdleConnectionCount();
  // Makes `context` the thread's broker context (when the bridge is there); returns the previous one.
  IorvContext* SwapBrokerContext(IorvContext* context);

private:
  std::string plugin_dir_;
  std::string database_;
  // The broker bridge beside the plug-ins (absent is fine): the context of the
  // call running on each thread, set around every call.
  void* bridge_ = nullptr;
  void (*set_context_)(IorvContext*) = nullptr;
  IorvContext* (*get_context_)() = nullptr;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<TPlugin>> plugins_;  // by library file name
  std::map<std::string, TMethodDecl, TextLess> decls_;
  std::map<std::string, TLibMethod, TextLess> host_methods_;
  struct TIdle {
    std::unique_ptr<TDbConnection> Conn;
    std::chrono::steady_clock::time_point Since;
  };
  std::vector<TIdle> idle_;  // the most recently used last
  size_t max_idle_ = 256;
  std::chrono::milliseconds idle_for_{60000};
};

// The user the calls of this thread run for while the scope lives (a served
// caller's context names it); the input of a call answers it as its user name.
// Outside any scope, or with an empty name, calls run as "appserver".
class TCallUserScope {
public:
  explicit TCallUserScope(std::string User);
  ~TCallUserScope();
  TCallUserScope(const TCallUserScope&) = delete;
  TCallUserScope& operator=(const TCallUserScope&) = delete;
  static std::string Current();

private:
  std::string previous_;
};

// Parses "METHOD(NAME=value, NAME='va,lue')" into a method name and parameters.
// Raises Exception on malformed text.
std::pair<std::string, TParamList> ParseCallText(const std::string& text);
