// The plug-in's SOAP client and its three bindings against the fake services:
// envelopes validated against the published schemas, faults, HTML replies and
// the trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <sstream>

#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"
#include "server/common/base/orvLog.h"
#include "sigep/logisticaReversaWS1.h"
#include "sigep/sigep_soap_client.h"
#include "sigep/uSIGEPWS2.h"
#include "sigep/uSoapRastroWS.h"
#include "testing/error_message.h"
#include "testing/postal/fake_soap.h"
#include "testing/postal/soap_schema.h"

namespace fs = std::filesystem;

namespace {
const std::string kContracts = ORV_SHARED_DIR "/contracts/postal/";

class SigepSoap : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    InitTraceLogs();
  }
  void SetUp() override { fp_ = std::make_unique<FakePostal>(); soap_ = std::make_unique<FakeSoapServices>(*fp_); }

  AtendeCliente Sigep(const std::string& user = "", const std::string& password = "") {
    return GetAtendeCliente(false, fp_->BaseUrl() + kFakeSigepPath, CreateSoapClient(user, password));
  }
  // Fails the test when the Body of the envelope does not match the schema.
  void ExpectValid(const FakeSoapEnvelope& e, const std::string& schema_file) {
    if (!fs::exists(kContracts + schema_file)) GTEST_SKIP() << "no " << kContracts << schema_file << " (shared folder absent)";
    EXPECT_EQ(ValidateSoapBody(e.Body, kContracts + schema_file), "") << e.Body;
  }
  std::unique_ptr<FakePostal> fp_;
  std::unique_ptr<FakeSoapServices> soap_;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every SIGEP trace file's text.
std::string SigepTraces() {
  std::string all;
  for (const auto& e : fs::directory_iterator(TraceFolder()))
    if (e.path().filename().string().find("SIGEP_") != std::string::npos && e.path().extension() == ".txt")
      all += ReadAll(e.path());
  return all;
}

TEST_F(SigepSoap, SigepWebEnvelopesMatchTheSchema) {
  AtendeCliente ws = Sigep();
  EXPECT_EQ(ws.verificaDisponibilidadeServico(8082650, "04162", "70002900", "01001000", "sigep", "segredo-sigep"),
            "0#");
  // Customer text holding an operation name and markup travels intact.
  const std::string xml = "<correioslog><nome>Loja fechaPlpVariosServicos &amp; buscaCliente</nome></correioslog>";
  const int64_t list = ws.fechaPlpVariosServicos(xml, 0, "0067599079", {"SX04153888BR", "SX04153889BR", "SX04153890BR"},
                                                 "sigep", "segredo-sigep");
  EXPECT_EQ(list, 5000000001);  // beyond 32 bits
  EXPECT_EQ(ws.bloquearObjeto("SX041538885BR", 5000000001, "FRAUDE_BLOQUEIO", "DEVOLVIDO_AO_REMETENTE", "sigep",
                              "segredo-sigep"),
            "Registro gravado");
  auto envs = soap_->Envelopes();
  ASSERT_EQ(envs.size(), 3u);
  EXPECT_EQ(envs[0].Operation, "verificaDisponibilidadeServico");
  EXPECT_EQ(envs[0].SoapAction, "\"\"");
  EXPECT_EQ(envs[0].Authorization, "");  // SIGEP Web carries the credentials in the body
  for (const auto& e : envs) ExpectValid(e, "AtendeCliente-production.wsdl");

  EXPECT_EQ(envs[1].Prefix, "cli");
  EXPECT_EQ(envs[1].Value("xml"), xml);
  EXPECT_EQ(envs[1].Values("listaEtiquetas"),
            (std::vector<std::string>{"SX04153888BR", "SX04153889BR", "SX04153890BR"}));
  EXPECT_EQ(envs[2].Value("tipoBloqueio"), "FRAUDE_BLOQUEIO");
  EXPECT_EQ(envs[2].Value("acao"), "DEVOLVIDO_AO_REMETENTE");
  // The envelope declares the four prefixes the services know.
  for (const char* decl : {"xmlns:cli=", "xmlns:xsi=", "xmlns:spr=", "xmlns:res="})
    EXPECT_NE(envs[0].Body.find(decl), std::string::npos) << decl;
}

TEST_F(SigepSoap, AccentsFoldedBeforeSending) {
  Sigep().verificaDisponibilidadeServico(1, "S\xE3o Jo\xE3o", "70002900", "01001000", "sigep", "segredo-sigep");
  EXPECT_EQ(soap_->Envelopes().at(0).Value("numeroServico"), "Sao Joao");
}

