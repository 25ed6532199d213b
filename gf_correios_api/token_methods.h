#pragma once
// Server methods of the group TOKEN: the API's bearer tokens, obtained against
// the carrier's (or branch's) credentials, kept in the ERP's carrier tables and
// reused until they come close to expiry; and a credential check with a report.
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/datetime.h"

class IorvInput;
class IorvOutput;
class IorvContext;

// A stored token is fetched again once its expiry is this close.
inline constexpr int kTokenRenewMinutes = 180;
// True when a token expiring at `expiry` is still good at `now` (the clock of
// platform/rtl in the handlers): now plus kTokenRenewMinutes is not later than it.
bool TokenStillValidAt(TDateTime expiry, TDateTime now);

// Setting (the ERP's user configuration) listing the postal environments that
// TOKEN.APIVALIDATE may send credentials to: host names separated by ";" or ",".
inline constexpr const char* kPostalEnvironmentsSetting = "CORREIOS_API_AMBIENTES";
// The postal service's published API hosts, when the setting is absent.
inline constexpr const char* kDefaultPostalEnvironments = "api.correios.com.br;apihom.correios.com.br";
// True when credentials may go to `base_url`: its host is one of `hosts` (any
// letter case) and its scheme is https, or http to a loopback host.
bool IsPostalEnvironmentAllowed(std::string_view base_url, const std::vector<std::string>& hosts);

void TokenObterToken(IorvInput* input, IorvOutput* output, IorvContext* context);
void TokenSalvarToken(IorvInput* input, IorvOutput* output, IorvContext* context);
void TokenValidaTokens(IorvInput* input, IorvOutput* output, IorvContext* context);
void TokenApiValidate(IorvInput* input, IorvOutput* output, IorvContext* context);
