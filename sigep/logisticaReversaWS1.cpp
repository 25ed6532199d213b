/*
 * Describes a SOAP port as constant tables and hands out proxies that work from them. The
 * operation table gives the parameters and result type of a call, the class table gives the fields
 * of the structures those calls name, and the binding ties both to the service, port and
 * namespace. Plug-in start registers the binding and unloading withdraws it. A caller obtains a
 * proxy with GetlogisticaReversaWS and reaches the operations through it, so supporting a further
 * operation means adding table rows rather than code.
 */
#include "sigep/logisticaReversaWS1.h"

#include "sigep/sigep_settings.h"

namespace {
// A row holds the operation's name, its parameters as space-separated name:type pairs, and its
// result type. Structured types named here, such as coletaReversa, must have a row in kClasses.
// The names are those of the service, so the mix of codAdministrativo and codigo_servico has to
// stay. Where a list is broken over two literals the first must end in a space: without it
// "destinatario:pessoa" and "coletas_solicitadas:..." would run together into one bad pair.
constexpr TSoapOperationDef kOperations[] = {
    {"acompanharPedidoPorData", "codAdministrativo:string tipoSolicitacao:string data:string",
     "retornoAcompanhamento"},
    {"solicitarPostagemReversa",
     "codAdministrativo:string codigo_servico:string cartao:string destinatario:pessoa "
     "coletas_solicitadas:coletaReversa*",
     "retornoPostagem"},
    {"validarPostagemSimultanea",
     "codAdministrativo:string codigo_servico:string cartao:string cep_destinatario:string coleta:coletaSimultanea",
     "retornoValidacao"},
    {"acompanharPedido",
     "codAdministrativo:string tipoBusca:string tipoSolicitacao:string numeroPedido:string*",
     "retornoAcompanhamento"},
    {"revalidarPrazoAutorizacaoPostagem", "codAdministrativo:string numeroPedido:string qtdeDias:string",
     "retornoRevalidarPrazo"},
    {"sobreWebService", "", "retornoSobreWebService"},
    {"cancelarPedido", "codAdministrativo:string numeroPedido:string tipo:string", "retornoCancelamento"},
    {"solicitarPostagemSimultanea",
     "codAdministrativo:string codigo_servico:string cartao:string destinatario:pessoa "
     "coletas_solicitadas:coletaSimultanea*",
     "retornoPostagem"},
    {"validarPostagemReversa",
     "codAdministrativo:string codigo_servico:string cartao:string cep_destinatario:string coleta:coletaReversa",
     "retornoValidacao"},
    {"calcularDigitoVerificador", "numero:string", "retornoDigitoVerificador"},
    {"solicitarRange", "codAdministrativo:string tipo:string servico:string quantidade:string",
     "retornoFaixaNumerica"},
};

// The second column names a base type, and a derived row lists its own fields alone: remetente
// adds ddd_celular and others to the fields of pessoa. Field types differ between results and must
// be read as declared: cod_erro is a string in retornoPostagem but a long in retornoValidacao. The
// last column is null except for WebServiceFaultInfo2, which has the same fields as
// WebServiceFaultInfo and refers to it by name.
constexpr TSoapClassDef kClasses[] = {
    {"pessoa", "",
     "nome:string logradouro:string numero:string complemento:string bairro:string referencia:string "
     "cidade:string uf:string cep:string ddd:string telefone:string email:string ciencia_conteudo_proibido:string",
     nullptr},
    {"remetente", "pessoa", "identificacao:string ddd_celular:string celular:string sms:string restricao_anac:string",
     nullptr},
    {"coleta", "",
     "tipo:string id_cliente:string valor_declarado:string descricao:string cklist:string documento:string* "
     "remetente:remetente produto:produto*",
     nullptr},
    {"coletaReversa", "coleta",
     "numero:int ag:string cartao:string servico_adicional:string ar:int obj_col:objeto*", nullptr},
    {"coletaSimultanea", "coleta", "obs:string obj:string", nullptr},
    {"objeto", "", "item:string desc:string entrega:string num:string id:string", nullptr},
    {"produto", "", "codigo:string tipo:string qtd:string", nullptr},
    {"retornoPostagem", "",
     "status_processamento:string data_processamento:string hora_processamento:string cod_erro:string "
     "msg_erro:string resultado_solicitacao:resultadoSolicitacao*",
     nullptr},
    {"resultadoSolicitacao", "",
     "tipo:string id_cliente:string numero_coleta:string numero_etiqueta:string id_obj:string status_objeto:string "
     "prazo:string data_solicitacao:string hora_solicitacao:string codigo_erro:long! descricao_erro:string",
     nullptr},
    {"retornoCancelamento", "",
     "codigo_administrativo:string objeto_postal:objetoSimplificado data:string hora:string cod_erro:string "
     "msg_erro:string",
     nullptr},
    {"objetoSimplificado", "", "numero_pedido:int status_pedido:string datahora_cancelamento:string", nullptr},
    {"retornoAcompanhamento", "",
     "codigo_administrativo:string tipo_solicitacao:string coleta:coletasSolicitadas* data:string hora:string "
     "cod_erro:string msg_erro:string",
     nullptr},
    {"coletasSolicitadas", "",
     "numero_pedido:long controle_cliente:string historico:historicoColeta* objeto:objetoPostal*", nullptr},
    {"historicoColeta", "",
     "status:int descricao_status:string data_atualizacao:string hora_atualizacao:string observacao:string", nullptr},
    {"objetoPostal", "",
     "numero_etiqueta:string controle_objeto_cliente:string ultimo_status:string descricao_status:string "
     "data_ultima_atualizacao:string hora_ultima_atualizacao:string peso_cubico:string peso_real:string "
     "valor_postagem:string",
     nullptr},
    {"retornoValidacao", "", "cod_erro:long msg_erro:string", nullptr},
    {"retornoRevalidarPrazo", "", "numero_pedido:string prazo:string cod_erro:string msg_erro:string", nullptr},
    {"retornoSobreWebService", "",
     "data:string hora:string cod_erro:string msg_erro:string versao:string dataHomologacao:string "
     "dataProducao:string fase:string resumo:string",
     nullptr},
    {"retornoDigitoVerificador", "", "data:string hora:string cod_erro:string msg_erro:string digito:int numero:int",
     nullptr},
    {"retornoFaixaNumerica", "",
     "data:string hora:string cod_erro:string msg_erro:string faixa_inicial:int faixa_final:int", nullptr},
    // Fault: raised as an error carrying its faultstring.
    {"WebServiceFaultInfo", "",
     "mensagem:string excecao:string classificacao:string causa:string stackTrace:string", nullptr},
    {"WebServiceFaultInfo2", "",
     "mensagem:string excecao:string classificacao:string causa:string stackTrace:string", "WebServiceFaultInfo"},
};
}  // namespace

