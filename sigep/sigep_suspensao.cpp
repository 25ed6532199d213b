// GATEWAY_FRETES.ENTREGA_ITERATIVA.SolicitarSuspensaoEntrega: asks the postal
// service to stop delivering a posted object and return it to the sender.
#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"
#include "sigep/sigep_contract.h"
#include "sigep/sigep_soap_client.h"
#include "sigep/uSIGEP.h"
#include "sigep/uSIGEPWS2.h"

// Works on the first row of REQUEST only. The outcome is given twice: as CANCELADO in the output
// row and inside the RESPONSE data set.
void SigepGatewayFretesEntregaIterativaSolicitarSuspensaoEntrega(IorvInput* input, IorvOutput* output,
                                                                 IorvContext* context) {
  ComPtr<IorvData> request = input->GetParamData("REQUEST");
  if (!request) throw Exception("SolicitarSuspensaoEntrega: o par\xE2metro REQUEST n\xE3o foi informado.");
  request->First();
  ComPtr<IorvWriteData> answer = context->CreateData("QUINTARIS.GATEWAY_FRETES.ENTREGA_INTERATIVA.RESPONSE", 0);
  const Variant freight_type = request->GetValueByName("TIPO_FRETE");
  const Variant carrier = request->GetValueByName("TRANSPORTADORA");
  const TDadosCon c = LoadSigepWebContract("SolicitarSuspensaoEntrega", kSigepArgOmitted, freight_type, carrier);
  // Converted before the service is called, so a list number that is not numeric raises without
  // any request being sent.
  const int64_t list_number = StrToInt64(Trim(request->GetText("LISTA_POSTAGEM")));

  // The same credentials serve for HTTP Basic authentication and as arguments of the call.
  AtendeCliente ws = GetAtendeCliente(false, SigepEndpointOf(c), CreateSoapClient(c.USUARIO_SIGEP, c.SENHA_SIGEP));
  const std::string reply = ws.bloquearObjeto(request->GetText("NUMERO_OBJETO"), list_number, "FRAUDE_BLOQUEIO",
                                              "DEVOLVIDO_AO_REMETENTE", c.USUARIO_SIGEP, c.SENHA_SIGEP);
  // Only this reply text, compared without regard to case, counts as success. Any other reply
  // gives CANCELADO false, with no exception and without passing the reply on.
  const bool cancelled = SameText(reply, "Registro gravado");

  answer->Append();
  answer->SetValueByName("CANCELADO", cancelled);
  answer->PostNew();
  output->NewRow();
  output->SetValue("CANCELADO", cancelled);
  output->SetValue("RESPONSE", Variant(ComPtr<IInterface>(static_cast<IInterface*>(answer.get()))));
}
