#pragma once
// Pre-posting of shipments at the postal REST API: the send-to-carrier of the
// freight gateway (every volume of every movement of a shipment request gets
// its pre-posting and object number), and the request body it sends.
#include <string>
#include <string_view>

class IorvInput;
class IorvOutput;
class IorvContext;

// The first message of the API's error envelope inside an error text
// ("msgs":[" up to "]), in the single-byte code page; the text itself when it
// holds no envelope.
std::string PrePostingReplyMessage(std::string_view message);

// The telephone fields a number gives (empty ones are not sent).
struct TPrePostingPhone {
  std::string DddTelefone, Telefone, DddCelular, Celular;
};
TPrePostingPhone PrePostingPhone(std::string_view fone, std::string_view ddd);

void GatewayFretesEmbarqueEnviarTransportadora(IorvInput* input, IorvOutput* output, IorvContext* context);
