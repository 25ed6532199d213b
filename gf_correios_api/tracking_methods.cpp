#include "gf_correios_api/tracking_methods.h"

#include "gf_correios_api/FreightTextHelpers.h"
#include "gf_correios_api/HttpService.h"
#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/json/JSON.h"
#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/runtime/config_srv.h"

namespace {
constexpr const char* kSroResponseType = "QUINTARIS!GF_CORREIOS_API.API.SRORASTRO.SRORASTRO_RESPONSE";
constexpr const char* kReceiptResponseType = "QUINTARIS!GF_CORREIOS_API.API.SROARELETRONICO.RESPONSE";
constexpr const char* kShipmentResponseType = "QUINTARIS.GATEWAY_FRETES.EMBARQUE.ENTREGA.RESPONSE";
constexpr const char* kSroPath = "srorastro/v1/objetos/";
constexpr const char* kReceiptPath = "areletronico/v1/ars/eventos";
constexpr int kSroService = 1;
constexpr int kReceiptService = 2;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The tracking-service value of an object row: a null or non-numeric value
// raises the platform's conversion error.
int ServiceOf(IorvData* rows) { return StrToInt(Trim(rows->GetText("CA_TRACK_SERVICE"))); }

// The electronic-receipt base address: the setting, else the postal host.
std::string ReceiptBaseUrl() {
  std::string url = kDefaultReceiptBaseUrl;
  if (ComPtr<IConfigSrv> config = GetConfigSrv()) url = Trim(config->GetString(kReceiptBaseUrlSetting, url));
  if (url.empty()) url = kDefaultReceiptBaseUrl;
  if (url.back() != '/') url += '/';
  return url;
}

// The rows JSON text adds to `record` begin at its row count before the call;
// the newest one becomes the current row. Nothing added (an empty or blank
// reply) and text that is no JSON are errors that name the object.
void MapReply(const std::string& reply, IorvWriteData* record, const std::string& operation) {
  const int before = record->RecordCount();
  try {
    JsonToRecord(reply, record);
  } catch (const std::exception& e) {
    throw Exception(operation + ": resposta inv\xE1lida (" + e.what() + ")");
  }
  if (record->RecordCount() <= before) throw Exception(operation + ": resposta vazia");
  record->First();
  for (int i = 0; i < record->RecordCount() - 1; ++i) record->Next();
}

// "%s - %s/%s" of the unit's type, city and state; nothing when the event
// came without a unit.
std::string PlaceOfUnit(IorvData* event) {
  ComPtr<IorvData> unit = event->GetDataField("unidade");
  if (!unit) return {};
  unit->First();
  if (unit->Eof()) return {};
  std::string city, uf;
  if (ComPtr<IorvData> address = unit->GetDataField("endereco")) {
    address->First();
    if (!address->Eof()) {
      city = address->GetText("cidade");
      uf = address->GetText("uf");
    }
  }
  return unit->GetText("tipo") + " - " + city + "/" + uf;
}

// One request of an object row to a tracking service, the row's carrier and
// branch supplying the connection data; the service object is gone once the
// reply is back.
struct TTrackRequest {
  std::string BaseURL;  // blank: the carrier's API base address
  std::string Path;
  std::string Body;  // sent by POST; GET when empty
  uint8_t AuthKind;
  uint8_t TokenType;
};

std::string Ask(IorvContext* context, IorvData* row, const TTrackRequest& request) {
  THttpService http(context);
  http.BaseURL = request.BaseURL;
  http.SetServiceURL(request.Path);
  if (!request.Body.empty()) http.SetBody(request.Body);
  http.AuthKind = request.AuthKind;
  http.TokenType = request.TokenType;
  http.Headers.Add("Content-Type: application/json");
  http.Transportadora = StrToInt(Trim(row->GetText("TRANSPORTADORA")));
  if (const std::string branch = Trim(row->GetText("FILIAL")); !branch.empty()) http.Filial = StrToInt(branch);
  http.LoadConnectionData();
  std::string reply;
  if (request.Body.empty()) http.Get(reply);
  else http.Post(reply);
  return reply;
}

void TrackBySro(IorvContext* context, IorvData* row, IorvWriteData* record, IorvOutput* output) {
  const std::string code = row->GetText("NUMERO_OBJETO");
  const std::string reply =
      Ask(context, row, {"", kSroPath + EncodeUrlComponent(code), "", THttpService::kBearer, 1});
  MapReply(reply, record, "Rastreamento do objeto " + code);
  const std::string invoice = row->GetText("NUMERO_NOTA");
  ComPtr<IorvData> objects = record->GetDataField("objetos");
  if (!objects) return;
  for (objects->First(); !objects->Eof(); objects->Next()) {
    const std::string object_code = objects->GetText("codObjeto");
    ComPtr<IorvData> events = objects->GetDataField("eventos");
    if (events) events->First();
    if (!events || events->Eof()) {
      const std::string message = objects->GetText("mensagem");
      output->NewRow();
      output->SetValue("NUMERO_OBJETO", object_code);
      output->SetValue("MENSAGEM", message);
      output->SetValue("SITUACAO", message);
      continue;
    }
    for (; !events->Eof(); events->Next()) {
      const std::string place = PlaceOfUnit(events.get());
      const std::string description = events->GetText("descricao");
      output->NewRow();
      output->SetValue("NUMERO_OBJETO", object_code);
      output->SetValue("DATA", events->GetText("dtHrCriado"));
      if (!place.empty()) output->SetValue("LOCAL", place);
      output->SetValue("SITUACAO", description);
      output->SetValue("MENSAGEM", description);
      output->SetValue("NOTA", invoice);
      output->SetValue("TIPO_EVENTO", TrackingEventType(events->GetText("codigo"), events->GetText("tipo")));
    }
  }
}

void TrackByReceipt(IorvContext* context, IorvData* row, IorvWriteData* record, IorvOutput* output) {
  const std::string code = row->GetText("NUMERO_OBJETO");
  const std::string reply =
      Ask(context, row, {ReceiptBaseUrl(), kReceiptPath, ReceiptEventsBody(code), THttpService::kBasic, 0});
  MapReply(reply, record, "AR eletr\xF4nico do objeto " + code);
  const std::string invoice = row->GetText("NUMERO_NOTA");
  const std::string receipt_code = record->GetText("codigo");
  const std::string message = record->GetText("mensagem");
  const std::string image = record->GetText("imagemBase64");
  ComPtr<IorvData> events = record->GetDataField("eventos");
  if (!events) return;
  for (events->First(); !events->Eof(); events->Next()) {
    output->NewRow();
    output->SetValue("NUMERO_OBJETO", receipt_code);
    output->SetValue("DATA", Variant(events->GetValueByName("dataEvento").AsDateTime()));
    output->SetValue("LOCAL", events->GetText("municipio") + "/" + events->GetText("uf"));
    output->SetValue("SITUACAO", events->GetText("descricaoEvento"));
    output->SetValue("MENSAGEM", message);
    output->SetValue("IMAGEM", image);
    output->SetValue("NOTA", invoice);
    output->SetValue("TIPO_EVENTO", TrackingEventType(events->GetText("tipoEvento"), events->GetText("statusEvento")));
  }
}

// Every object that will be asked for is checked before the first request, so
// a bad code in an order sends nothing.
void CheckObjectCodes(IorvData* rows) {
  for (rows->First(); !rows->Eof(); rows->Next()) {
    const int service = ServiceOf(rows);
    if (service != kSroService && service != kReceiptService) continue;
    const std::string code = rows->GetText("NUMERO_OBJETO");
    if (!IsTrackableObjectCode(code))
      throw Exception("N\xFAmero de objeto inv\xE1lido para rastreamento: \"" + code +
                      "\" (esperado 13 caracteres: duas letras, nove d\xEDgitos e duas letras).");
  }
  rows->First();
}
}  // namespace

