#include "app/core/identifier.hpp"

#include "app/core/number_text.hpp"
#include "app/core/whole_sample_search.hpp"
#include "support/log_capture.hpp"
#include "support/recordings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnolo {
namespace {

using test::closed_loop_step;
using test::ClosedLoop;
using test::LogCapture;
using test::open_loop_step;

std::vector<std::string> ident_lines(const LogCapture& capture) { return capture.texts("varnolo.ident"); }

void expect_model_near(const ProcessModel& actual, double K, double T1, double tau, double tolerance) {
  EXPECT_EQ(actual.object_type, ObjectType::SELF_REGULATING);
  EXPECT_NEAR(actual.K, K, tolerance * std::abs(K));
  EXPECT_NEAR(actual.T1, T1, tolerance * T1);
  EXPECT_NEAR(actual.tau, tau, tolerance * std::max(tau, 1.0));
  EXPECT_EQ(actual.T2, 0.0);
}

TEST(IdentifyFopdt, OpenLoopStepRecoversTheModel) {
  const ProcessModel process{.K = 1.5, .T1 = 30.0, .tau = 5.0};
  // Times that do not start at zero: the fit works on times relative to the first sample.
  const TransientData data = open_loop_step(process, 300, 1.0, 20.0, 40.0, 10.0, 1000.0);
  LogCapture capture;
  const ProcessModel model = identify_fopdt(data);
  expect_model_near(model, 1.5, 30.0, 5.0, 1e-4);
  EXPECT_FALSE(model.reverse);
  EXPECT_EQ(ident_lines(capture),
            (std::vector<std::string>{"Direction: Direct (SWPN=OFF)",
                                      "FOPDT fit result: K=" + fixed_text(model.K, 6) + ", T=30.00, tau=5.00"}));
}

TEST(IdentifyFopdt, ScalesMakeTheGainPercentPerPercent) {
  const ProcessModel process{.K = 1.5, .T1 = 30.0, .tau = 5.0};
  TransientData data = open_loop_step(process, 300, 1.0, 120.0, 40.0, 10.0);
  const Scales scales{.pv_min = 0.0, .pv_max = 200.0, .pv_unit = "degC"};
  LogCapture capture;
  const ProcessModel model = identify_fopdt(data, scales);
  // 1.5 degC per % of CO is 0.75 % of a 200 degC span per %.
  expect_model_near(model, 0.75, 30.0, 5.0, 1e-4);
  EXPECT_EQ(ident_lines(capture).front(), "Normalized to scale: PV 0.0..200.0 degC, CO 0.0..100.0 %");
  EXPECT_EQ(data.pv.front(), 120.0);  // the record itself is left as it was
}

TEST(IdentifyFopdt, ClosedLoopTrajectoryFitRecoversTheProcess) {
  // Sampled finely enough for the dead time's staircase of whole samples not to trap the search.
  // The second loop has a process whose PV falls when CO rises under a reverse-acting controller:
  // SP goes up, CO down, and the gain comes out positive.
  struct Case {
    ClosedLoop loop;
    bool reverse;
    std::string direction;
  };
  const Case cases[] = {
      {{.process = {.K = 2.0, .T1 = 40.0, .tau = 6.0}, .kp = 0.8, .ti = 35.0}, false, "Direction: Direct (SWPN=OFF)"},
      {{.process = {.K = -2.0, .T1 = 40.0, .tau = 6.0}, .kp = -0.8, .ti = 35.0, .co0 = 60.0},
       true,
       "Direction: Reverse (SWPN=ON)"},
  };
  for (const auto& c : cases) {
    const TransientData data = closed_loop_step(c.loop, 6000, 0.1, 50.0);
    LogCapture capture;
    const ProcessModel model = identify_fopdt(data);
    EXPECT_NEAR(model.K, 2.0, 1e-4);
    EXPECT_NEAR(model.T1, 40.0, 1e-2);
    EXPECT_NEAR(model.tau, 6.0, 0.05);
    EXPECT_EQ(model.reverse, c.reverse);

    double y_min = 0.0, y_max = 0.0, u_min = 0.0, u_max = 0.0;
    for (std::size_t i = 0; i < data.pv.size(); ++i) {
      y_min = std::min(y_min, data.pv[i] - data.pv[0]);
      y_max = std::max(y_max, data.pv[i] - data.pv[0]);
      u_min = std::min(u_min, data.co[i] - data.co[0]);
      u_max = std::max(u_max, data.co[i] - data.co[0]);
    }
    EXPECT_EQ(
        ident_lines(capture),
        (std::vector<std::string>{c.direction,
                                  "Closed-loop ident: PV range [" + fixed_text(y_min, 3) + ".." + fixed_text(y_max, 3) +
                                      "], CO deviation [" + fixed_text(u_min, 3) + ".." + fixed_text(u_max, 3) + "]",
                                  "FOPDT trajectory fit: K=" + fixed_text(model.K, 6) +
                                      ", T=" + fixed_text(model.T1, 2) + ", tau=" + fixed_text(model.tau, 2)}));
  }
}

// The trajectory fit's inputs from a record: times from 0, PV and CO from their resting values.
struct Deviations {
  std::vector<double> t, y, u;
};
Deviations deviations(const TransientData& data) {
  FitSeries series = fit_series(data, std::nullopt);
  return {std::move(series.t), std::move(series.y), std::move(series.u)};
}

TEST(FitSeries, MeasuresFromTheMeansOverTheRestBeforeTheStep) {
  // Twelve samples: the rest, then the variable that carries the transient moves at `moves`.
  struct Case {
    const char* name;
    TransientType type;
    std::size_t moves;     // where SP (SP types) or CO (CO types) first changes
    double jitter;         // of that variable over its rest, far below the step
    std::size_t rest;      // expected
  };
  const Case cases[] = {
      // The last sample before the move may hold its start, and is left out.
      {"SP step after a rest", TransientType::STEP_SP, 7, 0.0, 6},
      {"SP pulse, SP jitters", TransientType::PULSE_SP, 7, 1e-3, 6},
      {"CO step after a rest", TransientType::STEP_CO_OPEN, 4, 0.0, 3},
      {"CO pulse, CO jitters", TransientType::PULSE_CO, 6, 0.2, 5},
      {"too little rest", TransientType::STEP_SP, 3, 0.0, 0},
      {"step at the start", TransientType::STEP_CO_OPEN, 1, 0.0, 0},
  };
  const double pv_noise[] = {0.3, -0.2, 0.5, -0.4, 0.1, -0.3, 0.2, 0.0, 0.4, -0.1, 0.3, 0.2};
  for (const auto& c : cases) {
    const bool sp_carries = c.type == TransientType::STEP_SP || c.type == TransientType::PULSE_SP;
    TransientData data;
    data.transient_type = c.type;
    for (std::size_t i = 0; i < 12; ++i) {
      const bool stepped = i >= c.moves;
      const double jitter = i % 2 == 0 ? c.jitter : -c.jitter;
      data.time.push_back(10.0 + static_cast<double>(i));
      data.pv.push_back(40.0 + pv_noise[i] + (stepped ? 5.0 : 0.0));
      data.sp.push_back(sp_carries ? (stepped ? 50.0 : 40.0 + jitter) : 40.0);
      data.co.push_back(30.0 + (stepped ? 10.0 : (sp_carries ? pv_noise[11 - i] : jitter)));
    }
    const FitSeries series = fit_series(data, std::nullopt);
    EXPECT_EQ(series.rest, c.rest) << c.name;
    const std::size_t n = c.rest == 0 ? 1 : c.rest;
    double pv_sum = 0.0, co_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) pv_sum += data.pv[i], co_sum += data.co[i];
    EXPECT_NEAR(series.pv_rest, pv_sum / static_cast<double>(n), 1e-12) << c.name;
    EXPECT_NEAR(series.co_rest, co_sum / static_cast<double>(n), 1e-12) << c.name;
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(series.t[i], static_cast<double>(i)) << c.name;
      EXPECT_EQ(series.y[i], data.pv[i] - series.pv_rest) << c.name << ", sample " << i;
      // CO's deviation is zero over the rest; with too little rest it is measured from the first sample.
      EXPECT_EQ(series.u[i], i < c.rest ? 0.0 : data.co[i] - series.co_rest) << c.name << ", sample " << i;
    }
  }

  // A flat rest gives its value back exactly, whatever the count: noise-free fits do not move.
  TransientData flat = closed_loop_step({.process = {}, .pv0 = 0.1, .co0 = 0.7, .step_at = 37}, 80, 1.0);
  const FitSeries series = fit_series(flat, Scales{.pv_min = 0.3, .pv_max = 97.1});
  EXPECT_EQ(series.rest, 36u);
  EXPECT_EQ(series.pv_rest, series.pv.front());
  EXPECT_EQ(series.co_rest, series.co.front());
}

TEST(WholeSampleSearch, UnitResponseIsTheModelsOwnToRounding) {
  // The search scores its unit responses; the fit keeps a point by simulate_response's own error,
  // so the two must be the same response: a CO trajectory from 0 with a step, a ramp and noise.
  std::vector<double> t, u;
  for (int i = 0; i < 400; ++i) {
    t.push_back(0.5 * i);
    u.push_back(i < 20 ? 0.0 : 3.0 + 0.01 * i + 0.4 * std::sin(0.7 * i));
  }
  for (const double T : {0.25, 1.0, 7.5, 40.0, 2000.0}) {
    std::vector<double> unit(u.size());
    detail::unit_response(u, 0.5, T, unit);
    const std::vector<double> model = ProcessModel{.K = 1.0, .T1 = T, .tau = 0.0}.simulate_response(t, u);
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(unit[i], model[i], 1e-12 * (1.0 + std::abs(model[i]))) << T;
  }
}

TEST(IdentifyFopdt, LongRecordingRecoversTheProcessAsAShortOne) {
  // Long enough that the searches run side by side and the grid is scored on several threads.
  const TransientData data =
      closed_loop_step({.process = {.K = 1.5, .T1 = 26.0, .tau = 10.0}, .step_at = 300}, 30000, 1.0);
  const ProcessModel model = identify_fopdt(data);
  EXPECT_NEAR(model.K, 1.5, 1.5e-6);
  EXPECT_NEAR(model.T1, 26.0, 26e-6);
  EXPECT_NEAR(model.tau, 10.0, 0.5);  // anywhere on the step of whole samples that holds it
}

