// Where an account's named objects live: one folder for every process of the
// account whatever its environment, emptied by the first process of another
// boot, and, where no private place can be had, objects kept within the
// process while the work goes on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"
#include "platform/win/transient_mutex.h"
#include "testing/account_objects.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {
std::string UniqueName(const std::string& tag) { return "ORV_TEST_FOLDER_" + tag + "_" + std::to_string(::getpid()); }

// Writes over the named mutex object at Path the state a hard stop leaves: its
// mutex locked by a thread that no longer exists, with no mark that its holder
// died (the system marks that only for a holder that ends while it runs).
void LeaveLockedByAThreadThatIsGone(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << Path;
  void* p = ::mmap(nullptr, sizeof(TMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(p, MAP_FAILED);
  std::thread([p] {
    // Locked where the system does not follow it, then copied: as if the
    // machine stopped while this thread held the object's mutex.
    TMutexObject elsewhere{};
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&elsewhere.Mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
    ::pthread_mutex_lock(&elsewhere.Mutex);
    std::memcpy(&static_cast<TMutexObject*>(p)->Mutex, &elsewhere.Mutex, sizeof elsewhere.Mutex);
    ::pthread_mutex_unlock(&elsewhere.Mutex);
  }).join();
  ::munmap(p, sizeof(TMutexObject));
}
}  // namespace

// A named mutex held when the machine stopped hard, and shared memory written
// before, are objects of another boot: the first process after the stop
// takes the mutex at once, and finds the memory made anew.
TEST(ObjectFolder, AnObjectOfAnotherBootIsMadeAnew) {
  const TTempFolder temp("orv_objects_");
  TScopedEnv env;
  env.Set("ORV_OBJECTS_DIR", temp.Path("objects"));
  const std::string mutex_name = UniqueName("stopped"), memory_name = UniqueName("memory");
  const char written[] = "written before the stop";
  {
    TNamedMutex made(mutex_name);
    TSharedMemory memory(memory_name, 4096);
    std::memcpy(memory.Data(), written, sizeof written);
  }
  LeaveLockedByAThreadThatIsGone(NamedObjectPath(mutex_name));
  {
    TNamedMutex held(mutex_name);
    ASSERT_FALSE(held.TryAcquire(0)) << "the state written is not that of a held mutex";
  }
  // The machine starts again: the folder names the boot before.
  std::string folder;
  OpenNamedObjectsFolder(&folder);
  std::ofstream(folder + "/" + kObjectsBootFile, std::ios::trunc) << "a boot before this one\n";

  TNamedMutex mutex(mutex_name);
  EXPECT_TRUE(mutex.TryAcquire(0)) << "a mutex of another boot is still held";
  mutex.Release();
  TSharedMemory memory(memory_name, 4096);
  EXPECT_TRUE(memory.Created());
  EXPECT_NE(std::memcmp(memory.Data(), written, sizeof written), 0) << "memory of another boot read as live";
}

// Every process of one account shares its named objects, whatever its
// environment says: one holding a named mutex and a transient mutex (in a
// shell: XDG_RUNTIME_DIR set, HOME its own) keeps out another of the account
// (a service, a cron job) whose environment differs. Both use the runtime
// folder the system made for the uid, and without one the cache folder of the
// home the password database gives.
TEST(ObjectFolder, EveryProcessOfTheAccountSharesItsObjectsWhateverItsEnvironment) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as an account with a home of the test's needs root";
  const TTempFolder temp("orv_objects_");
  const std::string home = temp.Path("home"), runtime = temp.Path("runtime"), other_runtime = temp.Path("other");
  const std::string run_user = temp.Path("run-user"), system_runtime = run_user + "/" + std::to_string(kServiceAccount);
  ASSERT_EQ(::mkdir(run_user.c_str(), 0755), 0);
  for (const std::string& folder : {home, runtime, other_runtime, system_runtime}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kServiceAccount, kServiceAccount), 0);
  }
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string name = UniqueName("shared");
  const struct {
    const char* what;
    std::map<std::string, std::string> vars;
    std::string cwd;
  } environments[] = {
      {"no XDG_RUNTIME_DIR", {}, ""},
      {"another XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", other_runtime}}, ""},
      {"HOME another folder, another XDG_CACHE_HOME", {{"HOME", "/"}, {"XDG_CACHE_HOME", other_runtime}}, ""},
      {"another working folder", {}, "/"},
  };
  for (const bool system_made : {false, true}) {
    SCOPED_TRACE(system_made ? "the system made /run/user/<uid>" : "no /run/user/<uid>");
    const std::string bound = system_made ? run_user : std::string();
    // Each process says where the object is, and whether it took both locks.
    const auto take = [&](const std::map<std::string, std::string>& vars, const std::string& cwd) {
      if (std::string why = BecomeServiceAccount(kServiceAccount, home, temp.Path(), bound); !why.empty()) return why;
      for (const auto& [var, value] : vars) ::setenv(var.c_str(), value.c_str(), 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) return std::string("cannot enter ") + cwd;
      try {
        const bool mutex = (new TNamedMutex(name))->TryAcquire(0);
        const bool transient = (new TTransientMutex(name))->TryAcquire(0);
        return NamedObjectPath(name) + (mutex ? " mutex taken" : " mutex kept out") +
               (transient ? ", lock taken" : ", lock kept out");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    const std::string path = (system_made ? "/run/user/" + std::to_string(kServiceAccount) + "/orv-objects/"
                                          : home + "/.cache/orv-objects-" + host + "/") +
                             NamedObjectName(name);
    TAccountProcess shell(::geteuid(), [&] { return take({{"XDG_RUNTIME_DIR", runtime}, {"HOME", home}}, ""); });
    std::string said;
    ASSERT_TRUE(shell.Said(said));
    ASSERT_EQ(said, path + " mutex taken, lock taken");
    for (const auto& c : environments) {
      SCOPED_TRACE(c.what);
      TAccountProcess service(::geteuid(), [&] { return take(c.vars, c.cwd); });
      ASSERT_TRUE(service.Said(said));
      EXPECT_EQ(said, path + " mutex kept out, lock kept out");
    }
  }
}

// Where no folder private to the account can be had, named mutexes and
// transient mutexes keep out the other threads of the process, the work goes
// on, and the reason is told once.
TEST(ObjectFolder, WithoutAPrivatePlaceLocksHoldWithinTheProcess) {
  const TTempFolder temp("orv_objects_");
  const std::string open = temp.Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  TScopedEnv env;
  env.Set("ORV_OBJECTS_DIR", open);
  const std::string name = UniqueName("within");
  testing::internal::CaptureStderr();
  TNamedMutex mutex(name), same(name);
  TTransientMutex lock(name), same_lock(name);
  ASSERT_TRUE(mutex.TryAcquire(0));
  ASSERT_TRUE(lock.TryAcquire(0));
  bool mutex_kept_out = false, lock_kept_out = false;
  std::thread([&] {
    mutex_kept_out = !same.TryAcquire(0);
    lock_kept_out = !same_lock.TryAcquire(0);
  }).join();
  EXPECT_TRUE(mutex_kept_out);
  EXPECT_TRUE(lock_kept_out);
  mutex.Release();
  lock.Release();
  std::thread([&] {
    EXPECT_TRUE(same.TryAcquire(0));
    same.Release();
    EXPECT_TRUE(same_lock.TryAcquire(0));
    same_lock.Release();
  }).join();
  const std::string told = testing::internal::GetCapturedStderr();
  const std::string said = "Named objects are kept within this process";
  EXPECT_NE(told.find(said), std::string::npos) << told;
  EXPECT_EQ(told.find(said), told.rfind(said)) << "told more than once: " << told;
  EXPECT_NE(told.find(open), std::string::npos) << "the reason names the folder: " << told;
  struct stat st {};
  EXPECT_NE(::stat((open + "/" + NamedObjectName(name)).c_str(), &st), 0) << "an object made in a folder open to others";
}
