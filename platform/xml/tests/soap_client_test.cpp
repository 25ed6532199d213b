/*
 * Checks request building, reply reading, the HTTP exchange and the binding registry against one
 * small invented binding. The request and response tests call BuildRequest and ReadResponse
 * directly and need no connection. The client tests go through a proxy, to a local fake server or
 * to a closed port. EnviarArgs supplies a valid argument list, which the failure test spoils in
 * one place at a time.
 */
#include <gtest/gtest.h>

#include "platform/xml/soap_client.h"
#include "testing/postal/fake_postal.h"

namespace {
// Parameters are name:type pairs separated by blanks. A trailing * marks a list, which is written
// as repeated elements.
constexpr TSoapOperationDef kOps[] = {
    {"enviar", "texto:string numero:long lista:string* modo:modo pedido:pedido", "long"},
    {"consultar", "codigo:int", "string"},
};
// The second field names the base class, so cliente has nome and cep before its own cpf. A
// trailing ! marks a member that is written as 0 when unset.
constexpr TSoapClassDef kClasses[] = {
    {"pessoa", "", "nome:string cep:string", nullptr},
    {"cliente", "pessoa", "cpf:string", nullptr},
    {"pedido", "", "id:long! descricao:string itens:item* dono:pessoa", nullptr},
    {"item", "", "codigo:string qtd:int", nullptr},
};
constexpr TSoapEnumDef kEnums[] = {{"modo", "RAPIDO LENTO2=LENTO"}};
// Proxies and the registry keep this object's address, so it has to live as long as the tests do.
const TSoapBinding kTest{"Teste",   {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}},
                         "http://teste.example/",
                         "tst",     "%operationName%",
                         "UTF-8",   "TesteService",
                         "TestePort", kOps,
                         kClasses,  kEnums};

// The number needs more than 32 bits, id stays unset, and cpf is set before nome although the
// class order is the reverse; the checks on the envelope depend on all three. One item object is
// listed twice, which is allowed.
std::vector<TSoapValue> EnviarArgs(const std::string& texto) {
  auto item = NewSoapObject("item");
  item->Set("codigo", "A").Set("qtd", 2);
  auto dono = NewSoapObject("cliente");
  dono->Set("cpf", "123").Set("nome", "Jos\xE9");
  auto pedido = NewSoapObject("pedido");
  pedido->Set("descricao", "").Set("itens", TSoapValue::List({item, item})).Set("dono", dono);
  return {texto, int64_t(5000000000), TSoapValue::Texts({"AA1", "AA2", "AA3"}), "LENTO2", pedido};
}

