// Where the trace logs go: trace/ beside the host program; for a program run
// as itself, the folder ORV_TRACE_DIR names when it names one (the tests keep
// the logs of the programs they run there, never beside the build's own).
#include <gtest/gtest.h>

#include <filesystem>

#include "server/common/base/orvLog.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"
#include "testing/trace_mutexes.h"

namespace fs = std::filesystem;

namespace {

class TraceFolderOf : public ::testing::Test {
protected:
  void TearDown() override {
    DoneTraceLogs();
    RemoveTraceMutexes();
  }
  // The folder the logs go to with the environment as the case set it, and
  // whether a line written lands there.
  std::string Folder() {
    DoneTraceLogs();
    InitTraceLogs();
    WriteLog(0, "where", "PASTA");
    const std::string folder = TraceFolder();
    bool found = false;
    for (const auto& f : fs::directory_iterator(folder)) found |= f.path().filename().string().find("PASTA") != std::string::npos;
    EXPECT_TRUE(found) << "no line in " << folder;
    return folder;
  }
  std::string Dir(const char* name) const { return (fs::path(dir_.Path()) / name).string(); }
  TTempFolder dir_{"orv_trace_folder_"};
  TScopedEnv env_;
};

TEST_F(TraceFolderOf, AProgramRunAsItselfIsTheFolderOrvTraceDirNames) {
  env_.Set("ORV_HOST_PROGRAM", nullptr);
  env_.Set("ORV_TRACE_DIR", Dir("logs"));
  EXPECT_EQ(Folder(), Dir("logs") + "/");
}

TEST_F(TraceFolderOf, AHostProgramIsTraceBesideIt) {
  env_.Set("ORV_HOST_PROGRAM", Dir("appsrv.exe"));
  env_.Set("ORV_TRACE_DIR", Dir("logs"));
  EXPECT_EQ(Folder(), Dir("trace") + "/");
}

}  // namespace
