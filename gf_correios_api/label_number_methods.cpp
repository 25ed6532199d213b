/*
 * Decides which carriers and freight types are left to a freight gateway, and gives a volume its
 * object number and tracking address when its label is issued. Settings are looked up for the
 * branch first and for the carrier only when the branch has no usable row. The number is then
 * sought in order: on the volume itself, on the gateway's own volume record, and last by sending a
 * pre-posting to the carrier. The tracking address comes at the end, since it is written only for
 * a volume that has a number by then.
 */
#include "gf_correios_api/label_number_methods.h"

#include <string>

#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvInterfaces.h"

namespace {
// Settings rows count only for carriers served by this library with complete
// credentials.
constexpr const char* kBranchSettings =
    "SELECT TCF.ENVIAR_EMITIR_ETQ AS CA_ENVIAR_EMITIR_ETQ, EMITIR_ETQ_IGN_GF AS CA_EMITIR_ETQ_IGN_GF FROM "
    "TRANSP_CORREIOS_API_FILIAL TCF  INNER JOIN TRANSPORTADORAS T ON TCF.TRANSPORTADORA = T.TRANSPORTADORA AND "
    "T.GATEWAY_FRETE = \"CORREIOS_API\" WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA AND TCF.FILIAL=:FILIAL   AND "
    "TCF.USUARIO_API IS NOT NULL   AND TCF.SENHA_API IS NOT NULL    AND TCF.CARTAO_POSTAGEM IS NOT NULL   AND "
    "TCF.NUMERO_CONTRATO IS NOT NULL ";
// The result columns bear the same names as the aliases of the branch query, so the caller reads
// either result with the same code.
constexpr const char* kCarrierSettings =
    "SELECT TC.CA_ENVIAR_EMITIR_ETQ, CA_EMITIR_ETQ_IGN_GF FROM TRANSP_CORREIOS_API TC  INNER JOIN TRANSPORTADORAS T "
    "ON TC.TRANSPORTADORA = T.TRANSPORTADORA AND T.GATEWAY_FRETE = \"CORREIOS_API\"WHERE "
    "TC.TRANSPORTADORA=:TRANSPORTADORA   AND TC.CA_USUARIO IS NOT NULL   AND TC.CA_SENHA IS NOT NULL   AND "
    "TC.CA_CARTAO_POSTAGEM IS NOT NULL   AND TC.CA_NUMERO_CONTRATO IS NOT NULL ";

bool Present(const Variant& v) { return !v.IsClear(); }

// A call value as an integer: a 32-bit integer as it is, a text converted (a
// non-numeric text fails), anything else 0.
int IntOf(const Variant& v) { return VarToIntOrZero(v); }

// The pre-posting answers a refused movement in its result rows and returns
// normally; the volume then has no number, so issuing its label fails with the
// service's refusal instead of passing for done.
void FailOnRefusedMovement(IorvCommand* sent) {
  // Without a result row, or with a row that has no RESPONSE, nothing is treated as refused.
  sent->First();
  ComPtr<IorvData> response = sent->Eof() ? ComPtr<IorvData>() : sent->GetDataField("RESPONSE");
  if (!response) return;
  response->First();
  // STATUS 0 means accepted, and so does a status that IntOf turns into 0.
  if (response->Eof() || IntOf(response->GetValueByName("STATUS")) == 0) return;
  std::string message;
  ComPtr<IorvData> movements = response->GetDataField("MOVIMENTOS");
  // The first refused movement with a non-empty MSG supplies the message. Refused movements
  // without text are passed over, and if none has text the general message below is used.
  if (movements)
    for (movements->First(); !movements->Eof() && message.empty(); movements->Next())
      if (IntOf(movements->GetValueByName("STATUS")) != 0) message = movements->GetText("MSG");
  throw Exception(message.empty() ? std::string("Erro ao efetuar pedido nos Correios.") : message);
}
}  // namespace

