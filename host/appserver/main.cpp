// appserver: the application-server stand-in as a program.
//   appserver [--db SPEC] call 'METHOD(NAME=value, ...)'   runs a method, prints its outputs; a
//                                                        value of a record-typed parameter may be
//                                                        JSON rows: NAME='[{"FIELD": 1, ...}]'
//   appserver [--db SPEC] sql 'STATEMENT' [NAME=value ...]  runs statement text, prints its rows
//   appserver [--db SPEC] serve [--listen HOST:PORT] [--files DIR] [--apps DIR] [--credential FILE]
//             [--max-connections N] [--idle-timeout SECONDS] [--max-request-bytes N]
//             [--locator-port N | --no-locator]
//                                                        answers remote clients until SIGTERM or SIGINT
//                                                        (default 127.0.0.1:6016; files served from
//                                                        DIR, default "files" beside the program;
//                                                        the updater's files from --apps DIR, default
//                                                        "apps" beside the program), and
//                                                        the locator's UDP question on port N (default
//                                                        6015; 0: any free port, printed).
//                                                        Callers show the secret of FILE (default
//                                                        ~/.config/orv-appserver/credential, made 0600
//                                                        on first use on loopback; required elsewhere);
//                                                        limits default to 256 connections, 300 s idle
//                                                        and 32 MiB per request
// SPEC is a SQLite file (created and seeded on first use) or a PostgreSQL connection string.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <vector>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "host/appserver/record_data.h"
#include "host/appserver/serve.h"
#include "server/common/streams/com_istream.h"
#include "server/common/streams/orvStream.h"
#include "platform/json/JSON.h"
#include "platform/rtl/host_program.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/protocol/serve_credential.h"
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

// JSON rows (an object is one row) into `record`: members go to the fields of
// their name, lists of objects into nested records.
void FillRecord(const TJSONbase* node, IorvWriteData* record) {
  const bool list = node->GetKind() == jkList;
  for (int r = 0; r < (list ? node->GetCount() : 1); ++r) {
    const TJSONbase* item = list ? node->GetItem(r) : node;
    if (item->GetKind() != jkObject) throw Exception("Linha JSON que n\xE3o \xE9 um objeto");
    record->Append();
    for (int m = 0; m < item->GetCount(); ++m) {
      const std::string name = item->GetFieldName(m);
      const TJSONbase* member = item->GetField(name);
      const int index = record->FieldIndex(name);
      if (index < 0) throw Exception("Campo desconhecido: " + name);
      if (record->IsDataField(index)) {
        auto nested = Supports<IorvWriteData>(record->GetDataField(name));
        FillRecord(member, nested.get());
        record->SetValueByName(name, Variant(ComPtr<IInterface>(nested)));
      } else {
        record->SetValueByName(name, member->GetValue());
      }
    }
    record->PostNew();
  }
  record->First();
}

// Arguments of record-typed parameters written as JSON become rows of the
// parameter's record type; other arguments stay text.
void RecordArguments(const std::string& method, TParamList& params) {
  std::unique_ptr<TORVSymbolDefs> defs;
  for (auto& [name, value] : params) {
    const std::string* text = value.StringPtr();
    if (!text || text->empty() || ((*text)[0] != '[' && (*text)[0] != '{')) continue;
    if (!defs) defs = TORVSymbolDefs::CreateFromCatalog(method, 0);
    const TORVSymbolDef* def = defs->Find(name);
    if (!def || def->TypeLetter != 'R' || def->RecordType.empty()) continue;
    std::unique_ptr<TJSONarray> root = ParseJSON(*text);
    ComPtr<IorvWriteData> record = NewRecordData(def->RecordType);
    if (root) FillRecord(root.get(), record.get());
    value = Variant(ComPtr<IInterface>(record));
  }
}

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

// A cell of a printed row: line breaks and tabs written as \r, \n and \t, so
// every row stays one line.
std::string CellText(const Variant& v) {
  std::string out;
  for (char c : ValueText(v)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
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
      for (size_t i = 0; i < r.Columns.size(); ++i) line += (i ? "\t" : "") + (i < row.size() ? CellText(row[i]) : "");
      std::cout << Cp1252ToUtf8(line) << "\n";
    }
  }
}

