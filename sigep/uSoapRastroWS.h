#pragma once
// Binding of the postal object-tracking SOAP service (port type "Service"). It
// is registered at start-up and no method calls it: tracking goes through the
// REST gateway. A proxy is TSoapProxy(kRastroBinding, client).
#include "platform/xml/soap_client.h"

extern const TSoapBinding kRastroBinding;

void RegisterRastroBinding();
void UnregisterRastroBinding();