bool IsTrackableObjectCode(std::string_view code) {
  if (code.size() != 13) return false;
  for (size_t i = 0; i < code.size(); ++i)
    if ((i < 2 || i > 10) ? !IsAsciiLetter(code[i]) : !IsDigit(code[i])) return false;
  return true;
}

std::string TrackingEventType(std::string_view type, std::string_view status) {
  return std::string(type) + "|" + PadText(status, 2, false, "0");
}

std::string ReceiptEventsBody(std::string_view code) {
  TJsonTextBuffer text;
  text.Put("{\"objetos\":[");
  WriteJSONString(text, code);
  text.Put("]} ");
  return text.Take();
}

void GatewayFretesConsultaRastreio(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const Variant order = input->GetParam("NUMERO_PEDIDO");
  if (!VarHasValue(order) || VarToStr(order).empty()) throw Exception("O N\xFAmero Pedido n\xE3o foi informado!");

  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  const Variant object = input->GetParam("NUMERO_OBJETO");
  const Variant carrier = input->GetParam("TRANSPORTADORA");
  const Variant invoice = input->GetParam("NUMERO_NOTA");
  const Variant branch = input->GetParam("FILIAL");
  if (VarHasValue(object) && VarHasValue(carrier) && VarHasValue(invoice) && VarHasValue(branch)) {
    auto bind = [&] {
      cmd->SetParam("TRANSPORTADORA", carrier);
      cmd->SetParam("NUMERO_OBJETO", object);
      cmd->SetParam("NOTA", invoice);
      cmd->SetParam("FILIAL", branch);
    };
    bind();
    cmd->Run("SELECT #REPLACET(:TRANSPORTADORA) AS TRANSPORTADORA, #REPLACET(:NUMERO_OBJETO) as NUMERO_OBJETO, "
             "#REPLACET(:NOTA) AS NUMERO_NOTA, #REPLACET(:FILIAL) AS FILIAL,  TCF.TRACK_SERVICE AS CA_TRACK_SERVICE,  "
             "#REPLACET(:FILIAL) AS FILIAL FROM TRANSP_CORREIOS_API_FILIAL TCF WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA "
             "      AND TCF.FILIAL = :FILIAL");
    cmd->First();
    if (cmd->Eof()) {
      bind();
      cmd->Run("SELECT #REPLACET(:TRANSPORTADORA) AS TRANSPORTADORA, #REPLACET(:NUMERO_OBJETO) as NUMERO_OBJETO, "
               "#REPLACET(:NOTA) AS NUMERO_NOTA, #REPLACET(:FILIAL) AS FILIAL,  TCA.CA_TRACK_SERVICE  FROM "
               "TRANSP_CORREIOS_API TCA  WHERE TCA.TRANSPORTADORA = :TRANSPORTADORA");
    }
  } else {
    cmd->SetParam("NUMERO_PEDIDO", order);
    cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.OBTEROBJETOSRASTREIOPEDIDO(NUMERO_PEDIDO=:NUMERO_PEDIDO);");
  }

  ComPtr<IorvWriteData> rows = cmd->GetData();
  rows->First();
  if (rows->Eof()) {
    // An empty result has no carrier code to report.
    const std::string code = rows->FieldIndex("COD_TRANSPORTADORA") >= 0 ? rows->GetText("COD_TRANSPORTADORA") : "";
    if (code.empty()) throw Exception("N\xE3o foi localizado a transportadora do pedido: " + VarToStr(order));
    throw Exception("N\xE3o foram encontradas, configura\xE7\xF5" "es para o modulo dos Correios API, Transportadora: " +
                    code + " - " + rows->GetText("NOME_TRANSP"));
  }
  CheckObjectCodes(rows.get());

  // One response record per service, made when the first row of that service
  // comes; each reply is added to it as a new row.
  ComPtr<IorvWriteData> sro, receipt;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    switch (ServiceOf(rows.get())) {
      case kSroService:
        if (!sro) sro = context->CreateData(kSroResponseType, 0);
        TrackBySro(context, rows.get(), sro.get(), output);
        break;
      case kReceiptService:
        if (!receipt) receipt = context->CreateData(kReceiptResponseType, 0);
        TrackByReceipt(context, rows.get(), receipt.get(), output);
        break;
      default:
        break;
    }
  }
}

