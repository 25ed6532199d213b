// Shipment request trees, the pre-posting body and the pre-posting of the
// seeded two-volume outgoing movement 800 against the fake postal service.
#include "gf_correios_api/JsonRecordSerializer.h"
#include "platform/json/JSON.h"
#include "gf_correios_api/label_number_methods.h"
#include "gf_correios_api/preposting_methods.h"
#include "gf_correios_api/tests/gateway_fixture.h"
#include "testing/error_message.h"
#include "testing/postal/postal_preposting.h"

namespace {
std::vector<std::string> SplitString(const std::string& text, char separator) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == separator) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// Builds one shipment request from the trees of several volumes: each entry of
// VOLUMES ("SAIDA:VOLUME,VOLUME;SAIDA:VOLUME") is one movement with those
// volumes; then sends it and answers the send-to-carrier's result.
void TesteEnviaMovimentos(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  ComPtr<IorvWriteData> request = ctx->CreateData("QUINTARIS.GATEWAY_FRETES.EMBARQUE.REQUEST", 0);
  ComPtr<IorvWriteData> movements = ctx->CreateData("QUINTARIS.GATEWAY_FRETES.MOVIMENTO", 0);
  for (const std::string& spec : SplitString(in->GetParamText("VOLUMES"), ';')) {
    const size_t colon = spec.find(':');
    const std::string saida = spec.substr(0, colon);
    ComPtr<IorvWriteData> volumes = ctx->CreateData("QUINTARIS.GATEWAY_FRETES.VOLUME", 0);
    ComPtr<IorvData> first;
    for (const std::string& volume : SplitString(spec.substr(colon + 1), ',')) {
      ComPtr<IorvCommand> cmd = ctx->OpenCommand("QUINTARIS");
      cmd->SetParam("S", saida);
      cmd->SetParam("V", volume);
      cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.LISTASAIDAENVIO(SAIDA=:S, VOLUME_EVENTO=:V)");
      ComPtr<IorvData> tree = cmd->GetDataField("RESPONSE");
      tree->First();
      ComPtr<IorvData> movement = tree->GetDataField("MOVIMENTO");
      movement->First();
      if (!first) first = movement;
      volumes->AppendFrom(movement->GetDataField("VOLUMES").get());
    }
    movements->Append();
    for (int i = 0; i < first->FieldCount(); ++i)
      if (first->FieldName(i) != "VOLUMES") movements->SetValue(i, first->GetValue(i));
    movements->SetValueByName("VOLUMES", Variant(ComPtr<IInterface>(volumes)));
    movements->PostNew();
  }
  request->Append();
  request->SetValueByName("EMBARQUE", "77");
  request->SetValueByName("MOVIMENTO", Variant(ComPtr<IInterface>(movements)));
  request->PostNew();
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("QUINTARIS");
  cmd->SetParamData("REQUEST", request.get());
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.EMBARQUE.ENVIARTRANSPORTADORA(REQUEST=:REQUEST);");
  ComPtr<IorvData> response = cmd->GetDataField("RESPONSE");
  response->First();
  ComPtr<IorvData> rows = response->GetDataField("MOVIMENTOS");
  for (rows->First(); !rows->Eof(); rows->Next()) {
    out->NewRow();
    out->SetValue("EMBARQUE", response->GetText("EMBARQUE"));
    out->SetValue("STATUS_GERAL", response->GetText("STATUS"));
    out->SetValue("ROMANEIO", rows->GetText("ROMANEIO"));
    out->SetValue("STATUS", rows->GetText("STATUS"));
    out->SetValue("MSG", rows->GetText("MSG"));
  }
}

