#include "app/core/lagged_correlation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace varnolo {

namespace {

// The plain product, without the checks for infinities that std::complex's operator makes.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

LaggedCorrelation::LaggedCorrelation(std::span<const double> y, std::size_t max_lag)
    : _length(y.size()), _max_lag(y.empty() ? 0 : std::min(max_lag, y.size() - 1)) {
  if (y.empty()) throw std::invalid_argument("LaggedCorrelation: the series is empty");
  // Long enough that no product at a lag up to max_lag wraps round onto the series' start.
  std::size_t size = 2;
  while (size < _length + _max_lag) size *= 2;

  // The twiddle factors of each stage side by side: exp(-i pi k / half) for k < half, half = 1, 2, 4...
  _twiddles.reserve(size - 1);
  for (std::size_t half = 1; half < size; half *= 2)
    for (std::size_t k = 0; k < half; ++k)
      _twiddles.push_back(std::polar(1.0, -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half)));
  _bit_reversed.resize(size);
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t reversed = 0;
    for (std::size_t b = 0; b < bits; ++b)
      if (i & (std::size_t{1} << b)) reversed |= std::size_t{1} << (bits - 1 - b);
    _bit_reversed[i] = reversed;
  }

  _y_spectrum.assign(size, {});
  std::copy(y.begin(), y.end(), _y_spectrum.begin());
  _transform(_y_spectrum);
}

LaggedCorrelation::Workspace LaggedCorrelation::workspace() const {
  Workspace workspace;
  workspace._work.resize(_y_spectrum.size());
  return workspace;
}

void LaggedCorrelation::_transform(std::vector<std::complex<double>>& work) const {
  const std::size_t size = work.size();
  for (std::size_t i = 0; i < size; ++i)
    if (i < _bit_reversed[i]) std::swap(work[i], work[_bit_reversed[i]]);
  const std::complex<double>* twiddles = _twiddles.data();
  for (std::size_t half = 1; half < size; twiddles += half, half *= 2)
    for (std::size_t start = 0; start < size; start += 2 * half) {
      std::complex<double>* low = work.data() + start;
      std::complex<double>* high = low + half;
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> odd = times(twiddles[k], high[k]);
        high[k] = low[k] - odd;
        low[k] += odd;
      }
    }
}

void LaggedCorrelation::correlate(std::span<const double> a, std::span<const double> b, std::span<double> out_a,
                                  std::span<double> out_b, Workspace& workspace) const {
  if (a.size() != _length || b.size() != _length || out_a.size() != _max_lag + 1 || out_b.size() != _max_lag + 1)
    throw std::invalid_argument("LaggedCorrelation: series or outputs of the wrong length");
  std::vector<std::complex<double>>& work = workspace._work;
  if (work.size() != _y_spectrum.size())
    throw std::invalid_argument("LaggedCorrelation: a workspace of another series");
  // With z = a + i b, Y conj(Z) = Y conj(A) - i Y conj(B), and the inverse transform of each of those
  // products is real: the correlation with a is the real part, the one with b minus the imaginary.
  // The inverse transform of X is conj(F(conj(X))) / size, so the forward transform serves for both:
  // it is applied to conj(Y conj(Z)) = conj(Y) Z.
  std::fill(work.begin() + static_cast<std::ptrdiff_t>(_length), work.end(), std::complex<double>{});
  for (std::size_t j = 0; j < _length; ++j) work[j] = {a[j], b[j]};
  _transform(work);
  for (std::size_t k = 0; k < work.size(); ++k) work[k] = times(std::conj(_y_spectrum[k]), work[k]);
  _transform(work);
  const double scale = 1.0 / static_cast<double>(work.size());
  for (std::size_t d = 0; d <= _max_lag; ++d) {
    out_a[d] = work[d].real() * scale;
    out_b[d] = work[d].imag() * scale;
  }
}

}  // namespace varnolo
