#include "app/window/main_window.hpp"

#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/number_text.hpp"
#include "app/opc/loop_cycle.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/model_curve.hpp"
#include "support/log_capture.hpp"
#include "support/recordings.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

using test::FakeDialogs;
using test::LogCapture;

// The built-in loop's variables held in memory.
class LoopMemory final : public LoopVariables {
 public:
  std::map<LoopVariable, double> values{{LoopVariable::PV, 50.0}, {LoopVariable::SP, 50.0}, {LoopVariable::CO, 35.0},
                                        {LoopVariable::KP, 0.25}, {LoopVariable::TI, 20.0}, {LoopVariable::TD, 0.0}};
  double read(LoopVariable variable) override { return values.at(variable); }
  void write(LoopVariable variable, double value) override { values[variable] = value; }
};

// The simulated loop, settled after its start, recorded once a cycle for 400 s with SP stepped from
// 50 to 60 % at 150 s, as polling records it.
TransientData simulator_sp_step() {
  SimulatedLoop loop;
  start_at_rest(loop);
  LoopMemory variables;
  const NoiseSource quiet = [](double) { return 0.0; };
  for (int k = 0; k < 400; ++k) step(loop, variables, quiet);
  TransientData recording;
  for (int k = 1; k <= 400; ++k) {
    if (k == 150) variables.values[LoopVariable::SP] = 60.0;
    step(loop, variables, quiet);
    recording.time.push_back(k);
    recording.pv.push_back(variables.values[LoopVariable::PV]);
    recording.sp.push_back(variables.values[LoopVariable::SP]);
    recording.co.push_back(variables.values[LoopVariable::CO]);
  }
  return recording;
}

struct IdentificationTab : ::testing::Test {
  FakeDialogs::Log dialogs;
  MainWindow window;
  MainWindowAccess access{window};

  IdentificationTab() { window.set_dialogs(std::make_unique<FakeDialogs>(dialogs)); }

  template <class W>
  W* widget(const char* name) {
    auto* found = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString text(const char* label) { return widget<QLabel>(label)->text(); }
  double value(const char* spin) { return widget<QDoubleSpinBox>(spin)->value(); }
  void set_scale(double min, double max) {
    widget<QDoubleSpinBox>("pv_min_spin")->setValue(min);
    widget<QDoubleSpinBox>("pv_max_spin")->setValue(max);
  }
  void identify() { widget<QPushButton>("btn_identify")->click(); }
  // Starts and stops polling, as the user does to take a new recording (no server is needed for
  // the recording to be replaced; the user agrees to replace an unsaved one), and puts `recording`
  // in its place, as the ticks would.
  void record_anew(const TransientData& recording) {
    const test::ShortDoubleClicks every_click_counts(0);
    widget<QLineEdit>("pv_tag_edit")->setText("PV");
    widget<QLineEdit>("sp_tag_edit")->setText("SP");
    widget<QLineEdit>("co_tag_edit")->setText("CO");
    dialogs.question_answers = {true};
    access.toggle_polling();
    access.toggle_polling();
    dialogs.question_answers.clear();
    access.recorded() = recording;
  }
  // The first and last time of the model curve on the chart.
  std::pair<double, double> model_curve_span() {
    const auto& data = *access.ident_chart()->model_curve()->data();
    return {data.constBegin()->key, (data.constEnd() - 1)->key};
  }

  // The lines of one kind that the window logged, by their beginning.
  static std::vector<std::string> lines(const LogCapture& capture, const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : capture.texts("varnolo.ui"))
      if (line.starts_with(start)) found.push_back(line);
    return found;
  }
};

TEST_F(IdentificationTab, StartsWithItsDefaultsAndTheCurrentModel) {
  EXPECT_EQ(widget<QComboBox>("transient_type_combo")->count(), 4);
  EXPECT_EQ(widget<QComboBox>("transient_type_combo")->currentText(), "Ступенчатое изменение задания (SP)");
  EXPECT_EQ(widget<QComboBox>("object_type_combo")->currentText(), "Автоопределение");
  EXPECT_EQ(value("pv_min_spin"), 0.0);
  EXPECT_EQ(value("pv_max_spin"), 100.0);
  EXPECT_EQ(text("model_type_label"), "—");
  EXPECT_EQ(text("model_formula_label"), "");
  EXPECT_EQ(text("model_direction_label"), "—");  // no direction before a model is fitted
  // The spin boxes show the model that the window starts with.
  EXPECT_EQ(value("ko_spin"), 1.0);
  EXPECT_EQ(value("to_spin"), 10.0);
  EXPECT_EQ(value("tau_spin"), 1.0);
  EXPECT_EQ(access.model(), ProcessModel{});
  EXPECT_EQ(access.current_scales(), Scales{});
}

