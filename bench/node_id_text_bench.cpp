// The long-form node id scanner on typed texts of growing length: its time must grow linearly.

#include "app/opc/node_id_text.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Identifiers with no namespace index after them on their line: the worst case for a naive search.
void RewriteLongForm(benchmark::State& state) {
  std::string text = "NodeId(";
  for (int64_t i = 0; i < state.range(0); ++i) text += "Identifier='a' Identifier=1 ";
  text += "\nNamespaceIndex=2";
  for (auto _ : state) benchmark::DoNotOptimize(varnolo::rewrite_long_form(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(RewriteLongForm)->RangeMultiplier(8)->Range(8, 1 << 15)->Complexity(benchmark::oN);

}  // namespace
