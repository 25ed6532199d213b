#pragma once
#include <cstdint>
#include <string>

#include "platform/rtl/variant.h"

class IorvInput;
class IorvOutput;
class IorvContext;

// Object number of a label: prefix, the number zero-filled to eight digits,
// its check digit and "BR".
std::string LabelObjectNumber(const std::string& prefix, int64_t number);
// The message of a refusal for lack of label balance, from the balance reply's
// values in the order the service lists them.
std::string LabelBalanceMessage(const std::string& maximum, const std::string& requested, const std::string& balance,
                                const std::string& tolerance, const std::string& average);
// GATEWAY_FRETES.SOLICITAFAIXAETQ: a range of label numbers for one service.
void GatewayFretesSolicitaFaixaEtq(IorvInput* input, IorvOutput* output, IorvContext* context);
