/*
 * Prepares SOAP clients and handles the text passing through them. CreateSoapClient returns a
 * client whose constructor has already attached both events. Before a call, the request is folded
 * in place and a masked copy is logged; after it, the reply is logged, and an HTML page is saved
 * to disk and turned into an exception.
 */
#include "sigep/sigep_soap_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/datetime.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/text.h"
#include "server/common/base/orvLog.h"
#include "server/common/catalogue/orvMacroCaption.h"
#include "sigep/sigep_settings.h"

namespace {
constexpr const char* kLogCategory = "SIGEP";

// Recurses through the element tree and changes text nodes only; attributes and CDATA sections
// keep their accents.
void FoldTexts(TXmlElement e) {
  for (xmlNodePtr n = e.Raw()->children; n; n = n->next) {
    if (n->type == XML_TEXT_NODE && n->content) {
      std::string folded = Cp1252ToUtf8(FoldAccents(Utf8ToCp1252(reinterpret_cast<const char*>(n->content), '\xBF')));
      xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(folded.c_str()), static_cast<int>(folded.size()));
    } else if (n->type == XML_ELEMENT_NODE) {
      FoldTexts(TXmlElement(n));
    }
  }
}

// The request as it goes to the trace: every usuario and senha element masked.
std::string MaskedForTrace(const TXmlDocument& request) {
  // Works on a clone, because masking the request itself would send the asterisks to the service
  // as credentials.
  TXmlDocument copy = request.Clone();
  ForEachElement(copy.Root(), [](TXmlElement e) {
    const std::string name = e.LocalName();
    if (name == "usuario" || name == "senha") e.SetText(kCredentialMask);
  });
  return Utf8ToCp1252(copy.SaveToString(), '\xBF');
}

// Saves an HTML reply in the trace folder under a name no other call can take
// (mode 0600); answers the full file name.
std::string SaveHtmlReply(const std::string& response) {
  std::string folder = TraceFolder();
  if (folder.empty()) folder = "./";
  ::mkdir(folder.c_str(), 0700);
  std::string path = folder + "SIGEP_Response_" + FormatDateTime("yyyymmdd_hhnnss", Now()) + "_XXXXXX.html";
  // The 5 is the length of ".html", which must stay behind the six X's. mkstemps writes the chosen
  // name into path, so the caller gets the real file name.
  int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) throw Exception("N\xE3o foi poss\xEDvel criar o arquivo " + path);
  if (!WriteAll(fd, response)) {
    ::close(fd);
    throw Exception("N\xE3o foi poss\xEDvel gravar o arquivo " + path);
  }
  ::close(fd);
  return path;
}
}  // namespace

void SoapBeforeExecute(const std::string& operation, TXmlDocument& request) {
  // The service reads plain letters only: accents are folded in every text.
  FoldTexts(request.Root());
  // Logged after the folding, so the trace shows the texts as they are sent.
  WriteLog(0, operation + " - Request: \r\n" + MaskedForTrace(request), kLogCategory);
}

void SoapAfterExecute(const std::string& operation, const std::string& response) {
  const std::string text = Utf8ToCp1252(response, '\xBF');
  // Logged before the HTML test, so a rejected reply is in the trace too.
  WriteLog(0, operation + " - Response: \r\n" + text, kLogCategory);
  if (response.find("<html") != std::string::npos) {
    const std::string file = SaveHtmlReply(response);
    throw Exception("Retorno do web services em formato diferente do esperado. Arquivo de retorno salvo em: " + file +
                    ". Verifique o arquivo e entre em contato com os correios.");
  }
}

TORVHTTPRIO::TORVHTTPRIO() {
  OnBeforeExecute = SoapBeforeExecute;
  OnAfterExecute = SoapAfterExecute;
  // Every envelope declares the four prefixes the services know, in this order.
  EnvelopeNamespaces = {{"cli", kSigepNamespace},
                        {"xsi", kXmlSchemaInstanceNs},
                        {"spr", kLogisticaReversaNamespace},
                        {"res", kRastroNamespace}};
}

std::shared_ptr<TORVHTTPRIO> CreateSoapClient(const std::string& user_name, const std::string& password) {
  auto client = std::make_shared<TORVHTTPRIO>();
  client->HTTPWebNode.ConnectTimeout = kSigepConnectTimeoutMs;
  client->HTTPWebNode.SendTimeout = kSigepSendTimeoutMs;
  client->HTTPWebNode.ReceiveTimeout = kSigepReceiveTimeoutMs;
  client->HTTPWebNode.UseUTF8InHeader = true;
  // SigepEnviaPlp passes two empty texts and sends its credentials as call arguments instead.
  if (!user_name.empty() && !password.empty()) {
    client->HTTPWebNode.UserName = user_name;
    client->HTTPWebNode.Password = password;
  }
  return client;
}
