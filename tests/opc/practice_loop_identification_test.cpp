// Identification of recordings of the practice loop itself, with its measurement noise (which also
// wanders through the process lags) from a seeded generator: an SP step as a user records it, fitted
// whole and from shortly before the step. The kept fit must be the least-squares optimum over every
// whole-sample dead time, found here by brute force.

#include "app/core/brent_minimizer.hpp"
#include "app/core/identifier.hpp"
#include "app/core/number_text.hpp"
#include "app/opc/loop_cycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// The part of `recording` from its sample `from` on.
TransientData from_sample(const TransientData& recording, std::size_t from) {
  const auto at = static_cast<std::ptrdiff_t>(from);
  TransientData part;
  part.time.assign(recording.time.begin() + at, recording.time.end());
  part.pv.assign(recording.pv.begin() + at, recording.pv.end());
  part.sp.assign(recording.sp.begin() + at, recording.sp.end());
  part.co.assign(recording.co.begin() + at, recording.co.end());
  return part;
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
      const TransientData part = from_sample(recorded_step(seed, 30, 200), from);

      const ProcessModel kept = identify_fopdt(part, Scales{});
      // The fit's own series: PV and CO from the means over the rest before the step.
      const FitSeries series = fit_series(part, Scales{});
      const std::vector<double>&t = series.t, &y = series.y, &u = series.u;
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

// One noisy sample at the selection's start must not move the model: each recording, fitted from
// selections that start anywhere in the 30 s of rest before the step (keeping at least 10 s of it),
// gives gains within about 10 % of each other in the median recording; what is left comes from the
// noise wandering through the loop's lags, which moves the rest's mean itself. No fit gets a dead
// time far below the loop's 5 s of transport delay (its two 10 s lags add to what a first-order
// model sees).
TEST(PracticeLoopIdentification, SelectionStartWithinTheRestHardlyMovesTheModel) {
  std::vector<double> spreads;
  for (unsigned seed = 1; seed <= 15; ++seed) {
    const TransientData recording = recorded_step(seed, 30, 200);
    double K_min = std::numeric_limits<double>::infinity(), K_max = 0.0, tau_min = K_min;
    std::string fits = "seed " + std::to_string(seed) + ", start: K / T / tau";
    for (std::size_t from = 0; from <= 20; from += 2) {
      const ProcessModel model = identify_fopdt(from_sample(recording, from), Scales{});
      K_min = std::min(K_min, model.K), K_max = std::max(K_max, model.K), tau_min = std::min(tau_min, model.tau);
      fits += "; " + std::to_string(from) + " s: " + fixed_text(model.K, 3) + " / " + fixed_text(model.T1, 1) +
              " / " + fixed_text(model.tau, 1);
    }
    spreads.push_back(K_max / K_min);
    EXPECT_LE(K_max / K_min, 1.3) << fits;
    EXPECT_GE(tau_min, 4.0) << fits;
  }
  std::nth_element(spreads.begin(), spreads.begin() + 7, spreads.end());
  EXPECT_LE(spreads[7], 1.15) << "the median recording's largest gain over its smallest";
}

}  // namespace
}  // namespace varnolo
