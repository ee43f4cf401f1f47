// The tuning tab as a user drives it: one step of the robustness slider (detuning, card, quick
// simulation of both settings, chart redrawn) and one press of "Рассчитать все методы" with the
// table already filled. Targets for the default model: below 8 ms and below 5 ms per action.

#include <QApplication>
#include <QPushButton>
#include <QSlider>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "app/window/main_window.hpp"
#include "tests/window/fake_dialogs.hpp"
#include "tests/window/main_window_access.hpp"

namespace {

using namespace varnolo;

// The window shown at its usual size, with the table filled by one press of the button.
struct CalculatedWindow {
  CalculatedWindow() {
    window.set_dialogs(std::make_unique<test::FakeDialogs>(dialogs));
    window.resize(1400, 900);
    window.show();
    access.btn_calculate()->click();
    QApplication::processEvents();
  }

  test::FakeDialogs::Log dialogs;
  MainWindow window;
  MainWindowAccess access{window};
};

void BM_SliderStep(benchmark::State& state) {
  CalculatedWindow shown;
  MainWindowAccess& access = shown.access;
  int value = 30;
  for (auto _ : state) {
    value = value == 30 ? 31 : 30;
    access.robust_slider()->setValue(value);
    QApplication::processEvents();  // the chart's repaint
  }
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CalculateWithTheTableFilled(benchmark::State& state) {
  CalculatedWindow shown;
  MainWindowAccess& access = shown.access;
  for (auto _ : state) {
    access.btn_calculate()->click();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_CalculateWithTheTableFilled)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
