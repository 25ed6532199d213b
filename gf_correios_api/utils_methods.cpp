/*
 * Answers small database requests, each by opening one command on the call's context, binding the
 * input's parameters and running fixed SQL. Two of the methods are lookups that copy chosen
 * columns into output rows, and finding nothing leaves the output without rows. The others write
 * and return nothing: one adds to the error log, and two maintain GF_CORREIOS_API_VOLUMES, where
 * one replaces a volume's row and the other blanks its object number. The methods share no state
 * in memory, and none of them commits.
 */
#include "gf_correios_api/utils_methods.h"

#include <array>

#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"

void UtilsObterObjetosRastreioPedido(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("COD_PEDIDOV", input->GetParamText("NUMERO_PEDIDO"));
  // DISTINCT is needed because the join goes through the order's items: three items shipped under
  // one SAIDA would list each of its volumes three times. TRANSPORTADORA_CALC, when set, takes
  // precedence over TRANSPORTADORA in the carrier joins. The inner join on TRANSP_CORREIOS_API
  // drops orders whose carrier has no row there, while a missing branch row or invoice drops
  // nothing.
  cmd->Run(
      "SELECT DISTINCT \n"
      "       VE.NUMERO_OBJETO, NF.NUMERO_NOTA, PV.FILIAL, \n"
      "       #NULL_TO_N(PV.TRANSPORTADORA_CALC, PV.TRANSPORTADORA) AS TRANSPORTADORA, \n"
      "       #NULL_TO_S( TCF.TRACK_SERVICE, TCA.CA_TRACK_SERVICE) AS CA_TRACK_SERVICE\n"
      "       ,T.COD_TRANSPORTADORA , T.NOME AS NOME_TRANSP \n"
      "FROM PEDIDO_VENDA PV  \n"
      "INNER JOIN PRODUTO_PEDIDOV PPV ON (PV.PEDIDOV = PPV.PEDIDOV)\n"
      "INNER JOIN VOLUMES_EVENTO VE ON (VE.COD_OPERACAO = PPV.SAIDA) AND (VE.TIPO_OPERACAO = \"S\") \n"
      "LEFT JOIN NF ON (NF.COD_OPERACAO = VE.COD_OPERACAO) AND (NF.TIPO_OPERACAO = VE.TIPO_OPERACAO) \n"
      "LEFT JOIN TRANSP_CORREIOS_API_FILIAL TCF ON TCF.TRANSPORTADORA = "
      "COALESCE(PV.TRANSPORTADORA_CALC,PV.TRANSPORTADORA) AND TCF.FILIAL = PV.FILIAL\n"
      "INNER JOIN TRANSP_CORREIOS_API TCA ON TCA.TRANSPORTADORA = COALESCE(PV.TRANSPORTADORA_CALC,PV.TRANSPORTADORA) \n"
      "LEFT JOIN TRANSPORTADORAS T ON T.TRANSPORTADORA = COALESCE(PV.TRANSPORTADORA_CALC,PV.TRANSPORTADORA) \n"
      "WHERE PV.COD_PEDIDOV = :COD_PEDIDOV AND \n"
      "      VE.NUMERO_OBJETO IS NOT NULL ");
  ComPtr<IorvWriteData> rows = cmd->GetData();
  for (rows->First(); !rows->Eof(); rows->Next()) {
    output->NewRow();
    // Each name serves both as query column and as output name, so an alias changed in the SELECT
    // must change here too.
    for (const char* name : {"TRANSPORTADORA", "NUMERO_OBJETO", "NUMERO_NOTA", "CA_TRACK_SERVICE", "FILIAL"})
      output->SetValue(name, rows->GetText(name));
  }
}

namespace {
// One output row of connection data from the columns named in output order.
void PutConnectionRow(IorvOutput* output, IorvCursor* row, const std::array<const char*, 5>& columns) {
  // Paired with the caller's columns by position: the third one, SENHA_API or CA_SENHA, goes out
  // as SENHA. A list shorter than five would still compile and leave null names at its end.
  static const char* const kOutputs[5] = {"URL_BASE", "USUARIO", "SENHA", "CARTAO_POSTAGEM", "NUM_CONTRATO"};
  output->NewRow();
  for (size_t i = 0; i < columns.size(); ++i) output->SetValue(kOutputs[i], row->GetText(columns[i]));
}
}  // namespace

