/*
 * Describes one SOAP service as constant tables and puts a typed proxy on top of them. The
 * operation, class and enumeration tables are gathered into kAtendeClienteBinding, which the
 * registration functions and GetAtendeCliente both hand to the SOAP layer. A wrapper method packs
 * its arguments into a positional list, names its operation as text and gets the reply through
 * CallText or CallInt64. Nothing ties a wrapper to its table row at compile time, so the operation
 * name, the argument order and the result type have to be changed together in both places.
 */
#include "sigep/uSIGEPWS2.h"

#include "sigep/sigep_settings.h"

namespace {
// Each row gives an operation name, its parameters as space-separated name:type pairs in call
// order, and its result type; a trailing asterisk marks a list and an empty parameter text means
// no arguments. Arguments are matched by position, and the order varies between rows:
// cancelarObjeto takes idPlp before numeroEtiqueta, bloquearObjeto the reverse, and
// calculaTarifaServico puts usuario and senha second and third. Types vary too, codAdministrativo
// being int in some rows and string in others. Long lists are split into adjacent literals that
// the compiler joins, so each piece but the last must end in a space.
constexpr TSoapOperationDef kOperations[] = {
    {"buscaServicosAdicionaisAtivos", "usuario:string senha:string", "servicoAdicionalXML*"},
    {"fechaPlp",
     "xml:string idPlpCliente:long cartaoPostagem:string faixaEtiquetas:string usuario:string senha:string", "long"},
    {"calculaTarifaServico",
     "codAdministrativo:string usuario:string senha:string codServico:string cepOrigem:string cepDestino:string "
     "peso:string codFormato:int comprimento:double altura:double largura:double diametro:double "
     "codMaoPropria:string valorDeclarado:double codAvisoRecebimento:string",
     "string"},
    {"validaPlp",
     "cliente:long numero:string diretoria:long cartao:string unidadePostagem:string servico:long "
     "servicosAdicionais:string* usuario:string senha:string",
     "boolean"},
    {"VerificaSeTodosObjetosCancelados", "arg0:objetoPostal*", "boolean"},
    {"cancelarObjeto", "idPlp:long numeroEtiqueta:string usuario:string senha:string", "boolean"},
    {"pesquisarParametrosPorDescricao", "prefix:string", "dimensaoTO"},
    {"atualizaPagamentoNaEntrega", "usuario:string senha:string", "string"},
    {"obterClienteAtualizacao", "cnpjCliente:string usuario:string senha:string", "dateTime"},
    {"verificaDisponibilidadeServico",
     "codAdministrativo:int numeroServico:string cepOrigem:string cepDestino:string usuario:string senha:string",
     "string"},
    {"fechaPlpVariosServicos",
     "xml:string idPlpCliente:long cartaoPostagem:string listaEtiquetas:string* usuario:string senha:string",
     "long"},
    {"geraDigitoVerificadorEtiquetas", "etiquetas:string* usuario:string senha:string", "int*"},
    {"obterEmbalagemLRS", "", "embalagemLRSMaster*"},
    {"validaEtiquetaPLP", "numeroEtiqueta:string idPlp:long usuario:string senha:string", "boolean"},
    {"buscaServicosValorDeclarado", "usuario:string senha:string", "string*"},
    {"consultaCEP", "cep:string", "enderecoERP"},
    {"integrarUsuarioScol", "codAdministrativo:int usuario:string senha:string", "boolean"},
    {"pesquisarDimensoesServico", "codigo:string embalagem:string", "dimensaoTO"},
    {"pesquisarEmbalagensPorServico", "codigo:string", "tipoEmbalagem*"},
    {"atualizaRemessaAgrupada", "usuario:string senha:string", "string"},
    {"solicitaPLP", "idPlpMaster:long numEtiqueta:string usuario:string senha:string", "string"},
    {"getStatusCartaoPostagem", "numeroCartaoPostagem:string usuario:string senha:string", "statusCartao"},
    {"verificaModalTransporte",
     "codigoServico:string cepOrigem:string cepDestino:string usuario:string senha:string", "string"},
    {"buscaDataAtual", "", "dateTime"},
    {"buscaTarifaVale",
     "codAdministrativo:string usuario:string senha:string codServico:string cepOrigem:string cepDestino:string "
     "peso:string codFormato:int comprimento:double altura:double largura:double valorDeclarado:double "
     "servicoAdicional:string",
     "valePostal"},
    {"validarPostagemSimultanea",
     "codAdministrativo:int codigoServico:int idCartaoPostagem:string cepDestinatario:string "
     "coleta:coletaSimultanea usuario:string senha:string",
     "boolean"},
    {"getStatusPLP", "arg0:objetoPostal* arg1:string", "statusPlp"},
    {"pesquisarServicosAdicionais", "codigo:string", "servicoAdicionalTO*"},
    {"buscaServicosXServicosAdicionais", "usuario:string senha:string", "string*"},
    {"cancelarPedidoScol",
     "codAdministrativo:string idPostagem:string tipo:string usuario:string senha:string", "retornoCancelamento"},
    {"bloquearObjeto",
     "numeroEtiqueta:string idPlp:long tipoBloqueio:tipoBloqueio acao:acao usuario:string senha:string", "string"},
    {"buscaContrato", "numero:string diretoria:long usuario:string senha:string", "contratoERP"},
    {"solicitaEtiquetas",
     "tipoDestinatario:string identificador:string idServico:long qtdEtiquetas:int usuario:string senha:string",
     "string"},
    {"solicitaXmlPlp", "idPlpMaster:long usuario:string senha:string", "string"},
    {"validarPostagemReversa",
     "codAdministrativo:string codigoServico:string cepDestinatario:string idCartaoPostagem:string "
     "coleta:coletaReversa usuario:string senha:string",
     "boolean"},
    {"buscaCliente", "idContrato:string idCartaoPostagem:string usuario:string senha:string", "clienteERP"},
    {"buscaPagamentoEntrega",
     "usuario:string senha:string contrato:string dataInicio:string dataFim:string etiqueta:string", "string"},
    {"solicitarPostagemScol", "codAdministrativo:int xml:string usuario:string senha:string", "string"},
    {"buscaServicos", "idContrato:string idCartaoPostagem:string usuario:string senha:string", "servicoERP*"},
    {"obterMensagemParametrizada", "id:short", "mensagemParametrizadaTO"},
    {"buscaOpcoes", "listaObjetos:string* tipoResultado:string usuario:string senha:string", "string"},
};

// The service's classes. Their members are not listed: no handler builds or
// reads them, replies are read as element trees, and an object of one of them
// is written with the members it was given, in the order they were set.
constexpr TSoapClassDef kClasses[] = {
    {"servicoAdicionalXML", "", nullptr, nullptr},
    {"objetoPostalPK", "", nullptr, nullptr},
    {"objetoPostal", "", nullptr, nullptr},
    {"unidadePostagemERP", "", nullptr, nullptr},
    {"contratoERPPK", "", nullptr, nullptr},
    {"parametroMaster", "", nullptr, nullptr},
    {"servicoAdicionalERP", "", nullptr, nullptr},
    {"vigenciaERP", "", nullptr, nullptr},
    {"servicoSigep", "", nullptr, nullptr},
    {"valorDeclarado", "", nullptr, nullptr},
    {"dimensaoTO", "", nullptr, nullptr},
    {"medidaTO", "", nullptr, nullptr},
    {"embalagemLRSMaster", "", nullptr, nullptr},
    {"valePostal", "", nullptr, nullptr},
    {"produto", "", nullptr, nullptr},
    {"pessoa", "", nullptr, nullptr},
    {"remetente", "pessoa", nullptr, nullptr},
    {"servicoAdicionalTO", "", nullptr, nullptr},
    {"retornoCancelamento", "", nullptr, nullptr},
    {"objetoSimplificado", "", nullptr, nullptr},
    {"objeto", "", nullptr, nullptr},
    {"mensagemParametrizadaTO", "", nullptr, nullptr},
    {"preListaPostagem", "", nullptr, nullptr},
    {"enderecoERP", "", nullptr, nullptr},
    {"cartaoPostagemERP", "", nullptr, nullptr},
    {"contratoERP", "", nullptr, nullptr},
    {"servicoERP", "", nullptr, nullptr},
    {"clienteERP", "", nullptr, nullptr},
    {"gerenteConta2", "", nullptr, "gerenteConta"},
    {"usuarioInstalacao", "", nullptr, nullptr},
    {"chancelaMaster", "", nullptr, nullptr},
    {"coleta", "", nullptr, nullptr},
    {"coletaSimultanea", "coleta", nullptr, nullptr},
    {"coletaReversa", "coleta", nullptr, nullptr},
    {"return", "servicoAdicionalXML", nullptr, nullptr},
    {"return2", "embalagemLRSMaster", nullptr, "return"},
    {"return3", "servicoAdicionalTO", nullptr, "return"},
    {"return4", "servicoERP", nullptr, "return"},
    {"arg0", "objetoPostal", nullptr, nullptr},
    // Faults: raised as errors carrying their faultstring.
    {"SQLException", "", "errorCode:int sQLState:string message:string", nullptr},
    {"Exception", "", "message:string", nullptr},
    {"ErroMontagemRelatorio", "", "message:string", nullptr},
    {"SQLException2", "", "errorCode:int sQLState:string message:string", "SQLException"},
    {"Exception2", "", "message:string", "Exception"},
    {"ErroMontagemRelatorio2", "", "message:string", "ErroMontagemRelatorio"},
    {"SigepClienteException", "", "message:string", nullptr},
    {"AutenticacaoException", "", "message:string", nullptr},
};

// Operation rows refer to these enumerations by name, as getStatusCartaoPostagem does with
// statusCartao, so renaming one means changing the rows that use it. A value written with an
// equals sign pairs a name that is unique in this table with a text another enumeration already
// has: statusGerente holds Ativo, so statusUsuario writes Ativo2=Ativo. A new value whose text is
// already taken needs the same form to keep the left-hand names distinct.
constexpr TSoapEnumDef kEnums[] = {
    {"simNao", "S N"},
    {"statusObjetoPostal", "EmBranco Postado Cancelado Estorno"},
    {"statusPlp", "Aberta Fechada Postada"},
    {"statusGerente", "Ativo Inativo"},
    {"tipoGerente", "GerenteConta GerenteContaMaster"},
    {"statusUsuario", "Ativo2=Ativo Inativo2=Inativo"},
    {"categoriaServico", "SEM_CATEGORIA PAC SEDEX CARTA GRANDES_FORMATOS REVERSO"},
    {"tipoEmbalagem", "DE PD RL"},
    {"statusCartao", "Desconhecido Normal Suspenso Cancelado2=Cancelado Irregular"},
    {"tipoBloqueio",
     "FRAUDE_BLOQUEIO EXTRAVIO_VAREJO_PRE_INDENIZADO EXTRAVIO_VAREJO_POS_INDENIZADO EXTRAVIO_CORPORATIVO "
     "INTERNACIONAL_LDI"},
    {"acao", "DEVOLVIDO_AO_REMETENTE ENCAMINHADO_PARA_REFUGO REINTEGRADO_E_DEVOLVIDO_AO_REMETENTE DESBLOQUEADO"},
    {"tipoMensagem", "A E S2=S"},
};
}  // namespace

