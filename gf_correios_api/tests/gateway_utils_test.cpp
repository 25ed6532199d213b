#include <gtest/gtest.h>

#include "gf_correios_api/gateway_utils.h"

TEST(GatewayUtils, AuthorizationValuesAreMaskedAndNothingElse) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Accept: application/json\r\nAuthorization: Basic ZW1wcmVzYTpzZWdyZWRv\r\nX: 1",
       "Accept: application/json\r\nAuthorization: Basic ********\r\nX: 1"},
      {"authorization:   Bearer eyJhbGci.payload.sig", "authorization:   Bearer ********"},
      {"Authorization: s3cr3t", "Authorization: ********"},
      {"Authorization: Bearer eyJ\nContent-Type: application/json\n",
       "Authorization: Bearer ********\nContent-Type: application/json\n"},
      {"X-Authorization-Hint: Basic visible", "X-Authorization-Hint: Basic visible"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskAuthorization(c.in), c.want) << c.in;
}

TEST(GatewayUtils, TokenMembersAreMaskedEvenInCutReplies) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"ambiente":"PRODUCAO","token":"eyJ.a.b","expiraEm":"x"})",
       R"({"ambiente":"PRODUCAO","token":"********","expiraEm":"x"})"},
      {R"({"token" : "a\"b","x":{"token":"c"}})", R"({"token" : "********","x":{"token":"********"}})"},
      {R"({"token":"eyJ.cut-off)", R"({"token":"********)"},
      {R"({"tokens":"v","token":12})", R"({"tokens":"v","token":12})"},
      {"<html>token</html>", "<html>token</html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskTokenMember(c.in), c.want) << c.in;
}

TEST(GatewayUtils, ErrorEnvelopeIsReadOnlyFromAnObjectWithMsgs) {
  auto e = ReadErrorEnvelope(
      R"({"msgs":["GTW-008: Token n\u00e3o v\u00e1lido.","x"],"date":"2026-12-14T10:00:00","method":"POST","path":"/preco/v1/nacional"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Msgs, (std::vector<std::string>{"GTW-008: Token n\xE3o v\xE1lido.", "x"}));
  EXPECT_EQ(e->Date, "2026-12-14T10:00:00");
  EXPECT_EQ(e->Method, "POST");
  EXPECT_EQ(e->Path, "/preco/v1/nacional");
  EXPECT_EQ(e->MessagesText(), "GTW-008: Token n\xE3o v\xE1lido.\nx");
  for (const char* not_envelope : {"", "<html>502</html>", "[1,2]", R"({"token":"x"})", R"({"msgs":)"})
    EXPECT_FALSE(ReadErrorEnvelope(not_envelope)) << not_envelope;
}

TEST(GatewayUtils, CardBodyIsWrittenByTheJsonWriter) {
  EXPECT_EQ(PostingCardBody("0067599079"), R"({"numero": "0067599079"})");
  // A card number can no longer change the shape of the body.
  EXPECT_EQ(PostingCardBody("1\", \"x\": \"2"), R"({"numero": "1\", \"x\": \"2"})");
}

TEST(GatewayUtils, BasicLineAndControlCharacters) {
  EXPECT_EQ(BasicAuthorizationLine("empresa", "segredo"), "Authorization: Basic ZW1wcmVzYTpzZWdyZWRv");
  EXPECT_EQ(RemoveControlChars("segredo\r\n\t"), "segredo");
  EXPECT_TRUE(IsHttpErrorStatus(300));
  EXPECT_TRUE(IsHttpErrorStatus(599));
  EXPECT_FALSE(IsHttpErrorStatus(299));
  EXPECT_FALSE(IsHttpErrorStatus(600));
}

TEST(GatewayUtils, ErrorPagesAreReadAsStatusAndTitle) {
  const std::string long_text(300, 'x');
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {503, "<html><head><title>503 Service Unavailable</title></head><body>Service Unavailable</body></html>",
       "HTTP 503: Service Unavailable"},
      {502, "\r\n<HTML><HEAD><TITLE>Bad Gateway</TITLE></HEAD><BODY><h1>Bad</h1></BODY></HTML>", "HTTP 502: Bad Gateway"},
      {500, "<html><body><h1>Servi\xC3\xA7o</h1>\n  <p>fora   do ar</p></body></html>", "HTTP 500: Servi\xE7o fora do ar"},
      {504, "<p>" + long_text + "</p>", "HTTP 504: " + long_text.substr(0, 120) + "..."},
      {503, "", "HTTP 503"},
      {503, "  \r\n", "HTTP 503"},
      // The API's own replies stay as they are: callers read its error list.
      {400, R"({"msgs":["PPN-016: Peso"],"date":"x"})", R"({"msgs":["PPN-016: Peso"],"date":"x"})"},
      {500, "Internal error", "Internal error"},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpFailureText(c.status, c.body), c.want) << c.body;
}
