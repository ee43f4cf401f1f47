#include "app/opc/loop_cycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  std::map<LoopVariable, double> values{{LoopVariable::PV, 5.0}, {LoopVariable::SP, 5.0},  {LoopVariable::CO, 35.0},
                                        {LoopVariable::KP, 2.5}, {LoopVariable::TI, 20.0}, {LoopVariable::TD, 0.0}};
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

// A simulated loop from its start state, with the delay line filled as the server's start fills it.
struct CycleFixture : ::testing::Test {
  SimulatedLoop loop;
  FakeVariables variables;
  CycleFixture() { fill_delay_buffer(loop); }
  void cycle() { step(loop, variables, no_noise); }
};

TEST_F(CycleFixture, FirstTwoCycles) {
  cycle();
  EXPECT_DOUBLE_EQ(loop.co, 35.0);
  EXPECT_DOUBLE_EQ(loop.valve_pos, 35.0);
  EXPECT_DOUBLE_EQ(loop.x1, 0.5);
  EXPECT_DOUBLE_EQ(loop.pv, 4.55);
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::PV], 4.55);
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::CO], 35.0);
  EXPECT_EQ(variables.journal,
            (std::vector<std::string>{"read SP", "read Kp", "read Ti", "read Td", "write PV", "write CO"}));

  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, 0.0225);
  EXPECT_DOUBLE_EQ(loop.co, 36.18125);  // 35 + 2.5 * 0.45 + 2.5 * 0.0225
  EXPECT_DOUBLE_EQ(loop.valve_pos, 36.18125);
  EXPECT_DOUBLE_EQ(loop.x1, 0.95);  // the process still receives 35.0 from the delay line
  EXPECT_DOUBLE_EQ(loop.pv, 4.19);
}

TEST_F(CycleFixture, DipPeakAndSettling) {
  std::vector<double> pv{0.0}, co{0.0};  // indexed by cycle number
  for (int k = 1; k <= 400; ++k) {
    cycle();
    pv.push_back(loop.pv);
    co.push_back(loop.co);
  }
  const auto lowest = std::min_element(pv.begin() + 1, pv.begin() + 30) - pv.begin();
  EXPECT_EQ(lowest, 9);
  EXPECT_NEAR(pv[9], 3.28, 0.005);
  EXPECT_NEAR(co[9], 40.5, 0.05);
  const auto highest = std::max_element(pv.begin() + 10, pv.end()) - pv.begin();
  EXPECT_EQ(highest, 45);
  EXPECT_NEAR(pv[45], 5.56, 0.005);

  int last_outside = 0;
  for (int k = 1; k <= 400; ++k)
    if (std::abs(pv[k] - 5.0) >= 0.01) last_outside = k;
  EXPECT_EQ(last_outside, 206);
  EXPECT_NEAR(pv[400], 5.0, 1e-3);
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
  for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(x1[k - 1], 0.2 * 25.0) << "cycle " << k;
  EXPECT_DOUBLE_EQ(x1[4], 0.2 * 25.0) << "cycle 5 still gets the initial fill";
  EXPECT_DOUBLE_EQ(x1[5], 0.2 * 50.0) << "the move of cycle 1 arrives in cycle 6";
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::CO], 60.0);
  EXPECT_EQ(variables.journal[4], "read CO");
}

TEST(DelaySteps, TruncatedAndAtLeastOne) {
  const std::pair<double, std::size_t> cases[] = {{5.0, 5},  {5.9, 5},          {0.4, 1},      {0.0, 1},
                                                  {-3.0, 1}, {std::nan(""), 1}, {1e300, 86400}};
  for (const auto& [tau, steps] : cases) EXPECT_EQ(delay_steps(tau), steps) << tau;
  SimulatedLoop loop;
  fill_delay_buffer(loop);
  EXPECT_EQ(loop.delay_buffer, std::deque<double>(5, 35.0));
}

