// Inputs per second that the server's fuzz target runs, without sanitizers or coverage: the same
// code the fuzzer drives, over a fixed mix of pseudo-random inputs of its three kinds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fuzz/opcua_server_fuzz.cpp"  // the target itself, so that the figure is of what the fuzzer runs

namespace {

std::vector<std::vector<std::uint8_t>> sample_inputs() {
  std::mt19937 generator(7);
  std::vector<std::vector<std::uint8_t>> inputs;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> input(1 + generator() % 200);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(generator());
    input[0] = static_cast<std::uint8_t>(i % 3);  // the kind: raw, after the handshake, as requests
    inputs.push_back(std::move(input));
  }
  return inputs;
}

void BM_ServerFuzzTargetInputs(benchmark::State& state) {
  const auto inputs = sample_inputs();
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& input = inputs[next++ % inputs.size()];
    benchmark::DoNotOptimize(LLVMFuzzerTestOneInput(input.data(), input.size()));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = inputs");
}

BENCHMARK(BM_ServerFuzzTargetInputs)->Unit(benchmark::kMicrosecond);

}  // namespace