TEST_F(IdentificationTab, SimulatorSpStepGivesAModelThatFollowsPv) {
  const TransientData recording = simulator_sp_step();
  access.recorded() = recording;  // on the tab's default PV scale, 0..100, the loop's range
  LogCapture capture;
  identify();

  // The first fit takes the whole recording: the step lies after the first 100 s.
  EXPECT_EQ(lines(capture, "Identification: ").at(0),
            "Identification: 400 points, PV=[" + fixed_text(recording.pv.front(), 3) + ".." +
                fixed_text(recording.pv.back(), 3) + "], SP=[50.000..60.000], CO=[" +
                fixed_text(recording.co.front(), 3) + ".." + fixed_text(recording.co.back(), 3) +
                "], type=TransientType.STEP_SP");
  const ProcessModel& model = access.model();
  EXPECT_FALSE(model.reverse);
  EXPECT_GT(model.K, 0.0);
  EXPECT_EQ(text("model_type_label"), "С самовыравниванием (FOPDT)");
  EXPECT_EQ(text("model_formula_label"), "Wo(s) = Ko·e^(-τs) / (To·s + 1)");
  EXPECT_EQ(text("model_direction_label"), "<b>Direct</b> (PV↑ → CO↑), SUPCON: SWPN = OFF");
  EXPECT_EQ(widget<QTabWidget>("tabs")->currentIndex(), 2);
  EXPECT_EQ(text("status_label"), QString::fromStdString("Идентификация: Ko=" + fixed_text(model.K, 4) + ", To=" +
                                                         fixed_text(model.T1, 2) + ", τ=" + fixed_text(model.tau, 2)));

  const ModelCurve curve = model_curve(model, access.current_scales(), recording);
  // The process has two lags and a delay, so a first-order model follows PV only roughly: within a
  // fifth of the 10 % step on average, rising with it and settling near it.
  double squares = 0.0;
  for (std::size_t i = 0; i < curve.pv.size(); ++i) squares += std::pow(curve.pv[i] - recording.pv[i], 2);
  EXPECT_LT(std::sqrt(squares / static_cast<double>(curve.pv.size())), 2.0);
  EXPECT_NEAR(curve.pv.front(), recording.pv.front(), 1e-9);
  EXPECT_NEAR(curve.pv.back(), recording.pv.back(), 3.5);
  EXPECT_EQ(lines(capture, "Model curve: ").at(0),
            "Model curve: PV_model [" + fixed_text(curve.pv.front(), 3) + ".." + fixed_text(curve.pv.back(), 3) +
                "], CO deviation (norm) [0.000.." + fixed_text(curve.co_deviation.back(), 3) + "]");
}

TEST_F(IdentificationTab, RangeRule) {
  access.recorded() = test::closed_loop_step({.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}, .step_at = 150}, 300, 1.0);
  LogCapture capture;

  identify();  // nothing shown yet: the whole recording
  identify();  // the chart's selected range, bounds included
  const auto [t0, t1] = access.ident_chart()->get_selected_range();
  const auto& time = access.recorded().time;
  const auto selected = std::count_if(time.begin(), time.end(), [&](double t) { return t0 <= t && t <= t1; });
  ASSERT_GE(selected, 10);

  // A new recording whose times lie past the range: fewer than 10 selected, so all of it.
  access.recorded() = test::closed_loop_step({.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}}, 50, 1.0, 1000.0);
  identify();

  const auto identified = lines(capture, "Identification: ");
  ASSERT_EQ(identified.size(), 3u);
  EXPECT_TRUE(identified[0].starts_with("Identification: 300 points")) << identified[0];
  EXPECT_TRUE(identified[1].starts_with("Identification: " + std::to_string(selected) + " points")) << identified[1];
  EXPECT_TRUE(identified[2].starts_with("Identification: 50 points")) << identified[2];
}