TEST_F(CycleFixture, DerivativeFilterStartsFromTheLastFilteredValue) {
  cycle();  // PV 4.55, derivative off
  variables.values[LoopVariable::TD] = 5.0;
  cycle();
  // alpha = 1 / (1 + max(0, 5 / 5)) = 0.5, filtered from 5.0 towards the previous cycle's PV 4.55.
  EXPECT_DOUBLE_EQ(loop.prev_pv_filtered, 0.5 * 4.55 + 0.5 * 5.0);
  const double d_term = -2.5 * 5.0 * (loop.prev_pv_filtered - 5.0);
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 2.5 * 0.45 + 2.5 * 0.0225 + d_term);

  SimulatedLoop slow;
  fill_delay_buffer(slow);
  slow.Tf = 10.0;
  slow.pv = 4.0;
  variables.values[LoopVariable::TD] = 5.0;
  step(slow, variables, no_noise);
  EXPECT_DOUBLE_EQ(slow.prev_pv_filtered, 4.0 / 11.0 + 5.0 * 10.0 / 11.0);  // alpha = 1/11
}

TEST_F(CycleFixture, SetPointStepGivesNoDerivativeKick) {
  variables.values[LoopVariable::TD] = 5.0;
  variables.values[LoopVariable::SP] = 6.0;
  cycle();
  EXPECT_DOUBLE_EQ(loop.prev_pv_filtered, 5.0);
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 2.5 * 1.0 + 2.5 * (1.0 / 20.0));
}

TEST_F(CycleFixture, IntegralFreezesWithoutTiAndContinuesAfterwards) {
  cycle();
  cycle();
  const double held = loop.integral;
  variables.values[LoopVariable::TI] = 0.0;
  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, held);
  EXPECT_DOUBLE_EQ(loop.co, 35.0 + 2.5 * (5.0 - 4.19));  // no integral term at all
  variables.values[LoopVariable::TI] = 20.0;
  const double error = 5.0 - loop.pv;
  cycle();
  EXPECT_DOUBLE_EQ(loop.integral, held + error / 20.0);
}

TEST_F(CycleFixture, AccumulatorStopsAt500AndCoAt100) {
  loop.Ko = 0.0;  // the process never answers: the error lasts
  variables.values[LoopVariable::SP] = 10.0;
  variables.values[LoopVariable::TI] = 1.0;
  variables.values[LoopVariable::KP] = 1.0;
  for (int k = 0; k < 200; ++k) cycle();
  EXPECT_DOUBLE_EQ(loop.integral, 500.0);
  EXPECT_DOUBLE_EQ(loop.co, 100.0);
  EXPECT_DOUBLE_EQ(loop.valve_pos, 100.0);
}

TEST_F(CycleFixture, DeadbandAndMinimumValveMove) {
  loop.deadband = 0.45;
  loop.pv = 4.55;  // |error| equals the dead band
  cycle();
  EXPECT_DOUBLE_EQ(loop.co, 35.0);

  SimulatedLoop sticky;
  fill_delay_buffer(sticky);
  sticky.valve_min_move = 2.0;
  sticky.pv = 4.2;  // CO 35 + 2.5 * 0.8 + 2.5 * 0.04 = 37.1: a move of 2.1 passes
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

TEST_F(CycleFixture, NoiseIsAddedAndPvClipped) {
  std::vector<double> sigmas;
  step(loop, variables, [&](double sigma) {
    sigmas.push_back(sigma);
    return 100.0;
  });
  EXPECT_EQ(sigmas, std::vector<double>{0.05});
  EXPECT_DOUBLE_EQ(loop.pv, 11.0);
  step(loop, variables, [](double) { return -100.0; });
  EXPECT_DOUBLE_EQ(loop.pv, -1.0);
}

TEST_F(CycleFixture, AnErrorLeavesEarlierChangesAndSkipsTheRest) {
  variables.failing_write = LoopVariable::PV;
  EXPECT_THROW(cycle(), std::runtime_error);
  EXPECT_DOUBLE_EQ(loop.pv, 4.55);  // the process had advanced
  EXPECT_DOUBLE_EQ(variables.values[LoopVariable::CO], 35.0);
  EXPECT_EQ(variables.journal.back(), "write PV");

  FakeVariables poisoned;
  poisoned.values[LoopVariable::TI] = std::numeric_limits<double>::quiet_NaN();
  SimulatedLoop other;
  fill_delay_buffer(other);
  EXPECT_THROW(step(other, poisoned, no_noise), std::domain_error);
  EXPECT_EQ(other.integral, 0.0);
  EXPECT_EQ(poisoned.journal.back(), "read Ti");
}

}  // namespace
}  // namespace varnolo
