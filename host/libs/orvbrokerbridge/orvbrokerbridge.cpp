// The broker bridge: the context of the call the application server is running
// on each thread, and whether the process is the application server itself.
// The server sets the context around each call; plug-ins read it.
#include <atomic>

#include "server/common/base/host_libraries.h"

namespace {
__attribute__((tls_model("initial-exec"))) thread_local IorvContext* t_context = nullptr;  // static TLS: loaded by dlopen
std::atomic<bool> g_in_server{false};
}  // namespace

namespace orvbrokerbridge {

void SetContext(IorvContext* context) { t_context = context; }
IorvContext* GetContext() { return t_context; }
void SetInServerEnv(bool in_server) { g_in_server = in_server; }
bool GetInServerEnv() { return g_in_server.load(); }

}  // namespace orvbrokerbridge
