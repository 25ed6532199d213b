// The launcher of the window-system tests (scripts/with-xvfb) on a machine
// without Xvfb or xauth: the case skips (77) naming what is missing, whether
// it is run alone through a filter, as ctest runs it, or as a whole program,
// as a developer runs it by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace {

class WithXvfb : public TempDirTest {};

TEST_F(WithXvfb, WithoutXvfbOrXauthTheCaseSkipsNamingWhatIsMissing) {
  // PATH holds only this folder: empty, then with a stand-in Xvfb (never run).
  const std::string bin = Path("bin");
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  const std::string reason = " is not installed (scripts/install-deps installs it)\n";
  for (const char* missing : {"Xvfb", "xauth"}) {
    if (std::string(missing) == "xauth") {
      std::ofstream(bin + "/Xvfb") << "#!/bin/sh\nexit 1\n";
      ASSERT_EQ(::chmod((bin + "/Xvfb").c_str(), 0700), 0);
    }
    struct Row {
      const char* args;
      std::string says;
    };
    for (const Row& row : {Row{"", "skipped: message_box_test: "},
                           Row{" --gtest_filter=MessageBoxes.Case", "skipped: message_box_test MessageBoxes.Case: "}}) {
      SCOPED_TRACE(std::string(missing) + " missing, arguments:" + row.args);
      const std::string out = Path("out"), err = Path("err");
      const std::string command = "PATH='" + bin + "' /bin/bash " ORV_SOURCE_DIR "/scripts/with-xvfb " + bin +
                                  "/message_box_test" + row.args + " >" + out + " 2>" + err;
      const int status = std::system(command.c_str());
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << status;
      EXPECT_EQ(Slurp(out), row.says + missing + reason);
      EXPECT_EQ(Slurp(err), "");
    }
  }
}

}  // namespace
