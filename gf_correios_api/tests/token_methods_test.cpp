/*
 * Exercises the TOKEN methods of the gateway against a database and a fake postal service:
 * obtaining, storing, reusing and renewing tokens, and validating credentials. A test sets up rows
 * with Sql, moves the clock in minutes with Advance, calls a method through Gateway, and then
 * compares the result, the stored token column, the requests the fake received and the traces. The
 * postal scenario answers token requests and counts the tokens it issues, so an unchanged count
 * means that a stored token was reused. ApiValidate builds on the TokenMethods fixture and adds a
 * setting that admits the fake's address.
 */
#include "gf_correios_api/gateway_utils.h"
#include "gf_correios_api/tests/gateway_fixture.h"
#include "gf_correios_api/token_methods.h"
#include "platform/rtl/base64.h"
#include "server/common/recordset/mem_data.h"
#include "testing/host_fakes.h"

namespace {
constexpr const char* kCard = "0067599079";
constexpr const char* kBranchCard = "0067599080";
const char kAuthFailure[] = "Erro ao se autenticar na api dos correios: ";

// The TOKEN record of an OBTERTOKEN result.
ComPtr<IorvData> TokenOf(const TCallResult& r) {
  for (size_t c = 0; c < r.Columns.size(); ++c)
    if (SameText(r.Columns[c], "TOKEN") && !r.Rows.empty() && r.Rows[0][c].Type() == VarType::Interface) {
      ComPtr<IorvData> d = Supports<IorvData>(r.Rows[0][c].AsInterface());
      if (d) d->First();
      return d;
    }
  return {};
}

class TokenMethods : public GatewayHost {
protected:
  // The extra parameters are appended to the usual three. The card has its own argument, so a test
  // replaces it instead of passing the name twice.
  TCallResult ObterToken(const TParamList& extra = {}, const char* card = kCard) {
    TParamList p{{"TRANSPORTADORA", 10}, {"TOKENTYPE", 1}, {"CARTAO_POSTAGEM", card}};
    p.insert(p.end(), extra.begin(), extra.end());
    return Gateway("TOKEN.OBTERTOKEN", p);
  }
  // Empty text means that the call did not throw. An error the service reports in its envelope
  // does not throw either, so it also gives empty text here.
  std::string Failure(const TParamList& extra = {}) {
    try {
      ObterToken(extra);
      return "";
    } catch (const Exception& e) {
      return e.Message();
    }
  }
  // The at calls throw if the row is missing, so a lost row fails the test and is not mistaken for
  // an empty column.
  std::string StoredCarrierToken() {
    return VarToStr(Sql("SELECT CA_TOKEN FROM TRANSP_CORREIOS_API WHERE TRANSPORTADORA = 10").Rows.at(0).at(0));
  }
  std::string StoredBranchToken(int branch) {
    return VarToStr(
        Sql("SELECT TOKEN FROM TRANSP_CORREIOS_API_FILIAL WHERE FILIAL = :F", {{"F", branch}}).Rows.at(0).at(0));
  }
  // Replaces the answer for card tokens. User tokens are requested from a shorter path and are not
  // affected.
  void ReplyToTokens(FakeReply reply) { fake_->On("POST", "/token/v1/autentica/cartaopostagem", std::move(reply)); }
};
}  // namespace

// Dates count in days, so minutes are divided by 1440. The limit is inclusive: a token with
// exactly 180 minutes left is still used, one with 179 is not, and neither is one that expired
// five minutes ago.
TEST(TokenValidity, RenewedOnceExpiryIsWithin180Minutes) {
  const TDateTime now = EncodeDateTime({2026, 12, 14, 10, 0, 0, 0});
  auto at = [&](double minutes) { return TDateTime(now.Value + minutes / 1440.0); };
  EXPECT_TRUE(TokenStillValidAt(at(181), now));
  EXPECT_TRUE(TokenStillValidAt(at(180), now));
  EXPECT_FALSE(TokenStillValidAt(at(179), now));
  EXPECT_FALSE(TokenStillValidAt(at(-5), now));
}