class Preposting : public GatewayHost {
protected:
  void SetUp() override {
    GatewayHost::SetUp();
    if (IsSkipped()) return;
    preposting_ = std::make_unique<TPostalPreposting>(*fake_, *scenario_);
    server_->RegisterHostMethod("QUINTARIS.TESTE.ENVIAMOVIMENTOS", TesteEnviaMovimentos);
  }
  void TearDown() override {
    preposting_.reset();
    GatewayHost::TearDown();
  }
  TCallResult Send(const std::string& volumes) {
    return server_->Call("QUINTARIS.TESTE.ENVIAMOVIMENTOS", {{"VOLUMES", volumes}});
  }
  std::string ObjectOf(const std::string& volume) {
    return VarToStr(Sql("SELECT NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = :V", {{"V", volume}})
                        .Rows.at(0)
                        .at(0));
  }
  size_t Stored() { return Sql("SELECT ID FROM GF_CORREIOS_API_VOLUMES").Rows.size(); }
  TCallResult Label(const std::string& volume, TParamList extra = {}) {
    TParamList p = {{"TRANSPORTADORA", "10"}, {"TIPO_FRETE", "100"}, {"FILIAL", "2"},
                    {"VOLUME_EVENTO", volume}, {"SAIDA", "800"},      {"PREFATURAMENTO", "0"},
                    {"URL_RESOLVER", "https://rastreio.example/{NUMERO_OBJETO}"}};
    p.insert(p.end(), extra.begin(), extra.end());
    return Gateway("ETIQ_CORREIOS.GRAVANUMEROOBJETO", p);
  }
  std::unique_ptr<TPostalPreposting> preposting_;
  // The seeded volumes of an operation, in key order.
  std::vector<std::string> Volumes(int operation, const char* kind = "S") {
    return Column(Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = :C AND TIPO_OPERACAO = :T "
                      "ORDER BY VOLUME_EVENTO",
                      {{"C", operation}, {"T", kind}}));
  }
  static ComPtr<IorvData> Record(const TCallResult& r, const std::string& column, size_t row = 0) {
    for (size_t c = 0; c < r.Columns.size(); ++c)
      if (SameText(r.Columns[c], column) && row < r.Rows.size() && r.Rows[row][c].Type() == VarType::Interface)
        return Supports<IorvData>(r.Rows[row][c].AsInterface());
    return {};
  }
  // One nested record's rows, each as "FIELD=value" texts of `fields`.
  static std::vector<std::string> Rows(IorvData* data, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    for (data->First(); !data->Eof(); data->Next()) {
      std::string line;
      for (const auto& f : fields) line += (line.empty() ? "" : " ") + f + "=" + data->GetText(f);
      out.push_back(line);
    }
    data->First();
    return out;
  }
};
}  // namespace

