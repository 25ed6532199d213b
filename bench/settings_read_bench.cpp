// The cost of a settings read where there are many accounts: the same reads
// of the user's settings hive with group and password databases of 5,000
// accounts and 5,000 groups more than the system's, against the system's own,
// in one run. Each side is a child process with copies of the databases'
// files bound over them in a mount namespace of its own (the system's files
// copied as they are, or with the accounts and groups added), made at the
// same time, so the two differ only in the databases' size. The hive's folder
// (0775, the reader's group) and file (0664) are ones the reader's own group
// may write in, so every check of them asks the group database about it.
//   uncached: every read finds another hive than the read before (two hives,
//             taken in turn), so it is read and checked;
//   refused:  every read finds the same refused hive (one others may write).
// The sides take turns in every round (the first in turn); each figure is the
// median of the rounds' thread CPU times of the side's process, per read, and
// every read's value is checked. Binding the copies needs root (the reader is
// then root, whose group is its own): without root only the system's files
// are read, and the bench says so.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_folder.h"
#include "bench/bench_timing.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/registry.h"

namespace {

const char* const kKey = "SOFTWARE\\KESTRAN\\BRAQ\\CLIENT";

std::string Slurp(const char* file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Put(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  return ::chmod(path.c_str(), mode) == 0;
}

// A hive folder of the reader's group (0775) holding a hive (FORCEADDRESS
// = value) of the given mode.
bool MakeHive(const std::string& folder, const std::string& value, mode_t mode) {
  return ::mkdir(folder.c_str(), 0775) == 0 && ::chmod(folder.c_str(), 0775) == 0 &&
         Put(folder + "/HKEY_CURRENT_USER", std::string("[") + kKey + "]\nFORCEADDRESS=" + value + "\n", mode);
}

struct TScenario {
  const char* name;
  char code;
};
constexpr TScenario kScenarios[] = {{"uncached", 'u'}, {"refused", 'r'}};

// What a side's process answers for `reads` reads of a scenario: its thread
// CPU seconds, and whether every read gave what it should.
struct TAnswer {
  double seconds = 0;
  bool ok = false;
};

// A side: a child process, tied to the bench, that runs the reads it is
// asked for and answers.
class TSide {
public:
  TSide(std::string Name, const std::string& Group, const std::string& Passwd, const std::string& Folder,
        const std::vector<std::string>& Expected, const TChildTie& Tie)
      : name_(std::move(Name)) {
    int ask[2], answer[2];
    if (::pipe(ask) != 0 || ::pipe(answer) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      Tie.InChild();
      ::close(ask[1]);
      ::close(answer[0]);
      FILE* in = ::fdopen(ask[0], "r");
      FILE* out = ::fdopen(answer[1], "w");
      std::string why = Bind(Group, Passwd);
      std::fprintf(out, "%s\n", why.empty() ? "ready" : why.c_str());
      std::fflush(out);
      char code;
      int reads;
      while (why.empty() && std::fscanf(in, " %c %d", &code, &reads) == 2 && code != 'q') {
        const TAnswer a = Run(code, reads, Folder, Expected);
        std::fprintf(out, "%.9f %d\n", a.seconds, a.ok ? 1 : 0);
        std::fflush(out);
      }
      ::_exit(0);
    }
    ::close(ask[0]);
    ::close(answer[1]);
    ask_ = ::fdopen(ask[1], "w");
    answer_ = ::fdopen(answer[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, answer_)) std::snprintf(line, sizeof line, "no answer");
    line[std::strcspn(line, "\n")] = 0;
    if (std::strcmp(line, "ready") != 0) problem_ = line;
  }
  ~TSide() {
    // Told to end: a side made later holds the other end of this side's pipe too.
    if (ask_) std::fprintf(ask_, "q 0\n"), std::fclose(ask_);
    if (answer_) std::fclose(answer_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Name() const { return name_; }
  const std::string& Problem() const { return problem_; }

  TAnswer Ask(char code, int reads) {
    TAnswer a;
    int ok = 0;
    std::fprintf(ask_, "%c %d\n", code, reads);
    std::fflush(ask_);
    if (std::fscanf(answer_, "%lf %d", &a.seconds, &ok) != 2) return {};
    a.ok = ok == 1;
    a.seconds /= reads;
    return a;
  }

private:
  // Binds the copies over the system's files in a mount namespace of the
  // process's own; why not, or empty.
  static std::string Bind(const std::string& Group, const std::string& Passwd) {
    if (Group.empty()) return {};
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(Group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(Passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
      return std::string("cannot bind the copies: ") + std::strerror(errno);
    return {};
  }

  // Expected: FORCEADDRESS of hive a, of hive b (empty where refused).
  static TAnswer Run(char code, int reads, const std::string& Folder, const std::vector<std::string>& Expected) {
    TAnswer a;
    a.ok = true;
    const std::string hives[] = {Folder + "/a", Folder + "/b"};
    const std::string refused = Folder + "/refused";
    const double start = ThreadSeconds();
    for (int i = 0; i < reads; ++i) {
      const std::string& hive = code == 'u' ? hives[i % 2] : refused;
      ::setenv("ORV_REGISTRY_DIR", hive.c_str(), 1);
      TRegistry reg;
      reg.OpenKey(kKey, false);
      const std::string got = reg.ReadString("FORCEADDRESS");
      const std::string& want = code == 'u' ? Expected[size_t(i % 2)] : Expected[2];
      if (got != want) a.ok = false;
    }
    a.seconds = ThreadSeconds() - start;
    if (code == 'r' && TRegistry::Refused().empty()) a.ok = false;
    return a;
  }

  std::string name_, problem_;
  pid_t pid_ = -1;
  FILE* ask_ = nullptr;
  FILE* answer_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  const int accounts = check ? 200 : 5000, rounds = check ? 1 : 7, warmup = check ? 0 : 2;
  const int reads = check ? 20 : 200;
  const bool root = ::geteuid() == 0;

  const TBenchFolder bench_folder("orv_settings_bench", 0755);
  if (!bench_folder.Ok()) return 1;
  const std::string& folder = bench_folder.path;
  // The reader's own group may write where the hives are only when it is
  // the reader's own (root's always is); elsewhere every hive is refused.
  const bool own = IsUsersOwnGroup(AccountsOfGroup(::getegid()), ::geteuid());
  if (!MakeHive(folder + "/a", "10.0.0.1:6016", 0664) || !MakeHive(folder + "/b", "10.0.0.2:6016", 0664) ||
      !MakeHive(folder + "/refused", "10.0.0.3:6016", 0666)) {
    std::fprintf(stderr, "cannot make the hives in %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  const std::vector<std::string> expected = {own ? "10.0.0.1:6016" : "", own ? "10.0.0.2:6016" : "", ""};

  std::vector<std::unique_ptr<TSide>> sides;
  if (root) {
    const std::string group = Slurp("/etc/group"), passwd = Slurp("/etc/passwd");
    std::string more_group, more_passwd;
    for (int i = 0; i < accounts; ++i) {
      const std::string id = std::to_string(30000 + i), name = "orvbench" + std::to_string(i);
      more_passwd += name + ":x:" + id + ":" + id + "::/nonexistent:/usr/sbin/nologin\n";
      more_group += name + ":x:" + id + ":" + name + ",orvbench" + std::to_string((i + 1) % accounts) + "\n";
    }
    if (!Put(folder + "/group", group, 0644) || !Put(folder + "/passwd", passwd, 0644) ||
        !Put(folder + "/group.many", group + more_group, 0644) ||
        !Put(folder + "/passwd.many", passwd + more_passwd, 0644)) {
      std::fprintf(stderr, "cannot copy the databases' files into %s\n", folder.c_str());
      return 1;
    }
    // What the databases say is kept only once their files are provably the
    // ones read (a file changed within the last seconds may change unseen):
    // the copies are left to settle, as a system's files are.
    if (!check) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    sides.push_back(std::make_unique<TSide>("system's files", folder + "/group", folder + "/passwd", folder, expected,
                                            bench_folder.Tie()));
    sides.push_back(std::make_unique<TSide>(std::to_string(accounts) + " more accounts and groups",
                                            folder + "/group.many", folder + "/passwd.many", folder, expected,
                                            bench_folder.Tie()));
  } else {
    std::printf("not root: the side with %d more accounts and groups is left out (binding copies of the group and "
                "password files over them needs root); the system's files alone are read\n",
                accounts);
    sides.push_back(std::make_unique<TSide>("system's files", "", "", folder, expected, bench_folder.Tie()));
  }
  bool ok = true;
  for (const auto& side : sides)
    if (!side->Problem().empty()) {
      std::fprintf(stderr, "%s: %s\n", side->Name().c_str(), side->Problem().c_str());
      ok = false;
    }
  for (const TScenario& scenario : kScenarios) {
    if (!ok) break;
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < warmup + rounds; ++round)
      for (size_t k = 0; k < sides.size(); ++k) {
        const size_t s = (k + size_t(round)) % sides.size();
        const TAnswer a = sides[s]->Ask(scenario.code, reads);
        if (!a.ok) {
          std::fprintf(stderr, "%s, %s: a read gave another value than the hive holds\n", scenario.name,
                       sides[s]->Name().c_str());
          ok = false;
        }
        if (round >= warmup) times[s].push_back(a.seconds);
      }
    std::printf("%-9s", scenario.name);
    for (size_t s = 0; s < sides.size(); ++s)
      std::printf("  %s %.1f us/read", sides[s]->Name().c_str(), Median(times[s]) * 1e6);
    if (sides.size() == 2) std::printf("  many/system %.2f (goal <= 1.5)", Median(times[1]) / Median(times[0]));
    std::printf("\n");
  }
  sides.clear();  // the children end before the folder goes
  return ok ? 0 : 1;
}
