// appserver: the application-server stand-in as a program.
//   appserver [--db SPEC] call 'METHOD(NAME=value, ...)'   runs a method, prints its outputs
//   appserver [--db SPEC] sql 'STATEMENT' [NAME=value ...]  runs statement text, prints its rows
//   appserver [--db SPEC] serve [--listen HOST:PORT] [--files DIR]
//                                                        answers remote clients until SIGTERM or SIGINT
//                                                        (default 127.0.0.1:6016; files served from
//                                                        DIR, default "files" beside the program)
// SPEC is a SQLite file (created and seeded on first use) or a PostgreSQL connection string.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "host/appserver/serve.h"
#include "server/common/com_istream.h"
#include "server/common/orvStream.h"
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

std::string ValueText(const Variant& v);

// A record value: its rows as "{FIELD=value, ...}", nested records inside.
std::string RecordText(IorvData* data) {
  std::string out;
  for (data->First(); !data->Eof(); data->Next()) {
    std::string row;
    for (int i = 0; i < data->FieldCount(); ++i) {
      Variant v = data->GetValue(i);
      const std::string text = v.IsClear() ? std::string() : ValueText(v);
      if (text.empty()) continue;
      row += (row.empty() ? "" : ", ") + data->FieldName(i) + "=" + text;
    }
    out += "{" + row + "}";
  }
  data->First();
  return out;
}

// Values as text; records and long texts (interfaces) by what they hold.
std::string ValueText(const Variant& v) {
  if (v.Type() != VarType::Interface) return VarToStr(v);
  ComPtr<IInterface> unknown = v.AsInterface();
  if (ComPtr<IorvData> data = Supports<IorvData>(unknown)) return RecordText(data.get());
  if (Supports<IStream>(unknown)) return ReadIStreamText(unknown.get());
  return "(interface)";
}

void Print(const TCallResult& r) {
  for (const auto& [name, v] : r.Values) std::cout << Cp1252ToUtf8(name + "=" + ValueText(v)) << "\n";
  for (const auto& m : r.Messages) std::cout << "MESSAGE: " << Cp1252ToUtf8(m) << "\n";
  if (!r.Rows.empty()) {
    std::string header;
    for (size_t i = 0; i < r.Columns.size(); ++i) header += (i ? "\t" : "") + r.Columns[i];
    std::cout << Cp1252ToUtf8(header) << "\n";
    for (const auto& row : r.Rows) {
      std::string line;
      for (size_t i = 0; i < r.Columns.size(); ++i) line += (i ? "\t" : "") + (i < row.size() ? ValueText(row[i]) : "");
      std::cout << Cp1252ToUtf8(line) << "\n";
    }
  }
}

int Usage() {
  std::cerr << "usage: appserver [--db FILE|CONNINFO] call 'METHOD(NAME=value, ...)'\n"
               "       appserver [--db FILE|CONNINFO] sql 'STATEMENT' [NAME=value ...]\n"
               "       appserver [--db FILE|CONNINFO] serve [--listen HOST:PORT] [--files DIR]\n";
  return 2;
}

sigset_t StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  return stop;
}

// Serves until SIGTERM or SIGINT; both are taken by this thread alone.
int Serve(TAppServer& server, const std::vector<std::string>& args) {
  std::string host = "127.0.0.1", files = PluginFolder() + "files";
  uint16_t port = 6016;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--listen" && i + 1 < args.size()) {
      std::string listen = args[++i];
      size_t colon = listen.rfind(':');
      if (colon == std::string::npos) return Usage();
      host = listen.substr(0, colon);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      int p = 0;
      try {
        p = std::stoi(listen.substr(colon + 1));
      } catch (...) {
        return Usage();
      }
      if (p < 0 || p > 65535) return Usage();
      port = uint16_t(p);
    } else if (args[i] == "--files" && i + 1 < args.size()) {
      files = args[++i];
    } else {
      return Usage();
    }
  }
  sigset_t stop = StopSignals();
  InstallServeMethods(server, files);
  TAppServe serve(server, host, port);
  serve.Start();
  std::cout << "listening on " << serve.Address() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  serve.Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string db;
  if (args.size() >= 2 && args[0] == "--db") {
    db = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || (args.size() < 2 && args[0] != "serve")) return Usage();
  if (args[0] == "serve") {
    // Blocked before any thread starts, so only sigwait takes them.
    sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  }
  try {
    TAppServer server(PluginFolder(), db);
    InstallErpModel(server);
    if (!db.empty()) EnsureErpDatabase(server);
    if (args[0] == "call" && args.size() == 2) {
      auto [method, params] = ParseCallText(Utf8ToCp1252(args[1]));
      Print(server.Call(method, params));
      return 0;
    }
    if (args[0] == "serve") return Serve(server, args);
    if (args[0] == "sql") {
      TParamList params;
      for (size_t i = 2; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        if (eq == std::string::npos) return Usage();
        params.emplace_back(Utf8ToCp1252(args[i].substr(0, eq)), Variant(Utf8ToCp1252(args[i].substr(eq + 1))));
      }
      Print(server.Sql(Utf8ToCp1252(args[1]), params));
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