// The header's extern declaration gives this const object external linkage; otherwise it would be
// private to this source. The same object is passed to registration, removal and proxy creation,
// so all three agree on the tables.
const TSoapBinding kLogisticaReversaBinding{
    "logisticaReversaWS",
    {0xB5132AB7, 0x74E4, 0xD689, {0x0C, 0x49, 0x52, 0x40, 0xA9, 0x5D, 0xD5, 0x65}},
    kLogisticaReversaNamespace,
    "spr",
    "",
    "UTF-8",
    "logisticaReversaService",
    "logisticaReversaWSPort",
    kOperations,
    kClasses,
    {},
};

// The two defaults are fetched from the settings at each call and passed along with the caller's
// choice and address, so nothing is cached here. The client pointer is moved on to the proxy, and
// the plain TSoapProxy that comes back is wrapped by the converting constructor of
// logisticaReversaWS.
logisticaReversaWS GetlogisticaReversaWS(bool use_wsdl, const std::string& address, std::shared_ptr<THTTPRIO> client) {
  return logisticaReversaWS(GetSoapProxy(kLogisticaReversaBinding, use_wsdl, address, std::move(client),
                                         DefaultLogisticaReversaWsdl(), DefaultLogisticaReversaEndpoint()));
}

// The plug-in lists this ahead of the modules that register methods, so the binding is known
// before they are.
void RegisterLogisticaReversaBinding() { RegisterSoapBinding(kLogisticaReversaBinding); }
void UnregisterLogisticaReversaBinding() { UnregisterSoapBinding(kLogisticaReversaBinding); }
