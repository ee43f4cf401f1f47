#include "app/core/random_normal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace varnolo {
namespace {

struct Moments {
  double mean = 0.0;
  double stddev = 0.0;
};

Moments draw(int count, double sigma) {
  double sum = 0.0, squares = 0.0;
  for (int i = 0; i < count; ++i) {
    const double x = random_normal(sigma);
    sum += x;
    squares += x * x;
  }
  const double mean = sum / count;
  return {mean, std::sqrt(squares / count - mean * mean)};
}

TEST(RandomNormal, MomentsFromTwoThreadsAtOnce) {
  Moments other;
  std::thread worker([&] { other = draw(200000, 2.0); });
  const Moments here = draw(200000, 2.0);
  worker.join();
  for (const Moments& m : {here, other}) {
    EXPECT_NEAR(m.mean, 0.0, 0.05);
    EXPECT_NEAR(m.stddev, 2.0, 0.05);
  }
  EXPECT_NE(here.mean, other.mean);  // the threads do not share one sequence
}

}  // namespace
}  // namespace varnolo
