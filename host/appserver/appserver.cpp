// Routing and transactions: a top-level call's connection and transaction,
// the method declarations, and the dispatch of a call to a host method or a
// plug-in.
#include "host/appserver/appserver.h"

#include <algorithm>

#include "host/appserver/call_scope.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/streams/orvStream.h"

namespace {
// Deepest chain of calls nested in one top-level call: a method that calls
// itself ends in this error instead of overflowing the stack.
constexpr size_t kMaxCallDepth = 64;
}  // namespace

TCallResult InvokeMethod(TCallScope& scope, const std::string& path, IorvInput* input) {
  if (scope.Inputs.size() >= kMaxCallDepth)
    throw Exception("Chamadas aninhadas al\xE9m de " + std::to_string(kMaxCallDepth) + " n\xEDveis em " + path);
  TAppServer& server = *scope.Server;
  TCallResult result;
  ComPtr<IorvOutput> output = NewOutput(result, server.FindDecl(path));
  scope.Inputs.push_back(input);
  struct Pop {
    TCallScope& s;
    ~Pop() { s.Inputs.pop_back(); }
  } pop{scope};
  // The call's context is the thread's broker context while it runs (a nested
  // call restores the outer one): code running in the call reaches the server
  // through it.
  struct TBrokerScope {
    TAppServer& server;
    IorvContext* outer;
    ~TBrokerScope() { server.SwapBrokerContext(outer); }
  } broker{server, server.SwapBrokerContext(scope.Context)};
  if (TLibMethod host = server.FindHostMethod(path)) {
    host(input, output.get(), scope.Context);
    return result;
  }
  std::string local;
  TAppServer::TPlugin* plugin = server.PluginFor(path, local);
  if (!plugin) throw Exception("M\xE9todo " + path + " n\xE3o encontrado");
  std::string error(kOrvErrorBufferSize, '\0');
  int rc = plugin->entry(local.c_str(), input, output.get(), scope.Context, error.data());
  if (rc != 0) {
    error.resize(std::char_traits<char>::length(error.c_str()));
    throw EServerCallError(error);
  }
  return result;
}

// A pooled connection in a new transaction. After a restart of the database
// server the pooled connections fail at BEGIN, before anything ran: they go,
// and a fresh one is tried once.
std::unique_ptr<TDbConnection> BeginOnLiveConnection(TAppServer& server) {
  auto conn = server.TakeConnection();
  try {
    conn->Begin();
    return conn;
  } catch (const Exception&) {
    if (!conn->Broken()) throw;
  }
  server.DropIdleConnections();
  conn = server.TakeConnection();
  conn->Begin();
  return conn;
}

bool AutoCommitsAlone(const TCallScope& scope) {
  return scope.Conn && std::string_view(scope.Conn->Engine()) == "postgresql";
}

void RunInOwnTransaction(TCallScope& scope, const std::function<void()>& body) {
  std::unique_ptr<TDbConnection> outer = std::move(scope.Conn);
  try {
    scope.Conn = BeginOnLiveConnection(*scope.Server);
    // A row the call itself has locked would wait on the call for ever.
    scope.Conn->ExecScript("SET LOCAL lock_timeout = '10s'");
    body();
    scope.Conn->Commit();
    scope.Server->GiveBack(std::move(scope.Conn));
  } catch (...) {
    try {
      if (scope.Conn) {
        scope.Conn->Rollback();
        scope.Server->GiveBack(std::move(scope.Conn));
      }
    } catch (...) {
      // The connection is in an unknown state: drop it.
    }
    scope.Conn = std::move(outer);
    throw;
  }
  scope.Conn = std::move(outer);
}

