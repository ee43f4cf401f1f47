#include "app/opc/loop_cycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnolo {
namespace {

// The server's variables as the cycle sees them, with a journal of every access.
class FakeVariables final : public LoopVariables {
 public:
  std::map<LoopVariable, double> values{{LoopVariable::PV, 50.0}, {LoopVariable::SP, 50.0}, {LoopVariable::CO, 35.0},
                                        {LoopVariable::KP, 0.25}, {LoopVariable::TI, 20.0}, {LoopVariable::TD, 0.0}};
  std::vector<std::string> journal;
  LoopVariable failing_write = LoopVariable::SP;  // SP is never written: no failure by default

  double read(LoopVariable variable) override {
    journal.push_back("read " + std::string(loop_variable_name(variable)));
    return values.at(variable);
  }
  void write(LoopVariable variable, double value) override {
    journal.push_back("write " + std::string(loop_variable_name(variable)));
    if (variable == failing_write) throw std::runtime_error("BadUserAccessDenied");
    values[variable] = value;
  }
};

double no_noise(double) { return 0.0; }

// A simulated loop from its start state, at rest as the server's start puts it.
struct CycleFixture : ::testing::Test {
  SimulatedLoop loop;
  FakeVariables variables;
  CycleFixture() { start_at_rest(loop); }
  void cycle() { step(loop, variables, no_noise); }
};

// The same loop with its first lag emptied: PV falls and the controller pulls it back, a transient
// through every part of the cycle from a known state.
struct EmptiedLag : CycleFixture {
  EmptiedLag() { loop.x1 = 0.0; }
};

TEST_F(EmptiedLag, FirstTwoCycles) {
  cycle();
  EXPECT_DOUBLE_EQ(loop.co, 35.0);
  EXPECT_DOUBLE_EQ(loop.valve_pos, 35.0);
  EXPECT_DOUBLE_EQ(loop.x1, 5.0);
  EXPECT_DOUBLE_EQ(loop.pv, 45.5);
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::PV], 45.5);
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::CO], 35.0);
  EXPECT_EQ(variables.journal,
            (std::vector<std::string>{"read SP", "read Kp", "read Ti", "read Td", "write PV", "write CO"}));

  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, 0.05625);  // 0.25 * 4.5 * 1 / 20, in % of CO
  EXPECT_DOUBLE_EQ(loop.co, 36.18125);       // 35 + 0.25 * 4.5 + 0.05625
  EXPECT_DOUBLE_EQ(loop.valve_pos, 36.18125);
  EXPECT_DOUBLE_EQ(loop.x1, 9.5);  // the process still receives 35.0 from the delay line
  EXPECT_DOUBLE_EQ(loop.pv, 41.9);
}

TEST_F(EmptiedLag, DipPeakAndSettling) {
  std::vector<double> pv{0.0}, co{0.0};  // indexed by cycle number
  for (int k = 1; k <= 400; ++k) {
    cycle();
    pv.push_back(loop.pv);
    co.push_back(loop.co);
  }
  const auto lowest = std::min_element(pv.begin() + 1, pv.begin() + 30) - pv.begin();
  EXPECT_EQ(lowest, 9);
  EXPECT_NEAR(pv[9], 32.8, 0.05);
  EXPECT_NEAR(co[9], 40.5, 0.05);
  const auto highest = std::max_element(pv.begin() + 10, pv.end()) - pv.begin();
  EXPECT_EQ(highest, 45);
  EXPECT_NEAR(pv[45], 55.6, 0.05);

  int last_outside = 0;
  for (int k = 1; k <= 400; ++k)
    if (std::abs(pv[k] - 50.0) >= 0.1) last_outside = k;
  EXPECT_EQ(last_outside, 206);
  EXPECT_NEAR(pv[400], 50.0, 1e-2);
  EXPECT_NEAR(co[400], 35.0, 1e-3);
}

