#include "gf_correios_api/HttpService.h"
#include "gf_correios_api/gateway_utils.h"
#include "gf_correios_api/tests/gateway_fixture.h"
#include "platform/rtl/base64.h"

namespace {
// What a test request asks of the service object, set before each call.
struct TServiceCase {
  std::string method = "POST";
  int32_t carrier = 10;
  int32_t branch = THttpService::kNotGiven;
  uint8_t auth = THttpService::kBasic;
  uint8_t token_type = 1;
  std::string base_url;
  std::string path = "teste/v1/eco";
  std::string body = "{\"a\":1}";
};
TServiceCase g_case;
std::string g_reply;
int g_status = 0;

// A handler in the shape of the gateway's: one request through THttpService.
void ServiceRequest(IorvInput*, IorvOutput*, IorvContext* context) {
  THttpService s{ComPtr<IorvContext>(context)};
  s.Transportadora = g_case.carrier;
  s.Filial = g_case.branch;
  s.AuthKind = g_case.auth;
  s.TokenType = g_case.token_type;
  s.BaseURL = g_case.base_url;
  s.SetServiceURL(g_case.path);
  s.Headers.Add("Accept: application/json");
  s.Headers.Add("Content-Type: application/json");
  g_reply.clear();
  g_status = 0;
  s.LoadConnectionData();
  try {
    if (g_case.method == "POST") {
      s.SetBody(g_case.body);
      s.Post(g_reply);
    } else {
      s.Get(g_reply);
    }
  } catch (const HTTPException& e) {
    g_status = e.Status;
    throw;
  }
}

class HttpService : public GatewayHost {
protected:
  void SetUp() override {
    GatewayHost::SetUp();
    if (IsSkipped()) return;
    server_->RegisterHostMethod("QUINTARIS.TESTE.SERVICO", ServiceRequest, TMethodDecl{});
    g_case = {};
  }
  // Runs the request; the failure's message, or "" on success.
  std::string Run() {
    try {
      server_->Call("QUINTARIS.TESTE.SERVICO", {});
      return "";
    } catch (const Exception& e) {
      return e.Message().empty() ? "<empty message>" : e.Message();
    }
  }
  const std::string kBasic = "Basic " + Base64Encode("empresa:segredo");
};
}  // namespace

TEST_P(HttpService, PostWithBasicCredentialsOfTheCarrierOrItsBranch) {
  fake_->On("POST", "/teste/v1/eco", FakeReply::Json(200, "{\"ok\":true}"));
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(g_reply, "{\"ok\":true}");
  auto req = fake_->Requests().back();
  EXPECT_EQ(req.Header("Authorization"), kBasic);
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(req.body, "{\"a\":1}");

  // The branch's row gives user and password; a base address set by the caller stays.
  FakePostal other;
  other.On("POST", "/teste/v1/eco", FakeReply::Json(200, "{}"));
  Sql("UPDATE TRANSP_CORREIOS_API_FILIAL SET USUARIO_API = 'sul', SENHA_API = 'senha-sul' WHERE FILIAL = 1");
  g_case.branch = 1;
  g_case.base_url = other.BaseUrl();
  EXPECT_EQ(Run(), "");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), "Basic " + Base64Encode("sul:senha-sul"));

  // Blanks only count as no base address: the carrier's is used.
  g_case.base_url = "   ";
  g_case.branch = THttpService::kNotGiven;
  const size_t before = fake_->RequestCount();
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(fake_->RequestCount(), before + 1);

  // No authorization kind: no Authorization line.
  g_case.auth = 0;
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(fake_->Requests().back().HeaderCount("Authorization"), 0u);
}

