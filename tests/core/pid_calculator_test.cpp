#include "app/core/pid_calculator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace varnolo {
namespace {

using ::testing::ElementsAreArray;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// Values given to six significant digits.
void expect_settings(const PIDSettings& actual, double Kp, double Ti, double Td, const std::string& where) {
  const auto close = [](double expected) { return 5e-6 * std::max(1.0, std::abs(expected)); };
  EXPECT_NEAR(actual.Kp, Kp, close(Kp)) << where;
  EXPECT_NEAR(actual.Ti, Ti, close(Ti)) << where;
  EXPECT_NEAR(actual.Td, Td, close(Td)) << where;
  EXPECT_EQ(actual.Tf, 0.0) << where;
  EXPECT_EQ(actual.deadband, 0.0) << where;
  EXPECT_EQ(actual.Kd, 10.0) << where;
}

std::vector<TuningMethod> methods_of(const std::vector<std::pair<TuningMethod, PIDSettings>>& results) {
  std::vector<TuningMethod> methods;
  for (const auto& entry : results) methods.push_back(entry.first);
  return methods;
}

ProcessModel fopdt(double K, double T1, double tau) { return ProcessModel{.K = K, .T1 = T1, .tau = tau}; }

using Rule = std::function<PIDSettings(double K, double T, double tau, ControlLaw law)>;

struct RuleCase {
  const char* name;
  Rule rule;
  ControlLaw law;
  double Kp, Ti, Td;
};

const Rule zn = tuning_rules::ziegler_nichols;
const Rule cc = tuning_rules::cohen_coon;
const Rule lambda = [](double K, double T, double tau, ControlLaw law) {
  return tuning_rules::lambda_tuning(K, T, tau, law);
};
const Rule imc = [](double K, double T, double tau, ControlLaw law) {
  return tuning_rules::imc_tuning(K, T, tau, law);
};
const Rule itae_sp = [](double K, double T, double tau, ControlLaw law) {
  return tuning_rules::itae_tuning(K, T, tau, law, true);
};
const Rule itae_load = [](double K, double T, double tau, ControlLaw law) {
  return tuning_rules::itae_tuning(K, T, tau, law, false);
};

// K 1, T 10, tau 2. A P row carries the record's Ti 10 and Td 0, a PI row Td 0; IMC and ITAE give
// the P law their PID row.
TEST(TuningRules, TableForGainOneLagTenDeadTimeTwo) {
  using enum ControlLaw;
  const std::vector<RuleCase> cases = {
      {"ZN", zn, P, 5, 10, 0},
      {"ZN", zn, PI, 4.5, 6.66, 0},
      {"ZN", zn, PID, 6, 4, 1},
      {"CC", cc, P, 5.33333, 10, 0},
      {"CC", cc, PI, 4.58333, 4.70769, 0},
      {"CC", cc, PID, 6.91667, 4.54795, 0.701754},
      {"Lambda", lambda, P, 1.66667, 10, 0},
      {"Lambda", lambda, PI, 1.25, 10, 0},
      {"Lambda", lambda, PID, 1.57143, 11, 0.909091},
      {"IMC", imc, P, 1.57143, 11, 0.909091},
      {"IMC", imc, PI, 1.42857, 10, 0},
      {"IMC", imc, PID, 1.57143, 11, 0.909091},
      {"ITAE sp", itae_sp, P, 3.82073, 13.0446, 0.69057},
      {"ITAE sp", itae_sp, PI, 2.55949, 10.0301, 0},
      {"ITAE sp", itae_sp, PID, 3.82073, 13.0446, 0.69057},
      {"ITAE load", itae_load, P, 6.23024, 3.62116, 0.768157},
      {"ITAE load", itae_load, PI, 4.13892, 4.96639, 0},
      {"ITAE load", itae_load, PID, 6.23024, 3.62116, 0.768157},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.name) + " " + std::string(enum_value(c.law));
    expect_settings(c.rule(1.0, 10.0, 2.0, c.law), c.Kp, c.Ti, c.Td, where);
    // A negative gain negates Kp only.
    const PIDSettings negative = c.rule(-1.0, 10.0, 2.0, c.law);
    expect_settings(negative, -c.Kp, c.Ti, c.Td, where + " negative K");
  }
}

