#pragma once
// Label object numbers and the freight-gateway switch: which carriers go
// through a freight gateway of their own (ListaTransportadoraPorGateway,
// VALIDAIGNORAGF), and the object number and tracking address of a volume
// whose label is issued (ETIQ_CORREIOS.GRAVANUMEROOBJETO).
#include <string_view>

class IorvInput;
class IorvOutput;
class IorvContext;

// True for a text that can stand in a method path: a letter or "_" first,
// then letters, digits and "_".
bool IsPlainIdentifier(std::string_view text);

void GatewayFretesListaTransportadoraPorGateway(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesValidaIgnoraGf(IorvInput* input, IorvOutput* output, IorvContext* context);
void EtiqCorreiosGravaNumeroObjeto(IorvInput* input, IorvOutput* output, IorvContext* context);
