/*
 * Answers three gateway calls: the address of a postcode, the delivery time of a route, and a
 * check of both. The first two validate their parameters, settle on a carrier and perhaps a branch
 * with complete credentials, send a GET through THttpService and read the JSON reply into a typed
 * record. Their request failures are reworded, logged if the settings ask for it, and thrown. The
 * combined check sends no request itself but runs the other two through #CALL statements, stopping
 * at the first failure.
 */
#include "gf_correios_api/postcode_methods.h"

#include "gf_correios_api/FreightTextHelpers.h"
#include "gf_correios_api/HttpService.h"
#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/runtime/config_srv.h"

namespace {
constexpr const char* kAddressType = "QUINTARIS!GF_CORREIOS_API.API.CEP.ENDERECOS_RESPONSE";
constexpr const char* kDeliveryTimeType = "QUINTARIS!GF_CORREIOS_API.API.PRAZO.PRAZO_RESPONSE";

// Used when no carrier is known: a carrier qualifies only with user, password, posting card and
// contract number all filled in.
constexpr const char* kAnyCarrier =
    "SELECT TC.TRANSPORTADORA, TC.CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API TC INNER JOIN TRANSPORTADORAS T ON "
    "T.TRANSPORTADORA = TC.TRANSPORTADORA WHERE TC.CA_USUARIO IS NOT NULL   AND TC.CA_SENHA IS NOT NULL   AND "
    "TC.CA_CARTAO_POSTAGEM IS NOT NULL   AND TC.CA_NUMERO_CONTRATO IS NOT NULL ";
// The branch settings keep the same credentials under other column names; the log flag is renamed
// so callers read CA_SALVA_LOGERRO from either table.
constexpr const char* kAnyBranch =
    "SELECT TCF.TRANSPORTADORA, TCF.FILIAL, TCF.SALVA_LOGERRO AS CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API_FILIAL "
    "TCF  WHERE TCF.USUARIO_API IS NOT NULL  AND TCF.SENHA_API IS NOT NULL  AND TCF.CARTAO_POSTAGEM IS NOT NULL  AND "
    "TCF.NUMERO_CONTRATO IS NOT NULL ";
constexpr const char* kLookupBranch =
    "SELECT TCF.TRANSPORTADORA, TCF.FILIAL, TCF.SALVA_LOGERRO AS CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API_FILIAL "
    "TCF  WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA AND TCF.FILIAL=:FILIAL   AND TCF.USUARIO_API IS NOT NULL   AND "
    "TCF.SENHA_API IS NOT NULL    AND TCF.CARTAO_POSTAGEM IS NOT NULL   AND TCF.NUMERO_CONTRATO IS NOT NULL ";
constexpr const char* kLookupCarrier =
    "SELECT TC.CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API TC INNER JOIN TRANSPORTADORAS T ON T.TRANSPORTADORA = "
    "TC.TRANSPORTADORA WHERE TC.TRANSPORTADORA=:TRANSPORTADORA   and TC.CA_USUARIO IS NOT NULL   AND TC.CA_SENHA "
    "IS NOT NULL   AND TC.CA_CARTAO_POSTAGEM IS NOT NULL   AND TC.CA_NUMERO_CONTRATO IS NOT NULL ";

// The aliases give this statement the column names of the carrier statement below, so
// GatewayFretesValidaTrecho reads its settings the same way whichever one answered.
constexpr const char* kRouteBranchSettings =
    "SELECT TCF.NUMERO_CONTRATO AS CA_NUMERO_CONTRATO, TCF.CNPJ AS CA_CNPJ, TCF.SALVA_LOGERRO AS CA_SALVA_LOGERRO  "
    "FROM TRANSP_CORREIOS_API_FILIAL TCF  WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA AND TCF.FILIAL=:FILIAL   AND "
    "TCF.USUARIO_API IS NOT NULL   AND TCF.SENHA_API IS NOT NULL    AND TCF.CARTAO_POSTAGEM IS NOT NULL   AND "
    "TCF.NUMERO_CONTRATO IS NOT NULL ";
constexpr const char* kRouteCarrierSettings =
    "SELECT TC.CA_NUMERO_CONTRATO, TC.CA_CNPJ, CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API TC WHERE "
    "TC.TRANSPORTADORA=:TRANSPORTADORA   AND TC.CA_USUARIO IS NOT NULL   AND TC.CA_SENHA IS NOT NULL   AND "
    "TC.CA_CARTAO_POSTAGEM IS NOT NULL   AND TC.CA_NUMERO_CONTRATO IS NOT NULL ";

// The literals are cut after \xF5 because the next letter, "e", is a hexadecimal digit and would
// be taken into the escape. The text is in a single-byte encoding.
constexpr const char* kNoCarrierMessage =
    "N\xE3o foram encontradas transportadoras com configura\xE7\xF5" "es para efetuar a consulta CEP na API dos "
    "correios.\rVerifique o cadastro das transportadoras.\rCaso esteja utilizando uma vers\xE3o superior a 5.104, "
    "verifique se foi informado uma transportadora nas Configura\xE7\xF5" "es Gerais: Configura\xE7\xF5"
    "es Gerais/Comercial/Gerais/Transportadora Utilizada no Busca CEP).";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A command's first row: false when the statement answered none.
bool FirstRow(IorvCommand* cmd, const char* statement) {
  // Parameters must be set on the command before this call. On true the command stands on the row,
  // and callers read its fields before running anything else on it.
  cmd->Run(statement);
  cmd->First();
  return !cmd->Eof();
}

// Goes through trimmed text, so a padded text column and a numeric one are read alike.
int32_t RowInteger(IorvCommand* cmd, const char* field) {
  return StrToInt(Trim(VarToStr(cmd->GetValueByName(field))));
}

// An integer configuration parameter of the call.
int32_t ConfigInt(const char* name, int32_t fallback) {
  // The fallback also serves when no configuration service is available.
  ComPtr<IConfigSrv> config = GetConfigSrv();
  return config ? config->GetInt(name, fallback) : fallback;
}

// Parameters of the route methods: given when their text is not empty.
struct TRouteParams {
  explicit TRouteParams(IorvInput* in) : input(in) {}
  bool Given(const char* name) const { return !input->GetParamText(name).empty(); }
  std::string Text(const char* name) const { return input->GetParamText(name); }
  IorvInput* input;
};

// Checks presence and form only and changes nothing; GatewayFretesValidaTrecho strips the
// separators later, when it builds the address. Either way of naming the carrier is enough here.
void CheckRouteParams(const TRouteParams& p) {
  if (!p.Given("TRANSPORTADORA") && !p.Given("COD_TRANSPORTADORA"))
    throw Exception("Transporadora n\xE3o informada!");
  if (!IsPostcodeText(p.Text("CEP_ORIGEM"))) throw Exception("CEP Origem n\xE3o informado ou inv\xE1lido!");
  if (!IsPostcodeText(p.Text("CEP_DESTINO"))) throw Exception("CEP Destino n\xE3o informado ou inv\xE1lido!");
}

// The key wins when both the key and the code are given, and the code is then not looked up. An
// unknown code is an error rather than "no carrier".
int32_t RouteCarrier(const TRouteParams& p, IorvCommand* cmd) {
  if (p.Given("TRANSPORTADORA")) return StrToInt(Trim(p.Text("TRANSPORTADORA")));
  cmd->SetParam("COD_TRANSPORTADORA", p.Text("COD_TRANSPORTADORA"));
  if (!FirstRow(cmd, "select T.TRANSPORTADORA  FROM TRANSPORTADORAS T  WHERE T.COD_TRANSPORTADORA = "
                     ":COD_TRANSPORTADORA "))
    throw Exception("N\xE3o foi poss\xEDvel encontrar transportadora pelo c\xF3" "digo informando no par\xE2metro!");
  return RowInteger(cmd, "TRANSPORTADORA");
}

// Unlike the carrier, the branch code overrides the key when both are given. With neither,
// kNoBranch is returned and callers work at carrier level.
int32_t RouteBranch(const TRouteParams& p, IorvCommand* cmd) {
  int32_t branch = kNoBranch;
  if (p.Given("FILIAL")) branch = StrToInt(Trim(p.Text("FILIAL")));
  if (p.Given("COD_FILIAL")) {
    cmd->SetParam("COD_FILIAL", p.Text("COD_FILIAL"));
    if (!FirstRow(cmd, "SELECT F.FILIAL FROM FILIAIS F WHERE F.COD_FILIAL=:COD_FILIAL"))
      throw Exception("N\xE3o foi poss\xEDvel encontrar filial pelo c\xF3" "digo informando no par\xE2metro!");
    branch = RowInteger(cmd, "FILIAL");
  }
  return branch;
}
}  // namespace

