/*
 * Sends the volumes of a shipment to the pre-posting API and stores the ids and object numbers it
 * answers with. For each movement, TSender loads the settings, has BuildParties fill the recipient
 * and sender its volumes share, and then handles the volumes one by one. A volume is first matched
 * against stored pre-postings; otherwise BuildVolumeBody makes its JSON, which is posted, and a
 * PPN-234 refusal leads to taking over the existing pre-posting. Records and commands are reused
 * throughout, so the movement step must come before the volume step. An exception ends its
 * movement, while Run goes on with the next and reports a status for each.
 */
#include "gf_correios_api/preposting_methods.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gf_correios_api/FreightTextHelpers.h"
#include "gf_correios_api/HttpService.h"
#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"

namespace {
// Marks an error answer from the API inside an exception's text. Volume and TakeOver test for it,
// and PrePostingReplyMessage cuts the message out after it.
constexpr std::string_view kErrorListOpening = "\"msgs\":[\"";
constexpr const char* kPrePostingPath = "prepostagem/v1/prepostagens";
constexpr const char* kListingPath = "prepostagem/v2/prepostagens?";
constexpr const char* kBodyType = "QUINTARIS!GF_CORREIOS_API.API.PRE_POSTAGEM.";
// One above the smallest int. It stands for a packing list number that cannot be read and for an
// origin that was not found.
constexpr int kOriginUnset = -2147483647;

const char kNoAddress[] = "N\xE3o foi poss\xEDvel de localizar endere\xE7o de entrega.";
// Cut after \xE9 because the following "c" is a hexadecimal digit and would be taken into the
// escape.
const char kNoKind[] = "Esp\xE9" "cie do Tipo de Volume n\xE3o informado";
const char kPostFailed[] = "Erro ao efetuar pedido nos Correios: ";
const char kLookupFailed[] = "Erro ao consultar PPN nos Correios: ";

ComPtr<IInterface> AsUnknown(const ComPtr<IorvWriteData>& d) { return ComPtr<IInterface>(d); }

// Turns "12,50" into "12.50". Only the first comma is replaced.
std::string FirstCommaToPoint(std::string text) {
  if (size_t p = text.find(','); p != std::string::npos) text[p] = '.';
  return text;
}
std::string FloatText(double v) { return FirstCommaToPoint(FloatToStrSep(v, '.')); }

// Positions `data` on its row `index` (0 is the first).
void MoveTo(IorvData* data, int index) {
  // An index past the last row leaves the record at its end instead of failing, so callers can
  // start a loop there.
  data->First();
  for (int i = 0; i < index && !data->Eof(); ++i) data->Next();
}

// The records of one call that make up the body, and what the movement step
// leaves for the volume step.
struct TBody {
  // The records are created once and refilled. The parties and their addresses hold for a
  // movement, while Request, Services and Contents are rebuilt for each volume.
  ComPtr<IorvWriteData> Request, Recipient, Sender, RecipientAddress, SenderAddress, Services, Contents, Products;
  // Set by BuildParties from the movement's products and read by BuildVolumeBody for every volume.
  bool Dangerous = false;

