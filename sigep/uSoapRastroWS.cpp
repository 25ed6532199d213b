/*
 * Describes the tracking service's two operations and its reply classes as constant tables, and
 * gathers them into one binding that can be registered and unregistered.
 */
#include "sigep/uSoapRastroWS.h"

#include "sigep/sigep_settings.h"

namespace {
// The two rows differ only in objetos, a single string in the first and a list in the second; both
// answer with sroxml.
constexpr TSoapOperationDef kOperations[] = {
    {"buscaEventos",
     "usuario:string senha:string tipo:string resultado:string lingua:string objetos:string", "sroxml"},
    {"buscaEventosLista",
     "usuario:string senha:string tipo:string resultado:string lingua:string objetos:string*", "sroxml"},
};

// A reply nests from sroxml through objeto to evento. Classes with an empty member text, such as
// evento, add nothing to the base named in their second field, so evento's members are found under
// eventos.
constexpr TSoapClassDef kClasses[] = {
    {"sroxml", "", "versao:string qtd:string TipoPesquisa:string TipoResultado:string objeto:objeto*", nullptr},
    {"rastro", "sroxml", "", nullptr},
    {"objeto", "", "numero:string sigla:string nome:string categoria:string erro:string evento:evento*", nullptr},
    {"objeto2", "objeto", "", "objeto"},
    {"eventos", "",
     "tipo:string status:string data:string hora:string descricao:string detalhe:string recebedor:string "
     "documento:string comentario:string local:string codigo:string cidade:string uf:string sto:string "
     "amazoncode:string amazontimezone:string destino:destino* endereco:endereco",
     nullptr},
    {"evento", "eventos", "", nullptr},
    {"destinos", "", "local:string codigo:string cidade:string bairro:string uf:string", nullptr},
    {"destino", "destinos", "", nullptr},
    {"enderecoMobile", "",
     "codigo:string cep:string logradouro:string complemento:string numero:string localidade:string uf:string "
     "bairro:string latitude:string longitude:string celular:string",
     nullptr},
    {"endereco", "enderecoMobile", "", nullptr},
};
}  // namespace

// The final empty braces mean that this service has no enumerations.
const TSoapBinding kRastroBinding{
    "Service",
    {0x68AB455C, 0x7E44, 0xC2F9, {0xA0, 0x5D, 0xFC, 0xD0, 0x43, 0xC9, 0x4B, 0xC0}},
    kRastroNamespace,
    "res",
    "%operationName%",
    "UTF-8",
    "rastro",
    "ServicePort",
    kOperations,
    kClasses,
    {},
};

// Passes the same object that the unregister function takes.
void RegisterRastroBinding() { RegisterSoapBinding(kRastroBinding); }
void UnregisterRastroBinding() { UnregisterSoapBinding(kRastroBinding); }
