// The grid screen from start to first paint: the desktop program opening the
// test module's grid screen (100,000 rows made by the screen, filtered on
// their status, grouped by lot, the footer totalled) against a bare Qt
// program (grid_screen_peer) making the same rows, keeping the same statuses,
// grouping them by hand and showing them in a QTableView of the same size.
// Both are started as processes, in turns (which goes first alternates); the
// time of one run is the wall time from starting the process to its line
// "first paint" (so the loading and relocating of the program and of every
// library it loads are in it). Both print "resumo: linhas N total T
// primeiras H" (rows shown, group rows too; the total in cents; a hash of the
// first rows' lots and codes), which must agree in every run.
// Prints the medians, ours/peer and a verdict (goal <= 1.3), with the load
// average; --check (or ORV_BENCH_CHECK=1): one run each of 2,000 rows,
// summaries compared, no verdict. --rows N measures N rows instead (with 1,
// what starting the programs alone costs).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_folder.h"
#include "bench/bench_load.h"
#include "bench/bench_timing.h"
#include "testing/host_folder.h"

namespace {
int kRows = 100000, kRounds = 9;
const char kSize[] = "900x600";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "grid_screen_bench: %s\n", what.c_str());
  std::exit(1);
}

struct TRun {
  double seconds = 0;  // to "first paint"
  std::string summary;
};

// Starts `args`, tied to the bench, reads its standard output up to "first
// paint", waits for its end.
TRun Run(const std::vector<std::string>& args, const TChildTie& tie) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("no pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = tie.Spawn(args, fds[1]);
  if (pid < 0) Fail("cannot start " + args[0]);
  ::close(fds[1]);
  TRun run;
  std::string line;
  bool painted = false;
  char c;
  while (!painted && ::read(fds[0], &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == "first paint") {
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      painted = true;
    } else if (line.rfind("resumo: ", 0) == 0) {
      run.summary = line;
    }
    line.clear();
  }
  while (::read(fds[0], &c, 1) == 1) {
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!painted) Fail(args[0] + " ended without painting");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(args[0] + " failed");
  if (run.summary.empty()) Fail(args[0] + " printed no summary");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = BenchCheckMode(argc, argv);
  if (check) kRows = 2000, kRounds = 1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rows") kRows = std::atoi(argv[i + 1]);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The bench's folder goes with it, and so do the programs it starts.
  const TBenchFolder folder("orv_grid_screen_bench");
  if (!folder.Ok()) Fail("no temporary folder");
  // The desktop runs as the build's from a folder of its own, so what it
  // writes beside itself (trace/) stays there.
  const THostProgram host(ORV_BIN_DIR, folder.path + "/host", "desktop");
  setenv("ORV_REGISTRY_DIR", (folder.path + "/hive").c_str(), 1);
  const std::string shot = folder.path + "/ours.png";
  const std::vector<std::string> ours = {ORV_BIN_DIR "/desktop", "--size", kSize, "--print-first-paint",
                                         "--screenshot", shot,
                                         "_blank,TestModule.GridExScreen&LINHAS=" + std::to_string(kRows) + ";RESUMO=1"};
  const std::vector<std::string> peer = {ORV_PEER, std::to_string(kRows), kSize};

  std::vector<double> ours_s, peer_s, ratios;
  std::string summary;
  const TChildTie& tie = folder.Tie();
  Run(ours, tie);  // untimed: the libraries in the page cache
  Run(peer, tie);
  // The settings the first run wrote are older than a file system's time
  // step when a user starts the program again: a freshly written hive is
  // read again at every look-up, an older one is kept parsed.
  if (!check) ::sleep(4);
  for (int round = 0; round < kRounds; ++round) {
    TRun o, p;
    if (round % 2 == 0) {
      o = Run(ours, tie);
      p = Run(peer, tie);
    } else {
      p = Run(peer, tie);
      o = Run(ours, tie);
    }
    if (o.summary != p.summary) Fail("the screens differ:\n  ours: " + o.summary + "\n  peer: " + p.summary);
    summary = o.summary;
    ours_s.push_back(o.seconds);
    peer_s.push_back(p.seconds);
    ratios.push_back(o.seconds / p.seconds);
  }
  std::printf("grid screen, %d rows filtered and grouped, start to first paint; medians of %d runs each (%s)\n", kRows,
              kRounds, LoadAverage().c_str());
  std::printf("  %s\n", summary.c_str());
  std::printf("desktop + grid screen     %.1f ms\nbare QTableView program   %.1f ms\n", Median(ours_s) * 1e3,
              Median(peer_s) * 1e3);
  const double ratio = Median(ratios);
  std::printf("ours/peer %.2f (goal <= 1.30 at 100000 rows)%s\n", ratio,
              check || kRows != 100000 ? "" : ratio <= 1.30 ? ": met" : ": not met");
  return 0;
}