  explicit TBody(IorvContext* context) {
    auto make = [&](const char* type) { return context->CreateData(std::string(kBodyType) + type, 0); };
    Request = make("REQUEST");
    Recipient = make("DESTINATARIO");
    Sender = make("REMETENTE");
    Services = make("LISTASERVICOADICIONAL");
    RecipientAddress = make("ENDERECO");
    SenderAddress = make("ENDERECO");
    Contents = make("ITENSDECLARACAOCONTD");
    Products = context->CreateData("ORVSYSTEM.INTERNALTYPES.INTEGERARRAY", 0);
  }
};

void FillAddress(IorvWriteData* target, IorvData* row) {
  // Clearing first leaves the record with exactly one row, whatever an earlier movement put there.
  target->Clear();
  target->Append();
  target->SetValueByName("bairro", row->GetText("BAIRRO"));
  // The postcode is reduced to digits, so "01310-100" is sent as "01310100".
  target->SetValueByName("cep", OnlyDigits(row->GetText("CEP")));
  target->SetValueByName("cidade", row->GetText("CIDADE"));
  // Chosen by which field the row has, not by its content: an empty LOGRADOURO2 is still preferred
  // to LOGRADOURO.
  target->SetValueByName("logradouro",
                         row->GetText(row->FieldIndex("LOGRADOURO2") >= 0 ? "LOGRADOURO2" : "LOGRADOURO"));
  target->SetValueByName("numero", row->GetText("NUMERO"));
  target->SetValueByName("uf", row->GetText("ESTADO"));
  target->SetValueByName("complemento", row->GetText("COMPLEMENTO"));
  target->PostNew();
  target->First();
}

void FillParty(IorvWriteData* target, const std::string& name, IorvData* address_row, const std::string& email,
               const std::string& document, IorvWriteData* address) {
  // The address record must be filled before this call, as it is placed in the party's endereco
  // field here.
  target->Clear();
  target->Append();
  target->SetValueByName("nome", name);
  // Without an address row all four phone fields are sent empty.
  const TPrePostingPhone phone = address_row ? PrePostingPhone(address_row->GetText("FONE"), address_row->GetText("DDD"))
                                             : TPrePostingPhone{};
  target->SetValueByName("dddTelefone", phone.DddTelefone);
  target->SetValueByName("telefone", phone.Telefone);
  target->SetValueByName("dddCelular", phone.DddCelular);
  target->SetValueByName("celular", phone.Celular);
  target->SetValueByName("email", email);
  target->SetValueByName("cpfCnpj", document);
  target->SetValueByName("endereco", Variant(AsUnknown(ComPtr<IorvWriteData>(address))));
  target->PostNew();
  target->First();
  address->First();
}

// A text field of a record's current row; empty when the record has no row or
// no such field.
std::string TextOf(IorvCursor* data, const char* field) {
  // Also accepts a null record, so callers need not test optional data first. The row is checked
  // before the field.
  if (!data || data->Eof() || data->FieldIndex(field) < 0) return {};
  return data->GetText(field);
}
// As TextOf, but answers null, which lets callers tell an unset value from a zero.
Variant ValueOf(IorvCursor* data, const char* field) {
  if (!data || data->Eof() || data->FieldIndex(field) < 0) return Variant::Null();
  return data->GetValueByName(field);
}

// Movement step: dangerous goods, recipient and sender.
void BuildParties(TBody& body, IorvCommand* cmd, IorvData* movement) {
  ComPtr<IorvData> products = movement->GetDataField("PRODUTOS");
  ComPtr<IorvData> customer = movement->GetDataField("CLIENTE");
  ComPtr<IorvData> branch = movement->GetDataField("FILIAL");
  ComPtr<IorvData> invoices = movement->GetDataField("NOTA_FISCAL");
  ComPtr<IorvData> orders = movement->GetDataField("PEDIDOS");
  // The nested records are put on their first row here; the reads below rely on that.
  customer->First();
  branch->First();
  invoices->First();
  orders->First();

  body.Products->Clear();
  // The product keys are gathered in a one-column list so that one statement can check them all.
  for (products->First(); !products->Eof(); products->Next()) {
    body.Products->Append();
    body.Products->SetValueByName("ITEM", products->GetValueByName("PRODUTO"));
    body.Products->PostNew();
  }
  products->First();
  body.Products->First();
  cmd->SetParamData("PRODUTOS", body.Products.get());
  // A single product with this specification marks the whole movement as dangerous, and each of
  // its volumes then gets service 095.
  cmd->Run("SELECT COUNT(*) AS N FROM ESPEC_PRODUTOS EP INNER JOIN ESPECIFICACOES E ON EP.ESPECIFICACAO = "
           "E.ESPECIFICACAO WHERE EP.PRODUTO IN #MAKELIST(PRODUTOS,ITEM,200) AND TRIM(UPPER(E.DESCRICAO)) = "
           "\"ARTIGO_PERIGOSO_ANAC\"");
  cmd->First();
  body.Dangerous = !cmd->Eof() && StrToIntDef(cmd->GetText("N"), 0) > 0;

  const std::string cpf = TextOf(customer.get(), "CPF");
  // A filled CPF wins over the CNPJ; either is sent as digits only.
  const std::string document = OnlyDigits(!cpf.empty() ? cpf : TextOf(customer.get(), "CNPJ"));

  Variant key;
  std::string name;
  // A gift needs both the flag and a gift address. It then goes to that address under the gift
  // contact's name, not the customer's.
  if (invoices->FieldIndex("PRESENTE") >= 0 && VarToBoolText(ValueOf(invoices.get(), "PRESENTE")) &&
      VarIsFilled(ValueOf(invoices.get(), "ENDERECO_PRESENTE"))) {
    key = ValueOf(invoices.get(), "ENDERECO_PRESENTE");
    name = TextOf(movement, "CONTATO_PRESENTE");
  } else {
    key = ValueOf(invoices.get(), "COD_ENDERECO");
    // The invoice's address code comes first and the order's is the fallback. If neither is
    // filled, the choice below rests on the address type.
    if (!VarIsFilled(key)) key = ValueOf(orders.get(), "COD_ENDERECO");
    name = TextOf(customer.get(), "NOME");
  }

  ComPtr<IorvData> addresses = customer->Eof() ? ComPtr<IorvData>() : customer->GetDataField("ENDERECOS_CLIENTE");
  // One pass finds both candidates and counts the rows. With codes A, B, C and types 1, 0, 1, key
  // C chooses position 2; an unknown key falls back to position 1, the first of type "0"; with no
  // type "0" it would be position 0.
  int chosen = -1, order_address = -1, count = 0;
  if (addresses) {
    const std::string key_text = VarIsFilled(key) ? VarToStr(key) : std::string();
    for (addresses->First(); !addresses->Eof(); addresses->Next(), ++count) {
      if (chosen < 0 && !key_text.empty() && addresses->GetText("COD_ENDERECO") == key_text) chosen = count;
      if (order_address < 0 && addresses->GetText("TIPO") == "0") order_address = count;
    }
  }
  // Also covers a customer without a row, where addresses is null and must not reach MoveTo.
  if (count == 0) throw Exception(kNoAddress);
  MoveTo(addresses.get(), chosen >= 0 ? chosen : order_address >= 0 ? order_address : 0);

  FillAddress(body.RecipientAddress.get(), addresses.get());
  ComPtr<IorvData> branch_addresses = branch->Eof() ? ComPtr<IorvData>() : branch->GetDataField("ENDERECOS_FILIAL");
  if (branch_addresses) branch_addresses->First();
  // A branch without an address does not stop the posting: the sender goes out with an empty
  // address and empty phone fields.
  const bool branch_address = branch_addresses && !branch_addresses->Eof();
  if (branch_address) FillAddress(body.SenderAddress.get(), branch_addresses.get());
  else body.SenderAddress->Clear();
  // Comes after both addresses are filled, because FillParty embeds them.
  FillParty(body.Recipient.get(), name, addresses.get(), TextOf(customer.get(), "E_MAIL"), document,
            body.RecipientAddress.get());
  FillParty(body.Sender.get(), TextOf(branch.get(), "NOME"), branch_address ? branch_addresses.get() : nullptr,
            TextOf(branch.get(), "E_MAIL"), OnlyDigits(TextOf(branch.get(), "CNPJ")), body.SenderAddress.get());
}

// Only the declared-value service passes an amount; the others leave valorDeclarado empty.
void AddService(IorvWriteData* services, const std::string& code, const std::string& declared = {}) {
  services->Append();
  services->SetValueByName("codigoServicoAdicional", code);
  services->SetValueByName("valorDeclarado", declared);
  services->PostNew();
}

// Volume step: the body text of one volume.
std::string BuildVolumeBody(TBody& body, IorvCommand* cmd, IorvData* movement, IorvData* volume,
                            IorvData* settings) {
  // Needs the parties and the Dangerous flag left by BuildParties. The command passed in is
  // reused, so its earlier result is gone afterwards.
  cmd->SetParam("VOLUME_EVENTO", volume->GetValueByName("VOLUME_EVENTO"));
  cmd->Run("SELECT TV.DIAMETRO, TV.GENERICO FROM VOLUMES_EVENTO VE LEFT JOIN TIPOS_VOLUME TV ON TV.TIPO_VOLUME = "
           "VE.TIPO_VOLUME WHERE VE.VOLUME_EVENTO =:VOLUME_EVENTO ");
  ComPtr<IorvWriteData> kind_rows = cmd->GetData();
  kind_rows->First();
  const std::string kind = TextOf(kind_rows.get(), "GENERICO");
  // The volume kind's letter gives the format: T is 1, F is 2 and L is 3. Any other value, or a
  // volume without a kind, is refused before anything is sent.
  const std::string format = kind == "T" ? "1" : kind == "F" ? "2" : kind == "L" ? "3" : "";
  if (format.empty()) throw Exception(kNoKind);

  // Rebuilt per volume; without clearing, the services of the previous volume would be sent again.
  body.Services->Clear();
  AddService(body.Services.get(), "025");
  if (body.Dangerous) AddService(body.Services.get(), "095");
  if (VarToBoolText(ValueOf(settings, "SERV_AR"))) AddService(body.Services.get(), "001");
  if (VarToBoolText(ValueOf(settings, "SERV_MP"))) AddService(body.Services.get(), "002");

  const double order_value = VarToFloatOrZero(ValueOf(movement, "VALOR_FINAL"));
  const Variant minimum = ValueOf(settings, "VALOR_MINIMO_VD");
  const Variant percent = ValueOf(settings, "CA_PERCENTUAL_VD");
  const Variant maximum = ValueOf(settings, "CA_VALOR_MAXIMO_VD");
  // Stays 0 unless both the percentage and the maximum are filled in, even if a minimum is set.
  double amount = 0;
  if (VarIsFilled(percent) && VarIsFilled(maximum)) {
    // With 10 percent, minimum 50 and maximum 150, an order of 2000 gives 200, cut to 150, and an
    // order of 100 gives 10, raised to 50. The maximum is applied last, so it wins over a larger
    // minimum.
    amount = order_value * VarToFloatOrZero(percent) / 100;
    if (VarToFloatOrZero(minimum) > amount) amount = VarToFloatOrZero(minimum);
    if (VarToFloatOrZero(maximum) < amount) amount = VarToFloatOrZero(maximum);
  }
  // A filled minimum doubles as the order value from which the service applies. Without one the
  // limit is 23.5.
  const bool declare = VarIsFilled(minimum) ? VarToFloatOrZero(minimum) <= order_value : order_value >= 23.5;
  if (VarToBoolText(ValueOf(settings, "SERV_VD")) && declare) {
    // The freight type may name its own service code; 019 is used when it does not.
    const std::string code = TextOf(settings, "TP_SERVICO_VLR_DECLARADO");
    AddService(body.Services.get(), code.empty() ? "019" : code, FloatText(amount));
  }
  body.Services->First();

  body.Contents->Clear();
  ComPtr<IorvData> products = movement->GetDataField("PRODUTOS");
  for (products->First(); !products->Eof(); products->Next()) {
    const double quantity = VarToFloatOrZero(products->GetValueByName("QUANTIDADE"));
    const double total = VarToFloatOrZero(products->GetValueByName("VALOR_TOTAL"));
    // Lines without a positive quantity and a positive total are left out of the content
    // declaration.
    if (quantity <= 0 || total <= 0) continue;
    body.Contents->Append();
    // Code and description together are cut to 60 bytes.
    body.Contents->SetValueByName(
        "conteudo", (products->GetText("COD_PRODUTO") + " - " + products->GetText("DESCRICAO")).substr(0, 60));
    body.Contents->SetValueByName("quantidade", FloatText(quantity));
    body.Contents->SetValueByName("valor", FloatText(total));
    body.Contents->PostNew();
  }
  products->First();
  body.Contents->First();

  ComPtr<IorvData> invoices = movement->GetDataField("NOTA_FISCAL");
  invoices->First();
  IorvWriteData* r = body.Request.get();
  r->Clear();
  r->Append();
  // The codes and dimensions below depend on the format chosen above; the nested records are
  // attached last, once they are filled.
  r->SetValueByName("cienteObjetoNaoProibido", 1);
  r->SetValueByName("codigoFormatoObjetoInformado", format);
  r->SetValueByName("codigoServico", PadText(TextOf(settings, "CD_SERV"), 5, false, "0"));
  // Volume measures come as text that may hold a decimal comma, which is changed to a point.
  r->SetValueByName("pesoInformado", FirstCommaToPoint(volume->GetText("PESO")));
  r->SetValueByName("numeroNotaFiscal", TextOf(invoices.get(), "NUMERO_NOTA"));
  r->SetValueByName("numeroCartaoPostagem", TextOf(settings, "CARTAO_POSTAGEM"));
  r->SetValueByName("chaveNFe", TextOf(invoices.get(), "IDNFE"));
  // Only format 2 sends height, width and length, and only format 3 sends a diameter. The other
  // formats send fixed zeros, whatever the volume holds.
  const bool box = format == "2", roll = format == "3";
  r->SetValueByName("alturaInformada", box ? FirstCommaToPoint(volume->GetText("ALTURA")) : "0.00");
  r->SetValueByName("larguraInformada", box ? FirstCommaToPoint(volume->GetText("LARGURA")) : "0.00");
  r->SetValueByName("comprimentoInformado", box ? FirstCommaToPoint(volume->GetText("COMPRIMENTO")) : "0.00");
  r->SetValueByName("diametroInformado",
                    box ? "0" : roll ? FirstCommaToPoint(TextOf(volume, "DIAMETRO")) : "0.00");
  r->SetValueByName("solicitarColeta", TextOf(settings, "CA_SOLICITA_COLETA"));
  // Sent only when the volume already has an object number; otherwise the field is not set at all.
  if (const std::string code = volume->GetText("NUMERO_OBJETO"); !code.empty()) r->SetValueByName("codigoObjeto", code);
  r->SetValueByName("logisticaReversa", "N");
  r->SetValueByName("destinatario", Variant(AsUnknown(body.Recipient)));
  r->SetValueByName("remetente", Variant(AsUnknown(body.Sender)));
  r->SetValueByName("listaServicoAdicional", Variant(AsUnknown(body.Services)));
  r->SetValueByName("itensDeclaracaoConteudo", Variant(AsUnknown(body.Contents)));
  r->PostNew();
  // The nested party records are put back on their single row before the request is turned into
  // JSON.
  body.Recipient->First();
  body.Sender->First();
  return Trim(RecordToJson(r, {"listaServicoAdicional", "subitensCheckList", "itensDeclaracaoConteudo"}));
}

// One request of a movement to the API, with the carrier's posting-card token.
std::unique_ptr<THttpService> PrepareRequest(IorvContext* context, int carrier, int branch, const std::string& path,
                                             const std::string* body) {
  // A null body is for the listing GET; the posting passes its JSON text. Ownership goes to the
  // caller, who can release the request as soon as the reply is in.
  auto http = std::make_unique<THttpService>(ComPtr<IorvContext>(context));
  http->SetServiceURL(path);
  if (body) http->SetBody(*body);
  // Carrier, branch and token kind are set before LoadConnectionData is called on the request.
  http->Transportadora = carrier;
  http->Filial = branch;
  http->AuthKind = THttpService::kBearer;
  http->TokenType = 1;
  http->Headers.Add("Accept: application/json");
  http->Headers.Add("Content-Type: application/json");
  http->LoadConnectionData();
  return http;
}

// Carries out one call: a single Run per object, with the settings, log flag and document of the
// current movement kept in fields between the steps. It keeps plain pointers to input, output and
// context, which must outlive it.
class TSender {
public:
  TSender(IorvInput* input, IorvOutput* output, IorvContext* context)
      : input_(input), output_(output), context_(context), body_(context) {}

