// The fake REST service answers in the real service's shapes: each reply the
// handlers read is checked member by member (names, nesting, JSON kinds, the
// forms of numbers, codes and times) against what the team's protocol notes
// record of the live service. Every member name checked here must be one the
// notes name, so the fake cannot drift into a shape of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/JSON.h"
#include "platform/http/http_connection.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"
#include "testing/postal/fake_postal.h"
#include "testing/postal/postal_preposting.h"
#include "testing/postal/postal_scenario.h"

namespace {
// ORV_SHARED_DIR has to expand to a string literal, because the path is built by literal
// concatenation at compile time.
const std::string kNotes = ORV_SHARED_DIR "/notes/postal-protocol.md";

// One finished request. json stays null when the body is empty or does not parse, so callers must
// expect a null Root(). The pointer from Root() is borrowed and dies with the exchange, so keep
// the exchange in a variable while reading its nodes.
struct TExchange {
  int status = 0;
  std::string body;  // UTF-8
  std::unique_ptr<TJSONarray> json;
  const TJSONbase* Root() const { return json.get(); }
};

// Gives each test its own fake service, reached over real HTTP on the loopback address, and the
// helpers that compare replies with the notes. The helpers accept null nodes, so a missing outer
// member shows up as failed expectations on the inner ones and not as a crash.
class FakeRestContract : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test touches the null fake_
    // when the notes are absent.
    if (!std::filesystem::exists(kNotes)) GTEST_SKIP() << "no " << kNotes << " (shared folder absent)";
    std::ifstream in(kNotes, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    notes_ = s.str();
    // Keeps loopback requests away from a proxy set in the environment. The variable is
    // process-wide and replaces an earlier value.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    fake_ = std::make_unique<FakePostal>();
    scenario_ = std::make_unique<TPostalScenario>(*fake_, DefaultPostalScenario());
    preposting_ = std::make_unique<TPostalPreposting>(*fake_, *scenario_);
  }

  // Sends one request on a fresh connection and collects status, raw body and parsed JSON. The
  // path comes without its leading slash, and an empty authorization means that no such header is
  // sent.
  TExchange Call(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& authorization = "") {
    THttpConnection http("127.0.0.1", static_cast<uint32_t>(fake_->Port()), false, "contract test");
    http.OpenRequest(method, "/" + path);
    std::string headers = "Content-Type: application/json\r\nAccept: application/json\r\n";
    if (!authorization.empty()) headers += "Authorization: " + authorization + "\r\n";
    http.AddHeaders(headers);
    http.Send(body);
    TExchange e;
    e.status = static_cast<int>(http.QueryNumber(THttpHeaderQuery::StatusCode));
    char buf[8192];
    // Read hands over the body in pieces of up to 8192 bytes, and a count of 0 marks its end.
    for (size_t n; (n = http.Read(buf, sizeof buf)) > 0;) e.body.append(buf, n);
    http.CloseRequest();
    try {
      // The JSON is parsed from CP1252 text, so member texts are CP1252 while e.body stays UTF-8.
      // A parse error is swallowed on purpose of the null json: the test can still look at the
      // status and fails when it asks for a member.
      if (!e.body.empty()) e.json = ParseJSON(Utf8ToCp1252(e.body));
    } catch (const std::exception&) {
    }
    return e;
  }
  // Trades the Basic credentials and the card number for a token. Without a token it returns an
  // empty string, Call then sends no Authorization header, and the test fails on the reply to its
  // own request.
  std::string Bearer() {
    const TExchange t = Call("POST", "token/v1/autentica/cartaopostagem", R"({"numero": "0067599079"})",
                             "Basic " + Base64Encode("empresa:segredo"));
    const TJSONbase* token = t.Root() ? t.Root()->GetField("token") : nullptr;
    return token ? "Bearer " + VarToStr(token->GetValue()) : std::string();
  }