TEST_F(IdentificationTab, ChartShowsTheWholeRecordingAndANewRecordingIsFittedWhole) {
  const test::ClosedLoop loop{.process = {.K = 1.5, .T1 = 20.0, .tau = 4.0}, .step_at = 32};
  const TransientData first = test::closed_loop_step(loop, 220, 1.0);
  record_anew(first);
  LogCapture capture;
  identify();  // the whole recording, and a selector over all of it
  TrendChart* chart = access.ident_chart();
  ASSERT_NE(chart->region(), nullptr);
  EXPECT_EQ(chart->region()->bounds(), std::pair(0.0, 219.0));

  // A narrower selection: the chart keeps showing the whole recording, the model only the selection.
  chart->region()->set_bounds(20.0, 80.0);
  identify();
  EXPECT_EQ(chart->times(), first.time);
  EXPECT_EQ(model_curve_span(), std::pair(20.0, 80.0));
  // So the selector can be widened again past what was fitted last.
  chart->region()->set_bounds(10.0, 219.0);
  identify();
  EXPECT_EQ(model_curve_span(), std::pair(10.0, 219.0));
  chart->region()->set_bounds(20.0, 80.0);

  // Polling restarted: the next fit takes the whole new recording, not the old 20..80 s, and the
  // selector is placed anew over it.
  const TransientData second = test::closed_loop_step(loop, 220, 1.0, 1.0);
  record_anew(second);
  identify();
  const auto identified = lines(capture, "Identification: ");
  ASSERT_EQ(identified.size(), 4u);
  EXPECT_TRUE(identified[3].starts_with("Identification: 220 points")) << identified[3];
  EXPECT_EQ(chart->times(), second.time);
  EXPECT_EQ(model_curve_span(), std::pair(1.0, 220.0));
  EXPECT_EQ(chart->region()->bounds(), std::pair(1.0, 220.0));
  EXPECT_NEAR(access.model().K, 1.5, 0.05);
  EXPECT_NEAR(access.model().T1, 20.0, 2.0);
}

TEST_F(IdentificationTab, RecalculationWhilePollingLeavesTheFirstFitTheWholeRecording) {
  // "Пересчёт" at 150 s draws the model over the recording so far; the SP step comes at 200 s and
  // the first fit, at 400 s, must take all 400 samples, not the 150 that the chart showed then.
  const TransientData whole =
      test::closed_loop_step({.process = {.K = 1.5, .T1 = 20.0, .tau = 4.0}, .step_at = 200}, 400, 1.0, 1.0);
  TransientData so_far = whole;
  for (auto* series : {&so_far.time, &so_far.pv, &so_far.sp, &so_far.co}) series->resize(150);
  record_anew(so_far);
  widget<QPushButton>("btn_recalc")->click();
  access.recorded() = whole;
  LogCapture capture;
  identify();
  const auto identified = lines(capture, "Identification: ");
  ASSERT_EQ(identified.size(), 1u);
  EXPECT_TRUE(identified[0].starts_with("Identification: 400 points")) << identified[0];
  EXPECT_NEAR(access.model().K, 1.5, 0.01);
  EXPECT_EQ(access.ident_chart()->region()->bounds(), std::pair(1.0, 400.0));
}

TEST_F(IdentificationTab, UnevenTicksAreLaidOnAnEvenGridAndGapsAreRefused) {
  // The loop simulated every 0.1 s and sampled at these tick times (whole tenths of a second).
  const test::ClosedLoop loop{.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}, .step_at = 100};
  const TransientData fine = test::closed_loop_step(loop, 3200, 0.1);
  const auto ticks = [&](const std::vector<double>& times) {
    TransientData data;
    for (const double t : times) {
      const auto i = static_cast<std::size_t>(std::lround(t * 10.0));
      data.time.push_back(fine.time[i]);
      data.pv.push_back(fine.pv[i]);
      data.sp.push_back(fine.sp[i]);
      data.co.push_back(fine.co[i]);
    }
    return data;
  };
  std::vector<double> even, jittered, gap, gap_at_edge;
  const double jitter[] = {0.0, 0.3, -0.2, 0.2, -0.3};
  for (int k = 0; k < 300; ++k) {
    even.push_back(k);
    jittered.push_back(k + jitter[k % 5]);
    if (k <= 40 || k >= 52) gap.push_back(k);
    gap_at_edge.push_back(k < 299 ? k : 310.0);
  }
  struct Case {
    const char* name;
    TransientData recording;
    QString refusal;  // empty when the fit goes on
  };
  const Case cases[] = {
      {"even", ticks(even), {}},
      {"jittered", ticks(jittered), {}},
      {"one gap", ticks(gap),
       "В выбранном участке разрыв записи 12.0 с (от 40.0 до 52.0 с). Выберите участок без разрыва."},
      {"gap at the edge", ticks(gap_at_edge),
       "В выбранном участке разрыв записи 12.0 с (от 298.0 до 310.0 с). Выберите участок без разрыва."},
  };
  for (const auto& c : cases) {
    record_anew(c.recording);
    access.model() = {};
    dialogs.boxes.clear();
    identify();
    if (c.refusal.isEmpty()) {
      EXPECT_TRUE(dialogs.boxes.empty()) << c.name;
      // Sampled once a second, the dead time comes out a couple of seconds long; on a grid taken as
      // even from its first interval (1.3 s) the time constant would stretch with it.
      EXPECT_NEAR(access.model().K, 1.5, 0.05) << c.name;
      EXPECT_NEAR(access.model().T1, 30.0, 2.5) << c.name;
      EXPECT_NEAR(access.model().tau, 6.0, 2.5) << c.name;
    } else {
      ASSERT_EQ(dialogs.boxes.size(), 1u) << c.name;
      EXPECT_EQ(dialogs.boxes[0].title, "Ошибка идентификации") << c.name;
      EXPECT_EQ(dialogs.boxes[0].text, c.refusal) << c.name;
      EXPECT_EQ(access.model(), ProcessModel{}) << c.name;
    }
  }
}

