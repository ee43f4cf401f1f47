/*
 * Draws zero-mean normal numbers from a generator kept per thread, so concurrent callers need no
 * lock.
 */
#include "app/core/random_normal.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace varnolo {

namespace detail {

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

}  // namespace detail

double random_normal(double sigma) {
  // The distribution needs a positive deviation.
  if (sigma == 0.0) return 0.0;
  // NaN would slip past the negative test below.
  if (std::isnan(sigma)) return std::numeric_limits<double>::quiet_NaN();
  if (sigma < 0.0) throw std::invalid_argument("random_normal: negative standard deviation");
  // A fresh distribution per call carries no cached value over to a call with another deviation.
  std::normal_distribution<double> distribution(0.0, sigma);
  return distribution(detail::thread_generator());
}

}  // namespace varnolo