TEST(IdentifyFopdt, TrajectoryFitFollowsTheStandardSimplexPath) {
  // On a one-second grid the search from the selection's start begins at a dead time of 12 s (5 %
  // of the final PV deviation is first exceeded there) and stops on the staircase that whole-sample
  // delays make of the cost: the recorded result of the standard simplex from that start, which
  // other simplex forms miss.
  const ClosedLoop loop{.process = {.K = 2.0, .T1 = 40.0, .tau = 6.0}, .kp = 0.8, .ti = 35.0};
  const TransientData data = closed_loop_step(loop, 600, 1.0);
  const auto [t, y, u] = deviations(data);
  const auto search = detail::search_fopdt_trajectory(t, y, u, detail::DeadTimeStart::SELECTION_START);
  EXPECT_NEAR(search.best[0], 1.9893460684653248, 1e-12);
  EXPECT_NEAR(search.best[1], 32.592052348093773, 1e-10);
  EXPECT_NEAR(search.best[2], 14.220016734797799, 1e-10);
  // The search from CO's first move (the step at 5 s) finds a smaller error but stops on the
  // staircase too; the fit scores every whole-sample dead time and finds the process itself.
  const auto from_co = detail::search_fopdt_trajectory(t, y, u, detail::DeadTimeStart::CO_MOVE);
  EXPECT_LT(from_co.squared_error, search.squared_error);
  EXPECT_GT(std::abs(from_co.best[2] - 6.0), 1.0);
  expect_model_near(identify_fopdt(data), 2.0, 40.0, 6.0, 1e-6);
}

