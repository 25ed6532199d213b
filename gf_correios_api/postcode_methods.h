#pragma once
// Postcodes and routes: the gateway's CONSULTACEP (an address by its postcode,
// with the carrier whose credentials ask for it), VALIDATRECHO (the
// delivery-time service asked for a freight type between two postcodes) and
// VALIDACEPETRECHO (both postcodes, then the route).
#include <string_view>

class IorvInput;
class IorvOutput;
class IorvContext;

// A postcode as the ERP may write it: eight digits, with or without the
// separators people write in it ("01.310-100") and blanks around or inside
// ("01310100  " from a fixed-width column). Fewer or more digits, or any other
// character, is no postcode and is refused before it reaches an address.
bool IsPostcodeText(std::string_view text);

void GatewayFretesConsultaCep(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesValidaTrecho(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesValidaCepETrecho(IorvInput* input, IorvOutput* output, IorvContext* context);
