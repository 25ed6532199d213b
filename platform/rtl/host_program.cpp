/*
 * Finds the running executable's path afresh on each call, from an environment override or the
 * /proc/self/exe link, and cuts it at the last slash into folder and name.
 */
#include "platform/rtl/host_program.h"

#include <unistd.h>

#include <cstdlib>

std::string HostProgramPath() {
  if (const char* env = std::getenv("ORV_HOST_PROGRAM"); env && *env) return env;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./host";
  // readlink adds no terminating zero, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string HostProgramFolder() {
  std::string p = HostProgramPath();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string HostProgramName() {
  std::string p = HostProgramPath();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}
