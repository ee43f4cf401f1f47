/*
 * Runs minimize_bounded against recorded results and checks both the search path and the answer.
 * The first test wraps each function in a recorder, so the exact sequence of trial points is
 * compared, along with the count, the convergence flag and the best point. The second checks only
 * end points and counts, and the third covers rejected arguments, exceptions from the function and
 * a budget of one evaluation.
 */
#include "app/core/brent_minimizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnolo {
namespace {

using ::testing::DoubleEq;
using ::testing::Pointwise;

struct Case {
  std::string name;
  std::function<double(double)> f;
  double lower, upper, xatol;
  int max_evaluations;
  std::vector<double> trials;  // every point evaluated, in order
  bool converged;
};

const double pi = std::acos(-1.0);

// The trial points of the classic bounded procedure: golden start, parabolic steps accepted only
// inside the bracket and below half the step before last, never closer than tol to a point or
// 2 * tol to a bound.
TEST(MinimizeBounded, TrialPointsOfTheClassicProcedure) {
  // The parabola appears twice with different xatol. The first four points agree, then the step
  // away from 2.0 is about 3.36e-6 for xatol 1e-5 but 2.97e-8 for 1e-12, so it does not shrink in
  // proportion to xatol.
  const std::vector<Case> cases = {
      {"parabola",
       [](double x) { return (x - 2.0) * (x - 2.0); },
       0.0,
       5.0,
       1e-5,
       500,
       {1.9098300562505255, 3.0901699437494736, 1.1803398874989486, 2.0, 2.000003362998127, 1.9999966370018727},
       true},
      {"kink with a jump",
       [](double x) { return std::abs(x - 1.7) + (x > 2.5 ? 0.5 : 0.0); },
       0.3,
       3.0,
       1e-5,
       50,
       {1.331308230375284, 1.9686917696247161, 2.362616460750568, 1.7199302449458684, 1.6763514164532447,
        1.7096322210575163, 1.6994490411911487, 1.6906265336006598, 1.700060988501378, 1.7037168740235933,
        1.7007038658908256, 1.7000339952500831, 1.6998850654578106, 1.6999771091313725, 1.6999953797008154,
        1.7000023987958555, 1.7000057573442993, 1.6999990402474117},
       true},
      {"evaluation limit",
       [](double x) { return (x - 2.0) * (x - 2.0); },
       0.0,
       5.0,
       1e-12,
       5,
       {1.9098300562505255, 3.0901699437494736, 1.1803398874989486, 2.0, 2.0000000296651272},
       false},
      {"empty interval", [](double x) { return x * x; }, 1.0, 1.0, 1e-5, 50, {1.0}, true},
  };
  for (const auto& c : cases) {
    std::vector<double> trials;
    const auto recorded = [&](double x) {
      trials.push_back(x);
      return c.f(x);
    };
    const BoundedMinimum found = minimize_bounded(recorded, c.lower, c.upper, c.xatol, c.max_evaluations);
    // Pointwise also fails when the lengths differ, so an extra or missing evaluation shows up
    // here; DoubleEq allows only a few units in the last place.
    EXPECT_THAT(trials, Pointwise(DoubleEq(), c.trials)) << c.name;
    EXPECT_EQ(found.evaluations, static_cast<int>(c.trials.size())) << c.name;
    EXPECT_EQ(found.converged, c.converged) << c.name;
    // The best point evaluated is returned with its value.
    double best = c.trials.front();
    // With <= the later of two equally good trials wins, so the order of the list matters on ties.
    for (double x : c.trials)
      if (c.f(x) <= c.f(best)) best = x;
    EXPECT_DOUBLE_EQ(found.x, best) << c.name;
    EXPECT_EQ(found.fx, c.f(found.x)) << c.name;
  }
}

TEST(MinimizeBounded, MinimaAtTheBoundsAndInside) {
  struct Expect {
    std::function<double(double)> f;
    double lower, upper, x;
    int evaluations;
  };
  // On the constant function every comparison is a tie, and the search drifts to the upper bound:
  // 2.9999938525 lies as far below 3.0 as 0.3000061475 lies above 0.3.
  const std::vector<Expect> cases = {
      {[](double x) { return std::cos(x); }, 0.0, 2.0 * pi, 3.141592653589793, 6},
      {[](double x) { return x; }, 0.3, 3.0, 0.30000614748499554, 27},  // never closer than 2 tol to a bound
      {[](double) { return 1.0; }, 0.3, 3.0, 2.9999938525150047, 27},
  };
  for (const auto& c : cases) {
    const BoundedMinimum found = minimize_bounded(c.f, c.lower, c.upper, 1e-5, 50);
    EXPECT_DOUBLE_EQ(found.x, c.x);
    EXPECT_EQ(found.evaluations, c.evaluations);
  }
}

TEST(MinimizeBounded, RejectsBadArgumentsAndPassesErrorsOn) {
  const auto f = [](double x) { return x * x; };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only reversed bounds are refused; equal ones are valid, as the empty interval case above
  // shows.
  EXPECT_THROW(minimize_bounded(f, 3.0, 0.3), std::invalid_argument);
  EXPECT_THROW(minimize_bounded(f, -inf, 0.3), std::invalid_argument);
  EXPECT_THROW(minimize_bounded(f, 0.0, nan), std::invalid_argument);
  EXPECT_THROW(minimize_bounded(f, 0.0, 1.0, -1e-5), std::invalid_argument);
  EXPECT_THROW(minimize_bounded(f, 0.0, 1.0, 1e-5, 0), std::invalid_argument);

  // The count must stay at 3 after the throw: the error ends the search, with no retry and no
  // further evaluation.
  int calls = 0;
  const auto failing = [&](double x) {
    if (++calls == 3) throw std::runtime_error("model failed");
    return x;
  };
  EXPECT_THROW(minimize_bounded(failing, 0.0, 1.0), std::runtime_error);
  EXPECT_EQ(calls, 3);

  // A limit of one evaluation stops after the golden start.
  const BoundedMinimum once = minimize_bounded(f, -1.0, 1.0, 1e-5, 1);
  EXPECT_EQ(once.evaluations, 1);
  EXPECT_FALSE(once.converged);
}

}  // namespace
}  // namespace varnolo