  void Run() {
    a_ = context_->OpenCommand("QUINTARIS");
    b_ = context_->OpenCommand("QUINTARIS");
    ComPtr<IorvData> request = input_->GetParamData("REQUEST");
    if (!request) throw Exception("Par\xE2metro REQUEST n\xE3o informado.");
    request->First();
    response_ = context_->CreateData("QUINTARIS.GATEWAY_FRETES.EMBARQUE.RESPONSE", 0);
    rows_ = context_->CreateData("QUINTARIS.GATEWAY_FRETES.EMBARQUE.RESPONSE_MOVIMENTO", 0);
    reply_ = context_->CreateData(std::string(kBodyType) + "RESPONSE", 0);
    listing_ = context_->CreateData("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTAPPN", 0);
    context_->CreateData("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.ITENSCONSULTAPPN", 0);
    context_->CreateData("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.DESTINATARIOCONSULTAPPN", 0);
    const std::string shipment = TextOf(request.get(), "EMBARQUE");
    bool failed = false;
    // An empty request still gets a response, with no movements and status 0.
    ComPtr<IorvData> movements = request->Eof() ? ComPtr<IorvData>() : request->GetDataField("MOVIMENTO");
    if (movements) {
      for (movements->First(); !movements->Eof(); movements->Next()) {
        // Read before the attempt, so that a failure can be reported under the right packing list.
        const std::string romaneio = movements->GetText("ROMANEIO");
        // A failure is recorded on the movement's own row and the loop goes on, so one bad
        // movement does not stop the others.
        try {
          Movement(movements.get());
          AppendRow(romaneio, 0, {});
        } catch (const std::exception& e) {
          failed = true;
          AppendRow(romaneio, 1, e.what());
        }
      }
    }
    rows_->First();
    response_->Append();
    response_->SetValueByName("EMBARQUE", shipment);
    // A single failed movement sets the status of the whole shipment to 1; the rows tell which
    // one.
    response_->SetValueByName("STATUS", failed ? 1 : 0);
    response_->SetValueByName("MOVIMENTOS", Variant(AsUnknown(rows_)));
    response_->PostNew();
    response_->First();
    output_->NewRow();
    output_->SetValue("RESPONSE", Variant(AsUnknown(response_)));
  }

private:
  void AppendRow(const std::string& romaneio, int status, const std::string& message) {
    rows_->Append();
    rows_->SetValueByName("ROMANEIO", romaneio);
    rows_->SetValueByName("STATUS", status);
    // An error row carries the message. A successful row carries empty object and tracking
    // numbers, since the real ones are stored with the volumes.
    if (status) {
      rows_->SetValueByName("MSG", message);
    } else {
      rows_->SetValueByName("NUMERO_OBJETO", std::string());
      rows_->SetValueByName("RASTREIO_GATEWAY", std::string());
    }
    rows_->PostNew();
  }

