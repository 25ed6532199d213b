// The broker bridge: the context of the call the application server is running
// on each thread, and whether the process is the application server itself.
// The server sets the context around each call; plug-ins read it.
#include <atomic>

class IorvContext;

namespace {
__attribute__((tls_model("initial-exec"))) thread_local IorvContext* t_context = nullptr;  // static TLS: loaded by dlopen
std::atomic<bool> g_in_server{false};
}  // namespace

#define ORV_EXPORT extern "C" __attribute__((visibility("default")))

ORV_EXPORT void SetContext(IorvContext* context) { t_context = context; }
ORV_EXPORT IorvContext* GetContext() { return t_context; }
ORV_EXPORT void SetInServerEnv(bool in_server) { g_in_server = in_server; }
ORV_EXPORT bool GetInServerEnv() { return g_in_server.load(); }
