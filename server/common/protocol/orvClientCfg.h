#pragma once
// The client settings of the process: read once when the modules start, from the
// user's registry key SOFTWARE\KESTRAN\BRAQ\CLIENT and then from the CLIENT
// section of "orvclient.ini" beside the host program (a key present there wins).
#include <cstdint>
#include <string>

class TorvClientCfg {
public:
  static bool Debug();
  // A ";"-separated list of locator addresses.
  static const std::string& ForceAddress();
  static bool RequestCompression();
  static int32_t Timeout();      // milliseconds
  static int32_t UserTimeout();  // milliseconds; never 0
  // The locator's question to the local network when no FORCEADDRESS is set:
  // asked unless BROADCAST is 0, to BROADCASTADDRESS (empty: 255.255.255.255)
  // on BROADCASTPORT (default 6015; out of range: the default).
  static bool Broadcast();
  static const std::string& BroadcastAddress();
  static uint16_t BroadcastPort();
  // The secret shown to the application server, from the file CREDENTIALFILE
  // names (default: DefaultCredentialFile()); empty when that file is missing
  // or not private. Read again whenever the file's entry changed (or changed
  // within the last seconds); otherwise the secret read last is given. The
  // entry of a file found unchanged for seconds is looked at again at most
  // once a second, so a change to such a file shows within a second; a file
  // changed lately is looked at on every call.
  static std::string Credential();
  // FETCHDEFINITIONS non-zero: outside the server environment the interface
  // definition files are brought from the application server by the updater
  // (default off: the local files are read as they are).
  static bool FetchDefinitions();

  // Module start-up and stop. Start-up may run from a library's constructor,
  // before this unit's own statics are initialised.
  static void Load();
  static void Clear();
};
