// Where an account's named objects live: one folder for every process of the
// account whatever its environment or logins, the program's own, tidied by the
// first process of another boot without ever removing what it did not make or
// what a live process holds; and, where no private place can be had, objects
// kept within the process while the work goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "platform/win/shared_memory.h"
#include "platform/win/transient_mutex.h"
#include "testing/account_objects.h"
#include "testing/open_elsewhere.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {
std::string UniqueName(const std::string& tag) { return "ORV_TEST_FOLDER_" + tag + "_" + std::to_string(::getpid()); }

constexpr size_t kMemorySize = 4096;
const char kWritten[] = "written by the holder";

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

// The named objects one process holds and another then tries: a named mutex
// (held), a transient mutex (held), shared memory (written), and a named
// mutex held the way an earlier release holds one (mapped and locked, with no
// flock on its file).
struct TObjects {
  std::string Mutex = UniqueName("mutex"), Lock = UniqueName("lock"), Memory = UniqueName("memory"),
              Earlier = UniqueName("earlier");

  // Takes them all and keeps them for the rest of the process; "held", or why not.
  std::string Hold() const {
    try {
      if (!(new TNamedMutex(Mutex))->TryAcquire(0)) return "the mutex was held already";
      if (!(new TTransientMutex(Lock))->TryAcquire(0)) return "the lock was held already";
      std::memcpy((new TSharedMemory(Memory, kMemorySize))->Data(), kWritten, sizeof kWritten);
      { TNamedMutex made(Earlier); }
      return HoldMutexObject(NamedObjectPath(Earlier));
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Tries them as a process of the account does; what it got of each.
  std::string Try() const {
    try {
      std::string said = TNamedMutex(Mutex).TryAcquire(0) ? "mutex taken" : "mutex kept out";
      said += TTransientMutex(Lock).TryAcquire(0) ? ", lock taken" : ", lock kept out";
      const TSharedMemory memory(Memory, kMemorySize);
      said += std::memcmp(memory.Data(), kWritten, sizeof kWritten) == 0 ? ", memory kept" : ", memory made anew";
      said +=
          TNamedMutex(Earlier).TryAcquire(0) ? ", earlier release's mutex taken" : ", earlier release's mutex kept out";
      return said;
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  static constexpr char kUntouched[] = "mutex kept out, lock kept out, memory kept, earlier release's mutex kept out";
};

// Answers Body run in a process of its own (this account; the objects of
// ORV_OBJECTS_DIR as the test set it), or why it gave no answer.
std::string InAnotherProcess(const std::function<std::string()>& Body) {
  TAccountProcess process(::geteuid(), Body);
  std::string said;
  return process.Said(said) ? said : "no answer";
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
  {
    TNamedMutex made(mutex_name);
    TSharedMemory memory(memory_name, kMemorySize);
    std::memcpy(memory.Data(), kWritten, sizeof kWritten);
  }
  LeaveLockedByAThreadThatIsGone(NamedObjectPath(mutex_name));
  {
    TNamedMutex held(mutex_name);
    ASSERT_FALSE(held.TryAcquire(0)) << "the state written is not that of a held mutex";
  }
  // The machine starts again: the folder names the boot before, and a process
  // of this boot opens them.
  std::ofstream(NamedObjectsFolder()->Path + "/" + kObjectsBootFile, std::ios::trunc) << "a boot before this one\n";
  EXPECT_EQ(InAnotherProcess([&] {
              TNamedMutex mutex(mutex_name);
              const TSharedMemory memory(memory_name, kMemorySize);
              return std::string(mutex.TryAcquire(0) ? "mutex taken" : "mutex of another boot still held") +
                     (memory.Created() && std::memcmp(memory.Data(), kWritten, sizeof kWritten) != 0
                          ? ", memory made anew"
                          : ", memory of another boot read as live");
            }),
            "mutex taken, memory made anew");
}

namespace {
// What an earlier release left in its folder (which carries no mark): its
// boot mark and lock, and the locator's named mutex, held by a process when
// the machine stopped hard. The folder is copied while the mutex is held (as
// the disk keeps it), the holder ends, and the copy is put back: its mutex
// is locked by a thread that is gone, with no mark that its holder died.
// Answers "" or why not.
std::string LeaveAnEarlierReleasesFolder(const std::string& Folder, const std::string& Boot) {
  if (::mkdir(Folder.c_str(), 0700) != 0) return Folder + ": " + std::strerror(errno);
  const std::string mutex = Folder + "/" + kLocatorMutexName;
  std::ofstream(Folder + "/" + kObjectsBootFile) << Boot << "\n";
  std::ofstream(Folder + "/.boot-lock").close();
  for (const char* file : {kObjectsBootFile, ".boot-lock"})
    if (::chmod((Folder + "/" + file).c_str(), 0600) != 0) return std::string(file) + ": " + std::strerror(errno);
  if (!MakeObject(mutex, ::geteuid(), 0600, sizeof(TMutexObject), true)) return "cannot make " + mutex;
  {
    TAccountProcess holder(::geteuid(), [&] { return HoldMutexObject(mutex); });
    std::string said;
    if (!holder.Said(said) || said != "held") return "the holder: " + said;
    std::error_code ec;
    std::filesystem::copy_file(mutex, mutex + ".copy", ec);
    if (ec) return "cannot copy the mutex: " + ec.message();
  }
  if (::rename((mutex + ".copy").c_str(), mutex.c_str()) != 0) return "cannot put the copy back";
  return {};
}
}  // namespace

// The first process of the next boot in a folder an earlier release made
// takes it over (it holds nothing but what the program writes), and tidies
// it at once: a mutex held when the machine stopped hard is free. The next
// boot is told by the folder's boot mark naming another, or, as root, by the
// machine's boot id itself read anew in a mount namespace of its own.
TEST(ObjectFolder, AMutexHeldAtAHardStopIsFreeAtTheNextBootInAnEarlierReleasesFolder) {
  const struct {
    const char* what;
    bool new_boot_id;  // else the mark names a boot before
  } cases[] = {
      {"the mark names a boot before", false},
      {"the machine's boot id is another", true},
  };
  const std::string before = "00000000-0000-4000-8000-000000000000";
  int ran = 0;
  for (const auto& c : cases) {
    if (c.new_boot_id && !CanActAsAnotherAccount()) continue;
    ++ran;
    SCOPED_TRACE(c.what);
    const TTempFolder temp("orv_objects_");
    ASSERT_EQ(::mkdir(temp.Path("objects").c_str(), 0700), 0);
    const std::string folder = temp.Path("objects") + "/orv-objects";
    ASSERT_EQ(LeaveAnEarlierReleasesFolder(folder, c.new_boot_id ? MachineBootId() : before), "");
    TScopedEnv env;
    env.Set("ORV_OBJECTS_DIR", temp.Path("objects"));
    EXPECT_EQ(InAnotherProcess([&] {
                if (c.new_boot_id)
                  if (std::string why = ShowBootId(temp.Path(), before); !why.empty()) return why;
                try {
                  TNamedMutex mutex(kLocatorMutexName);
                  return std::string(mutex.TryAcquire(0) ? "taken" : "held still");
                } catch (const std::exception& e) {
                  return std::string(e.what());
                }
              }),
              "taken");
    struct stat st {};
    EXPECT_EQ(::stat((folder + "/" + kObjectsMarkFile).c_str(), &st), 0) << "not taken over";
  }
  if (ran < int(std::size(cases))) GTEST_SKIP() << "another boot id needs root (a mount namespace); the rest passed";
}

// Whatever the boot mark says or whether the boot can be read, a process's
// housekeeping never frees what another live process holds: with the mark
// removed (a mark deleted, or a folder an earlier release used, which wrote
// none) or the boot id hidden (a sandbox that hides /proc/sys), the next
// processes find every object as its holder left it, also one held by an
// earlier release, which takes no flock.
TEST(ObjectFolder, HousekeepingNeverFreesAHeldObject) {
  const struct {
    const char* what;
    bool needs_root;
    bool mark_removed;
    bool boot_hidden;
  } cases[] = {
      {"the boot mark removed", false, true, false},
      {"the boot id hidden", true, false, true},
      {"the boot mark removed, the boot id hidden", true, true, true},
  };
  int ran = 0;
  for (const auto& c : cases) {
    if (c.needs_root && !CanActAsAnotherAccount()) continue;
    ++ran;
    SCOPED_TRACE(c.what);
    const TTempFolder temp("orv_objects_");
    TScopedEnv env;
    env.Set("ORV_OBJECTS_DIR", temp.Path("objects"));
    const TObjects objects;
    TAccountProcess holder(::geteuid(), [&] { return objects.Hold(); });
    std::string said;
    ASSERT_TRUE(holder.Said(said));
    ASSERT_EQ(said, "held");
    const std::string folder = NamedObjectsFolder()->Path;
    if (c.mark_removed) {
      ASSERT_EQ(::unlink((folder + "/" + kObjectsBootFile).c_str()), 0);
    }
    EXPECT_EQ(InAnotherProcess([&] {
                if (c.boot_hidden)
                  if (std::string why = HideBootId(temp.Path()); !why.empty()) return why;
                return objects.Try();
              }),
              TObjects::kUntouched);
    // And the ordinary process after it.
    EXPECT_EQ(InAnotherProcess([&] { return objects.Try(); }), TObjects::kUntouched);
  }
  if (ran < int(std::size(cases))) GTEST_SKIP() << "hiding the boot id needs root (a mount namespace); the rest passed";
}

// The housekeeping removes an unheld object under an exclusive flock. A
// process that opened the name just before, and waits for its shared flock
// meanwhile, finds once it has it that the file is no longer at its name,
// and opens the name again: the memory it writes is the object every later
// process opens. Where the housekeeping may ask for a lease, it sees the
// opener and removes nothing; with a handler for SIGURG set it asks for none
// (the signal could reach the handler), and this check is all that holds.
TEST(ObjectFolder, AnObjectRemovedAsItIsOpenedIsOpenedAgainByItsName) {
  const TTempFolder temp("orv_objects_");
  TScopedEnv env;
  env.Set("ORV_OBJECTS_DIR", temp.Path("objects"));
  const std::string name = UniqueName("removed");
  { const TSharedMemory made(name, kMemorySize); }
  const std::string path = NamedObjectPath(name);
  // The housekeeping's course where it asks for no lease: the file held
  // exclusively, then removed, then let go.
  const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat removed {};
  ASSERT_EQ(::fstat(held, &removed), 0);
  std::string said = "no answer";
  std::thread opener([&] {
    try {
      TSharedMemory memory(name, kMemorySize);
      std::memcpy(memory.Data(), kWritten, sizeof kWritten);
      said = memory.Created() ? "made anew" : "took the file removed";
    } catch (const std::exception& e) {
      said = e.what();
    }
  });
  // Once the opener has the file open (a descriptor of this process's on it
  // besides the housekeeping's), and waits for its flock.
  const bool staged = AwaitSeen([&] { return OpenElsewhereInProcess(removed, held); });
  if (!staged) {
    ::close(held);  // the opener is let go, so that the failure ends rather than hangs
    opener.join();
    FAIL() << "the opener never opened the file: the race was not staged";
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ::close(held);
  opener.join();
  EXPECT_EQ(said, "made anew");
  const TSharedMemory again(name, kMemorySize);
  EXPECT_EQ(std::memcmp(again.Data(), kWritten, sizeof kWritten), 0) << "the memory written went with the file removed";
}

// A folder ORV_OBJECTS_DIR names may hold the user's own files (notes, a
// session's socket): the objects go in a folder of their own inside it, and
// nothing of the user's is removed, at once or at the next boot. A folder of
// that name the program did not make is refused with the reason, untouched.
TEST(ObjectFolder, AFolderOfTheUsersFilesLosesNone) {
  const TTempFolder temp("orv_objects_");
  const std::string own = temp.Path("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const std::vector<std::string> files = {own + "/notes.txt", own + "/todo.txt"};
  std::ofstream(files[0]) << "the user's notes\n";
  std::ofstream(files[1]) << "the user's list\n";
  ASSERT_EQ(::chmod(files[0].c_str(), 0600), 0);  // as private as an object
  const std::string socket_path = own + "/session.sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(sock);
  const auto all_there = [&] {
    struct stat st {};
    std::string missing;
    for (const std::string& path : {files[0], files[1], socket_path})
      if (::lstat(path.c_str(), &st) != 0) missing += path + " is gone; ";
    return missing;
  };
  TScopedEnv env;
  env.Set("ORV_OBJECTS_DIR", own);
  const TObjects objects;
  const auto run = [&] { return InAnotherProcess([&] { return objects.Try(); }); };
  EXPECT_EQ(run(), "mutex taken, lock taken, memory made anew, earlier release's mutex taken");
  EXPECT_EQ(all_there(), "");
  EXPECT_EQ(NamedObjectPath(objects.Mutex), own + "/orv-objects/" + NamedObjectName(objects.Mutex));
  // The next boot.
  std::ofstream(own + "/orv-objects/" + kObjectsBootFile, std::ios::trunc) << "a boot before this one\n";
  EXPECT_EQ(run(), "mutex taken, lock taken, memory made anew, earlier release's mutex taken");
  EXPECT_EQ(all_there(), "");

  // A folder of the objects' name that the user made, holding files of the
  // user's, private ones too (a umask of 077 makes every file so), and maybe
  // some the program would make beside them: refused with the reason at the
  // first run and at the next boot's, and nothing in it touched.
  const struct {
    const char* what;
    const char* file;
    mode_t mode;
    bool with_programs_files;
  } folders[] = {
      {"a letter others may read", "letter.txt", 0644, false},
      {"a private diary", "diary.txt", 0600, false},
      {"a private thesis beside an earlier release's files", "thesis.odt", 0600, true},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.what);
    const std::string theirs = temp.Path(std::string("theirs-") + f.file);
    const std::string objects = theirs + "/orv-objects";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(objects.c_str(), 0700), 0);
    std::vector<std::string> kept = {objects + "/" + f.file};
    std::ofstream(kept[0]) << "the user's own words\n";
    ASSERT_EQ(::chmod(kept[0].c_str(), f.mode), 0);
    if (f.with_programs_files) {
      kept.push_back(objects + "/" + kLocatorMutexName);
      ASSERT_TRUE(MakeObject(kept.back(), ::geteuid(), 0600, sizeof(TMutexObject), true));
      kept.push_back(objects + "/" + kObjectsBootFile);
      std::ofstream(kept.back()) << "00000000-0000-4000-8000-000000000000\n";
      ASSERT_EQ(::chmod(kept.back().c_str(), 0600), 0);
    }
    env.Set("ORV_OBJECTS_DIR", theirs);
    for (const char* run : {"the first run", "the next boot's run"}) {
      SCOPED_TRACE(run);
      // The next boot: a boot mark, wherever a run wrote one, names a boot before.
      if (struct stat st {}; ::stat((objects + "/" + kObjectsBootFile).c_str(), &st) == 0)
        std::ofstream(objects + "/" + kObjectsBootFile, std::ios::trunc) << "00000000-0000-4000-8000-000000000001\n";
      testing::internal::CaptureStderr();
      const std::string said = InAnotherProcess([] {
        std::string why;
        return NamedObjectsFolder(&why) ? std::string("used") : why;
      });
      testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find("\"" + std::string(f.file) + "\", which the program did not make"), std::string::npos) << said;
      for (const std::string& path : kept) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << " is gone";
      }
      struct stat st {};
      EXPECT_NE(::stat((objects + "/" + kObjectsMarkFile).c_str(), &st), 0) << "marked the program's";
    }
  }
}

namespace {
// What this process writes on stderr while Body runs (Body's answer first, then
// a line "stderr:", then what was written), for a child process to tell.
std::string WithItsStderr(const std::function<std::string()>& Body) {
  const int told = ::memfd_create("stderr", MFD_CLOEXEC), kept = ::dup(2);
  if (told < 0 || kept < 0 || ::dup2(told, 2) < 0) return "cannot take stderr: " + std::string(std::strerror(errno));
  std::string said = Body() + "\nstderr:\n";
  ::dup2(kept, 2);
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(told, buf, sizeof buf, at)) > 0; at += n) said.append(buf, size_t(n));
  return said;
}

// The number of times Text holds Part.
size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}
}  // namespace

// A process whose home holds a folder of the objects' name that is not the
// program's (a file of the user's in it, or an object of a name the program
// does not make) keeps its objects in /tmp/orv-<uid>/objects, and never in
// silence: it says so once on stderr, naming the folder and what in it is
// not the program's, and what that costs; the folder keeps what it holds and
// stays unmarked. (A service with a private /tmp stands for the process.)
TEST(ObjectFolder, AFolderOfTheHomeRefusedIsToldOnce) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "an account with a home of the test's needs root";
  const TTempFolder temp("orv_objects_");
  if (const std::string why = PrivateTmpProblem(kServiceAccount, temp.Path()); !why.empty()) GTEST_SKIP() << why;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const struct {
    const char* what;
    const char* file;
    size_t size;
  } rows[] = {
      {"the user's notes", "notes.txt", 0},
      {"an object of a name the program does not make", "ORV_SOME_OTHER_LOCK", kNamedMutexObjectSize},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string home = temp.Path("home" + std::to_string(++n)), objects = home + "/.cache/orv-objects-" + host;
    const std::string file = objects + "/" + row.file;
    for (const std::string& folder : {home, home + "/.cache", objects}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chown(folder.c_str(), kServiceAccount, kServiceAccount), 0);
    }
    if (row.size == 0)
      std::ofstream(file) << "the user's own words\n";
    else
      ASSERT_TRUE(MakeObject(file, kServiceAccount, 0600, row.size, false));
    ASSERT_EQ(::chown(file.c_str(), kServiceAccount, kServiceAccount), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string name = UniqueName("told");
    const std::string said = InAnotherProcess([&] {
      const TServiceSetup setup = TServiceSetup().WithPrivateTmp(temp.Path());
      if (std::string why = BecomeServiceAccount(kServiceAccount, home, temp.Path(), setup); !why.empty()) return why;
      return WithItsStderr([&] {
        try {
          TNamedMutex mutex(name);
          const bool taken = mutex.TryAcquire(0);
          return NamedObjectPath(name) + (taken ? " taken" : " kept out");
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      });
    });
    const std::string tmp_objects = "/tmp/orv-" + std::to_string(kServiceAccount) + "/objects";
    EXPECT_EQ(said.rfind(tmp_objects + "/" + NamedObjectName(name) + " taken\n", 0), 0u) << said;
    const std::string told = "Named objects are kept in " + tmp_objects + ", not in the home: " + objects +
                             ": it holds \"" + row.file + "\", which the program did not make";
    EXPECT_EQ(Occurrences(said, told), 1u) << said;
    EXPECT_NE(said.find("does not share them"), std::string::npos) << "what it costs is not said: " << said;
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file << " is gone";
    EXPECT_NE(::stat((objects + "/" + kObjectsMarkFile).c_str(), &st), 0) << "marked the program's";
  }
}

// A tidy for a new boot that cannot be done whole (no descriptor left to
// list the folder, or to look at an object in it) is never taken for one
// done: the folder is not used, its boot mark stays as it was, and the
// reason is given, so the next process tries again; with descriptors to
// spare, the object a hard stop left is removed and the boot marked. Tried
// with each number of descriptors left, from none up.
TEST(ObjectFolder, ATidyNotDoneWholeIsNeverMarkedDone) {
  const TTempFolder temp("orv_objects_");
  TScopedEnv env;
  env.Set("ORV_OBJECTS_DIR", temp.Path("objects"));
  const std::string stale = UniqueName("stale");
  { TNamedMutex made(stale); }
  const std::string folder = NamedObjectsFolder()->Path;
  const std::string boot_mark = folder + "/" + kObjectsBootFile, object = folder + "/" + NamedObjectName(stale);
  const std::string before = "00000000-0000-4000-8000-000000000000";
  const auto mark = [&] {
    std::ifstream in(boot_mark);
    std::string text;
    std::getline(in, text);
    return text;
  };
  std::set<std::string> not_done;  // the steps found without a descriptor
  bool tidied = false;
  for (int spare = 0; spare <= 16 && !tidied; ++spare) {
    SCOPED_TRACE("descriptors left: " + std::to_string(spare));
    std::ofstream(boot_mark, std::ios::trunc) << before << "\n";
    const std::string said = InAnotherProcess([spare] {
      // Every descriptor number below the limit taken but `spare` of them.
      if (const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC); quiet >= 0) {
        ::dup2(quiet, 2);  // the reason goes to stderr too
        ::close(quiet);
      }
      int highest = 2;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(fd.path().filename().string()));
      rlimit was{};
      ::getrlimit(RLIMIT_NOFILE, &was);
      rlimit tight = was;
      tight.rlim_cur = rlim_t(highest + 1 + spare);
      if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return std::string("cannot set the limit");
      std::vector<int> fillers;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
      if (int(fillers.size()) < spare) return std::string("fewer descriptors than asked");
      for (int i = 0; i < spare; ++i) {
        ::close(fillers.back());
        fillers.pop_back();
      }
      std::string why;
      const bool used = NamedObjectsFolder(&why) != nullptr;
      for (int fd : fillers) ::close(fd);
      ::setrlimit(RLIMIT_NOFILE, &was);
      return used ? std::string("used") : "not used: " + why;
    });
    struct stat st {};
    const bool object_there = ::stat(object.c_str(), &st) == 0;
    if (mark() != before) {
      EXPECT_EQ(said, "used");
      EXPECT_FALSE(object_there) << "the boot marked, the tidy not done";
      tidied = true;
    } else if (said != "used") {
      // The folder and its lock were had, a step after them was not.
      for (const char* step : {"(listing it)", "(looking at \""})
        if (said.find(std::string("cannot tidy it for this boot ") + step) != std::string::npos) not_done.insert(step);
    } else {
      // Only a process that cannot read the boot uses the folder untidied.
      EXPECT_TRUE(object_there);
    }
    if (!object_there && !tidied) ADD_FAILURE() << "the object went, the boot not marked: " << said;
  }
  EXPECT_TRUE(tidied) << "never tidied, with 16 descriptors to spare";
  EXPECT_EQ(not_done, (std::set<std::string>{"(listing it)", "(looking at \""}))
      << "a step of the tidy was never found without a descriptor";
}

