#include "host/appserver/appserver.h"

#include <dlfcn.h>

#include <algorithm>
#include <functional>

#include "host/appserver/mem_data.h"
#include "host/appserver/record_data.h"
#include "host/appserver/statement.h"
#include "platform/rtl/datetime.h"
#include "server/common/orvInterfaces.h"
#include "server/common/orvStream.h"

struct TAppServer::TPlugin {
  void* handle = nullptr;
  TorvLibEntry entry = nullptr;
  TorvLibShutdown shutdown = nullptr;
};

namespace {
// Application/module prefixes and the plug-in library that serves them.
struct TRoute {
  const char* prefix;
  const char* library;
};
const TRoute kRoutes[] = {
    {"QUINTARIS!GF_CORREIOS_API.", "quintaris_gf_correios_api.so"},
    {"QUINTARIS_SIGEP.", "QUINTARIS_SIGEP.so"},
};

int TypeCodeOfValue(const Variant& v) {
  switch (v.Type()) {
    case VarType::Integer:
    case VarType::Int64: return 3;
    case VarType::Float:
    case VarType::Currency: return 6;
    case VarType::Boolean: return 5;
    case VarType::DateTime: return 11;
    case VarType::Interface: return 15;
    default: return 16;
  }
}

ComPtr<IInterface> AsUnknown(const ComPtr<IorvData>& d) {
  return ComPtr<IInterface>(static_cast<IInterface*>(d.get()));
}

class TInput final : public IorvInput, public TInterfacedObject {
public:
  explicit TInput(TParamList params) : params_(std::move(params)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvInput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvInput)

  std::string GetUserName() override { return "appserver"; }
  std::string GetGroupName() override { return "ADMIN"; }
  std::string GetLocal() override { return ""; }
  Variant GetParamByIndex(int index) override {
    if (index < 0 || static_cast<size_t>(index) >= params_.size()) return {};
    return params_[static_cast<size_t>(index)].second;
  }
  Variant GetParam(const std::string& name) override {
    for (const auto& [n, v] : params_)
      if (SameText(n, name)) return v;
    return {};
  }
  ComPtr<IorvData> GetParamData(const std::string& name) override {
    Variant v = GetParam(name);
    if (v.Type() != VarType::Interface) return {};
    return Supports<IorvData>(v.AsInterface());
  }
  std::string GetParamText(const std::string& name) override {
    Variant v = GetParam(name);
    return v.Type() == VarType::Interface ? std::string() : VarToStr(v);
  }

private:
  TParamList params_;
};

class TOutput final : public IorvOutput, public TInterfacedObject {
public:
  TOutput(TCallResult& result, const TMethodDecl* decl) : r_(result), decl_(decl) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvOutput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvOutput)

  void SetResult(int index, const Variant& value) override {
    std::string name = decl_ && index >= 0 && static_cast<size_t>(index) < decl_->Outputs.size()
                           ? decl_->Outputs[static_cast<size_t>(index)]
                           : "RESULT" + std::to_string(index);
    for (auto& [n, v] : r_.Values)
      if (SameText(n, name)) {
        v = value;
        return;
      }
    r_.Values.emplace_back(name, value);
  }
  void SetValue(const std::string& name, const Variant& value) override {
    if (r_.Rows.empty()) NewRow();
    size_t col = Column(name);
    auto& row = r_.Rows.back();
    if (row.size() <= col) row.resize(col + 1);
    row[col] = value;
  }
  void NewRow() override { r_.Rows.emplace_back(r_.Columns.size()); }
  void AddMessage(int, const std::string& text) override { r_.Messages.push_back(text); }
  // Handlers set a column only when the method declares it; an undeclared
  // method accepts any column.
  int FieldIndex(const std::string& name) override {
    if (!decl_) return static_cast<int>(Column(name));
    for (size_t i = 0; i < decl_->Outputs.size(); ++i)
      if (SameText(decl_->Outputs[i], name)) return static_cast<int>(i);
    return -1;
  }

private:
  size_t Column(const std::string& name) {
    for (size_t i = 0; i < r_.Columns.size(); ++i)
      if (SameText(r_.Columns[i], name)) return i;
    r_.Columns.push_back(name);
    return r_.Columns.size() - 1;
  }
  TCallResult& r_;
  const TMethodDecl* decl_;
};
}  // namespace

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