  void Log(const std::string& text, const Variant& origin, const std::string& kind, const Variant& volume) {
    // Callers log without testing the flag themselves; it comes from the settings of the current
    // movement.
    if (!log_on_) return;
    b_->SetParam("MENSAGEM", text);
    b_->SetParam("ORIGEM", origin);
    b_->SetParam("TIPO_ORIGEM", kind);
    // The packing list kept by Movement, so messages about volumes point back to it.
    b_->SetParam("DOCUMENTO", document_);
    b_->SetParam("VOLUME_EVENTO", volume);
    b_->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.SALVARLOGERRO(MENSAGEM=:MENSAGEM, ORIGEM=:ORIGEM, "
            "TIPO_ORIGEM=:TIPO_ORIGEM, DOCUMENTO=:DOCUMENTO, VOLUME_EVENTO=:VOLUME_EVENTO) AUTO;");
  }

  void Movement(IorvData* movement) {
    // Set before anything that may write a log entry, because Log reads it.
    document_ = movement->GetValueByName("ROMANEIO");
    ComPtr<IorvData> volumes = movement->GetDataField("VOLUMES");
    movement->GetDataField("PREFATURAMENTOS");
    // The body records outlive a movement, so contents and the dangerous flag are reset before the
    // next one is built.
    body_.Contents->Clear();
    body_.Dangerous = false;

    a_->SetParam("TIPO_FRETE", movement->GetValueByName("TIPO_FRETE"));
    a_->SetParam("FILIAL", movement->GetValueByName("IDFILIAL"));
    // One row with the freight type, its carrier and the API settings. Pickup, posting card and
    // log flag come from the branch where it has them and otherwise from the carrier; the left
    // joins keep the row when either is absent.
    a_->Run("SELECT T.TRANSPORTADORA, TF.CODIGO AS CD_SERV, TF.SERV_AR, TF.SERV_MP, TF.SERV_VD, "
            "TF.TP_SERVICO_VLR_DECLARADO, TF.VALOR_MINIMO_VD, GFT.CA_PERCENTUAL_VD, GFT.CA_VALOR_MAXIMO_VD, "
            "#NULL_TO_S(TCAF.SOLICITA_COLETA,TC.CA_SOLICITA_COLETA)AS CA_SOLICITA_COLETA, "
            "#NULL_TO_S(TCAF.CARTAO_POSTAGEM,TC.CA_CARTAO_POSTAGEM) AS CARTAO_POSTAGEM, "
            "#NULL_TO_S(TCAF.SALVA_LOGERRO,TC.CA_SALVA_LOGERRO) AS CA_SALVA_LOGERRO, E.LOGRADOURO2, E.NUMERO, "
            "E.COMPLEMENTO, E.BAIRRO, E.CIDADE, E.ESTADO, E.CEP, T.CNPJ, T.IE, T.NOME FROM TRANSPORTADORAS T "
            "INNER JOIN TIPOS_FRETE TF ON TF.TRANSPORTADORA = T.TRANSPORTADORA "
            "LEFT JOIN TRANSP_CORREIOS_API TC ON TC.TRANSPORTADORA = T.TRANSPORTADORA "
            "LEFT JOIN ENDERECOS_CADASTRO E ON E.GERADOR = T.GERADOR "
            "LEFT JOIN GF_CORREIOS_TIPOS_FRETE GFT ON GFT.TIPO_FRETE = TF.TIPO_FRETE "
            "LEFT JOIN TRANSP_CORREIOS_API_FILIAL TCAF ON TCAF.TRANSPORTADORA = T.TRANSPORTADORA "
            "AND TCAF.FILIAL=:FILIAL WHERE TF.TIPO_FRETE=:TIPO_FRETE");
    // Kept as a record of its own, because a_ runs many other statements while the volumes still
    // read these settings.
    settings_ = a_->GetData();
    settings_->First();
    // Without a settings row, logging is off and the carrier is 0.
    log_on_ = VarToBoolText(ValueOf(settings_.get(), "CA_SALVA_LOGERRO"));
    carrier_ = VarToIntOrZero(ValueOf(settings_.get(), "TRANSPORTADORA"));
    branch_ = VarToIntOrZero(movement->GetValueByName("IDFILIAL"));

    volumes->First();
    // Tested before the parties are built, so a movement without volumes fails with its own
    // message rather than one about addresses.
    if (volumes->Eof()) NoVolumes(movement);
    BuildParties(body_, a_.get(), movement);
    // The first volume that fails ends the movement. Volumes stored before it keep their object
    // numbers.
    for (volumes->First(); !volumes->Eof(); volumes->Next()) Volume(movement, volumes.get());
  }