namespace {
// Adds the status entry when it is newer than the last recorded occurrence, or
// when its occurrence, mapped through the ERP, has a delivery situation.
void UpdateShipmentStatus(IorvWriteData* response, IorvCommand* occurrence, int volume, const std::string& type,
                          TDateTime last_occurrence, const std::string& situation, TDateTime status_date) {
  DebugOutput("ADataStatus:" + VarToStr(Variant(status_date)));
  DebugOutput("ADataUltimaOcorrencia:" + VarToStr(Variant(last_occurrence)));
  auto add = [&] {
    response->Append();
    response->SetValueByName("VOLUME_EVENTO", volume);
    response->SetValueByName("CODIGO_STATUS", type);
    response->SetValueByName("DESCRICAO_STATUS", situation);
    response->SetValueByName("DATA_STATUS", Variant(status_date));
    response->PostNew();
  };
  if (status_date > last_occurrence) {
    add();
    return;
  }
  Variant delivery_situation("000");
  occurrence->SetParam("GATEWAY_FRETE", "CORREIOS_API");
  occurrence->SetParam("COD_EMBARQUE_OCORRENCIA", type);
  occurrence->SetParam("DESCRICAO", AnsiUpperCase(situation));
  occurrence->Run("#CALL QUINTARIS.EMBARQUES.GETDADOSOCORRENCIA(GATEWAY_FRETE=:GATEWAY_FRETE, "
                  "COD_EMBARQUE_OCORRENCIA=:COD_EMBARQUE_OCORRENCIA,DESCRICAO=:DESCRICAO)");
  occurrence->First();
  occurrence->SetParam("STATUS", occurrence->Eof() ? Variant::Null() : occurrence->GetValueByName("EMBARQUE_OCORRENCIA"));
  occurrence->Run("select EO.SITUACAO_ENTREGA from EMBARQUES_OCORRENCIA EO where EO.EMBARQUE_OCORRENCIA = :STATUS");
  occurrence->First();
  if (!occurrence->Eof()) delivery_situation = occurrence->GetValueByName("SITUACAO_ENTREGA");
  if (!VarHasValue(delivery_situation) || VarToStr(delivery_situation) != "000") add();
}
}  // namespace

