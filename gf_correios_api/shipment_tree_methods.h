#pragma once
// Shipment request trees of the freight gateway: one outgoing movement
// (LISTASAIDAENVIO) or one pre-invoice (LISTAPREFATENVIO) with its orders,
// pre-invoices, branch and customer with their addresses, invoices, volumes and
// products, as the record QUINTARIS.GATEWAY_FRETES.EMBARQUE.REQUEST.
class IorvInput;
class IorvOutput;
class IorvContext;

void GatewayFretesListaSaidaEnvio(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesListaPrefatEnvio(IorvInput* input, IorvOutput* output, IorvContext* context);
