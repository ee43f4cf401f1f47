#include "app/core/simulator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnolo {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::Le;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

ProcessModel fopdt(double K, double T1, double tau) { return ProcessModel{.K = K, .T1 = T1, .tau = tau}; }

const PIDSettings p_only{.Kp = 1.0, .Ti = 0.0, .Td = 0.0};

// Index of the first PV sample that left 0.
std::size_t first_move(const std::vector<double>& pv) {
  std::size_t i = 0;
  while (i < pv.size() && pv[i] == 0.0) ++i;
  return i;
}

// ---------------------------------------------------------------------------------------------
// simulate_closed_loop

TEST(SimulateClosedLoop, TimeAxisAndSampleCount) {
  const auto run = simulate_closed_loop(ProcessModel{}, PIDSettings{});
  ASSERT_EQ(run.t.size(), 201u);
  EXPECT_EQ(run.pv.size(), 201u);
  EXPECT_EQ(run.co.size(), 201u);
  for (std::size_t i = 0; i < run.t.size(); ++i) EXPECT_EQ(run.t[i], 0.5 * static_cast<double>(i));

  struct Case {
    double duration, dt;
    std::size_t n;
  };
  // 0.3 / 0.1 falls just below 3 and loses a sample; a negative duration shorter than dt still
  // leaves one sample.
  for (const Case& c : {Case{0.3, 0.1, 3}, Case{0.2, 0.5, 1}, Case{100.0, 0.3, 334}, Case{-0.2, 0.5, 1}})
    EXPECT_EQ(simulate_closed_loop(ProcessModel{}, PIDSettings{}, {.duration = c.duration, .dt = c.dt}).t.size(), c.n)
        << c.duration << " / " << c.dt;

  // The axis spreads the samples over the duration while each step integrates dt.
  const auto uneven = simulate_closed_loop(ProcessModel{}, PIDSettings{}, {.dt = 0.3});
  EXPECT_EQ(uneven.t[1], 100.0 / 333.0);
  EXPECT_EQ(uneven.t.back(), 100.0);

  const auto single = simulate_closed_loop(ProcessModel{}, PIDSettings{}, {.duration = 0.2, .co_initial = 35.0});
  EXPECT_THAT(single.t, ElementsAre(0.0));
  EXPECT_THAT(single.pv, ElementsAre(0.0));
  EXPECT_THAT(single.co, ElementsAre(35.0));
}

// The dead time truncates tau / dt (where the model's own input response rounds halves to even:
// 7 for 0.7 / 0.1, 2 for 0.75 / 0.5) and never goes below one step: CO formed at step 1 first moves
// PV at step delay + 1.
TEST(SimulateClosedLoop, DeadTimeTruncatesAndIsAtLeastOneStep) {
  struct Case {
    double tau, dt;
    std::size_t delay;
  };
  for (const Case& c : {Case{0.0, 0.5, 1}, Case{0.9, 0.5, 1}, Case{0.7, 0.1, 6}, Case{0.75, 0.5, 1}, Case{1.25, 0.5, 2},
                        Case{2.0, 0.5, 4}, Case{-3.0, 0.5, 1}}) {
    const auto run = simulate_closed_loop(fopdt(1, 10, c.tau), p_only, {.duration = 10.0, .dt = c.dt});
    EXPECT_EQ(first_move(run.pv), c.delay + 1) << "tau " << c.tau << " dt " << c.dt;
  }
  // A dead time beyond the run keeps the process at rest without a buffer of that size.
  const auto run = simulate_closed_loop(fopdt(1, 10, 1e15), p_only, {.duration = 10.0});
  EXPECT_THAT(run.pv, Each(0.0));
  EXPECT_THAT(run.co, ElementsAre(0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
                                  1.0, 1.0, 1.0, 1.0));
}