  // A member that the notes name, of the kind given; its node.
  const TJSONbase* Member(const TJSONbase* object, const std::string& name, TJSONKind kind) {
    // The notes are searched as plain text for the name in backquotes or double quotes, so this
    // proves that the name occurs there but not at which nesting level.
    EXPECT_TRUE(notes_.find("`" + name + "`") != std::string::npos ||
                notes_.find("\"" + name + "\"") != std::string::npos)
        << name << " is not in the protocol notes";
    // A null or non-object parent counts as a missing member, which lets calls be chained without
    // checks between them.
    const TJSONbase* m = object && object->GetKind() == jkObject ? object->GetField(name) : nullptr;
    EXPECT_TRUE(m) << "no member " << name;
    if (m) {
      EXPECT_EQ(m->GetKind(), kind) << name;
    }
    // A member of the wrong kind is returned as null too, so callers never read a value of a kind
    // they did not ask for.
    return m && m->GetKind() == kind ? m : nullptr;
  }
  // Returns an empty string both for a missing member and for an empty one. Calls that ignore the
  // result still check that the member exists, is a string and is named in the notes.
  std::string Text(const TJSONbase* object, const std::string& name) {
    const TJSONbase* m = Member(object, name, jkString);
    return m ? VarToStr(m->GetValue()) : std::string();
  }
  // Checks the common error reply: msgs with at least one entry, date, method, and a path that
  // starts with a slash. The code is compared as a prefix of the first message, so "GTW-" accepts
  // every number in that family while "GTW-008" accepts one.
  void ExpectEnvelope(const TExchange& e, int status, const std::string& code) {
    EXPECT_EQ(e.status, status) << e.body;
    const TJSONbase* msgs = Member(e.Root(), "msgs", jkList);
    // This ASSERT leaves only the helper; the calling test goes on with its next line.
    ASSERT_TRUE(msgs && msgs->GetCount() > 0) << e.body;
    EXPECT_EQ(VarToStr(msgs->GetItem(0)->GetValue()).rfind(code, 0), 0u) << e.body;
    Text(e.Root(), "date");
    Text(e.Root(), "method");
    EXPECT_EQ(Text(e.Root(), "path").rfind("/", 0), 0u);
  }

  std::string notes_;
  // The order matters on destruction: members go in reverse, so the pre-posting and scenario
  // objects, which were built on the fake, are gone before it is.
  std::unique_ptr<FakePostal> fake_;
  std::unique_ptr<TPostalScenario> scenario_;
  std::unique_ptr<TPostalPreposting> preposting_;
};

// Used with regex_match, which must cover the whole text, so a trailing offset or fraction of a
// second is refused.
const std::regex kLocalTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");  // no offset
// Accepts "106,25" but neither "106.25" nor "1.234,56".
const std::regex kServiceAmount(R"(\d+,\d+)");                         // comma, no thousands separator

TEST_F(FakeRestContract, TokenReply) {
  const TExchange t = Call("POST", "token/v1/autentica/cartaopostagem", R"({"numero": "0067599079"})",
                           "Basic " + Base64Encode("empresa:segredo"));
  EXPECT_EQ(t.status, 201);
  for (const char* name : {"ambiente", "id", "ip", "perfil", "cnpj"}) Text(t.Root(), name);
  EXPECT_TRUE(std::regex_match(Text(t.Root(), "emissao"), kLocalTime));
  EXPECT_TRUE(std::regex_match(Text(t.Root(), "expiraEm"), kLocalTime));
  EXPECT_EQ(Text(t.Root(), "zoneOffset"), "-03:00");
  const TJSONbase* card = Member(t.Root(), "cartaoPostagem", jkObject);
  Text(card, "contrato");
  EXPECT_EQ(Text(card, "numero"), "0067599079");  // leading zeros kept
  Member(card, "dr", jkInteger);
  if (const TJSONbase* api = Member(card, "api", jkList)) {
    // An empty list would let the loop pass without checking anything.
    ASSERT_GT(api->GetCount(), 0);
    for (int i = 0; i < api->GetCount(); ++i) EXPECT_EQ(api->GetItem(i)->GetKind(), jkInteger);
  }
  if (const TJSONbase* apis = Member(card, "apis", jkList)) {
    ASSERT_GT(apis->GetCount(), 0);
    for (int i = 0; i < apis->GetCount(); ++i) Member(apis->GetItem(i), "api", jkInteger);
  }
  const std::string token = Text(t.Root(), "token");
  // The three parts of a JWT are joined by exactly two dots.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << "a JWT";

  // The refusal of wrong credentials: the error envelope with its "method".
  ExpectEnvelope(Call("POST", "token/v1/autentica/cartaopostagem", R"({"numero": "0067599079"})",
                      "Basic " + Base64Encode("empresa:errada")),
                 401, "GTW-");
  // A bearer token the service never issued gets the same envelope, here with the full code.
  ExpectEnvelope(Call("POST", "preco/v1/nacional", "{}", "Bearer nada"), 401, "GTW-008");
}

