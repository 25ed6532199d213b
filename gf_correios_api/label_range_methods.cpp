/*
 * Asks the postal service for a range of label numbers for one service code and expands the answer
 * into single object numbers. The branch's settings are tried first, then the carrier's, and they
 * fix how many labels are requested and whether failures are logged. A failed request is kept as
 * text and handled after its handler has ended: lack of balance leads to a second request for the
 * contract's figures, other failures are reported as they came. A successful reply becomes one
 * output row holding the range, a quoted list and a nested record set.
 */
#include "gf_correios_api/label_range_methods.h"

#include <optional>

#include "gf_correios_api/FreightTextHelpers.h"
#include "gf_correios_api/HttpService.h"
#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/check_digit.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"

namespace {
constexpr const char* kRequestType = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.FAIXA_ETIQUETA_REQUEST";
constexpr const char* kResponseType = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.FAIXA_ETIQUETA_RESPONSE";
constexpr const char* kBalanceType = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.SALDO_ETQ";
constexpr const char* kNumbersType = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.NUMEROS_OBJETOS";
constexpr const char* kRangePath = "prepostagem/v1/prepostagens/rotulo/range";

// Settings rows count only for carriers of the REST gateway with complete credentials.
constexpr const char* kBranchSettings =
    "SELECT TCF.QTDE_ETIQUETAS AS CA_QTDE_ETIQUETAS, TCF.ENVIAR_EMITIR_ETQ AS CA_ENVIAR_EMITIR_ETQ, "
    "TCF.SALVA_LOGERRO AS CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API_FILIAL TCF "
    "INNER JOIN TRANSPORTADORAS T ON T.TRANSPORTADORA = TCF.TRANSPORTADORA "
    "WHERE TCF.TRANSPORTADORA = :TRANSPORTADORA AND TCF.FILIAL = :FILIAL AND T.GATEWAY_FRETE = 'CORREIOS_API' "
    "AND COALESCE(TCF.USUARIO_API, '') <> '' AND COALESCE(TCF.SENHA_API, '') <> '' "
    "AND COALESCE(TCF.CARTAO_POSTAGEM, '') <> '' AND COALESCE(TCF.NUMERO_CONTRATO, '') <> ''";
// COALESCE makes a null credential count as empty, so either one excludes the row. Column names
// equal the aliases of the branch query, which lets the caller read both alike.
constexpr const char* kCarrierSettings =
    "SELECT TCA.CA_QTDE_ETIQUETAS, TCA.CA_ENVIAR_EMITIR_ETQ, TCA.CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API TCA "
    "INNER JOIN TRANSPORTADORAS T ON T.TRANSPORTADORA = TCA.TRANSPORTADORA "
    "WHERE TCA.TRANSPORTADORA = :TRANSPORTADORA AND T.GATEWAY_FRETE = 'CORREIOS_API' "
    "AND COALESCE(TCA.CA_USUARIO, '') <> '' AND COALESCE(TCA.CA_SENHA, '') <> '' "
    "AND COALESCE(TCA.CA_CARTAO_POSTAGEM, '') <> '' AND COALESCE(TCA.CA_NUMERO_CONTRATO, '') <> ''";

bool IsIntegerValue(const Variant& v) { return v.Type() == VarType::Integer || v.Type() == VarType::Int64; }

// The carrier code as the settings queries bind it.
int32_t CarrierCode(const Variant& v) {
  // A 64-bit value is narrowed to 32 bits here, so carrier codes are expected to fit in that
  // range.
  if (IsIntegerValue(v)) return static_cast<int32_t>(v.AsInt64());
  if (v.IsString()) return StrToInt(Trim(v.AsString()));
  // A value that is neither integer nor text becomes 0.
  return 0;
}

// The carrier's contract is read only when no branch is given or the branch has no row.
std::string ContractNumber(IorvContext* context, int32_t carrier, const Variant& branch) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  if (VarHasValue(branch)) {
    cmd->SetParam("TRANSPORTADORA", carrier);
    cmd->SetParam("FILIAL", branch);
    cmd->Run("SELECT TCF.NUMERO_CONTRATO FROM TRANSP_CORREIOS_API_FILIAL TCF WHERE TCF.TRANSPORTADORA = "
             ":TRANSPORTADORA AND TCF.FILIAL = :FILIAL");
    cmd->First();
    if (!cmd->Eof()) return cmd->GetText("NUMERO_CONTRATO");
  }
  cmd->SetParam("TRANSPORTADORA", carrier);
  cmd->Run("SELECT TCA.CA_NUMERO_CONTRATO FROM TRANSP_CORREIOS_API TCA WHERE TCA.TRANSPORTADORA = :TRANSPORTADORA "
           "AND COALESCE(TCA.CA_USUARIO, '') <> '' AND COALESCE(TCA.CA_SENHA, '') <> '' "
           "AND COALESCE(TCA.CA_CARTAO_POSTAGEM, '') <> '' AND COALESCE(TCA.CA_NUMERO_CONTRATO, '') <> ''");
  cmd->First();
  return cmd->Eof() ? std::string() : cmd->GetText("CA_NUMERO_CONTRATO");
}

}  // namespace

