// orvLibEntry dispatch: registry lookup under the lock, per-thread slots, a
// handler that does nothing. Run at 1 and 8 threads: only the lookup is shared.
#include <benchmark/benchmark.h>

#include <string>

#include "server/common/orvServerObjs.h"
#include "testing/host_fakes.h"

namespace {
void Noop(IorvInput*, IorvOutput*, IorvContext*) {}

struct TRegistry {
  TRegistry() {
    InitServerObjs();
    // A registry the size of a plug-in's method table.
    for (int i = 0; i < 60; ++i) RegisterLibMethod("GATEWAY_FRETES.METHOD" + std::to_string(i), Noop);
  }
};

void BM_LibEntryDispatch(benchmark::State& state) {
  static TRegistry registry;
  ComPtr<IorvInput> input(new TFakeInput);
  ComPtr<IorvOutput> output(new TFakeOutput);
  ComPtr<IorvContext> context(new TFakeContext);
  char error[kOrvErrorBufferSize];
  const char* name = "gateway_fretes.method42";
  for (auto _ : state) {
    int rc = orvLibEntryImpl(name, input.get(), output.get(), context.get(), error);
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK(BM_LibEntryDispatch)->Threads(1)->Threads(8)->UseRealTime();
