// The postal REST API has no reverse logistics nor delivery suspension: these
// methods forward the caller's REQUEST to the SIGEP library's methods (when
// the catalogue lists them) and copy their answer back.
#include "gf_correios_api/reverse_logistics_forwarding.h"

#include <string>

#include "platform/rtl/exception.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvInterfaces.h"

namespace {
// Fails naming the operation when the SIGEP library does not list `path`.
void RequireSigepMethod(const std::string& path, const std::string& label) {
  // The path tested here is typed again in each caller's #CALL text, so change both together. In
  // the message, the literal is split after \xF3 because the "d" of "dulo" is a hex digit and
  // would be read as part of the escape.
  if (!GetORVInterfaces()->MethodExists(path))
    throw Exception("M\xE9todo n\xE3o implementado \"" + label +
                    "\". Verifique se o m\xF3" "dulo SIGEP est\xE1 instalado.!");
}

// Returns the command with REQUEST bound but not yet run; the caller's statement must refer to it
// as :REQUEST.
ComPtr<IorvCommand> ForwardedRequest(IorvInput* input, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("REQUEST", input->GetParam("REQUEST"));
  return cmd;
}
}  // namespace

void GatewayFretesCriaProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireSigepMethod("QUINTARIS_SIGEP.SIGEP.SOLICITARPOSTAGEMREVERSA", "Criar Protocolo Log Reversa");
  ComPtr<IorvCommand> cmd = ForwardedRequest(input, context);
  cmd->Execute("#CALL QUINTARIS_SIGEP.SIGEP.SOLICITARPOSTAGEMREVERSA(REQUEST = :REQUEST)");
  // Only the row the command stands on after Execute is read, so the caller gets one output row.
  const Variant response = cmd->GetValueByName("RESPONSE");
  output->NewRow();
  output->SetValue("RESPONSE", response);
}

// The output parameter is unnamed because nothing is copied back: the caller receives no row from
// a cancellation.
void GatewayFretesCancelaProtocoloLogisticaReversa(IorvInput* input, IorvOutput*, IorvContext* context) {
  RequireSigepMethod("QUINTARIS_SIGEP.SIGEP.CANCELAPROTOCOLOLOGISTICAREVERSA", "Cancelar Protocolo Log Reversa");
  // The temporary ComPtr lives to the end of the full expression, which keeps the command alive
  // while Execute runs.
  ForwardedRequest(input, context)
      ->Execute("#CALL QUINTARIS_SIGEP.SIGEP.CANCELAPROTOCOLOLOGISTICAREVERSA(REQUEST = :REQUEST)");
}

void GatewayFretesHistoricoProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireSigepMethod("QUINTARIS_SIGEP.SIGEP.HISTORICOPROTOCOLOLOGISTICAREVERSA", "Hist\xF3rico Protocolo Log Reversa");
  ComPtr<IorvCommand> cmd = ForwardedRequest(input, context);
  cmd->Execute("#CALL QUINTARIS_SIGEP.SIGEP.HISTORICOPROTOCOLOLOGISTICAREVERSA(REQUEST = :REQUEST)");
  // One output row per history row, in the order received; an empty history leaves the output
  // without rows.
  for (; !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    // Each name serves both as source column and output field, so a rename on one side needs a
    // separate mapping. Other columns are dropped.
    for (const char* field : {"STATUS", "DESCRICAO_STATUS", "DATA_ATUALIZACAO", "HORA_ATUALIZACAO", "OBSERVACAO"})
      output->SetValue(field, cmd->GetValueByName(field));
  }
}

void GatewayFretesEntregaIterativaSolicitarSuspensaoEntrega(IorvInput* input, IorvOutput* output,
                                                            IorvContext* context) {
  RequireSigepMethod("QUINTARIS_SIGEP.GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega",
                     "Solicitar Suspens\xE3o Entrega");
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  // REQUEST is passed here as a data object, not a plain value, so ForwardedRequest does not fit.
  // The holder returned by GetParamData is a temporary that lasts only until this statement ends.
  cmd->SetParamData("REQUEST", input->GetParamData("REQUEST").get());
  cmd->Run("#CALL QUINTARIS_SIGEP.GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega(REQUEST=:REQUEST);");
  // Unlike the reverse posting request, this copies every answer row: two rows give two RESPONSE
  // rows, none gives an empty output.
  for (; !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    output->SetValue("RESPONSE", cmd->GetValueByName("RESPONSE"));
  }
}
