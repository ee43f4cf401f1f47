// Speed of the tuning entry point (the minimum settling-time search dominates it) and of one long
// closed-loop simulation.

#include <benchmark/benchmark.h>

#include "app/core/pid_calculator.hpp"
#include "app/core/simulator.hpp"

namespace varnolo {
namespace {

ProcessModel gain_one_lag_ten_dead_time_two() {
  ProcessModel model;
  model.K = 1.0;
  model.T1 = 10.0;
  model.tau = 2.0;
  return model;
}

// Target: below 1 ms per call.
void BM_CalculateAllMethodsPid(benchmark::State& state) {
  const ProcessModel model = gain_one_lag_ten_dead_time_two();
  for (auto _ : state) {
    auto results = calculate_all_methods(model, ControlLaw::PID);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_CalculateAllMethodsPid)->Unit(benchmark::kMicrosecond);

// 200,000 samples (duration 100 s, dt 0.0005 s); target: below 10 ms per call.
void BM_SimulateClosedLoop200k(benchmark::State& state) {
  const ProcessModel model = gain_one_lag_ten_dead_time_two();
  const PIDSettings pid{.Kp = 1.5, .Ti = 11.0, .Td = 0.9};
  const double noise = static_cast<double>(state.range(0)) * 0.01;
  for (auto _ : state) {
    auto run = simulate_closed_loop(model, pid, {.duration = 99.9995, .dt = 0.0005, .noise_amplitude = noise});
    benchmark::DoNotOptimize(run);
  }
  state.SetItemsProcessed(state.iterations() * 200'000);
}
BENCHMARK(BM_SimulateClosedLoop200k)->Arg(0)->Arg(1)->ArgNames({"noise_percent"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnolo
