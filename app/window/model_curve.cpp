/*
 * Turns a model and recorded samples into a curve for the chart: fit_series supplies CO deviations
 * and the resting PV in percent, the model answers them, and the result is scaled back to PV
 * units.
 */
#include "app/window/model_curve.hpp"

#include "app/core/identifier.hpp"

#include <stdexcept>
#include <string>

namespace varnolo {

ModelCurve model_curve(const ProcessModel& model, const Scales& scales, const TransientData& samples) {
  const std::size_t n = samples.time.size();
  if (n == 0 || samples.pv.size() != n || samples.co.size() != n)
    throw std::invalid_argument("Cannot draw the model over " + std::to_string(n) + " times, " +
                                std::to_string(samples.pv.size()) + " PV and " + std::to_string(samples.co.size()) +
                                " CO samples");

  FitSeries series = fit_series(samples, scales);
  ModelCurve curve;
  curve.co_deviation = std::move(series.u);
  ProcessModel shown = model;
  // Changes the copy only. A reverse model with K = 2 is simulated with -2, so a CO rise of 5 %
  // settles 10 % lower.
  if (model.reverse) shown.K = -model.K;
  std::vector<double> y = shown.simulate_response(series.t, curve.co_deviation);
  // The response is a deviation, so the resting PV is added while both are still in percent,
  // before the conversion to units.
  for (double& v : y) v += series.pv_rest;
  curve.pv = scales.denormalize_pv(y);
  return curve;
}

}  // namespace varnolo
