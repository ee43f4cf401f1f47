/*
 * Checks how bounded_run fits a simulation into max_window_samples: it raises the step first, and
 * shortens the run only where the step would pass the stable limit for the process's lag. The
 * first test runs a table of cases through it; the second checks the exact wording of the message
 * and the log line, then simulates with the returned duration and step.
 */
#include "app/window/simulation_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/core/simulator.hpp"
#include "support/log_capture.hpp"

namespace varnolo {
namespace {

// Fields not set here keep the defaults of ProcessModel.
ProcessModel lag_model(double t1, double t2 = 0.0, ObjectType type = ObjectType::SELF_REGULATING) {
  ProcessModel model;
  model.object_type = type;
  model.T1 = t1;
  model.T2 = t2;
  return model;
}

TEST(BoundedRun, RaisesTheStepWithinTheStableRangeAndShortensTheRunPastIt) {
  struct Case {
    const char* what;
    ProcessModel model;
    double duration, dt;
    double want_duration, want_dt;
    // A raised step alone is logged but leaves the message empty; a cut duration does both.
    bool warned, shortened;
  };
  // The limit of 200001 samples is 200000 steps plus the one at 0 s. With T1 = 0.01 the step may
  // reach 0.002, so 200 s fits at 200 / 200000 = 0.001, while 10000 s would need 0.05 and is cut
  // to 200000 * 0.002 = 400 s.
  const std::vector<Case> cases = {
      {"within the samples", ProcessModel{}, 300.0, 0.5, 300.0, 0.5, false, false},
      {"the last sample that fits", lag_model(0.01), 100.0, 0.0005, 100.0, 0.0005, false, false},
      {"raised, still stable", lag_model(0.01), 200.0, 0.0005, 200.0, 0.001, true, false},
      {"a fifth of the lag reached", lag_model(0.01), 10000.0, 0.0005, 400.0, 0.002, true, true},
      {"a second-order lag is T1 + T2", lag_model(0.01, 0.01), 10000.0, 0.0005, 800.0, 0.004, true, true},
      {"an integrating process has no lag", lag_model(0.01, 0.0, ObjectType::INTEGRATING), 10000.0, 0.0005, 10000.0,
       0.05, true, false},
      {"a lag of 0 sets no limit", lag_model(0.0), 10000.0, 0.0005, 10000.0, 0.05, true, false},
      {"a step that is not positive", lag_model(0.01), 10000.0, 0.0, 10000.0, 0.0, false, false},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the record count to that one call.
    test::LogCapture logs;
    const BoundedRun run = bounded_run("Full sim", c.model, c.duration, c.dt);
    EXPECT_NEAR(run.duration, c.want_duration, 1e-9) << c.what;
    EXPECT_NEAR(run.dt, c.want_dt, 1e-12) << c.what;
    EXPECT_EQ(!run.shortened.empty(), c.shortened) << c.what;
    const auto records = logs.records();
    ASSERT_EQ(records.size(), c.warned ? 1u : 0u) << c.what;
    if (c.warned) {
      EXPECT_EQ(records.front().level, spdlog::level::warn) << c.what;
    }
    // The case with a step of 0 has to stop here, since the next check divides by the step.
    if (!(c.dt > 0.0)) continue;
    // The run fits, and its step keeps the integration stable wherever there is a lag to respect.
    EXPECT_LE(std::trunc(run.duration / run.dt) + 1.0, static_cast<double>(max_window_samples)) << c.what;
    if (c.shortened) {
      // The tiny relative slack allows for rounding when the step sits exactly on the limit.
      EXPECT_LE(run.dt, stable_step(c.model) * (1.0 + 1e-12)) << c.what;
    }
  }
}

TEST(BoundedRun, AShortenedRunSaysWhatItSimulatedAndStaysFinite) {
  test::LogCapture logs;
  const ProcessModel model = lag_model(0.01);
  const BoundedRun run = bounded_run("Full sim", model, 10000.0, 0.0005);
  EXPECT_EQ(run.shortened,
            "Смоделировано только 400.0 с из 10000.0 с: шаг не может быть больше 0.002 с (пятой части постоянной "
            "времени 0.01 с), а точек — больше 200001.");
  ASSERT_EQ(logs.texts("varnolo.ui").size(), 1u);
  EXPECT_EQ(logs.texts("varnolo.ui").front(),
            "Full sim: duration=10000.0 with dt=0.0005 gives more than 200001 samples, and a step above 0.002 (a fifth "
            "of the lag 0.01) is not stable; duration shortened to 400.0 with dt=0.002");

  const ClosedLoopResult result =
      simulate_closed_loop(model, PIDSettings{.Kp = 0.3, .Ti = 2.0}, 2.0, 0.0, run.duration, run.dt);
  // 400 s at 0.002 s is 200000 steps, and the sample at 0 s makes the run exactly as long as
  // allowed.
  EXPECT_EQ(result.t.size(), max_window_samples);
  const TransientMetrics figures = calculate_metrics(result.t, result.pv, result.co, 2.0);
  // IAE accumulates the error over the whole run, so a loop that diverged midway would show here
  // and not only in the last value.
  EXPECT_TRUE(std::isfinite(figures.iae));
  EXPECT_NEAR(result.pv.back(), 2.0, 0.01);
}

}  // namespace
}  // namespace varnolo
