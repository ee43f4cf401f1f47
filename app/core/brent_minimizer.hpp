#pragma once

// Minimisation of a function of one variable on a closed interval by Brent's method: golden-section
// steps combined with parabolic interpolation through the three best points seen so far.

#include <functional>

namespace varnolo {

struct BoundedMinimum {
  double x = 0.0;          // the best argument evaluated
  double fx = 0.0;         // the function's value there
  int evaluations = 0;     // function evaluations made, the first trial point included
  bool converged = false;  // false when the evaluation limit ended the search
};

// Searches [lower, upper] for a minimum of `f`. The first trial point is the golden section
// lower + (3 - sqrt(5)) / 2 * (upper - lower); the search ends once the best point lies within
// 2 * tol - (b - a) / 2 of the middle of the current bracket [a, b], with
// tol = sqrt(2.2e-16) * |best x| + xatol / 3, or once `max_evaluations` evaluations have been made.
// Reaching the limit is no error. `f` is called sequentially on the caller's thread; whatever it
// throws passes to the caller.
//
// Throws std::invalid_argument when a bound is not finite, lower > upper, xatol is negative or not
// finite, or max_evaluations < 1.
BoundedMinimum minimize_bounded(const std::function<double(double)>& f, double lower, double upper, double xatol = 1e-5,
                                int max_evaluations = 500);

}  // namespace varnolo
