// The ERP methods the SIGEP plug-in calls: the carriers served by a freight
// gateway and the shipment integration status.
#include "host/appserver/erp_model.h"

namespace {
// QUINTARIS.GATEWAY_FRETES.ListaTransportadoraPorGateway: carriers whose
// freight goes through a gateway (a gateway name is set).
void ListaTransportadoraPorGateway(IorvInput*, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->Run("SELECT TRANSPORTADORA, GATEWAY_FRETE FROM TRANSPORTADORAS "
           "WHERE GATEWAY_FRETE IS NOT NULL AND GATEWAY_FRETE <> '' ORDER BY TRANSPORTADORA");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    output->SetValue("TRANSPORTADORA", cmd->GetValueByName("TRANSPORTADORA"));
    output->SetValue("GATEWAY_FRETE", cmd->GetValueByName("GATEWAY_FRETE"));
  }
}

// quintaris.EMBARQUES.Altera_Status_Integrado: sets a shipment's integration
// status; an unknown shipment is an error, not a silent no-op.
void AlteraStatusIntegrado(IorvInput* input, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("EMBARQUE", input->GetParam("EMBARQUE"));
  cmd->SetParam("STATUS_INTEGRADO", input->GetParam("STATUS_INTEGRADO"));
  cmd->Run("SELECT COUNT(*) AS N FROM EMBARQUES WHERE EMBARQUE = :EMBARQUE");
  cmd->First();
  if (cmd->GetValueByName("N").AsInteger() == 0)
    throw Exception("Embarque " + input->GetParamText("EMBARQUE") + " n\xE3o encontrado.");
  cmd->Run("UPDATE EMBARQUES SET STATUS_INTEGRADO = :STATUS_INTEGRADO WHERE EMBARQUE = :EMBARQUE");
}
}  // namespace

void InstallSigepErpMethods(TAppServer& server) {
  server.RegisterHostMethod("QUINTARIS.GATEWAY_FRETES.ListaTransportadoraPorGateway", ListaTransportadoraPorGateway);
  server.RegisterHostMethod("quintaris.EMBARQUES.Altera_Status_Integrado", AlteraStatusIntegrado);
}
