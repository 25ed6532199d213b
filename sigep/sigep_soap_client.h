#pragma once
// The library's SOAP client: the platform client with the time-outs, the
// envelope namespaces and the two events every SIGEP call goes through (accent
// folding, the "SIGEP" trace with credentials masked, the trap for HTML replies).
#include <memory>
#include <string>

#include "platform/xml/soap_client.h"

class TORVHTTPRIO : public THTTPRIO {
public:
  TORVHTTPRIO();
};

// Connect time-out of every SIGEP client (milliseconds): bounded, so that an
// unreachable host fails the call in reasonable time.
inline constexpr int32_t kSigepConnectTimeoutMs = 60000;
inline constexpr int32_t kSigepSendTimeoutMs = 150000;
inline constexpr int32_t kSigepReceiveTimeoutMs = 150000;
// What stands for a user name or password in the trace.
inline constexpr const char* kCredentialMask = "********";

// A new client; HTTP Basic authentication only when both texts are non-empty.
std::shared_ptr<TORVHTTPRIO> CreateSoapClient(const std::string& user_name, const std::string& password);

// The events, callable on their own.
void SoapBeforeExecute(const std::string& operation, TXmlDocument& request);
void SoapAfterExecute(const std::string& operation, const std::string& response);