TEST_P(Preposting, OutgoingMovementTreeOfOneVolume) {
  const auto volumes = Volumes(800);
  ASSERT_EQ(volumes.size(), 2u);
  auto r = Gateway("GATEWAY_FRETES.LISTASAIDAENVIO", {{"SAIDA", "800"}, {"VOLUME_EVENTO", volumes[1]}});
  ComPtr<IorvData> request = Record(r, "RESPONSE");
  ASSERT_TRUE(request);
  ComPtr<IorvData> movement = request->GetDataField("MOVIMENTO");
  EXPECT_EQ(Rows(movement.get(), {"TIPO_OPERACAO", "COD_OPERACAO", "ROMANEIO", "IDFILIAL", "IDCLIENTE", "TIPO_FRETE",
                                  "LOGISTICA_REVERSA", "COD_ENDERECO", "VALOR_FINAL", "QTD_PEDIDO"}),
            (std::vector<std::string>{"TIPO_OPERACAO=S COD_OPERACAO=800 ROMANEIO=8001 IDFILIAL=2 IDCLIENTE=2 "
                                      "TIPO_FRETE=100 LOGISTICA_REVERSA=F COD_ENDERECO=2 VALOR_FINAL=165.3 "
                                      "QTD_PEDIDO=2"}));
  EXPECT_EQ(Rows(movement->GetDataField("VOLUMES").get(),
                 {"VOLUME_EVENTO", "ESPECIE", "ALTURA", "LARGURA", "COMPRIMENTO", "PESO"}),
            (std::vector<std::string>{"VOLUME_EVENTO=" + volumes[1] +
                                      " ESPECIE=CAIXA/PACOTE ALTURA=25 LARGURA=35 COMPRIMENTO=45 PESO=2.5"}))
      << "exactly the volume asked for";
  EXPECT_EQ(Rows(movement->GetDataField("PEDIDOS").get(), {"PEDIDOV", "COD_ENDERECO", "TIPO_PEDIDO", "COD_OPERACAO"}),
            (std::vector<std::string>{"PEDIDOV=950 COD_ENDERECO=2 TIPO_PEDIDO=VENDA COD_OPERACAO=800"}));
  EXPECT_EQ(Rows(movement->GetDataField("PRODUTOS").get(), {"PRODUTO", "VALOR_TOTAL", "CFOP", "COD_PRODUTO"}),
            (std::vector<std::string>{"PRODUTO=501 VALOR_TOTAL=59.8 CFOP=5102 COD_PRODUTO=123",
                                      "PRODUTO=502 VALOR_TOTAL=80 CFOP=5102 COD_PRODUTO=456"}));
  EXPECT_EQ(Rows(movement->GetDataField("NOTA_FISCAL").get(), {"NUMERO_NOTA", "MODELO", "COD_ENDERECO", "PRESENTE"}),
            (std::vector<std::string>{"NUMERO_NOTA=4513 MODELO=55 COD_ENDERECO=2 PRESENTE=False"}));
  ComPtr<IorvData> branch = movement->GetDataField("FILIAL");
  EXPECT_EQ(Rows(branch.get(), {"CODIGO", "NOME", "CNPJ"}),
            (std::vector<std::string>{"CODIGO=002 NOME=Filial Sul CNPJ=11222333000262"}));
  EXPECT_EQ(Rows(branch->GetDataField("ENDERECOS_FILIAL").get(), {"LOGRADOURO2", "CEP", "PAIS"}),
            (std::vector<std::string>{"LOGRADOURO2=Rua Voluntarios da Patria CEP=90230-010 PAIS=BRASIL"}));
  ComPtr<IorvData> customer = movement->GetDataField("CLIENTE");
  EXPECT_EQ(Rows(customer->GetDataField("ENDERECOS_CLIENTE").get(), {"COD_ENDERECO", "TIPO"}),
            (std::vector<std::string>{"COD_ENDERECO=1 TIPO=1", "COD_ENDERECO=2 TIPO=0"}))
      << "the order's address joins the delivery address, as type 0";
}

TEST_P(Preposting, PreInvoiceTree) {
  const auto volumes = Volumes(850, "F");
  ASSERT_EQ(volumes.size(), 1u);
  auto r = Gateway("GATEWAY_FRETES.LISTAPREFATENVIO", {{"PREFATURAMENTO", "850"}, {"VOLUME_EVENTO", volumes[0]}});
  ComPtr<IorvData> movement = Record(r, "RESPONSE")->GetDataField("MOVIMENTO");
  EXPECT_EQ(Rows(movement.get(), {"TIPO_OPERACAO", "COD_OPERACAO", "ROMANEIO", "PESO_CUBADO", "LOGISTICA_REVERSA"}),
            (std::vector<std::string>{"TIPO_OPERACAO=F COD_OPERACAO=850 ROMANEIO=8501 PESO_CUBADO=0 "
                                      "LOGISTICA_REVERSA=F"}));
  EXPECT_TRUE(Rows(movement->GetDataField("NOTA_FISCAL").get(), {"NUMERO_NOTA"}).empty());
  EXPECT_EQ(Rows(movement->GetDataField("VOLUMES").get(), {"ESPECIE", "ALTURA"}),
            (std::vector<std::string>{"ESPECIE=ENVELOPE/GEN\xC9RICO ALTURA=1"}))
      << "a volume without measures takes its type's";
  EXPECT_EQ(Rows(movement->GetDataField("PRODUTOS").get(), {"PRODUTO", "VALOR_TOTAL"}),
            (std::vector<std::string>{"PRODUTO=501 VALOR_TOTAL=59.8"}));
  EXPECT_EQ(Rows(movement->GetDataField("PEDIDOS").get(), {"TIPO_OPERACAO", "COD_OPERACAO"}),
            (std::vector<std::string>{"TIPO_OPERACAO=F COD_OPERACAO=850"}));
}