  // Reports a movement without volumes. The search for its origin only serves the log entry, so it
  // is skipped while logging is off.
  [[noreturn]] void NoVolumes(IorvData* movement) {
    std::string text = "Movimento: " + movement->GetText("ROMANEIO") + " sem volumes.";
    if (log_on_) {
      std::optional<int> origin;
      std::string kind;
      ComPtr<IorvData> pre = movement->GetDataField("PREFATURAMENTOS");
      pre->First();
      std::optional<int> number;
      try {
        if (!pre->Eof()) number = VarToIntOrZero(pre->GetValueByName("NUMERO"));
      } catch (const std::exception&) {
        // No readable invoice number: the movement is looked up by its packing list instead.
      }
      const Variant romaneio = movement->GetValueByName("ROMANEIO");
      // If the pre-invoice number equals the packing list number, say both 1500, the origin is the
      // pre-invoice, kind "F". Otherwise the packing list is looked up among the exits, kind "S".
      // A packing list that is not a number becomes kOriginUnset and so takes the second way.
      if (number && *number == StrToIntDef(VarToStr(romaneio), kOriginUnset)) {
        a_->SetParam("NUMERO", pre->GetText("NUMERO"));
        a_->Run("SELECT PF.PREFATURAMENTO FROM PREFATURAMENTOS PF WHERE PF.NUMERO = :NUMERO");
        a_->First();
        if (!a_->Eof()) origin = VarToIntOrZero(a_->GetValueByName("PREFATURAMENTO")), kind = "F";
      } else {
        a_->SetParam("ROMANEIO", movement->GetText("ROMANEIO"));
        a_->Run("SELECT S.SAIDA FROM SAIDAS S WHERE S.ROMANEIO = :ROMANEIO");
        a_->First();
        if (!a_->Eof()) origin = VarToIntOrZero(a_->GetValueByName("SAIDA")), kind = "S";
      }
      // The addition reaches both the log and the exception, and the entry is then written with
      // kOriginUnset as its origin.
      if (!origin || kind.empty()) text += "\rN\xE3o foi possivel identificar a origem.";
      Log(text, origin.value_or(kOriginUnset), kind, Variant::Null());
    }
    throw Exception(text);
  }