namespace {
// Runs `body` as one top-level call: one connection, one transaction.
TCallResult TopLevel(TAppServer& server, const std::function<TCallResult(TCallScope&)>& body) {
  TCallScope scope;
  scope.Server = &server;
  ComPtr<IorvContext> context = NewContext(scope);
  scope.Context = context.get();
  try {
    TCallResult r = body(scope);
    if (scope.Conn) scope.Conn->Commit();
    if (scope.Conn) server.GiveBack(std::move(scope.Conn));
    return r;
  } catch (...) {
    if (scope.Conn) {
      try {
        scope.Conn->Rollback();
        // What was marked AUTO on an engine with one writer: do it again after the rollback.
        if (!scope.AutoReplay.empty()) {
          scope.Replaying = true;
          scope.Conn->Begin();
          for (auto& replay : scope.AutoReplay) replay(scope);
          scope.Conn->Commit();
        }
        server.GiveBack(std::move(scope.Conn));
      } catch (...) {
        // The connection is in an unknown state: drop it.
      }
    }
    throw;
  }
}
}  // namespace

const Variant* TCallResult::Value(const std::string& name) const {
  for (const auto& [n, v] : Values)
    if (SameText(n, name)) return &v;
  return nullptr;
}

void TAppServer::DeclareMethod(const std::string& method, TMethodDecl decl) {
  std::lock_guard lock(lock_);
  decls_[method] = std::move(decl);
}

void TAppServer::RegisterHostMethod(const std::string& method, TLibMethod handler, std::optional<TMethodDecl> decl) {
  std::lock_guard lock(lock_);
  host_methods_[method] = handler;
  if (decl) decls_[method] = std::move(*decl);
}

namespace {
std::vector<TDbColumn> ColumnsOf(TORVInterfaceSymbolDefs* defs) {
  std::vector<TDbColumn> out;
  for (int i = 0; defs && i < defs->Count(); ++i) {
    const TORVSymbolDef* d = defs->GetItem(i);
    out.push_back({d->Name, FieldTypeCodeOfLetter(d->TypeLetter, d->Size, d->Decimals), d->Size});
  }
  return out;
}

// The catalogue's entry of a method or record type, or null.
TORVInterface* CatalogueEntry(const std::string& path) {
  if (!GetORVInterfaces()->MethodExists(path)) return nullptr;
  try {
    return GetORVInterfaces()->GetInterface(path);
  } catch (const Exception&) {
    return nullptr;
  }
}
}  // namespace

const TMethodDecl* TAppServer::FindDecl(const std::string& method) {
  {
    std::lock_guard lock(lock_);
    auto it = decls_.find(method);
    if (it != decls_.end()) return &it->second;
  }
  TORVInterface* entry = CatalogueEntry(method);
  if (!entry) return nullptr;
  TMethodDecl decl;
  for (const auto& c : ColumnsOf(entry->Params())) decl.Inputs.push_back(c.Name);
  for (const auto& c : ColumnsOf(entry->Results())) decl.Outputs.push_back(c.Name);
  std::lock_guard lock(lock_);
  return &decls_.emplace(method, std::move(decl)).first->second;
}

void TAppServer::LinkLibrary(const std::string& library_file, TorvLibEntry entry) {
  auto p = std::make_unique<TPlugin>();
  p->entry = entry;
  std::lock_guard lock(lock_);
  plugins_[library_file] = std::move(p);
}

TLibMethod TAppServer::FindHostMethod(const std::string& method) {
  std::lock_guard lock(lock_);
  auto it = host_methods_.find(method);
  return it == host_methods_.end() ? nullptr : it->second;
}

std::unique_ptr<TDbConnection> TAppServer::TakeConnection() {
  {
    std::lock_guard lock(lock_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back().Conn);
      idle_.pop_back();
      return c;
    }
  }
  return OpenDatabase(database_);
}

// Every connection given back is kept (up to the ceiling): as many stay idle
// as were in use at once lately, since each was; those the load no longer
// reaches stay at the front and expire after the idle time (ShrinkPool).
void TAppServer::GiveBack(std::unique_ptr<TDbConnection> conn) {
  std::unique_ptr<TDbConnection> surplus;  // closed outside the lock
  std::lock_guard lock(lock_);
  if (idle_.size() >= max_idle_) {
    surplus = std::move(idle_.front().Conn);
    idle_.erase(idle_.begin());
  }
  idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
}

