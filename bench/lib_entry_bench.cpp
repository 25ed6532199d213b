// orvLibEntry dispatch at 1 and 8 threads against a control loop that does the
// same kind of per-call work on thread-private data only (references taken and
// dropped on the call's own objects, the name hashed, a handler called through
// a pointer). The control shows how far this machine scales at all; the entry
// should scale nearly as well, since after start-up it shares nothing that a
// call writes. Every call's result is checked. Scaling is the median of
// several rounds of wall-clock time from a common start to the last thread's
// end; the single thread's speed is also given per second of its CPU time,
// which a loaded machine does not stretch.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "server/common/base/orvServerObjs.h"
#include "testing/host_fakes.h"

namespace {

int64_t kCallsPerThread = 2000000;  // 20,000 in check mode
int kRounds = 5;                    // 1 in check mode
const char* const kName = "gateway_fretes.method42";

thread_local int64_t t_handled = 0;
void Counted(IorvInput*, IorvOutput*, IorvContext*) { ++t_handled; }

struct TControlEntry {
  uint64_t Hash;
  TLibMethod Handler;
};

// A hash of the name folded to upper case.
uint64_t ControlHash(const char* name) {
  uint64_t h = 14695981039346656037ull;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (h ^ c) * 1099511628211ull;
  }
  return h ^ n;
}

// The control's "lookup": the name's hash over a private table, then the call
// through the pointer with references held.
int ControlCall(const TControlEntry* table, size_t mask, const char* name, IorvInput* in, IorvOutput* out,
                IorvContext* ctx) {
  in->AddRef();
  out->AddRef();
  ctx->AddRef();
  const uint64_t h = ControlHash(name);
  const TControlEntry& e = table[h & mask];
  int rc = e.Hash == h ? 0 : 100;
  if (rc == 0) e.Handler(in, out, ctx);
  ctx->Release();
  out->Release();
  in->Release();
  return rc;
}

enum class TLoop { Entry, Control };

struct TRate {
  double Wall = 0;  // calls per second of wall-clock time, all threads together
  double Cpu = 0;   // calls per second of the threads' CPU time
};

// Rates of `threads` threads running `kCallsPerThread` calls each; zero when
// any call's result was wrong.
TRate RunOnce(TLoop loop, int threads) {
  std::atomic<int64_t> failures{0}, cpu{0};
  std::barrier start(threads + 1), done(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ComPtr<IorvInput> input(new TFakeInput);
      ComPtr<IorvOutput> output(new TFakeOutput);
      ComPtr<IorvContext> context(new TFakeContext);
      char error[kOrvErrorBufferSize];
      // The control's private table, sized like the registry.
      std::vector<TControlEntry> table(128, TControlEntry{0, nullptr});
      const uint64_t h = ControlHash(kName);
      table[h & 127] = TControlEntry{h, Counted};
      int64_t bad = 0;
      t_handled = 0;
      start.arrive_and_wait();
      const int64_t cpu0 = ThreadCpuNanoseconds();
      for (int64_t i = 0; i < kCallsPerThread; ++i) {
        int rc;
        if (loop == TLoop::Entry) {
          rc = orvLibEntryImpl(kName, input.get(), output.get(), context.get(), error);
          if (error[0] != '\0') ++bad;
        } else {
          rc = ControlCall(table.data(), 127, kName, input.get(), output.get(), context.get());
        }
        if (rc != 0) ++bad;
      }
      cpu += ThreadCpuNanoseconds() - cpu0;
      if (t_handled != kCallsPerThread) ++bad;
      failures += bad;
      done.arrive_and_wait();
    });
  }
  start.arrive_and_wait();
  auto t0 = std::chrono::steady_clock::now();
  done.arrive_and_wait();
  auto t1 = std::chrono::steady_clock::now();
  for (auto& th : pool) th.join();
  if (failures.load() != 0) return {};
  const double calls = static_cast<double>(kCallsPerThread) * threads;
  return {calls / std::chrono::duration<double>(t1 - t0).count(), calls / (double(cpu.load()) / 1e9)};
}

}  // namespace

int main(int argc, char** argv) {
  if (BenchCheckMode(argc, argv)) kCallsPerThread = 20000, kRounds = 1;
  InitServerObjs();
  // A registry the size of a plug-in's method table.
  for (int i = 0; i < 60; ++i) RegisterLibMethod("GATEWAY_FRETES.METHOD" + std::to_string(i), Counted);

  const int many = 8;
  std::vector<TRate> entry1, entryN, control1, controlN;
  // Rounds interleave the four cases so that a change of load hits them alike.
  for (int r = 0; r < kRounds; ++r) {
    entry1.push_back(RunOnce(TLoop::Entry, 1));
    control1.push_back(RunOnce(TLoop::Control, 1));
    entryN.push_back(RunOnce(TLoop::Entry, many));
    controlN.push_back(RunOnce(TLoop::Control, many));
  }
  auto median = [](const std::vector<TRate>& v, double TRate::*field) {
    std::vector<double> x;
    for (const auto& r : v) x.push_back(r.*field);
    return Median(x);
  };
  for (const auto* v : {&entry1, &entryN, &control1, &controlN})
    if (median(*v, &TRate::Wall) == 0 || std::any_of(v->begin(), v->end(), [](const TRate& r) { return r.Wall == 0; })) {
      std::printf("FAILED: a call returned a wrong result\n");
      return 1;
    }
  const double e1 = median(entry1, &TRate::Wall), en = median(entryN, &TRate::Wall);
  const double c1 = median(control1, &TRate::Wall), cn = median(controlN, &TRate::Wall);
  const double entryScale = en / e1, controlScale = cn / c1;
  std::printf("median of %d rounds, %lld calls per thread\n", kRounds, static_cast<long long>(kCallsPerThread));
  std::printf("%-10s %18s %18s %8s %22s\n", "loop", "1 thread calls/s", "8 threads calls/s", "8 / 1",
              "calls per CPU-second");
  std::printf("%-10s %18.0f %18.0f %8.2f %22.0f\n", "entry", e1, en, entryScale, median(entry1, &TRate::Cpu));
  std::printf("%-10s %18.0f %18.0f %8.2f %22.0f\n", "control", c1, cn, controlScale, median(control1, &TRate::Cpu));
  std::printf("entry scaling / control scaling: %.2f (goal >= 0.70)\n", entryScale / controlScale);
  std::printf("entry, 1 thread: %.1fM calls per CPU-second (goal >= 12M)\n", median(entry1, &TRate::Cpu) / 1e6);
  DoneServerObjs();
  return 0;
}
