#include "app/core/random_normal.hpp"

#include <random>

namespace varnolo {

namespace {

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

}  // namespace

double random_normal(double sigma) {
  std::normal_distribution<double> distribution(0.0, sigma);
  return distribution(thread_generator());
}

}  // namespace varnolo
