#include "app/window/model_curve.hpp"

#include <stdexcept>
#include <string>

namespace varnolo {

ModelCurve model_curve(const ProcessModel& model, const Scales& scales, std::span<const double> time,
                       std::span<const double> pv, std::span<const double> co) {
  const std::size_t n = time.size();
  if (n == 0 || pv.size() != n || co.size() != n)
    throw std::invalid_argument("Cannot draw the model over " + std::to_string(n) + " times, " +
                                std::to_string(pv.size()) + " PV and " + std::to_string(co.size()) + " CO samples");

  std::vector<double> t_rel(time.begin(), time.end());
  for (double& t : t_rel) t -= time.front();

  ModelCurve curve;
  curve.co_deviation = scales.normalize_co(co);
  const double co_start = curve.co_deviation.front();
  for (double& c : curve.co_deviation) c -= co_start;

  ProcessModel shown = model;
  if (model.reverse) shown.K = -model.K;
  std::vector<double> y = shown.simulate_response(t_rel, curve.co_deviation);
  const double pv_start = scales.normalize_pv(pv.front());
  for (double& v : y) v += pv_start;
  curve.pv = scales.denormalize_pv(y);
  return curve;
}

}  // namespace varnolo
