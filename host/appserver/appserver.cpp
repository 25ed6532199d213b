#include "host/appserver/appserver.h"

#include <dlfcn.h>

#include "platform/rtl/text.h"
#include "server/common/orvServerObjs.h"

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

class TInput final : public IorvInput, public TInterfacedObject {
public:
  explicit TInput(const TParamList& params) : params_(params) {}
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
    if (v.Type() == VarType::Interface) {
      ComPtr<IInterface> i = v.AsInterface();
      return Supports<IorvData>(i);
    }
    return {};
  }
  std::string GetParamText(const std::string& name) override { return VarToStr(GetParam(name)); }

private:
  const TParamList& params_;
};

class TOutput final : public IorvOutput, public TInterfacedObject {
public:
  TOutput(TCallResult& result, const std::vector<std::string>* declared) : r_(result), declared_(declared) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvOutput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvOutput)

  void SetResult(int index, const Variant& value) override {
    std::string name = declared_ && index >= 0 && static_cast<size_t>(index) < declared_->size()
                           ? (*declared_)[static_cast<size_t>(index)]
                           : "RESULT" + std::to_string(index);
    for (auto& [n, v] : r_.Values)
      if (n == name) {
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
  int FieldIndex(const std::string& name) override { return static_cast<int>(Column(name)); }

private:
  size_t Column(const std::string& name) {
    for (size_t i = 0; i < r_.Columns.size(); ++i)
      if (SameText(r_.Columns[i], name)) return i;
    r_.Columns.push_back(name);
    return r_.Columns.size() - 1;
  }
  TCallResult& r_;
  const std::vector<std::string>* declared_;
};

class TContext final : public IorvContext, public TInterfacedObject {
public:
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvContext)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvContext)

  ComPtr<IorvCommand> OpenCommand(const std::string& alias) override {
    throw Exception("Banco de dados '" + alias + "' n\xE3o configurado neste servidor");
  }
  ComPtr<IorvWriteData> CreateData(const std::string& name, int) override {
    throw Exception("Tipo de registro '" + name + "' n\xE3o dispon\xEDvel neste servidor");
  }
  ComPtr<IInterface> GetObject(const std::string& key) override {
    auto it = objects_.find(key);
    return it == objects_.end() ? ComPtr<IInterface>() : it->second;
  }
  void SetObject(const std::string& key, ComPtr<IInterface> obj) override { objects_[key] = std::move(obj); }

private:
  std::map<std::string, ComPtr<IInterface>> objects_;
};
}  // namespace

const Variant* TCallResult::Value(const std::string& name) const {
  for (const auto& [n, v] : Values)
    if (SameText(n, name)) return &v;
  return nullptr;
}

struct TAppServer::TPlugin {
  void* handle = nullptr;
  TorvLibEntry entry = nullptr;
  TorvLibShutdown shutdown = nullptr;
};

TAppServer::TAppServer(std::string plugin_dir) : plugin_dir_(std::move(plugin_dir)) {
  if (!plugin_dir_.empty() && plugin_dir_.back() != '/') plugin_dir_ += '/';
}

TAppServer::~TAppServer() {
  for (auto& [name, p] : plugins_) {
    if (p->shutdown) p->shutdown();
    if (p->handle) dlclose(p->handle);
  }
}

void TAppServer::DeclareOutputs(const std::string& method, std::vector<std::string> values) {
  std::lock_guard lock(lock_);
  outputs_[AnsiUpperCase(method)] = std::move(values);
}

TAppServer::TPlugin& TAppServer::PluginFor(const std::string& method, std::string& local_name) {
  for (const auto& route : kRoutes) {
    if (!StartsText(route.prefix, method)) continue;
    local_name = method.substr(std::string(route.prefix).size());
    std::lock_guard lock(lock_);
    auto& slot = plugins_[route.library];
    if (!slot) {
      auto p = std::make_unique<TPlugin>();
      std::string path = plugin_dir_ + route.library;
      p->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!p->handle) throw Exception(std::string("Cannot load ") + path + ": " + dlerror());
      p->entry = reinterpret_cast<TorvLibEntry>(dlsym(p->handle, "orvLibEntry"));
      p->shutdown = reinterpret_cast<TorvLibShutdown>(dlsym(p->handle, "orvLibShutdown"));
      if (!p->entry) {
        dlclose(p->handle);
        throw Exception(path + " has no orvLibEntry");
      }
      slot = std::move(p);
    }
    return *slot;
  }
  throw Exception("M\xE9todo " + method + " n\xE3o encontrado");
}

TCallResult TAppServer::Call(const std::string& method, const TParamList& params) {
  std::string local;
  TPlugin& plugin = PluginFor(method, local);
  const std::vector<std::string>* declared = nullptr;
  {
    std::lock_guard lock(lock_);
    auto it = outputs_.find(AnsiUpperCase(method));
    if (it != outputs_.end()) declared = &it->second;
  }
  TCallResult result;
  ComPtr<TInput> input(new TInput(params));
  ComPtr<TOutput> output(new TOutput(result, declared));
  ComPtr<TContext> context(new TContext);
  std::string error(kOrvErrorBufferSize, '\0');
  int rc = plugin.entry(local.c_str(), input.get(), output.get(), context.get(), error.data());
  if (rc != 0) {
    error.resize(std::char_traits<char>::length(error.c_str()));
    throw EServerCallError(error);
  }
  return result;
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
