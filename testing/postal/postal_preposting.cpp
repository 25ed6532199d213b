/*
 * Keeps pre-postings in memory and serves their creation and listing as JSON over two routes. Both
 * handlers first ask the scenario whether the Bearer token is acceptable, except that a scripted
 * refusal comes before that check. A POST records its body, is validated, gets a label if it
 * brought none, and is stored; a GET filters what is stored. One mutex guards the stored items,
 * recorded bodies, refusals and counters, and the scenario must stay alive as long as requests are
 * served.
 */
#include "testing/postal/postal_preposting.h"

#include <cstdio>
#include <string_view>

#include "gf_correios_api/json/JSON.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"

namespace {
// Uses the scenario's JSON writer, so both fakes escape text the same way.
std::string JsonText(std::string_view utf8) { return PostalJsonString(utf8); }

// A member's text (UTF-8), empty when absent or not a string.
std::string Member(const TJSONbase* object, std::string_view name) {
  // A null object or one of another kind is allowed, so callers can pass the result of a failed
  // lookup straight on.
  const TJSONbase* m = object && object->GetKind() == jkObject ? object->GetField(name) : nullptr;
  if (!m || m->GetKind() != jkString) return {};
  // The bodies are converted to CP1252 before parsing, so the text is turned back into UTF-8 here.
  return Cp1252ToUtf8(VarToStr(m->GetValue()));
}

// The label's check digit (weights 8 6 4 2 3 5 9 7, modulo 11).
int CheckDigit(const std::string& eight) {
  // Takes exactly eight ASCII digits. For "10000001" the sum is 8 + 7 = 15, the rest 4 and the
  // digit 11 - 4 = 7.
  static const int kWeights[8] = {8, 6, 4, 2, 3, 5, 9, 7};
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += (eight[i] - '0') * kWeights[i];
  const int rest = sum % 11;
  // A rest of 0 or 1 would give 11 or 10, which is not one digit, so 5 and 0 stand in for them.
  // For "10000002" the sum is 22, the rest 0 and the digit 5.
  return rest == 0 ? 5 : rest == 1 ? 0 : 11 - rest;
}

std::string ItemJson(const TPostalPrePosting& p) {
  return "{\"id\":" + JsonText(p.Id) + ",\"codigoObjeto\":" + JsonText(p.ObjectCode) +
         ",\"numeroNotaFiscal\":" + JsonText(p.InvoiceNumber) + ",\"chaveNFe\":" + JsonText(p.InvoiceKey) +
         ",\"codigoServico\":" + JsonText(p.ServiceCode) + ",\"numeroCartaoPostagem\":" + JsonText(p.Card) +
         ",\"statusAtual\":" + std::to_string(p.Status) + ",\"descStatusAtual\":\"Pr\xC3\xA9-postado\"" +
         ",\"destinatario\":{\"nome\":" + JsonText(p.RecipientName) + ",\"cpfCnpj\":" +
         JsonText(p.RecipientDocument) + "}}";
}
}  // namespace

struct TPostalPreposting::State {
  // Borrowed, not owned: the handlers keep this state alive, but not the scenario it points to.
  const TPostalScenario* scenario = nullptr;
  mutable std::mutex mutex;
  std::vector<TPostalPrePosting> held;
  std::vector<std::string> bodies;
  std::vector<std::pair<int, FakeReply>> refusals;  // POSTs still to come, and their answer
  long long next_label = 10000001;
  int next_id = 1;

