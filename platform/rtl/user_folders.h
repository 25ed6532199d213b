#pragma once
// The current user's own folders and files: where the settings hive, the
// server credential, fetched definition files and temporary files are kept,
// and the checks that keep another local user from putting theirs in place.
//
// A folder on the way to one, from the root down, must not belong to another
// user (root's are trusted: root can change any folder anyway) and must not
// let others write in it, unless it is sticky (as /tmp is: there an entry is
// moved or removed only by its owner, and the next folder's check sees to
// that). A file must be a regular file of this user's that no one else may
// write; a secret (the server's credential) that no one else may read either.
// It is opened without waiting, so a pipe or device put in its place holds no
// one. What fails a check is refused with the reason.
//
// Writing by the user's own group is writing by the user: a group whose only
// possible member is the user (as systems that give each user a group of their
// own make it, with a umask of 002). A group with another listed member, or
// that is another account's primary group, is others.
//
// Paths are system paths (UTF-8), as the environment and the password
// database give them.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/rtl/unique_fd.h"

// The account's home folder as the password database gives it (absolute),
// whatever the environment says; empty when it gives none.
std::string AccountHomeFolder();
// $HOME when absolute, else AccountHomeFolder() (never a shared folder such
// as /tmp); empty when neither gives one.
std::string UserHomeFolder();
// $XDG_CONFIG_HOME when absolute (a relative one is ignored, as its standard
// says), else the home's ".config"; empty without a home.
std::string UserConfigFolder();
// $XDG_CACHE_HOME when absolute, else the home's ".cache"; empty without a home.
std::string UserCacheFolder();
// "orv-<user id>" under $TMPDIR when absolute, else under /tmp.
std::string UserTempFolder();

// How OpenUserFolder treats the folder.
enum : unsigned {
  kMakeFolders = 1,    // missing folders on the way are made, each 0700
  kPrivateFolder = 2,  // the folder itself must be this user's and closed to everyone else
  kNotALink = 4,       // the folder itself must not be a link (the folders on its way may be)
};

// Opens Folder (relative: from the current folder) after checking every
// folder from the root down. Links on the way are resolved first and their
// targets checked; none is followed after that. Returns the open folder, or
// an invalid descriptor with the reason in Why; Missing (when given) tells a
// folder that does not exist (and was not to be made) from a refused one.
TUniqueFd OpenUserFolder(const std::string& Folder, unsigned How, std::string& Why, bool* Missing = nullptr);

// What a file holds, for who else may read it.
enum class TUserFileKind {
  Secret,    // no one else may read it (0600)
  Settings,  // others may read it, as a file made under the usual umask (0644)
};

// Why a file, by its status, is not this user's own regular file closed to
// everyone else (a secret: no one else may read or write it) or that no one
// else may write (settings); empty when it is. The one check of the user's
// own files, for every file of theirs the system opens.
std::string UserFileProblem(const struct stat& St, TUserFileKind Kind);

// Opens Name (a name inside Dir, an open folder) for reading when it is a
// regular file of this user's that no one else may write (nor read, for a
// secret): looked at before it is opened, opened without waiting and without
// following a link, then looked at again. Seen (when given) receives its status.
TUniqueFd OpenUserFile(int Dir, const std::string& Name, TUserFileKind Kind, std::string& Why, bool* Missing = nullptr,
                       struct stat* Seen = nullptr);

// The folder and the name of the file File names (relative: from the current
// folder); false with Why when it names no file.
bool SplitUserFile(const std::string& File, std::string& Folder, std::string& Name, std::string& Why);

enum class TUserFileRead { Read, Missing, Refused };
// The whole of File when it and its folders pass the checks above and it
// holds at most MaxBytes; Why says why not.
TUserFileRead ReadUserFile(const std::string& File, TUserFileKind Kind, size_t MaxBytes, std::string& Text,
                           std::string& Why, struct stat* Seen = nullptr);

// A reason these functions gave (Why), in Portuguese for the user (Windows-1252).
std::string UserFileReasonForUser(const std::string& Why);

// What the group and password databases say of a group: every entry of its
// number, not only the first. What the databases say is read once and kept
// for the process; they are read again when one of their files (/etc/group,
// /etc/passwd, /etc/nsswitch.conf) is another file or has changed since.
struct TGroupAccounts {
  bool Found = false;          // the group is in the group database
  std::vector<uid_t> Members;  // the members every entry lists; a name no account has, or a
                               // database not read to its end, is (uid_t)-1
  std::vector<uid_t> Primary;  // the accounts whose primary group it is
};
TGroupAccounts AccountsOfGroup(gid_t Group);
// Whether the group is User's own: User is in it (listed or by primary group)
// and no one else is.
bool IsUsersOwnGroup(const TGroupAccounts& Group, uid_t User);
