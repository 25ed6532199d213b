#pragma once
// The gateway's server methods, module by module in start-up order:
// utilities, token, freight gateway, label object numbers.
#include <vector>

#include "server/common/base/orvServerObjs.h"

struct TGatewayMethod {
  const char* Name;  // registered name, without the application prefix
  TLibMethod Handler;
};

// The method table in registration order.
const std::vector<TGatewayMethod>& GatewayMethodTable();
// Registers every method of the table with the library's registry.
void RegisterGatewayMethods();
