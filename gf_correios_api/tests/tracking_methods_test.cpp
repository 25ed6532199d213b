/*
 * Drives parcel tracking through gateway calls against a fake postal server, and checks the rows
 * returned, the requests sent and the error texts. The first fixture seeds orders, carrier
 * settings and the receipt address by SQL, makes the call and flattens the result into strings
 * that compare in one go. The second builds on it for shipments: it sends a nested record of
 * volumes and reads the answer out of a serialised recordset. Settings and fake replies must be in
 * place before the call they should affect, as several tests change them between two calls.
 */
#include "gf_correios_api/tests/gateway_fixture.h"
#include "gf_correios_api/tracking_methods.h"
#include "host/appserver/record_data.h"
#include "platform/rtl/base64.h"
#include "server/common/recordset/orvRecordset.h"

namespace {
constexpr const char* kDelivered = "SX041538885BR";  // four events in the default scenario
constexpr const char* kPosted = "SX041538894BR";     // one event
// Expected texts are written in single-byte characters (\xE3 for a with tilde), while the fake
// replies carry UTF-8. A hex escape swallows every hex digit after it, so split the literal if the
// next letter is a to f.
const char kNotFound[] = "SRO-020: Objeto n\xE3o encontrado na base de dados dos Correios.";

// Returns the message of the Exception the call raised, or "" when it raised none. Other exception
// types pass through and fail the test.
std::string Failure(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const Exception& e) {
    return e.Message();
  }
}

class Tracking : public GatewayHost {
protected:
  TCallResult Track(const TParamList& params) { return Gateway("GATEWAY_FRETES.CONSULTARASTREIO", params); }
  // One object tracked by its own data (carrier 10, branch 2: the carrier's settings).
  TCallResult TrackObject(const std::string& code, int branch = 2) {
    // Order, object, carrier, invoice and branch together make the gateway track this one object
    // directly. No test using this helper seeds PV1, so the call has to work without an order row.
    return Track({{"NUMERO_PEDIDO", "PV1"}, {"NUMERO_OBJETO", code}, {"TRANSPORTADORA", 10}, {"NUMERO_NOTA", "4711"},
                  {"FILIAL", branch}});
  }
  // Sales order `id` ("PV<id>") of carrier 10 at `branch`, shipped in one
  // outgoing movement with these volumes and invoice 4711.
  void SeedOrder(int id, int branch, const std::vector<std::string>& objects) {
    // The movement number ties the tables together: order 3 gets 7003, which is stored as SAIDA of
    // its product row and as COD_OPERACAO of the invoice and of each volume. Different ids keep
    // seeded orders apart.
    const int movement = 7000 + id;
    Sql("INSERT INTO PEDIDO_VENDA (PEDIDOV, COD_PEDIDOV, FILIAL, TRANSPORTADORA) VALUES (:P, :C, :F, 10); "
        "INSERT INTO PRODUTO_PEDIDOV (PEDIDOV, SAIDA) VALUES (:P, :S); "
        "INSERT INTO NF (COD_OPERACAO, TIPO_OPERACAO, NUMERO_NOTA) VALUES (:S, 'S', '4711')",
        {{"P", id}, {"C", "PV" + std::to_string(id)}, {"F", branch}, {"S", movement}});
    // Codes are stored unchecked, so a test can plant a malformed one. The type 'S' must match
    // that of the invoice row.
    for (const auto& o : objects)
      Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (:S, 'S', :O)",
          {{"S", movement}, {"O", o}});
  }
  // An update, so it relies on the row of carrier 10 that the fixture set up. It decides the
  // service for branches without a row of their own.
  void SetCarrierService(const std::string& service) {
    Sql("UPDATE TRANSP_CORREIOS_API SET CA_TRACK_SERVICE = :S WHERE TRANSPORTADORA = 10", {{"S", service}});
  }
  // Touches branch 1 alone. TrackObject uses branch 2 unless told otherwise, so pass 1 to see the
  // effect.
  void SetBranchService(const std::string& service) {
    Sql("UPDATE TRANSP_CORREIOS_API_FILIAL SET TRACK_SERVICE = :S WHERE TRANSPORTADORA = 10 AND FILIAL = 1",
        {{"S", service}});
  }
  // Inserts a new parameter row and does not replace an earlier one, so call it once per test.
  void SetReceiptBase(const std::string& url) {
    Sql("INSERT INTO CONFS_USUARIO (PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) "
        "VALUES ('CORREIOS_API_URL_AR', :U, 1, 0, 1)",
        {{"U", url}});
  }
  // A value of the result; "" for a column no row set.
  static std::string Value(const TCallResult& r, const std::string& column, size_t row = 0) {
    // Column names match without regard to case. A missing column, a row too short and a null all
    // give "", so an expected "" doesn't prove that the column exists.
    for (size_t c = 0; c < r.Columns.size(); ++c)
      if (SameText(r.Columns[c], column))
        return row < r.Rows.size() && c < r.Rows[row].size() && !r.Rows[row][c].IsClear() ? VarToStr(r.Rows[row][c])
                                                                                          : "";
    return "";
  }
  // The rows of a result as "OBJECT DATA|LOCAL|SITUACAO|MENSAGEM|NOTA|TIPO_EVENTO".
  static std::vector<std::string> Rows(const TCallResult& r) {
    // An object without events reads "SX000000000BR ||text|text||": date, place, invoice and type
    // are empty but keep their bars. The type holds a bar itself ("BDE|01"), so compare whole
    // lines and don't split them at the bars.
    std::vector<std::string> out;
    for (size_t i = 0; i < r.Rows.size(); ++i) {
      std::string line = Value(r, "NUMERO_OBJETO", i) + " ";
      for (const char* c : {"DATA", "LOCAL", "SITUACAO", "MENSAGEM", "NOTA"}) line += Value(r, c, i) + "|";
      out.push_back(line + Value(r, "TIPO_EVENTO", i));
    }
    return out;
  }
  // Leaves out token requests, whose number depends on whether a stored token could be reused. It
  // sees the carrier's server alone, not a second fake server a test may start.
  std::vector<std::string> TrackPaths() const {
    std::vector<std::string> out;
    for (const auto& q : fake_->Requests())
      if (q.path.rfind("/token/", 0) != 0) out.push_back(q.method + " " + q.target);
    return out;
  }
};

