/*
 * Tests the basic value types of the process model: enumeration texts, controller settings,
 * scales, and the two ways to compute a response. The closed-form step response is compared with
 * formulas written out here, while the simulated response is checked step by step, along with its
 * dead time and its errors. Many cases sit right at a threshold, such as 1e-6 for a time constant
 * or gain, so a change from "less than" to "less or equal" shows up.
 */
#include "app/core/models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace varnolo {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

TEST(Enumerations, TextValuesNamesAndLookup) {
  EXPECT_EQ(enum_value(TransientType::STEP_CO_OPEN), "step_co_open");
  EXPECT_EQ(enum_value(ControllerStructure::PI_D), "PI-D");
  EXPECT_EQ(enum_value(TuningMethod::ITAE_SETPOINT), "ITAE (задание)");
  EXPECT_EQ(enum_text(TransientType::STEP_SP), "TransientType.STEP_SP");
  EXPECT_EQ(fmt::format("{}", ObjectType::SELF_REGULATING), "ObjectType.SELF_REGULATING");

  EXPECT_EQ(enum_from_value<TransientType>("step_co_open"), TransientType::STEP_CO_OPEN);
  EXPECT_EQ(enum_from_value<ObjectType>("integrating"), ObjectType::INTEGRATING);
  // Lookup is exact: the member's name, other capitals, an empty text and a trailing space are all
  // refused.
  for (const char* wrong : {"STEP_CO_OPEN", "Step_Co_Open", "", "step_co_open "})
    EXPECT_THROW(enum_from_value<TransientType>(wrong), std::invalid_argument) << wrong;

  EXPECT_THAT(
      enum_members<TuningMethod>(),
      ElementsAre(TuningMethod::ZIEGLER_NICHOLS, TuningMethod::COHEN_COON, TuningMethod::LAMBDA, TuningMethod::IMC,
                  TuningMethod::ITAE_LOAD, TuningMethod::ITAE_SETPOINT, TuningMethod::MIN_TIME));
}

// What the defaults give: a first-order, direct-acting model; settings shown as PB 100 %.
TEST(Records, DerivedValuesOfTheDefaults) {
  EXPECT_TRUE(ProcessModel{}.is_fopdt());
  EXPECT_EQ(ProcessModel{}.action_swpn(), "OFF (Direct)");
  EXPECT_EQ(ProcessModel{.reverse = true}.action_swpn(), "ON (Reverse)");

  using Entry = std::pair<std::string, double>;
  EXPECT_THAT(PIDSettings{}.as_dict(), ElementsAre(Entry{"PB", 100.0}, Entry{"Кп", 1.0}, Entry{"Ти", 10.0},
                                                   Entry{"Тд", 0.0}, Entry{"Тф", 0.0}, Entry{"ЗН", 0.0}));
}

TEST(Records, ProportionalBand) {
  // The band is 100 / Kp with a floor of 0.1: 0.5 gives 200, while 2000 would give 0.05 and is
  // raised to 0.1. A negative gain ends at the same floor. Below 1e-6 in size the gain counts as
  // zero and gives 100000, yet exactly 1e-6 is still divided and gives 1e8.
  const std::pair<double, double> cases[] = {{0.0, 100000.0}, {5e-7, 100000.0}, {-5e-7, 100000.0}, {1e-6, 1e8},
                                             {0.5, 200.0},    {1000.0, 0.1},    {2000.0, 0.1},     {-2.0, 0.1}};
  for (const auto& [kp, pb] : cases) EXPECT_DOUBLE_EQ(PIDSettings{.Kp = kp}.PB(), pb) << kp;
}

TEST(Records, FirstOrderTest) {
  for (double t2 : {0.0, 5e-7, -5e-7}) EXPECT_TRUE(ProcessModel{.T2 = t2}.is_fopdt()) << t2;
  // The limit itself already counts as second order. NaN does too, since a "less than" comparison
  // with it is false.
  for (double t2 : {1e-6, 10.0, std::nan("")}) EXPECT_FALSE(ProcessModel{.T2 = t2}.is_fopdt()) << t2;
}

