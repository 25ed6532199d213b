/*
 * Answers two gateway calls, the freight quote and the list of contracted services. For a quote,
 * GatewayFretesCalcularFrete reads the settings of the requested freight types and gathers
 * products into a TParcel, per type or per product. TFreightCall::Quote then builds a price and a
 * time request, sends both and writes the output rows. One set of working records serves all
 * requests of a call, so Quote has to clear it first and fill inner records before outer ones. A
 * request that fails becomes a result row with a message, while missing settings raise;
 * GatewayFretesBuscaServicos raises its failures instead.
 */
#include "gf_correios_api/freight_methods.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "gf_correios_api/FreightTextHelpers.h"
#include "gf_correios_api/HttpService.h"
#include "gf_correios_api/JsonRecordSerializer.h"
#include "gf_correios_api/check_digit.h"
#include "gf_correios_api/gateway_utils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/runtime/config_srv.h"

namespace {
constexpr const char* kPriceRequestType = "QUINTARIS!GF_CORREIOS_API.API.PRECO_PRAZO.PRECO_PRAZO_REQUEST";
constexpr const char* kProductParamsType = "QUINTARIS!GF_CORREIOS_API.API.PRECO_PRAZO.PARAMETROS_PRODUTO";
constexpr const char* kExtraServiceType = "QUINTARIS!GF_CORREIOS_API.API.PRECO_PRAZO.SERVICO_ADICIONAL";
constexpr const char* kPriceReplyType = "QUINTARIS!GF_CORREIOS_API.API.PRECO_PRAZO.PRECO_PRODUTO";
constexpr const char* kTimeRequestType = "QUINTARIS!GF_CORREIOS_API.API.PRAZO.PRAZO_REQUEST";
constexpr const char* kTimeParamsType = "QUINTARIS!GF_CORREIOS_API.API.PRAZO.PARAMETROS_PRAZO";
constexpr const char* kTimeReplyType = "QUINTARIS!GF_CORREIOS_API.API.PRAZO.PRAZO_RESPONSE";
constexpr const char* kPriceTimeReplyType = "QUINTARIS!GF_CORREIOS_API.API.PRECO_PRAZO.PRECO_PRAZO_RESPONSE";
constexpr const char* kServicesReplyType = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.ITENS";

// The LEFT JOINs keep a freight type that has no row in the two gateway tables; its minimum sizes
// and declared value limits are then empty. Types and carriers are filtered by two separate lists
// taken from TIPOS_FRETE, not as pairs. A type whose carrier uses another gateway gives no row.
constexpr const char* kFreightSettings =
    "SELECT TF.TIPO_FRETE, TF.TRANSPORTADORA, TF.CODIGO, TF.FATOR_CUBAGEM, TF.SERV_AR, TF.SERV_MP, TF.SERV_VD, "
    "TF.TP_SERVICO_VLR_DECLARADO, TF.VALOR_MINIMO_VD, TC.CA_UTILIZA_DIMENSOES_MINIMAS, TC.CA_ALTURA_MINIMA, "
    "TC.CA_COMPRIMENTO_MINIMO, TC.CA_LARGURA_MINIMA, GTF.CA_PERCENTUAL_VD, GTF.CA_VALOR_MAXIMO_VD "
    "FROM TIPOS_FRETE TF INNER JOIN TRANSPORTADORAS T ON T.TRANSPORTADORA = TF.TRANSPORTADORA "
    "LEFT JOIN TRANSP_CORREIOS_API TC ON TC.TRANSPORTADORA = TF.TRANSPORTADORA "
    "LEFT JOIN GF_CORREIOS_TIPOS_FRETE GTF ON GTF.TIPO_FRETE = TF.TIPO_FRETE "
    "WHERE T.GATEWAY_FRETE = 'CORREIOS_API' AND TF.TIPO_FRETE IN #MAKELIST(TIPOS_FRETE, TIPO_FRETE) "
    "AND TF.TRANSPORTADORA IN #MAKELIST(TIPOS_FRETE, TRANSPORTADORA)";

// Accents are written as Windows-1252 bytes, as in the other messages here, so the text does not
// depend on the encoding of the source.
constexpr const char* kNoWeightMessage = "ERRO! O(s) produtos n\xE3o possuem peso informado, verique o cadastro.";

// A freight type's settings row.
struct TFreightSettings {
  std::string Type;
  std::string Carrier;
  std::string Code;
  double CubicFactor = 0;
  bool Receipt = false;      // SERV_AR
  bool OwnHand = false;      // SERV_MP
  bool Declared = false;     // SERV_VD
  std::string DeclaredService;
  // Kept as a Variant, like the two limits below, because an empty limit and a limit of 0 lead
  // AddExtraServices down different paths.
  Variant MinimumDeclared;   // VALOR_MINIMO_VD
  bool UseMinimumSizes = false;
  double MinHeight = 0, MinLength = 0, MinWidth = 0;
  Variant DeclaredPercent;   // CA_PERCENTUAL_VD
  Variant MaximumDeclared;   // CA_VALOR_MAXIMO_VD
};

bool BoolOf(const Variant& v) { return VarToBoolDef(v, false); }
// An empty column counts as 0, which for a factor or a minimum size means that it has no effect.
double FloatOf(const Variant& v) { return VarHasValue(v) ? VarToFloatDef(v) : 0.0; }

std::vector<TFreightSettings> ReadSettings(IorvCommand* cmd, IorvData* types) {
  std::vector<TFreightSettings> out;
  // Without input types the list is empty, and the caller turns that into its error about the
  // missing service code.
  if (!types) return out;
  // Has to be set before Run, since the query takes both of its lists from this data set.
  cmd->SetParamData("TIPOS_FRETE", types);
  cmd->Run(kFreightSettings);
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    TFreightSettings s;
    // Trimmed because the calling method compares it with the equally trimmed type of the input
    // row.
    s.Type = Trim(VarToStr(cmd->GetValueByName("TIPO_FRETE")));
    s.Carrier = Trim(VarToStr(cmd->GetValueByName("TRANSPORTADORA")));
    s.Code = Trim(VarToStr(cmd->GetValueByName("CODIGO")));
    s.CubicFactor = FloatOf(cmd->GetValueByName("FATOR_CUBAGEM"));
    s.Receipt = BoolOf(cmd->GetValueByName("SERV_AR"));
    s.OwnHand = BoolOf(cmd->GetValueByName("SERV_MP"));
    s.Declared = BoolOf(cmd->GetValueByName("SERV_VD"));
    s.DeclaredService = Trim(VarToStr(cmd->GetValueByName("TP_SERVICO_VLR_DECLARADO")));
    s.MinimumDeclared = cmd->GetValueByName("VALOR_MINIMO_VD");
    s.UseMinimumSizes = BoolOf(cmd->GetValueByName("CA_UTILIZA_DIMENSOES_MINIMAS"));
    s.MinHeight = FloatOf(cmd->GetValueByName("CA_ALTURA_MINIMA"));
    s.MinLength = FloatOf(cmd->GetValueByName("CA_COMPRIMENTO_MINIMO"));
    s.MinWidth = FloatOf(cmd->GetValueByName("CA_LARGURA_MINIMA"));
    s.DeclaredPercent = cmd->GetValueByName("CA_PERCENTUAL_VD");
    s.MaximumDeclared = cmd->GetValueByName("CA_VALOR_MAXIMO_VD");
    out.push_back(std::move(s));
  }
  return out;
}

