#pragma once

#include <random>

namespace varnolo {

// A normally distributed number of mean 0 and standard deviation `sigma`. A zero deviation gives 0
// without drawing, a deviation that is not a number gives NaN, a negative one throws
// std::invalid_argument. The generator is seeded from the system's entropy, never by the program, so
// runs differ; each thread draws from a generator of its own, so any thread may call this at any time.
double random_normal(double sigma = 1.0);

namespace detail {

// The calling thread's generator, made on its first use.
std::mt19937_64& thread_generator();

}  // namespace detail

}  // namespace varnolo
