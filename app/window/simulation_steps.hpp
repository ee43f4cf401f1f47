#pragma once

// The time step of the window's closed-loop simulations, kept within a bounded number of samples so
// that a short time constant or a long duration cannot make one run hold the window for long, and
// within the stable range of the explicit integration so that a long run cannot blow up.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/models.hpp"

namespace varnolo {

// The most samples one run of the window's simulations holds: trunc(duration / dt) + 1.
inline constexpr std::size_t max_window_samples = 200'001;

// The largest step at which the closed-loop simulation of `model` stays stable: a fifth of the lag
// that it integrates (simulated_lag); infinity when that lag is not above 0 (none to respect).
double stable_step(const ProcessModel& model);

// The duration and step one run of the window's simulations uses.
struct BoundedRun {
  double duration = 0.0;  // s, the duration simulated
  double dt = 0.0;        // s
  // When the duration had to be shortened: the status text that names the duration simulated;
  // empty otherwise.
  std::string shortened;
};

// `duration` and `dt` when they give at most max_window_samples. Otherwise dt is raised to the
// smallest step that keeps the run within max_window_samples, as far as stable_step(model) allows;
// past that dt stops at the stable step (or stays at `dt` if that is larger) and the duration is
// shortened to max_window_samples - 1 steps. Either change is logged at WARNING on "varnolo.ui"
// under `run` ("Quick sim", "Full sim"). A step that is not positive or not finite, or a duration
// that is not finite, is returned unchanged: the simulation reports it.
BoundedRun bounded_run(std::string_view run, const ProcessModel& model, double duration, double dt);

// The smallest and largest element, NaN when any element is NaN (NaN, NaN for an empty series).
std::pair<double, double> value_range(std::span<const double> values);

}  // namespace varnolo