TEST(PrePostingText, TelephonesAndReplyMessages) {
  struct Case {
    const char* fone;
    const char* ddd;
    const char* want;  // dddTelefone telefone dddCelular celular
  } cases[] = {
      {"+55 (11) 98765-4321", "", "||11|987654321"},
      {"(11) 3456-7890", "", "11|34567890||"},
      {"3456-7890", " 011 ", "011|34567890||"},
      {"98765-4321", "21", "||21|987654321"},
      {"1100000000", "", "|||"},
      {"0000-0000", "11", "|||"},
      {"", "11", "|||"},
      {"12345", "11", "|||"},
  };
  for (const auto& c : cases) {
    const TPrePostingPhone p = PrePostingPhone(c.fone, c.ddd);
    EXPECT_EQ(p.DddTelefone + "|" + p.Telefone + "|" + p.DddCelular + "|" + p.Celular, c.want) << c.fone;
  }
  EXPECT_EQ(PrePostingReplyMessage(R"({"msgs":["PPN-234: J\u00e1 existe"],"date":"x"})"), "PPN-234: J\\u00e1 existe");
  EXPECT_EQ(PrePostingReplyMessage("{\"msgs\":[\"Pre\xC3\xA7o inv\xC3\xA1lido\"]}"), "Pre\xE7o inv\xE1lido");
  EXPECT_EQ(PrePostingReplyMessage("Couldn't connect to server"), "Couldn't connect to server");
  EXPECT_EQ(PrePostingReplyMessage("{\"msgs\":[\"sem fim"), "sem fim");
  EXPECT_TRUE(IsPlainIdentifier("CORREIOS_API"));
  for (const char* bad : {"", "X.Y", "A-B", "1A", "A B", "A)();#CALL X", "../x"}) EXPECT_FALSE(IsPlainIdentifier(bad));
}

// The body of the first volume of movement 800, key by key in the order of the
// record types; every value checked against the seeded rows.
TEST_P(Preposting, BodyOfTheFirstVolume) {
  const auto volumes = Volumes(800);
  auto r = Send("800:" + volumes[0]);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  const auto bodies = preposting_->Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0],
            "{\"cienteObjetoNaoProibido\":1,\"codigoFormatoObjetoInformado\":\"2\",\"codigoServico\":\"03220\","
            "\"pesoInformado\":\"1.25\",\"numeroNotaFiscal\":\"4513\",\"numeroCartaoPostagem\":\"0067599079\","
            "\"chaveNFe\":\"43261211222333000262550010000045131000045130\",\"alturaInformada\":\"10\","
            "\"larguraInformada\":\"15\",\"comprimentoInformado\":\"20\",\"diametroInformado\":\"0\","
            "\"solicitarColeta\":\"N\",\"logisticaReversa\":\"N\","
            "\"destinatario\":{\"nome\":\"Maria Oliveira\",\"dddCelular\":\"11\",\"celular\":\"987654321\","
            "\"email\":\"maria@exemplo.com.br\",\"cpfCnpj\":\"52998224725\",\"endereco\":{\"bairro\":\"Itaim Bibi\","
            "\"cep\":\"04538133\",\"cidade\":\"Sao Paulo\",\"logradouro\":\"Av. Brigadeiro Faria Lima\","
            "\"numero\":\"3477\",\"uf\":\"SP\",\"complemento\":\"conj 41\"}},"
            "\"remetente\":{\"nome\":\"Filial Sul\",\"dddTelefone\":\"51\",\"telefone\":\"32221000\","
            "\"cpfCnpj\":\"11222333000262\",\"endereco\":{\"bairro\":\"Floresta\",\"cep\":\"90230010\","
            "\"cidade\":\"Porto Alegre\",\"logradouro\":\"Rua Voluntarios da Patria\",\"numero\":\"500\","
            "\"uf\":\"RS\",\"complemento\":\"Galpao 2\"}},"
            "\"listaServicoAdicional\":[{\"codigoServicoAdicional\":\"025\",\"subitensCheckList\":[]},"
            "{\"codigoServicoAdicional\":\"095\",\"subitensCheckList\":[]},"
            "{\"codigoServicoAdicional\":\"019\",\"valorDeclarado\":\"3.306\",\"subitensCheckList\":[]}],"
            "\"itensDeclaracaoConteudo\":[{\"conteudo\":\"123 - CAMISA POLO\",\"quantidade\":\"2\",\"valor\":\"59.8\"},"
            "{\"conteudo\":\"456 - BATERIA DE LITIO\",\"quantidade\":\"1\",\"valor\":\"80\"}]}");
}

