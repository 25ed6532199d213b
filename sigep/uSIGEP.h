#pragma once
// The SIGEP methods of the library, registered in table order at start-up.
class IorvInput;
class IorvOutput;
class IorvContext;

void RegisterSigepMethods();

void SigepVerificaDisp(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepEnviaPlp(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepGatewayFretesEntregaIterativaSolicitarSuspensaoEntrega(IorvInput* input, IorvOutput* output,
                                                                 IorvContext* context);
void SigepEmbarquesGeraXmlPlp(IorvInput* input, IorvOutput* output, IorvContext* context);
