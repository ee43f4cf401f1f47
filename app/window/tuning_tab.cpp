/*
 * Data flows one way: the identified model gives a table of settings, one row is kept unchanged in
 * `_raw_settings`, and the robustness slider derives the Kp, Ti and Td fields from it. The card
 * reads those fields, not the raw row, so it also follows manual edits. Weaken and strengthen work
 * on the Kp field directly and leave the raw row alone, so the next slider move or selection
 * overwrites their result. A selection has to exist before robustness can be applied, and a
 * calculation makes one itself when some row is usable.
 */
#include "app/window/main_window.hpp"

// The tuning tab: settings by every method for the chosen law, the selection of one method's
// settings, their robustness detuning into the Kp/Ti/Td fields, weaken and strengthen, and the
// recommendation card in the controller's own terms.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/core/pid_calculator.hpp"
#include "app/opc/loop_cycle.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/slot_guard.hpp"
#include "app/window/tuning_helpers.hpp"

namespace varnolo {

// The comparison is with the exact item texts of `_law_combo`. Renaming an item there without
// changing it here would quietly turn that law into PI.
ControlLaw law_of_text(const QString& text) {
  if (text == QStringLiteral("ПИД")) return ControlLaw::PID;
  if (text == QStringLiteral("П")) return ControlLaw::P;
  return ControlLaw::PI;
}

QString fixed_qtext(double value, int decimals) { return QString::fromStdString(fixed_text(value, decimals)); }

QString settings_qtext(double kp, double ti, double td) {
  return fixed_qtext(kp, 4) + QStringLiteral(" / ") + fixed_qtext(ti, 2) + QStringLiteral(" / ") + fixed_qtext(td, 3);
}

QString unusable_settings_reason(const PIDSettings& settings, ControlLaw law) {
  if (!std::isfinite(settings.Kp) || !std::isfinite(settings.Ti) || !std::isfinite(settings.Td))
    return QStringLiteral("Настройки метода не являются конечными числами: выбрать их нельзя.");
  // P control does not use Ti, so a Ti of 0 is accepted for it, though the check above still
  // demands a finite one.
  if (law != ControlLaw::P && !(settings.Ti > 0.0))
    return QStringLiteral("Ти метода не больше 0: выбрать эти настройки нельзя.");
  return {};
}

// Adds the header, the rows at their default height and the frame at top and bottom: a header of
// 24, 5 rows of 30 and a frame of 1 give 24 + 150 + 2 = 176 pixels. It is a minimum, so the layout
// may still stretch the table.
void fit_rows(QTableWidget* table, int rows) {
  table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                          rows * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
}

QWidget* MainWindow::_create_tuning_tab() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);

  // The recommendation card stands above the chart, so that the left column leaves the results
  // table room for every method at the window's smallest size.
  auto* left = new QGroupBox(QStringLiteral("Расчёт настроек регулятора"));
  auto* right_column = new QVBoxLayout();
  auto* right = new QGroupBox(QStringLiteral("Предварительное моделирование"));
  layout->addWidget(left, 1);
  layout->addLayout(right_column, 1);

  auto* column = new QVBoxLayout(left);

  auto* law_form = new QFormLayout();
  _law_combo = new QComboBox();
  _law_combo->setObjectName(QStringLiteral("law_combo"));
  _law_combo->addItems({QStringLiteral("ПИ"), QStringLiteral("ПИД"), QStringLiteral("П")});
  law_form->addRow(QStringLiteral("Закон регулирования:"), _law_combo);
  column->addLayout(law_form);

  _btn_calculate = new QPushButton(QStringLiteral("Рассчитать все методы"));
  _btn_calculate->setObjectName(QStringLiteral("btn_calculate"));
  QObject::connect(_btn_calculate, &QPushButton::clicked, this, [this] { _do_calculate(); });
  column->addWidget(_btn_calculate);

  _results_table = new QTableWidget(0, 6);
  _results_table->setObjectName(QStringLiteral("results_table"));
  _results_table->setHorizontalHeaderLabels({QStringLiteral("Метод"), QStringLiteral("PB, %"), QStringLiteral("Кп"),
                                             QStringLiteral("Ти, с"), QStringLiteral("Тд, с"),
                                             QStringLiteral("Выбрать")});
  _results_table->setToolTip(
      QStringLiteral("PB (Proportional Band, %) — параметр SUPCON, PB = 100/Кп. Вводите PB напрямую в "
                     "SUPCON-контроллер. Кп — для контроллеров с ISA-формой."));
  // Whole method names; the figures and buttons share the rest. Row numbers would say nothing.
  _results_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  _results_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  _results_table->verticalHeader()->hide();
  _results_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Sized by the number of methods, not by the rows present: the table is still empty here, and
  // the layout should not jump when a calculation fills it.
  fit_rows(_results_table, static_cast<int>(enum_members<TuningMethod>().size()));
  column->addWidget(_results_table);

  _recommend_label = new QLabel(QStringLiteral(
      "<i>Выберите метод из таблицы, затем при необходимости подкорректируйте кнопками Ослабить/Усилить.</i>"));
  _recommend_label->setObjectName(QStringLiteral("recommend_label"));
  _recommend_label->setTextFormat(Qt::RichText);
  _recommend_label->setWordWrap(true);
  _recommend_label->setStyleSheet(
      QStringLiteral("background: #E8F5E9; border: 2px solid #4CAF50; border-radius: 6px; padding: 10px; "
                     "font-size: 13px; color: #1B5E20;"));
  right_column->addWidget(_recommend_label);
  right_column->addWidget(right, 1);

  auto* robust_row = new QHBoxLayout();
  robust_row->addWidget(new QLabel(QStringLiteral("Запас робастности:")));
  _robust_slider = new QSlider(Qt::Horizontal);
  _robust_slider->setObjectName(QStringLiteral("robust_slider"));
  _robust_slider->setRange(0, 100);
  // The label's text "30%" below has to match this value, because the slider's signal is not
  // connected yet and cannot set it.
  _robust_slider->setValue(30);
  _robust_slider->setTickPosition(QSlider::TicksBelow);
  _robust_slider->setTickInterval(10);
  robust_row->addWidget(_robust_slider);
  _robust_label = new QLabel(QStringLiteral("30%"));
  _robust_label->setObjectName(QStringLiteral("robust_label"));
  _robust_label->setFixedWidth(40);
  robust_row->addWidget(_robust_label);
  // Connected after the start value is set, so building the tab detunes nothing.
  QObject::connect(_robust_slider, &QSlider::valueChanged, this, [this](int value) { _on_robustness_changed(value); });
  column->addLayout(robust_row);

  auto* hint = new QLabel(
      QStringLiteral("<i>0% — агрессивно (точная модель), 50% — умеренно, 100% — консервативно (грубая модель)</i>"));
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
  column->addWidget(hint);

  column->addWidget(new QLabel(QStringLiteral("<b>Настройки для контроллера:</b>")));

  auto* fields = new QFormLayout();
  // Range and decimals of the three fields are set before their signal is connected, so a value
  // adjusted by these calls does not reach `_on_settings_edited` while the tab is being built. The
  // 4, 2 and 3 decimals are the same as in `settings_qtext`.
  _kp_spin = new QDoubleSpinBox();
  _kp_spin->setObjectName(QStringLiteral("kp_spin"));
  _kp_spin->setRange(kp_write_range.lower, kp_write_range.upper);
  _kp_spin->setDecimals(4);
  _kp_spin->setToolTip(
      QStringLiteral("Безразмерный коэффициент усиления (ISA-форма). Для SUPCON используйте PB = 100/Кп — "
                     "отображается в карточке справа."));
  _ti_spin = new QDoubleSpinBox();
  _ti_spin->setObjectName(QStringLiteral("ti_spin"));
  _ti_spin->setRange(ti_write_range.lower, ti_write_range.upper);
  _ti_spin->setDecimals(2);
  _td_spin = new QDoubleSpinBox();
  _td_spin->setObjectName(QStringLiteral("td_spin"));
  _td_spin->setRange(td_write_range.lower, td_write_range.upper);
  _td_spin->setDecimals(3);
  // Whatever changes a field, the card (and the simulation tab's settings row) follow it, so that they
  // show what a write would send.
  for (QDoubleSpinBox* field : {_kp_spin, _ti_spin, _td_spin})
    QObject::connect(field, &QDoubleSpinBox::valueChanged, this, [this] { _on_settings_edited(); });
  fields->addRow(QStringLiteral("Кп:"), _kp_spin);
  fields->addRow(QStringLiteral("Ти:"), _ti_spin);
  fields->addRow(QStringLiteral("Тд:"), _td_spin);
  column->addLayout(fields);

  auto* adjust_row = new QHBoxLayout();
  _btn_weaken = new QPushButton(QStringLiteral("Ослабить"));
  _btn_weaken->setObjectName(QStringLiteral("btn_weaken"));
  // The factors 0.8 and 1.25 are reciprocal, so one weaken and one strengthen cancel out, apart
  // from the field's rounding and limits: Kp 2.0 becomes 1.6, then 2.0 again.
  QObject::connect(_btn_weaken, &QPushButton::clicked, this, [this] { _adjust_settings(0.8); });
  adjust_row->addWidget(_btn_weaken);
  _btn_strengthen = new QPushButton(QStringLiteral("Усилить"));
  _btn_strengthen->setObjectName(QStringLiteral("btn_strengthen"));
  QObject::connect(_btn_strengthen, &QPushButton::clicked, this, [this] { _adjust_settings(1.25); });
  adjust_row->addWidget(_btn_strengthen);
  column->addLayout(adjust_row);

  _btn_apply_pid = new QPushButton(QStringLiteral("▶ Записать в контроллер (OPC)"));
  _btn_apply_pid->setObjectName(QStringLiteral("btn_apply_pid"));
  _btn_apply_pid->setStyleSheet(QStringLiteral("font-weight: bold; padding: 6px;"));
  QObject::connect(_btn_apply_pid, &QPushButton::clicked, this, [this] { _apply_pid_to_opc(); });
  column->addWidget(_btn_apply_pid);
  column->addStretch();

  auto* chart_layout = new QVBoxLayout(right);
  _tuning_chart = new SimulationChart();
  _tuning_chart->setObjectName(QStringLiteral("tuning_chart"));
  chart_layout->addWidget(_tuning_chart);

  return page;
}

