/*
 * Builds the tab's inputs, chart and table once, then fills them on each press of the button. A
 * run reads the fields, lets bounded_run settle duration and step, simulates both settings under
 * the same conditions, and passes the results to the chart and to calculate_metrics. The base
 * settings come from _base_settings, which the quick simulation sets, so that one belongs before
 * this run. The model and the tuning tab's fields are read afresh each time.
 */
#include "app/window/main_window.hpp"

// The simulation tab: the base settings of the last quick simulation against the tuning tab's
// Kp/Ti/Td fields after a set-point or load step, with optional noise, and six quality figures of
// both runs side by side.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>

#include "app/core/simulator.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/simulation_steps.hpp"
#include "app/window/slot_guard.hpp"
#include "app/window/tuning_helpers.hpp"

namespace varnolo {

// Returns the page without a parent; addTab in _setup_ui takes it over. The layouts do the same
// for the widgets inside, so the member pointers do not own them.
QWidget* MainWindow::_create_simulation_tab() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);

  auto* group = new QGroupBox(QStringLiteral("Параметры моделирования"));
  auto* column = new QVBoxLayout(group);

  auto* inputs = new QFormLayout();
  _sim_disturbance_combo = new QComboBox();
  _sim_disturbance_combo->setObjectName(QStringLiteral("sim_disturbance_combo"));
  // The order carries meaning: _do_full_simulation takes index 1 as a load step here and index 1
  // of the noise list as noise switched on. Reordering the items would change what is simulated
  // without any error.
  _sim_disturbance_combo->addItems({QStringLiteral("Задание"), QStringLiteral("Нагрузка")});
  _sim_magnitude_spin = new QDoubleSpinBox();
  _sim_magnitude_spin->setObjectName(QStringLiteral("sim_magnitude_spin"));
  // Negative values are allowed, so a downward step can be simulated as well.
  _sim_magnitude_spin->setRange(-100.0, 100.0);
  _sim_magnitude_spin->setValue(2.0);
  _sim_noise_combo = new QComboBox();
  _sim_noise_combo->setObjectName(QStringLiteral("sim_noise_combo"));
  _sim_noise_combo->addItems({QStringLiteral("Нет"), QStringLiteral("Сгенерированный")});
  _sim_noise_amp = new QDoubleSpinBox();
  _sim_noise_amp->setObjectName(QStringLiteral("sim_noise_amp"));
  _sim_noise_amp->setRange(0.0, 10.0);
  _sim_noise_amp->setValue(0.1);
  _sim_duration_spin = new QSpinBox();
  _sim_duration_spin->setObjectName(QStringLiteral("sim_duration_spin"));
  _sim_duration_spin->setRange(10, 10000);
  _sim_duration_spin->setValue(300);
  inputs->addRow(QStringLiteral("Тип возмущения:"), _sim_disturbance_combo);
  inputs->addRow(QStringLiteral("Величина:"), _sim_magnitude_spin);
  inputs->addRow(QStringLiteral("Шум:"), _sim_noise_combo);
  inputs->addRow(QStringLiteral("Амплитуда шума:"), _sim_noise_amp);
  inputs->addRow(QStringLiteral("Время (сек):"), _sim_duration_spin);
  column->addLayout(inputs);

  column->addWidget(new QLabel(QStringLiteral("<b>Объект</b>")));
  auto* object_form = new QFormLayout();
  _sim_ko_label = new QLabel(QStringLiteral("—"));
  _sim_ko_label->setObjectName(QStringLiteral("sim_ko_label"));
  object_form->addRow(QStringLiteral("Ko/To/τ:"), _sim_ko_label);
  column->addLayout(object_form);

  column->addWidget(new QLabel(QStringLiteral("<b>Регулятор (экспертные)</b>")));
  auto* controller_form = new QFormLayout();
  _sim_kp_label = new QLabel(QStringLiteral("—"));
  _sim_kp_label->setObjectName(QStringLiteral("sim_kp_label"));
  controller_form->addRow(QStringLiteral("Кп/Ти/Тд:"), _sim_kp_label);
  column->addLayout(controller_form);

  _btn_simulate = new QPushButton(QStringLiteral("Моделирование"));
  _btn_simulate->setObjectName(QStringLiteral("btn_simulate"));
  QObject::connect(_btn_simulate, &QPushButton::clicked, this, [this] { _do_full_simulation(); });
  column->addWidget(_btn_simulate);

  column->addWidget(new QLabel(QStringLiteral("<b>Характеристики</b>")));
  // Starts without rows; the figures appear after the first run.
  _metrics_table = new QTableWidget(0, 3);
  _metrics_table->setObjectName(QStringLiteral("metrics_table"));
  _metrics_table->setHorizontalHeaderLabels(
      {QStringLiteral("Параметр"), QStringLiteral("Базовые"), QStringLiteral("Экспертные")});
  _metrics_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Must follow the call for all columns, which would otherwise overwrite it. The names get the
  // width they need and the two value columns share the rest.
  _metrics_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  _metrics_table->verticalHeader()->hide();  // the first column names each row
  // The 6 matches the number of rows that _do_full_simulation fills; change both together.
  fit_rows(_metrics_table, 6);
  column->addWidget(_metrics_table);
  column->addStretch();

  // The stretch factors 2 and 3 give the chart about three fifths of the width, as far as minimum
  // sizes permit.
  layout->addWidget(group, 2);
  _sim_chart = new SimulationChart();
  _sim_chart->setObjectName(QStringLiteral("sim_chart"));
  layout->addWidget(_sim_chart, 3);
  return page;
}

