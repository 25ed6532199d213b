// SIGEP methods answered by the postal REST gateway: each runs the gateway's
// method through the application server, after checking in the interface
// catalogue that the gateway is installed, and copies its answer.
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "sigep/sigep_value_helpers.h"
#include "sigep/uSIGEP.h"

namespace {
// Ends with a dot so that a method name can be appended for the catalogue check. The #CALL texts
// below spell the same path out again, so a change of module or class has to be made in both
// places.
const char* const kGatewayMethods = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.";
// The literals are split after \xF3 because a hex escape takes in every hex digit that follows:
// the "d" of "dulo" would become part of the character code.
const char* const kNotInstalled =
    "M\xF3" "dulo N\xE3o Instalado. Para utilizar este recurso \xE9 preciso instalar o m\xF3" "dulo "
    "\"GF_CORREIOS_API\". ";

bool Installed(const std::string& path) { return GetORVInterfaces()->MethodExists(path); }

// Called first by the methods that have no alternative module, so they raise before opening a
// command or writing a row.
void RequireGateway(const char* method) {
  if (!Installed(std::string(kGatewayMethods) + method)) throw Exception(kNotInstalled);
}

// Upper case of the letters "a" to "z" only: accented letters keep their case.
std::string UpperAsciiLetters(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The text before and after the first "|" of an event type ("BDE|01"); no
// "|" gives an empty type and the whole text as status.
std::pair<std::string, std::string> EventTypeAndStatus(const std::string& event) {
  // Only the first bar divides: "BDE|01" gives "BDE" and "01", while "A|B|C" would give "A" and
  // "B|C".
  const size_t bar = event.find('|');
  if (bar == std::string::npos) return {std::string(), event};
  return {event.substr(0, bar), event.substr(bar + 1)};
}

// The columns both tracking methods start their rows with.
void WriteEvent(IorvOutput* output, IorvCommand* answer, const std::string& type, const std::string& status) {
  // Opens the output row itself. SroRastreamento goes on to fill its further columns in this same
  // row, so it must not call NewRow again.
  output->NewRow();
  output->SetValue("NUMERO_OBJETO", answer->GetValueByName("NUMERO_OBJETO"));
  output->SetValue("TIPO", type);
  output->SetValue("STATUS", status);
  output->SetValue("DATA_HORA", answer->GetValueByName("DATA"));
  output->SetValue("DESCRICAO", answer->GetValueByName("SITUACAO"));
}

// Items of a comma text: separated by commas or blanks, an item in double
// quotes may hold either (a doubled quote inside stands for one). Empty items
// are left out.
std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false, any = false;
  // Ends the current item. A comma followed by a blank calls this twice, and the second call finds
  // nothing to store: AA1, "B C",,D gives the three items AA1, B C and D.
  auto flush = [&] {
    if (any && !item.empty()) items.push_back(item);
    item.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a pair of quotes is one literal quote, and the extra step of i skips its
      // second half; otherwise that half would be read as the closing quote. So "a""b" gives a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        item += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        item += c;
      }
    } else if (c == '"') {
      // An opening quote does not start a new item, so ab"c d" is read as the single item abc d.
      quoted = true;
      any = true;
    } else if (c == ',' || c == ' ') {
      flush();
    } else {
      item += c;
      any = true;
    }
  }
  // The last item has no separator after it, so it is stored here, even if its closing quote is
  // absent.
  flush();
  return items;
}
}  // namespace