TEST_F(IdentificationTab, TooFewSamplesAndEqualScaleBoundsAreRefused) {
  access.recorded() = test::closed_loop_step({}, 9, 1.0);
  widget<QComboBox>("transient_type_combo")->setCurrentIndex(2);
  identify();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Ошибка");
  EXPECT_EQ(dialogs.boxes[0].text, "Недостаточно данных. Запишите переходный процесс.");
  EXPECT_EQ(access.recorded().transient_type, TransientType::STEP_SP);

  // A scale whose min is not below its max: equal bounds leave no span, inverted ones would turn
  // the model against PV while the direction (from raw SP and CO) stays.
  access.recorded() = test::closed_loop_step({}, 60, 1.0);
  for (const auto& [min, max] : {std::pair{50.0, 50.0}, {100.0, 0.0}}) {
    set_scale(min, max);
    dialogs.boxes.clear();
    LogCapture capture;
    identify();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << min;
    EXPECT_EQ(dialogs.boxes[0].kind, "warning");
    EXPECT_EQ(dialogs.boxes[0].title, "Ошибка");
    EXPECT_EQ(dialogs.boxes[0].text, "Шкала PV: min должен быть меньше max. Задайте min < max.");
    EXPECT_EQ(lines(capture, "PV scale refused: ").at(0),
              "PV scale refused: min " + number_text(min) + " is not below max " + number_text(max));
    EXPECT_EQ(access.model(), ProcessModel{});
    EXPECT_TRUE(lines(capture, "Identification: ").empty());
  }
  set_scale(0.0, 100.0);
  dialogs.boxes.clear();
  identify();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_NE(access.model(), ProcessModel{});
}