// The host must equal a listed one, ignoring case. A listed name as a mere prefix, as in
// 127.0.0.1.evil.com, does not count, and a URL with a user part is refused even though its real
// host is listed. An address without a scheme is refused too.
TEST(TokenValidity, CredentialsGoOnlyToListedPostalEnvironments) {
  const std::vector<std::string> hosts{"api.correios.com.br", "127.0.0.1", "localhost", "interno.exemplo"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.correios.com.br/", true},
      {"HTTPS://API.CORREIOS.COM.BR/", true},
      {"http://api.correios.com.br/", false},       // credentials in the clear
      {"https://apihom.correios.com.br/", false},   // not listed here
      {"http://127.0.0.1:8080/", true},
      {"http://localhost:8080/", true},
      {"http://interno.exemplo/", false},           // http only to loopback
      {"https://interno.exemplo/", true},
      {"http://127.0.0.1.evil.com/", false},
      {"https://evil.com@api.correios.com.br/", false},
      {"ftp://api.correios.com.br/", false},
      {"api.correios.com.br/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPostalEnvironmentAllowed(c.url, hosts), c.allowed) << c.url;
}

TEST_P(TokenMethods, StoredTokenIsReusedUntil180MinutesBeforeExpiry) {
  auto first = ObterToken();
  EXPECT_EQ(Cell(first, "ANERROROCCURRED"), "False");
  ComPtr<IorvData> token = TokenOf(first);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->GetText("token"), scenario_->LastToken());
  EXPECT_EQ(scenario_->TokensIssued(), 1);
  auto req = fake_->Requests().at(0);
  // Compared as exact text, so the blank after the colon is part of what is expected.
  EXPECT_EQ(req.body, std::string("{\"numero\": \"") + kCard + "\"}");
  EXPECT_EQ(req.Header("Authorization"), "Basic " + Base64Encode("empresa:segredo"));
  EXPECT_NE(StoredCarrierToken().find(scenario_->LastToken()), std::string::npos) << "the whole reply is stored";

  // The fake's tokens last 24 hours, or 1440 minutes. Moving on by 1259 leaves 181, and the two
  // minutes added later lead to 179, so the pair of calls straddles the limit.
  Advance(24 * 60 - 181);  // 181 minutes left
  auto reused = ObterToken();
  EXPECT_EQ(scenario_->TokensIssued(), 1) << "no request while the stored token is good";
  EXPECT_EQ(TokenOf(reused)->GetText("token"), TokenOf(first)->GetText("token"));

  Advance(2);  // 179 minutes left
  auto renewed = ObterToken();
  EXPECT_EQ(scenario_->TokensIssued(), 2);
  EXPECT_EQ(TokenOf(renewed)->GetText("token"), scenario_->LastToken());
  EXPECT_NE(StoredCarrierToken().find(scenario_->LastToken()), std::string::npos);
}

// The expiry is the service's local time with its zone apart: read together,
// a token lives as long on a host in any zone. The host's clock shows 10:00
// local time in each case.
TEST_P(TokenMethods, ExpiryIsReadInTheServicesZone) {
  struct Case {
    // POSIX notation, in which the number counts hours west of UTC: "<-03>3" is three hours behind
    // it, the same as the offset "-03:00" in the reply.
    const char* host_zone;
    // The offset decides several rows. For a UTC host at 10:00, 11:30 at -03:00 is 14:30Z, 270
    // minutes ahead; read as local time it would be 90 and renew too soon. For the host eight
    // hours west, 15:30 at -03:00 is 18:30Z, 30 minutes ahead; read as local time it would be 330
    // and the token would be kept too long.
    const char* stored;  // expiraEm and zoneOffset of the stored reply
    bool renewed;
  } cases[] = {
      // A UTC host, 10:00Z: 13:00Z is 180 minutes ahead, 12:59Z 179.
      {"UTC0", R"("expiraEm":"2026-12-14T10:00:00","zoneOffset":"-03:00")", false},
      {"UTC0", R"("expiraEm":"2026-12-14T09:59:00","zoneOffset":"-03:00")", true},
      {"UTC0", R"("expiraEm":"2026-12-14T11:30:00","zoneOffset":"-03:00")", false},  // not renewed early
      // A host eight hours west of UTC, 18:00Z: nearly expired, and expired.
      {"<-08>8", R"("expiraEm":"2026-12-14T15:30:00","zoneOffset":"-03:00")", true},
      {"<-08>8", R"("expiraEm":"2026-12-14T14:30:00","zoneOffset":"-03:00")", true},
      // The same zone as the service.
      {"<-03>3", R"("expiraEm":"2026-12-14T13:00:00","zoneOffset":"-03:00")", false},
      {"<-03>3", R"("expiraEm":"2026-12-14T12:59:00","zoneOffset":"-03:00")", true},
      // Without an offset: this host's local time.
      {"UTC0", R"("expiraEm":"2026-12-14T13:00:00")", false},
      {"UTC0", R"("expiraEm":"2026-12-14T12:59:00")", true},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the zone of one row is gone before the next row sets its
    // own.
    TScopedTimeZone zone(c.host_zone);
    Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = :T WHERE TRANSPORTADORA = 10",
        {{"T", std::string(R"({"token":"eyJ.guardado.x",)") + c.stored + "}"}});
    // Renewals add up over the rows, so each row looks at the difference. The stored text is
    // overwritten at the start of a row, which removes what a renewal before it has saved.
    const int issued = scenario_->TokensIssued();
    auto r = ObterToken();
    EXPECT_EQ(Cell(r, "ANERROROCCURRED"), "False") << c.host_zone << " " << c.stored;
    EXPECT_EQ(scenario_->TokensIssued() - issued, c.renewed ? 1 : 0) << c.host_zone << " " << c.stored;
    // Checks both directions: a reused token must be the planted one, and a renewed one must
    // differ from it.
    EXPECT_EQ(TokenOf(r)->GetText("token") == "eyJ.guardado.x", !c.renewed) << c.host_zone << " " << c.stored;
  }

  // A token the fake issues is used for its 24 hours on a UTC host, renewed
  // 180 minutes before they end.
  TScopedTimeZone utc("UTC0");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = NULL WHERE TRANSPORTADORA = 10");
  // The column was emptied so that the next call has to issue a token whose lifetime starts now.
  // After 1260 minutes it has 180 left and is reused, which keeps the count at one more; a minute
  // later it is renewed.
  const int issued = scenario_->TokensIssued();
  ObterToken();
  Advance(24 * 60 - 180);
  ObterToken();
  EXPECT_EQ(scenario_->TokensIssued(), issued + 1);
  Advance(1);
  ObterToken();
  EXPECT_EQ(scenario_->TokensIssued(), issued + 2);
}

