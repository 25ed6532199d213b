/*
 * Supplies fixed service addresses; each WSDL address is built from its endpoint, so changing an
 * endpoint moves both, and the two query suffixes differ in case.
 */
#include "sigep/sigep_settings.h"

// The postal service's production hosts.
std::string DefaultSigepEndpoint() {
  return "https://apps.correios.com.br/SigepMasterJPA/AtendeClienteService/AtendeCliente";
}
std::string DefaultSigepWsdl() { return DefaultSigepEndpoint() + "?WSDL"; }
std::string DefaultLogisticaReversaEndpoint() {
  return "https://cws.correios.com.br/logisticaReversaWS/logisticaReversaService/logisticaReversaWS";
}
std::string DefaultLogisticaReversaWsdl() { return DefaultLogisticaReversaEndpoint() + "?wsdl"; }