void MainWindow::_do_full_simulation() {
  run_guarded("_do_full_simulation", [&] {
    // The step is a twentieth of the time constant, at most 0.5 s: T1 = 4 gives 0.2, T1 = 30 gives
    // 0.5. With T1 = 0.8 and 10000 s the step of 0.04 would mean 250000 steps, above the limit of
    // 200000, so bounded_run adjusts the run.
    const BoundedRun run =
        bounded_run("Full sim", _model, _sim_duration_spin->value(), std::min(_model.T1 / 20.0, 0.5));
    const double duration = run.duration;
    const double dt = run.dt;
    // A run that was not shortened leaves the status text as it is.
    if (!run.shortened.empty()) _status_label->setText(QString::fromStdString(run.shortened));
    // The amplitude field counts only while noise is switched on; otherwise its value is ignored.
    const double noise = _sim_noise_combo->currentIndex() == 1 ? _sim_noise_amp->value() : 0.0;
    const bool load = _sim_disturbance_combo->currentIndex() == 1;
    const double magnitude = _sim_magnitude_spin->value();
    // The magnitude goes to one input and the other stays 0: a value of 2 gives 2 and 0 for a
    // set-point step, 0 and 2 for a load step. In the load case the chart and the figures
    // therefore also receive a set-point step of 0.
    const double sp_step = load ? 0.0 : magnitude;
    const double load_step = load ? magnitude : 0.0;

    // Both labels are filled before the simulation starts, so they name the values of this attempt
    // even if it throws.
    _sim_ko_label->setText(fixed_qtext(_model.K, 4) + QStringLiteral(" / ") + fixed_qtext(_model.T1, 2) +
                           QStringLiteral(" / ") + fixed_qtext(_model.tau, 2));
    // Taken from the fields rather than from _expert_settings, so the run uses exactly what the
    // user sees there.
    const PIDSettings expert{.Kp = _kp_spin->value(), .Ti = _ti_spin->value(), .Td = _td_spin->value()};
    _sim_kp_label->setText(settings_qtext(expert.Kp, expert.Ti, expert.Td));

    // In deviations from the resting point: CO is its change from rest, so it follows a downward move.
    const auto run_of = [&](const PIDSettings& settings) {
      // Both runs go through this one call, so the settings are the only argument in which they
      // differ.
      return simulate_closed_loop(_model, settings,
                                  {.sp_step = sp_step,
                                   .load_step = load_step,
                                   .duration = duration,
                                   .dt = dt,
                                   .noise_amplitude = noise,
                                   .co_limits = co_change_limits});
    };
    // Used as stored, not recalculated for the current model.
    const ClosedLoopResult base = run_of(_base_settings);
    const ClosedLoopResult expert_run = run_of(expert);
    _sim_chart->plot_comparison(base.t, base.pv, base.co, expert_run.t, expert_run.pv, expert_run.co, sp_step);

    const TransientMetrics base_figures = calculate_metrics(base.t, base.pv, base.co, sp_step);
    const TransientMetrics expert_figures = calculate_metrics(expert_run.t, expert_run.pv, expert_run.co, sp_step);

    struct Row {
      const char* name;
      // Each row picks its figure and its number of decimals once, and both value columns use the
      // same function, so they cannot differ in format.
      std::function<QString(const TransientMetrics&)> text;
    };
    const std::array<Row, 6> rows{{
        {"Время регулирования", [](const TransientMetrics& m) { return fixed_qtext(m.settling_time, 1); }},
        {"Выбег PV", [](const TransientMetrics& m) { return fixed_qtext(m.peak_deviation, 4); }},
        {"Перерегулирование", [](const TransientMetrics& m) { return fixed_qtext(m.overshoot, 4); }},
        {"Ход ИМ", [](const TransientMetrics& m) { return fixed_qtext(m.co_travel, 1); }},
        {"Реверсы ИМ", [](const TransientMetrics& m) { return QString::number(m.co_reversals); }},
        {"IAE", [](const TransientMetrics& m) { return fixed_qtext(m.iae, 2); }},
    }};
    // Set before the cells are filled, because setItem needs an existing row.
    _metrics_table->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      const Row& entry = rows[static_cast<std::size_t>(row)];
      // The table owns its items and deletes the one it replaces, so repeated runs do not pile up
      // old cells. The names are UTF-8 literals, hence fromUtf8.
      _metrics_table->setItem(row, 0, new QTableWidgetItem(QString::fromUtf8(entry.name)));
      _metrics_table->setItem(row, 1, new QTableWidgetItem(entry.text(base_figures)));
      _metrics_table->setItem(row, 2, new QTableWidgetItem(entry.text(expert_figures)));
    }
  });
}

}  // namespace varnolo