  void Volume(IorvData* movement, IorvData* volume) {
    // Handles one volume: confirm a stored pre-posting, else move one to it, else post. Returning
    // early means that nothing is sent for the volume.
    const Variant volume_event = volume->GetValueByName("VOLUME_EVENTO");
    a_->SetParam("VOLUME_EVENTO", volume_event);
    a_->Run("SELECT VE.COD_OPERACAO, VE.TIPO_OPERACAO, VE.NUMERO_OBJETO FROM VOLUMES_EVENTO VE  WHERE "
            "VE.VOLUME_EVENTO =:VOLUME_EVENTO ");
    a_->First();
    // Copied out now, because the checks below run new statements on a_ and its current row is
    // lost.
    const Variant origin = ValueOf(a_.get(), "COD_OPERACAO");
    const std::string kind = TextOf(a_.get(), "TIPO_OPERACAO");
    const std::string stored = TextOf(a_.get(), "NUMERO_OBJETO");

    const TStoredState state = Confirmed(volume_event);
    if (state == TStoredState::Confirmed) return;
    // Tried only when no pre-posting is stored for the volume but the volume has an object number.
    // A stored one that the listing does not show goes on to posting.
    if (state == TStoredState::None && !stored.empty() && Reattached(volume_event, origin, kind, stored)) return;

    std::unique_ptr<THttpService> http;
    // Problems in preparing the request are logged and passed on with their own text, without the
    // prefix used for a refused posting.
    try {
      const std::string text = BuildVolumeBody(body_, a_.get(), movement, volume, settings_.get());
      http = PrepareRequest(context_, carrier_, branch_, kPrePostingPath, &text);
      // Emptied per volume, so that the row count below speaks of this reply only.
      reply_->Clear();
    } catch (const std::exception& e) {
      Log(e.what(), origin, kind, volume_event);
      throw Exception(e.what());
    }
    std::string reply;
    // Tells an empty reply that is an error from one left empty because TakeOver has already
    // stored the result.
    bool taken_over = false;
    try {
      http->Post(reply);
      http.reset();
      // Inside the block, so a reply that cannot be read is logged and reported like a failed
      // posting.
      JsonToRecord(reply, reply_.get());
    } catch (const std::exception& e) {
      http.reset();
      // An error page in front of the service is logged as its status and
      // title, not as the page.
      const auto* status = dynamic_cast<const HTTPException*>(&e);
      const std::string m = status ? HttpFailureText(status->Status, e.what()) : std::string(e.what());
      // Without the API's error list the failure came from elsewhere, such as the network or a
      // page in front of the service, and its text is used whole.
      if (m.find(kErrorListOpening) == std::string::npos) {
        Log(m, origin, kind, volume_event);
        throw Exception(kPostFailed + m);
      }
      // PPN-234 is the one refusal that is not final: the object number is already pre-posted.
      // Every other listed error ends the movement with the text cut from the list.
      if (AnsiUpperCase(m).find("PPN-234") == std::string::npos) {
        const std::string t = PrePostingReplyMessage(m);
        Log(t, origin, kind, volume_event);
        throw Exception(kPostFailed + t);
      }
      // Either stores the pre-posting it finds or throws, so after it returns there is nothing
      // left to save from reply_.
      TakeOver(movement, volume, volume_event, origin, kind, m);
      taken_over = true;
    }
    if (reply_->RecordCount() > 0) {
      reply_->First();
      const std::string id = reply_->GetText("id");
      // The id is what a later run uses to confirm the pre-posting, so a reply without one is not
      // stored.
      if (id.empty()) {
        const std::string t = "N\xE3o foi possivel recuperar o ID nos correios, ao enviar a postagem.";
        Log(t, origin, kind, volume_event);
        throw Exception(kPostFailed + t);
      }
      // A reply without the object number stores nothing (an empty number
      // would pass for a pre-posted volume).
      const std::string code = reply_->GetText("codigoObjeto");
      if (code.empty()) throw Exception(std::string(kPostFailed) + "Resposta da pr\xE9-postagem sem codigoObjeto.");
      try {
        // A failure to store gets the posting prefix as well, so the user sees at which stage the
        // movement stopped.
        Store(volume_event, id, code, origin, kind);
      } catch (const std::exception& e) {
        throw Exception(kPostFailed + std::string(e.what()));
      }
    } else if (!taken_over) {
      // The reply was read but gave no row. Its own text, converted from UTF-8, is the only
      // explanation to show.
      throw Exception("Erro ao efetuar pedido na transportadora: " + Utf8ToSingleByte(reply));
    }
  }

  // None means that no pre-posting is stored for the volume, Confirmed that the API's listing
  // shows its object number, and NotConfirmed that one is stored but the listing does not show it.
  enum class TStoredState { None, Confirmed, NotConfirmed };

  // V2: the volume's stored pre-posting, confirmed by the API's listing.
  TStoredState Confirmed(const Variant& volume_event) {
    a_->SetParam("VOLUME_EVENTO", volume_event);
    a_->Run("SELECT GF.ID, VE.NUMERO_OBJETO, GF.NUMERO_OBJETO AS N_OBJETO_API, VE.COD_OPERACAO, VE.TIPO_OPERACAO "
            "FROM GF_CORREIOS_API_VOLUMES GF INNER JOIN VOLUMES_EVENTO VE ON GF.VOLUME_EVENTO = VE.VOLUME_EVENTO "
            "WHERE VE.VOLUME_EVENTO =:VOLUME_EVENTO ");
    a_->First();
    if (a_->Eof()) return TStoredState::None;
    try {
      std::string object = a_->GetText("NUMERO_OBJETO");
      const std::string id = a_->GetText("ID");
      // The pre-posting has a number but the volume does not: the stored number is copied to the
      // volume and used for the comparison below.
      if (VarIsEmptyOrNull(a_->GetValueByName("NUMERO_OBJETO"))) {
        object = a_->GetText("N_OBJETO_API");
        b_->SetParam("NUMERO_OBJETO", object);
        b_->SetParam("VOLUME_EVENTO", volume_event);
        b_->Run("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO=:NUMERO_OBJETO WHERE VOLUME_EVENTO=:VOLUME_EVENTO;");
      }
      Lookup("id=" + EncodeUrlComponent(id));
      for (listing_->First(); !listing_->Eof(); listing_->Next()) {
        ComPtr<IorvData> items = listing_->GetDataField("itens");
        // A listing row may hold several items; one with the volume's object number is enough.
        for (items->First(); !items->Eof(); items->Next())
          if (items->GetText("codigoObjeto") == object) return TStoredState::Confirmed;
      }
    } catch (const std::exception& e) {
      // A failed lookup throws instead of answering NotConfirmed, so an unreachable service does
      // not lead to a second posting.
      throw Exception(kLookupFailed + PrePostingReplyMessage(e.what()));
    }
    return TStoredState::NotConfirmed;
  }