// Customer text that looks like JSON travels as a JSON string, never as JSON.
TEST_P(Preposting, JsonLookingTextStaysText) {
  Sql("UPDATE CLIENTES SET NOME = :N WHERE CLIENTE = 2", {{"N", "\"},\"x\":{\"a\":1"}});
  Sql("UPDATE ENDERECOS_CADASTRO SET COMPLEMENTO = :C WHERE ENDERECO_CADASTRO = 23", {{"C", "{\"b\":[2]}"}});
  auto r = Send("800:" + Volumes(800)[0]);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  auto root = ParseJSON(Utf8ToSingleByte(preposting_->Bodies().at(0)));
  const TJSONbase* recipient = root->GetField("destinatario");
  EXPECT_EQ(recipient->GetField("x"), nullptr);
  EXPECT_EQ(VarToStr(recipient->GetField("nome")->GetValue()), "\"},\"x\":{\"a\":1");
  const TJSONbase* address = recipient->GetField("endereco");
  EXPECT_EQ(address->GetField("complemento")->GetKind(), jkString);
}

// The label road: one POST, the object number and the tracking address stored;
// the second issue of the label sends nothing. No secret reaches the traces.
TEST_P(Preposting, LabelNumberIsStoredOnceWithItsTrackingAddress) {
  const std::string volume = Volumes(800)[0];
  Label(volume);
  ASSERT_EQ(preposting_->Bodies().size(), 1u);
  const auto held = preposting_->PrePostings();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(ObjectOf(volume), held[0].ObjectCode);
  auto gf = Sql("SELECT ID, NUMERO_OBJETO, COD_OPERACAO, TIPO_OPERACAO FROM GF_CORREIOS_API_VOLUMES WHERE "
                "VOLUME_EVENTO = :V",
                {{"V", volume}});
  ASSERT_EQ(gf.Rows.size(), 1u);
  EXPECT_EQ(VarToStr(gf.Rows[0][0]), held[0].Id);
  EXPECT_EQ(VarToStr(gf.Rows[0][2]), "800");
  EXPECT_EQ(VarToStr(gf.Rows[0][3]), "S");
  EXPECT_EQ(VarToStr(Sql("SELECT URL_TRACKING_OBJETO FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = :V", {{"V", volume}})
                         .Rows.at(0)
                         .at(0)),
            "https://rastreio.example/" + held[0].ObjectCode);
  Label(volume);
  EXPECT_EQ(preposting_->Bodies().size(), 1u) << "a volume with its number is not sent again";
  Label(volume, {{"REENVIO", "S"}});
  ASSERT_EQ(preposting_->Bodies().size(), 2u) << "a resend clears the numbers and sends again";
  EXPECT_NE(ObjectOf(volume), held[0].ObjectCode);
  EXPECT_EQ(ObjectOf(volume), preposting_->PrePostings().at(1).ObjectCode);
  const std::string traces = Traces();
  EXPECT_EQ(traces.find("segredo"), std::string::npos);
  EXPECT_EQ(traces.find(scenario_->LastToken()), std::string::npos);
}

