#include "server/common/orvClientCfg.h"

#include <unistd.h>

#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"
#include "platform/win/ini_file.h"
#include "platform/win/registry.h"

namespace {

constexpr int32_t kDefaultTimeout = 600000;
constexpr int32_t kDefaultUserTimeout = 1800000;

struct TSettings {
  std::string debug = "0";
  std::string force_address;
  std::string request_compression = "0";
  std::string timeout = IntToStr(kDefaultTimeout);
  std::string user_timeout = IntToStr(kDefaultUserTimeout);
};

template <typename F>
void ForEachKey(TSettings& s, F f) {
  f("DEBUG", s.debug);
  f("FORCEADDRESS", s.force_address);
  f("REQUESTCOMPRESSION", s.request_compression);
  f("TIMEOUT", s.timeout);
  f("USERTIMEOUT", s.user_timeout);
}

}  // namespace

void TorvClientCfg::Load() {
  TSettings s;
  TRegistry reg;
  if (reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", false)) {
    ForEachKey(s, [&](const char* key, std::string& value) {
      if (reg.ValueExists(key)) value = reg.ReadString(key);
    });
  }
  const std::string ini = HostProgramFolder() + "orvclient.ini";
  if (::access(ini.c_str(), F_OK) == 0) {
    TIniFile file(ini);
    ForEachKey(s, [&](const char* key, std::string& value) { value = file.ReadString("CLIENT", key, value); });
  }
  // Numbers that do not read as numbers keep the defaults; booleans are non-zero.
  debug_ = StrToIntDef(s.debug, 0) != 0;
  force_address_ = s.force_address;
  request_compression_ = StrToIntDef(s.request_compression, 0) != 0;
  timeout_ = StrToIntDef(s.timeout, kDefaultTimeout);
  user_timeout_ = StrToIntDef(s.user_timeout, kDefaultUserTimeout);
  if (user_timeout_ == 0) user_timeout_ = kDefaultUserTimeout;
}

void TorvClientCfg::Clear() {
  debug_ = false;
  force_address_.clear();
  request_compression_ = false;
  timeout_ = kDefaultTimeout;
  user_timeout_ = kDefaultUserTimeout;
}