TEST_F(SigepSoap, ReverseLogisticsEnvelopesMatchTheSchemaAndAuthenticate) {
  logisticaReversaWS ws =
      GetlogisticaReversaWS(false, fp_->BaseUrl() + kFakeLogisticaReversaPath, CreateSoapClient("rev", "senha-rev"));
  auto destinatario = NewSoapObject("pessoa");
  destinatario->Set("nome", "Cliente").Set("cep", "70002900");
  auto objeto = [](const char* item) {
    auto o = NewSoapObject("objeto");
    o->Set("item", item).Set("desc", "");
    return TSoapValue(o);
  };
  auto remetente = NewSoapObject("remetente");
  remetente->Set("nome", "Loja").Set("logradouro", "Rua A").Set("numero", "1").Set("cidade", "Bras\xEDlia");
  auto coleta = NewSoapObject("coletaReversa");
  coleta->Set("tipo", "CA").Set("descricao", "").Set("remetente", remetente).Set("ar", 0);
  coleta->Set("obj_col", TSoapValue::List({objeto("1"), objeto("2")}));
  TSoapNode r = ws.Call("solicitarPostagemReversa",
                        {"08082650", "04677", "0067599079", destinatario, TSoapValue::List({coleta})});
  // The answer's element carries the operation's name.
  ASSERT_TRUE(r.Child("solicitarPostagemReversa"));
  EXPECT_EQ(r.Child("solicitarPostagemReversa")->ChildText("cod_erro"), "00");
  ws.Call("cancelarPedido", {"08082650", "123", "A"});
  ws.Call("acompanharPedido", {"08082650", "H", "A", TSoapValue::Texts({"123", "456"})});
  auto envs = soap_->Envelopes();
  ASSERT_EQ(envs.size(), 3u);
  EXPECT_EQ(envs[0].Authorization, "Basic cmV2OnNlbmhhLXJldg==");
  for (const auto& e : envs) ExpectValid(e, "logisticaReversaWS.wsdl");
  EXPECT_EQ(envs[0].Prefix, "spr");
  TXmlDocument doc = TXmlDocument::Parse(envs[0].Body);
  TXmlElement call = doc.Root().Element("Body").FirstElement();
  TXmlElement col = call.Element("coletas_solicitadas");
  std::vector<std::string> items;
  for (auto e : col.Elements())
    if (e.LocalName() == "obj_col") items.push_back(e.Element("item").Text());
  EXPECT_EQ(items, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(col.Element("descricao").Text(), "");  // set to empty: written
  EXPECT_EQ(col.Element("ar").Text(), "0");

  // A receiver given as a remetente is written with its members, identificacao
  // included (which the published schema of pessoa lacks).
  auto receiver = NewSoapObject("remetente");
  receiver->Set("nome", "Cliente").Set("identificacao", "12345678909");
  ws.Call("solicitarPostagemReversa", {"08082650", "04677", "0067599079", receiver, TSoapValue::List({coleta})});
  TXmlDocument second = TXmlDocument::Parse(soap_->Envelopes().back().Body);
  EXPECT_EQ(second.Root().Element("Body").FirstElement().Element("destinatario").Element("identificacao").Text(),
            "12345678909");

  // Without Basic credentials the service answers 401.
  logisticaReversaWS anon =
      GetlogisticaReversaWS(false, fp_->BaseUrl() + kFakeLogisticaReversaPath, CreateSoapClient("rev", ""));
  EXPECT_THROW(anon.Call("cancelarPedido", {"08082650", "123", "A"}), ESoapHttpError);
}

// Each answer the fake gives (default answers, faults and the shapes tests
// script through its builders) is what the service's own description allows,
// so a reader that agrees with the fake agrees with the service.
TEST_F(SigepSoap, EveryAnswerOfTheFakeMatchesThePublishedSchemas) {
  for (const char* file : {"AtendeCliente-production.wsdl", "logisticaReversaWS.wsdl", "Rastro_schema1.xsd"})
    if (!fs::exists(kContracts + file)) GTEST_SKIP() << "no " << kContracts << file << " (shared folder absent)";
  auto call = [](const TSoapProxy& ws, const char* op, const std::vector<TSoapValue>& args) {
    try {
      ws.Call(op, args);
    } catch (const Exception&) {
    }
  };
  // SIGEP Web: every operation it answers, its refusals and its faults.
  AtendeCliente sigep = Sigep();
  // The service reading the list's document refuses one without objects
  // (a fake of its own, before the one the other calls go to).
  {
    FakeSoapServices reading(*fp_, FakeSoapServices::Settings{"sigep", "segredo-sigep", 7, true});
    call(sigep, "fechaPlpVariosServicos", {"<correioslog/>", 0, "1", TSoapValue::Texts({"SX04153888BR"}), "sigep",
                                           "segredo-sigep"});
    ASSERT_EQ(reading.Envelopes().size(), 1u);
    for (const auto& e : reading.Envelopes()) {
      EXPECT_EQ(e.ReplyStatus, 500);
      EXPECT_EQ(ValidateSoapBody(e.Reply, kContracts + SoapContractOf(e.Service)), "") << e.Reply;
    }
    soap_ = std::make_unique<FakeSoapServices>(*fp_);
  }
  call(sigep, "verificaDisponibilidadeServico", {8082650, "04162", "70002900", "01001000", "sigep", "segredo-sigep"});
  call(sigep, "fechaPlpVariosServicos", {"<correioslog/>", 0, "0067599079", TSoapValue::Texts({"SX04153888BR"}), "sigep",
                                         "segredo-sigep"});
  call(sigep, "fechaPlpVariosServicos", {"<correioslog/>", 0, "0067599079", TSoapValue::Texts({}), "sigep",
                                         "segredo-sigep"});
  call(sigep, "bloquearObjeto", {"SX041538885BR", 5000000001, "FRAUDE_BLOQUEIO", "DEVOLVIDO_AO_REMETENTE", "sigep",
                                 "segredo-sigep"});
  call(sigep, "solicitaEtiquetas", {"C", "11222333000181", 104625, 2, "sigep", "segredo-sigep"});
  call(sigep, "geraDigitoVerificadorEtiquetas", {TSoapValue::Texts({"SX04153888 BR"}), "sigep", "segredo-sigep"});
  call(sigep, "buscaCliente", {"9912208555", "0067599079", "sigep", "segredo-sigep"});
  call(sigep, "verificaDisponibilidadeServico", {1, "1", "2", "3", "sigep", "errada"});
  soap_->Answer("solicitaXmlPlp", FakeSoapServices::Fault("PLP inexistente", "Exception"));
  call(sigep, "solicitaXmlPlp", {1, "sigep", "segredo-sigep"});

  // Reverse logistics: the three operations the plug-in calls, another one,
  // a refusal and a fault.
  logisticaReversaWS rev =
      GetlogisticaReversaWS(false, fp_->BaseUrl() + kFakeLogisticaReversaPath, CreateSoapClient("rev", "senha-rev"));
  auto coleta = NewSoapObject("coletaReversa");
  coleta->Set("tipo", "C");
  call(rev, "solicitarPostagemReversa", {"08082650", "04677", "0067599079", NewSoapObject("pessoa"),
                                         TSoapValue::List({coleta})});
  call(rev, "acompanharPedido", {"08082650", "H", "C", TSoapValue::Texts({"951753001", "951753002"})});
  call(rev, "cancelarPedido", {"08082650", "951753001", "C"});
  call(rev, "sobreWebService", {});
  soap_->Answer("validarPostagemReversa",
                FakeSoapServices::ReverseLogistics("validarPostagemReversa", "<cod_erro>-5</cod_erro><msg_erro>"
                                                                             "Cart\xC3\xA3o inv\xC3\xA1lido</msg_erro>"));
  call(rev, "validarPostagemReversa", {"08082650", "04677", "0067599079", "70002900", coleta});
  soap_->Answer("revalidarPrazoAutorizacaoPostagem",
                FakeSoapServices::Fault("Pedido inexistente", "WebServiceFaultInfo"));
  call(rev, "revalidarPrazoAutorizacaoPostagem", {"08082650", "1", "5"});

  // Tracking.
  TSoapProxy rastro(kRastroBinding, CreateSoapClient("", ""));
  rastro.Client().URL = fp_->BaseUrl() + kFakeRastroPath;
  call(rastro, "buscaEventos", {"u", "p", "L", "T", "101", "SX041538885BR"});
  call(rastro, "buscaEventosLista", {"u", "p", "L", "T", "101", TSoapValue::Texts({"A", "B"})});

  std::map<std::string, int> checked;
  for (const auto& e : soap_->Envelopes()) {
    ASSERT_EQ(e.ReplyContentType.rfind("text/xml", 0), 0u) << e.Operation;
    EXPECT_EQ(ValidateSoapBody(e.Reply, kContracts + SoapContractOf(e.Service)), "") << e.Operation << "\n" << e.Reply;
    ++checked[e.Service];
  }
  EXPECT_EQ(checked, (std::map<std::string, int>{{"sigep", 9}, {"logistica_reversa", 6}, {"rastro", 2}}));

  // The check tells a misread shape: a reverse-logistics answer in "return".
  const std::string misread =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<ns2:cancelarPedidoResponse xmlns:ns2=\"http://service.logisticareversa.correios.com.br/\"><return>"
      "<cod_erro>00</cod_erro></return></ns2:cancelarPedidoResponse></soap:Body></soap:Envelope>";
  EXPECT_NE(ValidateSoapBody(misread, kContracts + "logisticaReversaWS.wsdl"), "");
}

TEST_F(SigepSoap, TrackingEnvelopesMatchTheSchema) {
  TSoapProxy ws(kRastroBinding, CreateSoapClient("", ""));
  ws.Client().URL = fp_->BaseUrl() + kFakeRastroPath;
  TSoapNode r = ws.Call("buscaEventos", {"u", "p", "L", "T", "101", "SX041538885BR"});
  EXPECT_EQ(r.Child("return")->Child("objeto")->ChildText("erro"),
            "Objeto n\xE3o encontrado na base de dados dos Correios.");
  ws.Call("buscaEventosLista", {"u", "p", "L", "T", "101", TSoapValue::Texts({"A", "B"})});
  auto envs = soap_->Envelopes();
  ASSERT_EQ(envs.size(), 2u);
  EXPECT_EQ(envs[0].SoapAction, "\"buscaEventos\"");
  EXPECT_EQ(envs[1].SoapAction, "\"buscaEventosLista\"");
  for (const auto& e : envs) ExpectValid(e, "Rastro_schema1.xsd");
}

TEST_F(SigepSoap, FaultsRaiseTheirFaultString) {
  struct Case {
    FakeReply reply;
    std::string message;
  } cases[] = {
      {FakeSoapServices::Fault("CEP NAO ENCONTRADO"), "CEP NAO ENCONTRADO"},
      {FakeSoapServices::Fault("java.lang.NullPointerException", "Exception"), "java.lang.NullPointerException"},
  };
  for (const auto& c : cases) {
    soap_->Answer("verificaDisponibilidadeServico", c.reply);
    EXPECT_EQ(MessageOf([&] { Sigep().verificaDisponibilidadeServico(1, "1", "2", "3", "sigep", "segredo-sigep"); }),
              c.message);
  }
  // Wrong credentials: the service's own fault.
  EXPECT_EQ(MessageOf([&] { Sigep().fechaPlpVariosServicos("x", 0, "1", {"A"}, "sigep", "errada"); }),
            "Usu\xE1rio ou senha inv\xE1lidos.");
  // A list number that is no number is an error, not 0.
  soap_->Answer("fechaPlpVariosServicos", FakeSoapServices::Return("fechaPlpVariosServicos", "abc"));
  EXPECT_THROW(Sigep().fechaPlpVariosServicos("x", 0, "1", {"A"}, "sigep", "segredo-sigep"), EConvertError);
}

TEST_F(SigepSoap, HtmlRepliesAreSavedPrivatelyUnderUniqueNames) {
  soap_->Answer("verificaDisponibilidadeServico", FakeSoapServices::HtmlPage(503));
  const std::string prefix = "Retorno do web services em formato diferente do esperado. Arquivo de retorno salvo em: ";
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    std::string msg = MessageOf([&] { Sigep().verificaDisponibilidadeServico(1, "1", "2", "3", "sigep", "s"); });
    ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    const std::string tail = ". Verifique o arquivo e entre em contato com os correios.";
    ASSERT_GE(msg.size(), prefix.size() + tail.size());
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail);
    files.push_back(msg.substr(prefix.size(), msg.size() - prefix.size() - tail.size()));
  }
  EXPECT_NE(files[0], files[1]);  // two calls in one second keep both pages
  for (const auto& f : files) {
    EXPECT_EQ(fs::path(f).parent_path().string() + "/", TraceFolder());
    EXPECT_EQ(fs::path(f).filename().string().rfind("SIGEP_Response_", 0), 0u);
    EXPECT_EQ(fs::path(f).extension(), ".html");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadAll(f).find("<html>"), std::string::npos);
    fs::remove(f);
  }
  // Capitals only are not taken for a page.
  soap_->Answer("verificaDisponibilidadeServico", FakeReply(500, "<HTML><BODY>erro</BODY></HTML>"));
  EXPECT_THROW(Sigep().verificaDisponibilidadeServico(1, "1", "2", "3", "sigep", "s"), ESoapHttpError);
}