TEST(IdentifyFopdt, TrajectoryFitKeepsTheBetterOfItsTwoStarts) {
  // A closed loop around K 1.5, T 26 s, tau 10 s with the SP step at the start, at 30 s and at
  // 100 s, clean and noisy. The kept fit is never worse than either search of the simplex, and on
  // clean data it is the process itself.
  struct Case {
    std::size_t step_at;
    double noise;
  };
  for (const Case c : {Case{1, 0.0}, Case{30, 0.0}, Case{100, 0.0}, Case{1, 0.1}, Case{30, 0.1}, Case{100, 0.1}}) {
    const TransientData data = closed_loop_step(
        {.process = {.K = 1.5, .T1 = 26.0, .tau = 10.0}, .step_at = c.step_at, .noise = c.noise}, 300, 1.0);
    const auto [t, y, u] = deviations(data);
    const ProcessModel kept = identify_fopdt(data);
    const std::vector<double> response = kept.simulate_response(t, u);
    double error = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) error += (y[i] - response[i]) * (y[i] - response[i]);
    const std::string name = "step at " + std::to_string(c.step_at) + " s, noise " + number_text(c.noise);
    for (const auto start : {detail::DeadTimeStart::SELECTION_START, detail::DeadTimeStart::CO_MOVE})
      EXPECT_LE(error, detail::search_fopdt_trajectory(t, y, u, start).squared_error) << name;
    // On clean data: the process, its dead time anywhere on the step of whole samples that holds it.
    const double tolerance = c.noise == 0.0 ? 1e-6 : 0.05;
    EXPECT_NEAR(kept.K, 1.5, tolerance * 1.5) << name;
    EXPECT_NEAR(kept.T1, 26.0, tolerance * 26.0) << name;
    EXPECT_NEAR(kept.tau, 10.0, 0.5) << name;
  }
}