// Only ASCII letters count, whatever the locale. CORREIOS_API passes, while 1ABC, A-B and an empty
// text fail; a digit is accepted from the second character on.
bool IsPlainIdentifier(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && (i == 0 || c < '0' || c > '9')) return false;
  }
  return true;
}

// Joins three sources: the carriers marked as gateways, the freight types each gateway's own
// method lists, and the local freight types with their carriers. A row goes out for a type that
// the gateway lists and that also exists locally.
void GatewayFretesListaTransportadoraPorGateway(IorvInput*, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> a = context->OpenCommand("QUINTARIS");
  ComPtr<IorvCommand> b = context->OpenCommand("QUINTARIS");
  a->Run("SELECT DISTINCT TIPO_FRETE, TRANSPORTADORA FROM TIPOS_FRETE ORDER BY TIPO_FRETE");
  // The result is taken out of the command here because the same command runs the gateway query
  // next.
  ComPtr<IorvWriteData> types = a->GetData();
  a->Run("SELECT DISTINCT T.TRANSPORTADORA, T.GATEWAY_FRETE  FROM TRANSPORTADORAS T WHERE T.TRANSP_GATEWAY_FRETE = TRUE");
  for (a->First(); !a->Eof(); a->Next()) {
    const std::string gateway = a->GetText("GATEWAY_FRETE");
    // The table value becomes part of a method path: only a plain name may.
    if (!IsPlainIdentifier(gateway)) {
      // The escape \xE1 is a single Latin-1 byte; the same letter typed into a UTF-8 source would
      // become two bytes.
      TraceLine("ListaTransportadoraPorGateway", "GATEWAY_FRETE ignorado (nome inv\xE1lido): " + gateway);
      continue;
    }
    const std::string path = "quintaris!gf_" + gateway + ".GATEWAY_FRETES.ListaTiposFrete";
    // A gateway that does not offer the listing method is skipped, so one carrier without it does
    // not end the whole list.
    if (!GetORVInterfaces()->MethodExists(path)) continue;
    b->Run("#CALL " + path + "();");
    for (b->First(); !b->Eof(); b->Next()) {
      const std::string type = b->GetText("TIPO_FRETE");
      for (types->First(); !types->Eof(); types->Next()) {
        if (types->GetText("TIPO_FRETE") != type) continue;
        output->NewRow();
        output->SetValue("TRANSPORTADORA", types->GetValueByName("TRANSPORTADORA"));
        // This is the carrier that acts as gateway, while TRANSPORTADORA above is the carrier the
        // freight type belongs to. Callers compare their own carrier with the latter.
        output->SetValue("TRANSP_GATEWAY_FRETE", a->GetText("TRANSPORTADORA"));
        output->SetValue("GATEWAY_FRETE", gateway);
        output->SetValue("TIPO_FRETE", type);
        // One listed type gives at most one output row per gateway carrier, taken from the first
        // local row with that type.
        break;
      }
    }
  }
}