  FakeReply Post(const FakeRequest& r) {
    {
      // This lock ends with the block, so the token check and the parsing run without it. The body
      // is recorded first and therefore shows up in Bodies even when the POST is refused.
      std::lock_guard lock(mutex);
      bodies.push_back(r.body);
      // All the counts go down before one is compared with zero, so a refusal set with 1 hits the
      // very next POST. If several fall due together, the one added first answers.
      for (auto& refusal : refusals) --refusal.first;
      for (auto it = refusals.begin(); it != refusals.end(); ++it)
        if (it->first == 0) {
          // Moved out before erase destroys the entry that holds it.
          FakeReply refusal = std::move(it->second);
          refusals.erase(it);
          return refusal;
        }
    }
    if (!scenario->AcceptsBearer(r))
      return PostalError(401, "GTW-008: Token n\xC3\xA3o v\xC3\xA1lido para este ambiente.", r.path);
    std::unique_ptr<TJSONarray> root;
    try {
      root = ParseJSON(Utf8ToCp1252(r.body));
    } catch (const std::exception&) {
      // Not JSON: answered below as a body without the members the service demands.
    }
    // Stays null for anything but a JSON object. Member then gives empty texts, and the check
    // below answers 400.
    const TJSONbase* body = root && root->GetKind() == jkObject ? root.get() : nullptr;
    const TJSONbase* recipient = body ? body->GetField("destinatario") : nullptr;
    TPostalPrePosting p;
    p.ServiceCode = Member(body, "codigoServico");
    p.Card = Member(body, "numeroCartaoPostagem");
    p.InvoiceNumber = Member(body, "numeroNotaFiscal");
    p.InvoiceKey = Member(body, "chaveNFe");
    p.RecipientName = Member(recipient, "nome");
    p.RecipientDocument = Member(recipient, "cpfCnpj");
    p.ObjectCode = Member(body, "codigoObjeto");
    if (!body || p.ServiceCode.empty() || p.Card.empty() || p.RecipientName.empty())
      return PostalError(400, "PPN-001: Dados da pr\xC3\xA9-postagem inv\xC3\xA1lidos.", r.path);
    // Held from the duplicate check to the push_back, so two simultaneous POSTs with the same
    // object number cannot both be stored.
    std::lock_guard lock(mutex);
    if (!p.ObjectCode.empty())
      for (const auto& h : held)
        if (h.ObjectCode == p.ObjectCode)
          return PostalError(400, "PPN-234: J\xC3\xA1 existe pr\xC3\xA9-postagem para o objeto " + p.ObjectCode + ".",
                             r.path);
    if (p.ObjectCode.empty()) {
      // The first label made is "SZ100000017BR": number 10000001 with check digit 7.
      const std::string eight = std::to_string(next_label++).substr(0, 8);
      p.ObjectCode = "SZ" + eight + std::to_string(CheckDigit(eight)) + "BR";
    }
    char id[32];
    // Pads the number with zeros to 22 digits, so an id has 24 characters and fits the buffer with
    // its terminator.
    std::snprintf(id, sizeof id, "PR%022d", next_id++);
    p.Id = id;
    held.push_back(p);
    return FakeReply::Json(201, "{\"id\":" + JsonText(p.Id) + ",\"codigoObjeto\":" + JsonText(p.ObjectCode) +
                                    ",\"statusAtual\":1,\"descStatusAtual\":\"Pr\xC3\xA9-postado\",\"dataHora\":" +
                                    JsonText(PostalDateTime(Now()) + ".1234567") + "}");
  }

  FakeReply List(const FakeRequest& r) const {
    if (!scenario->AcceptsBearer(r))
      return PostalError(401, "GTW-008: Token n\xC3\xA3o v\xC3\xA1lido para este ambiente.", r.path, "GET");
    // Splits at the first '=' and takes the whole rest as the value, undecoded, so a query carries
    // a single filter. An unknown filter name matches nothing and gives an empty list, not an
    // error.
    const size_t eq = r.query.find('=');
    if (eq == std::string::npos) return PostalError(400, "PPN-002: Informe um filtro da consulta.", r.path, "GET");
    const std::string key = r.query.substr(0, eq), value = r.query.substr(eq + 1);
    std::string items;
    int count = 0;
    std::lock_guard lock(mutex);
    for (const auto& p : held) {
      const bool match = key == "id"             ? p.Id == value
                         : key == "codigoObjeto" ? p.ObjectCode == value
                         : key == "status"       ? value == "PREPOSTADO" && p.Status == 1
                                                 : false;
      if (!match) continue;
      items += (count++ ? "," : "") + ItemJson(p);
    }
    const std::string n = std::to_string(count);
    return FakeReply::Json(200, "{\"itens\":[" + items + "],\"page\":{\"size\":50,\"numberElements\":" + n +
                                    ",\"totalPages\":1,\"number\":0,\"count\":" + n +
                                    ",\"next\":false,\"previous\":false,\"first\":true,\"last\":true}}");
  }
};

TPostalPreposting::TPostalPreposting(FakePostal& fake, const TPostalScenario& scenario)
    : state_(std::make_shared<State>()) {
  // The scenario is set before the routes are added, since a handler uses it as soon as a request
  // arrives.
  state_->scenario = &scenario;
  std::shared_ptr<State> s = state_;
  fake.On("POST", "/prepostagem/v1/prepostagens", [s](const FakeRequest& r) { return s->Post(r); });
  fake.On("GET", "/prepostagem/v2/prepostagens", [s](const FakeRequest& r) { return s->List(r); });
}

// Stored as given: neither a duplicate object number nor missing fields are checked here.
void TPostalPreposting::Add(TPostalPrePosting p) {
  std::lock_guard lock(state_->mutex);
  state_->held.push_back(std::move(p));
}

// Counts from the moment of the call, and `n` must be at least 1, because Post lowers it before
// testing for zero.
void TPostalPreposting::RefuseNth(int n, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->refusals.emplace_back(n, std::move(reply));
}

std::vector<TPostalPrePosting> TPostalPreposting::PrePostings() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

std::vector<std::string> TPostalPreposting::Bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}