namespace {
TCallResult InvokeMethod(TCallScope& scope, const std::string& path, IorvInput* input);

ComPtr<TMemData> ResultToData(const TCallResult& r, const TMethodDecl* decl) {
  std::vector<TDbColumn> cols;
  for (const auto& c : r.Columns) cols.push_back({c, 16, 0});
  for (const auto& [n, v] : r.Values) cols.push_back({n, TypeCodeOfValue(v), 0});
  // A declared output the method left unset is still a column (null), so
  // callers reading it find no value rather than a missing field.
  if (decl)
    for (const auto& name : decl->Outputs)
      if (std::none_of(cols.begin(), cols.end(), [&](const TDbColumn& c) { return SameText(c.Name, name); }))
        cols.push_back({name, 16, 0});
  std::vector<std::vector<Variant>> rows;
  auto add = [&](const std::vector<Variant>* row) {
    std::vector<Variant> out(cols.size(), Variant::Null());
    if (row)
      for (size_t i = 0; i < row->size() && i < r.Columns.size(); ++i) out[i] = (*row)[i];
    for (size_t k = 0; k < r.Values.size(); ++k) out[r.Columns.size() + k] = r.Values[k].second;
    rows.push_back(std::move(out));
  };
  if (!r.Rows.empty())
    for (const auto& row : r.Rows) add(&row);
  else if (!r.Values.empty())
    add(nullptr);
  // Column types from the first value that has one.
  for (size_t c = 0; c < cols.size(); ++c)
    for (const auto& row : rows)
      if (!row[c].IsClear()) {
        cols[c].TypeCode = TypeCodeOfValue(row[c]);
        break;
      }
  ComPtr<TMemData> d = TMemData::FromResult({std::move(cols), std::move(rows), 0});
  return d;
}

class TCommand final : public IorvCommand, public TInterfacedObject {
public:
  TCommand(TCallScope& scope, IorvInput* input) : scope_(scope), input_(input) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvCommand)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvData)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvCommand)

  // IorvData over the last result.
  int FieldCount() override { return Cur()->FieldCount(); }
  int FieldType(int i) override { return Cur()->FieldType(i); }
  ComPtr<IorvData> GetDataField(const std::string& n) override { return Cur()->GetDataField(n); }
  Variant GetValue(int i) override { return Cur()->GetValue(i); }
  Variant GetValueByName(const std::string& n) override { return Cur()->GetValueByName(n); }
  std::string GetText(const std::string& n) override { return Cur()->GetText(n); }
  void First() override { Cur()->First(); }
  std::string FieldName(int i) override { return Cur()->FieldName(i); }
  int FieldIndex(const std::string& n) override { return Cur()->FieldIndex(n); }
  bool Eof() override { return Cur()->Eof(); }
  void Next() override { Cur()->Next(); }
  bool IsDataField(int i) override { return Cur()->IsDataField(i); }
  void SetValueByName(const std::string&, const Variant&) override { ReadOnly(); }
  void SetValue(int, const Variant&) override { ReadOnly(); }
  void Append() override { ReadOnly(); }
  void Post() override { ReadOnly(); }

  // IorvCommand
  void SetParamData(const std::string& name, IorvData* value) override {
    params_[name] = value ? Variant(AsUnknown(ComPtr<IorvData>(value))) : Variant::Null();
  }
  void SetParam(const std::string& name, const Variant& value) override {
    params_[name] = value.IsEmpty() ? Variant::Null() : value;
  }
  void Run(const std::string& statement) override { result_ = RunText(statement); }
  ComPtr<IorvWriteData> GetData() override { return ComPtr<IorvWriteData>(Cur()); }
  ComPtr<IorvCommand> Execute(const std::string& statement) override {
    result_ = RunText(statement);
    ComPtr<TCommand> other(new TCommand(scope_, input_));
    other->params_ = params_;
    other->result_ = result_;
    return ComPtr<IorvCommand>(other.get());
  }