TEST_F(CycleFixture, AValveMoveReachesTheProcessFiveCyclesLater) {
  loop.mode = ControllerMode::MANUAL;
  variables.values[LoopVariable::CO] = 60.0;
  loop.To1 = 1.0;  // with To1 = 1, x1 becomes Ko * obj_input in one step: it shows the input itself
  std::vector<double> x1;
  for (int k = 1; k <= 7; ++k) {
    cycle();
    x1.push_back(loop.x1);
  }
  for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(x1[k - 1], 2.0 * 25.0) << "cycle " << k;
  EXPECT_DOUBLE_EQ(x1[4], 2.0 * 25.0) << "cycle 5 still gets the initial fill";
  EXPECT_DOUBLE_EQ(x1[5], 2.0 * 50.0) << "the move of cycle 1 arrives in cycle 6";
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::CO], 60.0);
  EXPECT_EQ(variables.journal[4], "read CO");
}

TEST(DelaySteps, TruncatedAndAtLeastOne) {
  const std::pair<double, std::size_t> cases[] = {{5.0, 5},  {5.9, 5},          {0.4, 1},      {0.0, 1},
                                                  {-3.0, 1}, {std::nan(""), 1}, {1e300, 86400}};
  for (const auto& [tau, steps] : cases) EXPECT_EQ(delay_steps(tau), steps) << tau;
  SimulatedLoop loop;
  start_at_rest(loop);
  EXPECT_EQ(loop.delay_buffer, std::deque<double>(5, 35.0));
}

// Started at rest, the loop holds its starting PV for its starting CO and load: without noise nothing
// moves in the first minute, whatever the delay and the lags.
TEST(StartAtRest, PvAndCoHoldForTheFirstMinute) {
  struct Case {
    const char* name;
    double tau, To1, To2;
  };
  const Case cases[] = {{"the default loop", 5.0, 10.0, 10.0},
                        {"a long delay and unequal lags", 12.5, 30.0, 4.0},
                        {"a single lag", 5.0, 10.0, 0.0}};
  for (const Case& c : cases) {
    SimulatedLoop loop;
    loop.tau = c.tau;
    loop.To1 = c.To1;
    loop.To2 = c.To2;
    start_at_rest(loop);
    EXPECT_EQ(loop.pv, 50.0) << c.name;  // the starting values stay
    EXPECT_EQ(loop.co, 35.0) << c.name;
    EXPECT_EQ(loop.x1, 50.0) << c.name;
    EXPECT_EQ(loop.delay_buffer, std::deque<double>(delay_steps(c.tau), 35.0)) << c.name;
    FakeVariables variables;
    for (int k = 1; k <= 60; ++k) {
      step(loop, variables, no_noise);
      ASSERT_EQ(variables.values[LoopVariable::PV], 50.0) << c.name << ", cycle " << k;
      ASSERT_EQ(variables.values[LoopVariable::CO], 35.0) << c.name << ", cycle " << k;
    }
  }
  // A loop whose first lag was emptied is put back at rest for its CO and load.
  SimulatedLoop moved;
  moved.co = 60.0;
  moved.x1 = 0.0;
  start_at_rest(moved);
  EXPECT_EQ(moved.x1, 100.0);
  EXPECT_EQ(moved.delay_buffer, std::deque<double>(5, 60.0));
}

TEST_F(EmptiedLag, DerivativeSwitchedOnFiltersFromTheLastPv) {
  cycle();  // PV 45.5, derivative off
  cycle();  // PV 41.9; the filter followed PV up to 45.5
  variables.values[LoopVariable::TD] = 5.0;
  cycle();
  // alpha = 1 / (1 + max(0, 5 / 5)) = 0.5, filtered from 45.5 towards the previous cycle's PV 41.9.
  EXPECT_DOUBLE_EQ(loop.prev_pv_filtered, 0.5 * 41.9 + 0.5 * 45.5);
  const double d_term = -0.25 * 5.0 * (loop.prev_pv_filtered - 45.5);
  const double integral = 0.05625 + 0.25 * 8.1 / 20.0;
  EXPECT_DOUBLE_EQ(loop.integral, integral);
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 0.25 * 8.1 + integral + d_term);

  SimulatedLoop slow;
  start_at_rest(slow);
  slow.Tf = 10.0;
  slow.pv = 40.0;
  variables.values[LoopVariable::TD] = 5.0;
  step(slow, variables, no_noise);
  EXPECT_DOUBLE_EQ(slow.prev_pv_filtered, 40.0 / 11.0 + 50.0 * 10.0 / 11.0);  // alpha = 1/11
}