TEST(SimulateClosedLoop, ProportionalControlSettlesWithOffset) {
  const auto run = simulate_closed_loop(fopdt(1, 10, 1), p_only, {.duration = 400.0});
  EXPECT_EQ(run.pv[1], 0.0);
  EXPECT_NEAR(run.pv.back(), 0.5, 1e-9);
  EXPECT_NEAR(run.co.back(), 0.5, 1e-9);
}

TEST(SimulateClosedLoop, ControllerTerms) {
  // A process of gain 0 leaves the error at 1: the integral sum stops at 200, so CO ends at
  // Kp * (1 + 200) rather than running into the 100 % limit.
  const PIDSettings slow_pi{.Kp = 0.1, .Ti = 1.0};
  const auto wound = simulate_closed_loop(fopdt(0, 10, 1), slow_pi, {.duration = 1000.0});
  EXPECT_DOUBLE_EQ(wound.co.back(), 0.1 + 0.1 * 200.0);
  const auto wound_down =
      simulate_closed_loop(fopdt(0, 10, 1), slow_pi, {.sp_step = -1.0, .duration = 1000.0, .co_initial = 50.0});
  EXPECT_DOUBLE_EQ(wound_down.co.back(), 50.0 - 0.1 - 0.1 * 200.0);

  // CO stays within 0..100 whatever the terms sum to; a downward step from CO 0 gives 0.
  const auto strong = simulate_closed_loop(fopdt(1, 10, 2), PIDSettings{.Kp = 500.0, .Ti = 1.0, .Td = 5.0});
  EXPECT_THAT(strong.co, Each(::testing::AllOf(Ge(0.0), Le(100.0))));
  const auto downward = simulate_closed_loop(fopdt(1, 10, 2), PIDSettings{}, {.sp_step = -1.0});
  EXPECT_THAT(downward.co, Each(0.0));
  EXPECT_THAT(downward.pv, Each(0.0));

  // An error equal to the deadband is ignored; beyond it the effective error is the excess.
  EXPECT_THAT(simulate_closed_loop(fopdt(1, 10, 2), PIDSettings{.Kp = 1.0, .Ti = 0.0, .deadband = 1.0}).co, Each(0.0));
  EXPECT_DOUBLE_EQ(simulate_closed_loop(fopdt(1, 10, 2), PIDSettings{.Kp = 1.0, .Ti = 0.0, .deadband = 0.4}).co[1],
                   0.6);

  // Derivative on PV: no kick from the set-point step, a brake once PV moves.
  const PIDSettings pd{.Kp = 2.0, .Ti = 0.0, .Td = 1.0};
  const auto with_d = simulate_closed_loop(fopdt(1, 10, 0), pd, {.duration = 10.0});
  const auto without_d = simulate_closed_loop(fopdt(1, 10, 0), PIDSettings{.Kp = 2.0, .Ti = 0.0}, {.duration = 10.0});
  EXPECT_EQ(with_d.co[1], without_d.co[1]);
  EXPECT_EQ(with_d.co[2], without_d.co[2]);
  EXPECT_LT(with_d.co[3], without_d.co[3]);
}