TEST(OnEvenGrid, EvenTimesStayAndUnevenOnesAreInterpolated) {
  const TransientData even{{10.0, 11.0, 12.0, 13.005, 14.0}, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, {5, 5, 6, 6, 6}};
  EXPECT_EQ(on_even_grid(even), even);  // 1.005 s lies within 1 % of the median 1 s

  // Intervals 1.0, 1.5, 0.5, 1.0: median 1.0, samples at 10, 11, 12, 13, 14 by linear interpolation.
  const TransientData uneven{{10.0, 11.0, 12.5, 13.0, 14.0},
                             {0.0, 1.0, 4.0, 5.0, 7.0},
                             {},
                             {2.0, 2.0, 5.0, 5.0, 5.0},
                             TransientType::STEP_CO_OPEN};
  const TransientData grid = on_even_grid(uneven);
  EXPECT_EQ(grid.time, (std::vector<double>{10.0, 11.0, 12.0, 13.0, 14.0}));
  EXPECT_EQ(grid.pv, (std::vector<double>{0.0, 1.0, 3.0, 5.0, 7.0}));
  EXPECT_EQ(grid.co, (std::vector<double>{2.0, 2.0, 4.0, 5.0, 5.0}));
  EXPECT_TRUE(grid.sp.empty());
  EXPECT_EQ(grid.transient_type, TransientType::STEP_CO_OPEN);

  // More than three median intervals between two samples: refused, naming the gap.
  const TransientData gap{{0.0, 1.0, 2.0, 3.0, 7.5, 8.5}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  try {
    on_even_grid(gap);
    ADD_FAILURE() << "no error";
  } catch (const RecordingGapError& e) {
    EXPECT_EQ(e.from(), 3.0);
    EXPECT_EQ(e.to(), 7.5);
    EXPECT_STREQ(e.what(), "The recording has a gap of 4.5 s (from 3.0 to 7.5 s)");
  }

  // What no fit can take is handed back as it is, for the fit's own checks to name.
  const TransientData backwards{{0.0, 1.0, 2.0, 1.5, -100.0}, {0, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0}};
  EXPECT_EQ(on_even_grid(backwards), backwards);
  const TransientData short_pv{{0.0, 1.0, 2.5, 3.0}, {0, 0}, {}, {0, 0, 0, 0}};
  EXPECT_EQ(on_even_grid(short_pv), short_pv);
}

// A short record whose direction is decided by its first and last samples.
TransientData direction_record(TransientType type, std::vector<double> pv, std::vector<double> sp,
                               std::vector<double> co) {
  TransientData data;
  data.transient_type = type;
  for (std::size_t i = 0; i < pv.size(); ++i) data.time.push_back(static_cast<double>(i));
  data.pv = std::move(pv);
  data.sp = std::move(sp);
  data.co = std::move(co);
  return data;
}

TEST(IdentifyFopdt, ActionDirectionFollowsTheSignOfTheChanges) {
  struct Case {
    const char* name;
    TransientData data;
    std::optional<Scales> scales;
    bool reverse;
  };
  const Case cases[] = {
      {"SP up, CO down",
       direction_record(TransientType::STEP_SP, {50, 51, 53, 55}, {50, 55, 55, 55}, {40, 35, 33, 30}),
       {},
       true},
      {"SP up, CO up",
       direction_record(TransientType::PULSE_SP, {50, 51, 53, 55}, {50, 55, 55, 55}, {40, 45, 47, 48}),
       {},
       false},
      {"no SP", direction_record(TransientType::STEP_SP, {50, 51, 53, 55}, {}, {40, 35, 33, 30}), {}, false},
      {"SP back where it started",
       direction_record(TransientType::PULSE_SP, {50, 51, 53, 50}, {50, 55, 55, 50}, {40, 35, 33, 30}),
       {},
       false},
      // |x| exactly 1e-9 is not enough for reverse action.
      {"tiny product",
       direction_record(TransientType::PULSE_CO, {50, 51, 53, 55}, {0.0, 0.0, 0.0, 1e-9}, {50, 49, 49, 49}),
       {},
       false},
      {"open loop, PV down as CO up",
       direction_record(TransientType::STEP_CO_OPEN, {50, 48, 46, 45}, {}, {40, 50, 50, 50}),
       {},
       true},
      {"open loop, PV up as CO up",
       direction_record(TransientType::STEP_CO_OPEN, {50, 52, 54, 55}, {}, {40, 50, 50, 50}),
       {},
       false},
      // An inverted PV scale turns the normalised PV change round.
      {"open loop, inverted scale",
       direction_record(TransientType::STEP_CO_OPEN, {50, 52, 54, 55}, {}, {40, 50, 50, 50}),
       Scales{.pv_min = 100.0, .pv_max = 0.0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_fopdt(c.data, c.scales).reverse, c.reverse) << c.name;
}

TEST(IdentifyFopdt, StepFitMakesANegativeGainPositive) {
  const ProcessModel process{.K = -2.0, .T1 = 20.0, .tau = 3.0};
  struct Case {
    double delta_co;
    spdlog::level::level_enum level;
    std::string prefix;
  };
  // PV falls for a rising CO and rises for a falling CO: either way the fitted gain is negative.
  const Case cases[] = {{-5.0, spdlog::level::info, "Corrected K sign: both delta_u and K were negative → K="},
                        {5.0, spdlog::level::warn, "Negative K detected, using abs: K="}};
  for (const auto& c : cases) {
    const TransientData data = open_loop_step(process, 200, 1.0, 50.0, 50.0, c.delta_co);
    LogCapture capture;
    const ProcessModel model = identify_fopdt(data);
    expect_model_near(model, 2.0, 20.0, 3.0, 1e-4);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].level, c.level);
    EXPECT_EQ(records[1].text, c.prefix + fixed_text(model.K, 6));
  }
}

TEST(IdentifyFopdt, OpenLoopRecordWithoutACoStepTakesAUnitStep) {
  TransientData data = open_loop_step({.K = 3.0, .T1 = 10.0, .tau = 2.0}, 150, 1.0, 10.0, 50.0, 1.0);
  for (double& co : data.co) co = 50.0;
  // The PV moved by 3 for a step taken as 1.0.
  expect_model_near(identify_fopdt(data), 3.0, 10.0, 2.0, 1e-4);
}

TEST(IdentifyFopdt, FitsKeepTheirFloors) {
  // PV jumps at once: the time constant falls below 0.1 s and is raised to it.
  const std::vector<double> t = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<double> jump = {0, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  const ProcessModel step = detail::fit_fopdt_step(t, jump, 1.0);
  EXPECT_EQ(step.T1, 0.1);
  EXPECT_GE(step.tau, 0.0);
  EXPECT_NEAR(step.K, 2.0, 1e-6);

  const std::vector<double> u(t.size(), 1.0);
  const ProcessModel trajectory = detail::fit_fopdt_trajectory(t, jump, u);
  EXPECT_GE(trajectory.T1, 0.1);
  EXPECT_GE(trajectory.tau, 0.0);
  EXPECT_GE(trajectory.K, 0.0);
}

TEST(IdentifyFopdt, RejectsRecordingsThatCannotBeIdentified) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto record = [](std::vector<double> time, std::vector<double> pv, std::vector<double> sp,
                         std::vector<double> co, TransientType type = TransientType::STEP_SP) {
    return TransientData{std::move(time), std::move(pv), std::move(sp), std::move(co), type};
  };
  struct Case {
    const char* name;
    TransientData data;
    const char* message;
  };
  const Case cases[] = {
      {"empty", record({}, {}, {}, {}), "at least 3 samples, the recording has 0"},
      {"one sample", record({0}, {1}, {1}, {1}), "at least 3 samples, the recording has 1"},
      {"two samples", record({0, 1}, {1, 2}, {1, 1}, {1, 2}, TransientType::STEP_CO_OPEN), "the recording has 2"},
      {"short PV", record({0, 1, 2}, {1, 2}, {1, 1, 1}, {1, 2, 3}), "series differ in length"},
      {"short SP", record({0, 1, 2}, {1, 2, 3}, {1, 1}, {1, 2, 3}), "series differ in length"},
      {"NaN PV", record({0, 1, 2}, {1, nan, 3}, {1, 1, 1}, {1, 2, 3}), "PV sample 1 is nan"},
      {"infinite CO", record({0, 1, 2}, {1, 2, 3}, {1, 1, 1}, {1, 2, -inf}), "CO sample 2 is -inf"},
      {"NaN SP", record({0, 1, 2}, {1, 2, 3}, {nan, 1, 1}, {1, 2, 3}), "SP sample 0 is nan"},
      {"NaN time", record({0, nan, 2}, {1, 2, 3}, {1, 1, 1}, {1, 2, 3}), "time sample 1 is nan"},
      {"repeated time", record({0, 1, 1, 2}, {1, 2, 3, 4}, {1, 1, 1, 1}, {1, 2, 3, 4}),
       "sample 2 at 1.0 s follows 1.0 s"},
      {"time going back", record({0, 2, 1}, {1, 2, 3}, {1, 1, 1}, {1, 2, 3}, TransientType::STEP_CO_OPEN),
       "do not increase"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    try {
      identify_fopdt(c.data);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const IdentificationError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_TRUE(capture.records().empty()) << c.name;
  }
  // An open-loop step does not read SP, so SP's content does not matter there.
  const TransientData open = record({0, 1, 2, 3}, {1, 2, 3, 3}, {nan}, {1, 2, 2, 2}, TransientType::STEP_CO_OPEN);
  EXPECT_NO_THROW(identify_fopdt(open));
}

TEST(IdentifySopdt, RecoversASecondOrderProcess) {
  const ProcessModel process{.K = 2.0, .T1 = 20.0, .T2 = 8.0, .tau = 3.0};
  const TransientData data = open_loop_step(process, 300, 1.0, 10.0, 30.0, 5.0);
  const ProcessModel model = identify_sopdt(data);
  EXPECT_NEAR(model.K, 2.0, 1e-3);
  EXPECT_NEAR(model.T1, 20.0, 1e-2);
  EXPECT_NEAR(model.T2, 8.0, 1e-2);
  EXPECT_NEAR(model.tau, 3.0, 1e-2);
  EXPECT_FALSE(model.reverse);
}

TEST(IdentifySopdt, KeepsANegativeGainAndIgnoresTheTransientType) {
  TransientData data = open_loop_step({.K = -1.0, .T1 = 15.0, .T2 = 5.0, .tau = 2.0}, 250, 1.0, 10.0, 30.0, 5.0);
  data.transient_type = TransientType::STEP_SP;
  const ProcessModel model = identify_sopdt(data);
  EXPECT_NEAR(model.K, -1.0, 1e-3);
  EXPECT_GE(model.T2, 0.0);
  EXPECT_FALSE(model.reverse);
  EXPECT_THROW(identify_sopdt(TransientData{{0, 1, 2}, {0, 1, 2}, {}, {0, 1, 1}}), IdentificationError);
}

}  // namespace
}  // namespace varnolo
