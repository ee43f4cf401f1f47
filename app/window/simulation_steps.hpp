#pragma once

// The time step of the window's closed-loop simulations, kept within a bounded number of samples so
// that a short time constant or a long duration cannot make one run hold the window for long.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace varnolo {

// The most samples one run of the window's simulations holds: trunc(duration / dt) + 1.
inline constexpr std::size_t max_window_samples = 200'001;

// `dt`, or the smallest step that keeps the run within max_window_samples when `dt` would exceed
// it; a raised step is logged at WARNING on "varnolo.ui" under `run` ("Quick sim", "Full sim").
// A step that is not positive or not finite is returned unchanged: the simulation reports it.
double bounded_step(std::string_view run, double duration, double dt);

// The smallest and largest element, NaN when any element is NaN (NaN, NaN for an empty series).
std::pair<double, double> value_range(std::span<const double> values);

}  // namespace varnolo
