// SIGEP methods answered by the postal REST gateway, both plug-ins loaded in
// the stand-in; the gateway's tracking answer is scripted where the cases
// need chosen places and event types.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/rtl/text.h"
#include "sigep/tests/sigep_fixture.h"
#include "testing/error_message.h"

namespace {
// Flattens each row into one text joined by "|", so values "a", "" and "b" give "a||b". Nothing is
// escaped: a bar inside a value looks like a column border, which matters for event types such as
// "BDE|01".
std::vector<std::string> RowTexts(const TCallResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.Rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + VarToStr(row[i]);
    out.push_back(line);
  }
  return out;
}
using V = std::vector<std::string>;

// The gateway's tracking by order, scripted: the calls it got, as
// "NUMERO_PEDIDO/FILIAL/TRANSPORTADORA".
std::mutex g_lock;
std::vector<std::string> g_tracking_calls;
// Stands in for the gateway's tracking method. Each call is recorded, but only PV910 and PV911
// have events; another order gets an empty result.
void ScriptedTracking(IorvInput* in, IorvOutput* out, IorvContext*) {
  const std::string order = in->GetParamText("NUMERO_PEDIDO");
  {
    // The lock covers only the shared list; the rows below are built from locals.
    std::lock_guard l(g_lock);
    g_tracking_calls.push_back(order + "/" + in->GetParamText("FILIAL") + "/" + in->GetParamText("TRANSPORTADORA"));
  }
  struct Event {
    const char *Object, *Type, *Place;
  };
  std::vector<Event> events;
  if (order == "PV910") events = {{"SX000000001BR", "BDE|01", "Unidade de Distribui\xE7\xE3o - SAO PAULO/SP"}};
  // The second event has neither a bar in its type nor a place, to exercise the splitting of both.
  if (order == "PV911") events = {{"SX041538894BR", "PO|01", "BRASILIA/DF"}, {"SX041538894BR", "PAR", ""}};
  for (const Event& e : events) {
    out->NewRow();
    out->SetValue("NUMERO_OBJETO", e.Object);
    out->SetValue("DATA", "14/12/2026 09:12:00");
    out->SetValue("LOCAL", e.Place);
    out->SetValue("SITUACAO", "Objeto entregue");
    out->SetValue("NOTA", "4711");
    out->SetValue("TIPO_EVENTO", e.Type);
  }
}

class SigepGateway : public SigepStandIn {
protected:
  // The result can be ignored: when the engine is missing StartStandIn skips the test, and
  // GoogleTest then doesn't run the body.
  void SetUp() override { StartStandIn("sigepgateway"); }
};

TEST_P(SigepGateway, CheckDigitAnsweredByTheGateway) {
  // The digits agree with the S10 weights 8 6 4 2 3 5 9 7: 12345678 sums to 204, 204 mod 11 is 6,
  // and 11 - 6 gives 5.
  EXPECT_EQ(RowTexts(server_->Call("QUINTARIS_SIGEP.SIGEP.GERADIGITOETQ", {{"ETIQUETA", "12345678"}})), (V{"5"}));
  EXPECT_EQ(RowTexts(server_->Call("QUINTARIS_SIGEP.SIGEP.GERADIGITOETQ", {{"ETIQUETA", "74668653"}})), (V{"6"}));
}

TEST_P(SigepGateway, TrackingByObjectNamesNoOrderAndFails) {
  EXPECT_EQ(MessageOf([&] { server_->Call("QUINTARIS_SIGEP.SIGEP.TRACKING", {{"OBJETOS", "SX041538885BR"}}); }),
            "O N\xFAmero Pedido n\xE3o foi informado!");
}

