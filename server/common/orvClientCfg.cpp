#include "server/common/orvClientCfg.h"

#include <unistd.h>

#include <utility>

#include "platform/rtl/host_program.h"
#include "platform/rtl/no_destroy.h"
#include "platform/rtl/text.h"
#include "platform/win/ini_file.h"
#include "platform/win/registry.h"
#include "server/common/serve_credential.h"

namespace {

constexpr int32_t kDefaultTimeout = 600000;
constexpr int32_t kDefaultUserTimeout = 1800000;

struct TSettings {
  std::string debug = "0";
  std::string force_address;
  std::string request_compression = "0";
  std::string timeout = IntToStr(kDefaultTimeout);
  std::string user_timeout = IntToStr(kDefaultUserTimeout);
  std::string credential_file;
};

template <typename F>
void ForEachKey(TSettings& s, F f) {
  f("DEBUG", s.debug);
  f("FORCEADDRESS", s.force_address);
  f("REQUESTCOMPRESSION", s.request_compression);
  f("TIMEOUT", s.timeout);
  f("USERTIMEOUT", s.user_timeout);
  f("CREDENTIALFILE", s.credential_file);
}

struct TClientValues {
  bool debug = false;
  std::string force_address;
  bool request_compression = false;
  int32_t timeout = kDefaultTimeout;
  int32_t user_timeout = kDefaultUserTimeout;
  std::string credential_file;
};

// Constant-initialised, so the library's start-up may use it before static
// initialisation; never destroyed, so its stop (Clear) may run after static
// destruction.
constinit TNoDestroy<TClientValues> g_values;
TClientValues& Values() { return g_values.value; }

}  // namespace

bool TorvClientCfg::Debug() { return Values().debug; }
const std::string& TorvClientCfg::ForceAddress() { return Values().force_address; }
bool TorvClientCfg::RequestCompression() { return Values().request_compression; }
int32_t TorvClientCfg::Timeout() { return Values().timeout; }
int32_t TorvClientCfg::UserTimeout() { return Values().user_timeout; }
std::string TorvClientCfg::Credential() {
  const std::string& file = Values().credential_file;
  return ReadCredentialFile(file.empty() ? DefaultCredentialFile() : file);
}

void TorvClientCfg::Load() {
  TSettings s;
  TRegistry reg;
  if (reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", false)) {
    ForEachKey(s, [&](const char* key, std::string& value) {
      if (reg.ValueExists(key)) value = reg.ReadString(key);
    });
  }
  // Numbers that do not read as numbers keep the defaults; booleans are non-zero.
  TClientValues v;
  v.debug = StrToIntDef(s.debug, 0) != 0;
  v.force_address = s.force_address;
  v.request_compression = StrToIntDef(s.request_compression, 0) != 0;
  v.timeout = StrToIntDef(s.timeout, kDefaultTimeout);
  v.user_timeout = StrToIntDef(s.user_timeout, kDefaultUserTimeout);
  v.credential_file = s.credential_file;
  // The ini file reads each key with the registry's value as its default, so an
  // empty or unreadable number there keeps what the registry gave.
  const std::string ini = HostProgramFolder() + "orvclient.ini";
  if (::access(ini.c_str(), F_OK) == 0) {
    TIniFile file(ini);
    auto number = [&](const char* key, int32_t current) {
      return StrToIntDef(file.ReadString("CLIENT", key, ""), current);
    };
    v.debug = number("DEBUG", v.debug ? 1 : 0) != 0;
    v.force_address = file.ReadString("CLIENT", "FORCEADDRESS", v.force_address);
    v.request_compression = number("REQUESTCOMPRESSION", v.request_compression ? 1 : 0) != 0;
    v.timeout = number("TIMEOUT", v.timeout);
    v.user_timeout = number("USERTIMEOUT", v.user_timeout);
    v.credential_file = file.ReadString("CLIENT", "CREDENTIALFILE", v.credential_file);
  }
  if (v.user_timeout == 0) v.user_timeout = kDefaultUserTimeout;
  Values() = v;
}

void TorvClientCfg::Clear() {
  // Swapped out, so the texts' memory goes now (an assignment keeps it).
  TClientValues cleared;
  std::swap(Values(), cleared);
}
