#pragma once
// The user's private folder for temporary files.
#include <string>

// The folder "orv-<user id>" under $TMPDIR or /tmp (UserTempFolder), with a
// trailing "/": created 0700 on first use and shared by every process of the
// user. Raises EOSError when it cannot be created, or when it or a folder on
// its way fails the checks of the user's own folders (user_folders.h).
std::string TempFolder();

// Creates a file that did not exist (O_EXCL, links not followed, 0600,
// close-on-exec); Access is O_RDONLY, O_WRONLY or O_RDWR. Returns the
// descriptor or -1 with errno set. Path is a system (UTF-8) path.
int CreateNewPrivateFile(const std::string& Path, int Access);

// Random letters and digits from the system's random source.
std::string RandomNameSuffix(int Length);
