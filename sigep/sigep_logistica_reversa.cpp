// Reverse logistics: the collection of goods a customer sends back to a
// branch is requested, cancelled and followed at the postal service.
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "sigep/logisticaReversaWS1.h"
#include "sigep/sigep_contract.h"
#include "sigep/sigep_soap_client.h"
#include "sigep/sigep_value_helpers.h"
#include "sigep/uSIGEP.h"

namespace {
// Fetches the REQUEST record and places it on its first row, so callers can read its fields at
// once. The method name goes into the error text.
ComPtr<IorvData> RequestOf(IorvInput* input, const std::string& method) {
  ComPtr<IorvData> request = input->GetParamData("REQUEST");
  if (!request) throw Exception(method + ": o par\xE2metro REQUEST n\xE3o foi informado.");
  request->First();
  return request;
}

// A nested record positioned on its first row; null when absent or empty.
ComPtr<IorvData> Nested(IorvData* data, const char* field) {
  // Accepts a null record, so lookups can be chained: a missing branch gives a missing address,
  // and TextOf then turns each of its fields into an empty text. The index test lets a request
  // leave the field out.
  if (!data || data->FieldIndex(field) < 0) return {};
  ComPtr<IorvData> d = data->GetDataField(field);
  if (d) d->First();
  return d && !d->Eof() ? d : ComPtr<IorvData>();
}

std::string TextOf(IorvData* data, const char* field) {
  if (!data || data->FieldIndex(field) < 0) return {};
  return VarToText(data->GetValueByName(field));
}

// Counting moves the cursor to the end, so a caller must call First again before reading the rows.
// A null record set counts as 0.
int RowCount(IorvData* rows) {
  int n = 0;
  if (rows)
    for (rows->First(); !rows->Eof(); rows->Next()) ++n;
  return n;
}

// The form of return the service takes: "CA" is sent as "C".
std::string ReturnForm(const std::string& form) { return form == "CA" ? "C" : form; }

// Success codes of the service's answers: empty or zero ("0", "00"). A
// negative code is a refusal like a positive one.
bool IsSuccessCode(const std::string& code) {
  // An empty text has no character other than '0' and so passes, as does "00". In "-1" the minus
  // sign is already such a character, so the code is a refusal.
  const std::string c = Trim(code);
  return c.find_first_not_of('0') == std::string::npos;
}

// A person of the request (customer or branch) with its address record.
std::shared_ptr<TSoapObject> Person(IorvData* who, const char* address_field, bool with_email) {
  // Both who and its address may be missing; the fields are then still set, with empty texts. The
  // customer is sent with an e-mail, the branch without.
  auto p = NewSoapObject("remetente");
  ComPtr<IorvData> a = Nested(who, address_field);
  p->Set("nome", Trim(TextOf(who, "NOME")));
  p->Set("logradouro", TextOf(a.get(), "LOGRADOURO"));
  p->Set("numero", TextOf(a.get(), "NUMERO"));
  // Read directly and not through TextOf, so the null test on the address is needed here.
  p->Set("complemento", SanitizeOutgoingText(a ? a->GetValueByName("COMPLEMENTO") : Variant()));
  p->Set("bairro", TextOf(a.get(), "BAIRRO"));
  p->Set("cidade", TextOf(a.get(), "CIDADE"));
  p->Set("uf", TextOf(a.get(), "ESTADO"));
  p->Set("cep", DigitsOnly(TextOf(a.get(), "CEP")));
  p->Set("ddd", TextOf(a.get(), "DDD"));
  p->Set("telefone", TextOf(a.get(), "FONE"));
  if (with_email) p->Set("email", TextOf(who, "E_MAIL"));
  return p;
}

std::shared_ptr<TSoapObject> CollectedObject(const std::string& id, const std::string& description) {
  auto o = NewSoapObject("objeto");
  o->Set("item", "1");
  o->Set("id", id);
  o->Set("desc", description);
  return o;
}

// The service's answer: the element named after the operation inside its
// Response element (the service's own description names it so, not "return").
const TSoapNode& AnswerOf(const TSoapNode& response, const char* operation) {
  // The returned reference points into response, so callers keep the response in a named local
  // while they read it. Passing the result of Call straight in and keeping the reference would
  // leave it dangling.
  const TSoapNode* r = response.Child(operation);
  if (!r) throw Exception(std::string(operation) + ": resposta dos Correios sem o elemento " + operation + ".");
  return *r;
}

// The endpoint and the login both come from the contract, so ContractOf has to run first; it
// raises when user or password is empty.
logisticaReversaWS ReverseLogisticsService(const TDadosCon& c) {
  return GetlogisticaReversaWS(false, LogisticaReversaEndpointOf(c),
                               CreateSoapClient(c.USUARIO_LOG_REVERSA, c.SENHA_LOG_REVERSA));
}

// The request's own branch, freight type and carrier select the contract.
TDadosCon ContractOf(IorvData* request, const Variant& branch, const std::string& method) {
  // The branch is passed separately because requests hold it differently: a posting request has a
  // nested FILIAL record, while cancellation and history have a plain FILIAL value.
  return LoadLogisticaReversaContract(method, branch, request->GetValueByName("TIPO_FRETE"),
                                      request->GetValueByName("TRANSPORTADORA"));
}

// Cancellation and history: the answer's msg_erro when its code is an error.
void CheckAnswer(const TSoapNode& answer, const char* operation) {
  const std::string code = answer.ChildText("cod_erro");
  if (IsSuccessCode(code)) return;
  const std::string message = answer.ChildText("msg_erro");
  // An error code without a message still raises, with the operation and the code in the text.
  throw Exception(!message.empty() ? message
                                   : std::string(operation) + ": os Correios responderam com o erro " + Trim(code));
}
}  // namespace