// The default scenario's four events of kDelivered, newest first as in the reply. Without a
// separate message, SITUACAO and MENSAGEM carry the same text.
const std::vector<std::string> kDeliveredRows = {
    "SX041538885BR 14/12/2026 09:12:00|Unidade de Distribui\xE7\xE3o - SAO PAULO/SP|Objeto entregue ao "
    "destinat\xE1rio|Objeto entregue ao destinat\xE1rio|4711|BDE|01",
    "SX041538885BR 14/12/2026 07:40:00|Unidade de Distribui\xE7\xE3o - SAO PAULO/SP|Objeto saiu para entrega ao "
    "destinat\xE1rio|Objeto saiu para entrega ao destinat\xE1rio|4711|OEC|01",
    "SX041538885BR 12/12/2026 22:05:00|Unidade de Tratamento - SAO PAULO/SP|Objeto em tr\xE2nsito - por favor "
    "aguarde|Objeto em tr\xE2nsito - por favor aguarde|4711|RO|01",
    "SX041538885BR 11/12/2026 16:30:00|Ag\xEAncia dos Correios - BRASILIA/DF|Objeto postado|Objeto postado|4711|PO|01",
};
const std::string kPostedRow =
    "SX041538894BR 12/12/2026 11:03:00|Ag\xEAncia dos Correios - BRASILIA/DF|Objeto postado|Objeto postado|4711|PO|01";
}  // namespace

// The status is filled on the left to two digits and never cut: "7" gives "07", "123" stays, and
// an empty one becomes "00". The bar is written even when the type is empty.
TEST(TrackingText, EventTypeStatusIsFilledToTwoDigits) {
  struct Case {
    const char* type;
    const char* status;
    const char* expected;
  } cases[] = {{"BDE", "1", "BDE|01"}, {"BDE", "7", "BDE|07"}, {"BDE", "12", "BDE|12"}, {"PO", "01", "PO|01"},
               {"BDE", "123", "BDE|123"}, {"", "", "|00"}};
  for (const auto& c : cases) EXPECT_EQ(TrackingEventType(c.type, c.status), c.expected) << c.status;
}

