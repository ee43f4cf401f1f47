/*
 * Drives the tuning tab of a real MainWindow through its buttons, slider and fields, then checks
 * the table, the fields, the card, the charts and the log. Calculate turns the model into table
 * rows and takes the first usable one as the raw settings. The robustness margin turns those into
 * the values in the fields, which feed the card and the quick simulation. Weaken and strengthen
 * work on the fields alone and leave the raw settings as they were. gtest builds a fresh fixture
 * for each test, so no model, margin or log line carries over.
 */
#include "app/window/main_window.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/pid_calculator.hpp"
#include "app/window/chart_widget.hpp"
#include "support/log_capture.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"
#include "window/view_checks.hpp"

namespace varnolo {
namespace {

class TuningTab : public ::testing::Test {
 protected:
  // The body runs once the members below are built, so both the window and the dialog log exist by
  // now.
  TuningTab() { window.set_dialogs(std::make_unique<test::FakeDialogs>(dialogs)); }

  // The item is dereferenced unchecked: the row must exist, which is why tests assert the row
  // count or click Calculate first.
  QString cell(int row, int column) { return access.results_table()->item(row, column)->text(); }
  // Column 5 holds a widget rather than an item. The cast gives null if that widget is not a push
  // button.
  QPushButton* select_button(int row) { return qobject_cast<QPushButton*>(access.results_table()->cellWidget(row, 5)); }
  // Looks for a line equal to `text` as a whole, wherever it stands in the log so far. It proves
  // that the line was written, not when or how often.
  bool logged(const std::string& text) {
    const auto texts = logs.texts("varnolo.ui");
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Types `text` over the whole content of a field, key by key, as a user would.
  static void type_into(QDoubleSpinBox* field, const QString& text) {
    // With the old content selected, the first key replaces it instead of being inserted beside
    // it.
    field->selectAll();
    for (QChar ch : text) {
      // The field parses by its own locale, so a '.' in the test's text must become that locale's
      // decimal sign, such as a comma.
      if (ch == '.') ch = field->locale().decimalPoint().front();
      QKeyEvent press(QEvent::KeyPress, static_cast<int>(ch.unicode()), Qt::NoModifier, QString(ch));
      // sendEvent delivers at once and does not take ownership, so the event may live on the
      // stack, and the field has handled each key before the next is sent.
      QApplication::sendEvent(field, &press);
    }
  }

  // Order matters: the log capture comes first so that it already listens while the window is
  // built, and `access` comes last because it is initialised from `window`. Destruction runs in
  // reverse, so the window goes before both logs.
  test::LogCapture logs;
  test::FakeDialogs::Log dialogs;
  MainWindow window;
  MainWindowAccess access{window};
};

TEST_F(TuningTab, DefaultModelPiTableAndFirstRowDetunedAtThirtyPercent) {
  access.btn_calculate()->click();

  EXPECT_TRUE(logged("Calculating PID: law=PI, model K=1.000000, T1=10.00, tau=1.00"));
  struct Row {
    const char *method, *pb, *kp, *ti, *td;
  };
  // PB is 100 / Kp in percent: 100 / 9 = 11.11 for the first row. Cells are compared as text, so
  // the number of decimals counts too.
  const std::vector<Row> expected = {
      {"Ziegler-Nichols", "11.11", "9.0000", "3.33", "0.000"}, {"Cohen-Coon", "11.01", "9.0833", "2.75", "0.000"},
      {"Lambda", "40.00", "2.5000", "10.00", "0.000"},         {"IMC", "35.00", "2.8571", "10.00", "0.000"},
      {"ITAE (нагрузка)", "12.27", "8.1469", "3.10", "0.000"}, {"ITAE (задание)", "20.71", "4.8294", "9.87", "0.000"},
  };
  // Fatal on purpose: the loop below reads cells that would be null in a shorter table.
  ASSERT_EQ(access.results_table()->rowCount(), 7);
  for (int row = 0; row < 6; ++row) {
    const Row& e = expected[static_cast<std::size_t>(row)];
    EXPECT_EQ(cell(row, 0), QString::fromUtf8(e.method));
    EXPECT_EQ(cell(row, 1), e.pb) << e.method;
    EXPECT_EQ(cell(row, 2), e.kp) << e.method;
    EXPECT_EQ(cell(row, 3), e.ti) << e.method;
    EXPECT_EQ(cell(row, 4), e.td) << e.method;
    EXPECT_TRUE(select_button(row)->isEnabled());
    EXPECT_EQ(select_button(row)->text(), "Выбрать");
  }
  EXPECT_EQ(cell(6, 0), "Мин. время регулирования");
  EXPECT_TRUE(logged("  Ziegler-Nichols: PB=11.11%, Kp=9.0000, Ti=3.33, Td=0.000"));

  // The first row, detuned at the start margin of 30 %.
  ASSERT_TRUE(access.raw_settings().has_value());
  EXPECT_DOUBLE_EQ(access.raw_settings()->Kp, 9.0);
  // At 30 % the expected values are Kp * 0.82 and Ti * 1.24: 9 * 0.82 = 7.38, and 3.33 * 1.24 =
  // 4.1292, which the field rounds to 4.13.
  EXPECT_DOUBLE_EQ(access.kp_spin()->value(), 7.38);
  EXPECT_DOUBLE_EQ(access.ti_spin()->value(), 4.13);
  EXPECT_DOUBLE_EQ(access.td_spin()->value(), 0.0);
  EXPECT_TRUE(logged("Robustness 30%: raw Kp=9.0000→7.3800, Ti=3.33→4.13, Td=0.000→0.000"));

  // Another row's button selects its record at the current margin.
  select_button(3)->click();
  // Row 3 is IMC, with the same factors: 2.857143 * 0.82 = 2.3429 and 10 * 1.24 = 12.4.
  EXPECT_DOUBLE_EQ(access.kp_spin()->value(), 2.3429);
  EXPECT_DOUBLE_EQ(access.ti_spin()->value(), 12.4);
}

TEST_F(TuningTab, CardFollowsTheMargin) {
  access.btn_calculate()->click();
  struct Case {
    int margin;
    double kp, ti;
    const char* card_part;
  };
  // Each margin starts again from the raw 9.0 and 3.33, not from the previous result, so going
  // from 30 to 0 gives the raw values back. At 100 they become 9 * 0.4 = 3.6 and 3.33 * 1.8 =
  // 5.99.
  const std::vector<Case> cases = {
      {30, 7.38, 4.13, "PB = <b>13.55</b> %<br>TI = <b>4.13</b> с<br>TD = <b>0.000</b> с"},
      {0, 9.0, 3.33, "PB = <b>11.11</b> %<br>TI = <b>3.33</b> с<br>TD = <b>0.000</b> с"},
      {100, 3.6, 5.99, "PB = <b>27.78</b> %<br>TI = <b>5.99</b> с<br>TD = <b>0.000</b> с"},
  };
  for (const Case& c : cases) {
    // A slider emits no change when set to the value it already has. It starts at 30, so the first
    // case passes through 31 to make the margin be applied anew.
    access.robust_slider()->setValue(c.margin == 30 ? 31 : c.margin);
    access.robust_slider()->setValue(c.margin);
    EXPECT_EQ(access.robust_label()->text(), QString::number(c.margin) + "%");
    EXPECT_DOUBLE_EQ(access.kp_spin()->value(), c.kp) << c.margin;
    EXPECT_DOUBLE_EQ(access.ti_spin()->value(), c.ti) << c.margin;
    const QString card = access.recommend_label()->text();
    EXPECT_TRUE(card.contains(QString::fromUtf8(c.card_part))) << card.toStdString();
    EXPECT_TRUE(card.contains("SWPN = <b>OFF (Direct)</b><br>DMVLIM = <b>50.0 %/с</b>")) << card.toStdString();
    EXPECT_TRUE(card.contains("(эквивалент: Кп = " + QString::number(c.kp, 'f', 4) + ")")) << card.toStdString();
  }
}

TEST_F(TuningTab, WeakenAndStrengthenScaleOnlyKp) {
  access.btn_calculate()->click();
  // A copy, to compare with after both buttons have been used.
  const PIDSettings raw = *access.raw_settings();

  access.btn_weaken()->click();
  // Weaken multiplies Kp by 0.8: 7.38 * 0.8 = 5.904, hence PB = 100 / 5.904 = 16.94.
  EXPECT_DOUBLE_EQ(access.kp_spin()->value(), 5.904);
  EXPECT_DOUBLE_EQ(access.ti_spin()->value(), 4.13);
  EXPECT_DOUBLE_EQ(access.expert_settings().Kp, 5.904);
  EXPECT_TRUE(access.recommend_label()->text().contains("PB = <b>16.94</b>"));

  access.btn_strengthen()->click();
  // Strengthen multiplies by 1.25, the inverse of 0.8, so one click of each returns to 7.38.
  EXPECT_DOUBLE_EQ(access.kp_spin()->value(), 7.38);
  EXPECT_DOUBLE_EQ(access.expert_settings().Ti, 4.13);
  EXPECT_EQ(*access.raw_settings(), raw);
  EXPECT_EQ(access.robust_slider()->value(), 30);
}

TEST_F(TuningTab, BeforeAnySelectionTheSliderOnlyRelabelsAndWeakenUsesTheFields) {
  access.robust_slider()->setValue(45);
  EXPECT_EQ(access.robust_label()->text(), "45%");
  EXPECT_FALSE(access.raw_settings().has_value());
  EXPECT_DOUBLE_EQ(access.kp_spin()->value(), 0.0);

  access.btn_weaken()->click();
  const QString card = access.recommend_label()->text();
  // Kp is still 0 here, yet the card shows a finite PB instead of dividing by zero.
  EXPECT_TRUE(card.contains("PB = <b>100000.00</b> %<br>TI = <b>0.01</b> с")) << card.toStdString();
  EXPECT_TRUE(card.contains("(эквивалент: Кп = 0.0000)"));
}

TEST_F(TuningTab, QuickSimulationLogsAndSampleCounts) {
  struct Case {
    double T1, tau;
    std::string first_line;
    int samples;  // trunc(duration / dt) + 1
  };
  // The first model gives 10 * (10 + 1) = 110 s, raised to 200, and a step of 10 / 20 = 0.5 s, so
  // 400 steps and 401 samples. The second exceeds the 200 s floor, and the third has a lag short
  // enough to bring the step below 0.5 s.
  const std::vector<Case> cases = {
      {10.0, 1.0, "Quick sim: model K=1.000000 T1=10.00 tau=1.00, duration=200 dt=0.5000", 401},
      {40.0, 5.0, "Quick sim: model K=1.000000 T1=40.00 tau=5.00, duration=450 dt=0.5000", 901},
      {4.0, 1.0, "Quick sim: model K=1.000000 T1=4.00 tau=1.00, duration=200 dt=0.2000", 1001},
  };
  for (const Case& c : cases) {
    // Sets the model directly and skips Calculate: the buttons alone must start a simulation of
    // the current model.
    access.model().T1 = c.T1;
    access.model().tau = c.tau;
    access.btn_strengthen()->click();
    EXPECT_TRUE(logged(c.first_line)) << c.first_line;
    const double duration = std::max(10.0 * (c.T1 + c.tau), 200.0);
    const double dt = std::min(c.T1 / 20.0, 0.5);
    EXPECT_EQ(static_cast<int>(duration / dt) + 1, c.samples);
    const std::vector<double> ends = test::curve_ends(access.tuning_chart());
    ASSERT_EQ(ends.size(), 5u);
    for (double end : ends) EXPECT_DOUBLE_EQ(end, duration) << c.first_line;
  }
  // The last model's base settings are its IMC settings for the law PI.
  EXPECT_TRUE(logged("Quick sim base PID: Kp=1.1429 Ti=4.00 Td=0.000"));
}

TEST_F(TuningTab, QuickSimulationBaseSettingsOfTheDefaultModel) {
  access.btn_weaken()->click();
  EXPECT_TRUE(logged("Quick sim base PID: Kp=2.8571 Ti=10.00 Td=0.000"));
  EXPECT_TRUE(logged("Quick sim expert PID: Kp=0.0000 Ti=0.01 Td=0.000"));
  // The base settings are kept unrounded: 10 / 3.5, which the log shows as 2.8571.
  EXPECT_NEAR(access.base_settings().Kp, 2.857142857142857, 1e-12);
}

// The quick simulation runs in deviations from rest: after the overshoot of an aggressive setting CO
// goes below where it started, rather than sitting at 0 while PV sags.
TEST_F(TuningTab, QuickSimulationLetsCoGoBelowItsStart) {
  // Strengthen will multiply this by 1.25, so the simulated Kp is 4.8 * 1.25 = 6.
  access.kp_spin()->setValue(4.8);
  access.ti_spin()->setValue(4.0);
  access.btn_strengthen()->click();  // Kp 6
  EXPECT_TRUE(logged("Quick sim expert PID: Kp=6.0000 Ti=4.00 Td=0.000"));
  const auto co = test::curve_points(access.tuning_chart(), "CO (экспертные)");
  const auto pv = test::curve_points(access.tuning_chart(), "PV (экспертные)");
  ASSERT_FALSE(co.empty());
  ASSERT_FALSE(pv.empty());
  const auto lowest = std::min_element(co.begin(), co.end(), [](auto a, auto b) { return a.second < b.second; });
  EXPECT_NEAR(lowest->second, -1.70, 0.01);
  // Within 2 % of SP from 13 s after the step on (from 14 s with CO held at 0).
  for (const auto& [t, value] : pv)
    if (t >= 13.0) {
      ASSERT_NEAR(value, 1.0, 0.02) << "at " << t << " s";
    }
}

TEST_F(TuningTab, UnusableRowsAreShownButCannotBeChosen) {
  // A gain near the guard, a huge lag and a dead time at the rules' floor: Ziegler-Nichols and
  // Cohen-Coon overflow to infinite gains, Lambda still gives finite settings.
  access.model().K = 1e-10;
  // Ziegler-Nichols gives 0.9 * T1 / (K * tau) = 0.9 * 1e293 / 1e-16 = 9e308, above the largest
  // double of about 1.8e308.
  access.model().T1 = 1e293;
  access.model().tau = 1e-6;
  access.btn_calculate()->click();

  ASSERT_GE(access.results_table()->rowCount(), 3);
  EXPECT_EQ(cell(0, 2), "inf");
  EXPECT_FALSE(select_button(0)->isEnabled());
  EXPECT_FALSE(select_button(1)->isEnabled());
  EXPECT_TRUE(select_button(2)->isEnabled());
  const auto lambda = calculate_pid(access.model(), TuningMethod::LAMBDA, ControlLaw::PI);
  ASSERT_TRUE(access.raw_settings().has_value());
  // Calculate passed over the two disabled rows and took row 2, the first usable one.
  EXPECT_EQ(*access.raw_settings(), lambda);
  // The quick simulation of so long a lag stays within its sample bound: dt = duration / 200000.
  const auto records = logs.records();
  // The duration is about 1e294 s, so the bound makes dt about 5e288 s, still far below a fifth of
  // the lag; the step can grow without shortening the run.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const test::LogRecord& r) {
    return r.level == spdlog::level::warn && r.text.starts_with("Quick sim: duration=");
  }));
}

