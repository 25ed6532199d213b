#include "server/common/protocol/orvClientCfg.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/rtl/file_io.h"
#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"
#include "platform/win/ini_file.h"
#include "platform/win/registry.h"
#include "server/common/protocol/serve_credential.h"

namespace {

constexpr int32_t kDefaultTimeout = 600000;
constexpr int32_t kDefaultUserTimeout = 1800000;
constexpr int32_t kDefaultBroadcastPort = 6015;

struct TSettings {
  std::string debug = "0";
  std::string force_address;
  std::string request_compression = "0";
  std::string timeout = IntToStr(kDefaultTimeout);
  std::string user_timeout = IntToStr(kDefaultUserTimeout);
  std::string credential_file;
  std::string broadcast = "1";
  std::string broadcast_address;
  std::string broadcast_port = IntToStr(kDefaultBroadcastPort);
  std::string fetch_definitions = "0";
};

template <typename F>
void ForEachKey(TSettings& s, F f) {
  f("DEBUG", s.debug);
  f("FORCEADDRESS", s.force_address);
  f("REQUESTCOMPRESSION", s.request_compression);
  f("TIMEOUT", s.timeout);
  f("USERTIMEOUT", s.user_timeout);
  f("CREDENTIALFILE", s.credential_file);
  f("BROADCAST", s.broadcast);
  f("BROADCASTADDRESS", s.broadcast_address);
  f("BROADCASTPORT", s.broadcast_port);
  f("FETCHDEFINITIONS", s.fetch_definitions);
}

struct TClientValues {
  bool debug = false;
  std::string force_address;
  bool request_compression = false;
  int32_t timeout = kDefaultTimeout;
  int32_t user_timeout = kDefaultUserTimeout;
  std::string credential_file;
  bool broadcast = true;
  std::string broadcast_address;
  int32_t broadcast_port = kDefaultBroadcastPort;
  bool fetch_definitions = false;
};

// Made on first use, so the library's start-up may use it before static
// initialisation; never destroyed, so its stop (Clear) may run after static
// destruction. (A constant-initialised holder of strings is refused by clang
// with this standard library.)
TClientValues& Values() {
  static TClientValues* const values = new TClientValues;
  return *values;
}

}  // namespace

bool TorvClientCfg::Debug() { return Values().debug; }
const std::string& TorvClientCfg::ForceAddress() { return Values().force_address; }
bool TorvClientCfg::RequestCompression() { return Values().request_compression; }
int32_t TorvClientCfg::Timeout() { return Values().timeout; }
int32_t TorvClientCfg::UserTimeout() { return Values().user_timeout; }
bool TorvClientCfg::Broadcast() { return Values().broadcast; }
const std::string& TorvClientCfg::BroadcastAddress() { return Values().broadcast_address; }
uint16_t TorvClientCfg::BroadcastPort() { return uint16_t(Values().broadcast_port); }
bool TorvClientCfg::FetchDefinitions() { return Values().fetch_definitions; }
namespace {
// The credential last read, kept while its file stays as it was: a call then
// costs one look at the file's entry instead of opening and reading it. A file
// found settled (unchanged for seconds) is looked at again only once the
// recheck time has passed: a change to it shows within that time. A file
// changed lately is looked at on every call.
constexpr int64_t kSettledRecheckMs = 1000;

struct TKeptCredential {
  std::mutex lock;
  std::string file;
  TFileStamp stamp;
  std::string secret;
  int64_t settled_until_ms = 0;  // steady clock; the stamp needs no look before then
};

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
TKeptCredential& Kept() {
  static TKeptCredential* const kept = new TKeptCredential;
  return *kept;
}
}  // namespace

std::string TorvClientCfg::Credential() {
  const std::string& configured = Values().credential_file;
  const std::string file = configured.empty() ? DefaultCredentialFile() : configured;
  TKeptCredential& kept = Kept();
  const int64_t now = SteadyMs();
  {
    std::lock_guard guard(kept.lock);
    if (kept.file == file && now < kept.settled_until_ms) return kept.secret;
  }
  // The stamp is taken before the file is read: a change after it shows as a
  // different stamp on the next look.
  TFileStamp stamp;
  if (!TFileStamp::Take(file.c_str(), stamp)) {
    std::lock_guard guard(kept.lock);
    kept.settled_until_ms = 0;
    return {};
  }
  {
    std::lock_guard guard(kept.lock);
    if (kept.file == file && stamp.SettledAs(kept.stamp)) {
      kept.settled_until_ms = now + kSettledRecheckMs;
      return kept.secret;
    }
  }
  std::string secret = ReadCredentialFile(file);
  std::lock_guard guard(kept.lock);
  kept.file = file;
  kept.stamp = stamp;
  kept.secret = secret;
  kept.settled_until_ms = 0;
  return secret;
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
  v.broadcast = StrToIntDef(s.broadcast, 1) != 0;
  v.broadcast_address = s.broadcast_address;
  v.broadcast_port = StrToIntDef(s.broadcast_port, kDefaultBroadcastPort);
  v.fetch_definitions = StrToIntDef(s.fetch_definitions, 0) != 0;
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
    v.broadcast = number("BROADCAST", v.broadcast ? 1 : 0) != 0;
    v.broadcast_address = file.ReadString("CLIENT", "BROADCASTADDRESS", v.broadcast_address);
    v.broadcast_port = number("BROADCASTPORT", v.broadcast_port);
    v.fetch_definitions = number("FETCHDEFINITIONS", v.fetch_definitions ? 1 : 0) != 0;
  }
  if (v.user_timeout == 0) v.user_timeout = kDefaultUserTimeout;
  if (v.broadcast_port < 1 || v.broadcast_port > 65535) v.broadcast_port = kDefaultBroadcastPort;
  Values() = v;
}

void TorvClientCfg::Clear() {
  {
    TKeptCredential& kept = Kept();
    std::lock_guard guard(kept.lock);
    kept.file.clear();
    kept.settled_until_ms = 0;
    std::string().swap(kept.secret);
  }
  // Swapped out, so the texts' memory goes now (an assignment keeps it).
  TClientValues cleared;
  std::swap(Values(), cleared);
}