// The parcel of one request: sums of the included products, the dimensions
// of the largest of them.
struct TParcel {
  // Weights and value add up over the products, while the three dimensions come together from one
  // product. With 10x10x10 and then 20x5x5 the parcel stays 10x10x10, as 500 is below 1000.
  double Gross = 0, Cubic = 0, Value = 0;
  double Length = 0, Height = 0, Width = 0;
  double Volume = 0;
  bool Any = false;

  void Add(IorvData* product) {
    Gross += VarToFloatDef(product->GetValueByName("PESO_BRUTO"));
    Cubic += VarToFloatDef(product->GetValueByName("PESO_CUBADO"));
    Value += VarToFloatDef(product->GetValueByName("VALOR_TOTAL"));
    const double length = VarToFloatDef(product->GetValueByName("COMPRIMENTO"));
    const double height = VarToFloatDef(product->GetValueByName("ALTURA"));
    const double width = VarToFloatDef(product->GetValueByName("LARGURA"));
    // The first product keeps its place on a tie.
    if (!Any || length * height * width > Volume) {
      // Any lets the first product in even when its volume is 0; by volume alone, a product of 20
      // x 0 x 10 would never set its dimensions.
      Any = true;
      Volume = length * height * width;
      Length = length;
      Height = height;
      Width = width;
    }
  }
};

