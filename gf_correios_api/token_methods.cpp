#include "gf_correios_api/token_methods.h"

#include <algorithm>
#include <optional>

#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/RESTClient.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/json/JSON.h"
#include "gf_correios_api/orvHttpClient.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/runtime/config_srv.h"
#include "server/common/base/orvServerObjs.h"

namespace {
constexpr const char* kTokenType = "QUINTARIS!GF_CORREIOS_API.API.TOKEN.TOKEN";
constexpr const char* kMessageType = "QUINTARIS!GF_CORREIOS_API.API.TOKEN.MESSAGE";
constexpr const char* kCardType = "QUINTARIS!GF_CORREIOS_API.API.TOKEN.CARTAOPOSTAGEM";
constexpr const char* kUserTokenPath = "token/v1/autentica";
constexpr const char* kCardTokenPath = "token/v1/autentica/cartaopostagem";
constexpr const char* kAuthFailure = "Erro ao se autenticar na api dos correios: ";

ComPtr<IInterface> AsUnknown(const ComPtr<IorvWriteData>& d) { return ComPtr<IInterface>(d); }

// A zone offset as the service writes it ("-03:00"; also "-0300", "-03" and
// "Z"), in minutes east of UTC; nothing when it is missing or unreadable.
std::optional<int> ZoneOffsetMinutes(const std::string& text) {
  const std::string t = Trim(text);
  if (t == "Z") return 0;
  if (t.size() < 3 || (t[0] != '+' && t[0] != '-')) return std::nullopt;
  std::string digits;
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i] != ':' || i != 3) digits += t[i];
  if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  if (hours > 14 || minutes > 59) return std::nullopt;
  return (t[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
}

// A stored token's expiry as UTC. `expiraEm` is the service's local time and
// `zoneOffset` its zone, so the token lives as long on a host in any zone;
// without a readable offset it is taken as this host's local time. Nothing
// when the expiry is missing or does not convert.
std::optional<TDateTime> UtcExpiryOf(IorvWriteData* token) {
  try {
    token->First();
    if (token->Eof()) return std::nullopt;
    Variant v = token->GetValueByName("expiraEm");
    if (v.IsClear()) return std::nullopt;
    TDateTime t = v.AsDateTime();
    if (t.Value == 0) return std::nullopt;
    const std::optional<int> zone =
        token->FieldIndex("zoneOffset") >= 0 ? ZoneOffsetMinutes(token->GetText("zoneOffset")) : std::nullopt;
    return zone ? TDateTime(t.Value - *zone / 1440.0) : LocalToUtc(t);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Fills `token` from a stored reply and tells whether it may still be used.
bool StoredTokenStillValid(const std::string& stored, IorvWriteData* token) {
  if (stored.empty()) return false;
  try {
    JsonToRecord(stored, token);
    std::optional<TDateTime> expiry = UtcExpiryOf(token);
    return expiry && TokenStillValidAt(*expiry, LocalToUtc(Now()));
  } catch (const std::exception&) {
    return false;
  }
}

// A successful reply is stored only when it carries a token and an expiry that
// converts: anything else would be reused as a token, or renewed on every call.
void CheckTokenReply(const std::string& reply) {
  const std::unique_ptr<TJSONarray> root = TryParseJSON(Utf8ToSingleByte(reply));
  const TJSONbase* token = root && root->GetKind() == jkObject ? root->GetField("token") : nullptr;
  if (!token || token->GetKind() != jkString || VarToStr(token->GetValue()).empty())
    throw Exception("Resposta de autentica\xE7\xE3o sem o membro token");
  const TJSONbase* expiry = root->GetField("expiraEm");
  try {
    if (!expiry || expiry->GetKind() != jkString) throw Exception("expiraEm");
    ParseJsonDate(VarToStr(expiry->GetValue()));
  } catch (const std::exception&) {
    throw Exception("Resposta de autentica\xE7\xE3o com expiraEm inv\xE1lido");
  }
}

// Sets a nested list of one text item.
void SetSingleItem(IorvWriteData* record, const std::string& field, const std::string& text) {
  auto items = Supports<IorvWriteData>(record->GetDataField(field));
  if (!items) return;
  items->Clear();
  items->Append();
  items->SetValueByName("ITEM", text);
  items->PostNew();
  record->SetValueByName(field, Variant(AsUnknown(items)));
}

// The token stored for the branch, or else for the carrier; empty when none is.
std::string ReadStoredToken(IorvCommand* query, const std::string& carrier, const Variant& branch, bool has_branch) {
  if (has_branch) {
    query->SetParam("TRANSPORTADORA", carrier);
    query->SetParam("FILIAL", branch);
    query->Run("SELECT  TCF.TOKEN FROM TRANSP_CORREIOS_API_FILIAL TCF WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA       "
               "AND TCF.FILIAL = :FILIAL");
    query->First();
    if (!query->Eof()) return query->GetText("TOKEN");
  }
  query->SetParam("TRANSPORTADORA", carrier);
  query->Run("SELECT CA_TOKEN FROM TRANSP_CORREIOS_API WHERE TRANSPORTADORA = :TRANSPORTADORA");
  query->First();
  return query->Eof() ? std::string() : query->GetText("CA_TOKEN");
}

// Asks the gateway for a token with the carrier's credentials (the posting
// card in the body for a card token); the reply, its status in `status`.
std::string RequestToken(const TApiConnectionData& conn, const std::string& base, const std::string& path,
                         bool with_card, const std::string& card, int& status) {
  TRESTClient rest(base);
  rest.RequestHeaders = BasicAuthorizationLine(RemoveControlChars(conn.User), RemoveControlChars(conn.Password));
  TraceLine("Server", base);
  TraceLine("ServiceURL", path);
  TraceLine("Request", MaskAuthorization(rest.RequestHeaders));
  std::string body;
  if (with_card) {
    body = PostingCardBody(card);
    TraceLine("Body", body);
  }
  const std::string reply = rest.PostWithStatus(path, body, "application/json", status);
  TraceLine("Response", MaskTokenMember(reply));
  return reply;
}

// A refusal (status 300 to 500): the gateway's messages into TOKEN; a refusal
// without messages fails with the status.
void RecordRejection(const std::string& reply, int status, IorvWriteData* token, IorvWriteData* message) {
  JsonToRecord(reply, message);
  if (message->RecordCount() == 0) {
    const std::string text = kAuthFailure + IntToStr(status);
    TraceLine("Erro Retorno", text);
    throw Exception(text);
  }
  message->First();
  token->Append();
  token->SetValueByName("paths", message->GetText("path"));
  token->SetValueByName("MESSAGES", Variant(AsUnknown(message)));
  token->PostNew();
}

// Keeps a valid reply for the next calls (branch null: the carrier's own token).
void SaveToken(IorvCommand* save, const std::string& carrier, const Variant& branch, const std::string& reply) {
  save->SetParam("TRANSPORTADORA", carrier);
  save->SetParam("FILIAL", branch);
  save->SetParam("TOKEN", reply);
  save->Run("#CALL QUINTARIS!GF_CORREIOS_API.TOKEN.SALVARTOKEN(TRANSPORTADORA=:TRANSPORTADORA, TOKEN=:TOKEN "
            "[,FILIAL =:FILIAL]) AUTO;");
}

// A failure as the one message of TOKEN, dated and with this method's path.
void RecordFailure(const std::string& what, IorvWriteData* token, IorvWriteData* message) {
  message->Clear();
  message->Append();
  SetSingleItem(message, "msgs", what);
  message->SetValueByName("date", FormatDateTime("yyyy-mm-dd hh:nn:ss", Now(), '/', ':'));
  message->SetValueByName("path", "QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN");
  message->PostNew();
  token->Append();
  token->SetValueByName("MESSAGES", Variant(AsUnknown(message)));
  token->PostNew();
}
}  // namespace

bool TokenStillValidAt(TDateTime expiry, TDateTime now) {
  return now.Value + kTokenRenewMinutes / 1440.0 <= expiry.Value;
}

void TokenObterToken(IorvInput* input, IorvOutput* output, IorvContext* context) {
  output->NewRow();
  output->SetValue("ANERROROCCURRED", false);

  const std::string carrier = input->GetParamText("TRANSPORTADORA");
  if (carrier.empty()) throw Exception("Necess\xE1rio preencher a transportadora.");
  const Variant branch = input->GetParam("FILIAL");
  const bool has_branch = VarHasValue(branch);
  // A carrier without a settings row has no address and no credentials: it
  // fails like any authentication that got no reply (status 0), with the
  // failure in TOKEN.
  const std::optional<TApiConnectionData> conn = ReadConnectionData(context, carrier, branch);
  const int token_type = StrToIntDef(input->GetParamText("TOKENTYPE"), -1);
  std::string path, base;
  if (token_type == 0 || token_type == 1) {
    path = token_type == 0 ? kUserTokenPath : kCardTokenPath;
    if (conn) base = conn->BaseURL;
  }

  ComPtr<IorvWriteData> token = context->CreateData(kTokenType, 0);
  ComPtr<IorvWriteData> message = context->CreateData(kMessageType, 0);
  message->Clear();
  ComPtr<IorvCommand> query = context->OpenCommand("QUINTARIS");
  ComPtr<IorvCommand> save = context->OpenCommand("QUINTARIS");
  auto put_token = [&] {
    token->First();
    output->SetValue("TOKEN", Variant(AsUnknown(token)));
  };

  if (StoredTokenStillValid(ReadStoredToken(query.get(), carrier, branch, has_branch), token.get())) {
    put_token();
    return;
  }

  int status = 0;
  try {
    token->Clear();
    // Nothing is sent without an address and credentials to send.
    if (!conn)
      throw Exception(
          "N\xE3o foram encontrados dados de conex\xE3o para com os correios_api na transportadora, verifique!");
    if (path.empty()) throw Exception("TOKENTYPE inv\xE1lido: " + input->GetParamText("TOKENTYPE"));
    const std::string card = token_type == 1 ? input->GetParamText("CARTAO_POSTAGEM") : std::string();
    const std::string reply = RequestToken(*conn, base, path, token_type == 1, card, status);
    if (status >= 300 && status <= 500) {
      RecordRejection(reply, status, token.get(), message.get());
      output->SetValue("ANERROROCCURRED", true);
      put_token();
      return;
    }
    CheckTokenReply(reply);
    SaveToken(save.get(), carrier, has_branch ? branch : Variant::Null(), reply);
    JsonToRecord(reply, token.get());
  } catch (const std::exception& e) {
    TraceExceptLine("ObterToken: Erro ao gerar token de autentica\xE7\xE3o", e.what());
    RecordFailure(e.what(), token.get(), message.get());
    output->SetValue("ANERROROCCURRED", true);
    put_token();
    throw Exception(kAuthFailure + IntToStr(status));
  }
  put_token();
}

void TokenSalvarToken(IorvInput* input, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  const Variant branch = input->GetParam("FILIAL");
  if (VarHasValue(branch)) {
    cmd->SetParam("TRANSPORTADORA", input->GetParam("TRANSPORTADORA"));
    cmd->SetParam("FILIAL", branch);
    cmd->Run("SELECT  TCF.TOKEN FROM TRANSP_CORREIOS_API_FILIAL TCF WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA       "
             "AND TCF.FILIAL = :FILIAL");
    cmd->First();
    if (!cmd->Eof()) {
      cmd->SetParam("TOKEN", input->GetParam("TOKEN"));
      cmd->Run("UPDATE TRANSP_CORREIOS_API_FILIAL SET TOKEN=:TOKEN WHERE TRANSPORTADORA=:TRANSPORTADORA AND FILIAL "
               "=:FILIAL");
      return;
    }
  }
  // A branch without its own settings row keeps its token on the carrier.
  cmd->SetParam("TRANSPORTADORA", input->GetParam("TRANSPORTADORA"));
  cmd->SetParam("TOKEN", input->GetParam("TOKEN"));
  cmd->Run("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN=:TOKEN WHERE TRANSPORTADORA=:TRANSPORTADORA");
}

namespace {
// A code read from the database: integers as they are, text converted, anything else 0.
int CodeOf(const Variant& v) {
  switch (v.Type()) {
    case VarType::Integer:
    case VarType::Int64: return v.AsInteger();
    case VarType::String: return StrToInt(VarToStr(v));
    default: return 0;
  }
}
}  // namespace

void TokenValidaTokens(IorvInput*, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> carriers = context->OpenCommand("QUINTARIS");
  carriers->Run("SELECT T.TRANSPORTADORA FROM TRANSPORTADORAS T WHERE T.GATEWAY_FRETE = \"CORREIOS_API\"");
  ComPtr<IorvCommand> settings = context->OpenCommand("QUINTARIS");
  ComPtr<IorvCommand> renew = context->OpenCommand("QUINTARIS");
  for (carriers->First(); !carriers->Eof(); carriers->Next()) {
    const int carrier = CodeOf(carriers->GetValueByName("TRANSPORTADORA"));
    settings->SetParam("TRANSPORTADORA", carrier);
    settings->Run(
        "SELECT TCA.CA_TOKEN, TCA.CA_CARTAO_POSTAGEM FROM TRANSP_CORREIOS_API TCA WHERE TCA.TRANSPORTADORA  = "
        ":TRANSPORTADORA  AND TCA.CA_USUARIO IS NOT NULL   AND TCA.CA_SENHA IS NOT NULL   AND "
        "TCA.CA_CARTAO_POSTAGEM IS NOT NULL   AND TCA.CA_NUMERO_CONTRATO IS NOT NULL ");
    settings->First();
    if (!settings->Eof()) {
      renew->SetParam("TRANSPORTADORA", carrier);
      renew->SetParam("CARTAO_POSTAGEM", settings->GetValueByName("CA_CARTAO_POSTAGEM"));
      renew->SetParam("TOKENTYPE", 1);
      renew->Run("#CALL QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN(TRANSPORTADORA=:TRANSPORTADORA, "
                 "TOKENTYPE=:TOKENTYPE, CARTAO_POSTAGEM=:CARTAO_POSTAGEM)");
    }
    settings->Run(
        "SELECT  TCF.TOKEN, TCF.CARTAO_POSTAGEM, TCF.FILIAL  FROM TRANSP_CORREIOS_API_FILIAL TCF WHERE "
        "TCF.TRANSPORTADORA=:TRANSPORTADORA  AND TCF.USUARIO_API IS NOT NULL   AND TCF.SENHA_API IS NOT NULL    AND "
        "TCF.CARTAO_POSTAGEM IS NOT NULL   AND TCF.NUMERO_CONTRATO IS NOT NULL ");
    ComPtr<IorvWriteData> branches = settings->GetData();
    for (branches->First(); !branches->Eof(); branches->Next()) {
      renew->SetParam("TRANSPORTADORA", carrier);
      renew->SetParam("CARTAO_POSTAGEM", branches->GetValueByName("CARTAO_POSTAGEM"));
      renew->SetParam("FILIAL", CodeOf(branches->GetValueByName("FILIAL")));
      renew->SetParam("TOKENTYPE", 1);
      renew->Run("#CALL QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN(TRANSPORTADORA=:TRANSPORTADORA, "
                 "TOKENTYPE=:TOKENTYPE, CARTAO_POSTAGEM=:CARTAO_POSTAGEM, FILIAL=:FILIAL)");
    }
  }
}

// --- TOKEN.APIVALIDATE ---------------------------------------------------------------

bool IsPostalEnvironmentAllowed(std::string_view base_url, const std::vector<std::string>& hosts) {
  const std::string url = Trim(base_url);
  bool https = StartsText("https://", url);
  if (!https && !StartsText("http://", url)) return false;
  TUrlParts parts;
  if (!SplitURL(url, parts)) return false;
  std::string host = parts.Server;
  if (host.find_first_of("@[]") != std::string::npos) return false;  // no user part, no literal IPv6 tricks
  const bool loopback = SameText(host, "localhost") ||
                        (StartsText("127.", host) && host.find_first_not_of("0123456789.") == std::string::npos);
  if (!https && !loopback) return false;
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return SameText(Trim(h), host); });
}

