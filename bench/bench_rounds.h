#pragma once
// Interleaved rounds for the benches that hold ours against peers: every round
// runs every side once, the order turned by one each round so that each side
// goes first in turn (and none always runs on the caches another warmed); the
// first rounds warm up and are not counted. A side's figure is the median of
// its rounds' thread CPU times, per run of its work.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_timing.h"

struct TBenchSide {
  TBenchSide(std::string Name, std::function<void()> Run, std::function<bool()> Check = {},
             std::function<void()> Prepare = {}, int Reps = 0)
      : Name(std::move(Name)), Run(std::move(Run)), Check(std::move(Check)), Prepare(std::move(Prepare)), Reps(Reps) {}
  std::string Name;
  // One run of the side's work; Check, after a round, tells whether the last
  // run's result is right (it is not timed).
  std::function<void()> Run;
  std::function<bool()> Check;
  // Called before each run, not timed (optional).
  std::function<void()> Prepare;
  // Runs per round; 0: as many as last about RoundSeconds (found by a first run).
  int Reps = 0;
  std::vector<double> Times;  // seconds per run, counted rounds only
  bool Failed = false;
  double Median() const { return Times.empty() ? 0 : ::Median(Times); }
};

// Repetitions per round so that one round of the side lasts about Target seconds.
inline int RepsFor(const TBenchSide& Side, double Target) {
  if (Side.Prepare) Side.Prepare();
  const double start = ThreadSeconds();
  Side.Run();
  const double once = ThreadSeconds() - start;
  const int reps = once > 0 ? static_cast<int>(Target / once) : 1000;
  return reps < 1 ? 1 : reps;
}

// Runs each side's Reps runs per round, Warmup + Rounds rounds; false when a
// side's check failed in any round (the failing sides say so on stderr).
inline bool RunInterleaved(std::vector<TBenchSide>& Sides, int Rounds, int Warmup = 2, double RoundSeconds = 0.01) {
  bool ok = true;
  const size_t n = Sides.size();
  for (TBenchSide& side : Sides)
    if (side.Reps <= 0) side.Reps = RepsFor(side, RoundSeconds);
  for (int round = 0; round < Warmup + Rounds; ++round) {
    for (size_t k = 0; k < n; ++k) {
      TBenchSide& side = Sides[(k + static_cast<size_t>(round)) % n];
      double seconds = 0;
      for (int r = 0; r < side.Reps; ++r) {
        if (side.Prepare) side.Prepare();
        const double start = ThreadSeconds();
        side.Run();
        seconds += ThreadSeconds() - start;
      }
      seconds /= side.Reps;
      if (round >= Warmup) side.Times.push_back(seconds);
      if (side.Check && !side.Check()) {
        if (!side.Failed) std::fprintf(stderr, "%s: result differs from the expected one\n", side.Name.c_str());
        side.Failed = true;
        ok = false;
      }
    }
  }
  return ok;
}