TEST_P(TokenMethods, KindsBranchesAndStoredTextsThatAreNoToken) {
  // A user token: no body.
  Gateway("TOKEN.OBTERTOKEN", {{"TRANSPORTADORA", 10}, {"TOKENTYPE", 0}});
  // The kind of token selects the path: kind 0 uses the one without the card suffix, and since
  // there is no card to name, the body is empty.
  EXPECT_EQ(fake_->Requests().back().path, "/token/v1/autentica");
  EXPECT_EQ(fake_->Requests().back().body, "");

  // A branch with its own row: its settings and its token column.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = 'sem json' WHERE TRANSPORTADORA = 10");
  ObterToken({{"FILIAL", 1}}, kBranchCard);
  EXPECT_EQ(fake_->Requests().back().body, std::string("{\"numero\": \"") + kBranchCard + "\"}");
  EXPECT_NE(StoredBranchToken(1).find(scenario_->LastToken()), std::string::npos);
  // The unreadable text planted on the carrier is still there, so the branch call neither used nor
  // repaired the carrier's token.
  EXPECT_EQ(StoredCarrierToken(), "sem json");

  // A stored text that is not JSON, or has no expiry, is replaced.
  const int before = scenario_->TokensIssued();
  // The carrier still holds the text planted above, so this call is the one that meets it.
  // Unreadable stored text must lead to a new request, not to an error.
  ObterToken();
  EXPECT_EQ(scenario_->TokensIssued(), before + 1);
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = '{\"token\":\"x\"}' WHERE TRANSPORTADORA = 10");
  ObterToken();
  EXPECT_EQ(scenario_->TokensIssued(), before + 2);

  // Credentials with a trailing line break authenticate without it.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = NULL, CA_USUARIO = :U, CA_SENHA = :S WHERE TRANSPORTADORA = 10",
      {{"U", "empresa\r\n"}, {"S", "segredo\n"}});
  EXPECT_EQ(Cell(ObterToken(), "ANERROROCCURRED"), "False");

  // SALVARTOKEN for a branch without a row stores on the carrier.
  Gateway("TOKEN.SALVARTOKEN", {{"TRANSPORTADORA", 10}, {"FILIAL", 2}, {"TOKEN", "t-filial-2"}});
  EXPECT_EQ(StoredCarrierToken(), "t-filial-2");
  Gateway("TOKEN.SALVARTOKEN", {{"TRANSPORTADORA", 10}, {"FILIAL", 1}, {"TOKEN", "t-filial-1"}});
  // Branch 1 has a row of its own and takes the token, so the carrier keeps what branch 2 stored
  // there a moment ago.
  EXPECT_EQ(StoredBranchToken(1), "t-filial-1");
  EXPECT_EQ(StoredCarrierToken(), "t-filial-2");
}

