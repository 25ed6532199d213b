#pragma once
// The clients lookup the frame tests serve from the application-server
// stand-in: 600 names, searched by part of the name.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"

namespace lookup_server {

inline const char kBusca[] = "QUINTARIS!TESTES.CLIENTES.BUSCA";
constexpr int kClients = 600;

// The names searched by the server, in order (the server runs on its own thread).
inline std::mutex g_lock;
inline std::vector<std::string> g_searched;

inline std::vector<std::string> Searched() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_searched;
}

// While a test holds the runs, the server keeps each one it was asked (after
// recording it) until the test lets go: the run is then surely in flight on
// the client, however loaded the machine.
inline std::condition_variable g_released;
inline bool g_held = false;

inline void WaitWhileHeld() {
  std::unique_lock<std::mutex> g(g_lock);
  // Bounded, so a failed test cannot keep the server's thread for good.
  g_released.wait_for(g, std::chrono::seconds(20), [] { return !g_held; });
}

class THeldRuns {
public:
  THeldRuns() {
    std::lock_guard<std::mutex> g(g_lock);
    g_held = true;
  }
  ~THeldRuns() { Release(); }
  THeldRuns(const THeldRuns&) = delete;
  THeldRuns& operator=(const THeldRuns&) = delete;
  void Release() {
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_held = false;
    }
    g_released.notify_all();
  }
};

// The clients whose name holds the part searched ("%" around it).
inline void BuscaClientes(IorvInput* in, IorvOutput* out, IorvContext*) {
  const std::string name = in->GetParamText("NOME");
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_searched.push_back(name);
  }
  WaitWhileHeld();
  std::string part = name;
  if (part.size() >= 2 && part.front() == '%' && part.back() == '%') part = part.substr(1, part.size() - 2);
  for (int i = 1; i <= kClients; ++i) {
    char text[32];
    snprintf(text, sizeof text, "Cliente %03d", i);
    if (!part.empty() && AnsiLowerCase(text).find(AnsiLowerCase(part)) == std::string::npos) continue;
    out->NewRow();
    out->SetValue("CODIGO", i);
    out->SetValue("NOME", std::string(text));
  }
}

inline const char kDaUf[] = "QUINTARIS!TESTES.CLIENTES.DA_UF";

// Odd clients live in "RJ", even ones in "SP".
inline std::string UfOf(int client) { return client % 2 ? "RJ" : "SP"; }

// The clients of the state asked (all without one), or the client of the code
// asked; each run is recorded as "UF/CODIGO".
inline void ClientesDaUf(IorvInput* in, IorvOutput* out, IorvContext*) {
  const std::string uf = in->GetParamText("UF"), code = in->GetParamText("CODIGO");
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_searched.push_back(uf + "/" + code);
  }
  WaitWhileHeld();
  for (int i = 1; i <= kClients; ++i) {
    if ((!uf.empty() && UfOf(i) != uf) || (!code.empty() && std::to_string(i) != code)) continue;
    char text[32];
    snprintf(text, sizeof text, "Cliente %03d", i);
    out->NewRow();
    out->SetValue("CODIGO", i);
    out->SetValue("NOME", std::string(text));
    out->SetValue("UF", UfOf(i));
  }
}

inline void ClearSearched() {
  std::lock_guard<std::mutex> g(g_lock);
  g_searched.clear();
}

}  // namespace lookup_server
