/*
 * Turns the gain, time constant and dead time of a process model into controller settings, either
 * by closed-form formulas or by searching for a gain through simulated closed loops. calculate_pid
 * screens the model and picks the method. The formulas send divisors that depend on the model
 * through one checked division, so a zero divisor surfaces as an exception. calculate_all_methods
 * turns such exceptions into missing entries. The search starts from the IMC settings and varies
 * only their gain.
 */
#include "app/core/pid_calculator.hpp"

#include <cmath>
#include <string>

#include "app/core/brent_minimizer.hpp"
#include "app/core/number_text.hpp"
#include "app/core/simulator.hpp"

namespace varnolo {

namespace {

// Division as the rules need it: a zero divisor is an error, never an infinite setting.
double divide(double numerator, double denominator, const char* rule) {
  // The test is exact: a tiny divisor still passes and gives a large quotient, while a product
  // such as K * tau that underflows to 0 is caught.
  if (denominator == 0.0)
    throw TuningDivisionError(std::string(rule) + ": division by zero (numerator " + number_text(numerator) + ")");
  return numerator / denominator;
}

// ratio^exponent; a zero ratio raised to a negative power is a division by zero.
double power(double ratio, double exponent, const char* rule) {
  // std::pow would return infinity here, which would then travel on into the settings.
  if (ratio == 0.0 && exponent < 0.0)
    throw TuningDivisionError(std::string(rule) + ": zero ratio raised to the negative power " + number_text(exponent));
  return std::pow(ratio, exponent);
}

// The larger of the two, the first one on a tie.
double larger(double first, double second) { return second > first ? second : first; }

// The smaller of the two, the first one on a tie.
double smaller(double first, double second) { return second < first ? second : first; }

// Ziegler-Nichols, Cohen-Coon and ITAE cannot work with a vanishing dead time: they take a tenth of
// the time constant instead.
double floored_dead_time(double T, double tau) { return tau < 1e-6 ? T * 0.1 : tau; }

}  // namespace

namespace tuning_rules {

// With K = 2, T = 10 and tau = 0, the dead time becomes 1 and r = 10 / 2 = 5, so a PI law gets Kp
// = 4.5 and Ti = 3.33.
PIDSettings ziegler_nichols(double K, double T, double tau, ControlLaw law) {
  constexpr const char* rule = "Ziegler-Nichols";
  tau = floored_dead_time(T, tau);
  const double r = divide(T, K * tau, rule);
  PIDSettings settings;
  if (law == ControlLaw::P) {
    settings.Kp = r;
  } else if (law == ControlLaw::PI) {
    settings.Kp = 0.9 * r;
    settings.Ti = 3.33 * tau;
  } else {
    settings.Kp = 1.2 * r;
    settings.Ti = 2.0 * tau;
    settings.Td = 0.5 * tau;
  }
  return settings;
}

// Here r is the dead time relative to the time constant and g equals T / (K * tau). With K = 2, T
// = 10 and tau = 2, r = 0.2 and g = 2.5, so a PI law gets Kp of about 2.29 and Ti = 61.2 / 13,
// about 4.71.
PIDSettings cohen_coon(double K, double T, double tau, ControlLaw law) {
  constexpr const char* rule = "Cohen-Coon";
  tau = floored_dead_time(T, tau);
  const double r = divide(tau, T, rule);
  const double g = divide(1.0, K * r, rule);
  PIDSettings settings;
  if (law == ControlLaw::P) {
    settings.Kp = g * (1.0 + r / 3.0);
  } else if (law == ControlLaw::PI) {
    settings.Kp = g * (0.9 + r / 12.0);
    settings.Ti = divide(tau * (30.0 + 3.0 * r), 9.0 + 20.0 * r, rule);
  } else {
    settings.Kp = g * (1.3333333333333333 + r / 4.0);
    settings.Ti = divide(tau * (32.0 + 6.0 * r), 13.0 + 8.0 * r, rule);
    settings.Td = divide(tau * 4.0, 11.0 + 2.0 * r, rule);
  }
  return settings;
}

PIDSettings lambda_tuning(double K, double T, double tau, ControlLaw law, double lambda_factor) {
  constexpr const char* rule = "Lambda";
  // The second operand keeps lambda at 0.1 when tau is 0, so this rule needs no floored dead time.
  // With a factor of 3 it wins below tau = 0.05: tau = 0.02 gives 0.12, not 0.06.
  const double lambda = larger(lambda_factor * tau, tau + 0.1);
  PIDSettings settings;
  if (law == ControlLaw::P) {
    settings.Kp = divide(T, K * lambda, rule);
  } else if (law == ControlLaw::PI) {
    settings.Kp = divide(T, K * (lambda + tau), rule);
    settings.Ti = T;
  } else {
    settings.Kp = divide(T + 0.5 * tau, K * (lambda + 0.5 * tau), rule);
    settings.Ti = T + 0.5 * tau;
    settings.Td = divide(T * tau, 2.0 * T + tau, rule);
  }
  return settings;
}

PIDSettings imc_tuning(double K, double T, double tau, ControlLaw law, double lambda_factor) {
  constexpr const char* rule = "IMC";
  // A quarter of the time constant bounds lambda from below, which limits the gain at short dead
  // times. With T = 10, tau = 0.5 and a factor of 2.5, lambda is 2.5 instead of 1.25.
  const double lambda = larger(lambda_factor * tau, 0.25 * T);
  PIDSettings settings;
  if (law == ControlLaw::PI) {
    settings.Kp = divide(T, K * (lambda + tau), rule);
    settings.Ti = T;
  } else {
    settings.Kp = divide(2.0 * T + tau, (2.0 * K) * (lambda + tau), rule);
    settings.Ti = T + tau / 2.0;
    settings.Td = divide(T * tau, 2.0 * T + tau, rule);
  }
  return settings;
}

// The flag selects between two coefficient sets. For set-point tuning with K = 1 and T = tau = 10,
// r is 1 and its powers are 1, so a PI law gets Kp = 0.586 and Ti = 10 / 0.865, about 11.56.
PIDSettings itae_tuning(double K, double T, double tau, ControlLaw law, bool setpoint) {
  constexpr const char* rule = "ITAE";
  tau = floored_dead_time(T, tau);
  const double r = divide(tau, T, rule);
  PIDSettings settings;
  if (setpoint) {
    if (law == ControlLaw::PI) {
      settings.Kp = divide(0.586, K, rule) * power(r, -0.916, rule);
      settings.Ti = divide(T, 1.03 - 0.165 * r, rule);
    } else {
      settings.Kp = divide(0.965, K, rule) * power(r, -0.855, rule);
      settings.Ti = divide(T, 0.796 - 0.147 * r, rule);
      settings.Td = (0.308 * T) * power(r, 0.929, rule);
    }
  } else {
    if (law == ControlLaw::PI) {
      settings.Kp = divide(0.859, K, rule) * power(r, -0.977, rule);
      settings.Ti = divide(T, 0.674 * power(r, -0.68, rule), rule);
    } else {
      settings.Kp = divide(1.357, K, rule) * power(r, -0.947, rule);
      settings.Ti = divide(T, 0.842 * power(r, -0.738, rule), rule);
      settings.Td = (0.381 * T) * power(r, 0.995, rule);
    }
  }
  return settings;
}

}  // namespace tuning_rules

namespace min_settling_time {

double penalised_settling_time(std::span<const double> t, std::span<const double> pv) {
  // The index arithmetic below relies on this check: size() - 1 would wrap around on an empty
  // series, and pv is read with indices of t.
  if (t.empty() || pv.size() != t.size())
    throw std::invalid_argument("penalised_settling_time: need equal non-empty series (t " + std::to_string(t.size()) +
                                ", pv " + std::to_string(pv.size()) + ")");
  constexpr double sp_final = 1.0;
  const double band = 0.02 * std::abs(sp_final);

  const std::size_t last = t.size() - 1;
  double settling = t[last];
  // Scanning backwards finds the last sample outside the band first. For pv 0, 0.5, 0.99, 1.01 at
  // times 0 to 3, the scan stops at index 1 and settling is 2.
  for (std::size_t i = t.size(); i-- > 0;) {
    if (std::abs(pv[i] - sp_final) > band) {
      settling = t[std::min(i + 1, last)];
      break;
    }
  }

  double peak = pv[0];
  // NaN is carried explicitly because std::max keeps or drops it depending on the argument order.
  for (double value : pv) peak = (std::isnan(peak) || std::isnan(value)) ? NAN : std::max(peak, value);
  const double excess = peak - sp_final;
  const double overshoot = (excess > 0.0 ? excess : 0.0) / std::abs(sp_final);
  // The penalty sets in with a jump: an overshoot of exactly 0.3 costs nothing extra, while 0.4
  // triples the settling time.
  if (overshoot > 0.3) settling = settling * (1.0 + overshoot * 5.0);
  return settling;
}

Search search(const ProcessModel& model, ControlLaw law) {
  const double K = model.K;
  const double T = model.T1;
  const double tau = model.tau;
  const PIDSettings imc = tuning_rules::imc_tuning(K, T, tau, law);

  const auto settings_for = [&](double scale) {
    PIDSettings settings;
    settings.Kp = imc.Kp * scale;
    settings.Ti = imc.Ti;
    // For a P law imc_tuning fills its PID row, so the derivative time must be cleared here; Ti is
    // kept.
    settings.Td = law == ControlLaw::PID ? imc.Td : 0.0;
    return settings;
  };

  const double duration = larger(10.0 * (T + tau), 100.0);
  // The step is at most a twentieth of the time constant. T1 = 20 and tau = 5 give a run of 250
  // with a step of 0.5, and T1 = 2 shortens the step to 0.1.
  const double dt = smaller(model.T1 / 20.0, 0.5);
  const auto cost = [&](double scale) {
    const ClosedLoopResult run = simulate_closed_loop(model, settings_for(scale), {.duration = duration, .dt = dt});
    return penalised_settling_time(run.t, run.pv);
  };

  // The cost is built on sample times, so it can change in jumps as the scale varies.
  const BoundedMinimum best = minimize_bounded(cost, 0.3, 3.0, 1e-5, 50);
  return Search{settings_for(best.x), best.x, best.evaluations};
}

}  // namespace min_settling_time

PIDSettings calculate_pid(const ProcessModel& model, TuningMethod method, ControlLaw law) {
  const double K = model.K;
  const double T = model.T1;
  const double tau = model.tau;
  // The finiteness tests are needed because comparisons with NaN are false and would let it
  // through. K is tested by magnitude, so a negative gain is accepted, whereas a negative T1 is
  // not.
  if (!std::isfinite(K) || !std::isfinite(T) || !std::isfinite(tau) || std::abs(K) < 1e-10 || T < 1e-10)
    return PIDSettings{};

  using namespace tuning_rules;
  switch (method) {
    case TuningMethod::COHEN_COON:
      return cohen_coon(K, T, tau, law);
    case TuningMethod::LAMBDA:
      return lambda_tuning(K, T, tau, law, 3.0);
    case TuningMethod::IMC:
      return imc_tuning(K, T, tau, law, 2.5);
    case TuningMethod::ITAE_LOAD:
      return itae_tuning(K, T, tau, law, false);
    case TuningMethod::ITAE_SETPOINT:
      return itae_tuning(K, T, tau, law, true);
    case TuningMethod::MIN_TIME:
      return min_settling_time::search(model, law).settings;
    case TuningMethod::ZIEGLER_NICHOLS:
    default:
      return ziegler_nichols(K, T, tau, law);
  }
}

std::vector<std::pair<TuningMethod, PIDSettings>> calculate_all_methods(const ProcessModel& model, ControlLaw law) {
  std::vector<std::pair<TuningMethod, PIDSettings>> results;
  for (TuningMethod method : enum_members<TuningMethod>()) {
    // The try block sits inside the loop so that a failure drops one method only. A model rejected
    // by the guard throws nothing and yields default settings for each method.
    try {
      results.emplace_back(method, calculate_pid(model, method, law));
    } catch (const std::exception&) {
      // A method that cannot be calculated for this model is simply not offered.
    }
  }
  return results;
}

}  // namespace varnolo