TEST_F(TuningTab, NegativeIntegralTimeRowIsNotChosenForPi) {
  access.model().tau = 70.0;  // ITAE set-point PI: Ti = 10 / (1.03 - 0.165 * 7) = -80
  access.btn_calculate()->click();
  ASSERT_EQ(cell(5, 0), "ITAE (задание)");
  // The row stays in the table with its negative time; just its button is disabled, while other
  // rows remain available.
  EXPECT_EQ(cell(5, 3), "-80.00");
  EXPECT_FALSE(select_button(5)->isEnabled());
  EXPECT_TRUE(select_button(0)->isEnabled());
}

TEST_F(TuningTab, TypedSettingsShowOnTheCardAndTheSimulationTab) {
  access.btn_calculate()->click();
  ASSERT_DOUBLE_EQ(access.kp_spin()->value(), 7.38);

  type_into(access.kp_spin(), "-1");
  ASSERT_DOUBLE_EQ(access.kp_spin()->value(), -1.0);
  QString card = access.recommend_label()->text();
  // 100 / Kp would be -100 here; the card shows 0.10 instead, while the equivalent gain below
  // keeps its sign.
  EXPECT_TRUE(card.contains("PB = <b>0.10</b> %<br>TI = <b>4.13</b> с<br>TD = <b>0.000</b> с")) << card.toStdString();
  EXPECT_TRUE(card.contains("(эквивалент: Кп = -1.0000)")) << card.toStdString();
  EXPECT_EQ(access.sim_kp_label()->text(), "-1.0000 / 4.13 / 0.000");

  type_into(access.ti_spin(), "25.58");
  type_into(access.td_spin(), "1.5");
  card = access.recommend_label()->text();
  EXPECT_TRUE(card.contains("TI = <b>25.58</b> с<br>TD = <b>1.500</b> с")) << card.toStdString();
  EXPECT_EQ(access.sim_kp_label()->text(), "-1.0000 / 25.58 / 1.500");
  // Typing runs no simulation and keeps the raw settings.
  EXPECT_DOUBLE_EQ(access.raw_settings()->Kp, 9.0);
}

