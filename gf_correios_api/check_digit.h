#pragma once
#include <string>

class IorvInput;
class IorvOutput;
class IorvContext;

// Check digit ("0".."9") of an eight-character label number; non-digits count 0.
char LabelCheckDigit(const std::string& label);
// Appends a line to an accumulated message (CR LF between lines).
void AppendLine(std::string& message, const std::string& line);
// GATEWAY_FRETES.GeraDigitoETQ: ETIQUETA in, the digit as result 0.
void GatewayFretesGeraDigitoEtq(IorvInput* input, IorvOutput* output, IorvContext* context);