TEST(Scales, Conversions) {
  const Scales defaults;
  EXPECT_EQ(defaults.normalize_pv(50.0), 50.0);
  EXPECT_EQ(defaults.denormalize_pv(50.0), 50.0);

  const Scales four_twenty{.pv_min = 4.0, .pv_max = 20.0};
  EXPECT_DOUBLE_EQ(four_twenty.normalize_pv(12.0), 50.0);
  EXPECT_DOUBLE_EQ(four_twenty.denormalize_pv(25.0), 8.0);

  // A scale without width is divided by 1 instead of 0, so (60 - 50) * 100 = 1000. The way back
  // keeps the real width of 0, so every percentage lands on 50.
  const Scales flat{.pv_min = 50.0, .pv_max = 50.0};
  EXPECT_DOUBLE_EQ(flat.normalize_pv(60.0), 1000.0);
  EXPECT_DOUBLE_EQ(flat.denormalize_pv(73.0), 50.0);

  // A scale may run downwards: (25 - 100) / (0 - 100) is 0.75, or 75 %.
  EXPECT_DOUBLE_EQ((Scales{.pv_min = 100.0, .pv_max = 0.0}.normalize_pv(25.0)), 75.0);
  EXPECT_DOUBLE_EQ((Scales{.co_min = 0.0, .co_max = 200.0}.normalize_co(50.0)), 25.0);
  EXPECT_TRUE(std::isnan(defaults.normalize_pv(std::nan(""))));

  const std::vector<double> raw{4.0, 12.0, 20.0};
  EXPECT_THAT(four_twenty.normalize_pv(raw), ElementsAre(0.0, 50.0, 100.0));
  EXPECT_THAT(raw, ElementsAre(4.0, 12.0, 20.0));
  EXPECT_TRUE(four_twenty.normalize_pv(std::vector<double>{}).empty());
}

TEST(StepResponse, Shapes) {
  const std::vector<double> t{0.0, 1.0, 11.0};
  const ProcessModel first{.K = 2.0, .T1 = 10.0, .tau = 1.0};
  // The response is still zero at the exact moment the dead time ends. At t = 11 one full time
  // constant has passed, so the value is 2 * 3 * (1 - 1/e), about 3.79.
  EXPECT_THAT(first.step_response(t, 3.0), ElementsAre(0.0, 0.0, DoubleNear(6.0 * (1.0 - std::exp(-1.0)), 1e-12)));

  const std::vector<double> at{6.0};
  // Time elapsed since the dead time ended: 6 - 1.
  const double te = 5.0;
  // |T2| below 1e-6 is first order: only T1 enters.
  EXPECT_DOUBLE_EQ((ProcessModel{.T1 = 10.0, .T2 = 5e-7, .tau = 1.0}.step_response(at)[0]), 1.0 - std::exp(-te / 10.0));
  // Equal time constants.
  EXPECT_DOUBLE_EQ((ProcessModel{.T1 = 10.0, .T2 = 10.0 + 5e-7, .tau = 1.0}.step_response(at)[0]),
                   1.0 - (1.0 + te / 10.0) * std::exp(-te / 10.0));
  // Two distinct lags.
  EXPECT_DOUBLE_EQ((ProcessModel{.T1 = 10.0, .T2 = 4.0, .tau = 1.0}.step_response(at)[0]),
                   1.0 - 10.0 / 6.0 * std::exp(-te / 10.0) + 4.0 / 6.0 * std::exp(-te / 4.0));

  const ProcessModel integrating{.object_type = ObjectType::INTEGRATING, .K = 2.0, .tau = 1.0};
  // An integrating process ramps without levelling off: at t = 4 it has 2 * 3 * (4 - 1) = 18.
  EXPECT_THAT(integrating.step_response(std::vector<double>{0.5, 1.0, 4.0}, 3.0), ElementsAre(0.0, 0.0, 18.0));

  // A zero time constant jumps straight to the gain after the dead time.
  EXPECT_THAT((ProcessModel{.K = 2.0, .T1 = 0.0, .tau = 1.0}.step_response(std::vector<double>{1.0, 2.0})),
              ElementsAre(0.0, 2.0));
}