TEST_F(FakeRestContract, PriceAndDeliveryTime) {
  const std::string bearer = Bearer();
  const TExchange price = Call(
      "POST", "preco/v1/nacional",
      R"({"idLote":"1","parametrosProduto":[{"coProduto":"03298","nuRequisicao":"1","cepOrigem":"01310100",)"
      R"("cepDestino":"70040010","psObjeto":"19600","tpObjeto":"2","comprimento":"20","largura":"20","altura":"20"}]})",
      bearer);
  EXPECT_EQ(price.status, 200) << price.body;
  // ASSERT is needed because the next line takes the first item of the list.
  ASSERT_TRUE(price.Root() && price.Root()->GetKind() == jkList) << "a bare array";
  const TJSONbase* item = price.Root()->GetItem(0);
  // The request number sent comes back in the reply, which lets a caller match items to what it
  // asked for.
  EXPECT_EQ(Text(item, "nuRequisicao"), "1");
  EXPECT_EQ(Text(item, "coProduto"), "03298");
  for (const char* amount : {"pcBase", "pcFinal", "peAdValorem"})
    EXPECT_TRUE(std::regex_match(Text(item, amount), kServiceAmount)) << amount;
  EXPECT_EQ(Text(item, "psCobrado"), "19600");
  EXPECT_EQ(Text(item, "inPesoCubico"), "N");

  const TExchange batch = Call(
      "POST", "prazo/v1/nacional",
      R"({"idLote":"1","parametrosPrazo":[{"coProduto":"03298","nuRequisicao":"7","cepOrigem":"01310100",)"
      R"("cepDestino":"70040010"}]})",
      bearer);
  ASSERT_TRUE(batch.Root() && batch.Root()->GetKind() == jkList) << batch.body;
  // Sent as 7 and not 1, so a fixed number in the reply would be noticed.
  EXPECT_EQ(Text(batch.Root()->GetItem(0), "nuRequisicao"), "7");
  Member(batch.Root()->GetItem(0), "prazoEntrega", jkInteger);
  const TExchange single = Call("GET", "prazo/v1/nacional/03298?cepOrigem=01310100&cepDestino=70040010", "", bearer);
  EXPECT_EQ(single.status, 200);
  // The single query answers with the object itself, where the batch query wraps its items in an
  // array.
  Member(single.Root(), "prazoEntrega", jkInteger);

  // An invalid or unknown postcode: 400 and the envelope.
  ExpectEnvelope(Call("GET", "cep/v2/enderecos/0131", "", bearer), 400, "CEP-");
}

TEST_F(FakeRestContract, Tracking) {
  const std::string bearer = Bearer();
  const TExchange known = Call("GET", "srorastro/v1/objetos/SX041538885BR", "", bearer);
  EXPECT_EQ(known.status, 200);
  Text(known.Root(), "versao");
  Member(known.Root(), "quantidade", jkInteger);
  // Either name is accepted. Both are read with GetField, so neither the notes nor the JSON kind
  // are checked for them.
  const TJSONbase* result = known.Root() ? known.Root()->GetField("tipoResultado") : nullptr;
  if (!result) result = known.Root() ? known.Root()->GetField("resultado") : nullptr;
  EXPECT_TRUE(result) << "tipoResultado or resultado";
  const TJSONbase* objects = Member(known.Root(), "objetos", jkList);
  ASSERT_TRUE(objects && objects->GetCount() == 1);
  const TJSONbase* o = objects->GetItem(0);
  EXPECT_EQ(Text(o, "codObjeto"), "SX041538885BR");
  const TJSONbase* type = Member(o, "tipoPostal", jkObject);
  for (const char* name : {"sigla", "descricao", "categoria"}) Text(type, name);
  Text(o, "dtPrevista");
  // The weight has to arrive as a JSON float; an integer kind fails here.
  Member(o, "peso", jkFloat);
  for (const char* name : {"formato", "modalidade"}) Text(o, name);
  const TJSONbase* events = Member(o, "eventos", jkList);
  // At least two events are needed, or the order check below would compare nothing.
  ASSERT_TRUE(events && events->GetCount() > 1);
  std::string newer;
  for (int i = 0; i < events->GetCount(); ++i) {
    const TJSONbase* e = events->GetItem(i);
    Text(e, "codigo");
    Text(e, "tipo");
    Text(e, "descricao");
    const std::string when = Text(e, "dtHrCriado");
    EXPECT_TRUE(std::regex_match(when, kLocalTime)) << when;
    if (!newer.empty()) {
      // Comparing text is enough because the times have fixed width and run from year to second:
      // T08:00:00 sorts before T10:00:00. The comparison is strict, so two events with equal times
      // fail.
      EXPECT_LT(when, newer) << "newest first";
    }
    newer = when;
    // The unit is optional for an event, but when present it must carry a type and an address with
    // city and state.
    if (const TJSONbase* unit = e->GetField("unidade")) {
      Text(unit, "tipo");
      const TJSONbase* address = Member(unit, "endereco", jkObject);
      Text(address, "cidade");
      Text(address, "uf");
    }
  }

  // An unknown object: 200, a "mensagem" with the service's code, no events.
  const TExchange unknown = Call("GET", "srorastro/v1/objetos/SX999999999BR", "", bearer);
  EXPECT_EQ(unknown.status, 200);
  const TJSONbase* u = unknown.Root() && unknown.Root()->GetField("objetos")
                           ? unknown.Root()->GetField("objetos")->GetItem(0)
                           : nullptr;
  EXPECT_EQ(Text(u, "mensagem").rfind("SRO-020", 0), 0u);
  // This also passes when u is null, but then the message check above has already failed.
  EXPECT_FALSE(u && u->GetField("eventos"));
  const TExchange not_an_object = Call("GET", "srorastro/v1/objetos/XYZ", "", bearer);
  const TJSONbase* bad = not_an_object.Root();
  // A text that does not have the form of an object code gets SRO-019, unlike the well-formed but
  // unknown code above.
  EXPECT_EQ(Text(bad && bad->GetField("objetos") ? bad->GetField("objetos")->GetItem(0) : nullptr, "mensagem")
                .rfind("SRO-019", 0),
            0u);
}

