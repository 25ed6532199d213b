#include "gf_correios_api/gateway_methods.h"

#include "gf_correios_api/check_digit.h"
#include "server/common/orvServerObjs.h"

namespace {
void RegisterUtilities() {}
void RegisterToken() {}
void RegisterFreightGateway() { RegisterLibMethod("GATEWAY_FRETES.GeraDigitoETQ", GatewayFretesGeraDigitoEtq); }
void RegisterLabelObjectNumbers() {}
}  // namespace

void RegisterGatewayMethods() {
  RegisterUtilities();
  RegisterToken();
  RegisterFreightGateway();
  RegisterLabelObjectNumbers();
}