TEST_P(SigepGateway, TrackingByOrderOfEachObject) {
  {
    // Released before the calls below, because ScriptedTracking takes the same non-recursive
    // mutex.
    std::lock_guard l(g_lock);
    g_tracking_calls.clear();  // what an earlier case of the process recorded
  }
  server_->RegisterHostMethod("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO", ScriptedTracking);
  // PV910 is tied to its object by a volume of the order itself, PV911 through the products of
  // movement 700, which holds the second object.
  server_->ExecScript(
      "INSERT INTO PEDIDO_VENDA (PEDIDOV, COD_PEDIDOV, FILIAL, TRANSPORTADORA) VALUES (910, 'PV910', 1, 10);"
      "INSERT INTO PEDIDO_VENDA (PEDIDOV, COD_PEDIDOV, FILIAL, TRANSPORTADORA) VALUES (911, 'PV911', 1, 20);"
      "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (910, 'V', 'SX000000001BR');"
      "INSERT INTO PRODUTOS_EVENTOS (COD_OPERACAO, TIPO_OPERACAO, PEDIDO) VALUES (700, 'S', 911)");
  // The order's volume, then a volume of a movement holding the order's products.
  const TCallResult r =
      server_->Call("QUINTARIS_SIGEP.SRO.RASTREAMENTO", {{"OBJETOS", "SX000000001BR,\"SX041538894BR\""}});
  EXPECT_EQ(r.Columns, (V{"NUMERO_OBJETO", "TIPO", "STATUS", "DATA_HORA", "DESCRICAO", "RECEBEDOR", "DOCUMENTO",
                          "COMENTARIO", "LOCAL", "CODIGO", "CIDADE", "UF"}));
  // "BDE|01" fills TIPO and STATUS, while "PAR" without a bar goes to STATUS alone. The city is
  // what lies between the hyphen, if there is one, and the slash, so " SAO PAULO" keeps its
  // leading blank.
  EXPECT_EQ(RowTexts(r),
            (V{"SX000000001BR|BDE|01|14/12/2026 09:12:00|Objeto entregue||4711|Objeto entregue|Unidade de "
               "Distribui\xE7\xE3o - SAO PAULO/SP|BDE| SAO PAULO|SP",
               "SX041538894BR|PO|01|14/12/2026 09:12:00|Objeto entregue||4711|Objeto entregue|BRASILIA/DF|PO|"
               "BRASILIA|DF",
               "SX041538894BR||PAR|14/12/2026 09:12:00|Objeto entregue||4711|Objeto entregue||||"}));
  // Separated by a blank the same; the caller's carrier and branch win.
  server_->Call("QUINTARIS_SIGEP.SRO.RASTREAMENTO",
                {{"OBJETOS", "SX000000001BR SX041538894BR"}, {"TRANSPORTADORA", 30}, {"FILIAL", 2}});
  std::lock_guard l(g_lock);
  // Without caller values the carrier comes from each order (10 and 20) and the branch stays
  // empty, although both orders have branch 1.
  EXPECT_EQ(g_tracking_calls, (V{"PV910//10", "PV911//20", "PV910/2/30", "PV911/2/30"}));
}

class SigepWithoutGateway : public SigepStandIn {
protected:
  void SetUp() override { StartStandIn("sigepnogateway", "QUINTARIS!GF_CORREIOS_API"); }
};

TEST_P(SigepWithoutGateway, EveryMethodSaysTheModuleIsNotInstalled) {
  // When the case ran in its own process, SetUp returned before creating server_, so the body
  // would use a null pointer.
  if (ran_elsewhere_) return;
  // The literals are split after \xF3 because the "d" that follows would be read as another hex
  // digit.
  const std::string message = "M\xF3" "dulo N\xE3o Instalado. Para utilizar este recurso \xE9 preciso instalar o "
                              "m\xF3" "dulo \"GF_CORREIOS_API\". ";
  // The arguments fit few of these methods, so the missing module must be reported before any
  // complaint about parameters.
  for (const char* method : {"SIGEP.CONSULTACEP", "SIGEP.SOLICITAETQ", "SIGEP.GERADIGITOETQ", "SIGEP.TRACKING",
                             "SIGEP.BUSCASERVICOS", "SRO.RASTREAMENTO"})
    EXPECT_EQ(MessageOf([&] { server_->Call(std::string("QUINTARIS_SIGEP.") + method, {{"OBJETOS", "X"}}); }),
              message)
        << method;
}

INSTANTIATE_TEST_SUITE_P(Engines, SigepGateway, ::testing::Values("sqlite", "postgresql"));
INSTANTIATE_TEST_SUITE_P(Engines, SigepWithoutGateway, ::testing::Values("sqlite"));
}  // namespace
