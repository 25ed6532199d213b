/*
 * These fakes let handler code run against plain members: a test fills the input and context,
 * makes the call, then reads the rows, results and messages the output kept. Parameter, data and
 * column names are compared with SameText, while the context's object keys must match exactly.
 * Nothing is checked against the interfaces' real rules, and the context throws where a database
 * command or a record type is asked for.
 */
#pragma once
// In-memory host interfaces for unit tests of handlers and the library entry.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"

using TFakeParams = std::vector<std::pair<std::string, Variant>>;

class TFakeInput final : public IorvInput, public TInterfacedObject {
public:
  std::vector<std::pair<std::string, Variant>> Params;
  std::map<std::string, ComPtr<IorvData>> Data;
  std::string UserName = "tester", GroupName = "ADMIN", Local;

  TFakeInput() = default;
  // Order matters: the position in the list is the index GetParamByIndex uses.
  explicit TFakeInput(std::vector<std::pair<std::string, Variant>> params) : Params(std::move(params)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvInput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvInput)

  std::string GetUserName() override { return UserName; }
  std::string GetGroupName() override { return GroupName; }
  std::string GetLocal() override { return Local; }
  Variant GetParamByIndex(int i) override {
    return i >= 0 && static_cast<size_t>(i) < Params.size() ? Params[static_cast<size_t>(i)].second : Variant();
  }
  // The first match wins: with ("A", 1) and ("a", 2), "A" gives 1 and the second value is reached
  // only by index 1.
  Variant GetParam(const std::string& name) override {
    for (const auto& [n, v] : Params)
      if (SameText(n, name)) return v;
    return {};
  }
  ComPtr<IorvData> GetParamData(const std::string& name) override {
    // A scan rather than find, since the map orders its keys by exact spelling and would miss a
    // name in another case.
    for (const auto& [n, d] : Data)
      if (SameText(n, name)) return d;
    return {};
  }
  std::string GetParamText(const std::string& name) override { return VarToStr(GetParam(name)); }
};

class TFakeOutput final : public IorvOutput, public TInterfacedObject {
public:
  std::map<int, Variant> Results;
  std::vector<std::map<std::string, Variant>> Rows;
  std::vector<std::string> Messages;
  // Declared row columns; empty means every column is accepted.
  std::vector<std::string> Columns;

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvOutput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvOutput)

  void SetResult(int index, const Variant& value) override { Results[index] = value; }
  void SetValue(const std::string& name, const Variant& value) override {
    // A value set before any NewRow opens the first row itself. Since keys are stored in upper
    // case, a test looks up "NAME" even when the handler wrote "name".
    if (Rows.empty()) Rows.emplace_back();
    Rows.back()[AnsiUpperCase(name)] = value;
  }
  void NewRow() override { Rows.emplace_back(); }
  void AddMessage(int, const std::string& text) override { Messages.push_back(text); }
  int FieldIndex(const std::string& name) override {
    if (Columns.empty()) return 0;
    // With Columns {"ID", "NAME"}, "name" gives 1 and "X" gives -1.
    for (size_t i = 0; i < Columns.size(); ++i)
      if (SameText(Columns[i], name)) return static_cast<int>(i);
    return -1;
  }
};

class TFakeContext final : public IorvContext, public TInterfacedObject {
public:
  int Number = 0, Level = 0, Mode = 0;
  std::string ModuleLog, UserLog;
  std::map<std::string, ComPtr<IInterface>> Objects;

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvContext)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvContext)

  std::string ModuleLogName() override { return ModuleLog; }
  std::string UserLogName() override { return UserLog; }
  ComPtr<IorvCommand> OpenCommand(const std::string& alias) override {
    throw Exception("no database in this fake: " + alias);
  }
  ComPtr<IorvWriteData> CreateData(const std::string& name, int) override {
    throw Exception("no record types in this fake: " + name);
  }
  ComPtr<IInterface> GetObject(const std::string& key) override {
    // Looked up with find so that asking for an absent key adds no entry to Objects.
    auto it = Objects.find(key);
    return it == Objects.end() ? ComPtr<IInterface>() : it->second;
  }
  void SetObject(const std::string& key, ComPtr<IInterface> obj) override { Objects[key] = std::move(obj); }
  int ContextNumber() override { return Number; }
  int LogLevel() override { return Level; }
  int LogMode() override { return Mode; }
};