private:
  TMemData* Cur() {
    if (!result_) result_ = ComPtr<TMemData>(new TMemData);
    return result_.get();
  }
  [[noreturn]] static void ReadOnly() { throw Exception("Opera\xE7\xE3o n\xE3o dispon\xEDvel em um comando"); }

  const Variant* Bound(const std::string& name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
  }

  TParamSource Source() {
    TParamSource s;
    s.Value = [this](const std::string& name) -> std::optional<Variant> {
      if (const Variant* v = Bound(name)) return *v;
      if (input_) {
        Variant v = input_->GetParam(name);
        if (!v.IsEmpty()) return v;
      }
      return std::nullopt;
    };
    s.Data = [this](const std::string& name) -> ComPtr<IorvData> {
      if (const Variant* v = Bound(name)) {
        if (v->Type() == VarType::Interface) return Supports<IorvData>(v->AsInterface());
        return {};
      }
      return input_ ? input_->GetParamData(name) : ComPtr<IorvData>();
    };
    s.Field = [this, data = s.Data](const std::string& rec, const std::string& field) -> std::optional<Variant> {
      ComPtr<IorvData> d = data(rec);
      if (!d || d->Eof()) return std::nullopt;
      return BindableValue(d.get(), field);
    };
    return s;
  }

  ComPtr<TMemData> RunText(const std::string& text) {
    ComPtr<TMemData> last(new TMemData);
    ComPtr<TMemData> master;
    for (const TStatement& st : SplitStatements(text)) {
      switch (st.Kind) {
        case TStatementKind::Sql:
          last = RunSql(st.Text, st.Auto);
          break;
        case TStatementKind::Call:
          last = RunCall(st.Text, st.Auto);
          break;
        case TStatementKind::Each: {
          ComPtr<IorvData> data = Source().Data(st.EachParam);
          if (!data) throw Exception("Par\xE2metro de dados '" + st.EachParam + "' n\xE3o informado");
          for (data->First(); !data->Eof(); data->Next()) {
            if (StartsText("#CALL", st.Text)) last = RunCall(st.Text, st.Auto);
            else last = RunSql(st.Text, st.Auto);
          }
          break;
        }
        case TStatementKind::PjMaster:
          master = RunSql(st.Text, false);
          master->First();
          last = master;
          break;
        case TStatementKind::PjSlave: {
          if (!master) throw Exception("#PJSLAVE sem #PJMASTER");
          Attach(*master, *RunSql(st.Text, false), st.PjColumn);
          last = master;
          break;
        }
      }
    }
    last->First();
    return last;
  }

  // Adds the slave's columns to every master row with the same key column.
  static void Attach(TMemData& master, TMemData& slave, const std::string& key) {
    int mk = master.FieldIndex(key), sk = slave.FieldIndex(key);
    if (mk < 0 || sk < 0) throw Exception("Coluna de jun\xE7\xE3o '" + key + "' ausente");
    std::vector<std::pair<int, int>> cols;
    for (int c = 0; c < slave.FieldCount(); ++c) {
      if (c == sk) continue;
      cols.emplace_back(c, master.AddField(slave.FieldName(c), slave.FieldType(c)));
    }
    for (auto& row : master.Rows()) {
      for (const auto& srow : slave.Rows()) {
        const Variant& a = row[static_cast<size_t>(mk)];
        const Variant& b = srow[static_cast<size_t>(sk)];
        if (a.IsClear() || b.IsClear() || VarToStr(a) != VarToStr(b)) continue;
        for (auto [from, to] : cols) row[static_cast<size_t>(to)] = srow[static_cast<size_t>(from)];
        break;
      }
    }
  }

  ComPtr<TMemData> RunSql(const std::string& sql, bool is_auto) {
    if (!scope_.Conn) {
      // The transaction begins with the call's first statement, so calls that
      // never reach the database do not wait for (or hold) its write lock.
      if (!scope_.Server->HasDatabase())
        throw Exception("Banco de dados 'quintaris' n\xE3o configurado neste servidor");
      scope_.Conn = scope_.Server->TakeConnection();
      scope_.Conn->Begin();
    }
    TExpandedSql e = ExpandSql(sql, Source(), Now());
    auto result = TMemData::FromResult(scope_.Conn->Execute(e.Sql, e.Params));
    if (is_auto && !scope_.Replaying)
      scope_.AutoReplay.push_back([e](TCallScope& s) { s.Conn->Execute(e.Sql, e.Params); });
    return result;
  }

  ComPtr<TMemData> RunCall(const std::string& text, bool is_auto) {
    TParamSource src = Source();
    TCallText call = ParseCall(text, src);
    const TMethodDecl* decl = scope_.Server->FindDecl(call.Path);
    TParamList args;
    size_t position = 0;
    for (const TCallArg& a : call.Args) {
      std::string name = a.Name;
      if (name.empty()) {
        if (!decl || position >= decl->Inputs.size())
          throw Exception("Par\xE2metros posicionais exigem a declara\xE7\xE3o do m\xE9todo " + call.Path);
        name = decl->Inputs[position];
      }
      ++position;
      Variant value;
      if (a.Literal) {
        value = *a.Literal;
      } else if (ComPtr<IorvData> d = src.Data(a.ParamRef)) {
        value = Variant(AsUnknown(d));
      } else {
        value = src.Value(a.ParamRef).value_or(Variant::Null());
      }
      args.emplace_back(name, value);
    }
    ComPtr<TInput> inner(new TInput(args));
    const size_t replays_before = scope_.AutoReplay.size();
    TCallResult r = InvokeMethod(scope_, call.Path, inner.get());
    if (is_auto && !scope_.Replaying) {
      // Replaying the call redoes its own AUTO statements: they must not run twice.
      scope_.AutoReplay.resize(replays_before);
      std::string path = call.Path;
      scope_.AutoReplay.push_back([path, args](TCallScope& s) {
        ComPtr<TInput> in(new TInput(args));
        InvokeMethod(s, path, in.get());
      });
    }
    return ResultToData(r, decl);
  }

  TCallScope& scope_;
  IorvInput* input_;
  std::map<std::string, Variant, TextLess> params_;
  ComPtr<TMemData> result_;
};

