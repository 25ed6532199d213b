// The ERP methods the delivery tracking calls: the ERP occurrence a freight
// gateway's event stands for.
#include "host/appserver/erp_model.h"

namespace {
// QUINTARIS.EMBARQUES.GETDADOSOCORRENCIA: the occurrence mapped to a gateway's
// event code; a mapping row with a description (upper case) wins over the
// code's general row. No row when the event is not mapped.
void GetDadosOcorrencia(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("GATEWAY_FRETE", input->GetParam("GATEWAY_FRETE"));
  cmd->SetParam("COD_EMBARQUE_OCORRENCIA", input->GetParam("COD_EMBARQUE_OCORRENCIA"));
  cmd->SetParam("DESCRICAO", input->GetParam("DESCRICAO"));
  cmd->Run("SELECT G.EMBARQUE_OCORRENCIA, EO.DESCRICAO FROM EMBARQUES_OCORRENCIA_GATEWAY G "
           "INNER JOIN EMBARQUES_OCORRENCIA EO ON EO.EMBARQUE_OCORRENCIA = G.EMBARQUE_OCORRENCIA "
           "WHERE G.GATEWAY_FRETE = :GATEWAY_FRETE AND G.COD_OCORRENCIA_GATEWAY = :COD_EMBARQUE_OCORRENCIA "
           "AND (G.DESCRICAO IS NULL OR G.DESCRICAO = :DESCRICAO) "
           "ORDER BY CASE WHEN G.DESCRICAO IS NULL THEN 1 ELSE 0 END, G.EMBARQUE_OCORRENCIA");
  cmd->First();
  if (cmd->Eof()) return;
  output->NewRow();
  output->SetValue("EMBARQUE_OCORRENCIA", cmd->GetValueByName("EMBARQUE_OCORRENCIA"));
  output->SetValue("DESCRICAO", cmd->GetValueByName("DESCRICAO"));
}
}  // namespace

void InstallTrackingErpMethods(TAppServer& server) {
  server.RegisterHostMethod("QUINTARIS.EMBARQUES.GETDADOSOCORRENCIA", GetDadosOcorrencia);
}
