#pragma once
// Server methods of the group UTILS: the gateway's small database tasks.
class IorvInput;
class IorvOutput;
class IorvContext;

// Objects (with carrier, invoice, track service and branch) of a sales order.
void UtilsObterObjetosRastreioPedido(IorvInput* input, IorvOutput* output, IorvContext* context);
// A carrier's API settings: the branch's row when it has one, else the carrier's.
void UtilsObterDadosConexaoApi(IorvInput* input, IorvOutput* output, IorvContext* context);
// One row of the gateway's error log.
void UtilsSalvarLogErro(IorvInput* input, IorvOutput* output, IorvContext* context);
// The object number the API gave a volume (replaces the volume's earlier row).
void UtilsSalvarAjusteEmbarque(IorvInput* input, IorvOutput* output, IorvContext* context);
// Clears a volume's object number so that a resend asks the API again.
void UtilsLimparObjetosReenvio(IorvInput* input, IorvOutput* output, IorvContext* context);
