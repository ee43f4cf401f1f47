#pragma once

// The response of an identified model drawn over the recorded samples it was fitted to.

#include <span>
#include <vector>

#include "app/core/models.hpp"

namespace varnolo {

struct ModelCurve {
  std::vector<double> pv;            // the model's PV, in the units of the recorded PV
  std::vector<double> co_deviation;  // CO in percent of its scale, less its resting value
};

// The model driven by the CO deviation of the samples from the resting PV, both as the fit measures
// them (fit_series), worked out in percent of `scales` and returned in engineering units. A
// reverse-acting model is drawn with its gain negated, so that the curve moves the way the process
// moved (the model's own gain stays non-negative). Throws std::invalid_argument when the series are
// empty or differ in length.
ModelCurve model_curve(const ProcessModel& model, const Scales& scales, const TransientData& samples);

}  // namespace varnolo
