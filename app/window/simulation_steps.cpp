/*
 * Fits a requested simulation into the sample limit and finds the range of its results.
 * bounded_run first tries a larger step, which keeps the whole duration, and gives up simulated
 * time only when stable_step forbids that step. Callers must use the returned duration and step
 * together.
 */
#include "app/window/simulation_steps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/core/simulator.hpp"

namespace varnolo {

// A lag of 10 s allows a step of 2 s. Infinity for a lag of 0 or less means that bounded_run never
// shortens such a run.
double stable_step(const ProcessModel& model) {
  const double lag = simulated_lag(model);
  return lag > 0.0 ? lag / 5.0 : std::numeric_limits<double>::infinity();
}

BoundedRun bounded_run(std::string_view run, const ProcessModel& model, double duration, double dt) {
  // Written as a negation so that a NaN step, for which each comparison is false, is caught too.
  if (!(dt > 0.0) || !std::isfinite(dt) || !std::isfinite(duration)) return {duration, dt, {}};
  constexpr double max_steps = static_cast<double>(max_window_samples - 1);
  if (std::trunc(duration / dt) <= max_steps) return {duration, dt, {}};

  const auto logger = log::get("varnolo.ui");
  double raised = duration / max_steps;
  // Rounding in the divisions could still leave one step too many; nextafter then moves to the
  // next larger double.
  while (std::trunc(duration / raised) > max_steps)
    raised = std::nextafter(raised, std::numeric_limits<double>::infinity());
  const double limit = stable_step(model);
  if (raised <= limit) {
    logger->warn("{}: duration={} with dt={} gives more than {} samples; dt raised to {}", run, number_text(duration),
                 number_text(dt), max_window_samples, number_text(raised));
    return {duration, raised, {}};
  }

  // A larger step would make the explicit integration unstable (or grossly wrong): simulate less
  // time instead. max_steps steps of `step` give a quotient within an ulp or two of max_steps.
  const double step = std::max(dt, limit);
  // With a lag of 0.005 s, 300 s at dt = 0.00025 would need a step of 0.0015, above the limit of
  // 0.001, so the run becomes 200 s at 0.001.
  const double shortened = max_steps * step;
  const double lag = simulated_lag(model);
  logger->warn(
      "{}: duration={} with dt={} gives more than {} samples, and a step above {} (a fifth of the lag {}) "
      "is not stable; duration shortened to {} with dt={}",
      run, number_text(duration), number_text(dt), max_window_samples, number_text(limit), number_text(lag),
      number_text(shortened), number_text(step));
  return {shortened, step,
          "Смоделировано только " + number_text(shortened) + " с из " + number_text(duration) +
              " с: шаг не может быть больше " + number_text(limit) + " с (пятой части постоянной времени " +
              number_text(lag) + " с), а точек — больше " + std::to_string(max_window_samples) + "."};
}

std::pair<double, double> value_range(std::span<const double> values) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (values.empty()) return {nan, nan};
  double low = values.front();
  double high = values.front();
  for (double value : values) {
    // Comparisons with NaN are false, so without this exit a NaN after the first element would go
    // unnoticed.
    if (std::isnan(value)) return {nan, nan};
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return {low, high};
}

}  // namespace varnolo
