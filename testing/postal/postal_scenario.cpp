/*
 * Plays the postal service's REST interface from a set of scenario data. The constructor registers
 * the routes; their handlers share one state holding the data, the tokens issued and a mutex. A
 * client first trades Basic credentials for a token, then sends it as Bearer: tracking takes any
 * live token, receipts take the Basic credentials again, and the other data routes demand a token
 * bound to a posting card. Replies are built as JSON text by the helpers here, some of them open
 * to callers for scripted answers. Label stock and tracked objects change while the service runs.
 */
#include "testing/postal/postal_scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/json/JSON.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"

namespace {
// A JSON string as the service writes it: UTF-8 characters as they are.
std::string JsonString(std::string_view utf8) {
  // Everything placed in a reply as a string goes through here, quotes included, so callers must
  // not add their own.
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

// The parts refer to each other by value: cards name their owner's user, and the receipt names an
// object's code. A change in one place has to be carried to the others.
TPostalScenarioData DefaultPostalScenario() {
  TPostalScenarioData d;
  d.Accounts.push_back({"empresa", "segredo"});
  d.Cards.push_back({"0067599079", "empresa", "9912208555", 74, {34, 35, 36, 41, 87, 566, 392}});
  // A second card of the same owner and contract, so a client can be tried with more than one card
  // while the contract's balance route stays single.
  d.Cards.push_back({"0067599080", "empresa", "9912208555", 74, {34, 35, 36, 41, 87, 566, 392}});
  const TPostalUnit agency{"Ag\xC3\xAAncia dos Correios", "BRASILIA", "DF"};
  const TPostalUnit sorting{"Unidade de Tratamento", "SAO PAULO", "SP"};
  const TPostalUnit delivery{"Unidade de Distribui\xC3\xA7\xC3\xA3o", "SAO PAULO", "SP"};
  // Fixes the dates in December 2026, so expectations do not depend on the day of the run.
  auto at = [](int day, int hour, int minute) { return EncodeDateTime({2026, 12, day, hour, minute, 0, 0}); };
  TPostalObject delivered("SX041538885BR");
  delivered.Expected = at(16, 0, 0);
  // Events are listed newest first, from the delivery on the 14th back to the posting on the 11th,
  // and are sent in this order.
  delivered.Events = {
      {"BDE", "01", at(14, 9, 12), "Objeto entregue ao destinat\xC3\xA1rio", "", delivery, std::nullopt},
      {"OEC", "01", at(14, 7, 40), "Objeto saiu para entrega ao destinat\xC3\xA1rio", "", delivery, std::nullopt},
      {"RO", "01", at(12, 22, 5), "Objeto em tr\xC3\xA2nsito - por favor aguarde", "", sorting, delivery},
      {"PO", "01", at(11, 16, 30), "Objeto postado", "", agency, std::nullopt},
  };
  TPostalObject posted("SX041538894BR");
  posted.Expected = at(17, 0, 0);
  posted.Events = {{"PO", "01", at(12, 11, 3), "Objeto postado", "", agency, std::nullopt}};
  d.Objects = {delivered, posted};
  // Belongs to the delivered object above and repeats the time of its delivery event.
  TPostalReceipt receipt("SX041538885BR");
  receipt.ImageBase64 = "iVBORw0KGgo=";
  receipt.Events = {{at(14, 9, 12), "SAO PAULO", "SP", "Objeto entregue ao destinat\xC3\xA1rio", "BDE", "1"}};
  d.Receipts.push_back(receipt);
  d.Addresses = {
      {"01310100", "SP", "S\xC3\xA3o Paulo", "Bela Vista", "Avenida Paulista", "de 612 a 1510 - lado par"},
      {"70040010", "DF", "Bras\xC3\xADlia", "Asa Norte", "SBN Quadra 1", ""},
      {"69999000", "AM", "Ipixuna", "Zona Rural", "Estrada do Juru\xC3\xA1", ""},
  };
  d.Products = {
      {"03220", "SEDEX CONTRATO AG", 19.90, 4.10, 1},
      {"03298", "PAC CONTRATO AG", 15.45, 2.20, 5},
      {"04162", "SEDEX CONTRATO AGENCIA", 21.30, 4.50, 1},
      {"04669", "PAC CONTRATO AGENCIA", 16.10, 2.35, 6},
  };
  // This postcode is also among the addresses: the address lookup finds it, while delivery time
  // and price refuse it as a destination.
  d.UnservedPostcodes = {"69999000"};
  return d;
}

namespace {
std::string UnitJson(const TPostalUnit& u) {
  return "{\"codSro\":\"00000000\",\"tipo\":" + JsonString(u.Type) + ",\"endereco\":{\"cidade\":" +
         JsonString(u.City) + ",\"uf\":" + JsonString(u.Uf) + "}}";
}

std::string ObjectJson(const TPostalObject& o) {
  // An object without events is sent in the short form, with a message instead of a history. Track
  // relies on this to report codes it does not know.
  if (o.Events.empty()) return "{\"codObjeto\":" + JsonString(o.Code) + ",\"mensagem\":" + JsonString(o.Message) + "}";
  std::string out = "{\"codObjeto\":" + JsonString(o.Code) + ",\"tipoPostal\":{\"sigla\":" + JsonString(o.Sigla) +
                    ",\"descricao\":" + JsonString(o.TypeDescription) + ",\"categoria\":\"SEDEX\"}" +
                    ",\"dtPrevista\":" + JsonString(PostalDateTime(o.Expected)) +
                    ",\"contrato\":\"9912208555\",\"largura\":20,\"comprimento\":30,\"altura\":10,\"peso\":5.32"
                    ",\"formato\":\"Pacote\",\"modalidade\":\"F\",\"valorDeclarado\":0.0,\"eventos\":[";
  for (size_t i = 0; i < o.Events.size(); ++i) {
    const TPostalEvent& e = o.Events[i];
    // The explicit std::string is needed because two plain literals cannot be joined with +.
    out += std::string(i ? "," : "") + "{\"codigo\":" + JsonString(e.Code) + ",\"tipo\":" + JsonString(e.Type) +
           ",\"dtHrCriado\":" + JsonString(PostalDateTime(e.When)) + ",\"descricao\":" + JsonString(e.Description);
    // Detail and units are left out when not set, rather than sent empty, so a client meets both
    // forms.
    if (!e.Detail.empty()) out += ",\"detalhe\":" + JsonString(e.Detail);
    if (e.Unit) out += ",\"unidade\":" + UnitJson(*e.Unit);
    if (e.Destination) out += ",\"unidadeDestino\":" + UnitJson(*e.Destination);
    out += "}";
  }
  return out + "]}";
}

// Two letters, nine digits, two letters.
bool LooksLikeObjectCode(std::string_view code) {
  // The length is checked first, which keeps the fixed indexes below within the text.
  if (code.size() != 13) return false;
  for (size_t i = 0; i < 13; ++i) {
    const bool digit = code[i] >= '0' && code[i] <= '9';
    const bool letter = (code[i] >= 'A' && code[i] <= 'Z') || (code[i] >= 'a' && code[i] <= 'z');
    // Indexes 0, 1, 11 and 12 must be letters, of either case, and 2 to 10 digits. The check digit
    // is not verified, only the shape.
    if ((i < 2 || i > 10) ? !letter : !digit) return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  // all_of is true for an empty range, so empty text is ruled out separately.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A postcode as the service takes it: eight digits, the hyphen allowed.
std::string PostcodeDigits(std::string cep) {
  // Only a hyphen after the fifth digit is taken out: "01310-100" becomes "01310100". Anything
  // that does not end up as eight digits gives an empty string, which callers treat as invalid.
  if (cep.size() == 9 && cep[5] == '-') cep.erase(5, 1);
  return cep.size() == 8 && AllDigits(cep) ? cep : std::string();
}

// A value of a raw query ("a=1&b=2"), percent escapes decoded.
std::string QueryValue(const std::string& query, const std::string& name) {
  size_t at = 0;
  // Goes from one '&' to the next. The last pair sets `end` to the query's size, so the following
  // `at` lies beyond it and the loop stops.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    // Comparing with the '=' included keeps "cep" from matching "cepOrigem=...". The first pair
    // with the name wins.
    if (pair.rfind(name + "=", 0) == 0) {
      std::string out;
      const std::string raw = pair.substr(name.size() + 1);
      for (size_t i = 0; i < raw.size(); ++i) {
        // "%2D" becomes "-"; the loop's own increment steps over the third character. A '%'
        // without two characters after it is kept as it is, and so is '+'.
        if (raw[i] == '%' && i + 2 < raw.size()) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return {};
}

// "106,25": how the service writes amounts.
std::string ServiceAmount(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  std::string out = text;
  // The decimal point becomes a comma, so the amount has to travel as a JSON string and not as a
  // number.
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// A member of a JSON object as text (a number as it is written), "" when absent.
std::string MemberText(const TJSONbase* object, const char* name) {
  const TJSONbase* m = object && object->GetKind() == jkObject ? object->GetField(name) : nullptr;
  // A JSON null counts as absent. Numbers and strings both come back as text, so a client may send
  // a code or weight either way.
  return m && m->GetKind() != jkNull ? VarToStr(m->GetValue()) : std::string();
}
}  // namespace

// `quantidade` is always the number of objects given, and an empty vector gives a valid reply with
// an empty list.
FakeReply PostalTrackingReply(const std::vector<TPostalObject>& objects, const std::string& result_key) {
  std::string body = "{\"versao\":\"1.0.0\",\"quantidade\":" + std::to_string(objects.size()) + ",\"objetos\":[";
  for (size_t i = 0; i < objects.size(); ++i) body += (i ? "," : "") + ObjectJson(objects[i]);
  // The name of this last member is the caller's choice, which lets a scenario change the key
  // under which the result type is sent.
  return FakeReply::Json(200, body + "]," + JsonString(result_key) + ":\"Todos\"}");
}

FakeReply PostalReceiptReply(const TPostalReceipt& receipt) {
  std::string body = "{\"codigo\":" + JsonString(receipt.Code) + ",\"mensagem\":" + JsonString(receipt.Message) +
                     ",\"imagemBase64\":" + JsonString(receipt.ImageBase64) + ",\"eventos\":[";
  for (size_t i = 0; i < receipt.Events.size(); ++i) {
    const TPostalReceiptEvent& e = receipt.Events[i];
    body += std::string(i ? "," : "") + "{\"dataEvento\":" + JsonString(PostalDateTime(e.When)) +
            ",\"municipio\":" + JsonString(e.City) + ",\"uf\":" + JsonString(e.Uf) +
            ",\"descricaoEvento\":" + JsonString(e.Description) + ",\"tipoEvento\":" + JsonString(e.Type) +
            ",\"statusEvento\":" + JsonString(e.Status) + "}";
  }
  return FakeReply::Json(200, body + "]}");
}

// In this format "nn" is the minutes, as "mm" already means the month, and the T is quoted to stay
// literal: "2026-12-14T09:12:00". The text carries no time zone.
std::string PostalDateTime(TDateTime t) { return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", t, '/', ':'); }

// The date is the real time from Now(), not the scenario's clock, so it differs from run to run.
FakeReply PostalError(int status, const std::string& message, const std::string& path, const std::string& method) {
  return FakeReply::Json(status, "{\"msgs\":[" + JsonString(message) + "],\"date\":" +
                                     JsonString(PostalDateTime(Now())) + ",\"method\":" + JsonString(method) +
                                     ",\"path\":" + JsonString(path) + "}");
}

// The body is empty, so a client has to go by the status alone.
FakeReply PostalRateLimited() { return FakeReply(429, ""); }

// An HTML body under an error status, for clients that would otherwise try to parse every error as
// JSON.
FakeReply PostalUnavailable() {
  return FakeReply(503, "<html><head><title>503 Service Unavailable</title></head><body>Service Unavailable</body></html>",
                   {{"Content-Type", kHtmlType}});
}

FakeReply PostalBadGateway() {
  return FakeReply(502, "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>",
                   {{"Content-Type", kHtmlType}});
}

// `mutex` guards the tokens, the counter, the last token, the tracked objects and the numbers of
// the label stock. The rest of `data` is set before the routes exist and is read without it, so it
// must not be changed afterwards.
struct TPostalScenario::State {
  TPostalScenarioData data;
  mutable std::mutex mutex;
  int issued = 0;
  std::string last;
  struct TIssuedToken {
    TDateTime expires;
    bool card = false;  // bound to a posting card
  };
  std::map<std::string, TIssuedToken> tokens;  // every token handed out

  // A scenario can supply its own clock, which lets a test move past a token's expiry without
  // waiting.
  TDateTime Clock() const { return data.Clock ? data.Clock() : Now(); }

  const TPostalAccount* Authenticate(const FakeRequest& r) const {
    // The expected header is built for each account and compared whole, so nothing received is
    // decoded. The scheme must be written exactly "Basic ". The result points into data.Accounts,
    // which stays unchanged.
    const std::string auth = r.Header("Authorization");
    for (const auto& a : data.Accounts)
      if (auth == "Basic " + Base64Encode(a.User + ":" + a.Password)) return &a;
    return nullptr;
  }

  FakeReply Issue(const TPostalAccount& account, const TPostalCard* card) {
    std::string token;
    {
      // The counter goes into the token's text, so each token is different even for the same
      // account. The mutex is released before the clock is asked below.
      std::lock_guard lock(mutex);
      ++issued;
      token = "eyJhbGciOiJSUzI1NiJ9." + Base64Encode("{\"sub\":\"" + account.User + "\",\"n\":" +
                                                      std::to_string(issued) + "}") +
              ".c2lnbmF0dXJl" + std::to_string(issued);
      last = token;
    }
    const TDateTime now = Clock();
    // TDateTime counts in days, so minutes are divided by 1440: 60 minutes are 1/24 of a day.
    const TDateTime expires(now.Value + data.TokenLifetimeMinutes / 1440.0);
    {
      std::lock_guard lock(mutex);
      // This entry is what makes the token valid: BearerValid looks the whole text up here and
      // does not parse it. Whether a card was given decides which routes it opens.
      tokens[token] = {expires, card != nullptr};
    }
    std::string body = "{\"ambiente\":\"PRODUCAO\",\"id\":" + JsonString(account.User) +
                       ",\"ip\":\"127.0.0.1\",\"perfil\":\"PJ\",\"cnpj\":" + JsonString(account.Cnpj);
    if (card) {
      // The same numbers are sent in two shapes: [34,35] and [{"api":34},{"api":35}].
      std::string api, apis;
      for (size_t i = 0; i < card->Apis.size(); ++i) {
        api += (i ? "," : "") + std::to_string(card->Apis[i]);
        apis += std::string(i ? "," : "") + "{\"api\":" + std::to_string(card->Apis[i]) + "}";
      }
      body += ",\"cartaoPostagem\":{\"contrato\":" + JsonString(card->Contract) + ",\"numero\":" +
              JsonString(card->Number) + ",\"dr\":" + std::to_string(card->Dr) + ",\"api\":[" + api +
              "],\"apis\":[" + apis + "]}";
    }
    // The service writes its own local time, and its zone apart.
    const TDateTime issued_there(LocalToUtc(now).Value + data.ZoneOffsetMinutes / 1440.0);
    // Same lifetime as the expiry stored above, but written in the service's zone. With an offset
    // of -180, an issue at 13:15 UTC is written as 10:15 and the lifetime is added to that.
    const TDateTime expires_there(issued_there.Value + data.TokenLifetimeMinutes / 1440.0);
    // The sign is printed apart, so the division needs the absolute value: -180 gives "-03:00".
    // With a negative number, the hours and minutes would each bring a minus of their own.
    const int zone = data.ZoneOffsetMinutes < 0 ? -data.ZoneOffsetMinutes : data.ZoneOffsetMinutes;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", data.ZoneOffsetMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    body += ",\"emissao\":" + JsonString(PostalDateTime(issued_there)) + ",\"expiraEm\":" +
            JsonString(PostalDateTime(expires_there)) + ",\"zoneOffset\":" + JsonString(offset) +
            ",\"token\":" + JsonString(token) + "}";
    return FakeReply::Json(201, body);
  }

  // The token is not bound to a card, so it opens tracking but is refused where a card token is
  // demanded.
  FakeReply UserToken(const FakeRequest& r) {
    const TPostalAccount* account = Authenticate(r);
    if (!account) return PostalError(401, "GTW-001: Usu\xC3\xA1rio ou senha inv\xC3\xA1lidos.", r.path);
    return Issue(*account, nullptr);
  }

  // Checks in a fixed order: credentials (401), body (400), then the card, which is either someone
  // else's (403) or unknown (404).
  FakeReply CardToken(const FakeRequest& r) {
    const TPostalAccount* account = Authenticate(r);
    if (!account) return PostalError(401, "GTW-001: Usu\xC3\xA1rio ou senha inv\xC3\xA1lidos.", r.path);
    std::string number;
    try {
      auto root = ParseJSON(Utf8ToCp1252(r.body));
      const TJSONbase* n = root && root->GetKind() == jkObject ? root->GetField("numero") : nullptr;
      // The number must be a JSON string, as it has leading zeros ("0067599079"). Throwing here
      // leads to the same 400 as a body that cannot be parsed.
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

  // A bearer token this service handed out and that has not expired; a
  // posting-card token when `card_only`.
  bool BearerValid(const FakeRequest& r, bool card_only = false) const {
    const std::string auth = r.Header("Authorization");
    // The prefix has 7 characters, which is why the token starts at index 7 below.
    if (auth.rfind("Bearer ", 0) != 0) return false;
    // The mutex is held while Clock() runs, so a scenario's clock must not call methods that take
    // it, such as LastToken. Callers must not hold the mutex either, as it is not recursive.
    std::lock_guard lock(mutex);
    auto it = tokens.find(auth.substr(7));
    // The token stops being valid at the exact moment of expiry. Expired entries stay in the map
    // and simply fail this comparison.
    return it != tokens.end() && Clock() < it->second.expires && (it->second.card || !card_only);
  }
  static FakeReply Unauthorized(const FakeRequest& r) {
    // Shared by GET and POST routes, so the method is taken from the request.
    return PostalError(401, "GTW-008: Token n\xC3\xA3o v\xC3\xA1lido para este ambiente.", r.path, r.method);
  }

  FakeReply LabelRange(const FakeRequest& r) {
    // Must come before the lock further down, because BearerValid takes the same mutex.
    if (!BearerValid(r, true)) return Unauthorized(r);
    std::string code;
    int64_t quantity = 0;
    try {
      auto root = ParseJSON(Utf8ToCp1252(r.body));
      const TJSONbase* c = root && root->GetKind() == jkObject ? root->GetField("codigoServico") : nullptr;
      const TJSONbase* q = root && root->GetKind() == jkObject ? root->GetField("quantidade") : nullptr;
      // Here the kinds are strict: the service code has to be a string and the quantity an
      // integer, so "10" in quotes is refused.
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
    // An empty prefix means that the stock has none for this service code.
    if (prefix.empty())
      return PostalError(404, "CON-011: Servi\xC3\xA7o " + code + " n\xC3\xA3o est\xC3\xA1 no cart\xC3\xA3o de postagem.",
                         r.path);
    // The check and the update happen under one lock, so simultaneous requests get ranges that do
    // not overlap.
    std::lock_guard lock(mutex);
    TPostalLabelStock& stock = data.Labels;
    // Tested before anything changes, so a refusal leaves the stock as it was. A request that
    // reaches the maximum exactly is still granted.
    if (stock.RequestedThisMonth + quantity > stock.MonthlyMaximum)
      return PostalError(400, "RTL-081: Saldo insuficiente de etiquetas para o contrato.", r.path);
    const int64_t first = stock.NextNumber;
    // Both ends of the range belong to it: from 4153888, a quantity of 2 gives "04153888" to
    // "04153889", and the next request starts at 4153890.
    stock.NextNumber += quantity;
    stock.RequestedThisMonth += static_cast<int>(quantity);
    char digits[2][24];
    std::snprintf(digits[0], sizeof digits[0], "%08lld", static_cast<long long>(first));
    std::snprintf(digits[1], sizeof digits[1], "%08lld", static_cast<long long>(first + quantity - 1));
    // There is at least one card here, because the card token that passed the check was issued for
    // one.
    const TPostalCard& card = data.Cards.front();
    return FakeReply::Json(201, "{\"tipoPostal\":" + JsonString(prefix) + ",\"nuEtiquetaInicial\":" +
                                    JsonString(digits[0]) + ",\"nuEtiquetaFinal\":" + JsonString(digits[1]) +
                                    ",\"numeroContrato\":" + JsonString(card.Contract) +
                                    ",\"numeroCartaoPostagem\":" + JsonString(card.Number) +
                                    ",\"dataHoraSolicitacao\":" + JsonString(PostalDateTime(Clock())) + "}");
  }

  // The contract is not looked at here: the constructor registers a route only for contracts that
  // the cards have.
  FakeReply LabelBalance(const FakeRequest& r) {
    if (!BearerValid(r, true)) return Unauthorized(r);
    std::lock_guard lock(mutex);
    const TPostalLabelStock& stock = data.Labels;
    // Tolerance and AveragePostings are put in without quotes, so their texts must be valid JSON
    // numbers.
    return FakeReply::Json(200, "{\"qtdMaximaEtiqueta\":" + std::to_string(stock.MonthlyMaximum) +
                                    ",\"qtdSolicitadaMesCorrente\":" + std::to_string(stock.RequestedThisMonth) +
                                    ",\"saldoMesCorrente\":" +
                                    std::to_string(stock.MonthlyMaximum - stock.RequestedThisMonth) +
                                    ",\"percentualTolerancia\":" + stock.Tolerance +
                                    ",\"mediaPostagens\":" + stock.AveragePostings + "}");
  }


  // Gives null for an unknown code, which callers turn into a refusal. The pointer leads into
  // data.Products and must not be freed.
  const TPostalProduct* Product(const std::string& code) const {
    for (const auto& p : data.Products)
      if (p.Code == code) return &p;
    return nullptr;
  }
  // Every postcode counts as served unless it is listed. The comparison is exact, so the hyphen
  // must be removed first with PostcodeDigits.
  bool Served(const std::string& cep) const {
    return std::find(data.UnservedPostcodes.begin(), data.UnservedPostcodes.end(), cep) == data.UnservedPostcodes.end();
  }

  FakeReply Address(const FakeRequest& r) const {
    if (!BearerValid(r, true)) return Unauthorized(r);
    // The postcode is the last part of the path. A path ending in '/' gives an empty one and thus
    // a 400.
    const std::string cep = PostcodeDigits(r.path.substr(r.path.rfind('/') + 1));
    if (cep.empty()) return PostalError(400, "CEP-001: CEP inv\xC3\xA1lido.", r.path, "GET");
    for (const auto& a : data.Addresses)
      if (a.Cep == cep)
        return FakeReply::Json(200, "{\"cep\":" + JsonString(a.Cep) + ",\"uf\":" + JsonString(a.Uf) +
                                        ",\"numeroLocalidade\":7107,\"localidade\":" + JsonString(a.City) +
                                        ",\"logradouro\":" + JsonString(a.Street) + ",\"complemento\":" +
                                        JsonString(a.Complement) + ",\"bairro\":" + JsonString(a.District) +
                                        ",\"tipoCEP\":2,\"lado\":\"P\"}");
    return PostalError(404, "CEP-002: CEP " + cep + " n\xC3\xA3o encontrado.", r.path, "GET");
  }

  // One delivery-time item, or the refusal of the request.
  std::optional<FakeReply> DeliveryTime(const std::string& code, const std::string& origin,
                                        const std::string& destination, const std::string& request,
                                        const FakeRequest& r, std::string& item) const {
    // The product is checked first, then both postcodes, then the destination's coverage. The
    // origin only needs a valid form. `item` is written only when nothing is refused.
    const TPostalProduct* p = Product(code);
    if (!p) return PostalError(400, "PRZ-001: Produto " + code + " inv\xC3\xA1lido.", r.path, r.method);
    if (PostcodeDigits(origin).empty() || PostcodeDigits(destination).empty())
      return PostalError(400, "PRZ-002: CEP inv\xC3\xA1lido.", r.path, r.method);
    if (!Served(PostcodeDigits(destination)))
      return PostalError(400, "PRZ-012: CEP de destino " + destination + " fora da \xC3\xA1rea de atendimento.",
                         r.path, r.method);
    // Adds calendar days, weekends included. The time of day is then replaced by a fixed one: 5
    // days from 2026-12-14 10:15 give "2026-12-19T23:59:00".
    const TDateTime due(Clock().Value + p->Days);
    // The request number is left out when empty, as it is for the single query, which has none.
    item = "{\"coProduto\":" + JsonString(code) + (request.empty() ? "" : ",\"nuRequisicao\":" + JsonString(request)) +
           ",\"prazoEntrega\":" + std::to_string(p->Days) + ",\"dataMaxima\":" +
           JsonString(FormatDateTime("yyyy-mm-dd\"T\"23:59:00", due, '/', ':')) +
           ",\"entregaDomiciliar\":\"S\",\"entregaSabado\":\"S\"}";
    return std::nullopt;
  }

  FakeReply DeliveryTimeSingle(const FakeRequest& r) const {
    if (!BearerValid(r, true)) return Unauthorized(r);
    std::string item;
    // The product code comes from the end of the path and the postcodes from the query.
    if (auto refusal = DeliveryTime(r.path.substr(r.path.rfind('/') + 1), QueryValue(r.query, "cepOrigem"),
                                    QueryValue(r.query, "cepDestino"), "", r, item))
      return *refusal;
    return FakeReply::Json(200, item);
  }

  // The items of a batch body's list, or nothing when the body is not a batch.
  static std::unique_ptr<TJSONarray> BatchItems(const FakeRequest& r, const char* list, const TJSONbase*& items) {
    // `items` points into the tree that the returned root owns, so the caller must keep the root
    // for as long as it reads the items. After a null return `items` must not be used.
    std::unique_ptr<TJSONarray> root = TryParseJSON(Utf8ToCp1252(r.body));
    items = root && root->GetKind() == jkObject ? root->GetField(list) : nullptr;
    // An empty list is refused like a malformed body, so callers have at least one item.
    if (!items || items->GetKind() != jkList || items->GetCount() == 0) return nullptr;
    return root;
  }

  FakeReply DeliveryTimeBatch(const FakeRequest& r) const {
    if (!BearerValid(r, true)) return Unauthorized(r);
    const TJSONbase* items = nullptr;
    auto root = BatchItems(r, "parametrosPrazo", items);
    if (!root) return PostalError(400, "Corpo da requisi\xC3\xA7\xC3\xA3o inv\xC3\xA1lido.", r.path);
    std::string out = "[";
    for (int i = 0; i < items->GetCount(); ++i) {
      const TJSONbase* p = items->GetItem(i);
      std::string item;
      // One refused item refuses the whole batch, and the items already built are dropped.
      if (auto refusal = DeliveryTime(MemberText(p, "coProduto"), MemberText(p, "cepOrigem"),
                                      MemberText(p, "cepDestino"), MemberText(p, "nuRequisicao"), r, item))
        return *refusal;
      out += (i ? "," : "") + item;
    }
    return FakeReply::Json(200, out + "]");
  }

  // Prices the items in order. As with delivery times, the first item that fails decides the reply
  // for the whole batch.
  FakeReply PriceBatch(const FakeRequest& r) const {
    if (!BearerValid(r, true)) return Unauthorized(r);
    const TJSONbase* items = nullptr;
    auto root = BatchItems(r, "parametrosProduto", items);
    if (!root) return PostalError(400, "Corpo da requisi\xC3\xA7\xC3\xA3o inv\xC3\xA1lido.", r.path);
    std::string out = "[";
    for (int i = 0; i < items->GetCount(); ++i) {
      const TJSONbase* p = items->GetItem(i);
      const std::string code = MemberText(p, "coProduto");
      const TPostalProduct* product = Product(code);
      // Also stops items that are not objects: MemberText gives them an empty code. The direct
      // GetField call further down depends on this.
      if (!product) return PostalError(400, "PRC-001: Produto " + code + " inv\xC3\xA1lido.", r.path);
      const std::string destination = PostcodeDigits(MemberText(p, "cepDestino"));
      if (PostcodeDigits(MemberText(p, "cepOrigem")).empty() || destination.empty())
        return PostalError(400, "PRC-002: CEP inv\xC3\xA1lido.", r.path);
      if (!Served(destination))
        return PostalError(400, "PRC-012: CEP de destino " + destination + " fora da \xC3\xA1rea de atendimento.",
                           r.path);
      // atof gives 0 for missing or non-numeric text, so such a weight is refused below. The
      // negated comparison also catches a value that is not a number.
      const double grams = std::atof(MemberText(p, "psObjeto").c_str());
      if (!(grams > 0)) return PostalError(400, "PRC-003: Peso do objeto inv\xC3\xA1lido.", r.path);
      double extras = 0;
      // Without a declared value this is 0, and the share charged for it below is 0 as well.
      const double declared = std::atof(MemberText(p, "vlDeclarado").c_str());
      if (const TJSONbase* services = p->GetField("servicosAdicionais"); services && services->GetKind() == jkList)
        for (int k = 0; k < services->GetCount(); ++k) {
          const std::string s = MemberText(services->GetItem(k), "coServAdicional");
          // One percent of the declared value: 200.00 adds 2.00. Services add up, and codes not
          // named here cost nothing.
          if (s == "019" || s == "064") extras += declared * 0.01;
          if (s == "001") extras += 7.35;
          if (s == "002") extras += 8.50;
        }
      // Each started kilogram is charged in full, on top of the base. With a base of 19.90 and
      // 4.10 per kilogram, 1200 g count as 2 kg: 19.90 + 8.20 = 28.10. Exactly 1000 g count as 1
      // kg.
      const double base = product->Base + product->PerKilogram * std::ceil(grams / 1000.0);
      // pcBase leaves the extras out and pcFinal includes them. The weight is sent in whole grams,
      // with any fraction cut off.
      out += std::string(i ? "," : "") + "{\"coProduto\":" + JsonString(code) + ",\"nuRequisicao\":" +
             JsonString(MemberText(p, "nuRequisicao")) + ",\"pcBase\":" + JsonString(ServiceAmount(base)) +
             ",\"peAdValorem\":\"0,0100\",\"psCobrado\":" + JsonString(std::to_string(static_cast<long long>(grams))) +
             ",\"inPesoCubico\":\"N\",\"pcFinal\":" + JsonString(ServiceAmount(base + extras)) + "}";
    }
    return FakeReply::Json(200, out + "]");
  }

  FakeReply ContractServices(const FakeRequest& r) const {
    if (!BearerValid(r, true)) return Unauthorized(r);
    // /meucontrato/v1/empresas/{cnpj}/contratos/{contrato}/servicos
    std::vector<std::string> parts;
    // Starts at 1 to skip the leading slash. A slash at the end adds an empty part, so such a path
    // fails the count of 7 below.
    for (size_t at = 1; at <= r.path.size();) {
      size_t end = r.path.find('/', at);
      if (end == std::string::npos) end = r.path.size();
      parts.push_back(r.path.substr(at, end - at));
      at = end + 1;
    }
    // The route's wildcard lets other paths under the same start through, so the fixed words are
    // checked here. Part 3 is the company and part 5 the contract.
    if (parts.size() != 7 || parts[4] != "contratos" || parts[6] != "servicos")
      return PostalError(404, "Recurso n\xC3\xA3o encontrado.", r.path, "GET");
    // Company and contract must belong together: an account with this CNPJ has to own a card of
    // this contract. The token's own account is not compared.
    bool known = false;
    for (const auto& a : data.Accounts)
      for (const auto& c : data.Cards)
        if (a.Cnpj == parts[3] && c.Owner == a.User && c.Contract == parts[5]) known = true;
    if (!known)
      return PostalError(404, "CON-001: Contrato " + parts[5] + " n\xC3\xA3o encontrado para a empresa " + parts[3] + ".",
                         r.path, "GET");
    std::string out = "{\"itens\":[";
    // The same products are listed for each known contract, all on one page, so the page figures
    // below equal their number.
    for (size_t i = 0; i < data.Products.size(); ++i)
      out += std::string(i ? "," : "") + "{\"codigo\":" + JsonString(data.Products[i].Code) + ",\"descricao\":" +
             JsonString(data.Products[i].Description) + ",\"coSegmento\":\"2\",\"descSegmento\":\"ENCOMENDA\"}";
    return FakeReply::Json(200, out + "],\"page\":{\"size\":" + std::to_string(data.Products.size()) +
                                    ",\"numberElements\":" + std::to_string(data.Products.size()) +
                                    ",\"totalPages\":1,\"number\":0,\"count\":" +
                                    std::to_string(data.Products.size()) +
                                    ",\"next\":false,\"previous\":false,\"first\":true,\"last\":true}}");
  }

  FakeReply Track(const FakeRequest& r) const {
    // Any live token will do here, with or without a card. The check takes the mutex itself and
    // must therefore finish before the lock below.
    if (!BearerValid(r)) return Unauthorized(r);
    const std::string code = r.path.substr(r.path.rfind('/') + 1);
    std::lock_guard lock(mutex);  // objects are added while the service runs
    for (const auto& o : data.Objects)
      if (o.Code == code) return PostalTrackingReply({o}, data.ResultKey);
    // An unknown code is not an HTTP error: it is answered with 200 and an object without events,
    // which carries a message. A malformed code only changes that message.
    TPostalObject unknown(code);
    if (!LooksLikeObjectCode(code)) unknown.Message = "SRO-019: Objeto inv\xC3\xA1lido";
    return PostalTrackingReply({unknown}, data.ResultKey);
  }

  FakeReply Receipt(const FakeRequest& r) const {
    // This route takes the account's Basic credentials on each call, not a token.
    if (!Authenticate(r)) return PostalError(401, "GTW-001: Usu\xC3\xA1rio ou senha inv\xC3\xA1lidos.", r.path);
    std::string code;
    try {
      auto root = ParseJSON(Utf8ToCp1252(r.body));
      const TJSONbase* list = root && root->GetKind() == jkObject ? root->GetField("objetos") : nullptr;
      // Takes exactly one code per call, as a string in the list. None, or more than one, is a
      // 400.
      if (!list || list->GetKind() != jkList || list->GetCount() != 1 || list->GetItem(0)->GetKind() != jkString)
        throw Exception("objetos");
      code = VarToStr(list->GetItem(0)->GetValue());
    } catch (const std::exception&) {
      return PostalError(400, "Corpo da requisi\xC3\xA7\xC3\xA3o inv\xC3\xA1lido.", r.path);
    }
    for (const auto& receipt : data.Receipts)
      if (receipt.Code == code) return PostalReceiptReply(receipt);
    return PostalError(404, "AR-001: AR eletr\xC3\xB4nico n\xC3\xA3o localizado para o objeto " + code + ".", r.path);
  }
};

// The data is moved in before the first route is added, because a request may arrive at once. The
// handlers share ownership of the state, so it outlives this object if need be.
TPostalScenario::TPostalScenario(FakePostal& fake, TPostalScenarioData data) : state_(std::make_shared<State>()) {
  state_->data = std::move(data);
  std::shared_ptr<State> s = state_;
  fake.On("POST", "/token/v1/autentica", [s](const FakeRequest& r) { return s->UserToken(r); });
  fake.On("POST", "/token/v1/autentica/cartaopostagem", [s](const FakeRequest& r) { return s->CardToken(r); });
  fake.On("POST", "/prepostagem/v1/prepostagens/rotulo/range", [s](const FakeRequest& r) { return s->LabelRange(r); });
  std::vector<std::string> contracts;
  for (const auto& card : s->data.Cards)
    if (std::find(contracts.begin(), contracts.end(), card.Contract) == contracts.end()) {
      // Cards can share a contract, as the two default ones do, so each contract gets its route
      // only once.
      contracts.push_back(card.Contract);
      fake.On("GET", "/prepostagem/v1/prepostagens/rotulo/" + card.Contract + "/saldo",
              [s](const FakeRequest& r) { return s->LabelBalance(r); });
    }
  fake.On("GET", "/cep/v2/enderecos/*", [s](const FakeRequest& r) { return s->Address(r); });
  fake.On("GET", "/prazo/v1/nacional/*", [s](const FakeRequest& r) { return s->DeliveryTimeSingle(r); });
  fake.On("POST", "/prazo/v1/nacional", [s](const FakeRequest& r) { return s->DeliveryTimeBatch(r); });
  fake.On("POST", "/preco/v1/nacional", [s](const FakeRequest& r) { return s->PriceBatch(r); });
  fake.On("GET", "/meucontrato/v1/empresas/*", [s](const FakeRequest& r) { return s->ContractServices(r); });
  fake.On("GET", "/srorastro/v1/objetos/*", [s](const FakeRequest& r) { return s->Track(r); });
  fake.On("POST", "/areletronico/v1/ars/eventos", [s](const FakeRequest& r) { return s->Receipt(r); });
}

// Counts user and card tokens together, expired ones included, so a test can tell whether a client
// reused its token.
int TPostalScenario::TokensIssued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

void TPostalScenario::AddObject(TPostalObject object) {
  std::lock_guard lock(state_->mutex);
  auto& objects = state_->data.Objects;
  // An object with the same code is replaced, not joined by a second one. Track stops at the first
  // match and would otherwise keep answering with the old one.
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [&](const TPostalObject& o) { return o.Code == object.Code; }),
                objects.end());
  objects.push_back(std::move(object));
}

// Builds the state right after posting: a single posting event at `when`, and delivery expected
// three days later. The code should carry its check digit, since Track compares it in full.
TPostalObject PostedObject(const std::string& code, TDateTime when) {
  TPostalObject posted(code);
  // The type letters are the first two of the code, "SX" for "SX041538885BR".
  posted.Sigla = code.substr(0, 2);
  posted.Expected = TDateTime(when.Value + 3);
  posted.Events = {{"PO", "01", when, "Objeto postado", "", TPostalUnit{"Ag\xC3\xAAncia dos Correios", "PORTO ALEGRE", "RS"},
                    std::nullopt}};
  return posted;
}

// Empty until the first token has been issued. Holds the latest one of either kind.
std::string TPostalScenario::LastToken() const {
  std::lock_guard lock(state_->mutex);
  return state_->last;
}

// Asks for a card token, so the pre-postings built on this scenario refuse a plain user token.
bool TPostalScenario::AcceptsBearer(const FakeRequest& request) const { return state_->BearerValid(request, true); }

// Makes the file's own JSON writer available to other fakes, so that their replies are escaped
// alike.
std::string PostalJsonString(std::string_view utf8) { return JsonString(utf8); }
