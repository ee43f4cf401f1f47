#pragma once

// The trajectory fit's search over whole-sample dead times. The model's response delays CO by a
// whole number of samples, so its squared error stands still while the dead time moves within a
// sample step, and a simplex can settle on such a step far from the best one. This search scores
// every dead time from none to half the selection's span instead.

#include <cstddef>
#include <optional>
#include <span>

namespace varnolo {

// A first-order point (K, T, tau) and its squared error against the PV deviation it was fitted to.
struct WholeSampleFit {
  double K = 0.0;
  double T = 0.0;
  double tau = 0.0;
  double squared_error = 0.0;
};

// The point of least squared error between `y` and the response of a first-order model driven by
// `u` (ProcessModel::simulate_response, up to rounding) over the dead times of whole samples from
// none to half the span of `t`, which must be evenly spaced. None where the shortcut of a shifted
// response does not hold (CO's deviation not starting at 0, fewer than three samples) or CO never
// moves. The squared error returned is the search's own, not simulate_response's.
std::optional<WholeSampleFit> best_over_whole_sample_dead_times(std::span<const double> t, std::span<const double> y,
                                                                std::span<const double> u);

namespace detail {

// The response of a unit gain without dead time and with time constant `T` to `u` sampled every
// `dt` s, by the Euler steps of ProcessModel::simulate_response written as a blend of the previous
// value and the input (the same to rounding). `out` has u's length.
void unit_response(std::span<const double> u, double dt, double T, std::span<double> out);

}  // namespace detail

}  // namespace varnolo
