// One poll tick of the window against the built-in simulator in this process: the read of PV, SP and
// CO, the append to the recording and the redraw of the trend chart holding its 3,600 live points.

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "app/window/chart_widget.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"

namespace varnolo {
namespace {

void BM_PollTick(benchmark::State& state) {
  test::FakeDialogs::Log boxes;
  MainWindow window;
  window.set_dialogs(std::make_unique<test::FakeDialogs>(boxes));
  MainWindowAccess access{window};
  window.show();

  SimulatorThread simulator(0);
  simulator.start();
  if (simulator.wait_for_start(std::chrono::seconds(20)) != SimulatorState::SERVING)
    throw std::runtime_error("the simulator did not start: " + simulator.error_text());
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(simulator.bound_port()) + "/";
  access.async().run(access.opc().connect(url));

  auto* pv = window.findChild<QLineEdit*>("pv_tag_edit");
  auto* sp = window.findChild<QLineEdit*>("sp_tag_edit");
  auto* co = window.findChild<QLineEdit*>("co_tag_edit");
  access.do_browse();
  for (auto* tree = window.findChild<QTreeWidget*>("opc_tree"); const char* name : {"PV", "SP", "CO"}) {
    const auto items = tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
    if (items.size() != 1) throw std::runtime_error("the simulator's tree lacks its tags");
    emit tree->itemDoubleClicked(items.front(), 0);
  }
  if (pv->text().isEmpty() || sp->text().isEmpty() || co->text().isEmpty())
    throw std::runtime_error("the tags were not assigned");
  access.toggle_polling();
  access.poll_timer().stop();  // the benchmark drives the ticks itself

  TrendChart* chart = access.trend_chart();
  for (int i = 0; i < 3600; ++i) chart->add_point(i, 50.0, 50.0, 35.0);

  for (auto _ : state) {
    access.poll_opc();
    // The chart replots on the event loop: run it, so the redraw is part of the tick.
    QCoreApplication::processEvents();
  }
  state.counters["recorded"] = static_cast<double>(access.recorded().time.size());
  access.async().run(access.opc().disconnect());
  simulator.stop_simulator();
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace varnolo