// Recalculates every row from the current model and law, then selects the first usable one, which
// also overwrites the fields. When no row is usable, the earlier selection and the fields stay as
// they were.
void MainWindow::_do_calculate() {
  run_guarded("_do_calculate", [&] {
    const ControlLaw law = law_of_text(_law_combo->currentText());
    const auto logger = log::get("varnolo.ui");
    logger->info("Calculating PID: law={}, model K={}, T1={}, tau={}", enum_value(law), fixed_text(_model.K, 6),
                 fixed_text(_model.T1, 2), fixed_text(_model.tau, 2));

    const auto results = calculate_all_methods(_model, law);
    for (const auto& [method, settings] : results)
      logger->info("  {}: PB={}%, Kp={}, Ti={}, Td={}", enum_value(method), fixed_text(settings.PB(), 2),
                   fixed_text(settings.Kp, 4), fixed_text(settings.Ti, 2), fixed_text(settings.Td, 3));

    _results_table->setRowCount(static_cast<int>(results.size()));
    // Points into `results`, so it is valid only within this body; `_select_settings` copies the
    // value it refers to.
    const PIDSettings* first_usable = nullptr;
    for (int row = 0; row < static_cast<int>(results.size()); ++row) {
      const auto& [method, settings] = results[static_cast<std::size_t>(row)];
      const std::string_view name = enum_value(method);
      _results_table->setItem(
          row, 0, new QTableWidgetItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
      _results_table->setItem(row, 1, new QTableWidgetItem(fixed_qtext(settings.PB(), 2)));
      _results_table->setItem(row, 2, new QTableWidgetItem(fixed_qtext(settings.Kp, 4)));
      _results_table->setItem(row, 3, new QTableWidgetItem(fixed_qtext(settings.Ti, 2)));
      _results_table->setItem(row, 4, new QTableWidgetItem(fixed_qtext(settings.Td, 3)));

      auto* button = new QPushButton(QStringLiteral("Выбрать"));
      // Settings that no controller can run are listed for comparison but cannot be chosen.
      const QString refusal = unusable_settings_reason(settings, law);
      if (refusal.isEmpty()) {
        if (first_usable == nullptr) first_usable = &settings;
        // Captures the settings by value: the button outlives `results`, so a reference would
        // dangle by the time of the click.
        QObject::connect(button, &QPushButton::clicked, this, [this, settings] { _select_settings(settings); });
      } else {
        button->setEnabled(false);
        button->setToolTip(refusal);
      }
      // The table takes ownership of the button and drops the one an earlier calculation put in
      // this cell, along with its captured settings.
      _results_table->setCellWidget(row, 5, button);
    }

    if (first_usable != nullptr) _select_settings(*first_usable);
  });
}

void MainWindow::_select_settings(const PIDSettings& settings) {
  run_guarded("_select_settings", [&] {
    // Kept without detuning, so that each slider move starts from the method's own figures and the
    // reductions do not pile up.
    _raw_settings = settings;
    _apply_robustness();
  });
}

void MainWindow::_on_robustness_changed(int value) {
  run_guarded("_on_robustness_changed", [&] {
    _robust_label->setText(QString::number(value) + QStringLiteral("%"));
    // The slider can be moved before anything is selected; `_apply_robustness` dereferences the
    // optional without a check of its own.
    if (_raw_settings) _apply_robustness();
  });
}

// Scales linearly with the slider: less gain, longer integral time, shorter derivative time. At
// 30% the factors are 0.82, 1.24 and 0.88, so a raw 2.0 / 60 / 10 becomes 1.64 / 74.4 / 8.8; at
// 100% they are 0.4, 1.8 and 0.6. Precondition: `_raw_settings` holds a value.
void MainWindow::_apply_robustness() {
  const double r = _robust_slider->value() / 100.0;
  const PIDSettings raw = *_raw_settings;
  const double kp = raw.Kp * (1.0 - r * 0.6);
  const double ti = raw.Ti * (1.0 + r * 0.8);
  const double td = raw.Td * (1.0 - r * 0.4);

  // Holds the computed values as they are, while the fields below round them to their decimals and
  // clamp them to the write ranges.
  _expert_settings = PIDSettings{.Kp = kp, .Ti = ti, .Td = td};
  // Every field that changes fires `_on_settings_edited`, so the card is briefly redrawn from a
  // mix of new and old values until the third one is set.
  _kp_spin->setValue(kp);
  _ti_spin->setValue(ti);
  _td_spin->setValue(td);

  log::get("varnolo.ui")
      ->info("Robustness {}%: raw Kp={}→{}, Ti={}→{}, Td={}→{}", _robust_slider->value(), fixed_text(raw.Kp, 4),
             fixed_text(kp, 4), fixed_text(raw.Ti, 2), fixed_text(ti, 2), fixed_text(raw.Td, 3), fixed_text(td, 3));

  // Still needed after those signals: a field set to the value it already has emits nothing, yet
  // the model behind SWPN and DMVLIM may have changed.
  _update_recommendation();
  _do_quick_simulation();
}

void MainWindow::_update_recommendation() {
  const double kp = _kp_spin->value();
  const double ti = _ti_spin->value();
  const double td = _td_spin->value();
  // PB is 100 / Kp, so Kp 1.64 shows 60.98%. A Kp of practically zero would divide by zero and
  // shows a fixed 100000 instead; a very large Kp stops at 0.1.
  const double pb = std::abs(kp) > 1e-6 ? std::max(0.1, 100.0 / kp) : 100000.0;
  const QString swpn = _model.reverse ? QStringLiteral("ON (Reverse)") : QStringLiteral("OFF (Direct)");
  const double tau = std::max(_model.tau, 0.0);
  // With tau 5 s the limit is 100 / (2 · 5) = 10.0 %/s. At 0.5 s and below no limit is given,
  // which also keeps a tau of 0 out of the division.
  const QString dmvlim = tau > 0.5 ? fixed_qtext(100.0 / (2.0 * tau), 1) + QStringLiteral(" %/с")
                                   : QStringLiteral("не требуется (τ мало)");
  // The arguments fill %1 to %6 in order, in a single pass. The bare percent sign after PB
  // survives because no digit follows it.
  _recommend_label->setText(
      QStringLiteral(
          "<b>Установите в контроллере (SUPCON):</b><br><br><span style='font-size:15px;'>PB = <b>%1</b> "
          "%<br>TI = <b>%2</b> с<br>TD = <b>%3</b> с<br>SWPN = <b>%4</b><br>DMVLIM = <b>%5</b></span><br><br>"
          "<span style='color:#666;'>(эквивалент: Кп = %6)</span><br><br><i>После ввода — измените SP и "
          "наблюдайте переходный процесс на трендах.</i>")
          .arg(fixed_qtext(pb, 2), fixed_qtext(ti, 2), fixed_qtext(td, 3), swpn, dmvlim, fixed_qtext(kp, 4)));
}

void MainWindow::_on_settings_edited() {
  run_guarded("_on_settings_edited", [&] {
    _update_recommendation();
    // The label belongs to the simulation tab, so a field may change while there is no label to
    // update.
    if (_sim_kp_label != nullptr)
      _sim_kp_label->setText(settings_qtext(_kp_spin->value(), _ti_spin->value(), _td_spin->value()));
  });
}

// Scales Kp alone; Ti and Td keep their field values. After Kp 1.64 is weakened to 1.312, moving
// the slider to 40% computes from a raw 2.0 again and gives 1.52, not a further cut of 1.312.
void MainWindow::_adjust_settings(double factor) {
  run_guarded("_adjust_settings", [&] {
    _kp_spin->setValue(_kp_spin->value() * factor);
    // Read back from the field rather than computed, so the stored settings carry the same
    // rounding and limits as the value on screen.
    _expert_settings.Kp = _kp_spin->value();
    _expert_settings.Ti = _ti_spin->value();
    _expert_settings.Td = _td_spin->value();
    _update_recommendation();
    _do_quick_simulation();
  });
}

}  // namespace varnolo
