#pragma once
// What binds a plug-in to its host: its own file name, the allocation-group
// routines of orvmemorym and the context routines of orvbrokerbridge (both
// loaded by absolute path from the host program's folder; each routine empty
// when its library or the routine is missing), the shared monitor and the
// default data-form name.
#include <string>

// Full file name of the library (or program) this code is linked into.
std::string ModuleFileName();
