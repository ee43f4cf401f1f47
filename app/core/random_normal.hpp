#pragma once

namespace varnolo {

// A normally distributed number of mean 0 and standard deviation `sigma` (sigma >= 0). The generator
// is seeded from the system's entropy, never by the program, so runs differ; each thread draws from a
// generator of its own, so any thread may call this at any time.
double random_normal(double sigma = 1.0);

}  // namespace varnolo
