#include "app/opc/loop_cycle.hpp"

#include "app/core/random_normal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace varnolo {

namespace {

// The controller's output range, %.
constexpr double co_min = 0.0;
constexpr double co_max = 100.0;

double clip(double x, double low, double high) { return x < low ? low : (x > high ? high : x); }

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

double read_input(LoopVariables& variables, LoopVariable variable) {
  const double value = variables.read(variable);
  if (!std::isfinite(value))
    throw std::domain_error(fmt::format("{} holds {}, not a finite number", loop_variable_name(variable), value));
  return value;
}

void run_controller(SimulatedLoop& loop, double dt) {
  const double error = loop.sp - loop.pv;
  const double error_eff = std::abs(error) < loop.deadband ? 0.0 : (std::abs(error) - loop.deadband) * sign(error);
  const double p_term = loop.Kp * error_eff;

  // The derivative acts on filtered PV alone, so a set-point step gives no kick. While it is off the
  // filter follows PV, so that switching it on does not kick either.
  double d_term = 0.0;
  if (loop.Td > 0.0) {
    const double alpha = dt / (dt + std::max(loop.Tf, loop.Td / 5.0));
    const double pv_f = alpha * loop.pv + (1.0 - alpha) * loop.prev_pv_filtered;
    d_term = -loop.Kp * loop.Td * (pv_f - loop.prev_pv_filtered) / dt;
    loop.prev_pv_filtered = pv_f;
  } else {
    loop.prev_pv_filtered = loop.pv;
  }

  // The integral term grows by Kp x error, so a new Kp acts on the errors to come and leaves the term
  // as it is. It grows at most until CO reaches the limit that it pushes CO towards; while the output
  // sits there the term holds, so a reversal of the error brings CO off the limit at once. Without
  // Ti the term holds its value.
  if (loop.Ti > 0.0) {
    const double grown = loop.integral + loop.Kp * error_eff * dt / loop.Ti;
    const double rest = loop.load_offset + p_term + d_term;
    loop.integral = grown > loop.integral ? std::min(grown, std::max(loop.integral, co_max - rest))
                                          : std::max(grown, std::min(loop.integral, co_min - rest));
  }

  loop.co = clip(loop.load_offset + p_term + loop.integral + d_term, co_min, co_max);
}

void move_valve(SimulatedLoop& loop, double dt) {
  const double desired = clip(loop.co, loop.valve_lower, loop.valve_upper);
  const double max_move = loop.valve_speed * dt;
  const double diff = desired - loop.valve_pos;
  if (std::abs(diff) > loop.valve_min_move) loop.valve_pos += clip(diff, -max_move, max_move);
}

void advance_process(SimulatedLoop& loop, double obj_input, double dt) {
  if (loop.To1 > 0.0) {
    const double dx1 = (loop.Ko * obj_input - loop.x1) / loop.To1;
    loop.x1 += dx1 * dt;
  }
  if (loop.To2 > 0.0)
    loop.pv += (loop.x1 - loop.pv) / loop.To2 * dt;
  else
    loop.pv = loop.x1;
}

}  // namespace

std::string_view loop_variable_name(LoopVariable variable) {
  switch (variable) {
    case LoopVariable::PV:
      return "PV";
    case LoopVariable::SP:
      return "SP";
    case LoopVariable::CO:
      return "CO";
    case LoopVariable::KP:
      return "Kp";
    case LoopVariable::TI:
      return "Ti";
    case LoopVariable::TD:
      return "Td";
  }
  return "?";
}

std::size_t delay_steps(double tau) {
  // Bounded so that a wild delay cannot ask for an absurd buffer (a day of one-second cycles).
  constexpr double longest = 86400.0;
  const double whole = std::trunc(tau);
  if (!(whole >= 1.0)) return 1;
  return static_cast<std::size_t>(std::min(whole, longest));
}

void start_at_rest(SimulatedLoop& loop) {
  loop.delay_buffer.assign(delay_steps(loop.tau), loop.co);
  loop.x1 = loop.Ko * (loop.co - loop.load_magnitude);
}

void step(SimulatedLoop& loop, LoopVariables& variables, const NoiseSource& noise) {
  const double dt = cycle_dt;

  loop.sp = read_input(variables, LoopVariable::SP);
  loop.Kp = read_input(variables, LoopVariable::KP);
  loop.Ti = read_input(variables, LoopVariable::TI);
  loop.Td = read_input(variables, LoopVariable::TD);

  if (loop.mode == ControllerMode::MANUAL)
    loop.co = read_input(variables, LoopVariable::CO);
  else
    run_controller(loop, dt);

  move_valve(loop, dt);

  loop.delay_buffer.push_back(loop.valve_pos);
  const double u_delayed = loop.delay_buffer.front();
  loop.delay_buffer.pop_front();
  const double obj_input = u_delayed - loop.load_magnitude;

  advance_process(loop, obj_input, dt);
  loop.pv += noise(loop.noise);
  const double margin = std::abs(loop.pv_max - loop.pv_min) / 10.0;
  loop.pv = clip(loop.pv, loop.pv_min - margin, loop.pv_max + margin);

  variables.write(LoopVariable::PV, loop.pv);
  variables.write(LoopVariable::CO, loop.co);
}

void step(SimulatedLoop& loop, LoopVariables& variables) {
  step(loop, variables, [](double sigma) { return random_normal(sigma); });
}

}  // namespace varnolo