// A run in deviations from rest, where CO is its change: a downward set-point or load step is
// followed as an upward one is; a run whose CO never goes below 0 is the one of the 0..100 limits.
TEST(SimulateClosedLoop, CoChangeLimitsFollowDownwardMoves) {
  const ProcessModel model = fopdt(1, 10, 1);
  const PIDSettings imc{.Kp = 2.857142857142857, .Ti = 10.0, .Td = 0.0};
  struct Case {
    const char* name;
    double sp_step, load_step;
  };
  const Case cases[] = {{"SP +2", 2.0, 0.0}, {"SP -2", -2.0, 0.0}, {"load +2", 0.0, 2.0}, {"load -2", 0.0, -2.0}};
  for (const Case& c : cases) {
    const auto run = simulate_closed_loop(
        model, imc, {.sp_step = c.sp_step, .load_step = c.load_step, .duration = 300.0, .co_limits = co_change_limits});
    EXPECT_NEAR(run.pv.back(), c.sp_step, 1e-6) << c.name;
    EXPECT_NEAR(run.co.back(), c.sp_step + c.load_step, 1e-6) << c.name;
    const TransientMetrics m = calculate_metrics(run.t, run.pv, run.co, c.sp_step);
    EXPECT_LT(m.settling_time, 60.0) << c.name;
    EXPECT_NEAR(m.iae, 7.0, 1e-6) << c.name;  // the same for either direction
    if (c.sp_step + c.load_step > 0.0) {
      const auto clipped =
          simulate_closed_loop(model, imc, {.sp_step = c.sp_step, .load_step = c.load_step, .duration = 300.0});
      EXPECT_THAT(run.co, Each(Ge(0.0))) << c.name;
      EXPECT_EQ(run.pv, clipped.pv) << c.name;
      EXPECT_EQ(run.co, clipped.co) << c.name;
    }
  }
  // The change is held within -100..100 however far the terms reach.
  const auto strong = simulate_closed_loop(model, PIDSettings{.Kp = 500.0, .Ti = 1.0, .Td = 5.0},
                                           {.sp_step = -1.0, .co_limits = co_change_limits});
  EXPECT_THAT(strong.co, Each(::testing::AllOf(Ge(-100.0), Le(100.0))));
  EXPECT_EQ(*std::min_element(strong.co.begin(), strong.co.end()), -100.0);
}

TEST(SimulateClosedLoop, ProcessKinds) {
  // A second-order model runs as one lag of T1 + T2.
  ProcessModel second_order = fopdt(1.5, 6, 2);
  second_order.T2 = 4;
  const PIDSettings pid{.Kp = 1.2, .Ti = 8.0, .Td = 0.5};
  const auto lagged = simulate_closed_loop(second_order, pid, {.sp_step = 2.0});
  const auto first = simulate_closed_loop(fopdt(1.5, 10, 2), pid, {.sp_step = 2.0});
  EXPECT_EQ(lagged.pv, first.pv);
  EXPECT_EQ(lagged.co, first.co);

  // An integrating process ramps by K * input per second.
  ProcessModel integrating = fopdt(0.5, 10, 0);
  integrating.object_type = ObjectType::INTEGRATING;
  const auto ramp = simulate_closed_loop(integrating, p_only, {.duration = 2.0});
  EXPECT_THAT(ramp.pv, ElementsAre(0.0, 0.0, 0.25, 0.5, 0.6875));

  // A load step reaches the process with CO, after the dead time, and pushes PV down.
  const auto load =
      simulate_closed_loop(fopdt(1, 10, 2), PIDSettings{}, {.sp_step = 0.0, .load_step = 10.0, .duration = 20.0});
  EXPECT_EQ(first_move(load.pv), 5u);
  EXPECT_LT(load.pv[5], 0.0);
}

TEST(SimulateClosedLoop, Noise) {
  const ProcessModel model = fopdt(1, 10, 2);
  for (double amplitude : {0.0, -1.0}) {
    const auto a = simulate_closed_loop(model, PIDSettings{}, {.noise_amplitude = amplitude});
    const auto b = simulate_closed_loop(model, PIDSettings{}, {.noise_amplitude = amplitude});
    EXPECT_EQ(a.pv, b.pv);
    EXPECT_EQ(a.pv[1], 0.0);
  }
  const auto a = simulate_closed_loop(model, PIDSettings{}, {.noise_amplitude = 0.1});
  const auto b = simulate_closed_loop(model, PIDSettings{}, {.noise_amplitude = 0.1});
  EXPECT_NE(a.pv, b.pv);
  EXPECT_NE(a.pv[1], 0.0);
  EXPECT_EQ(a.pv[0], 0.0);
}