void SigepConsultaCep(IorvInput*, IorvOutput* output, IorvContext* context) {
  if (Installed(std::string(kGatewayMethods) + "CONSULTACEP")) {
    ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
    cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTACEP(CEP=:CEP)");
    output->NewRow();
    output->SetValue("ESTADO", cmd->GetValueByName("ESTADO"));
    // Accents are folded before the upper-casing, which touches plain letters alone. In the other
    // order the "ã" of "São" would still be lower case when it loses its accent, and would stay
    // so.
    for (const char* field : {"CIDADE", "BAIRRO", "LOGRADOURO2", "COMPL", "COMPL2"})
      output->SetValue(field, UpperAsciiLetters(FoldAccents(cmd->GetText(field))));
    // These columns keep their accents, and with them the case of the accented letters: "São
    // Paulo" comes out as "SãO PAULO".
    for (const char* field : {"DISTRITO", "CIDADE_COM_ACENTO", "DISTRITO_COM_ACENTO"})
      output->SetValue(field, UpperAsciiLetters(cmd->GetText(field)));
    return;
  }
  // Reached when the main gateway lacks the method, so with both modules installed the main one
  // answers.
  if (Installed("QUINTARIS!GF_ZORV_CEP.GATEWAY_FRETES.CONSULTACEP")) {
    // The alternative module's columns are its own: those this method also
    // declares are copied as they come.
    ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
    cmd->Run("#CALL QUINTARIS!GF_ZORV_CEP.GATEWAY_FRETES.CONSULTACEP(CEP=:CEP)");
    cmd->First();
    if (cmd->Eof()) return;
    output->NewRow();
    // Matching is by column name; a column the output does not declare has a negative index and is
    // skipped.
    for (int i = 0; i < cmd->FieldCount(); ++i)
      if (output->FieldIndex(cmd->FieldName(i)) >= 0) output->SetValue(cmd->FieldName(i), cmd->GetValue(i));
    return;
  }
  throw Exception(kNotInstalled);
}

void SigepSolicitaEtq(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireGateway("SOLICITAFAIXAETQ");
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("CODIGO_SERVICO", input->GetParamText("IDSERVICO"));
  cmd->SetParam("QUANTIDADE", input->GetParamText("QTDE"));
  cmd->SetParam("TRANSPORTADORA", input->GetParamText("TRANSPORTADORA"));
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.SOLICITAFAIXAETQ(CODIGO_SERVICO=:CODIGO_SERVICO, "
           "QUANTIDADE=:QUANTIDADE, TRANSPORTADORA=:TRANSPORTADORA)");
  cmd->First();
  if (cmd->Eof()) return;
  // The labels come as a nested record set in the answer's first row. No answer row or no record
  // set ends the method without output rows and without an error.
  ComPtr<IorvData> labels = cmd->GetDataField("NUMEROS_OBJETOS");
  if (!labels) return;
  for (labels->First(); !labels->Eof(); labels->Next()) {
    output->NewRow();
    output->SetValue("ETQ", labels->GetText("NUMERO_OBJETO"));
  }
}

void SigepGeraDigitoEtq(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireGateway("GERADIGITOETQ");
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("ETIQUETA", input->GetParamText("ETIQUETA"));
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(ETIQUETA=:ETIQUETA)");
  // An empty answer and a digit without value are treated alike: the caller gets no row.
  const Variant digit = cmd->Eof() ? Variant() : cmd->GetValueByName("DIGITO");
  if (!VarHasValue(digit)) return;
  output->NewRow();
  output->SetValue("DIGITO", digit);
}

void SigepTracking(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireGateway("CONSULTARASTREIO");
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("NUMERO_OBJETO", input->GetParamText("OBJETOS"));
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO(NUMERO_OBJETO=:NUMERO_OBJETO)");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    // An event type without a bar leaves TIPO empty and puts the whole text in STATUS.
    const auto [type, status] = EventTypeAndStatus(cmd->GetText("TIPO_EVENTO"));
    WriteEvent(output, cmd.get(), type, status);
  }
}

void SigepBuscaServicos(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireGateway("BUSCASERVICOS");
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  for (const char* name : {"FILIAL", "TRANSPORTADORA"}) {
    // Both names are bound to an empty value first, because the call text refers to both even when
    // the caller gives neither.
    cmd->SetParam(name, Variant());
    if (const Variant v = input->GetParam(name); VarHasValue(v)) cmd->SetParam(name, v);
  }
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.BUSCASERVICOS(FILIAL=:FILIAL, "
           "TRANSPORTADORA=:TRANSPORTADORA)");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    // The gateway's single code fills all three identifying columns.
    const Variant code = cmd->GetValueByName("CODIGO");
    output->SetValue("ICODIGO", code);
    output->SetValue("ID", code);
    output->SetValue("CODIGO", code);
    output->SetValue("DESCRICAO", cmd->GetValueByName("DESCRICAO"));
  }
}

