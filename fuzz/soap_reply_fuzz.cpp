// Replies from the postal SOAP services: whatever the bytes and the HTTP status,
// the reader either answers the response element or raises one of its own
// errors; every text it answers is trimmed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/xml/soap_client.h"

namespace {
void CheckTrimmed(const TSoapNode& n) {
  if (!n.Text.empty() && (n.Text.front() == ' ' || n.Text.back() == ' ')) std::abort();
  for (const auto& c : n.Children) CheckTrimmed(c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (int status : {200, 500}) {
    try {
      CheckTrimmed(THTTPRIO::ReadResponse("fechaPlpVariosServicos", status, body));
    } catch (const ESoapFault&) {
    } catch (const ESoapHttpError&) {
    } catch (const EConvertError&) {
    }
  }
  return 0;
}