TEST_F(CycleFixture, SetPointStepGivesNoDerivativeKick) {
  variables.values[LoopVariable::TD] = 5.0;
  variables.values[LoopVariable::SP] = 60.0;
  cycle();
  EXPECT_DOUBLE_EQ(loop.prev_pv_filtered, 50.0);
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 0.25 * 10.0 + 0.25 * 10.0 / 20.0);
}

TEST_F(EmptiedLag, WithoutTiTheIntegralTermHoldsAndContinuesAfterwards) {
  cycle();
  cycle();
  const double held = loop.integral;
  variables.values[LoopVariable::TI] = 0.0;
  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, held);
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 0.25 * (50.0 - 41.9) + held);
  variables.values[LoopVariable::TI] = 20.0;
  const double error = 50.0 - loop.pv;
  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, held + 0.25 * error / 20.0);
}

// The loop of the same process in engineering units of a 0..10 range, with the gain applied to
// the sum of error x dt / Ti: the percent loop must follow it scaled by ten while CO stays inside
// its range.
struct UnitLoop {
  double pv = 5.0, co = 35.0, valve_pos = 35.0, integral = 0.0, prev_pv_filtered = 5.0, x1 = 5.0;
  std::deque<double> delay_buffer = std::deque<double>(5, 35.0);

  void step(double sp, double Kp, double Ti, double Td, double Tf, double deadband, double noise) {
    const double error = sp - pv;
    const double error_eff = std::abs(error) < deadband ? 0.0 : (std::abs(error) - deadband) * (error > 0 ? 1 : -1);
    double i_term = 0.0, d_term = 0.0;
    if (Ti > 0.0) {
      integral = std::clamp(integral + error_eff / Ti, -500.0, 500.0);
      i_term = Kp * integral;
    }
    if (Td > 0.0) {
      const double alpha = 1.0 / (1.0 + std::max(Tf, Td / 5.0));
      const double pv_f = alpha * pv + (1.0 - alpha) * prev_pv_filtered;
      d_term = -Kp * Td * (pv_f - prev_pv_filtered);
      prev_pv_filtered = pv_f;
    }
    co = std::clamp(35.0 + Kp * error_eff + i_term + d_term, 0.0, 100.0);
    valve_pos += std::clamp(co - valve_pos, -100.0, 100.0);
    delay_buffer.push_back(valve_pos);
    const double u_delayed = delay_buffer.front();
    delay_buffer.pop_front();
    x1 += (0.2 * (u_delayed - 10.0) - x1) / 10.0;
    pv = std::clamp(pv + (x1 - pv) / 10.0 + noise, -1.0, 11.0);
  }
};

TEST(PercentLoop, FollowsTheUnitLoopScaledByTen) {
  struct Case {
    const char* name;
    double Td, Tf, deadband, sigma;  // in the unit loop's terms
  };
  const Case cases[] = {{"the default loop", 0.0, 0.0, 0.0, 0.0},
                        {"with noise", 0.0, 0.0, 0.0, 0.05},
                        {"with a filtered derivative and a dead band", 5.0, 2.0, 0.02, 0.05}};
  for (const Case& c : cases) {
    SimulatedLoop loop;
    start_at_rest(loop);
    loop.Tf = c.Tf;
    loop.deadband = 10.0 * c.deadband;
    if (c.sigma == 0.0) loop.noise = 0.0;  // else its own, ten times the unit loop's
    FakeVariables variables;
    variables.values[LoopVariable::TD] = c.Td;
    UnitLoop unit;
    double co_low = 100.0, co_high = 0.0;
    for (int k = 1; k <= 900; ++k) {
      const double sp = k <= 300 ? 5.0 : (k <= 600 ? 6.5 : 4.0);
      const double z = std::sin(1.7 * k) + std::cos(0.31 * k);  // a fixed draw for each cycle
      variables.values[LoopVariable::SP] = 10.0 * sp;
      step(loop, variables, [&](double sigma) { return sigma * z; });
      unit.step(sp, 2.5, 20.0, c.Td, c.Tf, c.deadband, c.sigma * z);
      ASSERT_NEAR(loop.pv, 10.0 * unit.pv, 1e-9 * std::abs(10.0 * unit.pv)) << c.name << ", cycle " << k;
      ASSERT_NEAR(loop.co, unit.co, 1e-9 * unit.co) << c.name << ", cycle " << k;
      co_low = std::min(co_low, loop.co);
      co_high = std::max(co_high, loop.co);
    }
    EXPECT_GT(co_low, 0.0) << c.name;
    EXPECT_LT(co_high, 100.0) << c.name;
  }
}