// "01310-100" has eight digits and passes; "01310-10" has seven and "01310/100" holds another
// character, so both are refused. Empty text counts no digits and is refused too.
bool IsPostcodeText(std::string_view text) {
  int digits = 0;
  for (char c : text) {
    if (IsDigit(c)) ++digits;
    else if (c != ' ' && c != '\t' && c != '.' && c != '-') return false;
  }
  return digits == 8;
}

void GatewayFretesConsultaCep(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  ComPtr<IorvWriteData> address = context->CreateData(kAddressType, 0);
  const std::string cep = input->GetParamText("CEP");
  if (!IsPostcodeText(cep)) throw Exception("CEP n\xE3o informado ou inv\xE1lido!");

  const std::string carrier_text = input->GetParamText("TRANSPORTADORA");
  // The call's own carrier comes first, then the configured one. A result of 0 means that neither
  // names a carrier and one has to be searched for.
  int32_t carrier = carrier_text.empty() ? ConfigInt("TRANSP_BUSCACEP", 0) : StrToInt(Trim(carrier_text));
  int32_t branch = kNoBranch;
  // Stays empty when no settings row is found, which later reads as "do not log".
  Variant save_log;
  if (carrier == 0) {
    // Carrier-level credentials are tried before branch-level ones. The branch is set only in the
    // second case, because only there do the credentials belong to one.
    if (FirstRow(cmd.get(), kAnyCarrier)) {
      carrier = RowInteger(cmd.get(), "TRANSPORTADORA");
      save_log = cmd->GetValueByName("CA_SALVA_LOGERRO");
    } else if (FirstRow(cmd.get(), kAnyBranch)) {
      carrier = RowInteger(cmd.get(), "TRANSPORTADORA");
      branch = RowInteger(cmd.get(), "FILIAL");
      save_log = cmd->GetValueByName("CA_SALVA_LOGERRO");
    }
  } else {
    const std::string branch_text = input->GetParamText("FILIAL");
    // The branch follows the same order as the carrier: the parameter, then the configuration,
    // then none.
    const int32_t known = branch_text.empty() ? ConfigInt("FILIAL", kNoBranch) : StrToInt(Trim(branch_text));
    cmd->SetParam("TRANSPORTADORA", carrier);
    if (known != kNoBranch) {
      cmd->SetParam("FILIAL", known);
      // Without a qualifying branch row the request goes without a branch.
      if (FirstRow(cmd.get(), kLookupBranch)) {
        branch = RowInteger(cmd.get(), "FILIAL");
        save_log = cmd->GetValueByName("CA_SALVA_LOGERRO");
      }
    } else if (FirstRow(cmd.get(), kLookupCarrier)) {
      save_log = cmd->GetValueByName("CA_SALVA_LOGERRO");
    }
  }
  // Only the search can leave 0 here; a carrier that was given or configured is not replaced.
  if (carrier == 0) throw Exception(kNoCarrierMessage);

  THttpService http(context);
  // The postcode keeps its hyphen; it is the only outside value in the path.
  http.SetServiceURL("cep/v2/enderecos/" + EncodeUrlComponent(cep));
  // The carrier and branch are handed to the request before its connection data is loaded.
  UseCardBearer(http, carrier, branch);
  http.LoadConnectionData();
  // Covers the exchange and the reading of the reply. The text that is logged is the same one the
  // caller receives.
  try {
    std::string reply;
    http.Get(reply);
    JsonToRecord(reply, address.get());
  } catch (const std::exception& e) {
    const std::string message = ApiFailureMessage(e.what());
    if (VarToBoolDef(save_log, false)) SaveGatewayErrorLog(context, message, "BUSCA_CEP", cep);
    throw Exception(message);
  }
  address->First();
  // One output row per address in the reply; a reply without addresses gives no rows.
  for (; !address->Eof(); address->Next()) {
    // The reply's city feeds four output fields, and only CIDADE has its accents removed. DISTRITO
    // and the two COM_ACENTO fields carry it as received.
    const std::string city = address->GetText("localidade");
    const std::string complement = address->GetText("complemento");
    output->NewRow();
    output->SetValue("CEP", address->GetText("cep"));
    output->SetValue("ESTADO", address->GetText("uf"));
    output->SetValue("CIDADE", RemoveAccents(city));
    output->SetValue("BAIRRO", address->GetText("bairro"));
    output->SetValue("LOGRADOURO2", address->GetText("logradouro"));
    output->SetValue("COMPL", complement);
    output->SetValue("COMPL2", complement);
    output->SetValue("DISTRITO", city);
    output->SetValue("CIDADE_COM_ACENTO", city);
    output->SetValue("DISTRITO_COM_ACENTO", city);
  }
}

