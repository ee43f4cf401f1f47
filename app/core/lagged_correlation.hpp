#pragma once

// Correlations of one fixed real series with many others at every lag, by the fast Fourier
// transform: the identifier uses them to score every whole-sample dead time of a model at once.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace varnolo {

class LaggedCorrelation {
 public:
  // Prepares the correlations of `y` at the lags 0 .. `max_lag` (clamped to y's length less one).
  // Everything but the workspaces is allocated here; correlate() allocates nothing.
  LaggedCorrelation(std::span<const double> y, std::size_t max_lag);

  std::size_t max_lag() const { return _max_lag; }

  // The working storage of one correlation at a time. Threads that correlate against the same y at
  // once each bring their own.
  class Workspace {
    friend class LaggedCorrelation;
    std::vector<std::complex<double>> _work;
  };
  // A workspace for this y; allocates.
  Workspace workspace() const;

  // For d = 0 .. max_lag(): out_a[d] = sum over j of y[j + d] * a[j], and out_b[d] the same with b,
  // j running while j + d stays within y. `a` and `b` have y's length, the outputs max_lag() + 1
  // elements. Two series go through one complex transform, so pairs cost what one would. Works in
  // `workspace` (of this y's workspace()), so it may run on several threads at once.
  void correlate(std::span<const double> a, std::span<const double> b, std::span<double> out_a, std::span<double> out_b,
                 Workspace& workspace) const;

 private:
  // In-place forward radix-2 transform of `work`.
  void _transform(std::vector<std::complex<double>>& work) const;

  std::size_t _length;   // of y
  std::size_t _max_lag;  // the largest lag asked for
  std::vector<std::complex<double>> _y_spectrum;
  std::vector<std::complex<double>> _twiddles;  // of every stage, the first stage's first
  std::vector<std::size_t> _bit_reversed;
};

}  // namespace varnolo
