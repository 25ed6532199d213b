#pragma once
// Timing of the benches: the calling thread's CPU time (wall-clock time swings
// with the machine's load) and the median of repeated runs.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

inline int64_t ThreadCpuNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline double ThreadSeconds() { return double(ThreadCpuNanoseconds()) / 1e9; }

// The middle value (the upper one of the two middles for an even count).
inline double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Runs `run` `rounds` times; the median of its thread CPU seconds.
template <class F>
double MedianSeconds(int rounds, F&& run) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const double start = ThreadSeconds();
    run();
    times.push_back(ThreadSeconds() - start);
  }
  return Median(std::move(times));
}