TEST_P(TokenMethods, ErrorEnvelopeIsReportedWithoutFailing) {
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SENHA = 'errada' WHERE TRANSPORTADORA = 10");
  // A refusal that comes with the service's error envelope is returned as a result: the flag is
  // True and the TOKEN column carries the error record, with its messages in a nested dataset.
  // Callers have to look at the flag, because nothing is thrown.
  auto r = ObterToken();
  EXPECT_EQ(Cell(r, "ANERROROCCURRED"), "True");
  ComPtr<IorvData> token = TokenOf(r);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->GetText("paths"), "/token/v1/autentica/cartaopostagem");
  ComPtr<IorvData> messages = token->GetDataField("MESSAGES");
  ASSERT_TRUE(messages);
  messages->First();
  // The texts are single-byte, with accented letters written as hex escapes. An escape swallows
  // any hex digits that follow it, so if an edit puts a letter from a to f or a digit right after
  // one, the literal must be split there.
  EXPECT_EQ(FieldTextOrItems(messages.get(), "msgs", "|"), "GTW-001: Usu\xE1rio ou senha inv\xE1lidos.");
  EXPECT_EQ(messages->GetText("path"), "/token/v1/autentica/cartaopostagem");
  EXPECT_EQ(StoredCarrierToken(), "") << "nothing stored";

  // A card of another account: 403 with the envelope.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SENHA = 'segredo' WHERE TRANSPORTADORA = 10");
  EXPECT_EQ(Cell(ObterToken({}, "9999999999"), "ANERROROCCURRED"), "True");
}