namespace {
struct TServiceLabel {
  const char* Code;
  const char* Label;
};
constexpr TServiceLabel kServices[] = {
    {"34", "Consulta Pre\xE7o, "},        {"35", "Consulta Prazo, "},
    {"36", "Pr\xE9-Postagem (PPN), "},   {"41", "Consulta CEP, "},
    {"87", "Consulta Rastro, "},          {"566", "Consulta Meu Contrato, "},
    {"392", "Consulta AR Eletr\xF4nico, "},
};

class TCredentialReport {
public:
  TCredentialReport(IorvContext* context, std::vector<std::string> environments)
      : context_(context), environments_(std::move(environments)) {
    token_ = context->CreateData(kTokenType, 0);
    card_ = context->CreateData(kCardType, 0);
  }

  // One set of credentials; `branch` 0 for the caller's own credentials.
  void Try(int branch, bool is_branch, const std::string& base, const std::string& user, const std::string& password,
           const std::string& card) {
    if (card.empty()) {
      Raise(2);
      MissingCards += " Error: N\xE3o est\xE1 Informado o N\xFAmero de Cart\xE3o Postagem para a Filial: " +
                      BranchDescription(branch);
      return;
    }
    if (!IsPostalEnvironmentAllowed(base, environments_)) {
      // Credentials never leave for an address outside the postal environments.
      Reply.clear();
      ReportFailure(branch, is_branch,
                    "Endere\xE7o n\xE3o permitido para o envio de credenciais: " + base +
                        " (use https num ambiente listado em " + kPostalEnvironmentsSetting + ")");
      return;
    }
    try {
      Reply.clear();
      TStringList headers;
      headers.Add(BasicAuthorizationLine(user, password));
      headers.Add("Content-Type: application/json");
      headers.Add("Accept: application/json");
      rest_.RequestHeaders = headers.Text();
      const std::string body = PostingCardBody(card);
      TraceLine("Server", base);
      TraceLine("ServiceURL", kCardTokenPath);
      TraceLine("Request", MaskAuthorization(rest_.RequestHeaders));
      TraceLine("Body", body);
      Reply = rest_.Post(base + kCardTokenPath, body, "");
      TraceLine("Response", MaskTokenMember(Reply));
      if (UpperCase(Reply).find("AMBIENTE") != std::string::npos) {
        token_->Clear();
        JsonToRecord(Reply, token_.get());
        token_->First();
        ComPtr<IorvData> card_data = token_->GetDataField("cartaoPostagem");
        std::string api;
        if (card_data) {
          card_data->First();
          if (!card_data->Eof()) api = FieldTextOrItems(card_data.get(), "api", ",");
        }
        ReportValidated(branch, api);
      }
    } catch (const std::exception& e) {
      ReportFailure(branch, is_branch, Utf8ToSingleByte(e.what()));
    }
  }