TEST_F(SigepSoap, TraceMasksCredentials) {
  const std::string secret = "s3nh4-" + std::to_string(getpid());
  soap_ = std::make_unique<FakeSoapServices>(*fp_, FakeSoapServices::Settings{"usuario-" + secret, secret, 7});
  Sigep().verificaDisponibilidadeServico(1, "marca-" + secret, "2", "3", "usuario-" + secret, secret);
  soap_->Answer("verificaDisponibilidadeServico", FakeSoapServices::Fault("falhou"));
  EXPECT_THROW(Sigep().verificaDisponibilidadeServico(1, "marca-" + secret, "2", "3", "usuario-" + secret, secret),
               ESoapFault);
  // Basic credentials travel in a header that is never traced.
  logisticaReversaWS rev =
      GetlogisticaReversaWS(false, fp_->BaseUrl() + kFakeLogisticaReversaPath, CreateSoapClient("usuario-" + secret, secret));
  rev.Call("cancelarPedido", {"1", "2", "A"});
  const std::string traces = SigepTraces();
  EXPECT_NE(traces.find("marca-" + secret), std::string::npos) << "the requests were traced";
  EXPECT_NE(traces.find(std::string("<usuario>") + kCredentialMask + "</usuario>"), std::string::npos);
  EXPECT_EQ(traces.find("<usuario>usuario-" + secret), std::string::npos);
  EXPECT_EQ(traces.find(">" + secret + "<"), std::string::npos);
  EXPECT_EQ(traces.find(Base64Encode("usuario-" + secret + ":" + secret)), std::string::npos);
}

