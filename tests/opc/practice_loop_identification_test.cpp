// Identification of recordings of the practice loop itself, with its measurement noise (which also
// wanders through the process lags) from a seeded generator: an SP step as a user records it, fitted
// whole and from shortly before the step. The kept fit must be the least-squares optimum over every
// whole-sample dead time, found here by brute force.

#include "app/core/brent_minimizer.hpp"
#include "app/core/identifier.hpp"
#include "app/core/number_text.hpp"
#include "app/opc/loop_cycle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace varnolo {
namespace {

class Variables final : public LoopVariables {
 public:
  explicit Variables(const SimulatedLoop& loop) : _values{loop.pv, loop.sp, loop.co, loop.Kp, loop.Ti, loop.Td} {}
  double read(LoopVariable variable) override { return _values[static_cast<std::size_t>(variable)]; }
  void write(LoopVariable variable, double value) override { _values[static_cast<std::size_t>(variable)] = value; }

 private:
  std::array<double, 6> _values;
};

// The loop at rest, settled for five minutes with its noise, then `before` s of recording, the SP
// step 50 -> 60 % and `after` s more, one sample a cycle as polling reads it.
TransientData recorded_step(unsigned seed, std::size_t before, std::size_t after) {
  SimulatedLoop loop;
  start_at_rest(loop);
  Variables variables(loop);
  std::mt19937_64 generator(seed);
  const NoiseSource noise = [&](double sigma) { return std::normal_distribution<double>(0.0, sigma)(generator); };
  for (int i = 0; i < 300; ++i) step(loop, variables, noise);

  TransientData data;
  for (std::size_t i = 0; i < before + after; ++i) {
    if (i == before) variables.write(LoopVariable::SP, 60.0);
    step(loop, variables, noise);
    data.time.push_back(static_cast<double>(i));
    data.pv.push_back(variables.read(LoopVariable::PV));
    data.sp.push_back(variables.read(LoopVariable::SP));
    data.co.push_back(variables.read(LoopVariable::CO));
  }
  return data;
}

struct Fit {
  double K, T, tau, squared_error;
};

double squared_error(const ProcessModel& model, const std::vector<double>& t, const std::vector<double>& y,
                     const std::vector<double>& u) {
  const std::vector<double> response = model.simulate_response(t, u);
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) sum += (y[i] - response[i]) * (y[i] - response[i]);
  return sum;
}

// For each whole-sample dead time up to half the span: the gain by least squares for each time
// constant of a dense grid, the best grid point refined by a bounded search; the best of them all.
Fit brute_force_optimum(const std::vector<double>& t, const std::vector<double>& y, const std::vector<double>& u) {
  const auto gain_and_error = [&](double T, double tau) {
    const std::vector<double> g = ProcessModel{.K = 1.0, .T1 = T, .tau = tau}.simulate_response(t, u);
    double yg = 0.0, gg = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      yg += y[i] * g[i];
      gg += g[i] * g[i];
    }
    const double K = yg / gg;
    return std::pair{K, squared_error(ProcessModel{.K = K, .T1 = T, .tau = tau}, t, y, u)};
  };
  Fit best{0.0, 0.0, 0.0, std::numeric_limits<double>::infinity()};
  const double span = t.back();
  for (int d = 0; d <= static_cast<int>(span / 2.0); ++d) {
    std::vector<double> grid;
    for (double T = 0.5; T < 10.0 * span; T *= 1.05) grid.push_back(T);
    std::size_t at = 0;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < grid.size(); ++k)
      if (const double e = gain_and_error(grid[k], d).second; e < least) least = e, at = k;
    const auto refined = minimize_bounded([&](double T) { return gain_and_error(T, d).second; },
                                          grid[at == 0 ? 0 : at - 1], grid[std::min(at + 1, grid.size() - 1)], 1e-9);
    const auto [K, e] = gain_and_error(refined.x, d);
    if (e < best.squared_error) best = {K, refined.x, static_cast<double>(d), e};
  }
  return best;
}

TEST(PracticeLoopIdentification, KeptFitIsTheLeastSquaresOptimumOverWholeSampleDeadTimes) {
  for (unsigned seed = 1; seed <= 7; ++seed)
    for (const std::size_t from : {std::size_t{0}, std::size_t{20}}) {  // whole, and from 10 s before the step
      const TransientData recording = recorded_step(seed, 30, 200);
      TransientData part;
      part.time.assign(recording.time.begin() + static_cast<std::ptrdiff_t>(from), recording.time.end());
      part.pv.assign(recording.pv.begin() + static_cast<std::ptrdiff_t>(from), recording.pv.end());
      part.sp.assign(recording.sp.begin() + static_cast<std::ptrdiff_t>(from), recording.sp.end());
      part.co.assign(recording.co.begin() + static_cast<std::ptrdiff_t>(from), recording.co.end());

      const ProcessModel kept = identify_fopdt(part, Scales{});
      std::vector<double> t = part.time, y = part.pv, u = part.co;
      for (auto* series : {&t, &y, &u}) {
        const double first = series->front();
        for (double& v : *series) v -= first;
      }
      const Fit optimum = brute_force_optimum(t, y, u);
      const double kept_error = squared_error(kept, t, y, u);
      const std::string name = "seed " + std::to_string(seed) + ", from " + std::to_string(from) + " s: kept K " +
                               number_text(kept.K) + ", T " + number_text(kept.T1) + ", tau " + number_text(kept.tau) +
                               ", error " + number_text(kept_error) + "; optimum K " + number_text(optimum.K) + ", T " +
                               number_text(optimum.T) + ", tau " + number_text(optimum.tau) + ", error " +
                               number_text(optimum.squared_error);
      EXPECT_LE(kept_error, optimum.squared_error * (1.0 + 1e-6)) << name;
      EXPECT_FALSE(kept.reverse) << name;
    }
}

}  // namespace
}  // namespace varnolo