// What one request writes into its result rows besides the reply.
struct TRowKeys {
  // Set only when quoting by product; otherwise the rows carry no PRODUTO.
  bool HasProduct = false;
  std::string Product;
  std::string Carrier;
  std::string Type;
};

// Price and time are 0 here and the reason stands in OBS. The two _CALC columns are left unset,
// unlike in the rows of a real quote.
void WriteFailureRow(IorvOutput* output, const TRowKeys& keys, const std::string& message) {
  output->NewRow();
  if (keys.HasProduct) output->SetValue("PRODUTO", keys.Product);
  output->SetValue("TRANSPORTADORA", keys.Carrier);
  output->SetValue("TIPO_FRETE", keys.Type);
  output->SetValue("VALOR_FRETE", 0);
  output->SetValue("PRAZO_ENTREGA", 0);
  output->SetValue("OBS", message);
}

// The working records of the call, emptied before each request.
struct TFreightRecords {
  // The records are created once per call and then reused, so every quote depends on Clear having
  // run before it.
  explicit TFreightRecords(IorvContext* context)
      : PriceRequest(context->CreateData(kPriceRequestType, 0)),
        ProductParams(context->CreateData(kProductParamsType, 0)),
        ExtraServices(context->CreateData(kExtraServiceType, 0)),
        PriceReply(context->CreateData(kPriceReplyType, 0)),
        TimeRequest(context->CreateData(kTimeRequestType, 0)),
        TimeParams(context->CreateData(kTimeParamsType, 0)),
        TimeReply(context->CreateData(kTimeReplyType, 0)),
        PriceTimeReply(context->CreateData(kPriceTimeReplyType, 0)) {}
  void Clear() {
    for (auto* r : {&PriceRequest, &ProductParams, &ExtraServices, &PriceReply, &TimeRequest, &TimeParams,
                    &TimeReply, &PriceTimeReply})
      (*r)->Clear();
  }
  ComPtr<IorvWriteData> PriceRequest, ProductParams, ExtraServices, PriceReply, TimeRequest, TimeParams, TimeReply,
      PriceTimeReply;
};

void AddExtraService(IorvWriteData* services, const std::string& code) {
  services->Append();
  services->SetValueByName("coServAdicional", code);
  services->PostNew();
}

// Every price row must carry a price the service wrote as a number: a row
// without one is the service's refusal of that request, never a free freight.
void CheckPrices(IorvWriteData* prices) {
  // An answer without rows would otherwise pass the loop below and produce no output row at all.
  if (prices->RecordCount() == 0) throw Exception("Pre\xE7o n\xE3o informado na resposta dos Correios.");
  for (prices->First(); !prices->Eof(); prices->Next()) {
    const std::string price = prices->GetText("pcFinal");
    // Parsed only as a test; the result rows later take the price text as the service wrote it.
    if (ReadServicePrice(price)) continue;
    const std::string refusal = Trim(prices->GetText("txErro"));
    // The service's own explanation goes first, the general message only when there is none.
    // Either one reaches the catch in Send, so a single bad row rejects the whole price reply.
    if (!refusal.empty()) throw Exception(refusal);
    throw Exception("Pre\xE7o inv\xE1lido na resposta dos Correios: \"" + price + "\"");
  }
}

// Holds what stays the same for all quotes of a call. The records are held by reference, so they
// must live longer than this object.
struct TFreightCall {
  IorvContext* context;
  IorvOutput* output;
  TFreightRecords& records;
  std::string origin, destination;
  int32_t branch = kNoBranch;

  void PrepareService(THttpService& http, const std::string& path, const TFreightSettings& s,
                      const std::string& body) const {
    http.SetServiceURL(path);
    // Raises for a carrier that is no number. This runs outside the try block of Send, so it ends
    // the call instead of giving a failure row.
    http.Transportadora = StrToInt(s.Carrier);
    // With no branch given, the service object keeps its own setting.
    if (branch != kNoBranch) http.Filial = branch;
    http.AuthKind = THttpService::kBearer;
    http.TokenType = 1;
    http.Headers.Add("Content-Type: application/json");
    http.Headers.Add("Accept: application/json");
    http.SetBody(body);
  }

