#pragma once
// Access rights given to the named objects the framework creates (shared
// memory, named mutexes). They are created for the current user only (0600):
// opening them up to every user would let any local account take or hold
// the locks and rewrite the shared data.
#include <sys/types.h>

struct TNamedObjectSecurity {
  mode_t Mode = 0600;
  bool InheritHandle = false;
};

// The process-wide record, prepared at start-up; null before and after.
const TNamedObjectSecurity* NamedObjectSecurity();
void InitNamedObjectSecurity();
void DoneNamedObjectSecurity();
