// Entry of the QUINTARIS_SIGEP plug-in: loading registers the SOAP bindings,
// then the methods; unloading undoes it. Only the two entry points are exported.
#include "server/common/base/orvModules.h"
#include "server/common/base/orvServerObjs.h"
#include "sigep/logisticaReversaWS1.h"
#include "sigep/quintaris_sigep_embarques.h"
#include "sigep/uSIGEP.h"
#include "sigep/uSIGEPWS2.h"
#include "sigep/uSoapRastroWS.h"

namespace {
__attribute__((constructor)) void LoadLibrary() {
  StartLibraryModules({
      {"uSIGEPWS2", RegisterAtendeClienteBinding, UnregisterAtendeClienteBinding},
      {"logisticaReversaWS1", RegisterLogisticaReversaBinding, UnregisterLogisticaReversaBinding},
      {"uSoapRastroWS", RegisterRastroBinding, UnregisterRastroBinding},
      {"uSIGEP", RegisterSigepMethods, nullptr},
      {"quintaris_sigep_embarques", RegisterSigepEmbarquesMethods, nullptr},
  });
}
__attribute__((destructor)) void UnloadLibrary() { StopLibraryModules(); }
}  // namespace

ORV_DEFINE_LIBRARY_EXPORTS()