// A loop settled at SP 65 %, its CO at 42.5 %.
struct SettledLoop : CycleFixture {
  SettledLoop() {
    variables.values[LoopVariable::SP] = 65.0;
    for (int k = 0; k < 2000; ++k) cycle();
  }
};

TEST_F(SettledLoop, AChangeOfTuningDoesNotMoveCo) {
  ASSERT_NEAR(loop.co, 42.5, 1e-9);  // 10 + 65 / 2
  const std::pair<LoopVariable, double> writes[] = {{LoopVariable::KP, 0.125}, {LoopVariable::KP, 1.0},
                                                    {LoopVariable::TI, 5.0},   {LoopVariable::TI, 0.0},
                                                    {LoopVariable::TD, 5.0},   {LoopVariable::TD, 40.0}};
  const SimulatedLoop settled = loop;
  const FakeVariables before = variables;
  for (const auto& [variable, value] : writes) {
    loop = settled;
    variables = before;
    variables.values[variable] = value;
    for (int k = 1; k <= 60; ++k) {
      cycle();
      ASSERT_NEAR(loop.co, 42.5, 1e-6) << loop_variable_name(variable) << " " << value << ", cycle " << k;
    }
  }
}

// With an error standing a change of Kp leaves the integral term as it is, but moves the proportional
// term at once by the change of Kp times the error: Kp 0.25 -> 1.0 ten seconds after an SP step of
// 10 % from rest moves CO by 7.4 % in one cycle.
TEST_F(CycleFixture, AChangeOfKpWithAStandingErrorMovesTheProportionalTerm) {
  variables.values[LoopVariable::SP] = 60.0;
  for (int k = 1; k <= 10; ++k) cycle();
  const double error = 60.0 - loop.pv;
  ASSERT_NEAR(error, 9.357, 1e-3);
  const double co_before = loop.co;
  const double integral_before = loop.integral;
  SimulatedLoop unchanged = loop;
  FakeVariables unchanged_variables = variables;
  step(unchanged, unchanged_variables, no_noise);

  variables.values[LoopVariable::KP] = 1.0;
  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, integral_before + 1.0 * error / 20.0);  // no jump, the new gain's growth
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 1.0 * error + loop.integral);
  // Against the same cycle under the old Kp: the proportional term's change of 0.75 x error, and the
  // integral term's growth at the new gain.
  EXPECT_NEAR(loop.co - unchanged.co, 0.75 * error + 0.75 * error / 20.0, 1e-9);
  EXPECT_NEAR(loop.co - co_before, 7.44, 0.005);
}

// The loop settled at SP 50 %, then SP far beyond the range for 5 s, then SP back inside it.
struct Windup {
  double beyond, back;
};

TEST_F(CycleFixture, AnOutputAtItsLimitDoesNotWindTheIntegralUp) {
  for (const Windup& w : {Windup{1000.0, 60.0}, Windup{-1000.0, 40.0}}) {
    SimulatedLoop fresh;
    start_at_rest(fresh);
    loop = fresh;
    variables = FakeVariables();
    for (int k = 0; k < 400; ++k) cycle();
    const double before = loop.integral;
    variables.values[LoopVariable::SP] = w.beyond;
    for (int k = 0; k < 5; ++k) {
      cycle();
      EXPECT_EQ(loop.co, w.beyond > 0 ? 100.0 : 0.0);
      EXPECT_DOUBLE_EQ(loop.integral, before) << "the proportional term alone holds CO at its limit";
    }
    variables.values[LoopVariable::SP] = w.back;
    int back_from = 0;  // the first cycle from which PV stays within 5 % of the set point
    for (int k = 1; k <= 600; ++k) {
      cycle();
      if (std::abs(loop.pv - w.back) > 0.05 * w.back) back_from = k + 1;
      if (k == 1) {
        EXPECT_TRUE(loop.co > 0.0 && loop.co < 100.0) << loop.co;
      }
    }
    EXPECT_LE(back_from, 120) << w.beyond;
    EXPECT_NEAR(loop.pv, w.back, 1e-3);
  }
}