void GatewayFretesValidaIgnoraGf(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  bool found = false;
  if (!input->GetParamText("FILIAL").empty()) {
    cmd->SetParam("TRANSPORTADORA", input->GetParam("TRANSPORTADORA"));
    cmd->Run("SELECT EMITIR_ETQ_IGN_GF AS CA_EMITIR_ETQ_IGN_GF FROM TRANSP_CORREIOS_API_FILIAL TCF  INNER JOIN "
             "TRANSPORTADORAS T ON TCF.TRANSPORTADORA = T.TRANSPORTADORA AND T.GATEWAY_FRETE = \"CORREIOS_API\" "
             "WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA AND TCF.FILIAL=:FILIAL   AND TCF.USUARIO_API IS NOT NULL   "
             "AND TCF.SENHA_API IS NOT NULL    AND TCF.CARTAO_POSTAGEM IS NOT NULL   AND TCF.NUMERO_CONTRATO IS "
             "NOT NULL ");
    cmd->First();
    found = !cmd->Eof();
  }
  // The existence of a branch row decides, not its flag: a branch row whose flag is off still
  // keeps the carrier's setting from being read.
  if (!found) {
    cmd->SetParam("TRANSPORTADORA", input->GetParam("TRANSPORTADORA"));
    cmd->Run("SELECT TC.CA_EMITIR_ETQ_IGN_GF FROM TRANSP_CORREIOS_API TC  INNER JOIN TRANSPORTADORAS T ON "
             "TC.TRANSPORTADORA = T.TRANSPORTADORA AND T.GATEWAY_FRETE = \"CORREIOS_API\"WHERE "
             "TC.TRANSPORTADORA=:TRANSPORTADORA   AND TC.CA_USUARIO IS NOT NULL   AND TC.CA_SENHA IS NOT NULL   AND "
             "TC.CA_CARTAO_POSTAGEM IS NOT NULL   AND TC.CA_NUMERO_CONTRATO IS NOT NULL ");
    cmd->First();
    // With neither row there is no output row at all, which a caller can tell apart from an
    // IGNORA_GF that is false.
    if (cmd->Eof()) return;
  }
  output->NewRow();
  output->SetValue("IGNORA_GF", VarToBoolText(cmd->GetValueByName("CA_EMITIR_ETQ_IGN_GF")));
}

