#pragma once
// The account's named objects (files in its folder of named objects) whose
// names start with a given name, for tests that look for what is left or
// remove what outlives them.
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win/object_folder.h"

// The paths of the objects whose names start with the object name Prefix.
inline std::vector<std::string> NamedObjectsStartingWith(const std::string& Prefix) {
  std::vector<std::string> paths;
  const auto place = NamedObjectsFolder();
  if (!place) return paths;
  const std::string& folder = place->Path;
  const std::string prefix = NamedObjectName(Prefix);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return paths;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) paths.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  return paths;
}

inline void RemoveNamedObjectsStartingWith(const std::string& Prefix) {
  for (const std::string& path : NamedObjectsStartingWith(Prefix)) ::unlink(path.c_str());
}
