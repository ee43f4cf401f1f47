#pragma once

// Derivative-free minimisation by the Nelder-Mead simplex method, in its standard non-adaptive form:
// the initial simplex steps each coordinate by 5 % (0.00025 for a zero coordinate), reflection,
// expansion, contraction and shrink use the coefficients 1, 2, 0.5 and 0.5, and the vertices are
// ranked by a stable sort on their cost, so that equal costs keep their order. The fits of the
// identifier depend on this exact form: another simplex or stopping rule gives other models.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace varnolo {

struct NelderMeadOptions {
  // The search stops when the iteration counter, which starts at 1, reaches this limit, so at most
  // max_iterations - 1 iterations run. 0 stands for 200 times the number of coordinates.
  std::size_t max_iterations = 0;
  // The search stops once every coordinate of every vertex lies within xatol of the best vertex
  // and every vertex's cost lies within fatol of the best cost.
  double xatol = 1e-4;
  double fatol = 1e-4;
};

struct NelderMeadResult {
  std::vector<double> x;       // the best vertex when the search ended
  double cost = 0.0;           // its cost
  std::size_t iterations = 0;  // the iteration counter when the search ended
  std::size_t evaluations = 0;
  bool converged = false;  // false when the iteration limit ended the search
};

// The cost of one point. It is called once per evaluation with a view of a buffer that the
// minimiser owns; the view is valid only during the call.
using CostFunction = std::function<double(std::span<const double>)>;

// Minimises `cost` from `x0` (at least one coordinate); there is no limit on cost evaluations.
// A cost that is not a number ranks after every other. Exceptions of `cost` pass to the caller.
NelderMeadResult nelder_mead(const CostFunction& cost, std::span<const double> x0,
                             const NelderMeadOptions& options = {});

}  // namespace varnolo