// The shape is two letters, nine digits and two letters, in either case. The code becomes part of
// the request path, so a slash, a percent sign or dots must not get through.
TEST(TrackingText, ObjectCodesOfTheLabelShapeOnly) {
  for (const char* good : {"SX041538885BR", "AA123456785BR", "sx041538885br"}) EXPECT_TRUE(IsTrackableObjectCode(good));
  // Lengths 12 and 14 frame the valid 13. The entries of 13 characters each break one position,
  // such as a blank in place of the ninth digit.
  for (const char* bad : {"", "SX041538885B", "SX041538885BRX", "SX04153888 BR", "S1041538885BR", "SX04153888ABR",
                          "SX041538885B1", "SX/41538885BR", "SX04153888%BR", "../../token/v1"})
    EXPECT_FALSE(IsTrackableObjectCode(bad)) << bad;
}

TEST(TrackingText, ReceiptBodyIsWrittenByTheJsonWriter) {
  // The blank after the closing brace belongs to the expected body.
  EXPECT_EQ(ReceiptEventsBody("SX041538885BR"), "{\"objetos\":[\"SX041538885BR\"]} ");
  // A quote inside the code has to come out escaped, or it would end the string early and the rest
  // would be read as JSON structure.
  EXPECT_EQ(ReceiptEventsBody("A\"]}B"), "{\"objetos\":[\"A\\\"]}B\"]} ");
}

TEST_P(Tracking, ByOrderWithTwoObjectsGivesOneRowPerEventObjectAfterObject) {
  SeedOrder(1, 2, {kDelivered, kPosted});
  auto r = Track({{"NUMERO_PEDIDO", "PV1"}});
  // Four events of the first object and one of the second make five rows.
  std::vector<std::string> rows = Rows(r);
  ASSERT_EQ(rows.size(), 5u);
  // The order's objects come in the lookup's order; each object's events stay together, in reply order.
  std::vector<std::string> expected = kDeliveredRows;
  // The order of the lookup isn't fixed, so the first row tells which object came first. Moving
  // the single row to the front or the end still proves that the two objects' events don't mix.
  if (Cell(r, "NUMERO_OBJETO") == kPosted) expected.insert(expected.begin(), kPostedRow);
  else expected.push_back(kPostedRow);
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Value(r, "IMAGEM"), "");
  auto paths = TrackPaths();
  ASSERT_EQ(paths.size(), 2u);
  // Checked on the last request, which must carry the token issued by the fake server.
  EXPECT_EQ(fake_->Requests().back().Header("Authorization"), "Bearer " + scenario_->LastToken());
  // Sorted because the two requests follow the lookup order, which may differ.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /srorastro/v1/objetos/SX041538885BR",
                                             "GET /srorastro/v1/objetos/SX041538894BR"}));
  EXPECT_EQ(scenario_->TokensIssued(), 1) << "the second object reuses the stored token";

  // Without an invoice the object is tracked through its order.
  r = Track({{"NUMERO_PEDIDO", "PV1"}, {"NUMERO_OBJETO", kPosted}, {"TRANSPORTADORA", 10}, {"FILIAL", 2}});
  // Five rows and not one: without the invoice, the given object number doesn't narrow the result,
  // and both objects of PV1 are tracked.
  EXPECT_EQ(r.Rows.size(), 5u);
}

TEST_P(Tracking, ObjectWithoutEventsGivesOneRowWithItsMessage) {
  auto r = TrackObject("SX000000000BR");
  ASSERT_EQ(r.Rows.size(), 1u);
  // The invoice column stays empty although the call passed 4711; the not-found text fills both
  // the situation and the message.
  EXPECT_EQ(Rows(r)[0], std::string("SX000000000BR ||") + kNotFound + "|" + kNotFound + "||");

  // Several objects in one reply, with either result key, and an event without its unit.
  TPostalObject stray("SX000000001BR");
  TPostalObject moving("SX000000002BR");
  // Status "1" must come out as "01" and the UTF-8 text as single-byte text. The first unit is
  // absent, so LOCAL stays empty even though the second one names CURITIBA.
  moving.Events = {{"RO", "1", EncodeDateTime({2026, 12, 13, 8, 0, 0, 0}), "Objeto em tr\xC3\xA2nsito", "",
                    std::nullopt, TPostalUnit{"Unidade de Tratamento", "CURITIBA", "PR"}}};
  for (const char* key : {"resultado", "tipoResultado"}) {
    // Replaces the scenario's answer for this path. The reply also holds an object nobody asked
    // for, and its row is expected too: rows follow the reply, not the request.
    fake_->On("GET", "/srorastro/v1/objetos/SX000000002BR", PostalTrackingReply({stray, moving}, key));
    r = TrackObject("SX000000002BR");
    EXPECT_EQ(Rows(r), (std::vector<std::string>{
                           std::string("SX000000001BR ||") + kNotFound + "|" + kNotFound + "||",
                           "SX000000002BR 13/12/2026 08:00:00||Objeto em tr\xE2nsito|Objeto em tr\xE2nsito|4711|RO|01"}))
        << key;
  }
}

