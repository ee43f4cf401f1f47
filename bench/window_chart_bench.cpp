// Speed of the chart widgets: one live tick (add_point and the repaint it schedules) with a full hour
// shown, setting a day of data at once, and one comparison of two long simulated runs.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/window/chart_widget.hpp"

namespace varnolo {
namespace {

std::vector<double> times(std::size_t n, double dt) {
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * dt;
  return t;
}

std::vector<double> wave(const std::vector<double>& t, double level) {
  std::vector<double> y(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) y[i] = level + 5.0 * std::sin(t[i] / 300.0) + 0.2 * std::sin(t[i] * 7.0);
  return y;
}

template <class Chart>
void show(Chart& chart) {
  chart.resize(1200, 600);
  chart.show();
  QApplication::processEvents();
}

// Target: below 2 ms per tick with 3600 points shown; the window's recording behind the chart keeps
// growing (here to a day's worth) while the chart keeps its last hour.
void BM_TrendAddPointAndRedraw(benchmark::State& state) {
  TrendChart chart;
  show(chart);
  const auto day = times(86'400, 1.0);
  std::vector<double> recording;
  recording.reserve(day.size() + 1'000'000);
  recording.insert(recording.end(), day.begin(), day.end());
  for (int i = 0; i < 3600; ++i) chart.add_point(i, 50.0 + std::sin(i / 60.0), 50.0, 40.0);
  double t = 3600.0;
  for (auto _ : state) {
    recording.push_back(t);
    chart.add_point(t, 50.0 + std::sin(t / 60.0), 50.0, 40.0 + std::cos(t / 90.0));
    QApplication::processEvents();  // the scheduled replot and repaint
    t += 1.0;
  }
}
BENCHMARK(BM_TrendAddPointAndRedraw)->Unit(benchmark::kMillisecond);

// Target: below 50 ms for a day at one point a second, drawn and repainted.
void BM_TrendSetDataOfADay(benchmark::State& state) {
  TrendChart chart;
  show(chart);
  const auto t = times(86'400, 1.0);
  const auto pv = wave(t, 50.0), sp = std::vector<double>(t.size(), 50.0), co = wave(t, 40.0);
  for (auto _ : state) {
    chart.set_data(t, pv, sp, co);
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
}
BENCHMARK(BM_TrendSetDataOfADay)->Unit(benchmark::kMillisecond);

// Two runs of 200,001 samples each (the window's bound per run), drawn and repainted.
void BM_SimulationPlotComparison200k(benchmark::State& state) {
  SimulationChart chart;
  show(chart);
  const auto t = times(200'001, 0.0005);
  const auto pv_base = wave(t, 1.0), co_base = wave(t, 30.0), pv_expert = wave(t, 1.1), co_expert = wave(t, 35.0);
  for (auto _ : state) {
    chart.plot_comparison(t, pv_base, co_base, t, pv_expert, co_expert, 1.0);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SimulationPlotComparison200k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnolo
