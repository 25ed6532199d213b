#pragma once
// Freight: the gateway's CALCULARFRETE (price and delivery time of each
// requested freight type, per parcel or per product) and BUSCASERVICOS (the
// postal services of a carrier's contract).
#include <optional>
#include <string>
#include <string_view>

class IorvInput;
class IorvOutput;
class IorvContext;

// Grams of a weight in kilograms: above 0 times 1000, rounded to two decimals;
// 0 or less unchanged.
double WeightInGrams(double kilograms);
// Centimetres of a dimension: a value with a fraction is taken as metres
// (times 100, rounded to two decimals), a whole value as centimetres.
double DimensionInCentimetres(double value);
// A number in its shortest decimal form with "." as separator.
std::string FreightNumberText(double value);
// A price as the service writes it ("106,25"; "106.25" is read too); nothing
// when the text is not a price.
std::optional<double> ReadServicePrice(std::string_view text);

void GatewayFretesCalcularFrete(IorvInput* input, IorvOutput* output, IorvContext* context);
void GatewayFretesBuscaServicos(IorvInput* input, IorvOutput* output, IorvContext* context);