// Works as a chain of early exits, so the order of the steps matters. A return before the last
// block also skips the tracking address.
void EtiqCorreiosGravaNumeroObjeto(IorvInput* input, IorvOutput*, IorvContext* context) {
  const int carrier = IntOf(input->GetParam("TRANSPORTADORA"));
  const int freight = IntOf(input->GetParam("TIPO_FRETE"));
  ComPtr<IorvCommand> a = context->OpenCommand("QUINTARIS");
  ComPtr<IorvCommand> b = context->OpenCommand("QUINTARIS");

  bool found = false;
  if (!input->GetParamText("FILIAL").empty()) {
    a->Run(kBranchSettings);
    a->First();
    found = !a->Eof();
  }
  if (!found) {
    a->Run(kCarrierSettings);
    a->First();
    if (a->Eof()) return;
  }
  // Both flags are read now, because the command is used again for other queries further down and
  // its settings row is then gone.
  const bool send_on_issue = VarToBoolText(a->GetValueByName("CA_ENVIAR_EMITIR_ETQ"));
  const bool ignore_gateway = VarToBoolText(a->GetValueByName("CA_EMITIR_ETQ_IGN_GF"));

  if (!ignore_gateway && send_on_issue) {
    b->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.LISTATRANSPORTADORAPORGATEWAY();");
    ComPtr<IorvWriteData> gateways = b->GetData();
    for (gateways->First(); !gateways->Eof(); gateways->Next()) {
      if (IntOf(gateways->GetText("TRANSPORTADORA")) != carrier) continue;
      // A freight type of 0 or less matches any type of the carrier. With carrier 12 and freight 0
      // the first row of carrier 12 ends the call; with freight 3 only a row with 12 and 3 does.
      if (freight <= 0 || IntOf(gateways->GetText("TIPO_FRETE")) == freight) return;
    }
  }
  // A re-send must drop the old number before the query below, which would otherwise find it and
  // end the call.
  if (VarToBoolText(input->GetParam("REENVIO"))) {
    b->Run("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO = NULL WHERE VOLUME_EVENTO=:VOLUME_EVENTO ");
    b->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.LIMPAROBJETOSREENVIO(VOLUME_EVENTO=:VOLUME_EVENTO) AUTO;");
  }
  b->Run("SELECT VE.NUMERO_OBJETO FROM VOLUMES_EVENTO VE WHERE VE.VOLUME_EVENTO=:VOLUME_EVENTO ");
  b->First();
  if (!b->Eof() && !b->GetText("NUMERO_OBJETO").empty()) return;
  if (!send_on_issue) return;

  a->Run("SELECT GF.ID, VE.NUMERO_OBJETO, GF.NUMERO_OBJETO AS N_OBJETO_API, VE.COD_OPERACAO, VE.TIPO_OPERACAO FROM "
         "GF_CORREIOS_API_VOLUMES GF INNER JOIN VOLUMES_EVENTO VE ON GF.VOLUME_EVENTO = VE.VOLUME_EVENTO WHERE "
         "VE.VOLUME_EVENTO =:VOLUME_EVENTO ");
  a->First();
  std::string number;
  if (!a->Eof()) {
    if (Present(a->GetValueByName("NUMERO_OBJETO"))) {
      number = a->GetText("NUMERO_OBJETO");
    } else {
      // The volume has no number but the gateway's record may have one. It is copied to the
      // volume, which avoids sending a second pre-posting.
      number = a->GetText("N_OBJETO_API");
      if (!number.empty()) {
        a->SetParam("NUMERO_OBJETO", number);
        a->Run("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO=:NUMERO_OBJETO WHERE VOLUME_EVENTO=:VOLUME_EVENTO;");
      }
    }
  }
  // Nothing is known yet, so the shipment data is built and sent. A nonzero PREFATURAMENTO selects
  // the pre-invoice listing; null or 0 selects the one by SAIDA.
  if (number.empty()) {
    const Variant pre_invoice = input->GetParam("PREFATURAMENTO");
    if (Present(pre_invoice) && IntOf(pre_invoice) != 0) {
      a->SetParam("PREFATENV", IntOf(pre_invoice));
      a->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.LISTAPREFATENVIO(PREFATURAMENTO=:PREFATENV, "
             "VOLUME_EVENTO=:VOLUME_EVENTO);");
    } else {
      a->SetParam("SAIDAENV", IntOf(input->GetParam("SAIDA")));
      a->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.LISTASAIDAENVIO(SAIDA=:SAIDAENV, "
             "VOLUME_EVENTO=:VOLUME_EVENTO);");
    }
    a->First();
    ComPtr<IorvData> tree = a->Eof() ? ComPtr<IorvData>() : a->GetDataField("RESPONSE");
    // The listing may give no row, or a row whose RESPONSE is empty; in both cases nothing is
    // sent.
    if (tree) tree->First();
    if (tree && !tree->Eof()) {
      a->SetParamData("REQUEST", tree.get());
      a->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.EMBARQUE.ENVIARTRANSPORTADORA(REQUEST=:REQUEST);");
      // Must run before the command is used again, since it reads the result of the call just
      // made.
      FailOnRefusedMovement(a.get());
    }
  }

  if (input->GetParamText("URL_RESOLVER").empty()) return;
  a->Run("SELECT VE.NUMERO_OBJETO FROM VOLUMES_EVENTO VE WHERE VE.VOLUME_EVENTO=:VOLUME_EVENTO AND VE.NUMERO_OBJETO "
         "IS NOT NULL");
  a->First();
  // The number is read back from the table, because it may have been stored by the copy above or
  // during the call. While there is none, no address is written.
  if (a->Eof()) return;
  b->Run(" #CALL quintaris.etiq_correios.ResolveMacros(URL=:URL_RESOLVER,SAIDA=:SAIDA,PREFATURAMENTO=:PREFATURAMENTO,  "
         "VOLUME_EVENTO=:VOLUME_EVENTO); ");
  b->First();
  const std::string url = b->Eof() ? std::string() : b->GetText("URL");
  const std::string known = input->GetParamText("URL_TRACKING_OBJETO");
  // Saves an update when the address the caller already knows is the resolved one. An empty known
  // address never counts as equal, so the update then runs.
  if (!known.empty() && known == url) return;
  b->SetParam("URL_OBJ", url);
  // The script chooses the target row: saidas when volume_evento is null, otherwise the volume.
  b->Run(" #SELECT(volume_evento,null:{UPDATE saidas SET URL_TRACKING_OBJETO=:URL_OBJ WHERE saida=:saida},   "
         "ELSE:{UPDATE volumes_evento SET URL_TRACKING_OBJETO=:URL_OBJ WHERE volume_evento=:volume_evento}); ");
}
