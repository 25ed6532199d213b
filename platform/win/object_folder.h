#pragma once
// Where an account's named objects (named mutexes, transient mutexes, shared
// memory) live, and what an object's file there is called: one place for both.
//
// The folder follows from the account alone, never from the environment, so
// that every process of the account on a machine shares it whatever its
// XDG_RUNTIME_DIR, HOME or current folder say:
//   1. "orv-objects" in the runtime folder the system made for the uid
//      (/run/user/<uid>, a real folder of the uid's own, 0700);
//   2. else "orv-objects-<host name>" in the cache folder of the home the
//      password database gives (".cache"; a home may serve several machines);
//   3. else "objects" in the private temporary folder /tmp/orv-<uid>.
// An absolute ORV_OBJECTS_DIR names the folder itself instead (tests give
// each run its own). Each is made 0700 when missing and used only while it is
// the account's own and closed to everyone else: no other account can make a
// name there.
//
// The folder carries the boot it was made in (kObjectsBootFile). The first
// process of another boot empties it under a lock that dies with its holder,
// so no object outlives the boot that made it: a mutex held when the machine
// stopped hard is free, and memory written before the stop is not read as live.
#include <string>

#include "platform/rtl/unique_fd.h"

// The file in the folder that names the boot its objects were made in.
inline constexpr char kObjectsBootFile[] = ".boot";

// The file name of the named object `name` (a Windows-style object name):
// characters other than letters, digits, "_", "-" and "." become "_", and it
// is cut at 250 characters.
std::string NamedObjectName(const std::string& name);

// The account's folder of named objects, open and of this boot, its path in
// Path; an invalid descriptor with the reason in Why when no such place can
// be had.
TUniqueFd FindNamedObjectsFolder(std::string& Path, std::string& Why);
// The same, raising EOSError saying why when it cannot be had.
TUniqueFd OpenNamedObjectsFolder(std::string* Path = nullptr);

// Where the named object `Name` is: its open folder, its file name there and
// its path (for messages). Raises as OpenNamedObjectsFolder.
struct TNamedObjectPlace {
  TUniqueFd Dir;
  std::string File;
  std::string Path;
};
TNamedObjectPlace NamedObjectPlace(const std::string& Name);
std::string NamedObjectPath(const std::string& Name);

// True when no folder of named objects can be had (another account made its
// name first, say): the work goes on with objects kept within this process,
// which no other process shares. The first time, the reason goes to stderr.
bool ObjectsKeptWithinProcess();