// The check digit is computed over the eight padded digits, without the prefix, so the padding has
// to come first. Prefix AA and number 1234567 give AA01234567, then the check digit of 01234567,
// then BR.
std::string LabelObjectNumber(const std::string& prefix, int64_t number) {
  const std::string digits = PadText(std::to_string(number), 8, false, "0");
  return prefix + digits + LabelCheckDigit(digits) + "BR";
}

std::string LabelBalanceMessage(const std::string& maximum, const std::string& requested, const std::string& balance,
                                const std::string& tolerance, const std::string& average) {
  // The accented letters are single Latin-1 bytes and the line breaks are bare carriage returns.
  // The first piece is a std::string because two literals cannot be joined with +.
  return std::string("ERRO! Cliente n\xE3o tem mais saldo para n\xFAmeros de etiquetas na api dos correios.\r") +
         "Por favor, entre em contato com um consultor dos correios para solicitar mais n\xFAmeros de "
         "etiquetas.\r\r" +
         "qtdMaximaEtiqueta: " + maximum + ",\r" + "qtdSolicitadaMesCorrente: " + requested + ",\r" +
         "saldoMesCorrente: " + balance + ",\r" + "percentualTolerancia: " + tolerance + ",\r" +
         "mediaPostagens: " + average + "\r.";
}

namespace {
// What a failed range request is reported and logged as.
struct TRangeFailure {
  // Message owns its text, while Origin only points to a string literal, which lives as long as
  // the program.
  std::string Message;
  const char* Origin;
};

// A refusal for lack of label balance is reported with the contract's balance. The balance
// request runs outside the range request's handler so that its own failure cannot hide the
// refusal: the refusal is logged first, then the balance failure ends the call.
TRangeFailure BalanceRefusal(IorvContext* context, int32_t carrier, const Variant& branch, int32_t service_carrier,
                             IorvWriteData* balance, const std::string& refusal, bool save_log) {
  // Everything up to the parsing of the reply is inside the try, so an unreadable balance reply is
  // treated like a failed request.
  try {
    THttpService service(context);
    service.SetServiceURL("prepostagem/v1/prepostagens/rotulo/" +
                          EncodeUrlComponent(ContractNumber(context, carrier, branch)) + "/saldo");
    UseCardBearer(service, service_carrier, kNoBranch);
    // The card bearer is set up with kNoBranch, and the branch is put on the service afterwards,
    // only when the input has one. The range request follows the same order.
    if (VarHasValue(branch)) service.Filial = IntegerParamOr(branch, kNoBranch);
    service.LoadConnectionData();
    std::string balance_reply;
    service.Get(balance_reply);
    JsonToRecord(balance_reply, balance);
  } catch (const std::exception&) {
    // The refusal is logged here because the rethrow leaves the caller before its own logging
    // step.
    if (save_log) SaveGatewayErrorLog(context, ApiFailureMessage(refusal), "RANGE_ETQ");
    throw;
  }
  balance->First();
  // A balance reply without rows gives empty figures, and the message is still built from them.
  auto text = [&](const char* field) { return balance->Eof() ? std::string() : balance->GetText(field); };
  return {LabelBalanceMessage(text("qtdMaximaEtiqueta"), text("qtdSolicitadaMesCorrente"), text("saldoMesCorrente"),
                              text("percentualTolerancia"), text("mediaPostagens")),
          "RANGE_ETQ"};
}

// The search ignores case, so a text such as "Saldo insuficiente" matches, as does the code
// RTL-081 anywhere in the failure.
bool IsBalanceRefusal(const std::string& failure) {
  const std::string upper = UpperCase(failure);
  return upper.find("RTL-081") != std::string::npos || upper.find("SALDO") != std::string::npos;
}

// Writes the output row of a range the service issued for a request of `requested` labels.
void WriteRange(IorvWriteData* response, const ComPtr<IorvWriteData>& numbers, IorvOutput* output, int32_t requested) {
  const std::string prefix = response->GetText("tipoPostal");
  output->NewRow();
  output->SetValue("tipoPostal", prefix);
  // The bounds are held in 64 bits for the width check. With 100 labels requested, 100 to 199 is
  // 100 wide and passes, while 100 to 200 is 101 wide and is rejected. When the last number is
  // below the first, the check is skipped and the loop runs zero times, which leaves both lists
  // empty.
  const int64_t first = StrToInt(Trim(response->GetText("nuEtiquetaInicial")));
  const int64_t last = StrToInt(Trim(response->GetText("nuEtiquetaFinal")));
  // The service issues no more labels than were asked for; a wider range is a bad reply,
  // not a reason to fill memory with millions of rows.
  if (last >= first && last - first + 1 > requested)
    throw Exception("Faixa de etiquetas recebida (" + std::to_string(first) + " a " + std::to_string(last) +
                    ") maior que a quantidade solicitada (" + std::to_string(requested) + ").");
  std::string concat;
  // Removes earlier rows, so the record set holds this range alone.
  numbers->Clear();
  for (int64_t n = first; n <= last; ++n) {
    numbers->Append();
    numbers->SetValueByName("NUMERO_OBJETO", LabelObjectNumber(prefix, n));
    numbers->PostNew();
    if (n != first) concat += ",";
    // The list takes the prefix and the plain number, without padding, check digit or BR. Prefix
    // AA with 1234567 to 1234568 gives 'AA1234567','AA1234568', unlike the full numbers in
    // NUMERO_OBJETO.
    concat += QuotedStr(prefix + std::to_string(n), '\'');
  }
  // Puts the record set back on its first row, since appending has moved it to the end.
  numbers->First();
  output->SetValue("nuEtiquetaInicial", response->GetText("nuEtiquetaInicial"));
  output->SetValue("nuEtiquetaFinal", response->GetText("nuEtiquetaFinal"));
  output->SetValue("nuEtiquetaConcat", concat);
  output->SetValue("numeroContrato", response->GetText("numeroContrato"));
  output->SetValue("numeroCartaoPostagem", response->GetText("numeroCartaoPostagem"));
  output->SetValue("dataHoraSolicitacao", response->GetText("dataHoraSolicitacao"));
  output->SetValue("NUMEROS_OBJETOS", Variant(ComPtr<IInterface>(numbers)));
}
}  // namespace

