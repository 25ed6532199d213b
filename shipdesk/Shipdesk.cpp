// Entry of the Shipdesk client plug-in: loading runs the start-up list,
// unloading stops it; only the three client exports leave the library.
#include "client/common/library/ClientLibrary.h"
#include "shipdesk/EventOpen.h"

namespace {
__attribute__((constructor)) void LoadLibrary() {
  StartClientLibrary({{"Shipdesk", RegisterShipdeskScreens, nullptr}});
}
__attribute__((destructor)) void UnloadLibrary() { StopClientLibrary(); }
}  // namespace

ORV_DEFINE_CLIENT_LIBRARY_EXPORTS()
