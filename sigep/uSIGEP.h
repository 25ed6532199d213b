/*
 * Declares the handlers of the postal service methods, which share one signature of input, output
 * and context pointers, together with the single function that registers them. The three parameter
 * classes are only forward declared, so a source file that uses their members needs their full
 * definitions from elsewhere.
 */
#pragma once
// The SIGEP methods of the library, registered in table order at start-up.
class IorvInput;
class IorvOutput;
class IorvContext;

void RegisterSigepMethods();

// All the handlers return void, so nothing about the outcome of a call comes back as a return
// value.
void SigepVerificaDisp(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepEnviaPlp(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepGatewayFretesEntregaIterativaSolicitarSuspensaoEntrega(IorvInput* input, IorvOutput* output,
                                                                 IorvContext* context);
void SigepEmbarquesGeraXmlPlp(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepSolicitarPostagemReversa(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepCancelaProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepHistoricoProtocoloLogisticaReversa(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepConsultaCep(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepSolicitaEtq(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepGeraDigitoEtq(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepTracking(IorvInput* input, IorvOutput* output, IorvContext* context);
void SigepBuscaServicos(IorvInput* input, IorvOutput* output, IorvContext* context);
void SroRastreamento(IorvInput* input, IorvOutput* output, IorvContext* context);
