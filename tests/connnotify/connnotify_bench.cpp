// How long one notification of the real library holds its host, against every kind of listener.
// The figure that matters is the longest call ("worst_ms"): the host is someone else's process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tests/connnotify/notifier_host.h"

namespace {

using notifytest::Listener;

void BM_Notify(benchmark::State& state, Listener kind) {
  pipetest::TempPipeFolder folder;
  notifytest::LoadedNotifier notifier(folder.Path());
  notifytest::ListenerOfKind listener(kind, folder.Path());
  if (!notifier.Ok() || !listener.Ok()) {
    state.SkipWithError("no library or no listener");
    return;
  }
  NOTIFYADD add{};
  double worst = 0;
  for (auto _ : state) {
    NOTIFYINFO info{NOTIFY_POST, 0, nullptr};
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(notifier.Add(&info, &add));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst * 1000;
}

// The stalling kinds take the whole bound per call, so they run fewer calls. Busy turns into a
// full queue after kPipeQueueLength calls, as the callers' abandoned connections stay queued.
BENCHMARK_CAPTURE(BM_Notify, NoServer, Listener::None)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK_CAPTURE(BM_Notify, NeverAccepts, Listener::NeverAccepts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_Notify, Busy, Listener::Busy)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_Notify, AcceptsNeverReads, Listener::AcceptsNeverReads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_Notify, ReadsNeverAnswers, Listener::ReadsNeverAnswers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_Notify, Answers, Listener::Answers)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