// A label whose pre-posting the service refuses is not issued: the call fails
// with the refusal, the volume keeps no number and the log reads the error page
// as its status and title.
TEST_P(Preposting, RefusedLabelFailsAndLogsAReadableMessage) {
  const std::string volume = Volumes(800)[0];
  struct Case {
    FakeReply reply;
    std::string error;
    std::string logged;
  } cases[] = {
      {PostalUnavailable(), "Erro ao efetuar pedido nos Correios: HTTP 503: Service Unavailable",
       "HTTP 503: Service Unavailable"},
      {PostalError(400, "PPN-016: Peso informado inv\xC3\xA1lido.", "/prepostagem/v1/prepostagens"),
       "Erro ao efetuar pedido nos Correios: PPN-016: Peso informado inv\xE1lido.",
       "PPN-016: Peso informado inv\xE1lido."},
  };
  for (const auto& c : cases) {
    Sql("DELETE FROM GF_CORREIOS_API_LOGERRO");
    fake_->On("POST", "/prepostagem/v1/prepostagens", c.reply);
    try {
      Label(volume);
      ADD_FAILURE() << "issued although refused: " << c.error;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(ObjectOf(volume), "");
    EXPECT_EQ(Stored(), 0u);
    EXPECT_EQ(Column(Sql("SELECT MENSAGEM FROM GF_CORREIOS_API_LOGERRO")), std::vector<std::string>{c.logged});
  }
}

TEST_P(Preposting, LabelLeftAloneForAGatewayCarrierOrIncompleteSettings) {
  const std::string volume = Volumes(800)[0];
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_CARTAO_POSTAGEM = NULL WHERE TRANSPORTADORA = 10");
  Label(volume);
  EXPECT_TRUE(preposting_->Bodies().empty()) << "incomplete credentials";
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_CARTAO_POSTAGEM = '0067599079' WHERE TRANSPORTADORA = 10");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_ENVIAR_EMITIR_ETQ = 'N' WHERE TRANSPORTADORA = 10");
  Label(volume);
  EXPECT_TRUE(preposting_->Bodies().empty()) << "not sent when the label is issued";
  EXPECT_EQ(ObjectOf(volume), "");
}

TEST_P(Preposting, EarlierApiNumberIsRestoredWithoutARequest) {
  const std::string volume = Volumes(800)[0];
  Sql("INSERT INTO GF_CORREIOS_API_VOLUMES (VOLUME_EVENTO, ID, COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) "
      "VALUES (:V, 'PR0000000000000000000099', 800, 'S', 'SZ123456785BR')",
      {{"V", volume}});
  Label(volume);
  EXPECT_TRUE(preposting_->Bodies().empty());
  EXPECT_EQ(ObjectOf(volume), "SZ123456785BR");
}

TEST_P(Preposting, SecondSendOfConfirmedVolumesSendsNothing) {
  const auto volumes = Volumes(800);
  auto r = Send("800:" + volumes[0] + "," + volumes[1]);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  EXPECT_EQ(preposting_->Bodies().size(), 2u);
  r = Send("800:" + volumes[0] + "," + volumes[1]);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  EXPECT_EQ(preposting_->Bodies().size(), 2u) << "the listing confirms both";
  EXPECT_NE(ObjectOf(volumes[0]), ObjectOf(volumes[1]));
}

TEST_P(Preposting, ReplacedVolumeIsReattachedWithoutARequest) {
  const auto volumes = Volumes(800);
  Sql("INSERT INTO GF_CORREIOS_API_VOLUMES (VOLUME_EVENTO, ID, COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) "
      "VALUES (99999, 'PR0000000000000000000007', 800, 'S', 'SZ555555550BR')");
  Sql("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO = 'SZ555555550BR' WHERE VOLUME_EVENTO = :V", {{"V", volumes[1]}});
  auto r = Send("800:" + volumes[1]);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  EXPECT_TRUE(preposting_->Bodies().empty());
  auto moved = Sql("SELECT VOLUME_EVENTO FROM GF_CORREIOS_API_VOLUMES WHERE ID = 'PR0000000000000000000007'");
  EXPECT_EQ(Column(moved), (std::vector<std::string>{volumes[1]}));
}