TEST(SimulateResponse, EulerStepsAndDelay) {
  EXPECT_TRUE(ProcessModel{}.simulate_response({}, {}).empty());
  // The first output is zero without reading any input, so a single time needs no u at all.
  EXPECT_THAT(ProcessModel{}.simulate_response(std::vector<double>{0.0}, {}), ElementsAre(0.0));

  const std::vector<double> t{0.0, 0.1, 0.2};
  const std::vector<double> ones(3, 1.0);
  // Each step adds dt / T1 * (K * u - pv): first 0.1 * 1 = 0.1, then 0.1 + 0.1 * (1 - 0.1) = 0.19.
  EXPECT_THAT((ProcessModel{.K = 1.0, .T1 = 1.0, .tau = 0.0}.simulate_response(t, ones)),
              ElementsAre(0.0, DoubleNear(0.1, 1e-15), DoubleNear(0.19, 1e-15)));

  // Dead time in samples: nearest whole number, halves to even. The delay is seen as the first
  // step that uses a sample other than u[0].
  auto first_moving_step = [](double tau, double dt) {
    std::vector<double> time(40), u(40, 0.0);
    for (std::size_t i = 0; i < time.size(); ++i) time[i] = static_cast<double>(i) * dt;
    for (std::size_t i = 1; i < u.size(); ++i) u[i] = 1.0;
    const auto pv = ProcessModel{.T1 = 1.0, .tau = tau}.simulate_response(time, u);
    std::size_t i = 1;
    while (i < pv.size() && pv[i] == 0.0) ++i;
    return i - 1;  // step i uses u[i - delay]; the first non-zero input is u[1]
  };
  // In doubles 0.7 / 0.1 falls just below 7, so cutting off the fraction would give 6.
  EXPECT_EQ(first_moving_step(0.7, 0.1), 7u);
  // The next three ratios are exact ties: 2.5 goes to 2, 1.5 to 2 and 0.5 to 0. Rounding halves up
  // would give 3, 2 and 1.
  EXPECT_EQ(first_moving_step(1.25, 0.5), 2u);
  EXPECT_EQ(first_moving_step(0.75, 0.5), 2u);
  EXPECT_EQ(first_moving_step(0.25, 0.5), 0u);

  // A delayed model still moves from the first step when u[0] is not zero.
  const auto driven = ProcessModel{.T1 = 1.0, .tau = 0.3}.simulate_response(t, ones);
  // Steps that would reach back before the recording use u[0] instead, which is 1 here.
  EXPECT_GT(driven[1], 0.0);

  const auto integrating =
      ProcessModel{.object_type = ObjectType::INTEGRATING, .K = 2.0, .tau = 0.0}.simulate_response(t, ones);
  EXPECT_THAT(integrating, ElementsAre(0.0, DoubleNear(0.2, 1e-15), DoubleNear(0.4, 1e-15)));
}

TEST(SimulateResponse, Failures) {
  const std::vector<double> same_time{1.0, 1.0, 1.0};
  // Equal times give a step of zero length, which is reported as an error.
  EXPECT_THROW(ProcessModel{}.simulate_response(same_time, std::vector<double>(3, 1.0)), std::domain_error);
  const std::vector<double> t{0.0, 1.0, 2.0, 3.0};
  // Without a delay, the step at index 2 needs u[2], which a two-value input does not have.
  EXPECT_THROW(ProcessModel{.tau = 0.0}.simulate_response(t, std::vector<double>(2, 1.0)), std::out_of_range);
  // A delay of two samples reads only u[0] and u[1].
  EXPECT_NO_THROW(ProcessModel{.tau = 2.0}.simulate_response(t, std::vector<double>(2, 1.0)));
  // A huge dead time only ever reads u[0].
  EXPECT_NO_THROW(ProcessModel{.tau = 1e300}.simulate_response(t, std::vector<double>(1, 1.0)));
}

}  // namespace
}  // namespace varnolo
