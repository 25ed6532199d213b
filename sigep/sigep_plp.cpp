// SIGEP.EnviaPLP (closes a posting list) and SIGEP.VerificaDisp (service
// availability between two postcodes).
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "sigep/sigep_contract.h"
#include "sigep/sigep_soap_client.h"
#include "sigep/uSIGEP.h"
#include "sigep/uSIGEPWS2.h"

namespace {
// Items of a comma-separated label list: empty items between two commas stay,
// a trailing comma adds nothing.
std::vector<std::string> SplitLabelList(std::string list) {
  std::vector<std::string> items;
  for (size_t comma; (comma = list.find(',')) != std::string::npos;) {
    items.push_back(list.substr(0, comma));
    list.erase(0, comma + 1);
  }
  if (!list.empty()) items.push_back(list);
  return items;
}

// The service takes a 13-character label without its check digit (the 11th).
std::string LabelWithoutCheckDigit(const std::string& label) {
  return label.size() == 13 ? label.substr(0, 10) + label.substr(11) : label;
}

bool IsGatewayCarrier(IorvCommand* cmd, const Variant& carrier) {
  if (!VarHasValue(carrier)) return false;
  cmd->Execute("#CALL QUINTARIS.GATEWAY_FRETES.ListaTransportadoraPorGateway();");
  ComPtr<IorvWriteData> carriers = cmd->GetData();
  return carriers && carriers->Locate({"TRANSPORTADORA"}, {carrier}, -1);
}
}  // namespace

void SigepVerificaDisp(IorvInput* input, IorvOutput* output, IorvContext*) {
  const std::string service = VarToStr(input->GetParamByIndex(0));
  const std::string origin = VarToStr(input->GetParamByIndex(1));
  const std::string destination = VarToStr(input->GetParamByIndex(2));
  const TDadosCon c = LoadSigepWebContract("SIGEP.VerificaDisp", kSigepArgOmitted, kSigepArgOmitted, kSigepArgOmitted);
  const int32_t cod_adm = StrToInt(c.COD_ADM);
  AtendeCliente ws = GetAtendeCliente(false, SigepEndpointOf(c), CreateSoapClient("", ""));
  output->SetResult(
      0, ws.verificaDisponibilidadeServico(cod_adm, service, origin, destination, c.USUARIO_SIGEP, c.SENHA_SIGEP));
}

void SigepEnviaPlp(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const Variant carrier = input->GetParam("TRANSPORTADORA");
  const Variant branch = input->GetParam("FILIAL");
  const TDadosCon c = LoadSigepWebContract("SIGEP.EnviaPLP", branch, kSigepArgOmitted, carrier);
  AtendeCliente ws = GetAtendeCliente(false, SigepEndpointOf(c), CreateSoapClient("", ""));

  const std::string xml = input->GetParamText("XML");
  ComPtr<IorvWriteData> labels = context->CreateData("orvsystem.internaltypes.stringarray", 0);
  std::vector<std::string> sent;
  for (const std::string& item : SplitLabelList(input->GetParamText("LISTAETQ"))) {
    sent.push_back(LabelWithoutCheckDigit(item));
    labels->Append();
    labels->SetValue(0, item);
    labels->PostNew();
  }
  const int64_t list_number = ws.fechaPlpVariosServicos(xml, 0, c.CARTAO_POSTAGEM, sent, c.USUARIO_SIGEP, c.SENHA_SIGEP);

  // The list is closed at the postal service now: its number is stored on the
  // volumes and reported in the call's one transaction, and a failure to store
  // it says which list was closed so it can be recorded by hand.
  try {
    ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
    cmd->SetParamData("ETQ", labels.get());
    cmd->SetParam("LISTA", list_number);
    cmd->Execute("#EACH() ETQ;UPDATE VOLUMES_EVENTO SET LISTA_POSTAGEM=:LISTA WHERE NUMERO_OBJETO=:ETQ.ITEM");
    if (!input->GetParamText("EMBARQUE").empty() && !IsGatewayCarrier(cmd.get(), carrier))
      cmd->Execute("#call quintaris.EMBARQUES.Altera_Status_Integrado(EMBARQUE=:EMBARQUE,STATUS_INTEGRADO=2);");
    output->SetResult(0, list_number);
  } catch (const Exception& e) {
    throw Exception("A lista de postagem " + IntToStr(list_number) +
                    " foi fechada nos Correios, mas n\xE3o foi gravada: " + e.Message());
  }
}
