// The ERP methods the label and pre-posting handlers call: the tracking address
// of a volume built from the ERP's URL template.
#include "host/appserver/erp_model.h"
#include "platform/rtl/text.h"
#include "platform/rtl/url_encoding.h"

namespace {
// quintaris.etiq_correios.ResolveMacros: the template URL with its macros
// replaced. Macros are names in braces: {NUMERO_OBJETO} (the volume's object
// number, or the first one of the outgoing movement when no volume is given),
// {VOLUME_EVENTO}, {SAIDA} and {PREFATURAMENTO}. An unknown macro is an error.
void ResolveMacros(IorvInput* input, IorvOutput* output, IorvContext* context) {
  const std::string url = input->GetParamText("URL");
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  auto object_number = [&]() -> std::string {
    const Variant volume = input->GetParam("VOLUME_EVENTO");
    if (!volume.IsClear()) {
      cmd->SetParam("VOLUME_EVENTO", volume);
      cmd->Run("SELECT NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO = :VOLUME_EVENTO");
    } else {
      cmd->SetParam("SAIDA", input->GetParam("SAIDA"));
      cmd->Run("SELECT NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = :SAIDA AND TIPO_OPERACAO = 'S' "
               "AND NUMERO_OBJETO IS NOT NULL ORDER BY VOLUME_EVENTO");
    }
    cmd->First();
    return cmd->Eof() ? std::string() : cmd->GetText("NUMERO_OBJETO");
  };
  std::string out;
  for (size_t i = 0; i < url.size();) {
    if (url[i] != '{') {
      out += url[i++];
      continue;
    }
    const size_t close = url.find('}', i);
    if (close == std::string::npos) throw Exception("Macro sem fechamento na URL: " + url.substr(i));
    const std::string name = AnsiUpperCase(url.substr(i + 1, close - i - 1));
    if (name == "NUMERO_OBJETO") out += EncodeUrlComponent(object_number());
    else if (name == "VOLUME_EVENTO" || name == "SAIDA" || name == "PREFATURAMENTO")
      out += EncodeUrlComponent(input->GetParamText(name));
    else
      throw Exception("Macro desconhecida na URL: {" + url.substr(i + 1, close - i - 1) + "}");
    i = close + 1;
  }
  output->NewRow();
  output->SetValue("URL", out);
}
}  // namespace

void InstallPrepostingErpMethods(TAppServer& server) {
  server.RegisterHostMethod("quintaris.etiq_correios.ResolveMacros", ResolveMacros);
}
