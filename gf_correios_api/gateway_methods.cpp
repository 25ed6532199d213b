#include "gf_correios_api/gateway_methods.h"

#include "gf_correios_api/check_digit.h"
#include "server/common/orvServerObjs.h"

void RegisterGatewayMethods() {
  // Modules register in start-up order: utilities, token, freight gateway,
  // label object numbers. Only methods whose handlers exist are registered.
  RegisterLibMethod("GATEWAY_FRETES.GeraDigitoETQ", GatewayFretesGeraDigitoEtq);
}
