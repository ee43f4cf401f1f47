// Identification speed on closed-loop recordings sampled once a second, as polling records them.

#include "app/core/archive.hpp"
#include "app/core/identifier.hpp"
#include "tests/support/recordings.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace varnolo;

// The seed varies the process as well as the noise: gain and lag grow in steps of 5 percent up to
// 1.3 times, and tau runs from 5 to 8. Seed 1 gives K 1.89, T1 47.25 and tau 6. The combination
// repeats only after 28 seeds.
test::ClosedLoop noisy_loop(unsigned seed) {
  const double scale = 1.0 + 0.05 * static_cast<double>(seed % 7);
  return {.process = {.K = 1.8 * scale, .T1 = 45.0 * scale, .tau = 5.0 + static_cast<double>(seed % 4)},
          .kp = 0.7,
          .ti = 40.0,
          .noise = 0.05,
          .seed = seed};
}

void BM_IdentifyFopdtClosedLoop(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const TransientData data = test::closed_loop_step(noisy_loop(1), samples, 1.0);
  const Scales scales{.pv_min = 0.0, .pv_max = 200.0};
  for (auto _ : state) benchmark::DoNotOptimize(identify_fopdt(data, scales));
}
// Up to the longest recording the window takes, 200001 samples.
BENCHMARK(BM_IdentifyFopdtClosedLoop)->Arg(600)->Arg(3600)->Arg(200001)->Unit(benchmark::kMillisecond);

void BM_IdentifyMulti20Archives(benchmark::State& state) {
  std::vector<LoadedArchive> archives(20);
  for (unsigned i = 0; i < archives.size(); ++i) {
    archives[i].description = "archive " + std::to_string(i);
    // Seeds 1 to 20 stay below that period of 28, so no two archives hold the same process. Making
    // the recordings here keeps that work out of the timed loop.
    archives[i].data = test::closed_loop_step(noisy_loop(i + 1), 600, 1.0);
  }
  for (auto _ : state) benchmark::DoNotOptimize(identify_multi(archives));
}
BENCHMARK(BM_IdentifyMulti20Archives)->Unit(benchmark::kMillisecond);

}  // namespace
