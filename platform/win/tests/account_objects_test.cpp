// Named mutexes, transient mutexes and shared memory belong to one account:
// they live in its folder of named objects, where no other account can make a
// name, so another account can take none of its names first, and another
// account's object of the same name is another object. An object found there
// that is not the account's own private file is refused with the reason and
// left as it is, never waited on.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/exception.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"
#include "platform/win/transient_mutex.h"
#include "testing/account_objects.h"

namespace {
std::string UniqueName(const std::string& tag) { return "ORV_TEST_ACCOUNT_" + tag + "_" + std::to_string(::getpid()); }

constexpr size_t kMemorySize = 4096;
const char kTheirs[] = "what the other account wrote";

// One kind of named object, as the tests use it.
struct TKind {
  const char* What;
  bool WithMutex;  // its object holds a named mutex
  size_t Size;
  // Takes the object as this account does and says what it found ("" when
  // all went as for a fresh object of its own); raises when it is refused.
  std::function<std::string(const std::string& Name)> Use;
  // Holds the object file, as a holder in another process would; an error
  // text, or "held".
  std::function<std::string(const std::string& Path)> Hold;
  // Makes or opens the object as the programs do and keeps holding it (kept
  // for the rest of the process); "held", or what was raised.
  std::function<std::string(const std::string& Name)> Take;
};

std::string HoldByFlock(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
  return ::flock(fd, LOCK_EX) == 0 ? "held" : "cannot lock";  // the descriptor stays open with the process
}

std::string WriteTheirs(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  void* p = fd < 0 ? MAP_FAILED : ::mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return std::string("cannot open: ") + std::strerror(errno);
  std::memcpy(p, kTheirs, sizeof kTheirs);
  return "held";
}

const TKind kKinds[] = {
    {"named mutex", true, sizeof(TMutexObject),
     [](const std::string& name) {
       TNamedMutex mutex(name);
       // Bounded, so that a fault shows as a failure, not as a hang.
       if (!mutex.TryAcquire(5000)) return std::string("waited on another's mutex");
       mutex.Release();
       return std::string();
     },
     HoldMutexObject,
     [](const std::string& name) {
       (new TNamedMutex(name))->Acquire();
       return std::string("held");
     }},
    {"transient mutex", false, 0,
     [](const std::string& name) {
       TTransientMutex mutex(name);
       return mutex.TryAcquire(5000) ? std::string() : std::string("waited on another's lock");
     },
     HoldByFlock,
     [](const std::string& name) {
       return (new TTransientMutex(name))->TryAcquire(0) ? std::string("held") : std::string("not taken");
     }},
    {"shared memory", false, kMemorySize,
     [](const std::string& name) {
       TSharedMemory memory(name, kMemorySize);
       return std::memcmp(memory.Data(), kTheirs, sizeof kTheirs) == 0 ? std::string("used another's memory")
                                                                         : std::string();
     },
     WriteTheirs,
     [](const std::string& name) {
       std::memcpy((new TSharedMemory(name, kMemorySize))->Data(), kTheirs, sizeof kTheirs);
       return std::string("held");
     }},
};

}  // namespace

// Another account that made an object's name first, in the namespace every
// account may make names in (/dev/shm, where the name carried the account)
// and wherever else it can, takes nothing: each kind of object is made and
// used as for a fresh name, and no one else could make a name in the
// account's folder.
TEST(AccountObjects, NamesAnotherAccountMadeFirstTakeNothing) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as another account needs root";
  for (const TKind& kind : kKinds) {
    SCOPED_TRACE(kind.What);
    const TRemoveSharedNamespaceNames names{::geteuid(), {UniqueName("first")}};
    const std::string path = NamedObjectPath(names.Names[0]);
    TUnlinkPath cleanup{path};
    TAccountProcess other(kOtherAccount, [&] { return TakeNamesFirst(names.Victim, names.Names, {path}); });
    std::string made;
    ASSERT_TRUE(other.Said(made));
    EXPECT_NE(made.find("made " + SharedNamespaceName(names.Victim, names.Names[0]) + "\n"), std::string::npos)
        << made;
    EXPECT_NE(made.find("could not make " + path + ": Permission denied"), std::string::npos) << made;
    try {
      EXPECT_EQ(kind.Use(names.Names[0]), "");
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// An object in the account's folder that is not its own private file (one
// only root could have put there for another account, left or held open to
// all; one of the account's own that others may open) is refused at once
// with the reason, before anything is mapped, locked or waited on; it is left
// where it was, as it was.
TEST(AccountObjects, OneNotTheAccountsOwnIsRefusedUntouched) {
  const std::vector<TForeignObject> cases = ForeignObjects(::geteuid());
  int ran = 0;
  for (const auto& c : cases) {
    if (c.NeedsRoot && !CanActAsAnotherAccount()) continue;
    ++ran;
    for (const TKind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.What) + ", " + c.What);
      const std::string name = UniqueName("refused");
      TUnlinkPath object{NamedObjectPath(name)};
      ASSERT_TRUE(MakeObject(object.Path, c.Owner, c.Mode, kind.Size, kind.WithMutex));
      std::unique_ptr<TAccountProcess> holder;
      if (c.Held) {
        holder = std::make_unique<TAccountProcess>(::geteuid(), [&] { return kind.Hold(object.Path); });
        std::string said;
        ASSERT_TRUE(holder->Said(said));
        ASSERT_EQ(said, "held");
      }
      try {
        ADD_FAILURE() << "used: " << kind.Use(name);
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.Why), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(object.Path), std::string::npos) << e.what();
      }
      struct stat st {};
      if (::stat(object.Path.c_str(), &st) != 0) {
        ADD_FAILURE() << "the object is gone";
        continue;
      }
      EXPECT_EQ(st.st_uid, c.Owner);
      EXPECT_EQ(st.st_mode & 07777, c.Mode);
      EXPECT_EQ(size_t(st.st_size), kind.Size);
    }
  }
  if (ran < int(cases.size())) GTEST_SKIP() << "objects of another account need root; this account's cases passed";
}

// Another account's object of the same name is another object: held there, it
// keeps no one here waiting, and its memory is not this account's.
TEST(AccountObjects, AnotherAccountsObjectOfTheSameNameIsAnotherObject) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as another account needs root";
  const TAccountObjects objects(kOtherAccount);
  for (const TKind& kind : kKinds) {
    SCOPED_TRACE(kind.What);
    const std::string name = UniqueName("same");
    // The other account makes its object under its own name and holds it.
    TAccountProcess other(
        kOtherAccount,
        [&] {
          std::string said;
          try {
            said = kind.Take(name);
          } catch (const std::exception& e) {
            said = e.what();
          }
          return said == "held" ? NamedObjectPath(name) : said;
        },
        objects.Path());
    std::string theirs;
    ASSERT_TRUE(other.Said(theirs));
    ASSERT_EQ(theirs.compare(0, objects.Path().size(), objects.Path()), 0) << theirs;
    TUnlinkPath ours{NamedObjectPath(name)};
    EXPECT_EQ(kind.Use(name), "");
  }
}