// The initializers are positional, so their order must follow the fields of TSoapBinding; several
// neighbours are plain strings, and swapping two of them would still compile. The extern
// declaration in the header is what gives this const object external linkage, since a
// namespace-scope const is otherwise private to its source file. The three tables have static
// storage and stay valid for as long as the program runs.
const TSoapBinding kAtendeClienteBinding{
    "AtendeCliente",
    {0x06395354, 0xFEDE, 0xFDC9, {0x36, 0x8D, 0x51, 0xC3, 0x7A, 0x49, 0xD0, 0xE0}},
    kSigepNamespace,
    "cli",
    "",
    "UTF-8",
    "AtendeClienteService",
    "AtendeClientePort",
    kOperations,
    kClasses,
    kEnums,
};

// Here codAdministrativo is a 32-bit integer because this operation's row declares it as int;
// calculaTarifaServico and buscaTarifaVale declare a parameter of the same name as string, so the
// type cannot be carried over from one operation to another.
std::string AtendeCliente::verificaDisponibilidadeServico(int32_t codAdministrativo, const std::string& numeroServico,
                                                          const std::string& cepOrigem, const std::string& cepDestino,
                                                          const std::string& usuario, const std::string& senha) const {
  // The six values stand in the order of the table row, and CallText fits its string result.
  return CallText("verificaDisponibilidadeServico",
                  {codAdministrativo, numeroServico, cepOrigem, cepDestino, usuario, senha});
}

