#include "app/window/main_window.hpp"

// The tuning tab's quick simulation: the model's IMC settings (the base settings) against the
// Kp/Ti/Td fields (the expert settings) after a unit set-point step, drawn on the tab's chart. The runs
// are in deviations from the loop's resting point: CO is its change from rest and may go below it.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

#include <algorithm>

#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/core/pid_calculator.hpp"
#include "app/core/simulator.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/simulation_steps.hpp"
#include "app/window/tuning_helpers.hpp"

namespace varnolo {

void MainWindow::_do_quick_simulation() {
  const BoundedRun run = bounded_run("Quick sim", _model, std::max(10.0 * (_model.T1 + _model.tau), 200.0),
                                     std::min(_model.T1 / 20.0, 0.5));
  const double duration = run.duration;
  const double dt = run.dt;
  if (!run.shortened.empty()) _status_label->setText(QString::fromStdString(run.shortened));
  const ControlLaw law = law_of_text(_law_combo->currentText());

  // Replaced before anything can fail: the simulation tab compares against these.
  _base_settings = calculate_pid(_model, TuningMethod::IMC, law);

  const auto logger = log::get("varnolo.ui");
  logger->info("Quick sim: model K={} T1={} tau={}, duration={} dt={}", fixed_text(_model.K, 6),
               fixed_text(_model.T1, 2), fixed_text(_model.tau, 2), fixed_text(duration, 0), fixed_text(dt, 4));
  logger->info("Quick sim base PID: Kp={} Ti={} Td={}", fixed_text(_base_settings.Kp, 4),
               fixed_text(_base_settings.Ti, 2), fixed_text(_base_settings.Td, 3));
  const ClosedLoopResult base =
      simulate_closed_loop(_model, _base_settings, {.duration = duration, .dt = dt, .co_limits = co_change_limits});

  const PIDSettings expert{.Kp = _kp_spin->value(), .Ti = _ti_spin->value(), .Td = _td_spin->value()};
  logger->info("Quick sim expert PID: Kp={} Ti={} Td={}", fixed_text(expert.Kp, 4), fixed_text(expert.Ti, 2),
               fixed_text(expert.Td, 3));
  const ClosedLoopResult expert_run =
      simulate_closed_loop(_model, expert, {.duration = duration, .dt = dt, .co_limits = co_change_limits});

  const auto [pv_base_min, pv_base_max] = value_range(base.pv);
  const auto [co_base_min, co_base_max] = value_range(base.co);
  const auto [pv_expert_min, pv_expert_max] = value_range(expert_run.pv);
  const auto [co_expert_min, co_expert_max] = value_range(expert_run.co);
  logger->info("Quick sim results: base PV [{}..{}], CO [{}..{}]; expert PV [{}..{}], CO [{}..{}]",
               fixed_text(pv_base_min, 4), fixed_text(pv_base_max, 4), fixed_text(co_base_min, 1),
               fixed_text(co_base_max, 1), fixed_text(pv_expert_min, 4), fixed_text(pv_expert_max, 4),
               fixed_text(co_expert_min, 1), fixed_text(co_expert_max, 1));

  _tuning_chart->plot_comparison(base.t, base.pv, base.co, expert_run.t, expert_run.pv, expert_run.co, 1.0);
}

}  // namespace varnolo