// Every process of one account shares its named objects, whatever its
// environment says: one holding a named mutex and a transient mutex (in a
// shell: XDG_RUNTIME_DIR set, HOME its own) keeps out another of the account
// (a service, a cron job) whose environment differs. Both use the cache
// folder of the home the password database gives, also where the system made
// a runtime folder for the uid (which comes and goes with logins).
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
  const std::string name = UniqueName("shared"), lock_name = UniqueName("shared_lock");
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
  const std::string path = home + "/.cache/orv-objects-" + host + "/" + NamedObjectName(name);
  for (const bool system_made : {false, true}) {
    SCOPED_TRACE(system_made ? "the system made /run/user/<uid>" : "no /run/user/<uid>");
    const TServiceSetup setup = TServiceSetup().WithRunUser(system_made ? run_user : std::string());
    // Each process says where the object is, and whether it took both locks.
    const auto take = [&](const std::map<std::string, std::string>& vars, const std::string& cwd) {
      if (std::string why = BecomeServiceAccount(kServiceAccount, home, temp.Path(), setup); !why.empty()) return why;
      for (const auto& [var, value] : vars) ::setenv(var.c_str(), value.c_str(), 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) return std::string("cannot enter ") + cwd;
      try {
        const bool mutex = (new TNamedMutex(name))->TryAcquire(0);
        const bool transient = (new TTransientMutex(lock_name))->TryAcquire(0);
        return NamedObjectPath(name) + (mutex ? " mutex taken" : " mutex kept out") +
               (transient ? ", lock taken" : ", lock kept out");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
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

// A login while a process runs (the system makes /run/user/<uid>) splits
// nothing: a second named mutex and transient mutex of a held name, in the
// same process and in a process started after the login, are kept out. The
// same holds for a process that had no private place at first (objects kept
// within it) and could have one later: it keeps its objects within.
TEST(ObjectFolder, APlaceFoundLaterSplitsNothing) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "logging in as a service account needs root (a mount namespace)";
  const TTempFolder temp("orv_objects_");
  if (const std::string why = PrivateTmpProblem(kServiceAccount, temp.Path()); !why.empty()) GTEST_SKIP() << why;
  const std::string id = std::to_string(kServiceAccount);
  const std::string name = UniqueName("login"), lock_name = UniqueName("login_lock");
  const auto take = [&](const std::string& held) {
    try {
      return std::string((new TNamedMutex(name))->TryAcquire(0) ? "mutex taken" : "mutex kept out") +
             ((new TTransientMutex(lock_name))->TryAcquire(0) ? ", lock taken" : ", lock kept out");
    } catch (const std::exception& e) {
      return held + e.what();
    }
  };
  const struct {
    const char* what;
    bool usable_at_first;  // the home gives a place from the start
    std::function<void(const std::string& run_user, const std::string& home)> later;
  } cases[] = {
      {"a login makes /run/user/<uid>", true,
       [&](const std::string& run_user, const std::string&) {
         const std::string runtime = run_user + "/" + id;
         ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
         ASSERT_EQ(::chown(runtime.c_str(), kServiceAccount, kServiceAccount), 0);
       }},
      {"the home becomes usable", false,
       [&](const std::string&, const std::string& home) { ASSERT_EQ(::chmod(home.c_str(), 0700), 0); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's own: no /run/user/<uid> and a home of its own at first.
    // Inside the folder the private /tmp keeps: elsewhere below /tmp (a
    // build there) each process would write its home into a /tmp of its own.
    const std::string folders = temp.Path("case" + std::to_string(++n));
    const std::string run_user = folders + "/run-user", home = folders + "/home";
    ASSERT_EQ(::mkdir(folders.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(run_user.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kServiceAccount, kServiceAccount), 0);
    ASSERT_EQ(::chmod(home.c_str(), c.usable_at_first ? 0700 : 0777), 0);  // one open to all gives no place
    const TServiceSetup setup = TServiceSetup().WithRunUser(run_user).WithPrivateTmp(temp.Path(), !c.usable_at_first);
    TWord holding, later;
    TAccountProcess holder(::geteuid(), [&] {
      std::string failed = BecomeServiceAccount(kServiceAccount, home, temp.Path(), setup);
      if (failed.empty())
        if (const std::string first = take(""); first != "mutex taken, lock taken") failed = "at first: " + first;
      holding.Tell();  // also when it failed, so that the failure is read at once
      if (!failed.empty()) return failed;
      if (!later.Heard()) return std::string("never told");
      return take("the second: ");
    });
    ASSERT_TRUE(holding.Heard()) << "the holder took nothing";
    c.later(run_user, home);
    later.Tell();
    std::string said;
    ASSERT_TRUE(holder.Said(said));
    EXPECT_EQ(said, "mutex kept out, lock kept out") << "in the same process";
    if (c.usable_at_first) {
      TAccountProcess after(::geteuid(), [&] {
        if (std::string why = BecomeServiceAccount(kServiceAccount, home, temp.Path(), setup); !why.empty()) return why;
        return take("");
      });
      ASSERT_TRUE(after.Said(said));
      EXPECT_EQ(said, "mutex kept out, lock kept out") << "in a process started after";
    }
  }
}

// Where no folder private to the account can be had, named mutexes and
// transient mutexes keep out the other threads of the process, the work goes
// on, and the reason is told once (at each choice of the place: once a
// process, and in a test that changes ORV_OBJECTS_DIR, once each).
TEST(ObjectFolder, WithoutAPrivatePlaceLocksHoldWithinTheProcess) {
  const TTempFolder temp("orv_objects_");
  const std::string open = temp.Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);  // others may put their own folder of the objects' name in it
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
  EXPECT_NE(::stat((open + "/orv-objects").c_str(), &st), 0) << "a folder made in one open to others";
}