// The number at the end of the message is the HTTP status of the reply. A 201 fails as well when
// the token is missing, the expiry is not a date, or the JSON is cut off.
TEST_P(TokenMethods, RepliesThatAreNoTokenFailAndAreNotStored) {
  struct Case {
    FakeReply reply;
    std::string message;
  } cases[] = {
      {FakeReply(401, ""), std::string(kAuthFailure) + "401"},
      {PostalRateLimited(), std::string(kAuthFailure) + "429"},
      {PostalUnavailable(), std::string(kAuthFailure) + "503"},
      {PostalBadGateway(), std::string(kAuthFailure) + "502"},
      {FakeReply::Json(201, R"({"ambiente":"PRODUCAO","expiraEm":"2026-12-15T10:00:00"})"),
       std::string(kAuthFailure) + "201"},
      {FakeReply::Json(201, R"({"token":"eyJ.x.y","expiraEm":"amanh\u00e3"})"), std::string(kAuthFailure) + "201"},
      {FakeReply::Json(201, R"({"token":"eyJ.x.y","expiraEm":"2026-12-15T10:0)"), std::string(kAuthFailure) + "201"},
  };
  for (auto& c : cases) {
    // Passed by value, so the reply in the table keeps its body for the failure texts below. As no
    // row may store anything, the next one again finds no token to reuse and has to send a
    // request.
    ReplyToTokens(c.reply);
    EXPECT_EQ(Failure(), c.message) << c.reply.body;
    EXPECT_EQ(StoredCarrierToken(), "") << c.reply.body;
  }
  // The service down.
  PointCarrierAt("http://127.0.0.1:" + std::to_string(FakePostal::ClosedPort()) + "/");
  // No reply means no status, and the message then ends in 0.
  EXPECT_EQ(Failure(), std::string(kAuthFailure) + "0");
  try {
    Gateway("TOKEN.OBTERTOKEN", {{"TRANSPORTADORA", 10}, {"TOKENTYPE", 7}});
    // FAIL records the failure and returns from the test without throwing, so the catch below does
    // not see it. The call is expected to throw before this line.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), std::string(kAuthFailure) + "0");
  }
  try {
    // A missing carrier is refused with its own message, without the authentication prefix and
    // status.
    Gateway("TOKEN.OBTERTOKEN", {{"TOKENTYPE", 1}});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Necess\xE1rio preencher a transportadora.");
  }
  // Once the service answers again, the next call authenticates.
  PointCarrierAt(fake_->BaseUrl());
  TPostalScenarioData data = DefaultPostalScenario();
  // The scenario must run on the test's clock, or the expiry it writes would be judged against a
  // different time.
  data.Clock = GatewayTestNow;
  // Installs its answers on the same fake, which replaces the 201 with broken JSON left by the
  // last row. From here on the tokens belong to this scenario, so LastToken is asked of it and not
  // of scenario_.
  TPostalScenario again(*fake_, data);
  EXPECT_EQ(Cell(ObterToken(), "ANERROROCCURRED"), "False");
  EXPECT_NE(StoredCarrierToken().find(again.LastToken()), std::string::npos);
}

namespace {
// OBTERTOKEN on the stand-in's context for a carrier without a settings row,
// with an output the test reads after the method failed.
std::string g_direct_failure;
// The handler below is a plain function called by the server, so the output and the message reach
// the test through these two globals. Both are reset at the start of a call.
ComPtr<TFakeOutput> g_direct_output;
void ObterTokenWithoutSettings(IorvInput*, IorvOutput*, IorvContext* context) {
  g_direct_output = ComPtr<TFakeOutput>(new TFakeOutput);
  g_direct_failure.clear();
  ComPtr<TFakeInput> input(
      new TFakeInput({{"TRANSPORTADORA", 99}, {"TOKENTYPE", 1}, {"CARTAO_POSTAGEM", "0067599079"}}));
  try {
    // Called directly with an output the test owns. The exception is caught here, so the server
    // call ends normally and the row written before the throw can still be read.
    TokenObterToken(input.get(), g_direct_output.get(), context);
  } catch (const Exception& e) {
    g_direct_failure = e.Message();
  }
}
}  // namespace

TEST_P(TokenMethods, CarrierWithoutSettingsFailsWithTheFailureInToken) {
  server_->RegisterHostMethod("QUINTARIS.TESTE.TOKENSEMCONFIG", ObterTokenWithoutSettings, TMethodDecl{});
  server_->Call("QUINTARIS.TESTE.TOKENSEMCONFIG", {});
  EXPECT_EQ(g_direct_failure, std::string(kAuthFailure) + "0");
  // The method fills the row first and throws afterwards: the caller of the method gets both a
  // failure record and an exception.
  ASSERT_EQ(g_direct_output->Rows.size(), 1u);
  const auto& row = g_direct_output->Rows[0];
  ASSERT_TRUE(row.count("ANERROROCCURRED"));
  EXPECT_TRUE(row.at("ANERROROCCURRED").AsBoolean());
  ASSERT_TRUE(row.count("TOKEN"));
  ComPtr<IorvData> token = Supports<IorvData>(row.at("TOKEN").AsInterface());
  ASSERT_TRUE(token);
  token->First();
  ComPtr<IorvData> messages = token->GetDataField("MESSAGES");
  ASSERT_TRUE(messages);
  messages->First();
  EXPECT_EQ(FieldTextOrItems(messages.get(), "msgs", "|"),
            "N\xE3o foram encontrados dados de conex\xE3o para com os correios_api na transportadora, verifique!");
  // For a failure found before any request, the path names the method itself. In an error from the
  // service it is the path of the request.
  EXPECT_EQ(messages->GetText("path"), "QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN");
  EXPECT_EQ(fake_->RequestCount(), 0u) << "nothing is sent without settings";
  EXPECT_NE(Traces().find("ObterToken: Erro ao gerar token de autentica"), std::string::npos);
  // Lets go of the row and the dataset in it, which the global would otherwise hold until the next
  // call or the end of the program.
  g_direct_output = {};

  // Through the application server, the caller sees the same failure.
  try {
    Gateway("TOKEN.OBTERTOKEN", {{"TRANSPORTADORA", 99}, {"TOKENTYPE", 1}, {"CARTAO_POSTAGEM", "1"}});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), std::string(kAuthFailure) + "0");
  }
}

namespace {
// A handler that logs an error with AUTO and then needs a token that fails.
void LogThenToken(IorvInput*, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("MENSAGEM", "pre-postagem recusada");
  cmd->SetParam("TIPO_ORIGEM", "S");
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.SALVARLOGERRO(MENSAGEM=:MENSAGEM, TIPO_ORIGEM=:TIPO_ORIGEM) AUTO;");
  cmd->Run("UPDATE TRANSP_CORREIOS_API SET CA_CNPJ = 'desfeito' WHERE TRANSPORTADORA = 10");
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN(TRANSPORTADORA=10, TOKENTYPE=1, CARTAO_POSTAGEM='1')");
}
}  // namespace

TEST_P(TokenMethods, ErrorLogRowSurvivesTheFailedCall) {
  server_->RegisterHostMethod("QUINTARIS.TESTE.LOGTOKEN", LogThenToken, TMethodDecl{});
  ReplyToTokens(PostalUnavailable());
  EXPECT_THROW(server_->Call("QUINTARIS.TESTE.LOGTOKEN", {}), Exception);
  auto log = Sql("SELECT MENSAGEM, PROCESSO_ORIGEM FROM GF_CORREIOS_API_LOGERRO");
  ASSERT_EQ(log.Rows.size(), 1u);
  EXPECT_EQ(VarToStr(log.Rows[0][0]), "pre-postagem recusada");
  // The handler passed the origin as S, and the row holds the word it stands for.
  EXPECT_EQ(VarToStr(log.Rows[0][1]), "SAIDA");
  EXPECT_EQ(VarToStr(Sql("SELECT CA_CNPJ FROM TRANSP_CORREIOS_API").Rows[0][0]), "11222333000181")
      << "the rest of the call is rolled back";
}

