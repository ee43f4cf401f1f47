#include "app/core/simulator.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/core/number_text.hpp"
#include "app/core/random_normal.hpp"

namespace varnolo {

namespace {

// -1, 0 or +1 by the sign of `value`; NaN stays NaN.
double sign_of(double value) {
  if (value > 0.0) return 1.0;
  if (value < 0.0) return -1.0;
  return value;  // 0.0, -0.0 or NaN
}

double clip(double value, double low, double high) { return value < low ? low : (value > high ? high : value); }

// The number of samples of a run: trunc(duration / dt) + 1, checked before any conversion.
std::size_t sample_count(double duration, double dt) {
  if (dt == 0.0) throw std::invalid_argument("simulate_closed_loop: the time step dt must not be zero");
  const double steps = duration / dt;
  if (!std::isfinite(steps))
    throw std::invalid_argument("simulate_closed_loop: duration / dt is not finite (duration=" + number_text(duration) +
                                ", dt=" + number_text(dt) + ")");
  const double whole_steps = std::trunc(steps);
  if (whole_steps < 0.0)
    throw std::invalid_argument("simulate_closed_loop: duration=" + number_text(duration) +
                                " and dt=" + number_text(dt) + " give no samples");
  if (whole_steps >= static_cast<double>(max_simulation_samples))
    throw std::length_error("simulate_closed_loop: duration=" + number_text(duration) + " and dt=" + number_text(dt) +
                            " give more than " + std::to_string(max_simulation_samples) + " samples");
  return static_cast<std::size_t>(whole_steps) + 1;
}

// The dead time in steps: max(1, trunc(tau / dt)). A delay of n steps or more keeps the process at
// rest for the whole run, so the count is capped at n without changing the result.
std::size_t delay_step_count(double tau, double dt, std::size_t n) {
  const double steps = tau / dt;
  if (!std::isfinite(steps))
    throw std::invalid_argument("simulate_closed_loop: tau / dt is not finite (tau=" + number_text(tau) +
                                ", dt=" + number_text(dt) + ")");
  const double whole_steps = std::trunc(steps);
  if (whole_steps < 1.0) return 1;
  if (whole_steps >= static_cast<double>(n)) return n;
  return static_cast<std::size_t>(whole_steps);
}

// n evenly spaced values from 0 to `duration`, both ends included.
std::vector<double> time_axis(double duration, std::size_t n) {
  std::vector<double> t(n, 0.0);
  if (n < 2) return t;
  const double divisions = static_cast<double>(n - 1);
  const double spacing = duration / divisions;
  for (std::size_t i = 0; i < n; ++i) {
    const double index = static_cast<double>(i);
    // A spacing that underflows to 0 still spreads the values over the span.
    t[i] = spacing == 0.0 ? index / divisions * duration : index * spacing;
  }
  t[n - 1] = duration;
  return t;
}

}  // namespace

double simulated_lag(const ProcessModel& model) {
  if (model.object_type != ObjectType::SELF_REGULATING) return 0.0;
  return model.is_fopdt() ? model.T1 : model.T1 + model.T2;
}

ClosedLoopResult simulate_closed_loop(const ProcessModel& model, const PIDSettings& pid,
                                      const ClosedLoopOptions& options) {
  const double dt = options.dt;
  const double duration = options.duration;
  const double load_step = options.load_step;
  const double noise_amplitude = options.noise_amplitude;
  const double co_initial = options.co_initial;
  const CoLimits co_limits = options.co_limits;
  const std::size_t n = sample_count(duration, dt);

  ClosedLoopResult result{time_axis(duration, n), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  std::vector<double>& pv = result.pv;
  std::vector<double>& co = result.co;
  co[0] = co_initial;

  const std::size_t delay_steps = delay_step_count(model.tau, dt, n);

  const bool self_regulating = model.object_type == ObjectType::SELF_REGULATING;
  const double lag = simulated_lag(model);
  const double K = model.K;
  const double Kp = pid.Kp;
  const double Ti = pid.Ti;
  const double Td = pid.Td;
  const double deadband = pid.deadband;
  const double sp_val = options.sp_initial + options.sp_step;

  double integral = 0.0;
  double prev_pv = 0.0;
  double last_pv = 0.0;  // pv[i - 1]
  for (std::size_t i = 1; i < n; ++i) {
    const double error = sp_val - last_pv;
    const double error_eff = std::abs(error) < deadband ? 0.0 : (std::abs(error) - deadband) * sign_of(error);

    const double p_term = Kp * error_eff;
    double i_term = 0.0;
    if (Ti > 0.0) {
      integral = clip(integral + (error_eff * dt) / Ti, -200.0, 200.0);
      i_term = Kp * integral;
    }
    double d_term = 0.0;
    if (Td > 0.0) {
      const double d_pv = (last_pv - prev_pv) / dt;
      d_term = (-Kp * Td) * d_pv;
    }

    const double co_val = clip(((co_initial + p_term) + i_term) + d_term, co_limits.low, co_limits.high);
    co[i] = co_val;

    // The process input formed at step j is co[j] - load_step; before the first step it was 0.0.
    // The process sees the input formed delay_steps steps earlier.
    const double u_delayed = i > delay_steps ? co[i - delay_steps] - load_step : 0.0;
    const double dpv = self_regulating ? (K * u_delayed - last_pv) / lag : K * u_delayed;
    double new_pv = last_pv + dpv * dt;
    if (noise_amplitude > 0.0) new_pv = new_pv + random_normal(noise_amplitude);
    pv[i] = new_pv;

    prev_pv = last_pv;
    last_pv = new_pv;
  }
  return result;
}

TransientMetrics calculate_metrics(std::span<const double> t, std::span<const double> pv, std::span<const double> co,
                                   double sp_value) {
  const std::size_t n = t.size();
  if (n == 0) throw std::invalid_argument("calculate_metrics: the transient has no samples");
  if (pv.size() != n || co.size() != n)
    throw std::invalid_argument("calculate_metrics: the series differ in length (t " + std::to_string(n) + ", pv " +
                                std::to_string(pv.size()) + ", co " + std::to_string(co.size()) + ")");

  TransientMetrics metrics;
  const double dt = n > 1 ? t[1] - t[0] : 1.0;
  const double band = std::abs(sp_value) > 0.0 ? 0.02 * std::abs(sp_value) : 0.02;

  // Settling: the sample after the last one outside the band; with none outside, the first inside
  // (a deviation that is not a number is neither).
  const auto outside = [&](std::size_t i) { return std::abs(pv[i] - sp_value) > band; };
  const auto inside = [&](std::size_t i) { return std::abs(pv[i] - sp_value) <= band; };
  std::size_t settled = n - 1;
  bool any_outside = false;
  for (std::size_t i = n; i-- > 0;) {
    if (outside(i)) {
      settled = std::min(i + 1, n - 1);
      any_outside = true;
      break;
    }
  }
  if (!any_outside && inside(n - 1)) {
    settled = 0;
    while (!inside(settled)) ++settled;
  }
  metrics.settling_time = t[settled];

  // Overshoot: how far PV goes beyond the set point in the step's direction, as a fraction of the
  // step. A downward step mirrors an upward one: its peak is the lowest PV, and (peak - sp_value) /
  // sp_value, a quotient of two negatives, gives the fraction of the mirror-image upward run.
  if (sp_value != 0.0 && !std::isnan(sp_value)) {
    const bool upward = sp_value > 0.0;
    double peak = pv[0];
    for (double value : pv)
      peak = (std::isnan(peak) || std::isnan(value)) ? NAN : (upward ? std::max(peak, value) : std::min(peak, value));
    const double overshoot = (peak - sp_value) / sp_value;
    metrics.overshoot = overshoot > 0.0 ? overshoot : 0.0;
  }

  double peak_deviation = 0.0;
  double abs_sum = 0.0;
  double square_sum = 0.0;
  for (double value : pv) {
    const double error = sp_value - value;
    peak_deviation =
        (std::isnan(peak_deviation) || std::isnan(error)) ? NAN : std::max(peak_deviation, std::abs(error));
    abs_sum += std::abs(error);
    square_sum += error * error;
  }
  metrics.peak_deviation = peak_deviation;
  metrics.iae = abs_sum * dt;
  metrics.ise = square_sum * dt;

  // CO reversals: places where the direction of successive changes differs (into or out of "no
  // change" included), counted in pairs. A move of at most co_move_threshold is no move: once CO has
  // settled, its rounding noise would otherwise flip direction at random and count as reversals.
  const auto direction = [](double change) { return std::abs(change) <= co_move_threshold ? 0.0 : sign_of(change); };
  double travel = 0.0;
  std::size_t sign_changes = 0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double change = co[k + 1] - co[k];
    travel += std::abs(change);
    if (k > 0 && direction(change) - direction(co[k] - co[k - 1]) != 0.0) ++sign_changes;
  }
  metrics.co_travel = travel;
  metrics.co_reversals = static_cast<int>(sign_changes / 2);
  return metrics;
}

}  // namespace varnolo
