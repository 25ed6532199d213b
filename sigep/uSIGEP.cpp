#include "sigep/uSIGEP.h"

#include "server/common/orvServerObjs.h"

namespace {
struct TSigepMethod {
  const char* Name;
  TLibMethod Handler;
};

// In registration order. Methods whose handlers live elsewhere join this table
// (at their place in the order) when they are built.
constexpr TSigepMethod kSigepMethods[] = {
    {"SIGEP.VerificaDisp", SigepVerificaDisp},
    {"SIGEP.EnviaPLP", SigepEnviaPlp},
    {"GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega",
     SigepGatewayFretesEntregaIterativaSolicitarSuspensaoEntrega},
};
}  // namespace

void RegisterSigepMethods() {
  for (const auto& m : kSigepMethods) RegisterLibMethod(m.Name, m.Handler);
}
