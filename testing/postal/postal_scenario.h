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
#include <optional>
#include <string>
#include <string_view>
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

// An address of the postcode service (texts UTF-8).
struct TPostalAddress {
  std::string Cep;  // eight digits
  std::string Uf;
  std::string City;
  std::string District;
  std::string Street;
  std::string Complement;
};

// A postal service the freight services price: a base price, a price per
// started kilogram and the days it takes.
struct TPostalProduct {
  std::string Code;  // five digits
  std::string Description;
  double Base = 0;
  double PerKilogram = 0;
  int Days = 1;
};

// A place of the tracking service ("unidade" and "unidadeDestino").
struct TPostalUnit {
  std::string Type;  // "Agência dos Correios", "Unidade de Tratamento" (UTF-8)
  std::string City;
  std::string Uf;
};

// One tracking event, as SRO writes it (texts UTF-8).
struct TPostalEvent {
  std::string Code;         // "PO", "RO", "DO", "OEC", "BDE"
  std::string Type;         // "01"
  TDateTime When;           // written local, without an offset
  std::string Description;
  std::string Detail;       // optional
  std::optional<TPostalUnit> Unit;         // absent in some replies
  std::optional<TPostalUnit> Destination;  // "unidadeDestino", optional
};

// A postal object the tracking service knows; its events newest first.
struct TPostalObject {
  TPostalObject() = default;
  explicit TPostalObject(std::string code) : Code(std::move(code)) {}
  std::string Code;
  std::string Sigla = "SX";
  std::string TypeDescription = "SEDEX";
  TDateTime Expected;
  std::vector<TPostalEvent> Events;
  // Sent as "mensagem" instead of events when there are none.
  std::string Message = "SRO-020: Objeto n\xC3\xA3o encontrado na base de dados dos Correios.";
};

// The electronic delivery receipt of an object (texts UTF-8).
struct TPostalReceiptEvent {
  TDateTime When;
  std::string City;
  std::string Uf;
  std::string Description;
  std::string Type;    // "BDE"
  std::string Status;  // "1", "01", "12"
};
struct TPostalReceipt {
  TPostalReceipt() = default;
  explicit TPostalReceipt(std::string code) : Code(std::move(code)) {}
  std::string Code;
  std::string Message = "AR digital localizado.";
  std::string ImageBase64;
  std::vector<TPostalReceiptEvent> Events;
};

struct TPostalScenarioData {
  std::vector<TPostalAccount> Accounts;
  std::vector<TPostalCard> Cards;
  TPostalLabelStock Labels;
  std::vector<TPostalAddress> Addresses;
  std::vector<TPostalProduct> Products;  // also the services of every contract
  std::vector<std::string> UnservedPostcodes;  // no delivery to them
  std::vector<TPostalObject> Objects;
  std::vector<TPostalReceipt> Receipts;
  // The tracking reply's top-level result key: "tipoResultado" or "resultado".
  std::string ResultKey = "tipoResultado";
  int TokenLifetimeMinutes = 24 * 60;
  // The clock of the host the fake runs on (its local time). Token replies
  // carry the service's own local time in "emissao" and "expiraEm" and its zone
  // apart in "zoneOffset".
  std::function<TDateTime()> Clock;
  int ZoneOffsetMinutes = -180;
};

// One account ("empresa"/"segredo") and its cards 0067599079 (the seeded
// carrier's) and 0067599080 (its branch 1's), each with every service the
// gateway uses (34, 35, 36, 41, 87, 566, 392); the objects SX041538885BR
// (posted, in transit, out for delivery, delivered) and SX041538894BR (posted),
// the delivery receipt of SX041538885BR; the addresses of 01310-100 (São
// Paulo), 70040-010 (Brasília) and 69999-000 (Ipixuna); SEDEX 03220, PAC 03298, SEDEX 04162 and
// PAC 04669 priced; 69999-000 not served.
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
//   GET  cep/v2/enderecos/{cep}               200 with the address; 400 for a
//        postcode that is not eight digits (one hyphen allowed), 404 for an unknown one
//   POST preco/v1/nacional, POST prazo/v1/nacional   the batch forms
//        ({"idLote", "parametrosProduto"|"parametrosPrazo": [...]}): a bare array,
//        one item per request with its "nuRequisicao"; amounts as "106,25";
//        400 for an unknown product or a postcode it does not serve
//   GET  prazo/v1/nacional/{produto}?cepOrigem=&cepDestino=   the single form
//   GET  meucontrato/v1/empresas/{cnpj}/contratos/{contrato}/servicos: the
//        products as "itens"; 404 for a company or contract it does not know
//   GET  srorastro/v1/objetos/{code}          Bearer token the scenario issued
//        and that has not expired; 200 with the object's events, or with
//        "SRO-020" (unknown object) or "SRO-019" (not an object code) as its
//        "mensagem"; 401 and the error envelope for a missing or bad token.
//   POST areletronico/v1/ars/eventos          Basic credentials,
//        {"objetos":["<code>"]}; 200 with the receipt's events, 404 and the
//        envelope for an object without a receipt.
class TPostalScenario {
public:
  TPostalScenario(FakePostal& fake, TPostalScenarioData data);
  int TokensIssued() const;
  // An object the tracking service knows from now on (replaces one of the
  // same code).
  void AddObject(TPostalObject object);
  // The last token handed out.
  std::string LastToken() const;
  // True when the request carries a posting-card token this scenario handed
  // out and that has not expired (for services built on top of the scenario).
  bool AcceptsBearer(const FakeRequest& request) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// An object just posted: one "PO" event at `when` at an agency.
TPostalObject PostedObject(const std::string& code, TDateTime when);

// The tracking service's reply for `objects` (several objects in one reply as
// the service sends them).
FakeReply PostalTrackingReply(const std::vector<TPostalObject>& objects,
                              const std::string& result_key = "tipoResultado");
// The delivery-receipt service's reply for one receipt.
FakeReply PostalReceiptReply(const TPostalReceipt& receipt);

// Replies of the service's failure modes.
FakeReply PostalError(int status, const std::string& message, const std::string& path,
                      const std::string& method = "POST");
FakeReply PostalRateLimited();   // 429, empty body
FakeReply PostalUnavailable();   // 503, HTML page
FakeReply PostalBadGateway();    // 502, HTML page of a proxy in front of the service
// A JSON string as the service writes it (UTF-8 characters as they are).
std::string PostalJsonString(std::string_view utf8);
// "yyyy-mm-ddThh:nn:ss", local, no offset: how the service writes times.
std::string PostalDateTime(TDateTime t);