void GatewayFretesValidaTrecho(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const TRouteParams p(input);
  // Parameters are checked before a command is opened, so a bad call costs no database work.
  CheckRouteParams(p);
  if (!p.Given("TIPO_FRETE") && !p.Given("COD_TIPO_FRETE")) throw Exception("Tipo Frete n\xE3o informado!");
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  const int32_t carrier = RouteCarrier(p, cmd.get());

  // Exactly one of the two conditions applies.
  const bool by_key = p.Given("TIPO_FRETE");
  cmd->SetParam("TIPO_FRETE", by_key ? Variant(p.Text("TIPO_FRETE")) : Variant::Null());
  cmd->SetParam("COD_TIPO_FRETE", by_key ? Variant::Null() : Variant(p.Text("COD_TIPO_FRETE")));
  if (!FirstRow(cmd.get(), "SELECT TF.CODIGO FROM TIPOS_FRETE TF  WHERE [TF.TIPO_FRETE=:TIPO_FRETE]  "
                           "[TF.COD_TIPO_FRETE=:COD_TIPO_FRETE] "))
    throw Exception("N\xE3o foi poss\xEDvel encontrar tipo de frete pelo c\xF3" "digo informando no par\xE2metro!");
  // Short service codes are filled up with zeros to five characters.
  const std::string service = PadText(VarToStr(cmd->GetValueByName("CODIGO")), 5, false, "0");

  const int32_t branch = RouteBranch(p, cmd.get());
  bool found = false;
  // Settings of the branch come first. If there is no branch, or its row lacks a credential, the
  // carrier's own settings are used.
  if (branch != kNoBranch) {
    cmd->SetParam("FILIAL", branch);
    cmd->SetParam("TRANSPORTADORA", carrier);
    found = FirstRow(cmd.get(), kRouteBranchSettings);
  }
  if (!found) {
    // Set again because the branch block, which also sets it, may have been skipped.
    cmd->SetParam("TRANSPORTADORA", carrier);
    if (!FirstRow(cmd.get(), kRouteCarrierSettings))
      throw Exception("ERRO! N\xE3o foi poss\xEDvel encontrar configura\xE7\xF5" "es para comunica\xE7\xE3o com os "
                      "correios_api.\rVerifique a configura\xE7\xE3o na transportadora! ");
  }
  // The command stands on the row of whichever settings statement succeeded, so the three reads
  // below must come before it runs anything else.
  const bool save_log = VarToBoolText(cmd->GetValueByName("CA_SALVA_LOGERRO"));
  // The statements do not filter on CNPJ, and a contract number that is not null may still be
  // blank, hence both text checks.
  if (Trim(VarToStr(cmd->GetValueByName("CA_CNPJ"))).empty())
    throw Exception("CNPJ n\xE3o informado no cadastro da integra\xE7\xE3o para com os correios_api.");
  if (Trim(VarToStr(cmd->GetValueByName("CA_NUMERO_CONTRATO"))).empty())
    throw Exception("Numero de contrato n\xE3o informado no cadastro da integra\xE7\xE3o para com os correios_api.");

  ComPtr<IorvWriteData> delivery = context->CreateData(kDeliveryTimeType, 0);
  // Setting up the request is inside the block too, so a failure to load the connection data is
  // logged like a failed exchange.
  try {
    THttpService http(context);
    // Only digits enter the address: "01.310-100" is sent as 01310100.
    http.SetServiceURL("prazo/v1/nacional/" + EncodeUrlComponent(DigitsOfText(service)) +
                       "?cepOrigem=" + EncodeUrlComponent(DigitsOfText(p.Text("CEP_ORIGEM"))) +
                       "&cepDestino=" + EncodeUrlComponent(DigitsOfText(p.Text("CEP_DESTINO"))));
    UseCardBearer(http, carrier, branch);
    http.LoadConnectionData();
    std::string reply;
    http.Get(reply);
    JsonToRecord(reply, delivery.get());
  } catch (const std::exception& e) {
    const std::string message = ApiFailureMessage(e.what());
    if (save_log) SaveGatewayErrorLog(context, message, "BUSCA_SERVICO");
    throw Exception(message);
  }
  delivery->First();
  // The caller receives the whole reply as one record value, placed on its first row, instead of
  // separate output columns.
  output->SetValue("PRAZO_RESPONSE", Variant(ComPtr<IInterface>(delivery)));
}

