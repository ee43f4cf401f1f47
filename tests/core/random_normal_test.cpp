#include "app/core/random_normal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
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

// What one thread saw of its generator: where it lives, and its first raw draws.
struct ThreadGenerator {
  const std::mt19937_64* address = nullptr;
  std::vector<std::uint64_t> first;
};

ThreadGenerator own_generator() {
  std::mt19937_64& generator = detail::thread_generator();
  ThreadGenerator seen{&generator, {}};
  for (int i = 0; i < 4; ++i) seen.first.push_back(generator());
  return seen;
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
}

// Threads draw from generators of their own, each seeded afresh: not one shared sequence, and not
// two copies of one sequence.
TEST(RandomNormal, EachThreadHasAGeneratorOfItsOwn) {
  ThreadGenerator a, b;
  std::thread first([&] { a = own_generator(); });
  std::thread second([&] { b = own_generator(); });
  first.join();
  second.join();
  EXPECT_NE(a.address, b.address);
  EXPECT_NE(a.first, b.first);
  EXPECT_EQ(&detail::thread_generator(), &detail::thread_generator());
}

TEST(RandomNormal, ZeroDeviationGivesZeroWithoutDrawing) {
  const std::mt19937_64 before = detail::thread_generator();
  EXPECT_EQ(random_normal(0.0), 0.0);
  EXPECT_EQ(random_normal(-0.0), 0.0);
  EXPECT_EQ(detail::thread_generator(), before);
}

TEST(RandomNormal, DeviationThatIsNoNumberOrNegative) {
  EXPECT_TRUE(std::isnan(random_normal(std::nan(""))));
  EXPECT_THROW(random_normal(-1.0), std::invalid_argument);
}

}  // namespace
}  // namespace varnolo
