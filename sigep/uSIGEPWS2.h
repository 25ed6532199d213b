#pragma once
// Binding of the SIGEP Web service "AtendeCliente": its operations, classes and
// enumerations, and the proxy the handlers call. Operations without a typed
// wrapper are reached with Call("name", {args in table order}).
#include <memory>
#include <string>
#include <vector>

#include "platform/xml/soap_client.h"

extern const TSoapBinding kAtendeClienteBinding;

class AtendeCliente : public TSoapProxy {
public:
  using TSoapProxy::TSoapProxy;
  AtendeCliente(TSoapProxy p) : TSoapProxy(std::move(p)) {}

  std::string verificaDisponibilidadeServico(int32_t codAdministrativo, const std::string& numeroServico,
                                             const std::string& cepOrigem, const std::string& cepDestino,
                                             const std::string& usuario, const std::string& senha) const;
  int64_t fechaPlpVariosServicos(const std::string& xml, int64_t idPlpCliente, const std::string& cartaoPostagem,
                                 const std::vector<std::string>& listaEtiquetas, const std::string& usuario,
                                 const std::string& senha) const;
  // tipoBloqueio and acao are members of the enumerations of the same names.
  std::string bloquearObjeto(const std::string& numeroEtiqueta, int64_t idPlp, const std::string& tipoBloqueio,
                             const std::string& acao, const std::string& usuario, const std::string& senha) const;
};

// The proxy over `client` (a plain client when none); an empty address is the
// default description address or endpoint.
AtendeCliente GetAtendeCliente(bool use_wsdl, const std::string& address, std::shared_ptr<THTTPRIO> client);

void RegisterAtendeClienteBinding();
void UnregisterAtendeClienteBinding();
