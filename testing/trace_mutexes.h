#pragma once
// Trace logs take a named mutex (a file in the account's folder of named
// objects) per host program and category, and it outlives the process. A test
// that pretends a host program of its own (ORV_HOST_PROGRAM) removes them
// before it lets the program go.
#include <string>

#include "platform/rtl/host_program.h"
#include "platform/win/object_folder.h"
#include "server/common/support/GHash.h"
#include "testing/named_objects.h"

// The name every trace mutex of this host program starts with.
inline std::string TraceMutexPrefix() {
  return kTraceMutexPrefix + std::to_string(SuperFastHashOfText(HostProgramPath())) + "_";
}

inline void RemoveTraceMutexes() { RemoveNamedObjectsStartingWith(TraceMutexPrefix()); }