void SroRastreamento(IorvInput* input, IorvOutput* output, IorvContext* context) {
  RequireGateway("CONSULTARASTREIO");
  ComPtr<IorvCommand> query = context->OpenCommand("quintaris");
  ComPtr<IorvCommand> gateway = context->OpenCommand("quintaris");
  const Variant carrier = input->GetParam("TRANSPORTADORA");
  const Variant branch = input->GetParam("FILIAL");
  // Tracking here goes by order and not by object: each object number is looked up to find its
  // sales order, and the gateway is then asked about that order. SigepTracking passes the object
  // number itself.
  for (const std::string& object : SplitCommaText(input->GetParamText("OBJETOS"))) {
    query->SetParam("NUMERO_OBJETO", object);
    // The first half finds orders whose volume belongs directly to the sale (operation type 'V');
    // the second reaches the order through the products of the volume's event. Only the first row
    // of the union is used below.
    query->Execute(
        "SELECT P.COD_PEDIDOV, P.TRANSPORTADORA FROM VOLUMES_EVENTO VE INNER JOIN PEDIDO_VENDA P ON P.PEDIDOV = "
        "VE.COD_OPERACAO AND VE.TIPO_OPERACAO = 'V' WHERE VE.NUMERO_OBJETO =:NUMERO_OBJETO  GROUP BY P.COD_PEDIDOV, "
        "P.TRANSPORTADORA UNION SELECT P.COD_PEDIDOV, P.TRANSPORTADORA FROM VOLUMES_EVENTO VE INNER JOIN "
        "PRODUTOS_EVENTOS PE ON PE.COD_OPERACAO = VE.COD_OPERACAO  AND PE.TIPO_OPERACAO = VE.TIPO_OPERACAO INNER "
        "JOIN PEDIDO_VENDA P ON P.PEDIDOV = PE.PEDIDO WHERE VE.NUMERO_OBJETO =:NUMERO_OBJETO GROUP BY "
        "P.COD_PEDIDOV, P.TRANSPORTADORA ");
    query->First();
    const bool found = !query->Eof();
    // The caller's carrier wins over the order's. With neither, an empty text is sent.
    gateway->SetParam("TRANSPORTADORA",
                      VarHasValue(carrier) ? carrier : Variant(found ? query->GetText("TRANSPORTADORA") : ""));
    gateway->SetParam("FILIAL", VarHasValue(branch) ? branch : Variant());
    gateway->SetParam("NUMERO_PEDIDO", found ? query->GetText("COD_PEDIDOV") : std::string());
    gateway->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO(NUMERO_PEDIDO=:NUMERO_PEDIDO, "
                 "FILIAL=:FILIAL, TRANSPORTADORA=:TRANSPORTADORA)");
    for (gateway->First(); !gateway->Eof(); gateway->Next()) {
      const std::string place = gateway->GetText("LOCAL");
      std::string city, state;
      // Splits a place into city and state: "CTE-CURITIBA/PR" drops the text up to the first dash,
      // then gives "CURITIBA" and "PR". Blanks around the dash are not trimmed. Without a slash
      // both stay empty.
      if (const size_t slash = place.find('/'); slash != std::string::npos) {
        const size_t dash = place.find('-');
        const std::string rest = dash == std::string::npos ? place : place.substr(dash + 1);
        const size_t cut = rest.find('/');
        // When the slash stood before the dash, rest holds none: cut is npos, substr takes the
        // whole rest as city, and the state stays empty.
        city = rest.substr(0, cut);
        state = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
      }
      const auto [type, status] = EventTypeAndStatus(gateway->GetText("TIPO_EVENTO"));
      WriteEvent(output, gateway.get(), type, status);
      output->SetValue("RECEBEDOR", std::string());
      output->SetValue("DOCUMENTO", gateway->GetValueByName("NOTA"));
      // SITUACAO is given twice: WriteEvent has already put it in DESCRICAO. CODIGO likewise
      // repeats TIPO.
      output->SetValue("COMENTARIO", gateway->GetValueByName("SITUACAO"));
      output->SetValue("LOCAL", place);
      output->SetValue("CODIGO", type);
      output->SetValue("CIDADE", city);
      output->SetValue("UF", state);
    }
  }
}
