#pragma once
// The application-server stand-in: loads the server plug-ins, routes method
// names to them and implements the host interfaces of a call.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/variant.h"

struct TCallResult {
  std::vector<std::pair<std::string, Variant>> Values;  // SetResult, by declared name
  std::vector<std::string> Columns;                     // columns of the rows, in first-set order
  std::vector<std::vector<Variant>> Rows;
  std::vector<std::string> Messages;  // AddMessage
  const Variant* Value(const std::string& name) const;
};

using TParamList = std::vector<std::pair<std::string, Variant>>;

// Raised when a plug-in answers 100; the message is the plug-in's.
class EServerCallError : public Exception {
public:
  using Exception::Exception;
};

class TAppServer {
public:
  // `plugin_dir`: the folder holding the plug-in libraries.
  explicit TAppServer(std::string plugin_dir);
  ~TAppServer();
  TAppServer(const TAppServer&) = delete;
  TAppServer& operator=(const TAppServer&) = delete;

  // Runs a server method by its full name ("QUINTARIS!GF_CORREIOS_API.G.OP",
  // "QUINTARIS_SIGEP.G.OP"). Safe from several threads at once.
  TCallResult Call(const std::string& method, const TParamList& params);

  // Declared output values of a method (the first is result 0). Unknown
  // methods take any output.
  void DeclareOutputs(const std::string& method, std::vector<std::string> values);

private:
  struct TPlugin;
  TPlugin& PluginFor(const std::string& method, std::string& local_name);

  std::string plugin_dir_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<TPlugin>> plugins_;  // by library file name
  std::map<std::string, std::vector<std::string>> outputs_;  // upper-case method name
};

// Parses "METHOD(NAME=value, NAME='va,lue')" into a method name and parameters.
// Raises Exception on malformed text.
std::pair<std::string, TParamList> ParseCallText(const std::string& text);