TEST(TuningRules, DeadTimeFloorAndLambdaMinimum) {
  using enum ControlLaw;
  // tau 0 with K 2, T 50: ZN, CC and ITAE work with tau 5; Lambda with lambda 0.1, IMC with 12.5.
  expect_settings(zn(2, 50, 0, PI), 4.5, 16.65, 0, "ZN PI");
  expect_settings(cc(2, 50, 0, PI), cc(2, 50, 5, PI).Kp, cc(2, 50, 5, PI).Ti, 0, "CC PI");
  expect_settings(itae_load(2, 50, 0, PID), itae_load(2, 50, 5, PID).Kp, itae_load(2, 50, 5, PID).Ti,
                  itae_load(2, 50, 5, PID).Td, "ITAE PID");
  expect_settings(lambda(2, 50, 0, P), 250, 10, 0, "Lambda P");
  expect_settings(lambda(2, 50, 0, PI), 250, 50, 0, "Lambda PI");
  expect_settings(lambda(2, 50, 0, PID), 250, 50, 0, "Lambda PID");
  expect_settings(imc(2, 50, 0, PI), 2, 50, 0, "IMC PI");
  expect_settings(imc(2, 50, 0, PID), 2, 50, 0, "IMC PID");

  // The floor is strict: 1e-6 is kept, 9.99e-7 replaced.
  EXPECT_DOUBLE_EQ(zn(1, 10, 1e-6, PI).Ti, 3.33e-6);
  EXPECT_DOUBLE_EQ(zn(1, 10, 9.99e-7, PI).Ti, 3.33);

  // A lambda factor of 0 leaves lambda = tau + 0.1 (Lambda) and 0.25 T (IMC).
  EXPECT_DOUBLE_EQ(tuning_rules::lambda_tuning(1, 10, 2, P, 0.0).Kp, 10.0 / 2.1);
  EXPECT_DOUBLE_EQ(tuning_rules::imc_tuning(1, 10, 2, PI, 0.0).Kp, 10.0 / 4.5);
}

TEST(TuningRules, UnclampedResults) {
  expect_settings(zn(-0.5, 20, 5, ControlLaw::PID), -9.6, 10, 2.5, "ZN PID negative K");
  // The set-point ITAE correlation goes negative for a long dead time and is returned as it is.
  EXPECT_NEAR(itae_sp(1, 10, 70, ControlLaw::PI).Ti, -80.0, 1e-9);
}

TEST(TuningRules, ZeroDivisorRaises) {
  // 1.03 - 0.165 * (103 / 16.5) is exactly 0 in doubles; 0.796 - 0.147 * (0.796 / 0.147) too.
  EXPECT_THROW(itae_sp(1, 16.5, 103, ControlLaw::PI), TuningDivisionError);
  EXPECT_THROW(itae_sp(1, 0.147, 0.796, ControlLaw::PID), TuningDivisionError);
  // A negative dead time reaches Lambda and IMC unfloored: lambda + tau or lambda itself is 0.
  EXPECT_THROW(lambda(1, 10, -0.1, ControlLaw::P), TuningDivisionError);
  EXPECT_THROW(imc(1, 10, -2.5, ControlLaw::PI), TuningDivisionError);
  EXPECT_THROW(imc(1, 10, -20, ControlLaw::PID), TuningDivisionError);  // 2 T + tau = 0
}

TEST(CalculatePid, GuardGivesDefaultsForEveryMethod) {
  const std::vector<ProcessModel> models = {
      fopdt(0, 10, 2),         fopdt(5e-11, 10, 2),     fopdt(1, 0, 2),          fopdt(1, -3, 2),
      fopdt(nan_value, 10, 2), fopdt(1, nan_value, 2),  fopdt(inf_value, 10, 2), fopdt(1, inf_value, 2),
      fopdt(1, 10, nan_value), fopdt(1, 10, inf_value),
  };
  for (const auto& model : models) {
    for (ControlLaw law : enum_members<ControlLaw>()) {
      const auto results = calculate_all_methods(model, law);
      ASSERT_EQ(results.size(), 7u) << model.K << " " << model.T1 << " " << model.tau;
      for (const auto& [method, settings] : results) EXPECT_EQ(settings, PIDSettings{}) << enum_text(method);
    }
  }
  // |K| equal to the threshold is tuned.
  EXPECT_DOUBLE_EQ(calculate_pid(fopdt(-1e-10, 10, 2), TuningMethod::ZIEGLER_NICHOLS).Kp, 0.9 * (10 / (-1e-10 * 2)));
}

TEST(CalculatePid, DispatchAndUnknownMethod) {
  const ProcessModel model = fopdt(1, 10, 2);
  EXPECT_EQ(calculate_pid(model, TuningMethod::IMC), imc(1, 10, 2, ControlLaw::PI));
  EXPECT_EQ(calculate_pid(model, TuningMethod::ITAE_LOAD, ControlLaw::PID), itae_load(1, 10, 2, ControlLaw::PID));
  EXPECT_EQ(calculate_pid(model, static_cast<TuningMethod>(42), ControlLaw::PID), zn(1, 10, 2, ControlLaw::PID));
  // A negative dead time passes the guard; ZN replaces it by 0.1 T.
  EXPECT_EQ(calculate_pid(fopdt(1, 10, -1), TuningMethod::ZIEGLER_NICHOLS), zn(1, 10, 1, ControlLaw::PI));
}

