#pragma once
// Where an account's named objects (named mutexes, transient mutexes, shared
// memory) live, and what an object's file there is called: one place for both.
//
// The place follows from the account alone, never from the session, so that
// every process of the account on a machine shares it for as long as they run
// whatever its XDG_RUNTIME_DIR, HOME, current folder or logins say:
//   1. "orv-objects-<host name>" in the cache folder of the home the password
//      database gives (".cache"; a home may serve several machines);
//   2. else "objects" in the private temporary folder /tmp/orv-<uid>. A
//      process of an account that has a home, whose folder there is refused
//      (it holds what the program did not write, say), says so once on
//      stderr with what in it is not the program's: a process with a /tmp of
//      its own (a service) no longer shares its objects with the others.
// The runtime folder of a session (/run/user/<uid>) is never used: it comes
// with the first login and goes with the last. An absolute ORV_OBJECTS_DIR
// names a folder to keep them in instead (tests give each run its own): they
// go in "orv-objects" inside it, a folder of their own, so whatever else that
// folder holds is never touched. Each folder is made 0700 when missing and
// used only while it is the account's own and closed to everyone else: no
// other account can make a name there.
//
// The place is chosen once per process, at its first named object, and kept
// (a forked child, or a process that changes its euid or ORV_OBJECTS_DIR, as
// tests do, chooses again); so is the decision that there is none, in which
// case objects are kept within the process and the reason goes to stderr once.
//
// A folder is the program's own once it carries kObjectsMarkFile: one made
// here gets it at once; one without it (an earlier release made it, or the
// user) is given it only when everything in it is what the program or its
// earlier release writes there: its own marks and lock, files being made, and
// objects of the program's names and sizes (kProgramObjects). One holding
// anything else is refused with the reason, and nothing in it is touched. The folder also carries the boot it was last
// tidied in (kObjectsBootFile). The first process of another boot, or of a
// folder without that mark, removes under a lock every object file no live
// process holds: each process holding or mapping an object keeps a shared
// flock on its file, and a file is removed only when an exclusive flock and a
// write lease (given only to a file's sole opener, so a holder that takes no
// flock, such as an earlier release, counts too) can be had. A mutex held when
// the machine stopped hard is therefore free at the next boot, and memory
// written before is not read as live; a process that cannot read the boot
// (/proc/sys hidden) removes nothing. A tidy that cannot be done whole (no
// descriptor left to list the folder) is not marked done: the folder is not
// used, and the reason is given.
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/unique_fd.h"

// The file in the folder that names the boot it was last tidied in.
inline constexpr char kObjectsBootFile[] = ".boot";
// The file that marks a folder as the program's own folder of named objects.
inline constexpr char kObjectsMarkFile[] = ".orv-objects";

// The objects the program makes, by which a folder that lacks the mark is
// known as one an earlier release made: the start of their names (or the
// whole name) and the size of their files. Their users take the names from
// here, so a new object cannot go unrecognised.
inline constexpr char kTraceMutexPrefix[] = "ORV_LOG_MUTEX_";
inline constexpr char kLocatorMutexName[] = "ORV_SERVER_LOCATOR_LOCK";
inline constexpr char kPictureLockPrefix[] = "orv-imageload-";
inline constexpr char kUpdaterLockPrefix[] = "DMUPD_";
// The updater's lock of a batch of dependencies, one of its locks.
inline constexpr char kUpdaterDepsLockName[] = "DMUPD_DEPS";
static_assert(std::string_view(kUpdaterDepsLockName).starts_with(kUpdaterLockPrefix));
inline constexpr char kProcessInfoPrefix[] = "QUINTARIS_GLOBAL_PROCESS_INFO_";
// A named mutex's object (a robust process-shared mutex and its ready word).
inline constexpr size_t kNamedMutexObjectSize = 48;
// The published process information.
inline constexpr size_t kProcessInfoObjectSize = 8196;
struct TProgramObject {
  const char* Name;
  bool Prefix;  // Name starts the object's name, else it is the whole name
  size_t Size;
};
inline constexpr TProgramObject kProgramObjects[] = {
    {kTraceMutexPrefix, true, kNamedMutexObjectSize},  {kLocatorMutexName, false, kNamedMutexObjectSize},
    {kPictureLockPrefix, true, kNamedMutexObjectSize}, {kUpdaterLockPrefix, true, 0},  // transient mutexes
    {kProcessInfoPrefix, true, kProcessInfoObjectSize},
};

// The file name of the named object `name` (a Windows-style object name):
// characters other than letters, digits, "_", "-" and "." become "_", and it
// is cut at 250 characters.
std::string NamedObjectName(const std::string& name);

// The open folder of this process's named objects.
struct TObjectFolder {
  TUniqueFd Dir;
  std::string Path;
  dev_t Device = 0;
  ino_t Inode = 0;
};

// The folder of this process's named objects, chosen as the header says;
// nullptr when it has none (another account made its name first, say; Why,
// when given, says why): the work goes on with objects kept within this
// process, which no other process shares.
std::shared_ptr<const TObjectFolder> NamedObjectsFolder(std::string* Why = nullptr);

// Where the named object `Name` is: its folder (kept open while the place
// lives), its file name there and its path (for messages).
struct TNamedObjectPlace {
  std::shared_ptr<const TObjectFolder> Folder;
  std::string File;
  std::string Path;
  int Dir() const { return Folder->Dir.Get(); }
};
TNamedObjectPlace NamedObjectPlaceIn(std::shared_ptr<const TObjectFolder> Folder, const std::string& Name);
// The same in this process's folder; raises EOSError saying why when it has none.
TNamedObjectPlace NamedObjectPlace(const std::string& Name);
std::string NamedObjectPath(const std::string& Name);
