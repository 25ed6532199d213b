// Entry of the quintaris_gf_correios_api plug-in: loading runs the start-up
// list, unloading stops it; only the two entry points are exported.
#include "gf_correios_api/gateway_methods.h"
#include "server/common/base/orvModules.h"
#include "server/common/base/orvServerObjs.h"

namespace {
__attribute__((constructor)) void LoadLibrary() {
  StartLibraryModules({{"GatewayMethods", RegisterGatewayMethods, nullptr}});
}
__attribute__((destructor)) void UnloadLibrary() { StopLibraryModules(); }
}  // namespace

ORV_DEFINE_LIBRARY_EXPORTS()
