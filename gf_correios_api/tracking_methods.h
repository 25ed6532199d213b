#pragma once
// Tracking of postal objects: the gateway's CONSULTARASTREIO (events of an
// object, or of an order's shipped volumes, from the tracking service or the
// electronic delivery-receipt service) and the shipment screen's delivery
// tracking, which turns those events into new status entries per volume.
#include <string>
#include <string_view>

class IorvInput;
class IorvOutput;
class IorvContext;

// Setting (the ERP's user configuration) with the base address of the
// electronic delivery-receipt service; it ends in "/".
inline constexpr const char* kReceiptBaseUrlSetting = "CORREIOS_API_URL_AR";
// The postal service's electronic-receipt application host, when the setting is absent.
inline constexpr const char* kDefaultReceiptBaseUrl = "https://apps.correios.com.br/";

// True for the 13 characters of a label: two letters, nine digits, two letters.
bool IsTrackableObjectCode(std::string_view code);
// "type|status", the status filled on the left with "0" to two characters.
std::string TrackingEventType(std::string_view type, std::string_view status);
// The electronic-receipt request body for one object: {"objetos":["<code>"]}
// with one blank after it.
std::string ReceiptEventsBody(std::string_view code);

void GatewayFretesConsultaRastreio(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesEmbarqueEntregaConsultaTransportadora(IorvInput* input, IorvOutput* output, IorvContext* context);