TEST(SimulateClosedLoop, RejectsRunsItCannotMake) {
  const ProcessModel model;
  const PIDSettings pid;
  struct Case {
    double duration, dt, tau;
  };
  for (const Case& c :
       {Case{100, 0, 1}, Case{nan_value, 0.5, 1}, Case{inf_value, 0.5, 1}, Case{100, nan_value, 1}, Case{-0.5, 0.5, 1},
        Case{1, -0.5, 1}, Case{100, 0.5, nan_value}, Case{100, 0.5, inf_value}, Case{100, 0.5, -inf_value}}) {
    ProcessModel delayed = model;
    delayed.tau = c.tau;
    EXPECT_THROW(simulate_closed_loop(delayed, pid, {.duration = c.duration, .dt = c.dt}), std::invalid_argument)
        << c.duration << " " << c.dt << " " << c.tau;
  }
  // More than 50,000,000 samples is refused before anything is allocated.
  EXPECT_THROW(simulate_closed_loop(model, pid, {.duration = 1e9}), std::length_error);
  EXPECT_THROW(simulate_closed_loop(model, pid, {.duration = 50'000'000.0, .dt = 1.0}), std::length_error);
  EXPECT_THROW(simulate_closed_loop(model, pid, {.duration = 1e300, .dt = 1e-300}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// calculate_metrics

TEST(CalculateMetrics, WorkedExample) {
  const std::vector<double> t = {0, 1, 2, 3, 4};
  const std::vector<double> pv = {0, 0.5, 1.25, 0.99, 1.0};
  const std::vector<double> co = {0, 10, 0, 10, 10};
  const TransientMetrics m = calculate_metrics(t, pv, co, 1.0);
  EXPECT_EQ(m.settling_time, 3.0);
  EXPECT_DOUBLE_EQ(m.overshoot, 0.25);
  EXPECT_EQ(m.peak_deviation, 1.0);
  EXPECT_EQ(m.co_travel, 30.0);
  EXPECT_EQ(m.co_reversals, 1);
  EXPECT_DOUBLE_EQ(m.iae, 1.76);
  EXPECT_DOUBLE_EQ(m.ise, 1.3126);
}

TEST(CalculateMetrics, SettlingTime) {
  const std::vector<double> t = {0, 1, 2, 3, 4};
  const std::vector<double> co(5, 0.0);
  struct Case {
    std::vector<double> pv;
    double sp;
    double settling;
  };
  const std::vector<Case> cases = {
      {{0, 0.5, 1.25, 0.99, 0.5}, 1.0, 4.0},        // the final sample is outside
      {{1.0, 1.01, 0.99, 1.0, 1.015}, 1.0, 0.0},    // every sample inside: the first time
      {{nan_value, 1.0, 1.0, 1.0, 1.0}, 1.0, 1.0},  // no number is neither inside nor outside
      {{0, 0.5, 1.0, 1.0, nan_value}, 1.0, 2.0},    // outside at 1, then the next sample
      {{1.0, 1.0, 1.0, 1.0, nan_value}, 1.0, 4.0},  // none outside, the last not a number
      {{0, 30, 48.9, 49.1, 50}, 50.0, 3.0},         // band 1.0 for a set point of 50
  };
  for (const auto& c : cases) EXPECT_EQ(calculate_metrics(t, c.pv, co, c.sp).settling_time, c.settling);
}

TEST(CalculateMetrics, LoadAndDownwardSteps) {
  const TransientMetrics load = calculate_metrics(std::vector<double>{0, 2, 4}, std::vector<double>{0, -0.01, 0.03},
                                                  std::vector<double>{0, 0, 0}, 0.0);
  EXPECT_EQ(load.settling_time, 4.0);
  EXPECT_EQ(load.overshoot, 0.0);
  EXPECT_DOUBLE_EQ(load.iae, 0.08);
  EXPECT_DOUBLE_EQ(load.ise, 0.002);

  // Band 0.04 for a set point of -2; the overshoot is measured below it, in the step's direction.
  const TransientMetrics down =
      calculate_metrics(std::vector<double>{0, 1, 2, 3}, std::vector<double>{0, -2.5, -2.05, -2.03},
                        std::vector<double>{0, 0, 0, 0}, -2.0);
  EXPECT_EQ(down.settling_time, 3.0);
  EXPECT_EQ(down.overshoot, 0.25);
  EXPECT_EQ(down.peak_deviation, 2.0);
  // PV above a downward set point is no overshoot, nor is PV beyond 0 after a load step.
  const std::vector<double> t{0, 1, 2, 3};
  const std::vector<double> co(4, 0.0);
  EXPECT_EQ(calculate_metrics(t, std::vector<double>{0, -1.0, -1.9, -1.98}, co, -2.0).overshoot, 0.0);
  EXPECT_EQ(calculate_metrics(t, std::vector<double>{0, 0.5, -0.5, 0.01}, co, 0.0).overshoot, 0.0);
}

// A downward set-point step is the mirror image of the upward one of the same size: in deviations
// from rest the run is the negated upward run, and every figure, the overshoot included, is the
// upward one exactly. The cases cover a lively and a sluggish loop, a second-order model, a
// deadband and a noisy run (mirrored, since its draws differ from run to run).
TEST(CalculateMetrics, DownwardSetPointStepsGiveTheFiguresOfTheirMirrorImage) {
  ProcessModel second_order = fopdt(1.5, 6, 2);
  second_order.T2 = 4;
  struct Case {
    const char* name;
    ProcessModel model;
    PIDSettings pid;
    double step, noise;
    bool overshoots;
  };
  const Case cases[] = {
      // The practice loop's model with the first offer of the tuning tab (Ziegler-Nichols PI, 30 %).
      {"practice loop", fopdt(2.47, 16.09, 4.47), PIDSettings{.Kp = 1.0755, .Ti = 18.46}, 2.0, 0.0, true},
      {"lively PID", fopdt(1, 10, 2), PIDSettings{.Kp = 4.0, .Ti = 6.0, .Td = 1.0}, 5.0, 0.0, true},
      {"sluggish PI", fopdt(1, 10, 2), PIDSettings{.Kp = 0.3, .Ti = 20.0}, 1.0, 0.0, false},
      {"second order", second_order, PIDSettings{.Kp = 1.2, .Ti = 8.0, .Td = 0.5}, 2.0, 0.0, true},
      {"deadband", fopdt(1, 10, 1), PIDSettings{.Kp = 3.0, .Ti = 5.0, .deadband = 0.05}, 2.0, 0.0, true},
      // An SP step of 10 % with PV noise of 1 %, as the practice loop records it.
      {"practice loop, noisy", fopdt(2.47, 16.09, 4.47), PIDSettings{.Kp = 1.0755, .Ti = 18.46}, 10.0, 1.0, true},
  };
  const auto figures = [](const TransientMetrics& m) {
    return std::vector<double>{
        m.settling_time, m.overshoot, m.peak_deviation, m.co_travel, static_cast<double>(m.co_reversals), m.iae, m.ise};
  };
  const auto negated = [](std::vector<double> values) {
    for (double& value : values) value = -value;
    return values;
  };
  for (const Case& c : cases) {
    const ClosedLoopOptions up{
        .sp_step = c.step, .duration = 300.0, .noise_amplitude = c.noise, .co_limits = co_change_limits};
    ClosedLoopOptions down = up;
    down.sp_step = -c.step;
    const ClosedLoopResult rise = simulate_closed_loop(c.model, c.pid, up);
    ClosedLoopResult fall = simulate_closed_loop(c.model, c.pid, down);
    if (c.noise > 0.0) {
      fall.pv = negated(rise.pv);
      fall.co = negated(rise.co);
    } else {
      ASSERT_EQ(fall.pv, negated(rise.pv)) << c.name;
    }
    const TransientMetrics upward = calculate_metrics(rise.t, rise.pv, rise.co, c.step);
    const TransientMetrics downward = calculate_metrics(fall.t, fall.pv, fall.co, -c.step);
    EXPECT_EQ(figures(downward), figures(upward)) << c.name;
    EXPECT_EQ(upward.overshoot > 0.0, c.overshoots) << c.name << ": overshoot " << upward.overshoot;
  }
}

TEST(CalculateMetrics, SingleSampleAndNotANumber) {
  const TransientMetrics single =
      calculate_metrics(std::vector<double>{5.0}, std::vector<double>{0.25}, std::vector<double>{40.0}, 1.0);
  EXPECT_EQ(single.settling_time, 5.0);
  EXPECT_EQ(single.co_travel, 0.0);
  EXPECT_EQ(single.co_reversals, 0);
  EXPECT_EQ(single.iae, 0.75);
  EXPECT_EQ(single.ise, 0.5625);

  const TransientMetrics broken = calculate_metrics(
      std::vector<double>{0, 1, 2}, std::vector<double>{0, nan_value, 2.0}, std::vector<double>{0, 0, 0}, 1.0);
  EXPECT_TRUE(std::isnan(broken.peak_deviation));
  EXPECT_TRUE(std::isnan(broken.iae));
  EXPECT_TRUE(std::isnan(broken.ise));
  EXPECT_EQ(broken.overshoot, 0.0);
}

TEST(CalculateMetrics, CoReversalsCountDirectionChangesInPairs) {
  struct Case {
    std::vector<double> co;
    int reversals;
  };
  const std::vector<Case> cases = {
      {{0, 10, 20, 10, 0}, 0},
      {{0, 10, 0, 10}, 1},
      {{0, 10, 10, 0}, 1},
      {{0, 10, 10, 20}, 1},
      {{0, 10, 0, 10, 0}, 1},
      {{0, 10, 0, 10, 0, 10}, 2},
      {{5, 5, 5, 5}, 0},
      {{90, 100, 100, 100, 80}, 1},
      {{0, 10}, 0},
      {{0, 10, nan_value, 10, 20}, 1},
      // Moves of at most 1e-9 are no move: rounding noise on a settled CO is no reversal.
      {{0, 10, 10 + 1e-12, 10, 10 + 2e-12, 10}, 0},
      {{0, 10, 10 + 5e-10, 10, 0}, 1},
      {{0, 10, 10 + 2e-9, 10, 10 + 2e-9}, 1},
  };
  for (const auto& c : cases) {
    const std::vector<double> t(c.co.size(), 0.0);
    const std::vector<double> pv(c.co.size(), 0.0);
    EXPECT_EQ(calculate_metrics(t, pv, c.co, 1.0).co_reversals, c.reversals) << ::testing::PrintToString(c.co);
  }
}

TEST(CalculateMetrics, SettledDefaultLoopReversesItsValveOnce) {
  // The default model under its IMC settings after a set-point step of 2: CO rises, falls back once
  // and settles, where its last steps are rounding noise.
  const ProcessModel model;
  const PIDSettings imc{.Kp = 2.857142857142857, .Ti = 10.0, .Td = 0.0};
  const ClosedLoopResult run = simulate_closed_loop(model, imc, {.sp_step = 2.0, .duration = 300.0});
  EXPECT_EQ(calculate_metrics(run.t, run.pv, run.co, 2.0).co_reversals, 1);
}

TEST(CalculateMetrics, RejectsEmptyAndUnequalSeries) {
  const std::vector<double> three = {0, 1, 2};
  const std::vector<double> two = {0, 1};
  EXPECT_THROW(calculate_metrics({}, {}, {}, 1.0), std::invalid_argument);
  EXPECT_THROW(calculate_metrics(three, two, three, 1.0), std::invalid_argument);
  EXPECT_THROW(calculate_metrics(three, three, two, 1.0), std::invalid_argument);
  EXPECT_THROW(calculate_metrics(two, three, three, 1.0), std::invalid_argument);
}

}  // namespace
}  // namespace varnolo