TEST_P(Preposting, TakenObjectNumberIsTakenOver) {
  const auto volumes = Volumes(800);
  Sql("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO = 'SZ746686536BR' WHERE VOLUME_EVENTO = :V", {{"V", volumes[0]}});
  TPostalPrePosting other{"PR0000000000000000000042", "SZ746686536BR", "03220", "0067599079", "9999", "x",
                          "Outra Pessoa", "11111111111"};
  preposting_->Add(other);
  auto r = Send("800:" + volumes[0]);
  EXPECT_EQ(Cell(r, "STATUS"), "1");
  EXPECT_EQ(Cell(r, "MSG"),
            "Erro ao consultar PPN nos Correios: Erro ao consultar PPN nos Correios: Numero j\xE1 existe na "
            "transportadora, mas n\xE3o foi poss\xEDvel encontrar v\xEDnculos no sistema!");
  EXPECT_EQ(Stored(), 0u);

  // A service that holds only this system's pre-posting of the number.
  preposting_ = std::make_unique<TPostalPreposting>(*fake_, *scenario_);
  TPostalPrePosting mine{"PR0000000000000000000043", "SZ746686536BR", "03220", "0067599079", "4513",
                         "43261211222333000262550010000045131000045130", "Maria Oliveira", "52998224725"};
  preposting_->Add(mine);
  r = Send("800:" + volumes[0]);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  EXPECT_EQ(Column(Sql("SELECT ID FROM GF_CORREIOS_API_VOLUMES")),
            (std::vector<std::string>{"PR0000000000000000000043"}));
  EXPECT_EQ(ObjectOf(volumes[0]), "SZ746686536BR");
}

// The first movement fails (no volume), the second goes through; its log entry
// names the outgoing movement found by its romaneio.
TEST_P(Preposting, FailedMovementDoesNotStopTheNext) {
  const auto volumes = Volumes(800);
  auto r = Send("800:0;800:" + volumes[0]);
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(Cell(r, "EMBARQUE"), "77");
  EXPECT_EQ(Cell(r, "STATUS_GERAL"), "1");
  EXPECT_EQ(Cell(r, "STATUS", 0), "1");
  EXPECT_EQ(Cell(r, "MSG", 0), "Movimento: 8001 sem volumes.");
  EXPECT_EQ(Cell(r, "STATUS", 1), "0");
  EXPECT_FALSE(ObjectOf(volumes[0]).empty());
  auto log = Sql("SELECT MENSAGEM, ORIGEM, TIPO_ORIGEM, DOCUMENTO, PROCESSO_ORIGEM FROM GF_CORREIOS_API_LOGERRO");
  ASSERT_EQ(log.Rows.size(), 1u);
  EXPECT_EQ(Column(log, 0)[0], "Movimento: 8001 sem volumes.");
  EXPECT_EQ(Column(log, 1)[0], "800");
  EXPECT_EQ(Column(log, 2)[0], "S");
  EXPECT_EQ(Column(log, 3)[0], "8001");
}

// What the service accepted is stored as soon as it answered: the refusal of
// volume 2 leaves volume 1's pre-posting stored and stores nothing for volume
// 2; the rerun posts volume 2 alone, so the service holds one pre-posting per
// volume.
TEST_P(Preposting, AcceptedVolumeIsKeptWhenTheNextIsRefused) {
  const auto volumes = Volumes(800);
  const std::string both = "800:" + volumes[0] + "," + volumes[1];
  auto stored = [&] {
    return Column(Sql("SELECT VOLUME_EVENTO, ID FROM GF_CORREIOS_API_VOLUMES ORDER BY VOLUME_EVENTO"), 1);
  };
  preposting_->RefuseNth(2, PostalError(400, "PPN-016: Peso informado inv\xC3\xA1lido.", "/prepostagem/v1/prepostagens"));
  auto r = Send(both);
  EXPECT_EQ(Cell(r, "STATUS"), "1");
  EXPECT_EQ(Cell(r, "MSG"), "Erro ao efetuar pedido nos Correios: PPN-016: Peso informado inv\xE1lido.");
  auto held = preposting_->PrePostings();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(ObjectOf(volumes[0]), held[0].ObjectCode);
  EXPECT_EQ(ObjectOf(volumes[1]), "");
  EXPECT_EQ(stored(), (std::vector<std::string>{held[0].Id}));

  r = Send(both);
  EXPECT_EQ(Cell(r, "STATUS"), "0") << Cell(r, "MSG");
  held = preposting_->PrePostings();
  ASSERT_EQ(held.size(), 2u) << "one pre-posting per volume at the service";
  EXPECT_EQ(preposting_->Bodies().size(), 3u) << "volume 1 is not posted again";
  EXPECT_EQ(ObjectOf(volumes[0]), held[0].ObjectCode);
  EXPECT_EQ(ObjectOf(volumes[1]), held[1].ObjectCode);
  EXPECT_EQ(stored(), (std::vector<std::string>{held[0].Id, held[1].Id}));
}

