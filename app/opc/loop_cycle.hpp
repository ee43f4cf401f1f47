#pragma once

// The simulated control loop of the built-in OPC UA server: its parameters and state, and one cycle
// of it (controller, valve, transport delay, a process of two lags, measurement noise). The cycle is
// plain computation; the server supplies the variables that it reads and writes.

#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>

namespace varnolo {

// The six variables that the simulated loop publishes, under these browse names.
enum class LoopVariable { PV, SP, CO, KP, TI, TD };

// "PV", "SP", "CO", "Kp", "Ti", "Td".
std::string_view loop_variable_name(LoopVariable variable);

enum class ControllerMode { AUTO, MANUAL };

// The fixed step of the cycle, s.
inline constexpr double cycle_dt = 1.0;

// Parameters and state of the simulated loop. PV and SP are in percent of the loop's range, as a
// control system's controller sees them, so Kp is dimensionless (% of CO per % of PV); CO, the valve
// and the load are in percent; times are in seconds.
struct SimulatedLoop {
  double Ko = 2.0;                // process gain, % of PV per % of CO
  double To1 = 10.0;              // first lag, s
  double To2 = 10.0;              // second lag, s
  double tau = 5.0;               // transport delay, s; sizes the delay buffer
  double noise = 0.5;             // standard deviation of the measurement noise, %
  double Kp = 0.25;               // controller gain, % of CO per % of PV
  double Ti = 20.0;               // integral time, s
  double Td = 0.0;                // derivative time, s
  double deadband = 0.0;          // dead band on the control error, %
  double Tf = 0.0;                // floor of the derivative filter's time constant, s
  double valve_speed = 100.0;     // largest valve travel, % per s
  double valve_hysteresis = 0.0;  // held with the valve's parameters; the cycle does not apply it
  double valve_min_move = 0.0;    // the valve moves only for a larger difference, %
  double valve_lower = 0.0;       // valve limits, %
  double valve_upper = 100.0;
  double pv_min = 0.0;  // PV is held within a tenth of the range beyond either end: -10 .. 110
  double pv_max = 100.0;
  double load_magnitude = 10.0;  // load subtracted from the delayed valve position, %
  double load_offset = 35.0;     // controller output bias, %
  double pv = 50.0;
  double sp = 50.0;
  double co = 35.0;
  double valve_pos = 35.0;

  ControllerMode mode = ControllerMode::AUTO;
  // The integral term itself, in % of CO: the sum of Kp x error x dt / Ti. A change of Kp, Ti or Td
  // leaves it as it is, so this part of the output does not jump (the proportional term does: it
  // moves at once by the change of Kp times a standing error); it does not grow while CO sits at a
  // limit that the error pushes it against.
  double integral = 0.0;
  double prev_pv_filtered = 50.0;   // PV filtered for the derivative; follows PV while Td is 0
  double x1 = 50.0;                 // output of the first lag: Ko x (CO - load) at rest
  std::deque<double> delay_buffer;  // valve positions on their way to the process
};

// Entries of the delay line for a transport delay `tau`: tau truncated toward zero, at least 1.
std::size_t delay_steps(double tau);

// Puts the process at rest for the current CO and load, as the loop is started: the delay line holds
// `delay_steps(loop.tau)` copies of CO and the first lag Ko x (CO - load), the value that this input
// holds it at. PV, SP and CO keep their values; with PV at that same value (as the defaults have it:
// 2 x (35 - 10) = 50) the loop starts in balance and, without noise, stays where it is.
void start_at_rest(SimulatedLoop& loop);

// Where one cycle reads its inputs and writes its outputs (the server's own variables).
class LoopVariables {
 public:
  virtual ~LoopVariables() = default;
  virtual double read(LoopVariable variable) = 0;
  virtual void write(LoopVariable variable, double value) = 0;
};

// A normally distributed sample of mean 0 and the given standard deviation.
using NoiseSource = std::function<double(double sigma)>;

// The values that the loop takes from a client for one of its inputs, both ends included; the
// window's write fields offer the same.
struct WriteRange {
  double lower, upper;
};
inline constexpr WriteRange sp_write_range{-1000.0, 1000.0};  // %
inline constexpr WriteRange co_write_range{0.0, 100.0};       // %, also the controller's output limits
inline constexpr WriteRange kp_write_range{-1000.0, 1000.0};
inline constexpr WriteRange ti_write_range{0.01, 100000.0};  // s; 0 or less is taken too: no integral term
inline constexpr WriteRange td_write_range{0.0, 10000.0};    // s

// Whether the loop can run on `value` written by a client to `variable`: SP, CO, Kp and Td within
// their write ranges, Ti within its range or at most 0 (no integral term). PV is the loop's own and
// takes no client's value.
bool loop_accepts(LoopVariable variable, double value);

// One cycle of `cycle_dt`: reads SP, Kp, Ti and Td (and CO in manual mode), computes the controller
// output, moves the valve, passes the delayed valve position less the load through the process, adds
// noise and writes PV, then CO. An input that is not a finite number is an error, and so is a cycle
// that would leave PV, CO or the state behind them not a finite number: such a cycle changes nothing
// but the inputs it read and writes nothing. An error in writing leaves the loop advanced.
void step(SimulatedLoop& loop, LoopVariables& variables, const NoiseSource& noise);

// The same, with noise from the program's generator.
void step(SimulatedLoop& loop, LoopVariables& variables);

}  // namespace varnolo