// On one time line: the carrier's token is issued at minute 0 and ends at 1440, the branch's is
// issued at 120 and ends at 1560. The first bulk run is at minute 1261 and renews the carrier
// alone. The second is at 1382, when the branch has 178 minutes left and the carrier's new token
// still has 1319.
TEST_P(TokenMethods, BulkRenewalTouchesOnlyTokensCloseToExpiry) {
  ObterToken();
  const std::string carrier_first = StoredCarrierToken();
  Advance(120);
  ObterToken({{"FILIAL", 1}}, kBranchCard);
  const std::string branch_first = StoredBranchToken(1);
  // The branch must have received a token of its own. Had it shared the carrier's, the remaining
  // times used below would not hold.
  ASSERT_EQ(scenario_->TokensIssued(), 2);

  Advance(24 * 60 - 120 - 179);  // carrier: 179 minutes left; branch: 299
  Gateway("TOKEN.VALIDATOKENS", {});
  EXPECT_EQ(scenario_->TokensIssued(), 3);
  EXPECT_NE(StoredCarrierToken(), carrier_first);
  EXPECT_EQ(StoredBranchToken(1), branch_first);
  // The bulk call is given no parameters, so the card in the last request shows whose stored
  // settings were used.
  EXPECT_EQ(fake_->Requests().back().body, std::string("{\"numero\": \"") + kCard + "\"}");

  Advance(121);  // branch: 178 minutes left
  Gateway("TOKEN.VALIDATOKENS", {});
  // One more token and not two: the carrier, renewed by the first run, is left alone.
  EXPECT_EQ(scenario_->TokensIssued(), 4);
  EXPECT_NE(StoredBranchToken(1), branch_first);
  EXPECT_EQ(fake_->Requests().back().body, std::string("{\"numero\": \"") + kBranchCard + "\"}");
}

namespace {
// Values are matched to fields by position: branch, card, address, user, password. A shorter row
// leaves its last fields unset. The cursor ends on the first record, not on the last one appended.
ComPtr<TMemData> Branches(const std::vector<std::vector<Variant>>& rows) {
  ComPtr<TMemData> d(new TMemData("QUINTARIS!GF_CORREIOS_API.API.TOKEN.FILIAIS",
                                  {{"FILIAL", TFieldTypeCode::Integer, 0},
                                   {"CARTAO_POSTAGEM", TFieldTypeCode::String, 20},
                                   {"BASE_URL", TFieldTypeCode::String, 255},
                                   {"usuario_api", TFieldTypeCode::String, 100},
                                   {"senha_api", TFieldTypeCode::String, 255}}));
  for (const auto& row : rows) {
    d->Append();
    for (size_t i = 0; i < row.size(); ++i) d->SetValue(static_cast<int>(i), row[i]);
    d->Post();
  }
  d->First();
  return d;
}
// The argument order is the field order. Two neighbouring texts swapped by mistake would still
// compile and would surface only as a failed validation.
ComPtr<TMemData> Credentials(const std::string& base, const std::string& user, const std::string& password,
                             const std::string& card) {
  ComPtr<TMemData> d(new TMemData("QUINTARIS!GF_CORREIOS_API.API.TOKEN.CREDENTIALS",
                                  {{"ambient", TFieldTypeCode::String, 255},
                                   {"username", TFieldTypeCode::String, 100},
                                   {"password", TFieldTypeCode::String, 255},
                                   {"numeroCartaoPostagem", TFieldTypeCode::String, 20}}));
  d->Append();
  for (int i = 0; const auto& v : {base, user, password, card}) d->SetValue(i++, v);
  d->Post();
  d->First();
  return d;
}
// The cast selects the interface of the dataset through which it is handed over, before the result
// is wrapped in a Variant.
Variant AsParam(const ComPtr<TMemData>& d) { return Variant(ComPtr<IInterface>(static_cast<IorvWriteData*>(d.get()))); }
}  // namespace