TEST_P(Preposting, RepliesOfAnUnexpectedShapeStoreNothing) {
  const std::string volume = Volumes(800)[0];
  struct Case {
    FakeReply reply;
    const char* msg;
  } cases[] = {
      {FakeReply::Json(201, R"({"resultado":"ok"})"),
       "Erro ao efetuar pedido nos Correios: N\xE3o foi possivel recuperar o ID nos correios, ao enviar a postagem."},
      {FakeReply::Json(201, R"({"id":"PR0000000000000000000001"})"),
       "Erro ao efetuar pedido nos Correios: Resposta da pr\xE9-postagem sem codigoObjeto."},
      {FakeReply::Json(201, "[]"), "Erro ao efetuar pedido na transportadora: []"},
      {FakeReply::Json(201, ""), "Erro ao efetuar pedido na transportadora: "},
      {PostalBadGateway(), nullptr},
  };
  for (const auto& c : cases) {
    fake_->On("POST", "/prepostagem/v1/prepostagens", c.reply);
    auto r = Send("800:" + volume);
    EXPECT_EQ(Cell(r, "STATUS"), "1") << c.reply.body;
    if (c.msg) EXPECT_EQ(Cell(r, "MSG"), c.msg);
    else EXPECT_TRUE(StartsText("Erro ao efetuar pedido nos Correios: ", Cell(r, "MSG"))) << Cell(r, "MSG");
    EXPECT_EQ(ObjectOf(volume), "");
    EXPECT_EQ(Stored(), 0u);
  }
}

TEST_P(Preposting, CarrierListAndGatewaySwitch) {
  Sql("INSERT INTO TRANSPORTADORAS (TRANSPORTADORA, NOME, GATEWAY_FRETE, TRANSP_GATEWAY_FRETE) "
      "VALUES (30, 'Sem modulo', 'NAO_INSTALADO', TRUE)");
  Sql("INSERT INTO TRANSPORTADORAS (TRANSPORTADORA, NOME, GATEWAY_FRETE, TRANSP_GATEWAY_FRETE) "
      "VALUES (31, 'Nome ruim', 'X.Y(); #CALL Z', TRUE)");
  auto r = Gateway("GATEWAY_FRETES.ListaTransportadoraPorGateway", {});
  EXPECT_TRUE(r.Rows.empty());
  EXPECT_NE(Traces().find("GATEWAY_FRETE ignorado"), std::string::npos);

  r = Gateway("GATEWAY_FRETES.VALIDAIGNORAGF", {{"TRANSPORTADORA", "10"}, {"FILIAL", "1"}});
  EXPECT_EQ(Cell(r, "IGNORA_GF"), "False");
  Sql("UPDATE TRANSP_CORREIOS_API_FILIAL SET EMITIR_ETQ_IGN_GF = 'S' WHERE FILIAL = 1");
  r = Gateway("GATEWAY_FRETES.VALIDAIGNORAGF", {{"TRANSPORTADORA", "10"}, {"FILIAL", "1"}});
  EXPECT_EQ(Cell(r, "IGNORA_GF"), "True") << "the branch's row wins";
  r = Gateway("GATEWAY_FRETES.VALIDAIGNORAGF", {{"TRANSPORTADORA", "10"}, {"FILIAL", "2"}});
  EXPECT_EQ(Cell(r, "IGNORA_GF"), "False") << "no branch row: the carrier's";
  Sql("UPDATE TRANSPORTADORAS SET GATEWAY_FRETE = 'OUTRO' WHERE TRANSPORTADORA = 10");
  EXPECT_TRUE(Gateway("GATEWAY_FRETES.VALIDAIGNORAGF", {{"TRANSPORTADORA", "10"}}).Rows.empty());
}

GATEWAY_ENGINES(Preposting);
