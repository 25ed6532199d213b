/*
 * Binds the names under which the gateway's server methods are called to the C++ functions that
 * run them. The handlers are declared in the topic headers included here, and this code only lists
 * them. GatewayMethodTable holds the pairs, and RegisterGatewayMethods walks them and passes each
 * one to the library's registry. A new method needs its handler declared in one of those headers
 * and a row in the table, since registration reads nothing else.
 */
#include "gf_correios_api/gateway_methods.h"

#include "gf_correios_api/check_digit.h"
#include "gf_correios_api/freight_methods.h"
#include "gf_correios_api/label_number_methods.h"
#include "gf_correios_api/label_range_methods.h"
#include "gf_correios_api/postcode_methods.h"
#include "gf_correios_api/preposting_methods.h"
#include "gf_correios_api/reverse_logistics_forwarding.h"
#include "gf_correios_api/shipment_tree_methods.h"
#include "gf_correios_api/token_methods.h"
#include "gf_correios_api/tracking_methods.h"
#include "gf_correios_api/utils_methods.h"

// Built once, on the first call, and shared by reference afterwards, so callers must not expect a
// fresh copy. Names are kept exactly as spelled, mixed case included, as in
// GATEWAY_FRETES.GeraDigitoETQ.
const std::vector<TGatewayMethod>& GatewayMethodTable() {
  // Modules in start-up order: utilities, token, freight gateway, label object
  // numbers. Only methods whose handlers exist are listed.
  static const std::vector<TGatewayMethod> kTable = {
      {"UTILS.OBTEROBJETOSRASTREIOPEDIDO", UtilsObterObjetosRastreioPedido},
      {"UTILS.OBTERDADOSCONEXAOAPI", UtilsObterDadosConexaoApi},
      {"UTILS.SALVARLOGERRO", UtilsSalvarLogErro},
      {"UTILS.SALVARAJUSTEEMBARQUE", UtilsSalvarAjusteEmbarque},
      {"UTILS.LIMPAROBJETOSREENVIO", UtilsLimparObjetosReenvio},
      {"TOKEN.OBTERTOKEN", TokenObterToken},
      {"TOKEN.APIVALIDATE", TokenApiValidate},
      {"TOKEN.SALVARTOKEN", TokenSalvarToken},
      {"TOKEN.VALIDATOKENS", TokenValidaTokens},
      {"GATEWAY_FRETES.SOLICITAFAIXAETQ", GatewayFretesSolicitaFaixaEtq},
      {"GATEWAY_FRETES.BUSCASERVICOS", GatewayFretesBuscaServicos},
      {"GATEWAY_FRETES.CONSULTACEP", GatewayFretesConsultaCep},
      {"GATEWAY_FRETES.CALCULARFRETE", GatewayFretesCalcularFrete},
      {"GATEWAY_FRETES.VALIDATRECHO", GatewayFretesValidaTrecho},
      {"GATEWAY_FRETES.VALIDACEPETRECHO", GatewayFretesValidaCepETrecho},
      {"GATEWAY_FRETES.GeraDigitoETQ", GatewayFretesGeraDigitoEtq},
      {"GATEWAY_FRETES.CONSULTARASTREIO", GatewayFretesConsultaRastreio},
      {"GATEWAY_FRETES.CRIAPROTOCOLOLOGISTICAREVERSA", GatewayFretesCriaProtocoloLogisticaReversa},
      {"GATEWAY_FRETES.CANCELAPROTOCOLOLOGISTICAREVERSA", GatewayFretesCancelaProtocoloLogisticaReversa},
      {"GATEWAY_FRETES.HISTORICOPROTOCOLOLOGISTICAREVERSA", GatewayFretesHistoricoProtocoloLogisticaReversa},
      {"GATEWAY_FRETES.EMBARQUE.ENTREGA.ConsultaTransportadora", GatewayFretesEmbarqueEntregaConsultaTransportadora},
      {"GATEWAY_FRETES.ENTREGA_ITERATIVA.SOLICITARSUSPENSAOENTREGA",
       GatewayFretesEntregaIterativaSolicitarSuspensaoEntrega},
      {"GATEWAY_FRETES.LISTASAIDAENVIO", GatewayFretesListaSaidaEnvio},
      {"GATEWAY_FRETES.LISTAPREFATENVIO", GatewayFretesListaPrefatEnvio},
      {"GATEWAY_FRETES.EMBARQUE.EnviarTransportadora", GatewayFretesEmbarqueEnviarTransportadora},
      {"GATEWAY_FRETES.ListaTransportadoraPorGateway", GatewayFretesListaTransportadoraPorGateway},
      {"GATEWAY_FRETES.VALIDAIGNORAGF", GatewayFretesValidaIgnoraGf},
      {"ETIQ_CORREIOS.GRAVANUMEROOBJETO", EtiqCorreiosGravaNumeroObjeto},
  };
  // Returning a reference is sound because the table is static and lives until the program ends.
  return kTable;
}

// Keeps no record of earlier runs: a second call would pass every row to the registry again.
void RegisterGatewayMethods() {
  // Each Name points to a string literal, so the pointer stays valid however long the registry
  // holds it. Rows are registered from top to bottom.
  for (const TGatewayMethod& m : GatewayMethodTable()) RegisterLibMethod(m.Name, m.Handler);
}
