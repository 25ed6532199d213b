#pragma once
// The current user's registry hive as a private file store: one file of keys
// (names like "SOFTWARE\KESTRAN\BRAQ\NSULIB") holding text values, in a folder
// only the user can enter (0700, the file 0600). Key and value names match
// without regard to case. The folder is $ORV_REGISTRY_DIR when it is absolute,
// else "orv-registry" in the user's configuration folder (UserConfigFolder).
//
// The hive and its folders pass the checks of the user's own files
// (user_folders.h): a hive another user could have put in place or change, or
// that is no regular file of the user's, is never used (others may read it: it
// holds no secret). Reading it, it is then empty (every setting at its
// default: programs read settings as they start) and the reason is said once
// on stderr and kept for the user (RefusedForUser); changing it (creating a
// key included) raises Exception telling the user why.
#include <string>
#include <string_view>
#include <vector>

class TRegistry {
public:
  // Opens a key of the current user's hive; with `can_create` a missing key is
  // created (and stored), raising when it cannot be. False when the key is
  // missing (and not to be created).
  bool OpenKey(std::string_view key, bool can_create);
  void CloseKey() { key_.clear(); }
  bool KeyExists(std::string_view key) const;
  bool ValueExists(std::string_view name) const;
  // Empty text when the value is missing.
  std::string ReadString(std::string_view name) const;
  // Raises Exception when the hive cannot be written.
  void WriteString(std::string_view name, std::string_view value);
  // Names of the open key's values, in name order (case ignored).
  std::vector<std::string> GetValueNames() const;
  // False when the value was not there.
  bool DeleteValue(std::string_view name);
  // Names of the open key's direct subkeys, in name order (case ignored).
  std::vector<std::string> GetKeyNames() const;
  // Removes a subkey of the open key with its values and subkeys; false when
  // it was not there.
  bool DeleteKey(std::string_view name);
  const std::string& CurrentPath() const { return key_; }

  // The folder and file of the hive; empty when the account has no home.
  static std::string HiveFolder();
  static std::string HiveFile();
  // Why the hive was not used at its last read; empty when it was (or when
  // there was none).
  static std::string Refused();
  // The same for the user, in Portuguese: which file, why, and what follows.
  static std::string RefusedForUser();

private:
  std::string key_;
};