class ApiValidate : public TokenMethods {
protected:
  void SetUp() override {
    TokenMethods::SetUp();
    // A skip in the base SetUp returns from that function alone. Without this check the insert
    // below would run on a fixture that was not set up.
    if (IsSkipped()) return;
    // The fake's host joins the published postal environments.
    Sql("INSERT INTO CONFS_USUARIO (PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) "
        "VALUES ('CORREIOS_API_AMBIENTES', 'api.correios.com.br;apihom.correios.com.br;127.0.0.1', 1, 0, 1)");
  }
  TCallResult Validate(const TParamList& params) { return Gateway("TOKEN.APIVALIDATE", params); }
};

TEST_P(ApiValidate, ReportLinesAndStatus) {
  const std::string base = fake_->BaseUrl();
  // Every service contracted.
  auto r = Validate({{"CREDENTIALS", AsParam(Credentials(base, "empresa", "segredo", kCard))}});
  // The status grades the report: 0 when the credentials are valid and all services are
  // contracted, 1 when they are valid but services are missing, 2 when a check failed.
  EXPECT_EQ(Cell(r, "STATUS"), "0");
  EXPECT_EQ(Cell(r, "MSG"),
            "\r\nCredenciais validadas com sucesso. \r\nServi\xE7os Contratados: Consulta Pre\xE7o, Consulta Prazo, "
            "Pr\xE9-Postagem (PPN), Consulta CEP, Consulta Rastro, Consulta Meu Contrato, Consulta AR "
            "Eletr\xF4nico. \r\n");
  // The reply is passed on to the caller with the token masked, so the mask must be present and
  // the real value absent.
  EXPECT_NE(Cell(r, "RESPONSE").find("\"token\":\"********\""), std::string::npos);
  EXPECT_EQ(Cell(r, "RESPONSE").find(scenario_->LastToken()), std::string::npos);

  // A card missing a service, and one with none.
  TPostalScenarioData data = DefaultPostalScenario();
  // The shortened list makes the report name one service as not contracted. The second card has an
  // empty list, which gives a line of its own ahead of the missing services.
  data.Cards[0].Apis = {34, 35, 36, 41, 87, 566};
  data.Cards[1].Apis = {};
  // Takes over the answers on the fake, so the calls below see the changed cards.
  TPostalScenario cards(*fake_, data);
  // Branch rows are reported with a label made from the number padded to three digits and the
  // branch name, as in "Filial 001 - Matriz". A single set of credentials has no such label.
  r = Validate({{"RS_FILIAIS", AsParam(Branches({{1, kCard, base, "empresa", "segredo"}}))}});
  EXPECT_EQ(Cell(r, "STATUS"), "1");
  EXPECT_NE(Cell(r, "MSG").find("Filial 001 - Matriz. Credenciais validadas com sucesso."), std::string::npos);
  EXPECT_NE(Cell(r, "MSG").find("\r\nServi\xE7os N\xE3o Contratados: Consulta AR Eletr\xF4nico. "), std::string::npos);
  r = Validate({{"RS_FILIAIS", AsParam(Branches({{2, kBranchCard, base, "empresa", "segredo"}}))}});
  EXPECT_EQ(Cell(r, "STATUS"), "1");
  EXPECT_NE(Cell(r, "MSG").find("\r\nNenhum servi\xE7o contratado.\r\nServi\xE7os N\xE3o Contratados: Consulta Pre\xE7o, "),
            std::string::npos);
}

TEST_P(ApiValidate, FailuresBecomeReportLines) {
  const std::string base = fake_->BaseUrl();
  // The first branch lacks its card: its error, then the second branch's reply.
  auto r = Validate({{"RS_FILIAIS", AsParam(Branches({{1, "", base, "empresa", "segredo"},
                                                      {2, kCard, base, "empresa", "segredo"}}))}});
  // The second branch validates, but one failed branch is enough for status 2. The failure does
  // not stop the loop over the branches, so both leave their text in the response.
  EXPECT_EQ(Cell(r, "STATUS"), "2");
  const std::string response = Cell(r, "RESPONSE");
  const std::string missing = " Error: N\xE3o est\xE1 Informado o N\xFAmero de Cart\xE3o Postagem para a Filial: 001 - Matriz";
  // Finding the text at position 0 with rfind means that the response starts with it. The leading
  // blank belongs to the expected text.
  EXPECT_EQ(response.rfind(missing, 0), 0u) << response;
  EXPECT_NE(response.find("\"ambiente\":\"PRODUCAO\""), std::string::npos) << response;
  EXPECT_NE(Cell(r, "MSG").find("Filial 002 - Filial Sul. Credenciais validadas"), std::string::npos);

  // A wrong password and an unknown card are both refusals, yet each must name the fields to
  // correct. MSG is compared whole, so no second line may follow.
  struct Case {
    ComPtr<TMemData> credentials;
    std::string line;
  } cases[] = {
      {Credentials(base, "empresa", "errada", kCard),
       "Falha na valida\xE7\xE3o das credenciais fornecidas nos campos \"Usu\xE1rio API\" e \"Senha API\". Acesso n\xE3o "
       "autorizado."},
      {Credentials(base, "empresa", "segredo", "1234"),
       "Falha na valida\xE7\xE3o das credenciais fornecida no campo \"Cart\xE3o Postagem\". Cart\xE3o de postagem n\xE3o "
       "localizado."},
  };
  for (const auto& c : cases) {
    r = Validate({{"CREDENTIALS", AsParam(c.credentials)}});
    EXPECT_EQ(Cell(r, "STATUS"), "2");
    EXPECT_EQ(Cell(r, "MSG"), "\r\n" + c.line + "\r\n");
  }
}