  // V3: a stored pre-posting carrying the volume's object number moves to it.
  bool Reattached(const Variant& volume_event, const Variant& origin, const std::string& kind,
                  const std::string& stored) {
    // Joins a stored pre-posting to the volume that has the same operation and object number. It
    // thus finds pre-postings whose own volume link points elsewhere. Both searches below add
    // their conditions to it.
    const char* kJoin =
        "SELECT VE.VOLUME_EVENTO, GF.VOLUME_EVENTO AS CA_VOLUME_EVENTO FROM GF_CORREIOS_API_VOLUMES GF INNER JOIN "
        "VOLUMES_EVENTO VE ON GF.COD_OPERACAO = VE.COD_OPERACAO AND GF.TIPO_OPERACAO = VE.TIPO_OPERACAO AND "
        "GF.NUMERO_OBJETO = VE.NUMERO_OBJETO  WHERE ";
    a_->SetParam("COD_OPERACAO", origin);
    a_->SetParam("TIPO_OPERACAO", kind);
    a_->SetParam("NUMERO_OBJETO", stored);
    // First search: the same operation as the volume. The operation fields already agree, so only
    // the volume link is changed.
    a_->Run(std::string(kJoin) +
            "GF.COD_OPERACAO = :COD_OPERACAO  AND GF.TIPO_OPERACAO = :TIPO_OPERACAO AND GF.NUMERO_OBJETO = "
            ":NUMERO_OBJETO");
    a_->First();
    if (!a_->Eof()) {
      const Variant target = a_->GetValueByName("VOLUME_EVENTO"), from = a_->GetValueByName("CA_VOLUME_EVENTO");
      b_->SetParam("VOLUME_EVENTO", target);
      b_->SetParam("CA_VOLUME_EVENTO", from);
      b_->Run("UPDATE GF_CORREIOS_API_VOLUMES SET VOLUME_EVENTO=:VOLUME_EVENTO WHERE VOLUME_EVENTO=:CA_VOLUME_EVENTO;");
      return true;
    }
    // Second search: the object number alone, from whatever operation, using the parameter still
    // set from the first. Here the operation fields must be rewritten along with the link.
    a_->Run(std::string(kJoin) + "GF.NUMERO_OBJETO = :NUMERO_OBJETO");
    a_->First();
    if (a_->Eof()) return false;
    const Variant from = a_->GetValueByName("CA_VOLUME_EVENTO");
    b_->SetParam("VOLUME_EVENTO", volume_event);
    b_->SetParam("COD_OPERACAO", origin);
    b_->SetParam("TIPO_OPERACAO", kind);
    b_->SetParam("CA_VOLUME_EVENTO", from);
    b_->Run("UPDATE GF_CORREIOS_API_VOLUMES SET VOLUME_EVENTO=:VOLUME_EVENTO,  COD_OPERACAO=:COD_OPERACAO, "
            "TIPO_OPERACAO =:TIPO_OPERACAO WHERE VOLUME_EVENTO=:CA_VOLUME_EVENTO;");
    // True tells Volume that the object is already pre-posted and must not be sent again.
    return true;
  }

  // A listing GET; its rows are added after those of earlier listings of this
  // call, and the listing stays on its newest row.
  void Lookup(const std::string& query) {
    // The query part comes from the caller with its values already encoded.
    auto http = PrepareRequest(context_, carrier_, branch_, kListingPath + query, nullptr);
    std::string reply;
    http->Get(reply);
    http.reset();
    // Rows accumulate over the call, so only a rise in the count shows that this reply brought
    // any. An answer without rows is treated as an error.
    const int before = listing_->RecordCount();
    JsonToRecord(reply, listing_.get());
    if (listing_->RecordCount() <= before) throw Exception("Consulta de pr\xE9-postagens sem resposta.");
    // Positions count from 0: with three rows the newest is at 2.
    MoveTo(listing_.get(), listing_->RecordCount() - 1);
  }

  // V7: the object number is already pre-posted; the matching pre-posting is taken over.
  void TakeOver(IorvData* movement, IorvData* volume, const Variant& volume_event, const Variant& origin,
                const std::string& kind, const std::string& post_message) {
    try {
      // The row count before the lookup is also the position of the first row it adds: with two
      // rows present, the search below starts at position 2 and skips older listings.
      const int newest = listing_->RecordCount();
      Lookup("codigoObjeto=" + EncodeUrlComponent(volume->GetText("NUMERO_OBJETO")));
      ComPtr<IorvData> invoices = movement->GetDataField("NOTA_FISCAL");
      invoices->First();
      const std::string invoice = TextOf(invoices.get(), "NUMERO_NOTA"), key = TextOf(invoices.get(), "IDNFE");
      // Recipient, service and card are compared with what this volume's body was built from. The
      // body records still hold those values, because no other volume has been built since.
      body_.Recipient->First();
      const std::string name = body_.Recipient->GetText("nome"), document = body_.Recipient->GetText("cpfCnpj");
      body_.Request->First();
      const std::string service = body_.Request->GetText("codigoServico");
      const std::string card = TextOf(settings_.get(), "CARTAO_POSTAGEM");
      bool taken = false;
      std::string id, code;
      for (MoveTo(listing_.get(), newest); !listing_->Eof() && !taken; listing_->Next()) {
        ComPtr<IorvData> items = listing_->GetDataField("itens");
        items->First();
        if (items->Eof()) continue;
        ComPtr<IorvData> recipients = items->GetDataField("destinatario");
        // The recipient must agree in both name and document before any item is considered. It is
        // read from the listing row's first item.
        bool same = false;
        for (recipients->First(); !recipients->Eof() && !same; recipients->Next())
          same = recipients->GetText("nome") == name && recipients->GetText("cpfCnpj") == document;
        if (!same) continue;
        // On a match it returns before moving on, which leaves the items on the matching one; id
        // and object number are read from there.
        auto find = [&](const std::function<bool()>& match) {
          for (items->First(); !items->Eof(); items->Next())
            if (match()) return true;
          return false;
        };
        // All items are tried on invoice number and invoice key first. Only if none agrees is the
        // weaker match on service and posting card tried, so an invoice match wins within a
        // listing row.
        taken = find([&] {
          return items->GetText("numeroNotaFiscal") == invoice && items->GetText("chaveNFe") == key;
        }) || find([&] {
          return items->GetText("codigoServico") == service && items->GetText("numeroCartaoPostagem") == card;
        });
        if (taken) id = items->GetText("id"), code = items->GetText("codigoObjeto");
      }
      // The number exists at the service but nothing ties it to this movement, so it is not
      // adopted and the movement fails.
      if (!taken) {
        const std::string t = std::string(kLookupFailed) +
                              "Numero j\xE1 existe na transportadora, mas n\xE3o foi poss\xEDvel encontrar "
                              "v\xEDnculos no sistema!";
        Log(t, origin, kind, volume_event);
        throw Exception(t);
      }
      // A match without an id cannot be stored usefully. The message names the object number if
      // the listing gave one.
      if (id.empty()) {
        std::string t =
            "N\xE3o foi poss\xEDvel recuperar o ID nos correios, ao tentar recuperar as informa\xE7\xF5" "es devido o "
            "erro: PPN-234";
        if (!code.empty()) t += "N. Objeto: " + code;
        Log(t, origin, kind, volume_event);
        throw Exception(t);
      }
      Store(volume_event, id, code, origin, kind);
    } catch (const std::exception& e) {
      std::string n = e.what();
      // When the lookup itself was refused by the API, the short message goes to the user, while
      // the log receives the posting error that led here.
      if (n.find(kErrorListOpening) != std::string::npos) {
        n = PrePostingReplyMessage(n);
        Log(post_message, origin, kind, volume_event);
      }
      throw Exception(kLookupFailed + n);
    }
  }

