#pragma once
// Reverse logistics and delivery suspension of the gateway, answered by the
// SIGEP library's methods through the application server.
class IorvInput;
class IorvOutput;
class IorvContext;

void GatewayFretesCriaProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesCancelaProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesHistoricoProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesEntregaIterativaSolicitarSuspensaoEntrega(IorvInput* input, IorvOutput* output,
                                                            IorvContext* context);