void UtilsObterDadosConexaoApi(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const std::string carrier = input->GetParamText("TRANSPORTADORA");
  if (carrier.empty()) throw Exception("Necess\xE1rio preencher a transportadora.");
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  const Variant branch = input->GetParam("FILIAL");
  if (VarHasValue(branch)) {
    cmd->SetParam("TRANSPORTADORA", carrier);
    cmd->SetParam("FILIAL", branch);
    cmd->Run("SELECT TCF.BASE_URL, TCF.USUARIO_API, TCF.SENHA_API, TCF.CARTAO_POSTAGEM, TCF.NUMERO_CONTRATO  FROM "
             "TRANSP_CORREIOS_API_FILIAL TCF WHERE TCF.TRANSPORTADORA=:TRANSPORTADORA AND TCF.FILIAL = :FILIAL ");
    cmd->First();
    if (!cmd->Eof()) {
      // The branch's row replaces the carrier's whole, empty columns included.
      PutConnectionRow(output, cmd.get(), {"BASE_URL", "USUARIO_API", "SENHA_API", "CARTAO_POSTAGEM", "NUMERO_CONTRATO"});
      // Leaving here keeps the output to one row; falling through would add the carrier's as a
      // second.
      return;
    }
  }
  // Reached when no branch was given or the branch has no row, so the carrier is bound here as
  // well.
  cmd->SetParam("TRANSPORTADORA", carrier);
  cmd->Run("SELECT CA_BASE_URL, CA_USUARIO, CA_SENHA, CA_CARTAO_POSTAGEM, CA_NUMERO_CONTRATO FROM "
           "TRANSP_CORREIOS_API WHERE TRANSPORTADORA=:TRANSPORTADORA");
  cmd->First();
  if (cmd->Eof()) return;
  PutConnectionRow(output, cmd.get(),
                   {"CA_BASE_URL", "CA_USUARIO", "CA_SENHA", "CA_CARTAO_POSTAGEM", "CA_NUMERO_CONTRATO"});
}

namespace {
// The process a TIPO_ORIGEM letter stands for (upper-case letters only).
std::string ProcessOfOrigin(const std::string& tipo) {
  if (tipo.empty()) return {};
  // Only the first character counts: "S" and "SX" both give SAIDA, while "s" gives empty text.
  switch (tipo[0]) {
    case 'F': return "PREFATURAMENTO";
    case 'S': return "SAIDA";
    case 'T': return "TRANSFERENCIA";
    default: return {};
  }
}
}  // namespace

void UtilsSalvarLogErro(IorvInput* input, IorvOutput*, IorvContext* context) {
  const Variant tipo = input->GetParam("TIPO_ORIGEM");
  // A filled TIPO_ORIGEM decides alone: with "T" the row gets TRANSFERENCIA whatever
  // PROCESSO_ORIGEM says, and an unknown letter stores empty text. The caller's PROCESSO_ORIGEM is
  // read only when the letter has no value.
  const std::string process =
      VarHasValue(tipo) ? ProcessOfOrigin(VarToStr(tipo)) : input->GetParamText("PROCESSO_ORIGEM");
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("MENSAGEM", input->GetParam("MENSAGEM"));
  cmd->SetParam("PROCESSO_ORIGEM", process);
  cmd->SetParam("ORIGEM", input->GetParam("ORIGEM"));
  cmd->SetParam("TIPO_ORIGEM", tipo);
  cmd->SetParam("DOCUMENTO", input->GetParam("DOCUMENTO"));
  cmd->SetParam("VOLUME_EVENTO", input->GetParam("VOLUME_EVENTO"));
  cmd->Execute(
      "INSERT INTO GF_CORREIOS_API_LOGERRO  (MENSAGEM, PROCESSO_ORIGEM, ORIGEM, TIPO_ORIGEM, DATA_HORA_ERRO, DOCUMENTO, "
      "VOLUME_EVENTO) VALUES  (:MENSAGEM, :PROCESSO_ORIGEM, :ORIGEM, :TIPO_ORIGEM, #NOW(), :DOCUMENTO, "
      ":VOLUME_EVENTO)#RETURN(GF_CORREIOS_API_LOG_ERRO);");
}

void UtilsSalvarAjusteEmbarque(IorvInput* input, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  for (const char* name : {"VOLUME_EVENTO", "ID", "NUMERO_OBJETO", "COD_OPERACAO", "TIPO_OPERACAO"})
    cmd->SetParam(name, input->GetParam(name));
  // Deleting first leaves one row per volume whether or not it had one before; in the opposite
  // order the delete would remove the new row.
  cmd->Execute(
      "DELETE FROM GF_CORREIOS_API_VOLUMES WHERE VOLUME_EVENTO=:VOLUME_EVENTO; INSERT INTO GF_CORREIOS_API_VOLUMES "
      "(VOLUME_EVENTO,ID,COD_OPERACAO,TIPO_OPERACAO, NUMERO_OBJETO)  VALUES "
      "(:VOLUME_EVENTO,:ID,:COD_OPERACAO,:TIPO_OPERACAO, :NUMERO_OBJETO);");
}

void UtilsLimparObjetosReenvio(IorvInput* input, IorvOutput*, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("VOLUME_EVENTO", input->GetParam("VOLUME_EVENTO"));
  // The row stays with its ID and operation, and a volume without a row changes nothing.
  cmd->Execute(" UPDATE GF_CORREIOS_API_VOLUMES SET NUMERO_OBJETO = NULL WHERE  VOLUME_EVENTO=:VOLUME_EVENTO;");
}
