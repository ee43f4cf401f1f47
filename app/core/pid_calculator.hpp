#pragma once

// Controller settings from a first-order-plus-dead-time process model by seven tuning methods.

#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/models.hpp"

namespace varnolo {

// A tuning rule met a zero divisor (for instance an ITAE set-point denominator that is exactly 0).
class TuningDivisionError : public std::domain_error {
 public:
  using std::domain_error::domain_error;
};

// Settings by `method` for `law` from the model's K, T1 and tau (T2, object type and action do not
// enter the closed-form rules). A model with |K| < 1e-10, T1 < 1e-10, or a K, T1 or tau that is not
// finite gets the default settings, whatever the method. Any other method value is tuned by
// Ziegler-Nichols. Errors of a rule (TuningDivisionError), of the closed-loop simulation or of the
// minimiser of the minimum settling-time method reach the caller.
PIDSettings calculate_pid(const ProcessModel& model, TuningMethod method, ControlLaw law = ControlLaw::PI);

// The settings by every method, as (method, settings) pairs in the enumeration's order. A method
// whose calculation throws is left out silently; the others are still calculated.
std::vector<std::pair<TuningMethod, PIDSettings>> calculate_all_methods(const ProcessModel& model,
                                                                        ControlLaw law = ControlLaw::PI);

// The closed-form rules, exposed for testing. K is the process gain, T the time constant and tau
// the dead time; each rule sets only the fields of the row it takes (Kp for P; Kp, Ti for PI; Kp,
// Ti, Td for PID) and leaves the others at their defaults. IMC and ITAE give a P law their PID row.
namespace tuning_rules {
PIDSettings ziegler_nichols(double K, double T, double tau, ControlLaw law);
PIDSettings cohen_coon(double K, double T, double tau, ControlLaw law);
PIDSettings lambda_tuning(double K, double T, double tau, ControlLaw law, double lambda_factor = 3.0);
PIDSettings imc_tuning(double K, double T, double tau, ControlLaw law, double lambda_factor = 2.5);
PIDSettings itae_tuning(double K, double T, double tau, ControlLaw law, bool setpoint = true);
}  // namespace tuning_rules

// The minimum settling-time method, exposed for testing.
namespace min_settling_time {

// The penalised settling time of a simulated unit set-point step: the time of the sample after the
// last one outside a band of 0.02 around 1.0 (the last time when none or the last is outside),
// multiplied by 1 + 5 * overshoot when the overshoot exceeds 0.3. Throws std::invalid_argument for
// empty series or series of unequal length.
double penalised_settling_time(std::span<const double> t, std::span<const double> pv);

// The result of the search: the settings at the best gain scale and the minimiser's evaluations.
struct Search {
  PIDSettings settings;
  double scale = 0.0;
  int evaluations = 0;
};

// Searches the scale s in [0.3, 3.0] of the IMC gain that minimises the penalised settling time.
// Expects a model that passed the guard of calculate_pid.
Search search(const ProcessModel& model, ControlLaw law);

}  // namespace min_settling_time

}  // namespace varnolo