  // Sends one request; a failure is logged and written as a failure row, and
  // leaves `reply` empty.
  bool Send(THttpService& http, IorvWriteData* reply, const char* origin_name, const TRowKeys& keys,
            bool prices) {
    try {
      std::string text;
      http.Post(text);
      JsonToRecord(text, reply);
      // Placed inside the try block so that a refused price is handled like a failed connection:
      // logged, written as a row and cleared.
      if (prices) CheckPrices(reply);
      return true;
    } catch (const std::exception& e) {
      // The reply may be half filled when an error comes; cleared, it gives WriteQuoteRows nothing
      // to write from it.
      reply->Clear();
      const std::string message = ApiFailureMessage(e.what());
      SaveGatewayErrorLog(context, message, origin_name);
      WriteFailureRow(output, keys, message);
      return false;
    }
  }

  // One price and delivery-time request for `parcel`, then its result rows.
  // `free_lines` are the products named in the note as shipping free;
  // `free` sends the freight as "0".
  void Quote(int n, const TFreightSettings& s, TParcel parcel, const TRowKeys& keys,
             const std::vector<std::string>& free_lines, bool free) {
    // Rows left from the previous quote would otherwise be sent again with this one.
    records.Clear();
    // The parcel came by value, so raising its sizes does not reach the caller's copy.
    if (s.UseMinimumSizes) ApplyMinimumSizes(s, parcel);
    // With PESO_CUBADO 0.03 and a factor of 200 the cubic weight is 6 kg. Against a gross weight
    // of 4 kg the heavier one counts, and the quote uses 6000 g. Without a factor only the gross
    // weight counts.
    const double cubic = parcel.Cubic > 0 && s.CubicFactor > 0 ? parcel.Cubic * s.CubicFactor : 0;
    const double used = WeightInGrams(std::max(parcel.Gross, cubic));
    // WeightInGrams returns zero and negative weights unchanged, so they are caught here before
    // anything is built or sent.
    if (used <= 0) {
      WriteFailureRow(output, keys, kNoWeightMessage);
      return;
    }
    const std::string note = QuoteNote(parcel, cubic, used);
    // Must come before PriceBody, which puts the extra services into the product row.
    const std::optional<double> declared = AddExtraServices(s, parcel.Value);
    // Codes shorter than five characters are filled up with zeros.
    const std::string product_code = PadText(s.Code, 5, false, "0");
    // Serves as batch and request number in both bodies. Quoting by product, all products of one
    // freight type share it.
    const std::string number = std::to_string(n);
    const std::string price_body = PriceBody(number, product_code, parcel, used, declared);
    const std::string time_body = TimeBody(number, product_code);
    SendRequests(s, price_body, time_body, keys);
    WriteQuoteRows(note, keys, free_lines, free);
  }

  static void ApplyMinimumSizes(const TFreightSettings& s, TParcel& parcel) {
    // Compared as stored, before DimensionInCentimetres converts, so the minimum sizes have to be
    // in the same unit as the product sizes.
    parcel.Height = std::max(parcel.Height, s.MinHeight);
    parcel.Length = std::max(parcel.Length, s.MinLength);
    parcel.Width = std::max(parcel.Width, s.MinWidth);
  }

  // The note of every row: postcodes, value and the weights the quote used.
  std::string QuoteNote(const TParcel& parcel, double cubic, double used) const {
    std::string note;
    AppendLine(note, "CEP Origem: " + origin);
    AppendLine(note, "CEP Destino: " + destination);
    AppendLine(note, "Valor base : (" + FreightNumberText(parcel.Value) + ")");
    AppendLine(note, "Peso bruto : (" + FreightNumberText(WeightInGrams(parcel.Gross)) + ")");
    // This is the weight after the factor, and 0 when the settings have none, so it can differ
    // from the products' PESO_CUBADO.
    AppendLine(note, "Peso cubado : (" + FreightNumberText(WeightInGrams(cubic)) + ")");
    AppendLine(note, "Peso usado c\xE1lculo : (" + FreightNumberText(used) + ")");
    return note;
  }

