// The desktop with a settings hive another user planted: a named pipe in the
// hive's place holds the program up nowhere.
#include <sys/stat.h>

#include <future>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/fifo_watch.h"
#include "testing/scoped_env.h"

namespace {

using PlantedHive = TempDirTest;

// The client plug-in reads its settings as it loads, and the desktop its own
// as it opens the screen: each finds the hive refused and goes on with the
// defaults, saying why on stderr. The screen is drawn and the program ends.
TEST_F(PlantedHive, APipeAsTheHiveHoldsTheDesktopNowhere) {
  const std::string hive = Path("planted");
  ASSERT_EQ(::mkdir(hive.c_str(), 0700), 0);
  const std::string fifo = hive + "/HKEY_CURRENT_USER";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TScopedEnv env;
  env.Set("ORV_REGISTRY_DIR", hive);
  const QString png = QString::fromStdString(Path("screen.png"));
  auto run = std::async(std::launch::async, [&] {
    return RunProgram("desktop", {"--screenshot", png, "_blank,TestModule.TestScreen&A=1"});
  });
  EXPECT_FALSE(OpenedFifoWhileWaiting(run, fifo)) << "the desktop opened the pipe and waited for a writer";
  const TRun r = run.get();
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("The settings in " + fifo + " are not used: it is not a regular file"), std::string::npos)
      << r.err;
}

}  // namespace