TEST_F(CycleFixture, TheIntegralStopsGrowingWhenCoReachesItsLimit) {
  loop.Ko = 0.0;  // the process never answers: the error lasts and grows as PV falls to 0
  start_at_rest(loop);
  variables.values[LoopVariable::SP] = 60.0;
  variables.values[LoopVariable::TI] = 1.0;
  variables.values[LoopVariable::KP] = 1.0;
  std::vector<double> co, integral;
  for (int k = 0; k < 200; ++k) {
    cycle();
    co.push_back(loop.co);
    integral.push_back(loop.integral);
  }
  EXPECT_LT(co[2], 100.0);
  EXPECT_EQ(co[3], 100.0);
  for (int k = 3; k < 200; ++k) ASSERT_EQ(integral[k], integral[2]) << "cycle " << k + 1;
  EXPECT_EQ(loop.valve_pos, 100.0);
  EXPECT_NEAR(loop.pv, 0.0, 1e-6);
  // An error of the other sign brings CO off the limit in the next cycle.
  variables.values[LoopVariable::SP] = -1.0;
  cycle();
  EXPECT_NEAR(loop.co, 35.0 - 1.0 + integral[2] - 1.0, 1e-6);
}

TEST_F(CycleFixture, DeadbandAndMinimumValveMove) {
  loop.deadband = 4.5;
  loop.pv = 45.5;  // |error| equals the dead band
  cycle();
  EXPECT_DOUBLE_EQ(loop.co, 35.0);

  SimulatedLoop sticky;
  start_at_rest(sticky);
  sticky.valve_min_move = 2.0;
  sticky.pv = 42.0;  // CO 35 + 0.25 * 8 + 0.25 * 8 / 20 = 37.1: a move of 2.1 passes
  step(sticky, variables, no_noise);
  EXPECT_DOUBLE_EQ(sticky.valve_pos, sticky.co);
  sticky.valve_min_move = 100.0;
  step(sticky, variables, no_noise);
  EXPECT_DOUBLE_EQ(sticky.valve_pos, 37.1);
  EXPECT_NE(sticky.co, 37.1);
}

TEST_F(CycleFixture, LagsCanBeSwitchedOff) {
  loop.To2 = 0.0;
  cycle();
  EXPECT_DOUBLE_EQ(loop.pv, loop.x1);
  loop.To1 = 0.0;
  const double frozen = loop.x1;
  cycle();
  EXPECT_DOUBLE_EQ(loop.x1, frozen);
}

TEST_F(CycleFixture, NoiseIsAddedAndPvClippedATenthOfTheRangeBeyondIt) {
  std::vector<double> sigmas;
  step(loop, variables, [&](double sigma) {
    sigmas.push_back(sigma);
    return 1000.0;
  });
  EXPECT_EQ(sigmas, std::vector<double>{0.5});
  EXPECT_DOUBLE_EQ(loop.pv, 110.0);
  step(loop, variables, [](double) { return -1000.0; });
  EXPECT_DOUBLE_EQ(loop.pv, -10.0);
}

TEST_F(EmptiedLag, AnErrorLeavesEarlierChangesAndSkipsTheRest) {
  variables.failing_write = LoopVariable::PV;
  EXPECT_THROW(cycle(), std::runtime_error);
  EXPECT_DOUBLE_EQ(loop.pv, 45.5);  // the process had advanced
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::CO], 35.0);
  EXPECT_EQ(variables.journal.back(), "write PV");

  FakeVariables poisoned;
  poisoned.values[LoopVariable::TI] = std::numeric_limits<double>::quiet_NaN();
  SimulatedLoop other;
  start_at_rest(other);
  EXPECT_THROW(step(other, poisoned, no_noise), std::domain_error);
  EXPECT_EQ(other.integral, 0.0);
  EXPECT_EQ(poisoned.journal.back(), "read Ti");
}