class TContext final : public IorvContext, public TInterfacedObject {
public:
  explicit TContext(TCallScope& scope) : scope_(scope) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvContext)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvContext)

  ComPtr<IorvCommand> OpenCommand(const std::string& alias) override {
    if (!SameText(alias, "quintaris"))
      throw Exception("Banco de dados '" + alias + "' n\xE3o configurado neste servidor");
    IorvInput* input = scope_.Inputs.empty() ? nullptr : scope_.Inputs.back();
    return ComPtr<IorvCommand>(new TCommand(scope_, input));
  }
  ComPtr<IorvWriteData> CreateData(const std::string& name, int flags) override {
    if (!GetORVInterfaces()->MethodExists(name)) {
      if (flags == 1) throw Exception("M\xE9todo '" + name + "' n\xE3o encontrado no cat\xE1logo");
      throw Exception("Tipo de registro '" + name + "' n\xE3o encontrado");
    }
    return NewRecordData(name);
  }
  ComPtr<IInterface> GetObject(const std::string& key) override {
    auto it = objects_.find(key);
    return it == objects_.end() ? ComPtr<IInterface>() : it->second;
  }
  void SetObject(const std::string& key, ComPtr<IInterface> obj) override { objects_[key] = std::move(obj); }

private:
  TCallScope& scope_;
  std::map<std::string, ComPtr<IInterface>> objects_;
};