// Service "1" is tracking and "2" the electronic receipt. The branch row decides when there is
// one, otherwise the carrier's. Two servers run side by side so the test can tell which one was
// asked.
TEST_P(Tracking, TrackingServiceOfTheBranchOrOfTheCarrierChoosesTheService) {
  FakePostal receipts;  // the electronic-receipt service on its own address
  TPostalScenarioData data = DefaultPostalScenario();
  data.Clock = GatewayTestNow;
  TPostalScenario receipt_service(receipts, data);
  SetReceiptBase(receipts.BaseUrl());

  // Branch 1 says "electronic receipt" while the carrier says "tracking".
  SetBranchService("2");
  auto r = TrackObject(kDelivered, 1);
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(Cell(r, "NUMERO_OBJETO"), kDelivered);
  TDateTime when;
  ASSERT_TRUE(TryStrToDateTime(Cell(r, "DATA"), when)) << Cell(r, "DATA");
  // Compared as a date value, so the check doesn't hang on how the column writes its text.
  EXPECT_EQ(when, EncodeDateTime({2026, 12, 14, 9, 12, 0, 0}));
  // A receipt gives city and state alone, without the unit name that tracking rows put in front.
  EXPECT_EQ(Cell(r, "LOCAL"), "SAO PAULO/SP");
  EXPECT_EQ(Cell(r, "SITUACAO"), "Objeto entregue ao destinat\xE1rio");
  EXPECT_EQ(Cell(r, "MENSAGEM"), "AR digital localizado.");
  EXPECT_EQ(Cell(r, "IMAGEM"), "iVBORw0KGgo=");
  EXPECT_EQ(Cell(r, "NOTA"), "4711");
  EXPECT_EQ(Cell(r, "TIPO_EVENTO"), "BDE|01");
  EXPECT_TRUE(TrackPaths().empty()) << "nothing went to the carrier's base address";
  // Exactly one request means that no token was fetched first: this service takes user and
  // password with the request itself.
  ASSERT_EQ(receipts.RequestCount(), 1u);
  const FakeRequest sent = receipts.Requests()[0];
  EXPECT_EQ(sent.method + " " + sent.path, "POST /areletronico/v1/ars/eventos");
  EXPECT_EQ(sent.body, "{\"objetos\":[\"SX041538885BR\"]} ");
  EXPECT_EQ(sent.Header("Authorization"), "Basic " + Base64Encode("empresa:segredo"));

  // A status of one digit is filled, one of two stays.
  TPostalReceipt two(kDelivered);
  two.Message = "AR";
  // "7" is filled to "07" while "12" stays, the same rule as for tracking events.
  two.Events = {{EncodeDateTime({2026, 12, 14, 9, 0, 0, 0}), "RECIFE", "PE", "Entregue", "BDE", "7"},
                {EncodeDateTime({2026, 12, 13, 9, 0, 0, 0}), "RECIFE", "PE", "Em rota", "OEC", "12"}};
  receipts.On("POST", "/areletronico/v1/ars/eventos", PostalReceiptReply(two));
  r = TrackObject(kDelivered, 1);
  EXPECT_EQ(Cell(r, "TIPO_EVENTO", 0), "BDE|07");
  EXPECT_EQ(Cell(r, "TIPO_EVENTO", 1), "OEC|12");
  EXPECT_EQ(Cell(r, "LOCAL", 1), "RECIFE/PE");

  // A receipt date that is no date fails the call.
  receipts.On("POST", "/areletronico/v1/ars/eventos",
              FakeReply::Json(200, "{\"codigo\":\"SX041538885BR\",\"eventos\":[{\"dataEvento\":\"ontem\"}]}"));
  // "ontem" can't be read as a date. The call has to fail here and not return a row with an empty
  // or made-up date.
  EXPECT_NE(Failure([&] { TrackObject(kDelivered, 1); }).find("resposta inv\xE1lida"), std::string::npos);

  // Without a branch row the carrier's service applies; any other value asks nothing.
  SetCarrierService("1");
  EXPECT_EQ(TrackObject(kDelivered, 2).Rows.size(), 4u);
  // Counts both servers, token requests included, so the later comparison proves that an unknown
  // service sends nothing at all.
  const size_t before = fake_->RequestCount() + receipts.RequestCount();
  for (const char* other : {"3", "0"}) {
    SetCarrierService(other);
    EXPECT_TRUE(TrackObject(kDelivered, 2).Rows.empty()) << other;
  }
  EXPECT_EQ(fake_->RequestCount() + receipts.RequestCount(), before);
  SetCarrierService("SRO");
  // A number without a service gives an empty result, but a text that is no number raises an
  // error.
  EXPECT_NE(Failure([&] { TrackObject(kDelivered, 2); }), "");
}

