#include "testing/postal/postal_scenario.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "gf_correios_api/json/JSON.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"

namespace {
// A JSON string as the service writes it: UTF-8 characters as they are.
std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char kHtmlType[] = "text/html";
}  // namespace

TPostalScenarioData DefaultPostalScenario() {
  TPostalScenarioData d;
  d.Accounts.push_back({"empresa", "segredo"});
  d.Cards.push_back({"0067599079", "empresa", "9912208555", 74, {34, 35, 36, 41, 87, 566, 392}});
  d.Cards.push_back({"0067599080", "empresa", "9912208555", 74, {34, 35, 36, 41, 87, 566, 392}});
  return d;
}

std::string PostalDateTime(TDateTime t) { return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", t, '/', ':'); }

FakeReply PostalError(int status, const std::string& message, const std::string& path, const std::string& method) {
  return FakeReply::Json(status, "{\"msgs\":[" + JsonString(message) + "],\"date\":" +
                                     JsonString(PostalDateTime(Now())) + ",\"method\":" + JsonString(method) +
                                     ",\"path\":" + JsonString(path) + "}");
}

FakeReply PostalRateLimited() { return FakeReply(429, ""); }

FakeReply PostalUnavailable() {
  return FakeReply(503, "<html><head><title>503 Service Unavailable</title></head><body>Service Unavailable</body></html>",
                   {{"Content-Type", kHtmlType}});
}

FakeReply PostalBadGateway() {
  return FakeReply(502, "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>",
                   {{"Content-Type", kHtmlType}});
}

struct TPostalScenario::State {
  TPostalScenarioData data;
  mutable std::mutex mutex;
  int issued = 0;
  std::string last;
  std::vector<std::string> card_tokens;

  TDateTime Clock() const { return data.Clock ? data.Clock() : Now(); }

  const TPostalAccount* Authenticate(const FakeRequest& r) const {
    const std::string auth = r.Header("Authorization");
    for (const auto& a : data.Accounts)
      if (auth == "Basic " + Base64Encode(a.User + ":" + a.Password)) return &a;
    return nullptr;
  }

  FakeReply Issue(const TPostalAccount& account, const TPostalCard* card) {
    std::string token;
    {
      std::lock_guard lock(mutex);
      ++issued;
      token = "eyJhbGciOiJSUzI1NiJ9." + Base64Encode("{\"sub\":\"" + account.User + "\",\"n\":" +
                                                      std::to_string(issued) + "}") +
              ".c2lnbmF0dXJl" + std::to_string(issued);
      last = token;
      if (card) card_tokens.push_back(token);
    }
    const TDateTime now = Clock();
    const TDateTime expires(now.Value + data.TokenLifetimeMinutes / 1440.0);
    std::string body = "{\"ambiente\":\"PRODUCAO\",\"id\":" + JsonString(account.User) +
                       ",\"ip\":\"127.0.0.1\",\"perfil\":\"PJ\",\"cnpj\":" + JsonString(account.Cnpj);
    if (card) {
      std::string api, apis;
      for (size_t i = 0; i < card->Apis.size(); ++i) {
        api += (i ? "," : "") + std::to_string(card->Apis[i]);
        apis += std::string(i ? "," : "") + "{\"api\":" + std::to_string(card->Apis[i]) + "}";
      }
      body += ",\"cartaoPostagem\":{\"contrato\":" + JsonString(card->Contract) + ",\"numero\":" +
              JsonString(card->Number) + ",\"dr\":" + std::to_string(card->Dr) + ",\"api\":[" + api +
              "],\"apis\":[" + apis + "]}";
    }
    body += ",\"emissao\":" + JsonString(PostalDateTime(now)) + ",\"expiraEm\":" +
            JsonString(PostalDateTime(expires)) + ",\"zoneOffset\":\"-03:00\",\"token\":" + JsonString(token) + "}";
    return FakeReply::Json(201, body);
  }

  FakeReply UserToken(const FakeRequest& r) {
    const TPostalAccount* account = Authenticate(r);
    if (!account) return PostalError(401, "GTW-001: Usu\xC3\xA1rio ou senha inv\xC3\xA1lidos.", r.path);
    return Issue(*account, nullptr);
  }

  FakeReply CardToken(const FakeRequest& r) {
    const TPostalAccount* account = Authenticate(r);
    if (!account) return PostalError(401, "GTW-001: Usu\xC3\xA1rio ou senha inv\xC3\xA1lidos.", r.path);
    std::string number;
    try {
      auto root = ParseJSON(Utf8ToCp1252(r.body));
      const TJSONbase* n = root && root->GetKind() == jkObject ? root->GetField("numero") : nullptr;
      if (!n || n->GetKind() != jkString) throw Exception("numero");
      number = VarToStr(n->GetValue());
    } catch (const std::exception&) {
      return PostalError(400, "Corpo da requisi\xC3\xA7\xC3\xA3o inv\xC3\xA1lido.", r.path);
    }
    for (const auto& card : data.Cards) {
      if (card.Number != number) continue;
      if (card.Owner != account->User)
        return PostalError(403, "Cart\xC3\xA3o de postagem n\xC3\xA3o pertence ao usu\xC3\xA1rio.", r.path);
      return Issue(*account, &card);
    }
    return PostalError(404, "Cart\xC3\xA3o de postagem n\xC3\xA3o localizado.", r.path);
  }

  // A posting-card token this service issued, as Bearer.
  bool Bearer(const FakeRequest& r) const {
    const std::string auth = r.Header("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return false;
    std::lock_guard lock(mutex);
    for (const auto& t : card_tokens)
      if (auth.substr(7) == t) return true;
    return false;
  }
  static FakeReply Unauthorized(const FakeRequest& r) {
    return PostalError(401, "GTW-008: Token n\xC3\xA3o v\xC3\xA1lido para este ambiente.", r.path, r.method);
  }

  FakeReply LabelRange(const FakeRequest& r) {
    if (!Bearer(r)) return Unauthorized(r);
    std::string code;
    int64_t quantity = 0;
    try {
      auto root = ParseJSON(Utf8ToCp1252(r.body));
      const TJSONbase* c = root && root->GetKind() == jkObject ? root->GetField("codigoServico") : nullptr;
      const TJSONbase* q = root && root->GetKind() == jkObject ? root->GetField("quantidade") : nullptr;
      if (!c || c->GetKind() != jkString || !q || (q->GetKind() != jkInteger)) throw Exception("body");
      code = VarToStr(c->GetValue());
      quantity = q->GetValue().AsInt64();
      if (quantity <= 0) throw Exception("quantidade");
    } catch (const std::exception&) {
      return PostalError(400, "Corpo da requisi\xC3\xA7\xC3\xA3o inv\xC3\xA1lido.", r.path);
    }
    std::string prefix;
    for (const auto& [service, p] : data.Labels.Prefixes)
      if (service == code) prefix = p;
    if (prefix.empty())
      return PostalError(404, "CON-011: Servi\xC3\xA7o " + code + " n\xC3\xA3o est\xC3\xA1 no cart\xC3\xA3o de postagem.",
                         r.path);
    std::lock_guard lock(mutex);
    TPostalLabelStock& stock = data.Labels;
    if (stock.RequestedThisMonth + quantity > stock.MonthlyMaximum)
      return PostalError(400, "RTL-081: Saldo insuficiente de etiquetas para o contrato.", r.path);
    const int64_t first = stock.NextNumber;
    stock.NextNumber += quantity;
    stock.RequestedThisMonth += static_cast<int>(quantity);
    char digits[2][24];
    std::snprintf(digits[0], sizeof digits[0], "%08lld", static_cast<long long>(first));
    std::snprintf(digits[1], sizeof digits[1], "%08lld", static_cast<long long>(first + quantity - 1));
    const TPostalCard& card = data.Cards.front();
    return FakeReply::Json(201, "{\"tipoPostal\":" + JsonString(prefix) + ",\"nuEtiquetaInicial\":" +
                                    JsonString(digits[0]) + ",\"nuEtiquetaFinal\":" + JsonString(digits[1]) +
                                    ",\"numeroContrato\":" + JsonString(card.Contract) +
                                    ",\"numeroCartaoPostagem\":" + JsonString(card.Number) +
                                    ",\"dataHoraSolicitacao\":" + JsonString(PostalDateTime(Clock())) + "}");
  }

  FakeReply LabelBalance(const FakeRequest& r) {
    if (!Bearer(r)) return Unauthorized(r);
    std::lock_guard lock(mutex);
    const TPostalLabelStock& stock = data.Labels;
    return FakeReply::Json(200, "{\"qtdMaximaEtiqueta\":" + std::to_string(stock.MonthlyMaximum) +
                                    ",\"qtdSolicitadaMesCorrente\":" + std::to_string(stock.RequestedThisMonth) +
                                    ",\"saldoMesCorrente\":" +
                                    std::to_string(stock.MonthlyMaximum - stock.RequestedThisMonth) +
                                    ",\"percentualTolerancia\":" + stock.Tolerance +
                                    ",\"mediaPostagens\":" + stock.AveragePostings + "}");
  }
};

TPostalScenario::TPostalScenario(FakePostal& fake, TPostalScenarioData data) : state_(std::make_shared<State>()) {
  state_->data = std::move(data);
  std::shared_ptr<State> s = state_;
  fake.On("POST", "/token/v1/autentica", [s](const FakeRequest& r) { return s->UserToken(r); });
  fake.On("POST", "/token/v1/autentica/cartaopostagem", [s](const FakeRequest& r) { return s->CardToken(r); });
  fake.On("POST", "/prepostagem/v1/prepostagens/rotulo/range", [s](const FakeRequest& r) { return s->LabelRange(r); });
  std::vector<std::string> contracts;
  for (const auto& card : s->data.Cards)
    if (std::find(contracts.begin(), contracts.end(), card.Contract) == contracts.end()) {
      contracts.push_back(card.Contract);
      fake.On("GET", "/prepostagem/v1/prepostagens/rotulo/" + card.Contract + "/saldo",
              [s](const FakeRequest& r) { return s->LabelBalance(r); });
    }
}

int TPostalScenario::TokensIssued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

std::string TPostalScenario::LastToken() const {
  std::lock_guard lock(state_->mutex);
  return state_->last;
}
