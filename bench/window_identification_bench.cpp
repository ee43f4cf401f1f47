// Identification from the identification tab: the fit of an hour's recording, the model curve drawn
// and the chart updated, as one press of "Идентификация" does it.

#include <QApplication>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "app/window/main_window.hpp"
#include "tests/support/recordings.hpp"
#include "tests/window/fake_dialogs.hpp"
#include "tests/window/main_window_access.hpp"

namespace {

using namespace varnolo;

// An hour's closed-loop SP step as polling records it; `jittered`: with tick times up to 0.2 s off
// the even second, as on a loaded machine.
TransientData hour_recording(std::size_t samples, bool jittered) {
  TransientData recording = test::closed_loop_step(
      {.process = {.K = 1.8, .T1 = 45.0, .tau = 6.0}, .kp = 0.7, .ti = 40.0, .step_at = 300, .noise = 0.05}, samples,
      1.0);
  if (jittered) {
    const double jitter[] = {0.0, 0.15, -0.1, 0.2, -0.05, 0.1, -0.2};
    for (std::size_t i = 1; i < recording.time.size(); ++i) recording.time[i] += jitter[i % 7];
  }
  return recording;
}

void identify_from_the_tab(benchmark::State& state, bool jittered) {
  const TransientData recording = hour_recording(static_cast<std::size_t>(state.range(0)), jittered);
  test::FakeDialogs::Log dialogs;
  for (auto _ : state) {
    // A window whose chart is still empty, so that every fit takes the whole recording.
    state.PauseTiming();
    auto window = std::make_unique<MainWindow>();
    window->set_dialogs(std::make_unique<test::FakeDialogs>(dialogs));
    MainWindowAccess{*window}.recorded() = recording;
    auto* identify = window->findChild<QPushButton*>("btn_identify");
    QApplication::processEvents();
    state.ResumeTiming();

    identify->click();
    QApplication::processEvents();

    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
  if (!dialogs.boxes.empty()) state.SkipWithError("the fit was refused");
}

void BM_IdentifyFromTheTab(benchmark::State& state) { identify_from_the_tab(state, false); }
BENCHMARK(BM_IdentifyFromTheTab)->Arg(3600)->Unit(benchmark::kMillisecond);

// The same with uneven ticks, which the fit first lays on an even grid.
void BM_IdentifyJitteredFromTheTab(benchmark::State& state) { identify_from_the_tab(state, true); }
BENCHMARK(BM_IdentifyJitteredFromTheTab)->Arg(3600)->Unit(benchmark::kMillisecond);

}  // namespace
