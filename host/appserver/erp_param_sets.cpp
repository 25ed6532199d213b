// The ERP's store of the parameter dialog's named sets: one value per user,
// key, name and type letter. Every call reads and writes the calling user's
// rows only.
#include "host/appserver/erp_model.h"
#include "platform/rtl/text.h"

namespace {
ComPtr<IorvCommand> UserCommand(IorvInput* input, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("USUARIO", input->GetUserName());
  return cmd;
}

// quintaris.configuracoes.gravaparam: PARAMETRO, TIPO, CHAVE, VALOR_M; a
// value already stored under the same name, type and key is replaced.
void GravaParam(IorvInput* input, IorvOutput*, IorvContext* context) {
  if (input->GetParamText("PARAMETRO").empty() || input->GetParamText("CHAVE").empty())
    throw Exception("PARAMETRO e CHAVE s\xE3o obrigat\xF3rios.");
  ComPtr<IorvCommand> cmd = UserCommand(input, context);
  for (const char* name : {"PARAMETRO", "TIPO", "CHAVE"}) cmd->SetParam(name, input->GetParamText(name));
  cmd->SetParam("VALOR_M", input->GetParam("VALOR_M"));
  cmd->Run("DELETE FROM PARAMETROS_SALVOS WHERE USUARIO = :USUARIO AND CHAVE = :CHAVE AND PARAMETRO = :PARAMETRO "
           "AND TIPO = :TIPO");
  cmd->Run("INSERT INTO PARAMETROS_SALVOS (USUARIO, CHAVE, PARAMETRO, TIPO, VALOR_M) "
           "VALUES (:USUARIO, :CHAVE, :PARAMETRO, :TIPO, :VALOR_M)");
}

// quintaris.configuracoes.lerparam: the stored row of PARAMETRO, TIPO and
// CHAVE (none when nothing is stored).
void LerParam(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = UserCommand(input, context);
  for (const char* name : {"PARAMETRO", "TIPO", "CHAVE"}) cmd->SetParam(name, input->GetParamText(name));
  cmd->Run("SELECT PARAMETRO, TIPO, CHAVE, VALOR_M FROM PARAMETROS_SALVOS WHERE USUARIO = :USUARIO "
           "AND CHAVE = :CHAVE AND PARAMETRO = :PARAMETRO AND TIPO = :TIPO");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    for (int i = 0; i < cmd->FieldCount(); ++i) output->SetValue(cmd->FieldName(i), cmd->GetValue(i));
  }
}

// QUINTARIS.CONFIGURACOES.DELETEPARAM: one path, "SavedMethods\" + method
// path + "\" + the set's name, by position. The name is what follows the last
// backslash (the dialog refuses names holding one); the set goes from the key
// the dialog writes (the method's key followed by "0") and from the key alone.
void DeleteParam(IorvInput* input, IorvOutput*, IorvContext* context) {
  const std::string path = VarToStr(input->GetParamByIndex(0));
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
    throw Exception("Caminho de configura\xE7\xE3o inv\xE1lido: " + path);
  ComPtr<IorvCommand> cmd = UserCommand(input, context);
  cmd->SetParam("PARAMETRO", path.substr(slash + 1));
  cmd->SetParam("CHAVE", path.substr(0, slash));
  cmd->SetParam("CHAVE0", path.substr(0, slash) + "0");
  cmd->Run("DELETE FROM PARAMETROS_SALVOS WHERE USUARIO = :USUARIO AND PARAMETRO = :PARAMETRO "
           "AND (CHAVE = :CHAVE OR CHAVE = :CHAVE0)");
}

// quintaris.utils.default: nothing; the dialog binds a view to it for a moment.
void UtilsDefault(IorvInput*, IorvOutput*, IorvContext*) {}
}  // namespace

void InstallParamSetErpMethods(TAppServer& server) {
  server.RegisterHostMethod("quintaris.configuracoes.gravaparam", GravaParam);
  server.RegisterHostMethod("quintaris.configuracoes.lerparam", LerParam);
  server.RegisterHostMethod("QUINTARIS.CONFIGURACOES.DELETEPARAM", DeleteParam);
  server.RegisterHostMethod("quintaris.utils.default", UtilsDefault);
}