  // A failed set of credentials: status 2 and a line naming the cause.
  void ReportFailure(int branch, bool is_branch, const std::string& message) {
    Raise(2);
    std::string line = is_branch ? "Filial " + BranchDescription(branch) + ". Falha na valida\xE7\xE3o das credenciais"
                                 : "Falha na valida\xE7\xE3o das credenciais";
    const std::string upper = AnsiUpperCase(message);
    if (upper.find("UNAUTHORIZED") != std::string::npos)
      line += " fornecidas nos campos \"Usu\xE1rio API\" e \"Senha API\". Acesso n\xE3o autorizado.";
    else if (upper.find("CART\xC3O DE POSTAGEM N\xC3O LOCALIZADO") != std::string::npos)
      line += " fornecida no campo \"Cart\xE3o Postagem\". Cart\xE3o de postagem n\xE3o localizado.";
    else
      line += ": " + message;
    Report.Add("");
    Report.Add(line);
  }

  void Raise(int status) { Status = std::max(Status, status); }

  // The response text: the missing-card errors so far, then the last reply.
  std::string Response() const { return MissingCards + Reply; }

  TStringList Report;
  std::string MissingCards;
  std::string Reply;
  int Status = 0;

private:
  std::string BranchDescription(int branch) {
    if (branch <= 0) return {};
    ComPtr<IorvCommand> cmd = context_->OpenCommand("QUINTARIS");
    cmd->SetParam("FILIAL", branch);
    cmd->Run("#call QUINTARIS.FILIAIS.LISTA_POR_FILIAL(FILIAL=:FILIAL)");
    cmd->First();
    if (cmd->Eof()) return {};
    return cmd->GetText("COD_FILIAL") + " - " + cmd->GetText("NOME");
  }