int Usage() {
  std::cerr << "usage: appserver [--db FILE|CONNINFO] call 'METHOD(NAME=value, ...)'\n"
               "       appserver [--db FILE|CONNINFO] sql 'STATEMENT' [NAME=value ...]\n"
               "       appserver [--db FILE|CONNINFO] serve [--listen HOST:PORT] [--files DIR] [--apps DIR] [--credential FILE]\n"
               "                 [--max-connections N] [--idle-timeout SECONDS] [--max-request-bytes N]\n"
               "                 [--locator-port N | --no-locator]\n";
  return 2;
}

sigset_t StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  return stop;
}

// A positive whole number of an option, or nothing.
std::optional<int64_t> Count(const std::string& text) {
  try {
    size_t used = 0;
    long long v = std::stoll(text, &used);
    if (used == text.size() && v > 0) return v;
  } catch (...) {
    // Not a number or out of range: the caller says the option is wrong.
  }
  return std::nullopt;
}

// The caller's credential: made on first use when serving on loopback; from
// another host, only one the installation already keeps.
std::string ServeCredential(const std::string& host, const std::string& file) {
  if (IsLoopbackHost(host)) return EnsureCredentialFile(file);
  std::string why;
  std::string secret = ReadCredentialFile(file, &why);
  if (secret.empty())
    throw Exception("Refusing to listen on " + host + ": no private credential file " + file + " (" + why +
                    "; callers from other hosts must be checked)");
  return secret;
}

// Serves until SIGTERM or SIGINT; both are taken by this thread alone.
int Serve(TAppServer& server, const std::vector<std::string>& args) {
  std::string host = "127.0.0.1", files = PluginFolder() + "files", credential = DefaultCredentialFile();
  std::string apps = PluginFolder() + "apps/";
  uint16_t port = 6016;
  TServeOptions options;
  options.AnswerBroadcast = true;
  size_t i = 1;
  // The next argument as a positive number up to max, times scale, into out.
  auto number = [&](int64_t max, int64_t scale, auto& out) {
    std::optional<int64_t> v = Count(args[i + 1]);
    if (!v || *v > max) return false;
    out = std::remove_reference_t<decltype(out)>(*v * scale);
    ++i;
    return true;
  };
  for (; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--listen" && has_value) {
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
    } else if (args[i] == "--files" && has_value) {
      files = args[++i];
    } else if (args[i] == "--credential" && has_value) {
      credential = args[++i];
    } else if (args[i] == "--apps" && has_value) {
      apps = args[++i];
      if (apps.empty() || apps.back() != '/') apps += '/';
    } else if (args[i] == "--max-connections" && has_value) {
      if (!number(INT32_MAX, 1, options.MaxConnections)) return Usage();
    } else if (args[i] == "--idle-timeout" && has_value) {
      if (!number(INT32_MAX / 1000, 1000, options.IdleTimeoutMs)) return Usage();
    } else if (args[i] == "--max-request-bytes" && has_value) {
      if (!number(INT64_MAX, 1, options.MaxRequestBytes)) return Usage();
    } else if (args[i] == "--locator-port" && has_value) {
      if (args[i + 1] == "0") {
        options.BroadcastPort = 0;
        ++i;
      } else if (!number(65535, 1, options.BroadcastPort)) {
        return Usage();
      }
    } else if (args[i] == "--no-locator") {
      options.AnswerBroadcast = false;
    } else {
      return Usage();
    }
  }
  sigset_t stop = StopSignals();
  // Each connection's thread frees its buffers when it ends; handing that
  // memory back to the system at once would make the next connection fault it
  // in again and stall every thread of the process on the unmapping.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  options.Credential = ServeCredential(host, credential);
  options.AppsFolder = apps;
  InstallServeMethods(server, files);
  TAppServe serve(server, host, port, options);
  serve.Start();
  std::cout << "listening on " << serve.Address() << std::endl;
  if (serve.BroadcastPort() != 0) std::cout << "locator on UDP port " << serve.BroadcastPort() << std::endl;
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
      RecordArguments(method, params);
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