void GatewayFretesValidaCepETrecho(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const TRouteParams p(input);
  CheckRouteParams(p);
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  const int32_t carrier = RouteCarrier(p, cmd.get());
  // Carrier and branch are resolved once here, and both postcode lookups use the same pair.
  const int32_t branch = RouteBranch(p, cmd.get());

  // Runs the postcode method for one parameter. The prefix tells the user which of the two
  // postcodes failed, since the inner message does not.
  auto lookup = [&](const char* param, const char* prefix) {
    cmd->SetParam("TRANSPORTADORA", carrier);
    cmd->SetParam("CEP", p.Text(param));
    // Left unset without a branch; the bracketed argument in the call is optional.
    if (branch != kNoBranch) cmd->SetParam("FILIAL", branch);
    try {
      cmd->Run("#CALL  QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTACEP(TRANSPORTADORA=:TRANSPORTADORA, "
               "CEP=:CEP, [FILIAL=:FILIAL])");
    } catch (const std::exception& e) {
      throw Exception(std::string(prefix) + e.what());
    }
  };
  lookup("CEP_ORIGEM", "Erro no CEP Origem: ");
  lookup("CEP_DESTINO", "Erro no CEP Destino: ");

  // The resolved carrier key is passed on, so the route method does not look the code up again
  // even though it receives it.
  cmd->SetParam("TRANSPORTADORA", carrier);
  // The caller's values are passed as they came. FILIAL replaces the one set for the lookups, so
  // the route method resolves the branch itself.
  for (const char* name : {"COD_TRANSPORTADORA", "COD_TIPO_FRETE", "TIPO_FRETE", "FILIAL", "COD_FILIAL",
                           "CEP_ORIGEM", "CEP_DESTINO"})
    cmd->SetParam(name, input->GetParam(name));
  try {
    cmd->Run("#CALL  QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.VALIDATRECHO(TRANSPORTADORA=:TRANSPORTADORA, "
             "COD_TRANSPORTADORA=:COD_TRANSPORTADORA, COD_TIPO_FRETE=:COD_TIPO_FRETE, TIPO_FRETE=:TIPO_FRETE, "
             "FILIAL=:FILIAL, COD_FILIAL=:COD_FILIAL, CEP_ORIGEM=:CEP_ORIGEM, CEP_DESTINO=:CEP_DESTINO)");
  } catch (const std::exception& e) {
    throw Exception(std::string("Erro ao validar o trecho: ") + e.what());
  }
  // Reached only when both postcodes and the route passed, since each failure above throws.
  output->NewRow();
  output->SetValue("MENSAGEM", "Cep e Trecho Validados Com sucesso!");
}