TEST_F(FakeRestContract, LabelsPrePostingsAndPages) {
  const std::string bearer = Bearer();
  const TExchange range =
      Call("POST", "prepostagem/v1/prepostagens/rotulo/range", R"({"codigoServico":"03220","quantidade":2})", bearer);
  EXPECT_EQ(range.status, 201) << range.body;
  Text(range.Root(), "tipoPostal");
  for (const char* name : {"nuEtiquetaInicial", "nuEtiquetaFinal"})
    EXPECT_TRUE(std::regex_match(Text(range.Root(), name), std::regex(R"(\d{8})"))) << "eight digits, no check digit";
  // An unknown service code is answered with 404, not with an empty range.
  ExpectEnvelope(
      Call("POST", "prepostagem/v1/prepostagens/rotulo/range", R"({"codigoServico":"99999","quantidade":1})", bearer),
      404, "CON-011");

  const TExchange posted = Call(
      "POST", "prepostagem/v1/prepostagens",
      R"({"codigoServico":"03220","numeroCartaoPostagem":"0067599079","destinatario":{"nome":"Maria","cpfCnpj":"52998224725"}})",
      bearer);
  EXPECT_EQ(posted.status, 201) << posted.body;
  const std::string id = Text(posted.Root(), "id");
  // The id is 24 characters long: PR and 22 more. It is used below as the filter of the listing.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(PR.{22})"))) << id;
  const TJSONbase* code = posted.Root() ? posted.Root()->GetField("codigoObjeto") : nullptr;
  EXPECT_TRUE(code && code->GetKind() == jkString) << posted.body;
  // Its status time carries 6 to 8 fraction digits.
  bool fraction = false;
  // Looks through the string members at the top level, since the test does not fix the name of the
  // time member. One match is enough, and no offset may follow the fraction.
  for (int i = 0; posted.Root() && i < posted.Root()->GetCount(); ++i)
    if (posted.Root()->GetItem(i)->GetKind() == jkString &&
        std::regex_match(VarToStr(posted.Root()->GetItem(i)->GetValue()), std::regex(R"(.*T.*\.\d{6,8})")))
      fraction = true;
  EXPECT_TRUE(fraction) << posted.body;

  // Listings come paged.
  const TExchange list = Call("GET", "prepostagem/v2/prepostagens?id=" + id, "", bearer);
  EXPECT_EQ(list.status, 200);
  const TJSONbase* page = Member(list.Root(), "page", jkObject);
  for (const char* name : {"size", "numberElements", "totalPages", "number", "count"})
    Member(page, name, jkInteger);
  for (const char* name : {"next", "previous", "first", "last"}) Member(page, name, jkBoolean);
  const TExchange services =
      Call("GET", "meucontrato/v1/empresas/11222333000181/contratos/9912208555/servicos", "", bearer);
  // A listing from another part of the service must carry the same page block.
  const TJSONbase* services_page = Member(services.Root(), "page", jkObject);
  for (const char* name : {"size", "numberElements", "totalPages", "number", "count"})
    Member(services_page, name, jkInteger);
  for (const char* name : {"next", "previous", "first", "last"}) Member(services_page, name, jkBoolean);
}

// Checks the ready-made failure replies directly, without a request, so that tests which install
// them on a route also get the real shapes.
TEST_F(FakeRestContract, FailureModes) {
  const FakeReply limited = PostalRateLimited();
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, "");
  const FakeReply error = PostalError(400, "PPN-234: x", "/prepostagem/v1/prepostagens");
  // Unlike in Call, a parse error is not caught here and fails the test.
  std::unique_ptr<TJSONarray> root = ParseJSON(Utf8ToCp1252(error.body));
  EXPECT_EQ(Text(root.get(), "method"), "POST");
  Member(root.get(), "msgs", jkList);
  Text(root.get(), "date");
  EXPECT_EQ(Text(root.get(), "path"), "/prepostagem/v1/prepostagens");
}
}  // namespace
