#include "app/core/nelder_mead.hpp"

#include <cmath>
#include <stdexcept>

namespace varnolo {

namespace {

constexpr double kReflection = 1.0;
constexpr double kExpansion = 2.0;
constexpr double kContraction = 0.5;
constexpr double kShrink = 0.5;
constexpr double kStep = 0.05;
constexpr double kZeroStep = 0.00025;

// Cost order in which a cost that is not a number comes after every number.
bool cost_less(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// The simplex: n + 1 vertices of n coordinates in one block, row k being vertex k, with their
// costs; every buffer is made once, so an iteration allocates nothing.
class Simplex {
 public:
  explicit Simplex(std::size_t n)
      : _n(n),
        _vertices((n + 1) * n),
        _costs(n + 1),
        _order(n + 1),
        _scratch_vertices((n + 1) * n),
        _scratch_costs(n + 1) {}

  std::span<double> vertex(std::size_t k) { return {_vertices.data() + k * _n, _n}; }
  double& cost(std::size_t k) { return _costs[k]; }

  // Ranks the vertices by cost, best first; vertices of equal cost keep their order (a stable
  // insertion sort, which suits the handful of vertices).
  void rank() {
    const std::size_t count = _costs.size();
    for (std::size_t k = 0; k < count; ++k) _order[k] = k;
    for (std::size_t k = 1; k < count; ++k) {
      const std::size_t moving = _order[k];
      std::size_t j = k;
      for (; j > 0 && cost_less(_costs[moving], _costs[_order[j - 1]]); --j) _order[j] = _order[j - 1];
      _order[j] = moving;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::span<const double> from = vertex(_order[k]);
      std::copy(from.begin(), from.end(), _scratch_vertices.begin() + static_cast<std::ptrdiff_t>(k * _n));
      _scratch_costs[k] = _costs[_order[k]];
    }
    _vertices.swap(_scratch_vertices);
    _costs.swap(_scratch_costs);
  }

  // Whether every coordinate of every vertex lies within xatol of the best vertex and every cost
  // within fatol of the best cost (a difference that is not a number fails the test).
  bool within(double xatol, double fatol) {
    const std::span<const double> best = vertex(0);
    for (std::size_t k = 1; k <= _n; ++k) {
      const std::span<const double> other = vertex(k);
      for (std::size_t i = 0; i < _n; ++i)
        if (!(std::abs(other[i] - best[i]) <= xatol)) return false;
    }
    for (std::size_t k = 1; k <= _n; ++k)
      if (!(std::abs(_costs[0] - _costs[k]) <= fatol)) return false;
    return true;
  }

 private:
  std::size_t _n;
  std::vector<double> _vertices;
  std::vector<double> _costs;
  std::vector<std::size_t> _order;
  std::vector<double> _scratch_vertices;
  std::vector<double> _scratch_costs;
};

// out = (1 + a) * centroid - a * worst, coordinate by coordinate.
void move_from_worst(std::span<const double> centroid, std::span<const double> worst, double a, std::span<double> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (1.0 + a) * centroid[i] - a * worst[i];
}

}  // namespace

NelderMeadResult nelder_mead(const CostFunction& cost, std::span<const double> x0, const NelderMeadOptions& options) {
  const std::size_t n = x0.size();
  if (n == 0) throw std::invalid_argument("nelder_mead: the starting point has no coordinates");
  const std::size_t max_iterations = options.max_iterations == 0 ? 200 * n : options.max_iterations;

  NelderMeadResult result;
  const auto evaluate = [&](std::span<const double> x) {
    ++result.evaluations;
    return cost(x);
  };

  Simplex simplex(n);
  for (std::size_t k = 0; k <= n; ++k) {
    const std::span<double> v = simplex.vertex(k);
    std::copy(x0.begin(), x0.end(), v.begin());
    if (k > 0) {
      double& c = v[k - 1];
      c = c != 0.0 ? (1.0 + kStep) * c : kZeroStep;
    }
  }
  for (std::size_t k = 0; k <= n; ++k) simplex.cost(k) = evaluate(simplex.vertex(k));
  simplex.rank();

  std::vector<double> centroid(n), reflected(n), trial(n);
  const std::size_t worst = n;
  std::size_t iterations = 1;
  while (iterations < max_iterations) {
    if (simplex.within(options.xatol, options.fatol)) {
      result.converged = true;
      break;
    }

    // Centroid of every vertex but the worst, summed in rank order.
    std::copy(simplex.vertex(0).begin(), simplex.vertex(0).end(), centroid.begin());
    for (std::size_t k = 1; k < n; ++k) {
      const std::span<const double> v = simplex.vertex(k);
      for (std::size_t i = 0; i < n; ++i) centroid[i] += v[i];
    }
    for (double& c : centroid) c /= static_cast<double>(n);

    const auto replace_worst = [&](std::span<const double> x, double f) {
      std::copy(x.begin(), x.end(), simplex.vertex(worst).begin());
      simplex.cost(worst) = f;
    };

    move_from_worst(centroid, simplex.vertex(worst), kReflection, reflected);
    const double f_reflected = evaluate(reflected);
    bool shrink = false;

    if (f_reflected < simplex.cost(0)) {
      move_from_worst(centroid, simplex.vertex(worst), kReflection * kExpansion, trial);
      const double f_expanded = evaluate(trial);
      if (f_expanded < f_reflected)
        replace_worst(trial, f_expanded);
      else
        replace_worst(reflected, f_reflected);
    } else if (f_reflected < simplex.cost(worst - 1)) {
      replace_worst(reflected, f_reflected);
    } else if (f_reflected < simplex.cost(worst)) {
      move_from_worst(centroid, simplex.vertex(worst), kContraction * kReflection, trial);
      const double f_contracted = evaluate(trial);
      if (f_contracted <= f_reflected)
        replace_worst(trial, f_contracted);
      else
        shrink = true;
    } else {
      const std::span<const double> w = simplex.vertex(worst);
      for (std::size_t i = 0; i < n; ++i) trial[i] = (1.0 - kContraction) * centroid[i] + kContraction * w[i];
      const double f_contracted = evaluate(trial);
      if (f_contracted < simplex.cost(worst))
        replace_worst(trial, f_contracted);
      else
        shrink = true;
    }

    if (shrink) {
      const std::span<const double> best = simplex.vertex(0);
      for (std::size_t k = 1; k <= n; ++k) {
        const std::span<double> v = simplex.vertex(k);
        for (std::size_t i = 0; i < n; ++i) v[i] = best[i] + kShrink * (v[i] - best[i]);
        simplex.cost(k) = evaluate(v);
      }
    }
    ++iterations;
    simplex.rank();
  }

  const std::span<const double> best = simplex.vertex(0);
  result.x.assign(best.begin(), best.end());
  result.cost = simplex.cost(0);
  result.iterations = iterations;
  return result;
}

}  // namespace varnolo