// Returns without an output row when no settings apply, when labels are sent on issue, or when the
// reply holds no row. Failures leave as exceptions.
void GatewayFretesSolicitaFaixaEtq(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> settings = context->OpenCommand("QUINTARIS");
  ComPtr<IorvWriteData> request = context->CreateData(kRequestType, 0);
  ComPtr<IorvWriteData> response = context->CreateData(kResponseType, 0);
  ComPtr<IorvWriteData> balance = context->CreateData(kBalanceType, 0);
  ComPtr<IorvWriteData> numbers = context->CreateData(kNumbersType, 0);

  const Variant carrier_param = input->GetParam("TRANSPORTADORA");
  const Variant branch = input->GetParam("FILIAL");
  const int32_t carrier = CarrierCode(carrier_param);
  bool found = false;
  if (!input->GetParamText("FILIAL").empty()) {
    settings->SetParam("TRANSPORTADORA", carrier);
    settings->SetParam("FILIAL", branch);
    settings->Run(kBranchSettings);
    settings->First();
    found = !settings->Eof();
  }
  // Reached without a branch as well as with a branch that has no complete credentials.
  if (!found) {
    settings->SetParam("TRANSPORTADORA", carrier);
    settings->Run(kCarrierSettings);
    settings->First();
    if (settings->Eof()) return;
  }
  // With this flag on, the volume gets its number when the label is issued, in
  // EtiqCorreiosGravaNumeroObjeto, so no range is requested in advance.
  if (VarToBoolDef(settings->GetValueByName("CA_ENVIAR_EMITIR_ETQ"), false)) return;
  // The quantity is used twice: it is sent in the request and later limits the width of the range
  // accepted from the reply. Without a configured value it is 100.
  const int32_t quantity = IntegerParamOr(settings->GetValueByName("CA_QTDE_ETIQUETAS"), 100);
  const bool save_log = VarToBoolDef(settings->GetValueByName("CA_SALVA_LOGERRO"), false);

  request->Append();
  // Service codes are sent with five digits, so 4162 becomes 04162.
  request->SetValueByName("codigoServico", PadText(input->GetParamText("CODIGO_SERVICO"), 5, false, "0"));
  request->SetValueByName("quantidade", quantity);
  request->PostNew();
  const int32_t service_carrier = IntegerParamOr(carrier_param, kNoBranch);
  std::string reply;
  std::optional<std::string> refusal;
  // The request body is also built inside the try, so a failure to serialize it is reported in the
  // same way as a failed post.
  try {
    THttpService service(context);
    service.SetServiceURL(kRangePath);
    UseCardBearer(service, service_carrier, kNoBranch);
    if (VarHasValue(branch)) service.Filial = IntegerParamOr(branch, kNoBranch);
    service.SetBody(Trim(RecordToJson(request.get())));
    service.LoadConnectionData();
    service.Post(reply);
  } catch (const std::exception& e) {
    // The text is copied because the exception object does not outlive the handler.
    refusal = e.what();
  }
  if (refusal) {
    // BalanceRefusal may itself throw; the two statements below are then not reached, and it has
    // done its own logging.
    const TRangeFailure failure =
        IsBalanceRefusal(*refusal)
            ? BalanceRefusal(context, carrier, branch, service_carrier, balance.get(), *refusal, save_log)
            : TRangeFailure{ApiFailureMessage(*refusal), "SOLICITA_ETQ"};
    // Logging comes before the throw, which ends the call with the same message that was logged.
    if (save_log) SaveGatewayErrorLog(context, failure.Message, failure.Origin);
    throw Exception(failure.Message);
  }
  // Parsing and the width check lie outside the try above, so their exceptions go straight to the
  // caller and are not taken for a refusal by the service.
  JsonToRecord(reply, response.get());
  response->First();
  if (response->Eof()) return;
  WriteRange(response.get(), numbers, output, quantity);
}
