#pragma once
// The postal service's own behaviour on top of the scripted fake: accounts,
// posting cards and the token paths, answering in the service's shapes.
//
//   FakePostal fp;
//   TPostalScenario scenario(fp, DefaultPostalScenario());
//   ... fp.BaseUrl() goes into the carrier's settings ...
//   EXPECT_EQ(scenario.TokensIssued(), 1);
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/datetime.h"
#include "testing/postal/fake_postal.h"

struct TPostalAccount {
  std::string User;
  std::string Password;
  std::string Cnpj = "11222333000181";
};

struct TPostalCard {
  std::string Number;  // leading zeros kept
  std::string Owner;   // user of the account the card belongs to
  std::string Contract = "9912208555";
  int Dr = 74;
  std::vector<int> Apis;  // services the card may use
};

// A contract's label numbers: the next free number and what is left this month.
struct TPostalLabelStock {
  int64_t NextNumber = 74668653;
  int MonthlyMaximum = 1000;
  int RequestedThisMonth = 0;
  std::string Tolerance = "10";
  std::string AveragePostings = "120";
  // Service code (five digits) and the two-letter prefix of its labels.
  std::vector<std::pair<std::string, std::string>> Prefixes = {
      {"03220", "SZ"}, {"03298", "PN"}, {"04162", "OY"}, {"04669", "OX"}};
};

struct TPostalScenarioData {
  std::vector<TPostalAccount> Accounts;
  std::vector<TPostalCard> Cards;
  TPostalLabelStock Labels;
  int TokenLifetimeMinutes = 24 * 60;
  // The service's clock (local time, as it writes "emissao" and "expiraEm").
  std::function<TDateTime()> Clock;
};

// One account ("empresa"/"segredo") and its cards 0067599079 (the seeded
// carrier's) and 0067599080 (its branch 1's), each with every service the
// gateway uses (34, 35, 36, 41, 87, 566, 392).
TPostalScenarioData DefaultPostalScenario();

// Installs the token paths on `fake`:
//   POST token/v1/autentica                  Basic credentials, empty body
//   POST token/v1/autentica/cartaopostagem   Basic credentials, {"numero": "<card>"}
// 201 with the token reply; 401 and the error envelope for missing or wrong
// credentials; 403 for a card of another account; 404 for an unknown card; 400
// for a body that is not the card body.
// And, with a posting-card token as Bearer (401 otherwise):
//   POST prepostagem/v1/prepostagens/rotulo/range      {"codigoServico", "quantidade"}:
//        201 with the range; 400 "RTL-081" when the month's balance is short;
//        404 "CON-011" for a service the card does not carry
//   GET  prepostagem/v1/prepostagens/rotulo/<contract>/saldo: the balance
class TPostalScenario {
public:
  TPostalScenario(FakePostal& fake, TPostalScenarioData data);
  int TokensIssued() const;
  // The last token handed out.
  std::string LastToken() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// Replies of the service's failure modes.
FakeReply PostalError(int status, const std::string& message, const std::string& path,
                      const std::string& method = "POST");
FakeReply PostalRateLimited();   // 429, empty body
FakeReply PostalUnavailable();   // 503, HTML page
FakeReply PostalBadGateway();    // 502, HTML page of a proxy in front of the service
// "yyyy-mm-ddThh:nn:ss", local, no offset: how the service writes times.
std::string PostalDateTime(TDateTime t);
