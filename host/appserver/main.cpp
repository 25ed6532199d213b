// appserver: the application-server stand-in as a program.
//   appserver call 'METHOD(NAME=value, ...)'   runs a method, prints its outputs
#include <iostream>

#include "host/appserver/appserver.h"
#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"

namespace {
std::string PluginFolder() {
  // Plug-ins sit beside the real executable, whatever the host folder says.
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "./appserver";
  return p.substr(0, p.rfind('/') + 1);
}

void Print(const TCallResult& r) {
  for (const auto& [name, v] : r.Values) std::cout << Cp1252ToUtf8(name + "=" + VarToStr(v)) << "\n";
  for (const auto& m : r.Messages) std::cout << "MESSAGE: " << Cp1252ToUtf8(m) << "\n";
  if (!r.Rows.empty()) {
    std::string header;
    for (size_t i = 0; i < r.Columns.size(); ++i) header += (i ? "\t" : "") + r.Columns[i];
    std::cout << Cp1252ToUtf8(header) << "\n";
    for (const auto& row : r.Rows) {
      std::string line;
      for (size_t i = 0; i < r.Columns.size(); ++i) line += (i ? "\t" : "") + (i < row.size() ? VarToStr(row[i]) : "");
      std::cout << Cp1252ToUtf8(line) << "\n";
    }
  }
}

int Usage() {
  std::cerr << "usage: appserver call 'METHOD(NAME=value, ...)'\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  try {
    if (cmd == "call" && argc == 3) {
      auto [method, params] = ParseCallText(Utf8ToCp1252(argv[2]));
      TAppServer server(PluginFolder());
      server.DeclareOutputs("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", {"DIGITO"});
      Print(server.Call(method, params));
      return 0;
    }
    return Usage();
  } catch (const Exception& e) {
    std::cerr << Cp1252ToUtf8(e.Message()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