TEST_P(HttpService, ErrorStatusesOfPostAndGet) {
  const std::string envelope =
      R"({"msgs":["PRE-001: Dados inv\u00e1lidos"],"date":"2026-12-14T10:00:00","method":"POST","path":"/teste/v1/eco"})";
  fake_->On("POST", "/teste/v1/eco", FakeReply::Json(422, envelope));
  EXPECT_EQ(Run(), envelope) << "the message is the reply body exactly";
  EXPECT_EQ(g_status, 422);
  EXPECT_NE(Traces().find("ResponseCode_except: 422"), std::string::npos);

  // 600 and above are no HTTP error for a POST.
  fake_->On("POST", "/teste/v1/eco", FakeReply::Json(600, "{}"));
  EXPECT_EQ(Run(), "");

  g_case.method = "GET";
  g_case.path = "teste/v1/objeto/AB1";
  fake_->On("GET", "/teste/v1/objeto/AB1", FakeReply::Json(404, "{\"msgs\":[\"nada\"]}"));
  std::string message = Run();
  EXPECT_EQ(message.rfind("HTTP/1.1 404 Not Found:", 0), 0u) << message;
  EXPECT_NE(message.find("{\"msgs\":[\"nada\"]}"), std::string::npos);
  EXPECT_NE(Traces().find("Response_except: HTTP/1.1 404"), std::string::npos);

  // The service down: the transport's error, the "_except" lines with status 0.
  g_case.method = "POST";
  g_case.path = "teste/v1/eco";
  g_case.base_url = "http://127.0.0.1:" + std::to_string(FakePostal::ClosedPort()) + "/";
  EXPECT_NE(Run().find("Unable to connect"), std::string::npos);
  EXPECT_NE(Traces().find("ResponseCode_except: 0"), std::string::npos);
}

TEST_P(HttpService, ConnectionDataErrors) {
  g_case.carrier = THttpService::kNotGiven;
  EXPECT_EQ(Run(), "\xC9 Necess\xE1rio Informar uma Transportadora!");
  g_case.carrier = 99;
  EXPECT_EQ(Run(), "N\xE3o foram encontrados dados de conex\xE3o para com os correios_api na transportadora, verifique!");
  g_case.carrier = 10;
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = ' ' WHERE TRANSPORTADORA = 10");
  EXPECT_EQ(Run(), "\xC9 Necess\xE1rio Informar uma URL nas Configura\xE7\xF5" "es da Transportadora.");
}

TEST_P(HttpService, TracesShowRequestsButNoCredentials) {
  fake_->On("POST", "/teste/v1/eco", FakeReply::Json(200, "{\"ok\":true}"));
  EXPECT_EQ(Run(), "");
  fake_->On("POST", "/teste/v1/eco", FakeReply::Json(500, "{\"msgs\":[\"falha\"]}"));
  EXPECT_NE(Run(), "");
  g_case.method = "GET";
  fake_->On("GET", "/teste/v1/eco", FakeReply::Json(200, "{}"));
  EXPECT_EQ(Run(), "");
  const std::string traces = Traces();
  for (const char* line : {"Header: Accept: application/json", "Authorization: Basic ********", "Server: http://127.0.0.1",
                           "ServiceURL: teste/v1/eco", "Request: {\"a\":1}", "ResponseCode: 200",
                           "Response: {\"ok\":true}", "Response_except: {\"msgs\":[\"falha\"]}"})
    EXPECT_NE(traces.find(line), std::string::npos) << line;
  EXPECT_EQ(traces.find(Base64Encode("empresa:segredo")), std::string::npos);
  EXPECT_EQ(traces.find("segredo"), std::string::npos);
}

TEST_P(HttpService, BearerTokenComesFromTheTokenMethod) {
  fake_->On("POST", "/teste/v1/eco", FakeReply::Json(200, "{}"));
  g_case.auth = THttpService::kBearer;
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(fake_->Requests().back().Header("Authorization"), "Bearer " + scenario_->LastToken());
  EXPECT_EQ(fake_->Requests().front().body, "{\"numero\": \"0067599079\"}") << "the carrier's card";
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(scenario_->TokensIssued(), 1) << "the stored token is reused";

  // The token method's error envelope, in the service's message.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SENHA = 'errada', CA_TOKEN = NULL WHERE TRANSPORTADORA = 10");
  EXPECT_EQ(Run(),
            "Erro ao gerar token de acesso dos correios: \n\r\n\rGTW-001: Usu\xE1rio ou senha inv\xE1lidos.\n\r"
            "2026-12-14T10:00:00\n\r/token/v1/autentica/cartaopostagem");
  // A failing token method: its message, unchanged.
  fake_->On("POST", "/token/v1/autentica/cartaopostagem", PostalUnavailable());
  EXPECT_EQ(Run(), "Erro ao se autenticar na api dos correios: 503");
  const std::string traces = Traces();
  EXPECT_EQ(traces.find(scenario_->LastToken()), std::string::npos);
  EXPECT_NE(traces.find("Authorization: Bearer ********"), std::string::npos);
}

GATEWAY_ENGINES(HttpService);
