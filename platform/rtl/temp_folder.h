#pragma once
// The process's own folder for temporary files.
#include <string>

// A folder private to this process (mode 0700, unpredictable name, created on
// first use under $TMPDIR or /tmp), with a trailing "/". Removed at exit when
// empty. Raises EOSError when it cannot be created.
std::string TempFolder();

// Creates a file that did not exist (O_EXCL, links not followed, 0600,
// close-on-exec); Access is O_RDONLY, O_WRONLY or O_RDWR. Returns the
// descriptor or -1 with errno set. Path is a system (UTF-8) path.
int CreateNewPrivateFile(const std::string& Path, int Access);

// Random letters and digits from the system's random source.
std::string RandomNameSuffix(int Length);
