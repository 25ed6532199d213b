#pragma once
// The library's own settings: the postal service's default SOAP addresses,
// used when a contract names none.
#include <string>

std::string DefaultSigepEndpoint();
std::string DefaultSigepWsdl();
std::string DefaultLogisticaReversaEndpoint();
std::string DefaultLogisticaReversaWsdl();

// Target namespaces of the three services.
inline constexpr const char* kSigepNamespace = "http://cliente.bean.master.sigep.bsb.correios.com.br/";
inline constexpr const char* kLogisticaReversaNamespace = "http://service.logisticareversa.correios.com.br/";
inline constexpr const char* kRastroNamespace = "http://resource.webservice.correios.com.br/";
