#include "app/core/brent_minimizer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace varnolo {

namespace {

// The fraction of the bracket that a golden-section step moves into its larger part.
const double golden_fraction = 0.5 * (3.0 - std::sqrt(5.0));
const double sqrt_eps = std::sqrt(2.2e-16);

// +1 for a non-negative value, -1 for a negative one (a zero counts as positive).
double direction(double value) { return value < 0.0 ? -1.0 : 1.0; }

}  // namespace

BoundedMinimum minimize_bounded(const std::function<double(double)>& f, double lower, double upper, double xatol,
                                int max_evaluations) {
  if (!std::isfinite(lower) || !std::isfinite(upper))
    throw std::invalid_argument("minimize_bounded: the bounds must be finite");
  if (lower > upper) throw std::invalid_argument("minimize_bounded: the lower bound exceeds the upper bound");
  if (!std::isfinite(xatol) || xatol < 0.0)
    throw std::invalid_argument("minimize_bounded: the tolerance must be a finite non-negative number");
  if (max_evaluations < 1)
    throw std::invalid_argument("minimize_bounded: at least one evaluation must be allowed, got " +
                                std::to_string(max_evaluations));

  // The bracket [a, b] always holds the best point. Besides the best point (x, fx) the search keeps
  // the second best (w, fw) and the previous value of w (v, fv): the three points the parabola is
  // fitted through.
  double a = lower;
  double b = upper;
  double x = a + golden_fraction * (b - a);
  double w = x;
  double v = x;
  double fx = f(x);
  double fw = fx;
  double fv = fx;
  int evaluations = 1;

  double step = 0.0;       // the step just taken
  double prev_step = 0.0;  // the step before it: a parabolic step must be less than half of it

  double middle = 0.5 * (a + b);
  double tol = sqrt_eps * std::abs(x) + xatol / 3.0;
  double tol2 = 2.0 * tol;

  // Done once the best point lies close enough to the middle of the bracket.
  const auto settled = [&] { return !(std::abs(x - middle) > tol2 - 0.5 * (b - a)); };
  bool converged = settled();

  while (!converged && evaluations < max_evaluations) {
    bool golden = true;
    if (std::abs(prev_step) > tol) {
      // Parabola through (x, fx), (w, fw), (v, fv); its vertex lies at x + p / q.
      golden = false;
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::abs(q);
      const double older_step = prev_step;
      prev_step = step;

      // Accept the vertex only when the step is less than half the step before last and the vertex
      // lies strictly inside the bracket.
      if (std::abs(p) < std::abs(0.5 * q * older_step) && p > q * (a - x) && p < q * (b - x)) {
        step = p / q;
        const double trial = x + step;
        // Never evaluate within tol2 of a bound: step by tol towards the middle instead.
        if (trial - a < tol2 || b - trial < tol2) step = tol * direction(middle - x);
      } else {
        golden = true;
      }
    }

    if (golden) {
      prev_step = x >= middle ? a - x : b - x;
      step = golden_fraction * prev_step;
    }

    // Never step by less than tol.
    const double u = x + direction(step) * std::max(std::abs(step), tol);
    const double fu = f(u);
    ++evaluations;

    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }

    middle = 0.5 * (a + b);
    tol = sqrt_eps * std::abs(x) + xatol / 3.0;
    tol2 = 2.0 * tol;
    converged = settled();
  }

  return BoundedMinimum{x, fx, evaluations, converged};
}

}  // namespace varnolo