TEST_P(Tracking, ErrorsBeforeAnyRequest) {
  // One good and one malformed code in the same order. The request count of zero below holds only
  // if every code is checked before the first one is sent, whichever the lookup returns first.
  SeedOrder(2, 2, {kDelivered, "SX04153888 BR"});
  struct Case {
    TParamList params;
    std::string message;
  } cases[] = {
      {{{"NUMERO_OBJETO", kDelivered}}, "O N\xFAmero Pedido n\xE3o foi informado!"},
      {{{"NUMERO_PEDIDO", ""}, {"NUMERO_OBJETO", kDelivered}}, "O N\xFAmero Pedido n\xE3o foi informado!"},
      {{{"NUMERO_PEDIDO", "PV404"}}, "N\xE3o foi localizado a transportadora do pedido: PV404"},
      // No invoice: tracked by order, not by object.
      {{{"NUMERO_PEDIDO", "PV404"}, {"NUMERO_OBJETO", kDelivered}, {"TRANSPORTADORA", 10}, {"FILIAL", 2}},
       "N\xE3o foi localizado a transportadora do pedido: PV404"},
      {{{"NUMERO_PEDIDO", "PV2"}},
       "N\xFAmero de objeto inv\xE1lido para rastreamento: \"SX04153888 BR\" (esperado 13 caracteres: duas letras, "
       "nove d\xEDgitos e duas letras)."},
      {{{"NUMERO_PEDIDO", "PV1"}, {"NUMERO_OBJETO", "SX041538885BR/../x"}, {"TRANSPORTADORA", 10},
        {"NUMERO_NOTA", "1"}, {"FILIAL", 2}},
       "N\xFAmero de objeto inv\xE1lido para rastreamento: \"SX041538885BR/../x\" (esperado 13 caracteres: duas "
       "letras, nove d\xEDgitos e duas letras)."},
  };
  // Whole messages are compared, so a changed word or accent fails the case. A call that raises
  // nothing gives "" and fails as well.
  for (const auto& c : cases) EXPECT_EQ(Failure([&] { Track(c.params); }), c.message);
  // Not even a token may have been requested.
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_P(Tracking, ExpiredTokenIsRenewedOnTheWay) {
  EXPECT_EQ(TrackObject(kPosted).Rows.size(), 1u);
  EXPECT_EQ(scenario_->TokensIssued(), 1);
  // The step has to outlast the token's lifetime, otherwise the stored one is reused and the count
  // below stays at 1.
  Advance(25 * 60);  // the stored token has expired
  EXPECT_EQ(Rows(TrackObject(kPosted)), std::vector<std::string>{kPostedRow});
  EXPECT_EQ(scenario_->TokensIssued(), 2);
  EXPECT_EQ(fake_->Requests().back().Header("Authorization"), "Bearer " + scenario_->LastToken());
}

// Covers HTTP errors, an empty body, HTML, JSON cut off in the middle and a refused token. Each
// has to end in an error that names its cause, not in an empty result.
TEST_P(Tracking, RepliesThatAreNoTrackingEndInAClearError) {
  struct Case {
    FakeReply reply;
    std::string part;
  } cases[] = {
      {PostalRateLimited(), "429"},
      {PostalUnavailable(), "503"},
      {FakeReply(200, ""), "Rastreamento do objeto SX041538894BR: resposta vazia"},
      {FakeReply(200, "<html>manuten\xC3\xA7\xC3\xA3o</html>", {{"Content-Type", "text/html"}}),
       "Rastreamento do objeto SX041538894BR: resposta inv\xE1lida"},
      {FakeReply(200, "{\"objetos\":[{\"codObjeto\":\"SX041538894BR\",\"eventos\":[{\"codigo\":"), "resposta inv\xE1lida"},
      {PostalError(401, "GTW-008: Token n\xC3\xA3o v\xC3\xA1lido para este ambiente.", "/srorastro/v1/objetos", "GET"),
       "GTW-008"},
  };
  for (auto& c : cases) {
    // The new reply replaces the previous case's, so the cases run in turn against the same path.
    fake_->On("GET", "/srorastro/v1/objetos/SX041538894BR", c.reply);
    const std::string message = Failure([&] { TrackObject(kPosted); });
    // Looks for a part, since the full message may hold more. If the call didn't fail, the message
    // is "" and the part isn't found, so that case fails too.
    EXPECT_NE(message.find(c.part), std::string::npos) << message;
  }
}

TEST_P(Tracking, NoSecretInAnyTraceFile) {
  // A normal call, a failed one and a receipt call follow each other, so the traces cover token
  // and password sign-in as well as an error path.
  TrackObject(kPosted);
  fake_->On("GET", "/srorastro/v1/objetos/SX041538894BR", PostalUnavailable());
  Failure([&] { TrackObject(kPosted); });
  // The receipt service gets the carrier's own fake server here, so the scenario answers both
  // kinds of request.
  SetReceiptBase(fake_->BaseUrl());
  SetBranchService("2");
  TrackObject(kDelivered, 1);
  const std::string traces = Traces();
  // Stops the test if the tracking request isn't in the traces; with empty traces the search for
  // secrets below would pass without proving anything.
  ASSERT_NE(traces.find("srorastro/v1/objetos/SX041538894BR"), std::string::npos);
  // The user and password pair is also searched in its Base64 form, because that is how the
  // receipt request sends it.
  for (const std::string& secret : {std::string("segredo"), Base64Encode("empresa:segredo"), scenario_->LastToken()})
    EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
}

// GoogleTest runs TEST_P bodies for instantiated suites alone, so a fixture derived from this one
// needs its own line.
GATEWAY_ENGINES(Tracking);

namespace {
// Reuses the seeding and service helpers. The tests written for the base fixture are not run again
// for this one.
class ShipmentTracking : public Tracking {
protected:
  struct Item {
    std::string object;
    // The numeric key given to SeedOrder, such as 3, not the code "PV3".
    int order;
    // Comes back in each response row and is how the tests tell the items apart.
    int volume;
    // The last occurrence already known; an event at this very minute doesn't count as newer.
    TDateTime last;
  };
  // Builds one outer row with the items nested in ITENS. The nested rows are posted one by one and
  // put back into the field before the outer row is posted. Branch 2 and invoice 4711 match what
  // SeedOrder writes.
  ComPtr<IorvWriteData> Request(const std::vector<Item>& items) {
    ComPtr<IorvWriteData> request = NewRecordData("QUINTARIS.GATEWAY_FRETES.EMBARQUE.ENTREGA.REQUEST");
    request->Append();
    request->SetValueByName("TRANSPORTADORA", "10");
    auto rows = Supports<IorvWriteData>(request->GetDataField("ITENS"));
    for (const Item& i : items) {
      rows->Append();
      rows->SetValueByName("NUMERO_OBJETO", i.object);
      rows->SetValueByName("PEDIDO", i.order);
      rows->SetValueByName("NOTA", "4711");
      rows->SetValueByName("FILIAL", 2);
      rows->SetValueByName("VOLUME_EVENTO", i.volume);
      rows->SetValueByName("DATA_ULTIMA_OCORRENCIA", Variant(i.last));
      rows->PostNew();
    }
    request->SetValueByName("ITENS", Variant(ComPtr<IInterface>(rows)));
    request->PostNew();
    request->First();
    return request;
  }
  // The RESPONSE record read back from its string form: "VOLUME CODE|DESCRIPTION|DATE" per row.
  std::vector<std::string> Consult(const std::vector<Item>& items) {
    auto r = Gateway("GATEWAY_FRETES.EMBARQUE.ENTREGA.ConsultaTransportadora",
                     {{"REQUEST", Variant(ComPtr<IInterface>(Request(items)))}});
    // A non-fatal check, because GoogleTest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_EQ(r.Rows.size(), 1u);
    TorvRecordset response;
    response.LoadFromString(Cell(r, "RESPONSE"));
    std::vector<std::string> out;
    // The status code brings its own bar, so a line reads "41 BDE|01|text|14/12/2026 09:12". In
    // the date format "nn" stands for minutes; seconds are dropped.
    for (response.First(); !response.Eof(); response.Next())
      out.push_back(VarToStr(response.FieldValue("VOLUME_EVENTO")) + " " +
                    VarToStr(response.FieldValue("CODIGO_STATUS")) + "|" +
                    VarToStr(response.FieldValue("DESCRICAO_STATUS")) + "|" +
                    FormatDateTime("dd/mm/yyyy hh:nn", response.FieldValue("DATA_STATUS").AsDateTime()));
    return out;
  }
  static TDateTime At(int day, int hour, int minute) { return EncodeDateTime({2026, 12, day, hour, minute, 0, 0}); }
};
}  // namespace

TEST_P(ShipmentTracking, NewerEventsAndOlderOnesWithADeliverySituation) {
  SeedOrder(3, 2, {kDelivered, kPosted});
  // Last occurrence 12/12 22:05, exactly the transit event: it and the posting
  // are not newer; transit maps to "000", posting to no row once its mapping is gone.
  Sql("DELETE FROM EMBARQUES_OCORRENCIA_GATEWAY WHERE COD_OCORRENCIA_GATEWAY = 'PO|01'");
  // The delivery (14/12 09:12) and the departure (14/12 07:40) are later than 12/12 22:05 and are
  // reported; the other two are not.
  EXPECT_EQ(Consult({{kDelivered, 3, 41, At(12, 22, 5)}}),
            (std::vector<std::string>{"41 BDE|01|Objeto entregue ao destinat\xE1rio|14/12/2026 09:12",
                                      "41 OEC|01|Objeto saiu para entrega ao destinat\xE1rio|14/12/2026 07:40"}));

  // An older event whose occurrence has a delivery situation is reported; a
  // null situation counts as one too.
  Sql("UPDATE EMBARQUES_OCORRENCIA SET SITUACAO_ENTREGA = '004' WHERE EMBARQUE_OCORRENCIA = 2");
  Sql("INSERT INTO EMBARQUES_OCORRENCIA (EMBARQUE_OCORRENCIA, DESCRICAO) VALUES (9, 'POSTADO'); "
      "INSERT INTO EMBARQUES_OCORRENCIA_GATEWAY (GATEWAY_FRETE, COD_OCORRENCIA_GATEWAY, DESCRICAO, "
      "EMBARQUE_OCORRENCIA) VALUES ('CORREIOS_API', 'PO|01', 'OBJETO POSTADO', 9)");
  // None of volume 41's four events is later than 14/12 09:12, so they are reported for their
  // delivery situation alone. Volume 42 has no object and gives no row. Volume 43's posting is
  // older than 31/12 but comes through the null situation of occurrence 9.
  EXPECT_EQ(Consult({{kDelivered, 3, 41, At(14, 9, 12)}, {"", 3, 42, At(1, 0, 0)}, {kPosted, 3, 43, At(31, 0, 0)}}),
            (std::vector<std::string>{"41 BDE|01|Objeto entregue ao destinat\xE1rio|14/12/2026 09:12",
                                      "41 OEC|01|Objeto saiu para entrega ao destinat\xE1rio|14/12/2026 07:40",
                                      "41 RO|01|Objeto em tr\xE2nsito - por favor aguarde|12/12/2026 22:05",
                                      "41 PO|01|Objeto postado|11/12/2026 16:30",
                                      "43 PO|01|Objeto postado|12/12/2026 11:03"}));
}

TEST_P(ShipmentTracking, ObjectWithoutEventsUnknownOrderAndNoItems) {
  SeedOrder(4, 2, {"SX000000000BR"});
  // The message row is dated now, without a status code.
  EXPECT_EQ(Consult({{"SX000000000BR", 4, 50, At(1, 0, 0)}, {kPosted, 404, 51, At(1, 0, 0)}}),
            (std::vector<std::string>{std::string("50 |") + kNotFound + "|14/12/2026 10:00"}));
  // Order 404 above gives no row and no error. An empty item list still returns one result row,
  // whose RESPONSE holds no records.
  EXPECT_TRUE(Consult({}).empty());
}

GATEWAY_ENGINES(ShipmentTracking);
