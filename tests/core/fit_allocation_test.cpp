// The fits evaluate their cost thousands of times; each evaluation must reuse the buffers made
// once per fit. This program counts every allocation made through the global operator new.

#include "app/core/identifier.hpp"

#include "support/recordings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

// GCC cannot see that these replace the global pair, and takes malloc and free for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace varnolo {
namespace {

TEST(FitAllocations, DoNotGrowWithTheNumberOfCostEvaluations) {
  const TransientData closed = test::closed_loop_step({.process = {.K = 2.0, .T1 = 40.0, .tau = 6.0}}, 600, 1.0);
  const TransientData open =
      test::open_loop_step({.K = 2.0, .T1 = 20.0, .T2 = 8.0, .tau = 3.0}, 300, 1.0, 0.0, 0.0, 1.0);
  // Each fit evaluates its cost hundreds to thousands of times.
  for (const auto& fit :
       {+[](const TransientData& d) { identify_fopdt(d); }, +[](const TransientData& d) { identify_sopdt(d); }})
    for (const TransientData* data : {&closed, &open}) {
      const long before = allocations.load();
      fit(*data);
      EXPECT_LT(allocations.load() - before, 200);
    }
}

}  // namespace
}  // namespace varnolo