TEST_F(TuningTab, QuickSimulationOfAShortLagIsShortenedNotRaisedPastStability) {
  // To 0.01 s with a dead time of 100 s: 1000.1 s would need a step of 0.005 s, past a fifth of the lag.
  window.findChild<QDoubleSpinBox*>("to_spin")->setValue(0.01);
  window.findChild<QDoubleSpinBox*>("tau_spin")->setValue(100.0);
  access.btn_calculate()->click();

  EXPECT_TRUE(access.status_label()->text().startsWith("Смоделировано только 400.0 с из 1000.1 с: "))
      << access.status_label()->text().toStdString();
  EXPECT_TRUE(logged("Quick sim: model K=1.000000 T1=0.01 tau=100.00, duration=400 dt=0.0020"));
  for (double end : test::curve_ends(access.tuning_chart())) EXPECT_NEAR(end, 400.0, 1e-9);
  const auto records = logs.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const test::LogRecord& r) {
    return r.level == spdlog::level::warn && r.text.find("duration shortened to 400.0") != std::string::npos;
  }));
}

TEST_F(TuningTab, AtTheSmallestWindowSizeTheTableShowsEveryMethodWhole) {
  test::show_at_smallest_size(window);
  access.btn_calculate()->click();
  // Lets the table lay out its new rows before they are measured; otherwise scroll ranges and
  // column widths could still be the old ones.
  QApplication::processEvents();
  ASSERT_EQ(access.results_table()->rowCount(), 7);
  EXPECT_TRUE(test::shows_whole_table(*access.results_table()));
}

}  // namespace
}  // namespace varnolo