TCallResult InvokeMethod(TCallScope& scope, const std::string& path, IorvInput* input) {
  TAppServer& server = *scope.Server;
  TCallResult result;
  ComPtr<TOutput> output(new TOutput(result, server.FindDecl(path)));
  scope.Inputs.push_back(input);
  struct Pop {
    TCallScope& s;
    ~Pop() { s.Inputs.pop_back(); }
  } pop{scope};
  if (TLibMethod host = server.FindHostMethod(path)) {
    host(input, output.get(), scope.Context);
    return result;
  }
  std::string local;
  TAppServer::TPlugin* plugin = server.PluginFor(path, local);
  if (!plugin) throw Exception("M\xE9todo " + path + " n\xE3o encontrado");
  std::string error(kOrvErrorBufferSize, '\0');
  // The call's context is the thread's broker context while it runs (a nested call restores the outer one).
  IorvContext* outer = server.SwapBrokerContext(scope.Context);
  int rc = plugin->entry(local.c_str(), input, output.get(), scope.Context, error.data());
  server.SwapBrokerContext(outer);
  if (rc != 0) {
    error.resize(std::char_traits<char>::length(error.c_str()));
    throw EServerCallError(error);
  }
  return result;
}

// Runs `body` as one top-level call: one connection, one transaction.
TCallResult TopLevel(TAppServer& server, const std::function<TCallResult(TCallScope&)>& body) {
  TCallScope scope;
  scope.Server = &server;
  ComPtr<TContext> context(new TContext(scope));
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
        // What was marked AUTO commits on its own: do it again after the rollback.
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

TAppServer::TAppServer(std::string plugin_dir, std::string database)
    : plugin_dir_(std::move(plugin_dir)), database_(std::move(database)) {
  if (!plugin_dir_.empty() && plugin_dir_.back() != '/') plugin_dir_ += '/';
  // Record types and method declarations come from the compiled definitions
  // beside the plug-ins.
  SetORVDefinitionsFolder(plugin_dir_ + "defs/");
  bridge_ = dlopen((plugin_dir_ + "orvbrokerbridge.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (bridge_) {
    set_context_ = reinterpret_cast<decltype(set_context_)>(dlsym(bridge_, "SetContext"));
    get_context_ = reinterpret_cast<decltype(get_context_)>(dlsym(bridge_, "GetContext"));
    if (auto in_server = reinterpret_cast<void (*)(bool)>(dlsym(bridge_, "SetInServerEnv"))) in_server(true);
  }
}

TAppServer::~TAppServer() {
  for (auto& [name, p] : plugins_) {
    if (!p) continue;  // a library that failed to load leaves its slot empty
    if (p->shutdown) p->shutdown();
    if (p->handle) dlclose(p->handle);
  }
  if (bridge_) dlclose(bridge_);
}

IorvContext* TAppServer::SwapBrokerContext(IorvContext* context) {
  if (!set_context_ || !get_context_) return nullptr;
  IorvContext* previous = get_context_();
  set_context_(context);
  return previous;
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
    out.push_back({d->Name, static_cast<int>(FieldTypeCodeOfLetter(d->TypeLetter, d->Size, d->Decimals)), d->Size});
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

TLibMethod TAppServer::FindHostMethod(const std::string& method) {
  std::lock_guard lock(lock_);
  auto it = host_methods_.find(method);
  return it == host_methods_.end() ? nullptr : it->second;
}

TAppServer::TPlugin* TAppServer::PluginFor(const std::string& method, std::string& local_name) {
  for (const auto& route : kRoutes) {
    if (!StartsText(route.prefix, method)) continue;
    local_name = method.substr(std::string(route.prefix).size());
    std::lock_guard lock(lock_);
    auto& slot = plugins_[route.library];
    if (!slot) {
      auto p = std::make_unique<TPlugin>();
      std::string path = plugin_dir_ + route.library;
      // Plug-ins stay mapped until the process ends, as in the application
      // server: their per-thread state may still be held by live threads.
      p->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (!p->handle) throw Exception(std::string("Cannot load ") + path + ": " + dlerror());
      p->entry = reinterpret_cast<TorvLibEntry>(dlsym(p->handle, "orvLibEntry"));
      p->shutdown = reinterpret_cast<TorvLibShutdown>(dlsym(p->handle, "orvLibShutdown"));
      if (!p->entry) {
        dlclose(p->handle);
        throw Exception(path + " has no orvLibEntry");
      }
      slot = std::move(p);
    }
    return slot.get();
  }
  return nullptr;
}

std::unique_ptr<TDbConnection> TAppServer::TakeConnection() {
  {
    std::lock_guard lock(lock_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  return OpenDatabase(database_);
}

void TAppServer::GiveBack(std::unique_ptr<TDbConnection> conn) {
  std::lock_guard lock(lock_);
  idle_.push_back(std::move(conn));
}

void TAppServer::ExecScript(const std::string& sql) {
  auto conn = TakeConnection();
  conn->ExecScript(sql);
  GiveBack(std::move(conn));
}

TCallResult TAppServer::Call(const std::string& method, const TParamList& params) {
  return TopLevel(*this, [&](TCallScope& scope) {
    ComPtr<TInput> input(new TInput(params));
    return InvokeMethod(scope, method, input.get());
  });
}

TCallResult TAppServer::CallRows(const std::string& method, const std::vector<TParamList>& rows) {
  return TopLevel(*this, [&](TCallScope& scope) {
    TCallResult all;
    for (const auto& params : rows) {
      ComPtr<TInput> input(new TInput(params));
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
      for (auto& [n, v] : r.Values) {
        auto it = std::find_if(all.Values.begin(), all.Values.end(), [&](const auto& e) { return SameText(e.first, n); });
        if (it == all.Values.end()) all.Values.emplace_back(n, std::move(v));
        else it->second = std::move(v);
      }
      for (auto& m : r.Messages) all.Messages.push_back(std::move(m));
    }
    for (auto& row : all.Rows) row.resize(all.Columns.size());
    return all;
  });
}

TCallResult TAppServer::Sql(const std::string& statement, const TParamList& params) {
  return TopLevel(*this, [&](TCallScope& scope) {
    ComPtr<TInput> input(new TInput(params));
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
std::pair<std::string, TParamList> ParseCallText(const std::string& text) {
  std::string s = Trim(text);
  size_t open = s.find('(');
  if (open == std::string::npos) return {s, {}};
  if (s.back() != ')') throw Exception("Missing ')' in call text: " + s);
  std::string name = Trim(s.substr(0, open));
  std::string args = s.substr(open + 1, s.size() - open - 2);
  TParamList params;
  size_t i = 0;
  auto skip = [&] {
    while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
  };
  while (true) {
    skip();
    if (i >= args.size()) break;
    size_t eq = args.find('=', i);
    if (eq == std::string::npos) throw Exception("Expected NAME=value in call text: " + args.substr(i));
    std::string pname = Trim(args.substr(i, eq - i));
    if (pname.empty()) throw Exception("Empty parameter name in call text");
    i = eq + 1;
    skip();
    std::string value;
    if (i < args.size() && (args[i] == '\'' || args[i] == '"')) {
      char q = args[i++];
      size_t end = args.find(q, i);
      if (end == std::string::npos) throw Exception("Unterminated quote in call text");
      value = args.substr(i, end - i);
      i = end + 1;
      skip();
    } else {
      size_t end = args.find(',', i);
      if (end == std::string::npos) end = args.size();
      value = Trim(args.substr(i, end - i));
      i = end;
    }
    params.emplace_back(pname, Variant(value));
    skip();
    if (i < args.size()) {
      if (args[i] != ',') throw Exception("Expected ',' in call text at: " + args.substr(i));
      ++i;
    }
  }
  return {name, params};
}