  // The extra services of the settings; the declared value when one is declared.
  std::optional<double> AddExtraServices(const TFreightSettings& s, double value) const {
    IorvWriteData* services = records.ExtraServices.get();
    // Added to every request, so the list of extra services is never empty.
    AddExtraService(services, "025");
    bool declared = false;
    if (s.Declared) {
      // The percentage applies only together with a maximum. At 50 percent, minimum 24 and maximum
      // 500, a value of 100 is declared as 50, and a value of 30 gives 15 and is raised to 24. If
      // either setting is empty, the product value stays as it is.
      if (VarHasValue(s.DeclaredPercent) && VarHasValue(s.MaximumDeclared)) {
        value = FloatOf(s.DeclaredPercent) / 100 * value;
        if (VarHasValue(s.MinimumDeclared)) value = std::max(value, FloatOf(s.MinimumDeclared));
        // Applied last, so the maximum wins over a minimum that is set higher.
        value = std::min(value, FloatOf(s.MaximumDeclared));
      }
      // Without a minimum in the settings the threshold is 23.5: a value of 23.50 is declared,
      // 23.49 is not.
      declared = VarHasValue(s.MinimumDeclared) ? FloatOf(s.MinimumDeclared) <= value : value >= 23.5;
      if (declared) AddExtraService(services, s.DeclaredService.empty() ? "019" : s.DeclaredService);
    }
    if (s.Receipt) AddExtraService(services, "001");
    if (s.OwnHand) AddExtraService(services, "002");
    // Tells PriceBody whether to send vlDeclarado, so the amount and its service code go out
    // together or not at all.
    return declared ? std::optional<double>(value) : std::nullopt;
  }

  // The price request of one parcel, with the extra services added before.
  std::string PriceBody(const std::string& number, const std::string& product_code, const TParcel& parcel,
                        double used, std::optional<double> declared) const {
    IorvWriteData* params = records.ProductParams.get();
    params->Append();
    params->SetValueByName("coProduto", product_code);
    params->SetValueByName("nuRequisicao", number);
    params->SetValueByName("cepOrigem", origin);
    // Weights, sizes and amounts go as text with a decimal point, independent of how the host
    // formats numbers.
    params->SetValueByName("psObjeto", FreightNumberText(used));
    params->SetValueByName("tpObjeto", 1);
    params->SetValueByName("comprimento", FreightNumberText(DimensionInCentimetres(parcel.Length)));
    params->SetValueByName("largura", FreightNumberText(DimensionInCentimetres(parcel.Width)));
    params->SetValueByName("altura", FreightNumberText(DimensionInCentimetres(parcel.Height)));
    params->SetValueByName("cepDestino", destination);
    if (declared) params->SetValueByName("vlDeclarado", FreightNumberText(*declared));
    // The services were already posted by AddExtraServices; this hangs the finished list into the
    // product row.
    params->SetValueByName("ServicosAdicionais", Variant(ComPtr<IInterface>(records.ExtraServices)));
    params->PostNew();
    IorvWriteData* request = records.PriceRequest.get();
    request->Append();
    request->SetValueByName("idLote", number);
    // The T is quoted to be taken literally, and the separators are passed so that no regional
    // setting changes them.
    request->SetValueByName("dhEnvio", FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", Now(), '-', ':'));
    request->SetValueByName("nuVersao", "v1");
    request->SetValueByName("parametrosProduto", Variant(ComPtr<IInterface>(records.ProductParams)));
    request->PostNew();
    // Both fields are named because they often hold a single row, which RecordToJson would
    // otherwise write as a bare object. Names match in any letter case, so servicosAdicionais also
    // covers the field set as ServicosAdicionais.
    return Trim(RecordToJson(request, {"parametrosProduto", "servicosAdicionais"}));
  }

  // Built in the same inner-then-outer order as the price body, but with no weight, size or value:
  // only postcodes, product code and number.
  std::string TimeBody(const std::string& number, const std::string& product_code) const {
    IorvWriteData* time_params = records.TimeParams.get();
    time_params->Append();
    time_params->SetValueByName("cepDestino", destination);
    time_params->SetValueByName("cepOrigem", origin);
    time_params->SetValueByName("coProduto", product_code);
    time_params->SetValueByName("nuRequisicao", number);
    time_params->PostNew();
    IorvWriteData* time_request = records.TimeRequest.get();
    time_request->Append();
    time_request->SetValueByName("idLote", number);
    time_request->SetValueByName("parametrosPrazo", Variant(ComPtr<IInterface>(records.TimeParams)));
    time_request->PostNew();
    return Trim(RecordToJson(time_request, {"parametrosPrazo"}));
  }

  // Both requests; their replies in the price and time records (empty after a failure).
  void SendRequests(const TFreightSettings& s, const std::string& price_body, const std::string& time_body,
                    const TRowKeys& keys) {
    // Each request has its own service object, since path and body are stored in it.
    THttpService price(context), time(context);
    PrepareService(price, "preco/v1/nacional", s, price_body);
    PrepareService(time, "prazo/v1/nacional", s, time_body);
    // Connection settings missing end the call before anything is sent.
    price.LoadConnectionData();
    time.LoadConnectionData();
    // The time request is sent even when this one fails, so a quote can write two failure rows. A
    // failed price leaves no quote rows; a failed time leaves the price rows with an empty
    // PRAZO_ENTREGA, besides its failure row.
    Send(price, records.PriceReply.get(), "PRECO", keys, true);
    Send(time, records.TimeReply.get(), "PRAZO", keys, false);
  }

  // One row per price of the reply, with the delivery time beside it.
  void WriteQuoteRows(const std::string& note, const TRowKeys& keys, const std::vector<std::string>& free_lines,
                      bool free) {
    IorvWriteData* prices = records.PriceReply.get();
    IorvWriteData* times = records.TimeReply.get();
    // The time cursor is set once and not moved in the loop, so each price row shows the first
    // delivery time.
    times->First();
    for (prices->First(); !prices->Eof(); prices->Next()) {
      std::string row_note = note;
      // Added to a copy of the note, one line for each free product, so the lines do not pile up
      // from row to row.
      for (const std::string& p : free_lines) AppendLine(row_note, "**Frete Gr\xE1tis: " + p);
      output->NewRow();
      if (keys.HasProduct) output->SetValue("PRODUTO", keys.Product);
      output->SetValue("TRANSPORTADORA", keys.Carrier);
      output->SetValue("TRANSPORTADORA_CALC", keys.Carrier);
      output->SetValue("TIPO_FRETE", keys.Type);
      output->SetValue("TIPO_FRETE_CALC", keys.Type);
      // A free freight is quoted like any other, which yields its delivery time; only the price is
      // replaced.
      output->SetValue("VALOR_FRETE", free ? std::string("0") : prices->GetText("pcFinal"));
      output->SetValue("PRAZO_ENTREGA", times->Eof() ? std::string() : times->GetText("prazoEntrega"));
      output->SetValue("OBS", row_note);
    }
  }
};
}  // namespace

