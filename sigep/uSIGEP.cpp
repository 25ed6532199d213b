#include "sigep/uSIGEP.h"

#include "server/common/base/orvServerObjs.h"

namespace {
struct TSigepMethod {
  const char* Name;
  TLibMethod Handler;
};

// In registration order.
constexpr TSigepMethod kSigepMethods[] = {
    {"SIGEP.ConsultaCEP", SigepConsultaCep},
    {"SIGEP.VerificaDisp", SigepVerificaDisp},
    {"SIGEP.SolicitaETQ", SigepSolicitaEtq},
    {"SIGEP.GeraDigitoETQ", SigepGeraDigitoEtq},
    {"SIGEP.EnviaPLP", SigepEnviaPlp},
    {"SIGEP.Tracking", SigepTracking},
    {"SIGEP.BuscaServicos", SigepBuscaServicos},
    {"SIGEP.SolicitarPostagemReversa", SigepSolicitarPostagemReversa},
    {"SIGEP.CancelaProtocoloLogisticaReversa", SigepCancelaProtocoloLogisticaReversa},
    {"SIGEP.HistoricoProtocoloLogisticaReversa", SigepHistoricoProtocoloLogisticaReversa},
    {"SRO.Rastreamento", SroRastreamento},
    {"GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega",
     SigepGatewayFretesEntregaIterativaSolicitarSuspensaoEntrega},
};
}  // namespace

void RegisterSigepMethods() {
  for (const auto& m : kSigepMethods) RegisterLibMethod(m.Name, m.Handler);
}
