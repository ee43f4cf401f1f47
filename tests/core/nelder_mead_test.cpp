#include "app/core/nelder_mead.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace varnolo {
namespace {

// One iteration of a one-dimensional search, with every point that it evaluates. The start 1.0
// gives the simplex {1.0, 1.05}.
struct FirstIterationCase {
  const char* name;
  std::function<double(double)> f;
  std::vector<double> evaluated;
};

TEST(NelderMead, OneIterationTakesTheStandardSteps) {
  const FirstIterationCase cases[] = {
      // Reflection 0.95 beats the best, expansion 0.9 beats the reflection.
      {"expansion", [](double x) { return x * x; }, {1.0, 1.05, 2.0 * 1.0 - 1.05, 3.0 * 1.0 - 2.0 * 1.05}},
      // Reflection between best and worst: outside contraction, kept when not worse than it.
      {"outside contraction",
       [](double x) { return x == 1.0 ? 0.0 : (x < 1.0 ? 0.5 : 1.0); },
       {1.0, 1.05, 2.0 * 1.0 - 1.05, 1.5 * 1.0 - 0.5 * 1.05}},
      // Reflection worse than the worst: inside contraction, kept when better than the worst.
      {"inside contraction",
       [](double x) { return std::abs(x - 1.01); },
       {1.0, 1.05, 2.0 * 1.0 - 1.05, 0.5 * 1.0 + 0.5 * 1.05}},
      // The inside contraction is no better than the worst: every vertex but the best moves half-way
      // to the best and is evaluated again.
      {"shrink",
       [](double x) { return x == 1.0 ? 0.0 : 1.0; },
       {1.0, 1.05, 2.0 * 1.0 - 1.05, 0.5 * 1.0 + 0.5 * 1.05, 1.0 + 0.5 * (1.05 - 1.0)}},
  };
  for (const auto& c : cases) {
    std::vector<double> evaluated;
    const CostFunction cost = [&](std::span<const double> x) {
      evaluated.push_back(x[0]);
      return c.f(x[0]);
    };
    const double x0[] = {1.0};
    const auto result = nelder_mead(cost, x0, {.max_iterations = 2, .xatol = 0.0, .fatol = 0.0});
    EXPECT_EQ(evaluated, c.evaluated) << c.name;
    EXPECT_EQ(result.iterations, 2u) << c.name;
    EXPECT_EQ(result.evaluations, c.evaluated.size()) << c.name;
    EXPECT_FALSE(result.converged) << c.name;
  }
}

TEST(NelderMead, InitialSimplexStepsFivePercentOrAFixedStepFromZero) {
  std::vector<std::vector<double>> evaluated;
  const CostFunction cost = [&](std::span<const double> x) {
    evaluated.emplace_back(x.begin(), x.end());
    return 0.0;
  };
  const double x0[] = {2.0, 0.0, -4.0};
  // The limit 1 ends the search before the first iteration.
  const auto result = nelder_mead(cost, x0, {.max_iterations = 1});
  const std::vector<std::vector<double>> expected = {
      {2.0, 0.0, -4.0}, {1.05 * 2.0, 0.0, -4.0}, {2.0, 0.00025, -4.0}, {2.0, 0.0, 1.05 * -4.0}};
  EXPECT_EQ(evaluated, expected);
  // Equal costs keep their order, so the start stays the best vertex.
  EXPECT_EQ(result.x, (std::vector<double>{2.0, 0.0, -4.0}));
  EXPECT_EQ(result.iterations, 1u);
}

TEST(NelderMead, EqualCostsKeepTheStartAsTheBestVertex) {
  const CostFunction flat = [](std::span<const double>) { return 7.0; };
  const double x0[] = {3.0, -1.0};
  const auto result = nelder_mead(flat, x0, {.max_iterations = 5000, .xatol = 1e-6, .fatol = 1e-8});
  EXPECT_TRUE(result.converged);
  EXPECT_EQ(result.x, (std::vector<double>{3.0, -1.0}));
  EXPECT_EQ(result.cost, 7.0);
}

TEST(NelderMead, MinimisesRosenbrockToTheTolerance) {
  const CostFunction rosenbrock = [](std::span<const double> x) {
    return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
  };
  const double x0[] = {-1.2, 1.0};
  const auto result = nelder_mead(rosenbrock, x0, {.max_iterations = 5000, .xatol = 1e-8, .fatol = 1e-12});
  EXPECT_TRUE(result.converged);
  EXPECT_NEAR(result.x[0], 1.0, 1e-6);
  EXPECT_NEAR(result.x[1], 1.0, 1e-6);
  EXPECT_LT(result.cost, 1e-12);
  EXPECT_LT(result.iterations, 5000u);
}

TEST(NelderMead, IterationLimitEndsTheSearchWithTheBestPointSoFar) {
  const CostFunction bowl = [](std::span<const double> x) { return (x[0] - 10.0) * (x[0] - 10.0); };
  const double x0[] = {1.0};
  const auto limited = nelder_mead(bowl, x0, {.max_iterations = 6, .xatol = 1e-6, .fatol = 1e-8});
  EXPECT_FALSE(limited.converged);
  EXPECT_EQ(limited.iterations, 6u);
  EXPECT_GT(limited.x[0], 1.0);
  EXPECT_EQ(limited.cost, bowl(limited.x));

  // Without a limit of its own the search stops after 200 iterations per coordinate.
  EXPECT_EQ(nelder_mead(bowl, x0, {.xatol = -1.0, .fatol = -1.0}).iterations, 200u);
}

TEST(NelderMead, CostsThatAreNotNumbersRankLast) {
  // NaN to the left of 0.5: the start is not a number, its neighbour 0.5145 is, and the search
  // must walk from there to the minimum at 2.
  const CostFunction cost = [](std::span<const double> x) {
    return x[0] < 0.5 ? std::numeric_limits<double>::quiet_NaN() : (x[0] - 2.0) * (x[0] - 2.0);
  };
  const double x0[] = {0.49};
  const auto result = nelder_mead(cost, x0, {.max_iterations = 5000, .xatol = 1e-8, .fatol = 1e-12});
  EXPECT_NEAR(result.x[0], 2.0, 1e-6);
}

TEST(NelderMead, RejectsAnEmptyStartAndPassesCostErrorsOn) {
  const CostFunction zero = [](std::span<const double>) { return 0.0; };
  EXPECT_THROW(nelder_mead(zero, std::span<const double>{}), std::invalid_argument);
  const CostFunction failing = [](std::span<const double>) -> double { throw std::runtime_error("cost failed"); };
  const double x0[] = {1.0};
  EXPECT_THROW(nelder_mead(failing, x0), std::runtime_error);
}

}  // namespace
}  // namespace varnolo