void GatewayFretesEmbarqueEntregaConsultaTransportadora(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> tracking = context->OpenCommand("QUINTARIS");
  ComPtr<IorvCommand> occurrence = context->OpenCommand("QUINTARIS");
  ComPtr<IorvData> request = input->GetParamData("REQUEST");
  ComPtr<IorvWriteData> response = context->CreateData(kShipmentResponseType, 0);
  ComPtr<IorvData> items;
  std::string carrier;
  if (request) {
    request->First();
    if (!request->Eof()) {
      carrier = request->GetText("TRANSPORTADORA");
      items = request->GetDataField("ITENS");
    }
  }
  if (items) {
    for (items->First(); !items->Eof(); items->Next()) {
      const std::string object = items->GetText("NUMERO_OBJETO");
      if (object.empty()) continue;
      tracking->SetParam("PEDIDOV", items->GetValueByName("PEDIDO"));
      tracking->Run("SELECT PV.COD_PEDIDOV FROM PEDIDO_VENDA PV WHERE PV.PEDIDOV=:PEDIDOV ");
      tracking->First();
      if (tracking->Eof()) continue;
      const std::string order = tracking->GetText("COD_PEDIDOV");
      const std::string invoice = items->GetText("NOTA");
      const std::string branch = items->GetText("FILIAL");
      DebugOutput("COD_PEDIDOV:" + order);
      DebugOutput("NUMERO_OBJETO:" + object);
      DebugOutput("TRANSPORTADORA:" + carrier);
      DebugOutput("NOTA:" + invoice);
      DebugOutput("FILIAL:" + branch);
      tracking->SetParam("NUMERO_PEDIDO", order);
      tracking->SetParam("NUMERO_OBJETO", object);
      tracking->SetParam("TRANSPORTADORA", carrier);
      tracking->SetParam("NUMERO_NOTA", invoice);
      tracking->SetParam("FILIAL", branch);
      tracking->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO(:NUMERO_PEDIDO, :NUMERO_OBJETO, "
                    ":TRANSPORTADORA, :NUMERO_NOTA, :FILIAL);");
      for (tracking->First(); !tracking->Eof(); tracking->Next()) {
        const std::string date = tracking->GetText("DATA");
        const std::string message = tracking->GetText("MENSAGEM");
        if (date.empty() && message.empty()) continue;
        const int volume = items->GetValueByName("VOLUME_EVENTO").AsInteger();
        const TDateTime last = items->GetValueByName("DATA_ULTIMA_OCORRENCIA").AsDateTime();
        if (!date.empty())
          UpdateShipmentStatus(response.get(), occurrence.get(), volume, tracking->GetText("TIPO_EVENTO"), last,
                               tracking->GetText("SITUACAO"), StrToDateTime(date));
        else
          UpdateShipmentStatus(response.get(), occurrence.get(), volume, tracking->GetText("TIPO_EVENTO"), last,
                               message, Now());
      }
    }
  }
  output->NewRow();
  output->SetValue("RESPONSE", response->SaveToString());
}
