/*
 * Exercises the module start-up and shutdown sequence, the chain of library synchronizers and the
 * shared monitor that does nothing. The start-up tests lay out files in the fixture's folder, pass
 * small named callbacks to StartLibraryModules, and then look at process-wide state such as
 * SharedMon() and TLibrarySynchronizer::Current(). Both end with StopLibraryModules, because the
 * synchronizer test expects to finish with no current synchronizer. That test plays the main
 * thread itself and pumps messages while a worker waits in Synchronize.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/rtl/exception.h"
#include "server/common/base/host_bindings.h"
#include "server/common/base/library_synchronizer.h"
#include "server/common/base/nsuutil.h"
#include "server/common/base/orvModules.h"
#include "server/common/support/named_object_security.h"
#include "server/common/support/procctrl.h"
#include "server/common/support/shared_monitor.h"
#include "testing/temp_dir.h"

namespace {
// Pumps the calling thread's messages until `done` or about five seconds.
void PumpUntil(const std::atomic<bool>& done) {
  for (int i = 0; i < 5000 && !done; ++i) {
    // A worker's Synchronize call runs on this thread, so sleeping without processing messages
    // would leave the worker waiting.
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

using StartUp = HostFolderTest;
}  // namespace

TEST_F(StartUp, FrameworkModulesStartInOrderAndStopInReverse) {
  mkdir(Path("appmap").c_str(), 0700);
  std::ofstream(Path("appmap/STANDARD_WIN32")) << "";
  std::ofstream(Path("orvserver.ini")) << "[NSULIB]\nRangeStart=7\nRangeEnd=9\n";
  std::vector<std::string> order;
  // A lambda without captures cannot use the local vector but can use a static, so the callbacks
  // reach the vector through this pointer.
  static std::vector<std::string>* log = &order;
  StartLibraryModules({{"first", [] { log->push_back("start first"); }, [] { log->push_back("stop first"); }},
                       {"second", [] { log->push_back("start second"); }, [] { log->push_back("stop second"); }}});
  StartLibraryModules({{"again", [] { log->push_back("start again"); }, nullptr}});  // once per load

  // "start again" is absent, which shows that the second call ran none of its modules.
  EXPECT_EQ(order, (std::vector<std::string>{"start first", "start second"}));
  ASSERT_TRUE(SharedMon());
  EXPECT_EQ(SharedMon()->RegisterCounter("ORVSTREAM.USEDBUFFERS"), -1);  // the inert monitor
  EXPECT_NE(WM_KXTERMINATETASK(), 0u);
  EXPECT_NE(NamedObjectSecurity(), nullptr);
  EXPECT_EQ(NsuRanges().First, 7);
  EXPECT_EQ(DefaultDataFormName(), "standard.tdataedit");
  EXPECT_NE(TLibrarySynchronizer::Current(), nullptr);  // a test program's name does not end in .exe
  EXPECT_EQ(BrokerBridge().GetContext, nullptr);        // no bridge beside the host program: still running
  EXPECT_EQ(MemoryGroupEntries().PushAllocationGroup, nullptr);

  StopLibraryModules();
  EXPECT_EQ(order, (std::vector<std::string>{"start first", "start second", "stop second", "stop first"}));
  EXPECT_FALSE(SharedMon());
  EXPECT_EQ(NamedObjectSecurity(), nullptr);
  EXPECT_EQ(TLibrarySynchronizer::Current(), nullptr);
}

TEST_F(StartUp, FailedModuleIsLoggedWithItsErrorAndTheOthersStart) {
  bool later = false;
  static bool* started = &later;
  // The flag is set only if start-up goes on to the next module after the exception.
  StartLibraryModules({{"broken", [] { throw Exception("no settings file"); }, nullptr},
                       {"later", [] { *started = true; }, nullptr}});
  StopLibraryModules();
  EXPECT_TRUE(later);
  std::string logged;
  // All files of the trace folder are joined, so the check does not depend on a log file's name.
  for (const auto& f : std::filesystem::directory_iterator(Path("trace"))) logged += Slurp(f.path());
  EXPECT_NE(logged.find("Module start-up failed: broken: no settings file"), std::string::npos) << logged;
}

TEST(LibrarySynchronizer, ChainsAndRestoresAndRunsCallsOnTheLoadingThread) {
  SetMainThreadId(std::this_thread::get_id());
  TWakeMainThread original = WakeMainThread();
  {
    TLibrarySynchronizer a;
    TWakeMainThread wake = WakeMainThread();
    EXPECT_NE(wake, original);
    {
      // Nested so that b goes first: the checks after this block need a to be current again with
      // its own wake hook.
      TLibrarySynchronizer b;
      EXPECT_EQ(TLibrarySynchronizer::Current(), &b);
      EXPECT_EQ(b.Previous(), &a);

      std::atomic<bool> done{false};
      std::thread::id ran_on;
      bool raised = false;
      std::thread worker([&] {
        Synchronize([&] { ran_on = std::this_thread::get_id(); });
        try {
          // The exception is raised on the loading thread and has to reach the waiting worker with
          // its message intact.
          Synchronize([] { throw Exception("x"); });
        } catch (const Exception& e) {
          raised = e.Message() == "x";
        }
        done = true;
      });
      PumpUntil(done);
      worker.join();
      EXPECT_EQ(ran_on, std::this_thread::get_id());
      EXPECT_TRUE(raised);
    }
    EXPECT_EQ(TLibrarySynchronizer::Current(), &a);
    EXPECT_EQ(WakeMainThread(), wake);
  }
  EXPECT_EQ(TLibrarySynchronizer::Current(), nullptr);
  EXPECT_EQ(WakeMainThread(), original);
}

TEST(SharedMonitor, InertOperations) {
  ComPtr<ISharedMon> m(new TVoidSharedMon);
  EXPECT_EQ(m->RegisterCounter("ORVSTREAM.TOTALBUFFERS"), -1);
  m->SetCounter(-1, 5);
  m->IncrementCounter(-1);
  m->DecrementCounter(-1);
  // Starts out non-empty, so that an empty result proves GetText cleared it.
  std::string text = "old";
  m->GetText(1, 2, text);
  EXPECT_EQ(text, "");
  ComPtr<IInterface> obj(static_cast<IInterface*>(m.get()));
  m->GetObject(1, obj);
  EXPECT_FALSE(obj);
  EXPECT_TRUE(Supports<ISharedMon>(m));
}