  void ReportValidated(int branch, const std::string& api) {
    Report.Add("");
    Report.Add(branch < 1 ? std::string("Credenciais validadas com sucesso. ")
                          : "Filial " + BranchDescription(branch) + ". Credenciais validadas com sucesso.");
    std::string contracted, missing;
    for (const auto& s : kServices) (api.find(s.Code) != std::string::npos ? contracted : missing) += s.Label;
    if (contracted.empty()) {
      Report.Add("Nenhum servi\xE7o contratado.");
      Raise(1);
    } else {
      Report.Add("Servi\xE7os Contratados: " + contracted.substr(0, contracted.size() - 2) + ". ");
    }
    if (!missing.empty()) {
      Raise(1);
      Report.Add("Servi\xE7os N\xE3o Contratados: " + missing.substr(0, missing.size() - 2) + ". ");
    }
  }

  IorvContext* context_;
  std::vector<std::string> environments_;
  ComPtr<IorvWriteData> token_;
  ComPtr<IorvWriteData> card_;
  TRESTClient rest_{""};
};

std::vector<std::string> PostalEnvironments() {
  std::string text = kDefaultPostalEnvironments;
  if (ComPtr<IConfigSrv> config = GetConfigSrv()) text = config->GetString(kPostalEnvironmentsSetting, text);
  std::vector<std::string> hosts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(";,", start);
    if (end == std::string::npos) end = text.size();
    std::string host = Trim(text.substr(start, end - start));
    if (!host.empty()) hosts.push_back(host);
    start = end + 1;
  }
  return hosts;
}
}  // namespace

