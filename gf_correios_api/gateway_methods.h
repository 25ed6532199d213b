#pragma once
// Registers the gateway's server methods, module by module in start-up order:
// utilities, token, freight gateway, label object numbers.
void RegisterGatewayMethods();
