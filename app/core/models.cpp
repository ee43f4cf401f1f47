/*
 * Computes the responses of a process model, the proportional band of controller settings, and
 * conversions between scale units and percent. The responses that return a vector allocate it and
 * call the overloads that fill a caller's span, so both forms give the same numbers.
 * step_response() evaluates a closed formula at each time on its own, while simulate_response()
 * builds each sample from the one before it.
 */
#include "app/core/models.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace varnolo {

// ---------------------------------------------------------------------------------------------
// ProcessModel

bool ProcessModel::is_fopdt() const { return T2 == 0.0 || std::abs(T2) < 1e-6; }

std::vector<double> ProcessModel::step_response(std::span<const double> t, double delta_u) const {
  std::vector<double> y(t.size());
  step_response(t, delta_u, y);
  return y;
}

void ProcessModel::step_response(std::span<const double> t, double delta_u, std::span<double> y) const {
  if (y.size() != t.size()) throw std::invalid_argument("step_response: the output must have one element per time");
  std::fill(y.begin(), y.end(), 0.0);
  const double gain = K * delta_u;

  // A process that is not self-regulating ramps without end after the dead time: with gain 1 and
  // tau 3, the value at t = 5 is 2.
  if (object_type != ObjectType::SELF_REGULATING) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double t_eff = t[i] - tau;
      if (t_eff > 0.0) y[i] = gain * t_eff;
    }
    return;
  }

  for (std::size_t i = 0; i < t.size(); ++i) {
    const double t_eff = t[i] - tau;
    // Times up to and including the dead time keep the 0 filled in above; written this way, the
    // test skips NaN as well.
    if (!(t_eff > 0.0)) continue;
    if (is_fopdt()) {
      y[i] = gain * (1.0 - std::exp(-t_eff / T1));
    } else if (std::abs(T1 - T2) < 1e-6) {
      // The limit of the general formula as T2 approaches T1, where that one would divide by zero.
      // At t_eff = T1 it gives 1 - 2/e, about 0.26 of the gain.
      y[i] = gain * (1.0 - (1.0 + t_eff / T1) * std::exp(-t_eff / T1));
    } else {
      // With T1 = 10 and T2 = 5 the factor is 1 - 2 exp(-t_eff / 10) + exp(-t_eff / 5), which
      // rises from 0 towards 1.
      y[i] = gain * (1.0 - T1 / (T1 - T2) * std::exp(-t_eff / T1) + T2 / (T1 - T2) * std::exp(-t_eff / T2));
    }
  }
}

std::vector<double> ProcessModel::simulate_response(std::span<const double> t, std::span<const double> u) const {
  std::vector<double> pv(t.size());
  simulate_response(t, u, pv);
  return pv;
}

void ProcessModel::simulate_response(std::span<const double> t, std::span<const double> u, std::span<double> pv) const {
  const std::size_t n = t.size();
  if (pv.size() != n) throw std::invalid_argument("simulate_response: the output must have one element per time");
  std::fill(pv.begin(), pv.end(), 0.0);
  if (n < 2) return;

  const double dt = t[1] - t[0];
  const double quotient = tau / dt;
  // Equal first two times make dt zero and the quotient infinite or NaN, which must not reach the
  // conversion to an integer below.
  if (!std::isfinite(quotient))
    throw std::domain_error("simulate_response: the dead time in samples is not finite (tau=" + std::to_string(tau) +
                            ", dt=" + std::to_string(dt) + ")");
  // Nearest whole number, halves to even (the default rounding mode); a delay beyond the record
  // acts like one of the record's length, so clamping before the conversion changes nothing.
  const double rounded = std::nearbyint(quotient);
  // A negative dead time counts as none.
  const std::size_t delay_steps =
      rounded <= 0.0 ? 0 : static_cast<std::size_t>(std::min(rounded, static_cast<double>(n)));

  // The highest index of u that the loop reads, checked once before it starts. With n = 10 and a
  // delay of 3 it is 6, so u may be shorter than t but needs 7 samples.
  const std::size_t last_input = n - 1 > delay_steps ? n - 1 - delay_steps : 0;
  if (last_input >= u.size())
    throw std::out_of_range("simulate_response: the input has " + std::to_string(u.size()) + " samples, " +
                            std::to_string(last_input + 1) + " are needed");

  const bool self_regulating = object_type == ObjectType::SELF_REGULATING;
  for (std::size_t i = 1; i < n; ++i) {
    // Until the delay has passed, the first input sample acts; with a delay of 3, i = 4 is the
    // first to read u[1].
    const double input = u[i > delay_steps ? i - delay_steps : 0];
    // An explicit Euler step: the slope comes from the previous output. With K = 2, T1 = 10, dt =
    // 1 and a constant input of 1, pv runs 0, 0.2, 0.38.
    const double dpv = self_regulating ? (K * input - pv[i - 1]) / T1 : K * input;
    pv[i] = pv[i - 1] + dpv * dt;
  }
}

// ---------------------------------------------------------------------------------------------
// PIDSettings

double PIDSettings::PB() const {
  // Keeps a gain near zero from dividing. Below, Kp = 4 gives 25, and Kp = 2000 would give 0.05
  // but is raised to 0.1.
  if (std::abs(Kp) < 1e-6) return 100000.0;
  return std::max(0.1, 100.0 / Kp);
}

std::vector<std::pair<std::string, double>> PIDSettings::as_dict() const {
  return {{"PB", PB()}, {"Кп", Kp}, {"Ти", Ti}, {"Тд", Td}, {"Тф", Tf}, {"ЗН", deadband}};
}

// ---------------------------------------------------------------------------------------------
// Scales

namespace {

double to_percent(double value, double min, double span) {
  // A span of practically zero is replaced by 1 to avoid the division: value 7 with min 5 then
  // gives 200.
  const double divisor = std::abs(span) > 1e-9 ? span : 1.0;
  return (value - min) / divisor * 100.0;
}

// Undoes to_percent() unless the span is practically zero; a span of exactly zero gives min for
// every finite percent. On a scale from 50 to 250, 25 percent is 100.
double from_percent(double percent, double min, double span) { return min + percent / 100.0 * span; }

template <class Convert>
std::vector<double> convert_all(std::span<const double> values, Convert convert) {
  std::vector<double> result(values.size());
  std::transform(values.begin(), values.end(), result.begin(), convert);
  return result;
}

}  // namespace

double Scales::normalize_pv(double value) const { return to_percent(value, pv_min, pv_span()); }
double Scales::denormalize_pv(double percent) const { return from_percent(percent, pv_min, pv_span()); }
double Scales::normalize_co(double value) const { return to_percent(value, co_min, co_span()); }
double Scales::denormalize_co(double percent) const { return from_percent(percent, co_min, co_span()); }

// In this and the other array forms, the double argument in the lambda selects the single-value
// overload, so the call does not recurse.
std::vector<double> Scales::normalize_pv(std::span<const double> values) const {
  return convert_all(values, [this](double v) { return normalize_pv(v); });
}
std::vector<double> Scales::denormalize_pv(std::span<const double> percents) const {
  return convert_all(percents, [this](double p) { return denormalize_pv(p); });
}
std::vector<double> Scales::normalize_co(std::span<const double> values) const {
  return convert_all(values, [this](double v) { return normalize_co(v); });
}
std::vector<double> Scales::denormalize_co(std::span<const double> percents) const {
  return convert_all(percents, [this](double p) { return denormalize_co(p); });
}

}  // namespace varnolo