void SigepSolicitarPostagemReversa(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const char* method = "SIGEP.SolicitarPostagemReversa";
  ComPtr<IorvData> request = RequestOf(input, method);
  ComPtr<IorvData> branch_rec = Nested(request.get(), "FILIAL");
  // Without a usable branch number the sentinel stays, and the contract lookup treats the branch
  // as left out.
  Variant branch = kSigepArgOmitted;
  if (branch_rec && VarHasValue(branch_rec->GetValueByName("FILIAL")))
    branch = StrToInt(Trim(branch_rec->GetText("FILIAL")));
  TDadosCon c = ContractOf(request.get(), branch, method);
  const bool by_volume = VarToBoolean(request->GetValueByName("PRODUTO_VOLUME_LOG_REV"));
  logisticaReversaWS ws = ReverseLogisticsService(c);

  ComPtr<IorvData> customer = Nested(request.get(), "CLIENTE");
  auto sender = Person(customer.get(), "ENDERECOS_CLIENTE", true);
  auto receiver = Person(branch_rec.get(), "ENDERECOS_FILIAL", false);
  receiver->Set("identificacao", TextOf(branch_rec.get(), "CNPJ"));

  ComPtr<IorvData> invoice = Nested(request.get(), "NOTA_FISCAL");
  // The contract lookup gives "CA" when the request has no freight type, which is sent as "C".
  c.FORMA_DEVOLUCAO = ReturnForm(c.FORMA_DEVOLUCAO);
  auto collection = NewSoapObject("coletaReversa");
  collection->Set("tipo", c.FORMA_DEVOLUCAO);
  collection->Set("id_cliente", TextOf(invoice.get(), "NOTA"));
  collection->Set("cartao", c.CARTAO_POSTAGEM);
  const Variant selected = request->GetValueByName("TOTAL_SELECIONADO");
  // A positive selected total is declared; otherwise the invoice value is. With 0 selected and an
  // invoice of 89, the declared value is 89.
  const double declared = VarToFloatDef(selected) > 0
                              ? VarToFloatDef(selected)
                              : VarToFloatDef(invoice ? invoice->GetValueByName("VALOR") : Variant());
  collection->Set("valor_declarado", FormatFloat("0.00", declared));
  collection->Set("descricao", "");
  collection->Set("ar", 0);
  collection->Set("remetente", sender);

  std::vector<TSoapValue> objects;
  ComPtr<IorvData> products = request->FieldIndex("PRODUTOS") >= 0 ? request->GetDataField("PRODUTOS") : nullptr;
  ComPtr<IorvData> volumes = request->FieldIndex("VOLUMES") >= 0 ? request->GetDataField("VOLUMES") : nullptr;
  const int volume_count = RowCount(volumes.get());
  // Volumes are sent when the flag is set and there is at least one, but no more than there are
  // products: 2 volumes for 3 products go as volumes, 4 volumes for 3 products go as products. The
  // lower bound also rules out a null volumes record.
  if (by_volume && volume_count >= 1 && volume_count <= RowCount(products.get())) {
    // First is needed again because RowCount left the cursor at the end.
    for (volumes->First(); !volumes->Eof(); volumes->Next()) {
      const Variant kind = volumes->GetValueByName("ESPECIE"), text = volumes->GetValueByName("DESCRICAO_VOLUME");
      // Kind and description are joined when both are present; if either is missing the object
      // goes out with an empty description.
      const bool both = !kind.IsClear() && !text.IsClear();
      objects.push_back(CollectedObject(VarToText(volumes->GetValueByName("VOLUME_EVENTO")),
                                        both ? VarToText(kind) + VarToText(text) : std::string()));
    }
  } else {
    // Volumes without products also end here, since their count then exceeds 0 products. Past this
    // test products cannot be null, so the loop may use it directly.
    if (RowCount(products.get()) == 0)
      throw Exception("N\xE3o foram informados produtos para gerar a logistica reversa");
    for (products->First(); !products->Eof(); products->Next())
      objects.push_back(CollectedObject(VarToText(products->GetValueByName("COD_PRODUTO")),
                                        VarToText(products->GetValueByName("DESCRICAO"))));
  }
  collection->Set("obj_col", TSoapValue::List(std::move(objects)));

  // Declared outside the try block because the output row is written after it.
  ComPtr<IorvWriteData> answer;
  try {
    // The arguments go by position: the branch receives the goods as a single object, while the
    // collection, which holds the customer as sender, goes as a list of one.
    const TSoapNode response =
        ws.Call("solicitarPostagemReversa", {c.COD_ADM, c.COD_SERVICO_REVERSA, c.CARTAO_POSTAGEM, receiver,
                                             TSoapValue::List({collection})});
    const TSoapNode& r = AnswerOf(response, "solicitarPostagemReversa");
    // Refusals come at two levels: this code covers the call as a whole, and codigo_erro below
    // covers the single collection. A call can succeed while its collection is refused, so both
    // are tested before the number is read.
    if (!IsSuccessCode(r.ChildText("cod_erro")))
      throw Exception("Foi identificado uma inconsist\xEAncia no sitema dos Correios: \"" + r.ChildText("msg_erro") +
                      "\". Tente novamente.");
    const TSoapNode* first = r.Child("resultado_solicitacao");
    // A success without a result holds no collection number: nothing was requested.
    if (!first) throw Exception("Os Correios n\xE3o devolveram o resultado da solicita\xE7\xE3o de postagem reversa.");
    if (!IsSuccessCode(first->ChildText("codigo_erro")))
      throw Exception("Correios identificou erro na postagem: \"" + first->ChildText("descricao_erro") + "\"");
    answer = context->CreateData("QUINTARIS.GATEWAY_FRETES.LOGISTICA_REVERSA.RESPONSE", 0);
    answer->Append();
    answer->SetValueByName("PROTOCOLO", first->ChildText("numero_coleta"));
    answer->PostNew();
  } catch (const Exception& e) {
    // An exception of a derived type leaves as a plain Exception with the same message.
    throw Exception(e.Message());
  }
  // Reached on success alone, so a refused request leaves no output row behind.
  output->NewRow();
  output->SetValue("RESPONSE", Variant(ComPtr<IInterface>(static_cast<IInterface*>(answer.get()))));
}

