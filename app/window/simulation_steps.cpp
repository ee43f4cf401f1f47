#include "app/window/simulation_steps.hpp"

#include <cmath>
#include <limits>

#include "app/core/log.hpp"
#include "app/core/number_text.hpp"

namespace varnolo {

double bounded_step(std::string_view run, double duration, double dt) {
  if (!(dt > 0.0) || !std::isfinite(dt) || !std::isfinite(duration)) return dt;
  constexpr double max_steps = static_cast<double>(max_window_samples - 1);
  const double steps = std::trunc(duration / dt);
  if (steps <= max_steps) return dt;
  double raised = duration / max_steps;
  while (std::trunc(duration / raised) > max_steps)
    raised = std::nextafter(raised, std::numeric_limits<double>::infinity());
  log::get("varnolo.ui")
      ->warn("{}: duration={} with dt={} gives more than {} samples; dt raised to {}", run, number_text(duration),
             number_text(dt), max_window_samples, number_text(raised));
  return raised;
}

std::pair<double, double> value_range(std::span<const double> values) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (values.empty()) return {nan, nan};
  double low = values.front();
  double high = values.front();
  for (double value : values) {
    if (std::isnan(value)) return {nan, nan};
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return {low, high};
}

}  // namespace varnolo