// A selection holds nothing to identify when the stepped variable never changes in it, or when CO
// never changes (a loop held in manual: PV then owes nothing to CO). It is refused with a warning,
// and the fitted model, its display and the chart stay as they were.
TEST_F(IdentificationTab, SelectionWithoutAStepOrWithCoHeldIsRefused) {
  const test::ClosedLoop loop{.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}, .step_at = 50};
  const TransientData fitted = test::closed_loop_step(loop, 300, 1.0);
  TransientData at_rest =
      test::closed_loop_step({.process = {}, .step_at = 1000, .noise = 0.5}, 200, 1.0);  // SP never steps
  TransientData co_held = fitted;
  std::fill(co_held.co.begin(), co_held.co.end(), 35.0);
  TransientData no_co_move = co_held;  // an open-loop record whose CO was never stepped
  const QString no_sp_change = QStringLiteral(
      "В выбранном участке задание (SP) не меняется: нет изменения, по которому можно определить модель. "
      "Выберите участок с изменением SP.");
  const QString no_co_change = QStringLiteral(
      "В выбранном участке выход регулятора (CO) не меняется: нет изменения, по которому можно определить модель. "
      "Выберите участок с изменением CO.");
  const QString co_in_manual = QStringLiteral(
      "В выбранном участке выход регулятора (CO) не меняется: контур, по-видимому, в ручном режиме, и PV не зависит "
      "от CO, модель определить нельзя. Запишите переходный процесс в автоматическом режиме.");
  struct Case {
    const char* name;
    const TransientData* recording;
    int type_index;
    QString refusal;
    std::string logged;
  };
  const Case cases[] = {
      {"noise at rest, SP step", &at_rest, 0, no_sp_change,
       "Identification refused: SP does not change in the selection, there is no step to identify"},
      {"noise at rest, SP pulse", &at_rest, 2, no_sp_change,
       "Identification refused: SP does not change in the selection, there is no step to identify"},
      {"CO held, SP step", &co_held, 0, co_in_manual,
       "Identification refused: CO does not change in the selection, the loop is held in manual"},
      {"CO held, SP pulse", &co_held, 2, co_in_manual,
       "Identification refused: CO does not change in the selection, the loop is held in manual"},
      {"CO never stepped, open loop", &no_co_move, 1, no_co_change,
       "Identification refused: CO does not change in the selection, there is no step to identify"},
      {"CO never stepped, CO pulse", &no_co_move, 3, no_co_change,
       "Identification refused: CO does not change in the selection, there is no step to identify"},
  };
  for (const auto& c : cases) {
    record_anew(fitted);
    widget<QComboBox>("transient_type_combo")->setCurrentIndex(0);
    identify();
    const ProcessModel model = access.model();
    const QString status = text("status_label");
    const QString shown_ko = widget<QDoubleSpinBox>("ko_spin")->text();
    const auto curve_points = access.ident_chart()->model_curve()->dataCount();

    access.recorded() = *c.recording;
    widget<QComboBox>("transient_type_combo")->setCurrentIndex(c.type_index);
    dialogs.boxes.clear();
    LogCapture capture;
    identify();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << c.name;
    EXPECT_EQ(dialogs.boxes[0].kind, "warning") << c.name;
    EXPECT_EQ(dialogs.boxes[0].title, "Ошибка идентификации") << c.name;
    EXPECT_EQ(dialogs.boxes[0].text, c.refusal) << c.name;
    std::vector<std::string> warnings;
    for (const auto& record : capture.records())
      if (record.logger == "varnolo.ui" && record.level == spdlog::level::warn) warnings.push_back(record.text);
    EXPECT_EQ(warnings, std::vector<std::string>{c.logged}) << c.name;
    EXPECT_EQ(access.model(), model) << c.name;
    EXPECT_EQ(text("status_label"), status) << c.name;
    EXPECT_EQ(widget<QDoubleSpinBox>("ko_spin")->text(), shown_ko) << c.name;
    EXPECT_EQ(access.ident_chart()->model_curve()->dataCount(), curve_points) << c.name;
  }
}

// Notes the application's override cursor whenever the identifier writes a line, that is while a
// fit runs.
class CursorDuringFit {
 public:
  CursorDuringFit() : _sink(std::make_shared<Sink>()) { log::outputs().add_sink(_sink); }
  ~CursorDuringFit() { log::outputs().remove_sink(_sink); }
  CursorDuringFit(const CursorDuringFit&) = delete;
  CursorDuringFit& operator=(const CursorDuringFit&) = delete;
  // The cursor shape at each line, -1 for none.
  std::vector<int> shapes() const {
    const std::lock_guard lock(_sink->shapes_mutex);
    return _sink->shapes;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex shapes_mutex;
    std::vector<int> shapes;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "varnolo.ident") return;
      const QCursor* cursor = QGuiApplication::overrideCursor();
      const std::lock_guard lock(shapes_mutex);
      shapes.push_back(cursor ? static_cast<int>(cursor->shape()) : -1);
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> _sink;
};

TEST_F(IdentificationTab, BusyCursorShowsWhileAFitRunsAndGoesAfterIt) {
  // A fit that succeeds and one that fails (a PV sample that is not a number): the busy cursor over
  // the fit's own lines, and none left once the fit is over.
  const TransientData fitting =
      test::closed_loop_step({.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}, .step_at = 20}, 200, 1.0);
  TransientData failing = fitting;
  failing.pv[150] = std::numeric_limits<double>::quiet_NaN();
  for (const TransientData* recording : std::initializer_list<const TransientData*>{&fitting, &failing}) {
    record_anew(*recording);
    dialogs.boxes.clear();
    const CursorDuringFit cursor;
    identify();
    const std::vector<int> shapes = cursor.shapes();
    if (recording == &fitting) {
      ASSERT_FALSE(shapes.empty());
      EXPECT_TRUE(dialogs.boxes.empty());
    } else {
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_EQ(dialogs.boxes[0].title, "Ошибка идентификации");
    }
    for (const int shape : shapes) EXPECT_EQ(shape, static_cast<int>(Qt::WaitCursor));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
}