void TokenApiValidate(IorvInput* input, IorvOutput* output, IorvContext* context) {
  std::optional<TCredentialReport> report;
  std::string response;
  int status = 0;
  TStringList lines;
  try {
    report.emplace(context, PostalEnvironments());
    ComPtr<IorvData> branches = input->GetParamData("RS_FILIAIS");
    if (branches && !branches->Eof()) {
      for (; !branches->Eof(); branches->Next())
        report->Try(CodeOf(branches->GetValueByName("FILIAL")), true, branches->GetText("BASE_URL"),
                    branches->GetText("usuario_api"), branches->GetText("senha_api"),
                    branches->GetText("CARTAO_POSTAGEM"));
    } else {
      ComPtr<IorvData> credentials = input->GetParamData("CREDENTIALS");
      if (!credentials) throw Exception("CREDENTIALS n\xE3o informado");
      credentials->First();
      report->Try(0, false, credentials->GetText("ambient"), credentials->GetText("username"),
                  credentials->GetText("password"), credentials->GetText("numeroCartaoPostagem"));
    }
    response = report->Response();
    status = report->Status;
    lines = report->Report;
  } catch (const std::exception& e) {
    if (report) lines = report->Report;
    status = 2;
    response = std::string("Error: ") + e.what();
  }
  const std::string text = lines.Count() > 0 ? lines.Text() : std::string();
  if (!text.empty()) TraceLine("Observa\xE7\xF5" "es Encontradas", text);
  output->NewRow();
  output->SetValue("RESPONSE", MaskTokenMember(response));
  output->SetValue("MSG", text);
  output->SetValue("STATUS", status);
}
