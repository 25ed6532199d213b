// The ERP's check of object numbers before a shipment list is made: every
// volume of the pre-invoice or movement must carry a label number of the
// postal form (two letters, nine digits, two letters).
#include "host/appserver/erp_model.h"
#include "platform/rtl/text.h"

namespace {
bool IsLabelNumber(const std::string& s) {
  if (s.size() != 13) return false;
  for (size_t i = 0; i < 13; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool letter = (c >= 'A' && c <= 'Z');
    const bool digit = (c >= '0' && c <= '9');
    if ((i < 2 || i >= 11) ? !letter : !digit) return false;
  }
  return true;
}

// quintaris.embarques.validaobjeto: the volumes of a pre-invoice, or of one
// outgoing movement.
void ValidaObjeto(IorvInput* input, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  const bool pre_invoice = !input->GetParamText("PREFATURAMENTO").empty();
  if (pre_invoice) {
    cmd->SetParam("PREFATURAMENTO", input->GetParam("PREFATURAMENTO"));
    cmd->Run("SELECT ve.COD_OPERACAO, ve.VOLUME_EVENTO, ve.NUMERO_OBJETO FROM VOLUMES_EVENTO ve "
             "WHERE ve.COD_OPERACAO = :PREFATURAMENTO AND ve.TIPO_OPERACAO = 'F' ORDER BY ve.VOLUME_EVENTO");
  } else {
    cmd->SetParam("SAIDA", input->GetParam("SAIDA"));
    cmd->Run(
        "SELECT ve.COD_OPERACAO, ve.VOLUME_EVENTO, COALESCE(ve.NUMERO_OBJETO, s.NUMERO_OBJETO) AS NUMERO_OBJETO "
        "FROM SAIDAS s INNER JOIN VOLUMES_EVENTO ve ON ve.COD_OPERACAO = s.SAIDA AND ve.TIPO_OPERACAO = 'S' "
        "WHERE s.SAIDA = :SAIDA ORDER BY ve.VOLUME_EVENTO");
  }
  const std::string operation = pre_invoice ? " do pr\xE9-faturamento " : " da sa\xED" "da ";
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    const std::string object = Trim(cmd->GetText("NUMERO_OBJETO"));
    const std::string where = "volume " + cmd->GetText("VOLUME_EVENTO") + operation + cmd->GetText("COD_OPERACAO");
    if (object.empty()) throw Exception("O " + where + " n\xE3o tem n\xFAmero de objeto.");
    if (!IsLabelNumber(object)) throw Exception("N\xFAmero de objeto inv\xE1lido no " + where + ": " + object);
  }
}
}  // namespace

void InstallShipmentListErpMethods(TAppServer& server) {
  server.RegisterHostMethod("quintaris.embarques.validaobjeto", ValidaObjeto);
}