// A cycle that would leave PV, CO or its state not a number is skipped: it writes nothing and the
// loop goes on from where it was once the cause is gone.
TEST_F(CycleFixture, ACycleThatWouldGiveNotANumberIsSkipped) {
  struct Case {
    const char* name;
    double kp, td, noise;
    std::string message;
  };
  const Case cases[] = {{"Kp and Td of 1e308", 1e308, 1e308, 0.0,
                         "SP 50.0, Kp 1e+308, Ti 20.0, Td 1e+308 give CO nan; the cycle is skipped"},
                        {"noise that is not a number", 0.25, 0.0, std::nan(""),
                         "SP 50.0, Kp 0.25, Ti 20.0, Td 0.0 give PV nan; the cycle is skipped"}};
  for (const Case& c : cases) {
    loop = SimulatedLoop();
    start_at_rest(loop);
    variables = FakeVariables();
    const SimulatedLoop before = loop;
    const FakeVariables published = variables;
    variables.values[LoopVariable::KP] = c.kp;
    variables.values[LoopVariable::TD] = c.td;
    for (int k = 0; k < 3; ++k) {
      variables.journal.clear();
      try {
        step(loop, variables, [&](double) { return c.noise; });
        ADD_FAILURE() << c.name << ": the cycle ran";
      } catch (const std::domain_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      }
      EXPECT_EQ(variables.journal, (std::vector<std::string>{"read SP", "read Kp", "read Ti", "read Td"})) << c.name;
      EXPECT_EQ(variables.values[LoopVariable::PV], published.values.at(LoopVariable::PV)) << c.name;
      EXPECT_EQ(variables.values[LoopVariable::CO], published.values.at(LoopVariable::CO)) << c.name;
      EXPECT_EQ(loop.pv, before.pv) << c.name;
      EXPECT_EQ(loop.co, before.co) << c.name;
      EXPECT_EQ(loop.valve_pos, before.valve_pos) << c.name;
      EXPECT_EQ(loop.integral, before.integral) << c.name;
      EXPECT_EQ(loop.prev_pv_filtered, before.prev_pv_filtered) << c.name;
      EXPECT_EQ(loop.x1, before.x1) << c.name;
      EXPECT_EQ(loop.delay_buffer, before.delay_buffer) << c.name;
    }
    variables.values[LoopVariable::KP] = 0.25;
    variables.values[LoopVariable::TD] = 0.0;
    variables.journal.clear();
    cycle();
    EXPECT_EQ(variables.journal.back(), "write CO") << c.name;
    EXPECT_EQ(variables.values[LoopVariable::PV], 50.0) << c.name;
    EXPECT_EQ(variables.values[LoopVariable::CO], 35.0) << c.name;
  }
}

// The values that a client may write for the loop to run on: the tuning tab's fields for Kp, Ti and
// Td, with Ti at or below 0 for no integral term, the window's write fields for SP and CO.
TEST(LoopAccepts, TheRangesTheLoopRunsOn) {
  struct Case {
    LoopVariable variable;
    double value;
    bool accepted;
  };
  const Case cases[] = {
      {LoopVariable::KP, 1000.0, true},  {LoopVariable::KP, -1000.0, true}, {LoopVariable::KP, 1000.5, false},
      {LoopVariable::KP, 1e308, false},  {LoopVariable::TI, 0.01, true},    {LoopVariable::TI, 100000.0, true},
      {LoopVariable::TI, 0.0, true},     {LoopVariable::TI, -5.0, true},    {LoopVariable::TI, 0.005, false},
      {LoopVariable::TI, 1e6, false},    {LoopVariable::TD, 0.0, true},     {LoopVariable::TD, 10000.0, true},
      {LoopVariable::TD, -1.0, false},   {LoopVariable::TD, 1e308, false},  {LoopVariable::SP, 1000.0, true},
      {LoopVariable::SP, -1000.0, true}, {LoopVariable::SP, 1e6, false},    {LoopVariable::CO, 0.0, true},
      {LoopVariable::CO, 100.0, true},   {LoopVariable::CO, -0.5, false},   {LoopVariable::CO, 100.5, false},
      {LoopVariable::PV, 50.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loop_accepts(c.variable, c.value), c.accepted) << loop_variable_name(c.variable) << " " << c.value;
}

}  // namespace
}  // namespace varnolo
