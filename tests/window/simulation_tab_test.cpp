#include "app/window/main_window.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/number_text.hpp"
#include "app/core/simulator.hpp"
#include "support/log_capture.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"
#include "window/view_checks.hpp"

namespace varnolo {
namespace {

class SimulationTab : public ::testing::Test {
 protected:
  SimulationTab() { window.set_dialogs(std::make_unique<test::FakeDialogs>(dialogs)); }

  QStringList column(int index) {
    QStringList texts;
    for (int row = 0; row < access.metrics_table()->rowCount(); ++row)
      texts << access.metrics_table()->item(row, index)->text();
    return texts;
  }
  // The six figures as the table shows them.
  static QStringList figures(const TransientMetrics& m) {
    return {QString::fromStdString(fixed_text(m.settling_time, 1)),
            QString::fromStdString(fixed_text(m.peak_deviation, 4)),
            QString::fromStdString(fixed_text(m.overshoot, 4)),
            QString::fromStdString(fixed_text(m.co_travel, 1)),
            QString::number(m.co_reversals),
            QString::fromStdString(fixed_text(m.iae, 2))};
  }

  test::FakeDialogs::Log dialogs;
  MainWindow window;
  MainWindowAccess access{window};
};

TEST_F(SimulationTab, SetPointAndLoadStepsCompareBaseAndExpert) {
  // The base settings of a quick simulation (IMC of the default model), the expert ones typed.
  access.btn_weaken()->click();
  access.kp_spin()->setValue(2.0);
  access.ti_spin()->setValue(12.0);
  const PIDSettings base{.Kp = 2.857142857142857, .Ti = 10.0, .Td = 0.0};
  const PIDSettings expert{.Kp = 2.0, .Ti = 12.0, .Td = 0.0};
  const ProcessModel model;

  struct Case {
    int disturbance;
    double sp_step, load_step;
  };
  for (const Case& c : std::vector<Case>{{0, 2.0, 0.0}, {1, 0.0, 2.0}}) {
    access.sim_disturbance_combo()->setCurrentIndex(c.disturbance);
    access.btn_simulate()->click();

    ASSERT_EQ(access.metrics_table()->rowCount(), 6);
    EXPECT_EQ(column(0),
              (QStringList{"Время регулирования", "Выбег PV", "Перерегулирование", "Ход ИМ", "Реверсы ИМ", "IAE"}));
    const auto run_base =
        simulate_closed_loop(model, base, {.sp_step = c.sp_step, .load_step = c.load_step, .duration = 300.0});
    const auto run_expert =
        simulate_closed_loop(model, expert, {.sp_step = c.sp_step, .load_step = c.load_step, .duration = 300.0});
    EXPECT_EQ(run_base.t.size(), 601u);
    EXPECT_EQ(column(1), figures(calculate_metrics(run_base.t, run_base.pv, run_base.co, c.sp_step)));
    EXPECT_EQ(column(2), figures(calculate_metrics(run_expert.t, run_expert.pv, run_expert.co, c.sp_step)));
    EXPECT_EQ(access.sim_ko_label()->text(), "1.0000 / 10.00 / 1.00");
    EXPECT_EQ(access.sim_kp_label()->text(), "2.0000 / 12.00 / 0.000");
  }
  // A load step has no overshoot.
  EXPECT_EQ(column(1)[2], "0.0000");
  EXPECT_EQ(column(2)[2], "0.0000");
}

// The runs are in deviations from rest: a downward step is followed as an upward one is, and both
// settings bring PV back to SP with the figures of the upward step.
TEST_F(SimulationTab, DownwardStepsAreFollowedLikeUpwardOnes) {
  access.btn_weaken()->click();  // base settings: IMC of the default model
  access.kp_spin()->setValue(2.0);
  access.ti_spin()->setValue(12.0);
  struct Case {
    const char* name;
    int disturbance;
    double magnitude;
  };
  const Case cases[] = {{"SP +2", 0, 2.0}, {"SP -2", 0, -2.0}, {"load +2", 1, 2.0}, {"load -2", 1, -2.0}};
  QStringList upward_base, upward_expert;
  for (const Case& c : cases) {
    access.sim_disturbance_combo()->setCurrentIndex(c.disturbance);
    access.sim_magnitude_spin()->setValue(c.magnitude);
    access.btn_simulate()->click();
    const double sp = c.disturbance == 0 ? c.magnitude : 0.0;
    for (const char* curve : {"PV (базовые)", "PV (экспертные)"}) {
      const auto pv = test::curve_points(access.sim_chart(), QString::fromUtf8(curve));
      ASSERT_FALSE(pv.empty()) << curve;
      EXPECT_EQ(pv.back().first, 300.0);
      EXPECT_NEAR(pv.back().second, sp, 1e-3) << c.name << ", " << curve;
    }
    EXPECT_NE(column(1)[0], "300.0") << c.name;
    if (c.magnitude > 0.0) {
      upward_base = column(1);
      upward_expert = column(2);
    } else {
      EXPECT_EQ(column(1), upward_base) << c.name;
      EXPECT_EQ(column(2), upward_expert) << c.name;
    }
  }
}

// The overshoot of a downward set-point step is measured below the set point, as that of an upward
// step is above it: the practice loop's model with the first offer of the tuning tab shows the same
// figures for SP -2 as for SP +2.
TEST_F(SimulationTab, ADownwardSetPointStepOvershootsAsItsMirrorImage) {
  window.findChild<QDoubleSpinBox*>("ko_spin")->setValue(2.47);
  window.findChild<QDoubleSpinBox*>("to_spin")->setValue(16.09);
  window.findChild<QDoubleSpinBox*>("tau_spin")->setValue(4.47);
  access.btn_calculate()->click();  // the first offer, detuned, into the fields; IMC as the base
  QStringList upward_base, upward_expert;
  for (double magnitude : {2.0, -2.0}) {
    access.sim_magnitude_spin()->setValue(magnitude);
    access.btn_simulate()->click();
    ASSERT_EQ(access.metrics_table()->rowCount(), 6);
    if (magnitude > 0.0) {
      upward_base = column(1);
      upward_expert = column(2);
    }
    EXPECT_EQ(column(2)[2].toStdString(), "0.1743") << magnitude;
    EXPECT_EQ(column(1), upward_base) << magnitude;
    EXPECT_EQ(column(2), upward_expert) << magnitude;
  }
}

TEST_F(SimulationTab, SetPointStepOfTheDefaultLoopReversesTheValveOnce) {
  access.btn_weaken()->click();  // base settings: IMC of the default model
  access.btn_simulate()->click();
  EXPECT_EQ(column(1)[4], "1");
}

TEST_F(SimulationTab, BeforeAnyQuickSimulationTheBaseIsTheDefaultSettings) {
  access.sim_noise_amp()->setValue(5.0);  // noise stays off while the combo says "Нет"
  access.btn_simulate()->click();
  const auto run = simulate_closed_loop(ProcessModel{}, PIDSettings{}, {.sp_step = 2.0, .duration = 300.0});
  EXPECT_EQ(column(1), figures(calculate_metrics(run.t, run.pv, run.co, 2.0)));
}

TEST_F(SimulationTab, ALongRunOnAShortLagIsShortenedAndStaysFinite) {
  // To 0.01 s over 10000 s: a step raised to fit the samples (0.05 s) would be five lags long.
  window.findChild<QDoubleSpinBox*>("to_spin")->setValue(0.01);
  access.btn_calculate()->click();
  access.sim_duration_spin()->setValue(10000);
  test::LogCapture logs;
  access.btn_simulate()->click();

  EXPECT_TRUE(access.status_label()->text().startsWith("Смоделировано только 400.0 с из 10000.0 с: "))
      << access.status_label()->text().toStdString();
  const auto records = logs.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const test::LogRecord& r) {
    return r.level == spdlog::level::warn && r.text.starts_with("Full sim: duration=10000.0 with dt=0.0005");
  }));
  for (double end : test::curve_ends(access.sim_chart())) EXPECT_NEAR(end, 400.0, 1e-9);
  ASSERT_EQ(access.metrics_table()->rowCount(), 6);
  for (int column = 1; column <= 2; ++column) {
    for (const QString& text : this->column(column)) EXPECT_FALSE(text.contains("nan")) << text.toStdString();
    EXPECT_LT(this->column(column)[4].toInt(), 10) << "CO reversals";
  }
}

TEST_F(SimulationTab, AtTheSmallestWindowSizeTheFiguresShowWithoutScrolling) {
  test::show_at_smallest_size(window);
  access.btn_simulate()->click();
  QApplication::processEvents();
  EXPECT_TRUE(test::shows_whole_table(*access.metrics_table()));
}

}  // namespace
}  // namespace varnolo
