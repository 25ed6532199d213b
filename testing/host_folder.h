#pragma once
// A host program's folder for a test that acts as one of the build's
// programs (ORV_HOST_PROGRAM): each file of the build's programs' folder is
// linked there, so the test finds their libraries, modules and definition
// files, while what a host program writes beside itself (its trace/) stays
// out of the build's programs' folder.
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "server/common/base/orvLog.h"
#include "testing/trace_mutexes.h"

// Links in Folder (made when missing) each file of Bin but those named in
// Without, keeping a link already there; the path of a pretend host program
// named Program in Folder.
inline std::string LinkHostFolder(const std::string& Bin, const std::string& Folder, const std::string& Program,
                                  const std::set<std::string>& Without = {}) {
  namespace fs = std::filesystem;
  fs::create_directories(Folder);
  for (const auto& entry : fs::directory_iterator(Bin)) {
    const std::string name = entry.path().filename().string();
    // Files only: a folder there (the trace/ of a program run by hand) is not of the installation.
    if (!entry.is_regular_file() || Without.count(name)) continue;
    const fs::path link = fs::path(Folder) / name;
    std::error_code ec;
    fs::create_symlink(entry.path(), link, ec);
    if (ec && ec != std::errc::file_exists) throw fs::filesystem_error("link", entry.path(), link, ec);
  }
  return Folder + "/" + Program;
}

// A pretend host program in one folder for all the tests of the build
// (test-host beside Bin; test_trace_setup empties its trace/ before the
// tests), for a test program that loads a library keeping the folder it was
// first loaded from for the life of the process (yostrel.so finds its modules
// beside itself, a plug-in traces beside the host program it was loaded
// with): a folder of one test's own would go from under the tests after it.
inline std::string SharedHostProgram(const std::string& Bin, const std::string& Program) {
  return LinkHostFolder(Bin, (std::filesystem::path(Bin).parent_path() / "test-host").string(), Program);
}

// A test's pretend host program in a folder of its own (LinkHostFolder), for
// as long as this lives: ORV_HOST_PROGRAM names it, and the trace logs start
// afresh beside it and end with it (a trace state made before keeps writing
// into the folder it was made for, for the life of the process).
class THostProgram {
public:
  THostProgram(const std::string& Bin, const std::string& Folder, const std::string& Program,
               const std::set<std::string>& Without = {}) {
    setenv("ORV_HOST_PROGRAM", LinkHostFolder(Bin, Folder, Program, Without).c_str(), 1);
    DoneTraceLogs();
  }
  ~THostProgram() {
    DoneTraceLogs();
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
  }
  THostProgram(const THostProgram&) = delete;
  THostProgram& operator=(const THostProgram&) = delete;
};
