#pragma once
// Binding of the postal reverse-logistics service (port type
// "logisticaReversaWS"). The client authenticates with HTTP Basic; messages
// carry no user or password. Operations are reached with Call or a typed
// wrapper added to the proxy below.
#include <memory>
#include <string>

#include "platform/xml/soap_client.h"

extern const TSoapBinding kLogisticaReversaBinding;

class logisticaReversaWS : public TSoapProxy {
public:
  using TSoapProxy::TSoapProxy;
  logisticaReversaWS(TSoapProxy p) : TSoapProxy(std::move(p)) {}
};

logisticaReversaWS GetlogisticaReversaWS(bool use_wsdl, const std::string& address, std::shared_ptr<THTTPRIO> client);

void RegisterLogisticaReversaBinding();
void UnregisterLogisticaReversaBinding();
