#pragma once
// Trace logs take a named mutex (a shared-memory object) per host program and
// category, and it outlives the process. A test that pretends a host program of
// its own (ORV_HOST_PROGRAM) removes them before it lets the program go.
#include <dirent.h>
#include <sys/mman.h>

#include <string>

#include "platform/rtl/host_program.h"
#include "platform/win/named_mutex.h"
#include "server/common/support/GHash.h"

inline void RemoveTraceMutexes() {
  const std::string prefix =
      TNamedMutex::ShmName("ORV_LOG_MUTEX_" + std::to_string(SuperFastHashOfText(HostProgramPath())) + "_").substr(1);
  DIR* dir = ::opendir("/dev/shm");
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) ::shm_unlink(("/" + name).c_str());
  }
  ::closedir(dir);
}