TEST(CalculateAllMethods, EnumerationOrderAndMissingFailures) {
  const auto results = calculate_all_methods(fopdt(1, 10, 2));
  EXPECT_THAT(methods_of(results), ElementsAreArray(enum_members<TuningMethod>()));
  expect_settings(results[0].second, 4.5, 6.66, 0, "ZN");
  expect_settings(results[3].second, 1.42857, 10, 0, "IMC");

  // IMC's PI denominator is 0 for tau = -0.25 T; the minimum settling-time method starts from IMC.
  using enum TuningMethod;
  EXPECT_THAT(methods_of(calculate_all_methods(fopdt(1, 10, -2.5))),
              ElementsAreArray({ZIEGLER_NICHOLS, COHEN_COON, LAMBDA, ITAE_LOAD, ITAE_SETPOINT}));
  EXPECT_THAT(methods_of(calculate_all_methods(fopdt(1, 16.5, 103))),
              ElementsAreArray({ZIEGLER_NICHOLS, COHEN_COON, LAMBDA, IMC, ITAE_LOAD, MIN_TIME}));
  EXPECT_THROW(calculate_pid(fopdt(1, 16.5, 103), ITAE_SETPOINT), TuningDivisionError);

  // A run too long to simulate leaves out the minimum settling-time method only.
  EXPECT_THROW(calculate_pid(fopdt(1, 1e-9, 0), MIN_TIME), std::length_error);
  EXPECT_EQ(calculate_all_methods(fopdt(1, 1e-9, 0)).size(), 6u);
}

TEST(MinSettlingTime, PenalisedSettlingTime) {
  const std::vector<double> t = {0, 1, 2, 3, 4};
  struct Case {
    std::vector<double> pv;
    double cost;
  };
  const std::vector<Case> cases = {
      {{0, 0.5, 1.1, 0.99, 1.0}, 3.0},  // overshoot 0.1 is not penalised
      {{0, 1.5, 1.01, 1.0, 1.0}, 7.0},  // settles at 2, overshoot 0.5: 2 * (1 + 2.5)
      {{0, 1, 1, 1, 0.5}, 4.0},         // the last sample is outside
      {{1, 1, 1, 1, 1}, 4.0},           // never outside: the last time
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(min_settling_time::penalised_settling_time(t, c.pv), c.cost);
  EXPECT_THROW(min_settling_time::penalised_settling_time({}, {}), std::invalid_argument);
  EXPECT_THROW(min_settling_time::penalised_settling_time(t, std::vector<double>{0, 1}), std::invalid_argument);
}

// Every trial point shapes the result, so the scale and the number of evaluations are exact.
TEST(MinSettlingTime, SearchResult) {
  struct Case {
    ProcessModel model;
    ControlLaw law;
    double scale;
    int evaluations;
    double Kp, Ti, Td;
  };
  const std::vector<Case> cases = {
      {fopdt(1, 10, 2), ControlLaw::PI, 1.374266320980855, 23, 1.9632376014012214, 10, 0},
      {fopdt(1, 10, 2), ControlLaw::PID, 1.5500836800921041, 23, 2.4358457830018776, 11, 0.90909090909090906},
      {fopdt(1, 10, 2), ControlLaw::P, 2.1985878023671854, 26, 3.4549236894341484, 11, 0},
      {fopdt(2, 5, 0.5), ControlLaw::PI, 1.331312546406594, 25, 1.9018750662951343, 5, 0},
      {fopdt(1, 0.01, 0), ControlLaw::PI, 1.484485646596724, 28, 5.937942586386896, 0.01, 0},
  };
  for (const auto& c : cases) {
    const auto found = min_settling_time::search(c.model, c.law);
    const std::string where = std::to_string(c.model.T1) + " " + std::string(enum_value(c.law));
    EXPECT_DOUBLE_EQ(found.scale, c.scale) << where;
    EXPECT_EQ(found.evaluations, c.evaluations) << where;
    EXPECT_DOUBLE_EQ(found.settings.Kp, c.Kp) << where;
    EXPECT_DOUBLE_EQ(found.settings.Ti, c.Ti) << where;
    EXPECT_DOUBLE_EQ(found.settings.Td, c.Td) << where;
    EXPECT_EQ(calculate_pid(c.model, TuningMethod::MIN_TIME, c.law), found.settings) << where;
  }
}

}  // namespace
}  // namespace varnolo