  // The pre-posting and object number of a volume, stored as soon as the
  // service answered (the volume's row commits on its own): a later failure of
  // the movement, or of the call, never throws away what the service accepted,
  // and a rerun finds it instead of posting the volume again.
  void Store(const Variant& volume_event, const std::string& id, const std::string& code, const Variant& origin,
             const std::string& kind) {
    // The parameters serve both statements: the first saves the pre-posting, and the second reuses
    // the volume and number to update the volume's own row.
    b_->SetParam("VOLUME_EVENTO", volume_event);
    b_->SetParam("ID", id);
    b_->SetParam("NUMERO_OBJETO", code);
    b_->SetParam("COD_OPERACAO", origin);
    b_->SetParam("TIPO_OPERACAO", kind);
    b_->Run("#CALL QUINTARIS!GF_CORREIOS_API.UTILS.SALVARAJUSTEEMBARQUE(VOLUME_EVENTO=:VOLUME_EVENTO, ID=:ID,"
            "NUMERO_OBJETO=:NUMERO_OBJETO,COD_OPERACAO=:COD_OPERACAO,TIPO_OPERACAO=:TIPO_OPERACAO) AUTO;");
    b_->Run("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO=:NUMERO_OBJETO WHERE VOLUME_EVENTO=:VOLUME_EVENTO;");
  }

  IorvInput* input_;
  IorvOutput* output_;
  IorvContext* context_;
  // Shared by all movements of the call. BuildParties refills it per movement and BuildVolumeBody
  // per volume.
  TBody body_;
  // The selects run on a_, while b_ runs the updates, the log and the saving of results, so these
  // do not disturb the row a_ stands on.
  ComPtr<IorvCommand> a_, b_;
  // reply_ is emptied for each posting, whereas listing_ keeps growing over the call. settings_
  // belongs to the current movement.
  ComPtr<IorvWriteData> response_, rows_, reply_, listing_, settings_;
  Variant document_;
  bool log_on_ = false;
  // Taken from the current movement's settings and used by each request for its credentials.
  int carrier_ = 0;
  int branch_ = 0;
};
}  // namespace

// Cuts the text between the opening of the msgs list and its closing bracket and converts it from
// UTF-8. A message without the list is returned unchanged and unconverted, so it can be called on
// any exception text.
std::string PrePostingReplyMessage(std::string_view message) {
  const size_t open = message.find(kErrorListOpening);
  if (open == std::string_view::npos) return std::string(message);
  const size_t from = open + kErrorListOpening.size();
  // If the list is not closed, everything after its opening is taken. With several messages, the
  // quotes and commas between them stay in the text.
  const size_t close = message.find("\"]", from);
  return Utf8ToSingleByte(message.substr(from, close == std::string_view::npos ? std::string_view::npos : close - from));
}

// Sorts a number by its digit count: ten digits are a landline with area code and eleven a mobile
// with area code, while eight and nine are the same without one and take it from ddd. Other
// lengths leave all four fields empty.
TPrePostingPhone PrePostingPhone(std::string_view fone, std::string_view ddd) {
  TPrePostingPhone p;
  const std::string digits = OnlyDigits(fone);
  std::string s = Trim(digits);
  // Drops the country code only from numbers longer than eleven digits: 5511987654321 becomes area
  // 11 and mobile 987654321. An eleven-digit number that begins with area code 55 keeps it.
  if (s.size() > 11 && s.compare(0, 2, "55") == 0) s.erase(0, 2);
  if (s.size() == 10) {
    // The check looks at the number without its area code; if it fails, both fields of the pair
    // stay empty rather than one being sent alone.
    if (HasDistinctCharacters(s.substr(2))) p.DddTelefone = s.substr(0, 2), p.Telefone = s.substr(2);
  } else if (s.size() == 11) {
    if (HasDistinctCharacters(s.substr(2))) p.DddCelular = s.substr(0, 2), p.Celular = s.substr(2);
  } else if (digits.size() == 8) {
    // The ddd argument is used only here and for nine digits; a longer number brings its own area
    // code.
    if (HasDistinctCharacters(digits)) p.DddTelefone = Trim(OnlyDigits(ddd)), p.Telefone = digits;
  } else if (digits.size() == 9) {
    if (HasDistinctCharacters(digits)) p.DddCelular = Trim(OnlyDigits(ddd)), p.Celular = digits;
  }
  return p;
}

void GatewayFretesEmbarqueEnviarTransportadora(IorvInput* input, IorvOutput* output, IorvContext* context) {
  // A new sender for each call, so its listings, settings and log flag do not carry over to the
  // next.
  TSender(input, output, context).Run();
}