// Unlike fechaPlp, whose faixaEtiquetas is a single string, this operation takes the labels as a
// list. Both the idPlpCliente argument and the result are 64-bit to match the long in the table.
int64_t AtendeCliente::fechaPlpVariosServicos(const std::string& xml, int64_t idPlpCliente,
                                              const std::string& cartaoPostagem,
                                              const std::vector<std::string>& listaEtiquetas,
                                              const std::string& usuario, const std::string& senha) const {
  // Texts turns the whole vector into one value, so the list keeps six entries for the six
  // parameters of the row however many labels there are; with three labels, the fourth entry holds
  // all three and usuario is still fifth.
  return CallInt64("fechaPlpVariosServicos",
                   {xml, idPlpCliente, cartaoPostagem, TSoapValue::Texts(listaEtiquetas), usuario, senha});
}

// Both enumerated arguments are plain strings, so the compiler cannot notice a misspelt or swapped
// value. Callers pass the exact names listed in kEnums, for example FRAUDE_BLOQUEIO for
// tipoBloqueio and DEVOLVIDO_AO_REMETENTE for acao.
std::string AtendeCliente::bloquearObjeto(const std::string& numeroEtiqueta, int64_t idPlp,
                                          const std::string& tipoBloqueio, const std::string& acao,
                                          const std::string& usuario, const std::string& senha) const {
  return CallText("bloquearObjeto", {numeroEtiqueta, idPlp, tipoBloqueio, acao, usuario, senha});
}

// Wraps the general proxy in the typed class, which adds methods but no data members, so nothing
// is lost in the conversion. The binding object itself is passed on, not a name to look up.
AtendeCliente GetAtendeCliente(bool use_wsdl, const std::string& address, std::shared_ptr<THTTPRIO> client) {
  // Both defaults are computed on each call, even when an address is given. The description
  // default comes before the endpoint default, and the order matters if the two share a type.
  return AtendeCliente(GetSoapProxy(kAtendeClienteBinding, use_wsdl, address, std::move(client), DefaultSigepWsdl(),
                                    DefaultSigepEndpoint()));
}

// Registering and unregistering take the same static object, so a change to the binding reaches
// both without further edits.
void RegisterAtendeClienteBinding() { RegisterSoapBinding(kAtendeClienteBinding); }
void UnregisterAtendeClienteBinding() { UnregisterSoapBinding(kAtendeClienteBinding); }
