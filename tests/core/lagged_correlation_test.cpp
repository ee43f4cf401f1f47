/*
 * Tests the correlation of one fixed series with pairs of other series over a range of lags. A
 * correlation object is built from that series and a largest lag, hands out workspaces, and fills
 * two output vectors per call. The first test compares those outputs with plain sums, the second
 * shares one object between threads that each bring a workspace, and the last passes sizes that do
 * not match.
 */
#include "app/core/lagged_correlation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace varnolo {
namespace {

TEST(LaggedCorrelation, MatchesTheDirectSumsAtEveryLag) {
  // Lengths on either side of the transform's powers of two, lags from none to the whole series.
  struct Case {
    std::size_t length, max_lag;
  };
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{5, 2}, Case{64, 32}, Case{65, 64}, Case{300, 150}, Case{10, 50}}) {
    std::vector<double> y(c.length), a(c.length), b(c.length);
    for (std::size_t i = 0; i < c.length; ++i) y[i] = normal(random), a[i] = normal(random), b[i] = normal(random);
    LaggedCorrelation correlation(y, c.max_lag);
    const std::size_t lags = correlation.max_lag() + 1;
    // The largest lag is capped at length - 1. Length 10 with 50 asked for gives 9, so there are
    // 10 outputs.
    EXPECT_EQ(lags, std::min(c.max_lag, c.length - 1) + 1);
    std::vector<double> out_a(lags), out_b(lags);
    LaggedCorrelation::Workspace workspace = correlation.workspace();
    // Twice over, so that what one call leaves behind cannot change the next.
    for (int round = 0; round < 2; ++round) {
      correlation.correlate(a, b, out_a, out_b, workspace);
      for (std::size_t d = 0; d < lags; ++d) {
        double sum_a = 0.0, sum_b = 0.0;
        // Only the overlapping part counts, with no wrap-around. At length 5 and lag 2 the sum is
        // y[2]a[0] + y[3]a[1] + y[4]a[2].
        for (std::size_t j = 0; j + d < c.length; ++j) sum_a += y[j + d] * a[j], sum_b += y[j + d] * b[j];
        const std::string name = "length " + std::to_string(c.length) + ", lag " + std::to_string(d);
        EXPECT_NEAR(out_a[d], sum_a, 1e-10 * c.length) << name;
        EXPECT_NEAR(out_b[d], sum_b, 1e-10 * c.length) << name;
      }
    }
  }
}

TEST(LaggedCorrelation, WorkspacesOfTheirOwnLetThreadsCorrelateAtOnce) {
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  const std::size_t n = 5000;
  std::vector<double> y(n);
  for (double& v : y) v = normal(random);
  LaggedCorrelation correlation(y, 2000);
  const std::size_t lags = correlation.max_lag() + 1;
  std::vector<std::vector<double>> series(8, std::vector<double>(n));
  for (auto& s : series)
    for (double& v : s) v = normal(random);
  // Bit for bit what one workspace gives one pair after another, from four threads at once.
  std::vector<std::vector<double>> expected(8, std::vector<double>(lags));
  LaggedCorrelation::Workspace one_at_a_time = correlation.workspace();
  for (std::size_t k = 0; k < 8; k += 2)
    correlation.correlate(series[k], series[k + 1], expected[k], expected[k + 1], one_at_a_time);
  std::vector<std::vector<double>> found(8, std::vector<double>(lags));
  std::vector<std::thread> threads;
  // k is captured by value because the loop changes it while threads run. Each thread writes only
  // found[k] and found[k + 1], so no two threads share an output.
  for (std::size_t k = 0; k < 8; k += 2)
    threads.emplace_back([&, k] {
      LaggedCorrelation::Workspace workspace = correlation.workspace();
      for (int round = 0; round < 3; ++round)
        correlation.correlate(series[k], series[k + 1], found[k], found[k + 1], workspace);
    });
  for (auto& thread : threads) thread.join();
  // This compares doubles exactly, so even a difference in the last bit between the threaded and
  // the sequential results fails.
  EXPECT_EQ(found, expected);
}

TEST(LaggedCorrelation, RefusesWhatDoesNotFit) {
  EXPECT_THROW(LaggedCorrelation({}, 0), std::invalid_argument);
  const std::vector<double> y(8, 1.0), short_series(7, 1.0);
  LaggedCorrelation correlation(y, 3);
  std::vector<double> out(4), short_out(3);
  LaggedCorrelation::Workspace workspace = correlation.workspace();
  EXPECT_THROW(correlation.correlate(short_series, y, out, out, workspace), std::invalid_argument);
  EXPECT_THROW(correlation.correlate(y, y, out, short_out, workspace), std::invalid_argument);
  // This workspace comes from a series of 40 values, so it does not fit the correlation over 8
  // even though both use lag 3.
  LaggedCorrelation::Workspace other = LaggedCorrelation(std::vector<double>(40, 1.0), 3).workspace();
  EXPECT_THROW(correlation.correlate(y, y, out, out, other), std::invalid_argument);
}

}  // namespace
}  // namespace varnolo