TEST_P(ApiValidate, CredentialsAreNeverSentOutsideThePostalEnvironments) {
  const size_t before = fake_->RequestCount();
  for (const std::string& base :
       {std::string("http://example.com/"), std::string("https://example.com/"),
        std::string("http://localhost:") + std::to_string(fake_->Port()) + "/"}) {
    auto r = Validate({{"RS_FILIAIS", AsParam(Branches({{1, kCard, base, "empresa", "segredo"}}))}});
    EXPECT_EQ(Cell(r, "STATUS"), "2") << base;
    EXPECT_NE(Cell(r, "MSG").find("Filial 001 - Matriz. Falha na valida\xE7\xE3o das credenciais: Endere\xE7o n\xE3o "
                                  "permitido"),
              std::string::npos)
        << Cell(r, "MSG");
  }
  EXPECT_EQ(fake_->RequestCount(), before) << "nothing sent";
  // Without the setting only the published hosts are allowed.
  Sql("DELETE FROM CONFS_USUARIO WHERE PARAM_NAME = 'CORREIOS_API_AMBIENTES'");
  // The same address that other tests of this fixture use successfully is refused once the setting
  // is gone, so the list is read at the time of the call.
  auto r = Validate({{"CREDENTIALS", AsParam(Credentials(fake_->BaseUrl(), "empresa", "segredo", kCard))}});
  EXPECT_EQ(Cell(r, "STATUS"), "2");
  EXPECT_EQ(fake_->RequestCount(), before);
  // Nothing to check at all.
  r = Validate({});
  EXPECT_EQ(Cell(r, "STATUS"), "2");
  EXPECT_EQ(Cell(r, "RESPONSE").rfind("Error: ", 0), 0u);
}

TEST_P(ApiValidate, NoSecretInAnyTraceFile) {
  const std::string base = fake_->BaseUrl();
  std::vector<std::string> tokens;
  ObterToken();
  // The scenario remembers just the latest token, so it is noted after each call that issues one.
  // The validation with a wrong password issues none.
  tokens.push_back(scenario_->LastToken());
  ObterToken({{"FILIAL", 1}}, kBranchCard);
  tokens.push_back(scenario_->LastToken());
  Validate({{"CREDENTIALS", AsParam(Credentials(base, "empresa", "segredo", kCard))}});
  tokens.push_back(scenario_->LastToken());
  Validate({{"CREDENTIALS", AsParam(Credentials(base, "empresa", "senha-errada", kCard))}});
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SENHA = 'outra-senha', CA_TOKEN = NULL WHERE TRANSPORTADORA = 10");
  // The stored token was cleared together with the password change, so this call has to send the
  // new password, which the service rejects. The next call finds no token either and fails on the
  // unavailable service, which covers that path with the same secret.
  ObterToken();
  ReplyToTokens(PostalUnavailable());
  EXPECT_THROW(ObterToken(), Exception);
  const std::string traces = Traces();
  // Without this check, empty traces would pass all the searches below.
  ASSERT_NE(traces.find("ServiceURL: token/v1/autentica/cartaopostagem"), std::string::npos) << "traces were written";
  for (const std::string& secret :
       {std::string("segredo"), std::string("senha-errada"), std::string("outra-senha"),
        Base64Encode("empresa:segredo"), Base64Encode("empresa:senha-errada"), Base64Encode("empresa:outra-senha")})
    EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
  for (const auto& t : tokens) EXPECT_EQ(traces.find(t), std::string::npos) << t;
}

// Tests written with TEST_P run only for suites that are given parameters. ApiValidate derives
// from TokenMethods but is a suite of its own, so it needs its own line, and the tests of the base
// are not run again for it.
GATEWAY_ENGINES(TokenMethods);
GATEWAY_ENGINES(ApiValidate);
