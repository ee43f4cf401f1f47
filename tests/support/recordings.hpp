#pragma once

// Synthetic recordings for identification tests and benchmarks: an open-loop CO step and a closed
// PI loop around a first-order process with dead time, both noise-free and made with the same
// discretisation as ProcessModel's responses, so that a fit can recover the process exactly.

#include "app/core/models.hpp"

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace varnolo::test {

// An open-loop step of CO from `co0` by `delta_co` at the first sample, PV resting at `pv0`; the
// PV follows the model's ideal step response.
inline TransientData open_loop_step(const ProcessModel& process, std::size_t samples, double dt, double pv0, double co0,
                                    double delta_co, double t0 = 0.0) {
  TransientData data;
  data.transient_type = TransientType::STEP_CO_OPEN;
  std::vector<double> t(samples);
  for (std::size_t i = 0; i < samples; ++i) t[i] = static_cast<double>(i) * dt;
  const std::vector<double> response = process.step_response(t, delta_co);
  for (std::size_t i = 0; i < samples; ++i) {
    data.time.push_back(t0 + t[i]);
    data.pv.push_back(pv0 + response[i]);
    data.sp.push_back(pv0);
    data.co.push_back(i == 0 ? co0 : co0 + delta_co);
  }
  return data;
}

struct ClosedLoop {
  ProcessModel process;     // its `K` may be negative for a reverse-acting process
  double kp = 1.0;          // controller gain; negative for a reverse-acting controller
  double ti = 20.0;         // s
  double pv0 = 50.0;        // resting PV and SP
  double co0 = 40.0;        // resting CO
  double sp_step = 10.0;    // the SP step
  std::size_t step_at = 5;  // the sample at which SP steps
  double noise = 0.0;       // standard deviation of the measurement noise on PV
  unsigned seed = 1;        // of the noise, so that a recording can be made again
};

// The loop sampled every `dt` s: the process integrates by explicit Euler steps with a delay of
// round(tau / dt) samples (at least one), the PI controller acts on each new (noisy) PV sample.
inline TransientData closed_loop_step(const ClosedLoop& loop, std::size_t samples, double dt, double t0 = 0.0) {
  TransientData data;
  data.transient_type = TransientType::STEP_SP;
  const auto delay = static_cast<std::size_t>(std::max(1.0, std::nearbyint(loop.process.tau / dt)));
  std::mt19937 random(loop.seed);
  std::normal_distribution<double> noise(0.0, loop.noise > 0.0 ? loop.noise : 1.0);
  double deviation = 0.0;
  double integral = 0.0;
  for (std::size_t i = 0; i < samples; ++i) {
    if (i > 0) {
      const double u = data.co[i >= delay ? i - delay : 0] - loop.co0;
      deviation += (loop.process.K * u - deviation) / loop.process.T1 * dt;
    }
    const double pv = loop.pv0 + deviation + (loop.noise > 0.0 ? noise(random) : 0.0);
    const double sp = i >= loop.step_at ? loop.pv0 + loop.sp_step : loop.pv0;
    const double error = sp - pv;
    integral += error * dt;
    data.time.push_back(t0 + static_cast<double>(i) * dt);
    data.pv.push_back(pv);
    data.sp.push_back(sp);
    data.co.push_back(loop.co0 + loop.kp * (error + integral / loop.ti));
  }
  return data;
}

}  // namespace varnolo::test
