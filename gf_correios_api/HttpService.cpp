/*
 * Carries one HTTP request from connection settings to reply. The caller sets the carrier, path
 * and headers, then LoadConnectionData fills in address and credentials through a server call, and
 * Post or Get adds the authorization line, sends and traces. The credentials must be loaded before
 * sending, because the authorization step reads them from the object's fields. A Bearer request
 * makes a further server call for its token before the HTTP call starts.
 */
#include "gf_correios_api/HttpService.h"

#include "gf_correios_api/gateway_utils.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"

THttpService::THttpService(ComPtr<IorvContext> context) : context_(std::move(context)) {}

THttpService::~THttpService() = default;

IorvContext* THttpService::Context() {
  // The running call's context is looked up on first need and then kept for later calls on this
  // object.
  if (!context_) context_ = CurrentContext();
  if (!context_) throw Exception("THttpService used outside a server call");
  return context_.get();
}

void THttpService::SetServiceURL(std::string path) {
  ServiceURL_ = std::move(path);
  // LoadConnectionData rebuilds FullURL too, so the path may be set before or after it.
  FullURL = BaseURL + ServiceURL_;
}

void THttpService::SetBody(std::string_view text) { Body_ = Cp1252ToUtf8(text); }

void THttpService::LoadConnectionData() {
  ComPtr<IorvCommand> cmd = Context()->OpenCommand("QUINTARIS");
  if (Transportadora == kNotGiven) throw Exception("\xC9 Necess\xE1rio Informar uma Transportadora!");
  cmd->SetParam("TRANSPORTADORA", Transportadora);
  // An unset branch goes as null, so the kNotGiven number never reaches the called method.
  cmd->SetParam("FILIAL", Filial == kNotGiven ? Variant::Null() : Variant(Filial));
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.OBTERDADOSCONEXAOAPI(TRANSPORTADORA=:TRANSPORTADORA ,FILIAL "
           "=:FILIAL )");
  cmd->First();
  if (cmd->Eof())
    throw Exception(
        "N\xE3o foram encontrados dados de conex\xE3o para com os correios_api na transportadora, verifique!");
  // A base address the caller has already set wins over the configured one; User, Password and
  // PostingCard are overwritten either way.
  if (Trim(BaseURL).empty()) BaseURL = cmd->GetText("URL_BASE");
  User = cmd->GetText("USUARIO");
  Password = cmd->GetText("SENHA");
  PostingCard = cmd->GetText("CARTAO_POSTAGEM");
  if (Trim(BaseURL).empty())
    throw Exception("\xC9 Necess\xE1rio Informar uma URL nas Configura\xE7\xF5" "es da Transportadora.");
  FullURL = BaseURL + ServiceURL_;
}

void THttpService::AddAuthorization() {
  if (AuthKind == kBasic) {
    Headers.Add(BasicAuthorizationLine(User, Password));
  } else if (AuthKind == kBearer) {
    Headers.Add("Authorization: Bearer " + GetToken(Transportadora, TokenType, PostingCard, Filial));
  }
}

void THttpService::Post(std::string& reply) {
  Rest = std::make_unique<TRESTClient>(BaseURL);
  // Drops the client on every way out, exceptions included, so Rest is never left set after the
  // request.
  struct Release {
    std::unique_ptr<TRESTClient>& rest;
    ~Release() { rest.reset(); }
  } release{Rest};
  int status = 0;
  try {
    // Inside the try, so a failed token call is also traced and its message lands in reply; status
    // is then still 0.
    AddAuthorization();
    Rest->RequestHeaders = Headers.Text();
    TraceLine("Header", MaskAuthorization(Rest->RequestHeaders));
    TraceLine("Server", BaseURL);
    TraceLine("ServiceURL", ServiceURL_);
    TraceLine("Request", Body_);
    reply = Rest->PostWithStatus(ServiceURL_, Body_, "", status);
    // The body travels as the exception's message, and the handler below copies it back into
    // reply.
    if (IsHttpErrorStatus(status)) throw HTTPException(reply, status);
    TraceLine("ResponseCode", IntToStr(status));
    TraceLine("Response", reply);
  } catch (const std::exception& e) {
    reply = e.what();
    TraceExceptLine("Server_except", BaseURL);
    TraceExceptLine("ServiceURL_except", ServiceURL_);
    TraceExceptLine("Request_except", Body_);
    TraceExceptLine("ResponseCode_except", IntToStr(status));
    TraceExceptLine("Response_except", reply);
    // Rethrows the same object, so callers can still catch HTTPException and read its Status.
    throw;
  }
}

void THttpService::Get(std::string& reply) {
  // The client gets an empty base because Get passes the whole FullURL, whereas Post passes only
  // the relative path.
  Rest = std::make_unique<TRESTClient>("");
  struct Release {
    std::unique_ptr<TRESTClient>& rest;
    ~Release() { rest.reset(); }
  } release{Rest};
  try {
    AddAuthorization();
    TraceLine("", MaskAuthorization(Headers.Text()));
    TraceLine("Server", BaseURL);
    TraceLine("ServiceURL", ServiceURL_);
    Rest->RequestHeaders = Headers.Text();
    reply = Rest->Get(FullURL, false, 300000);
    TraceLine("Response", reply);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    TraceExceptLine("Server_except", BaseURL);
    TraceExceptLine("ServiceURL_except", ServiceURL_);
    TraceExceptLine("Response_except", message);
    // Callers see a plain Exception with the same text, whatever type was raised.
    throw Exception(message);
  }
}

std::string THttpService::GetToken(int32_t carrier, int token_kind, const std::string& posting_card,
                                   int32_t branch) {
  try {
    ComPtr<IorvCommand> cmd = Context()->OpenCommand("QUINTARIS");
    cmd->SetParam("TOKENTYPE", token_kind);
    cmd->SetParam("TRANSPORTADORA", carrier);
    cmd->SetParam("CARTAO_POSTAGEM", posting_card);
    cmd->SetParam("FILIAL", branch == kNotGiven ? Variant::Null() : Variant(branch));
    cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN(TRANSPORTADORA=:TRANSPORTADORA, "
             "TOKENTYPE=:TOKENTYPE, CARTAO_POSTAGEM=:CARTAO_POSTAGEM, FILIAL = :FILIAL)");
    cmd->First();
    // An empty result and an absent TOKEN field both end as a null pointer, caught by the one
    // check below.
    ComPtr<IorvData> token = cmd->Eof() ? ComPtr<IorvData>() : cmd->GetDataField("TOKEN");
    if (!token) throw Exception("Erro ao gerar token de acesso dos correios: TOKEN.OBTERTOKEN sem resposta");
    token->First();
    // The error flag is read from the outer row and the token text from the nested one; a flag
    // that is no boolean counts as false.
    if (!VarToBoolDef(cmd->GetValueByName("ANERROROCCURRED"), false)) return token->GetText("token");
    ComPtr<IorvData> messages = token->GetDataField("MESSAGES");
    std::string text = "Erro ao gerar token de acesso dos correios: \n\r";
    // The message rows are optional and only the first is used; without one the error is just the
    // heading.
    if (messages) {
      messages->First();
      if (!messages->Eof())
        text += "\n\r" + FieldTextOrItems(messages.get(), "msgs", "\n\r") + "\n\r" + messages->GetText("date") +
                "\n\r" + messages->GetText("path");
    }
    throw Exception(text);
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
}