TEST_F(SigepSoap, ParallelCallsTraceWholeRequests) {
  const std::string tag = "paralelo-" + std::to_string(getpid()) + "-";
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k)
        Sigep().verificaDisponibilidadeServico(1, tag + std::to_string(i * 10 + k), "2", "3", "sigep", "segredo-sigep");
    });
  for (auto& t : threads) t.join();
  // Each traced request holds exactly one call's envelope.
  const std::string traces = SigepTraces();
  int seen = 0;
  for (size_t at = traces.find(" - Request: "); at != std::string::npos;) {
    const size_t next = traces.find(" - Request: ", at + 1);
    const std::string entry = traces.substr(at, next == std::string::npos ? std::string::npos : next - at);
    int markers = 0;
    for (size_t m = entry.find(tag); m != std::string::npos; m = entry.find(tag, m + 1)) ++markers;
    EXPECT_LE(markers, 1);
    if (markers == 1) {
      ++seen;
      EXPECT_NE(entry.find("</SOAP-ENV:Envelope>"), std::string::npos);
    }
    at = next;
  }
  EXPECT_EQ(seen, 12);
}

TEST(SigepBindings, TablesAreConsistent) {
  for (const TSoapBinding* b : {&kAtendeClienteBinding, &kLogisticaReversaBinding, &kRastroBinding}) {
    auto known = [&](const std::string& t) { return IsSoapScalarType(t) || b->FindClass(t) || b->FindEnum(t); };
    for (const auto& op : b->Operations) {
      for (const auto& f : ParseSoapFields(op.Params))
        EXPECT_TRUE(known(f.Type)) << b->PortType << "." << op.Name << " " << f.Type;
      std::string r = op.Result;
      if (!r.empty() && r.back() == '*') r.pop_back();
      EXPECT_TRUE(r.empty() || known(r)) << op.Name << " -> " << r;
    }
    for (const auto& c : b->Classes) {
      if (*c.Base) {
        EXPECT_TRUE(b->FindClass(c.Base)) << c.Name << " extends " << c.Base;
      }
      for (const auto& f : SoapClassMembers(*b, c)) EXPECT_TRUE(known(f.Type)) << c.Name << "." << f.Name;
    }
  }
  EXPECT_EQ(kAtendeClienteBinding.Operations.size(), 41u);
  EXPECT_EQ(kLogisticaReversaBinding.Operations.size(), 11u);
  const TSoapEnumDef* status = kAtendeClienteBinding.FindEnum("statusCartao");
  ASSERT_TRUE(status);
  EXPECT_EQ(SoapEnumDeclared(*status, "Cancelado"), "Cancelado2");
}
}  // namespace