void TAppServer::DropIdleConnections() {
  std::vector<TIdle> idle;
  {
    std::lock_guard lock(lock_);
    idle.swap(idle_);
  }
}

void TAppServer::SetPoolLimits(size_t MaxIdle, std::chrono::milliseconds IdleFor) {
  std::lock_guard lock(lock_);
  max_idle_ = std::max<size_t>(MaxIdle, 1);
  idle_for_ = IdleFor;
}

void TAppServer::ShrinkPool(std::chrono::steady_clock::time_point Now) {
  std::vector<TIdle> expired;
  {
    std::lock_guard lock(lock_);
    auto fresh = std::find_if(idle_.begin(), idle_.end(), [&](const TIdle& i) { return Now - i.Since <= idle_for_; });
    std::move(idle_.begin(), fresh, std::back_inserter(expired));
    idle_.erase(idle_.begin(), fresh);
  }
}

size_t TAppServer::IdleConnectionCount() {
  std::lock_guard lock(lock_);
  return idle_.size();
}

void TAppServer::ExecScript(const std::string& sql) {
  auto conn = TakeConnection();
  conn->ExecScript(sql);
  GiveBack(std::move(conn));
}

TCallResult TAppServer::Call(const std::string& method, const TParamList& params) {
  return TopLevel(*this, [&](TCallScope& scope) {
    ComPtr<IorvInput> input = NewInput(params);
    return InvokeMethod(scope, method, input.get());
  });
}

TCallResult InvokeRows(TCallScope& scope, const std::string& method, const std::vector<TParamList>& rows) {
  TCallResult all;
  for (const auto& params : rows) {
    ComPtr<IorvInput> input = NewInput(params);
    TCallResult r = InvokeMethod(scope, method, input.get());
    std::vector<size_t> at;
    for (const auto& c : r.Columns) {
      auto it = std::find_if(all.Columns.begin(), all.Columns.end(), [&](const std::string& n) { return SameText(n, c); });
      at.push_back(size_t(it - all.Columns.begin()));
      if (it == all.Columns.end()) all.Columns.push_back(c);
    }
    for (auto& row : r.Rows) {
      std::vector<Variant> joined(all.Columns.size());
      for (size_t i = 0; i < row.size() && i < at.size(); ++i) joined[at[i]] = std::move(row[i]);
      all.Rows.push_back(std::move(joined));
    }
    for (auto& value : r.Values) {
      const std::string& n = value.first;
      auto it = std::find_if(all.Values.begin(), all.Values.end(), [&](const auto& e) { return SameText(e.first, n); });
      if (it == all.Values.end()) all.Values.emplace_back(n, std::move(value.second));
      else it->second = std::move(value.second);
    }
    for (auto& m : r.Messages) all.Messages.push_back(std::move(m));
  }
  for (auto& row : all.Rows) row.resize(all.Columns.size());
  return all;
}

TCallResult TAppServer::CallRows(const std::string& method, const std::vector<TParamList>& rows) {
  return TopLevel(*this, [&](TCallScope& scope) { return InvokeRows(scope, method, rows); });
}

TCallResult TAppServer::Sql(const std::string& statement, const TParamList& params) {
  return TopLevel(*this, [&](TCallScope& scope) {
    ComPtr<IorvInput> input = NewInput(params);
    scope.Inputs.push_back(input.get());
    ComPtr<IorvCommand> cmd = scope.Context->OpenCommand("quintaris");
    for (const auto& [n, v] : params) cmd->SetParam(n, v);
    cmd->Run(statement);
    TCallResult r;
    for (int i = 0; i < cmd->FieldCount(); ++i) r.Columns.push_back(cmd->FieldName(i));
    for (cmd->First(); !cmd->Eof(); cmd->Next()) {
      std::vector<Variant> row;
      for (int i = 0; i < cmd->FieldCount(); ++i) row.push_back(cmd->GetValue(i));
      r.Rows.push_back(std::move(row));
    }
    scope.Inputs.pop_back();
    return r;
  });
}