TEST_F(IdentificationTab, FailedFitShowsItsErrorAndKeepsTheModel) {
  TransientData recording = test::closed_loop_step({}, 40, 1.0);
  recording.pv[7] = std::numeric_limits<double>::quiet_NaN();
  access.recorded() = recording;
  widget<QComboBox>("transient_type_combo")->setCurrentIndex(1);
  LogCapture capture;
  identify();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Ошибка идентификации");
  EXPECT_EQ(dialogs.boxes[0].text, "The recording's PV sample 7 is nan, not a finite number");
  EXPECT_EQ(lines(capture, "Identification failed: ").size(), 1u);
  EXPECT_EQ(access.model(), ProcessModel{});
  EXPECT_EQ(text("model_type_label"), "—");
  // The type chosen for the failed fit stays with the recording.
  EXPECT_EQ(access.recorded().transient_type, TransientType::STEP_CO_OPEN);
}

TEST_F(IdentificationTab, SpinBoxesShowTheModelAndAnEditChangesOnlyItsOwnParameter) {
  access.recorded() = test::closed_loop_step({.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}}, 200, 1.0);
  identify();
  const ProcessModel fitted = access.model();
  EXPECT_EQ(value("ko_spin"), std::round(fitted.K * 1e4) / 1e4);
  EXPECT_EQ(value("to_spin"), std::round(fitted.T1 * 1e2) / 1e2);
  EXPECT_EQ(value("tau_spin"), std::round(fitted.tau * 1e2) / 1e2);
  ASSERT_NE(access.model().T1, value("to_spin"));  // the fit is held at full precision

  widget<QDoubleSpinBox>("ko_spin")->setValue(2.5);
  EXPECT_EQ(access.model().K, 2.5);
  EXPECT_EQ(access.model().T1, fitted.T1);
  EXPECT_EQ(access.model().tau, fitted.tau);

  // A gain that the box cannot show is kept whole through an edit of another box.
  access.model().K = 1500.0;
  widget<QDoubleSpinBox>("tau_spin")->setValue(3.0);
  EXPECT_EQ(access.model().K, 1500.0);
  EXPECT_EQ(access.model().tau, 3.0);

  // "Пересчёт" takes all three boxes as shown.
  widget<QPushButton>("btn_recalc")->click();
  EXPECT_EQ(access.model().K, value("ko_spin"));
  EXPECT_EQ(access.model().T1, value("to_spin"));
  EXPECT_EQ(access.model().tau, 3.0);
}

TEST_F(IdentificationTab, ModelCurveEndsWhereThePvEndsForDirectAndReverseProcesses) {
  for (const double gain : {1.5, -1.5}) {
    const TransientData recording = test::closed_loop_step(
        {.process = {.K = gain, .T1 = 30.0, .tau = 4.0}, .kp = gain > 0 ? 1.0 : -1.0, .sp_step = 10.0}, 300, 1.0);
    access.recorded() = recording;
    // The first fit leaves a time range on the chart; let the second fit take the whole recording too.
    if (TimeRegion* region = access.ident_chart()->region())
      region->set_bounds(recording.time.front(), recording.time.back());
    LogCapture capture;
    identify();
    EXPECT_EQ(access.model().reverse, gain < 0);
    EXPECT_GT(access.model().K, 0.0);
    EXPECT_EQ(text("model_direction_label"), gain < 0 ? "<b>Reverse</b> (PV↑ → CO↓), SUPCON: SWPN = ON"
                                                      : "<b>Direct</b> (PV↑ → CO↑), SUPCON: SWPN = OFF");
    const ModelCurve curve = model_curve(access.model(), access.current_scales(), recording);
    EXPECT_NEAR(curve.pv.front(), recording.pv.front(), 1e-9);
    EXPECT_NEAR(curve.pv.back(), recording.pv.back(), 0.1) << gain;  // of a 10.0 step
    const auto logged = lines(capture, "Model curve: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Model curve: PV_model [" + fixed_text(recording.pv.front(), 3) + ".." +
                                      fixed_text(curve.pv.back(), 3) + "]"))
        << logged[0];
  }
}

TEST_F(IdentificationTab, RecalculationBeforeAnyFitUsesTheShownModel) {
  access.recorded() = test::closed_loop_step({}, 5, 1.0);
  widget<QPushButton>("btn_recalc")->click();
  EXPECT_EQ(access.model(), ProcessModel{});
  EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace varnolo