double WeightInGrams(double kilograms) {
  // 1.2345 kg gives 1234.5. Results are rounded to two decimals, and zero or less comes back
  // unchanged for Quote to refuse.
  return kilograms > 0 ? RoundDecimals(false, 2, kilograms * 1000) : kilograms;
}

double DimensionInCentimetres(double value) {
  // A value with a fraction is taken as metres and a whole one as centimetres: 0.25 becomes 25,
  // while 30 stays 30. The test looks for the point that FreightNumberText writes, so the two must
  // keep the same separator.
  if (FreightNumberText(value).find('.') == std::string::npos) return value;
  return RoundDecimals(false, 2, value * 100);
}

std::string FreightNumberText(double value) { return FloatToStrSep(value, '.'); }

std::optional<double> ReadServicePrice(std::string_view text) {
  std::string s(Trim(std::string(text)));
  if (s.empty()) return std::nullopt;
  size_t separators = 0;
  // Accepts digits with one separator, comma or point. "23,50" is read as 23.5, while "1.234,56"
  // has two separators and is refused; a sign, a letter or an inner blank is refused too.
  for (char& c : s) {
    if (c == ',' || c == '.') {
      c = '.';
      ++separators;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // Refuses ".5" and "5.", which from_chars would accept.
  if (separators > 1 || s.front() == '.' || s.back() == '.') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for a double is reported in ec and refused as well.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void GatewayFretesCalcularFrete(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  TFreightRecords records(context);
  const bool by_product = VarToBoolDef(input->GetParam("DETALHAR_POR_PRODUTO"), false);
  ComPtr<IorvData> types = input->GetParamData("TIPOS_FRETE");
  const std::vector<TFreightSettings> settings = ReadSettings(cmd.get(), types.get());
  // Only the first settings row is checked for a service code. Missing input types also end here,
  // as ReadSettings then returns nothing, so the loop below can use types without a test.
  if (settings.empty() || settings.front().Code.empty()) {
    std::string first;
    if (types) {
      types->First();
      if (!types->Eof()) first = VarToStr(types->GetValueByName("TIPO_FRETE"));
    }
    throw Exception("Necess\xE1rio preencher o c\xF3" "digo de servi\xE7o dos Correios no cadastro do Tipo de Frete:" +
                    first);
  }
  // Postcodes are reduced to their digits, so a hyphen in the input is dropped.
  TFreightCall call{context, output, records, DigitsOfText(input->GetParamText("CEP_ORIGEM")),
                    DigitsOfText(input->GetParamText("CEP_DESTINO"))};
  // An empty parameter leaves kNoBranch in place; other text that is no number raises.
  if (const std::string b = Trim(input->GetParamText("FILIAL_ORIGEM")); !b.empty()) call.branch = StrToInt(b);

  int n = 0;
  for (types->First(); !types->Eof(); types->Next()) {
    // Counts every input row from 1 and becomes the request number of its quotes.
    ++n;
    const std::string type = Trim(VarToStr(types->GetValueByName("TIPO_FRETE")));
    const TFreightSettings* s = nullptr;
    // Matches by freight type alone and runs to the end, so with several rows of one type the last
    // one is used.
    for (const auto& row : settings)
      if (row.Type == type) s = &row;
    // Ends the whole call, also when earlier types have already written their rows.
    if (!s) throw Exception("Erro Interno: Tipo Frete n\xE3o localizado.");
    const bool all_free = BoolOf(types->GetValueByName("TODOS_PRODUTOS_FRETE_GRATIS"));
    ComPtr<IorvData> products = types->GetDataField("PRODUTOS");
    TRowKeys keys{false, "", Trim(VarToStr(types->GetValueByName("TRANSPORTADORA"))), type};
    if (!by_product) {
      TParcel parcel;
      std::vector<std::string> free_lines;
      if (products)
        for (products->First(); !products->Eof(); products->Next()) {
          const bool free = BoolOf(products->GetValueByName("FRETE_GRATIS"));
          // Free products add no weight or value to a paid freight. When the whole freight is free
          // they all count, because a quote needs a weight.
          if (!free || all_free) parcel.Add(products.get());
          if (free) free_lines.push_back(products->GetText("PRODUTO"));
        }
      call.Quote(n, *s, parcel, keys, free_lines, all_free);
      continue;
    }
    // Without products nothing is written for this type, whereas the branch above gives a row with
    // the weight message.
    if (!products) continue;
    for (products->First(); !products->Eof(); products->Next()) {
      TParcel parcel;
      parcel.Add(products.get());
      keys.HasProduct = true;
      keys.Product = products->GetText("PRODUTO");
      const bool free = BoolOf(products->GetValueByName("FRETE_GRATIS"));
      // Here the product's own flag decides, not the flag for the whole type, and a free product
      // names itself in the note.
      call.Quote(n, *s, parcel, keys, free ? std::vector<std::string>{keys.Product} : std::vector<std::string>{},
                 free);
    }
  }
}

namespace {
// The aliases match the column names of the carrier query, so the code after either query reads
// the same fields. A branch row with one of the required columns empty is not found, and the
// carrier settings are used instead.
constexpr const char* kServicesBranchSettings =
    "SELECT TCF.NUMERO_CONTRATO AS CA_NUMERO_CONTRATO, TCF.CNPJ AS CA_CNPJ, TCF.SALVA_LOGERRO AS CA_SALVA_LOGERRO  "
    "FROM TRANSP_CORREIOS_API_FILIAL TCF  WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA AND TCF.FILIAL=:FILIAL   AND "
    "TCF.USUARIO_API IS NOT NULL   AND TCF.SENHA_API IS NOT NULL    AND TCF.CARTAO_POSTAGEM IS NOT NULL   AND "
    "TCF.NUMERO_CONTRATO IS NOT NULL ";
constexpr const char* kServicesCarrierSettings =
    "SELECT TC.CA_NUMERO_CONTRATO, TC.CA_CNPJ, CA_SALVA_LOGERRO FROM TRANSP_CORREIOS_API TC WHERE "
    "TC.TRANSPORTADORA=:TRANSPORTADORA   AND TC.CA_USUARIO IS NOT NULL   AND TC.CA_SENHA IS NOT NULL   AND "
    "TC.CA_CARTAO_POSTAGEM IS NOT NULL   AND TC.CA_NUMERO_CONTRATO IS NOT NULL ";
}  // namespace

void GatewayFretesBuscaServicos(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  ComPtr<IorvWriteData> reply_record = context->CreateData(kServicesReplyType, 0);
  const int32_t carrier = IntegerParamOr(input->GetParam("TRANSPORTADORA"), kNoBranch);
  // Declared outside the try block because the catch block reads it; false until a settings row
  // has been found.
  bool save_log = false;
  try {
    // The branch comes from the parameter, else from the server configuration. With neither, the
    // branch query is skipped.
    const std::string branch_text = Trim(input->GetParamText("FILIAL"));
    int32_t branch = kNoBranch;
    if (!branch_text.empty()) {
      branch = StrToInt(branch_text);
    } else if (ComPtr<IConfigSrv> config = GetConfigSrv()) {
      branch = config->GetInt("FILIAL", kNoBranch);
    }
    bool found = false;
    if (branch != kNoBranch) {
      cmd->SetParam("FILIAL", branch);
      cmd->SetParam("TRANSPORTADORA", carrier);
      cmd->Run(kServicesBranchSettings);
      cmd->First();
      found = !cmd->Eof();
    }
    if (!found) {
      // Set again because the branch block above may not have run.
      cmd->SetParam("TRANSPORTADORA", carrier);
      cmd->Run(kServicesCarrierSettings);
      cmd->First();
      if (cmd->Eof())
        throw Exception(
            "ERRO! N\xE3o foi poss\xEDvel encontrar configura\xE7\xF5" "es para comunica\xE7\xE3o com os correios_api.\r"
            "Verifique a configura\xE7\xE3o na transportadora! Caso o cadastro esteja apenas no grupo filiais, "
            "verifique se a filial padr\xE3o utilizada nas configura\xE7\xF5" "es gerais, est\xE1 informada nos "
            "par\xE2metros do correios api.");
    }
    // Read only now: a missing settings row is never logged.
    save_log = VarToBoolDef(cmd->GetValueByName("CA_SALVA_LOGERRO"), false);
    const std::string cnpj = Trim(VarToStr(cmd->GetValueByName("CA_CNPJ")));
    const std::string contract = VarToStr(cmd->GetValueByName("CA_NUMERO_CONTRATO"));
    if (cnpj.empty()) throw Exception("CNPJ n\xE3o informado no cadastro da integra\xE7\xE3o para com os correios_api.");
    if (Trim(contract).empty())
      throw Exception("Numero de contrato n\xE3o informado no cadastro da integra\xE7\xE3o para com os correios_api.");

    THttpService http(context);
    // The CNPJ is cut to its digits. The contract number goes in as stored, so encoding keeps a
    // slash or blank in it from changing the path.
    http.SetServiceURL("meucontrato/v1/empresas/" + EncodeUrlComponent(DigitsOfText(cnpj)) + "/contratos/" +
                       EncodeUrlComponent(contract) + "/servicos");
    UseCardBearer(http, carrier, branch);
    http.LoadConnectionData();
    std::string reply;
    http.Get(reply);
    JsonToRecord(reply, reply_record.get());
  } catch (const std::exception& e) {
    // The same message is logged and raised, so the caller sees what the log holds.
    const std::string message = ApiFailureMessage(e.what());
    if (save_log) SaveGatewayErrorLog(context, message, "BUSCA_SERVICO");
    throw Exception(message);
  }
  // Runs only after the whole reply has been read, so a failure above leaves no partial rows in
  // the output.
  for (reply_record->First(); !reply_record->Eof(); reply_record->Next()) {
    ComPtr<IorvData> items = reply_record->GetDataField("itens");
    if (!items) continue;
    for (items->First(); !items->Eof(); items->Next()) {
      output->NewRow();
      // Reply fields and output columns have the same names, so one list serves both.
      for (const char* field : {"codigo", "descricao", "coSegmento", "descSegmento"})
        output->SetValue(field, items->GetText(field));
    }
  }
}