TEST(SoapRequest, BuiltAsNamespacedDom) {
  THTTPRIO rio;
  TXmlDocument doc = rio.BuildRequest(kTest, "enviar", EnviarArgs("<x>&enviar</x>"));
  TXmlElement call = doc.Root().Element("Body").FirstElement();
  EXPECT_EQ(call.LocalName(), "enviar");
  EXPECT_EQ(call.NamespaceUri(), "http://teste.example/");
  EXPECT_EQ(call.Prefix(), "tst");
  std::vector<std::string> names;
  for (auto e : call.Elements()) {
    names.push_back(e.LocalName());
    EXPECT_EQ(e.NamespaceUri(), "") << e.LocalName();
  }
  // The three texts of lista stand as siblings where the one parameter belongs.
  EXPECT_EQ(names, (std::vector<std::string>{"texto", "numero", "lista", "lista", "lista", "modo", "pedido"}));
  EXPECT_EQ(call.Element("texto").Text(), "<x>&enviar</x>");  // text stays text
  EXPECT_EQ(call.Element("numero").Text(), "5000000000");
  EXPECT_EQ(call.Element("modo").Text(), "LENTO");
  // Members in class order whatever the setting order; inherited ones first;
  // always-written id appears unset; an empty text set is written.
  TXmlElement pedido = call.Element("pedido");
  std::vector<std::string> members;
  for (auto e : pedido.Elements()) members.push_back(e.LocalName());
  EXPECT_EQ(members, (std::vector<std::string>{"id", "descricao", "itens", "itens", "dono"}));
  EXPECT_EQ(pedido.Element("id").Text(), "0");
  std::vector<std::string> dono;
  for (auto e : pedido.Element("dono").Elements()) dono.push_back(e.LocalName() + "=" + e.Text());
  // The single Windows-1252 byte E9 has become the UTF-8 pair C3 A9 in the DOM.
  EXPECT_EQ(dono, (std::vector<std::string>{"nome=Jos\xC3\xA9", "cpf=123"}));
  std::string xml = doc.SaveToString();
  EXPECT_NE(xml.find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_NE(xml.find("&lt;x&gt;&amp;enviar&lt;/x&gt;"), std::string::npos) << xml;
}

TEST(SoapRequest, BadArgumentsRaise) {
  THTTPRIO rio;
  auto args = EnviarArgs("t");
  // DEVAGAR is not among the names of modo. The list is built anew for each case so that only one
  // argument is wrong at a time.
  args[3] = "DEVAGAR";
  EXPECT_THROW(rio.BuildRequest(kTest, "enviar", args), EConvertError);
  args = EnviarArgs("t");
  args.pop_back();
  EXPECT_THROW(rio.BuildRequest(kTest, "enviar", args), EConvertError);
  EXPECT_THROW(rio.BuildRequest(kTest, "apagar", {}), EConvertError);
  // 2^40 fits int64_t but not the int that codigo is declared as.
  EXPECT_THROW(rio.BuildRequest(kTest, "consultar", {int64_t(1) << 40}), EConvertError);
  auto pedido = NewSoapObject("pedido");
  // The object has a registered class, so it is the unknown member name that raises.
  pedido->Set("nao_existe", "x");
  args = EnviarArgs("t");
  args[4] = pedido;
  EXPECT_THROW(rio.BuildRequest(kTest, "enviar", args), EConvertError);
}

TEST(SoapResponse, ValuesFaultsAndNonEnvelopes) {
  const std::string ok =
      "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
      "<ns2:enviarResponse xmlns:ns2='http://teste.example/'><return>  42  </return></ns2:enviarResponse>"
      "</soap:Body></soap:Envelope>";
  TSoapNode r = THTTPRIO::ReadResponse("enviar", 200, ok);
  EXPECT_EQ(r.Name, "enviarResponse");
  // The blanks around 42 are trimmed while the reply is read.
  EXPECT_EQ(r.ChildText("return"), "42");

  const std::string fault =
      "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body><soap:Fault>"
      "<faultcode>soap:Server</faultcode><faultstring>CEP NAO ENCONTRADO</faultstring>"
      "<detail><ns2:SigepClienteException xmlns:ns2='http://teste.example/'>x</ns2:SigepClienteException></detail>"
      "</soap:Fault></soap:Body></soap:Envelope>";
  // Caught by hand because the message and the detail class are examined too. FAIL returns from
  // the test if nothing is thrown.
  try {
    THTTPRIO::ReadResponse("enviar", 500, fault);
    FAIL();
  } catch (const ESoapFault& e) {
    EXPECT_EQ(e.Message(), "CEP NAO ENCONTRADO");
    EXPECT_EQ(e.DetailClass, "SigepClienteException");
  }
  struct Case {
    int status;
    std::string body;
  };
  // The 404 case carries a valid envelope and fails by its status alone. The last case puts a
  // document type in front and replaces the six characters around 42 with an entity reference; it
  // must be refused for the declaration, before a text is read.
  for (const Case& c : {Case{500, "<html><body>erro</body></html>"}, Case{200, "isto nao e xml"}, Case{200, ""},
                        Case{401, ""}, Case{200, "<a/>"}, Case{404, ok},
                        Case{200, "<!DOCTYPE soap:Envelope [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                                      ok.substr(0, ok.find("  42  ")) + "&b;" + ok.substr(ok.find("  42  ") + 6)}}) {
    EXPECT_THROW(THTTPRIO::ReadResponse("enviar", c.status, c.body), ESoapHttpError) << c.status << c.body;
  }
}

TEST(SoapClient, PostsOverHttpWithActionAndAuthorisation) {
  // Names the loopback hosts so that a proxy configured in the environment is not used for the
  // fake server.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  FakePostal fp;
  fp.On("POST", "/svc/Teste",
        FakeReply(200,
                  "<?xml version='1.0'?><S:Envelope xmlns:S='http://schemas.xmlsoap.org/soap/envelope/'><S:Body>"
                  "<ns2:consultarResponse xmlns:ns2='http://teste.example/'><return>Jos\xC3\xA9</return>"
                  "</ns2:consultarResponse></S:Body></S:Envelope>",
                  {{"Content-Type", "text/xml; charset=utf-8"}}));
  auto rio = std::make_shared<THTTPRIO>();
  rio->HTTPWebNode.UseUTF8InHeader = true;
  rio->HTTPWebNode.UserName = "u";
  rio->HTTPWebNode.Password = "p";
  std::string seen;
  // The call passes 3 and the hook writes 7, so finding 7 in the posted body shows that the DOM is
  // serialised after the hook.
  rio->OnBeforeExecute = [](const std::string&, TXmlDocument& d) {
    d.Root().Element("Body").FirstElement().Element("codigo").SetText("7");
  };
  // Captures seen by reference, so seen must outlive the calls. The hook gets the reply as
  // received, starting with the XML declaration.
  rio->OnAfterExecute = [&](const std::string& op, const std::string& reply) { seen = op + ":" + reply.substr(0, 5); };
  TSoapProxy proxy = GetSoapProxy(kTest, false, fp.BaseUrl() + "svc/Teste", rio, "", "");
  // The reply holds é as two UTF-8 bytes; the caller gets the one Windows-1252 byte.
  EXPECT_EQ(proxy.CallText("consultar", {3}), "Jos\xE9");
  EXPECT_EQ(seen, "consultar:<?xml");
  auto req = fp.Requests().at(0);
  EXPECT_EQ(req.Header("SOAPAction"), "\"consultar\"");
  EXPECT_EQ(req.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(req.Header("Authorization"), "Basic dTpw");
  EXPECT_NE(req.body.find("<codigo>7</codigo>"), std::string::npos) << req.body;

  // Without a password no authorisation is sent.
  rio->HTTPWebNode.Password.clear();
  // The proxy shares rio, so the cleared password affects this second request, found at index 1.
  proxy.CallText("consultar", {3});
  EXPECT_EQ(fp.Requests().at(1).Header("Authorization"), "");
}

TEST(SoapClient, UnreachableServiceRaises) {
  auto rio = std::make_shared<THTTPRIO>();
  // In milliseconds; limits the wait if the connection attempt is not refused at once.
  rio->HTTPWebNode.ConnectTimeout = 2000;
  const std::string base = "http://127.0.0.1:" + std::to_string(FakePostal::ClosedPort()) + "/x";
  // The empty address makes the proxy take this default description address, and Endpoint then
  // drops the ?WSDL.
  TSoapProxy proxy = GetSoapProxy(kTest, true, "", rio, base + "?WSDL", "");
  EXPECT_EQ(rio->Endpoint(), base);
  // Expects only the common base class, so the test does not fix which error the connection
  // raises.
  EXPECT_THROW(proxy.CallText("consultar", {1}), Exception);
}

TEST(SoapBinding, RegistryAndEnumerations) {
  RegisterSoapBinding(kTest);
  EXPECT_EQ(FindSoapBinding("Teste"), &kTest);
  EXPECT_EQ(FindSoapBinding(kTest.Iid), &kTest);
  // Removes the binding again so that no other test in this process finds it.
  UnregisterSoapBinding(kTest);
  EXPECT_EQ(FindSoapBinding("Teste"), nullptr);
  // Looks up by the name on the wire. Ordinals count from 0, so the second entry gives 1, and its
  // declared name is LENTO2.
  EXPECT_EQ(SoapEnumOrdinal(kEnums[0], "LENTO"), 1);
  EXPECT_EQ(SoapEnumDeclared(kEnums[0], "LENTO"), "LENTO2");
  EXPECT_EQ(kTest.ActionFor("enviar"), "enviar");
}
}  // namespace
