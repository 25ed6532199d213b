#pragma once
// The machinery of one call inside the stand-in, shared by the host interfaces
// a plug-in sees (host_interfaces.cpp), the routing and transactions of calls
// (appserver.cpp) and plug-in loading (plugins.cpp).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/appserver/appserver.h"

struct TAppServer::TPlugin {
  void* handle = nullptr;
  TorvLibEntry entry = nullptr;
  TorvLibShutdown shutdown = nullptr;
};

// One top-level call: its database connection and transaction, the statements
// that must survive a rollback, and the inputs of the calls nested in it.
struct TCallScope {
  TAppServer* Server = nullptr;
  std::unique_ptr<TDbConnection> Conn;
  std::vector<std::function<void(TCallScope&)>> AutoReplay;
  bool Replaying = false;
  std::vector<IorvInput*> Inputs;  // innermost last
  IorvContext* Context = nullptr;
};

// A pooled connection in a new transaction (a broken pooled one is replaced once).
std::unique_ptr<TDbConnection> BeginOnLiveConnection(TAppServer& server);

// The host interfaces of a call.
ComPtr<IorvInput> NewInput(TParamList params);
ComPtr<IorvOutput> NewOutput(TCallResult& result, const TMethodDecl* decl);
ComPtr<IorvContext> NewContext(TCallScope& scope);

// True when a statement marked AUTO commits on its own connection as it runs.
// SQLite has one writer at a time: there, AUTO statements are replayed after a
// rollback instead (TCallScope::AutoReplay).
bool AutoCommitsAlone(const TCallScope& scope);
// Runs `body` with the scope on a connection of its own, in a transaction of
// its own committed when `body` returns (rolled back when it raises).
void RunInOwnTransaction(TCallScope& scope, const std::function<void()>& body);

// Runs `path` (a host method or a plug-in's) inside `scope`, with `input` as
// the innermost input; raises EServerCallError when a plug-in answers 100.
TCallResult InvokeMethod(TCallScope& scope, const std::string& path, IorvInput* input);

// Runs `method` once per parameter row inside `scope`; the results follow one
// another (columns joined by name).
TCallResult InvokeRows(TCallScope& scope, const std::string& method, const std::vector<TParamList>& rows);