// Success gives no output at all; a refusal is reported by the exception from CheckAnswer.
void SigepCancelaProtocoloLogisticaReversa(IorvInput* input, IorvOutput*, IorvContext*) {
  const char* method = "SIGEP.CancelaProtocoloLogisticaReversa";
  ComPtr<IorvData> request = RequestOf(input, method);
  const TDadosCon c = ContractOf(request.get(), request->GetValueByName("FILIAL"), method);
  logisticaReversaWS ws = ReverseLogisticsService(c);
  const std::string protocol = VarToText(request->GetValueByName("PROTOCOLO"));
  // The form of return comes from the request here, whereas the history method takes it from the
  // contract. In both, "CA" becomes "C".
  const std::string form = ReturnForm(TextOf(request.get(), "FORMA_DEVOLUCAO"));
  const TSoapNode response = ws.Call("cancelarPedido", {c.COD_ADM, protocol, form});
  CheckAnswer(AnswerOf(response, "cancelarPedido"), "cancelarPedido");
}

void SigepHistoricoProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext*) {
  const char* method = "SIGEP.HistoricoProtocoloLogisticaReversa";
  ComPtr<IorvData> request = RequestOf(input, method);
  const TDadosCon c = ContractOf(request.get(), request->GetValueByName("FILIAL"), method);
  logisticaReversaWS ws = ReverseLogisticsService(c);
  const std::string protocol = VarToText(request->GetValueByName("PROTOCOLO"));
  const std::string search = TextOf(request.get(), "TIPO_BUSCA");
  // The protocol is sent as a list of one text.
  const TSoapNode response = ws.Call(
      "acompanharPedido", {c.COD_ADM, search, ReturnForm(c.FORMA_DEVOLUCAO), TSoapValue::Texts({protocol})});
  const TSoapNode& answer = AnswerOf(response, "acompanharPedido");
  CheckAnswer(answer, "acompanharPedido");
  // An answer may hold several collections, each with its own history. Every history entry becomes
  // one output row, in the order received, and an answer without entries gives none.
  for (const TSoapNode* collection : answer.ChildrenNamed("coleta")) {
    for (const TSoapNode* entry : collection->ChildrenNamed("historico")) {
      output->NewRow();
      // Status "07" is returned as the number 7; a text that is not a number gives null and does
      // not raise, so the rest of the entry still reaches the caller.
      const auto status = TryStrToInt64(Trim(entry->ChildText("status")));
      output->SetValue("STATUS", status ? Variant(static_cast<int>(*status)) : Variant::Null());
      output->SetValue("DESCRICAO_STATUS", entry->ChildText("descricao_status"));
      output->SetValue("DATA_ATUALIZACAO", entry->ChildText("data_atualizacao"));
      output->SetValue("HORA_ATUALIZACAO", entry->ChildText("hora_atualizacao"));
      output->SetValue("OBSERVACAO", entry->ChildText("observacao"));
    }
  }
}
