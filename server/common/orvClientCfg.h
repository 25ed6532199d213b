#pragma once
// The client settings of the process: read once when the modules start, from the
// user's registry key SOFTWARE\KESTRAN\BRAQ\CLIENT and then from the CLIENT
// section of "orvclient.ini" beside the host program (a key present there wins).
#include <cstdint>
#include <string>

class TorvClientCfg {
public:
  static bool Debug() { return debug_; }
  // A ";"-separated list of locator addresses.
  static const std::string& ForceAddress() { return force_address_; }
  static bool RequestCompression() { return request_compression_; }
  static int32_t Timeout() { return timeout_; }          // milliseconds
  static int32_t UserTimeout() { return user_timeout_; }  // milliseconds; never 0

  // Module start-up and stop.
  static void Load();
  static void Clear();

private:
  static inline bool debug_ = false;
  static inline std::string force_address_;
  static inline bool request_compression_ = false;
  static inline int32_t timeout_ = 600000;
  static inline int32_t user_timeout_ = 1800000;
};
