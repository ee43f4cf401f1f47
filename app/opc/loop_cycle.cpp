#include "app/opc/loop_cycle.hpp"

#include "app/core/number_text.hpp"
#include "app/core/random_normal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace varnolo {

namespace {

// The controller's output range, %.
constexpr double co_min = co_write_range.lower;
constexpr double co_max = co_write_range.upper;

double clip(double x, double low, double high) { return x < low ? low : (x > high ? high : x); }

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

double read_input(LoopVariables& variables, LoopVariable variable) {
  const double value = variables.read(variable);
  if (!std::isfinite(value))
    throw std::domain_error(fmt::format("{} holds {}, not a finite number", loop_variable_name(variable), value));
  return value;
}

// Throws std::domain_error, naming the inputs, when the cycle left a value of `loop` that is not a
// finite number.
void check_finite(const SimulatedLoop& loop) {
  const std::pair<const char*, double> values[] = {{"PV", loop.pv},
                                                   {"CO", loop.co},
                                                   {"the valve position", loop.valve_pos},
                                                   {"the integral term", loop.integral},
                                                   {"the filtered PV", loop.prev_pv_filtered},
                                                   {"the first lag", loop.x1}};
  for (const auto& [name, value] : values)
    if (!std::isfinite(value))
      throw std::domain_error(fmt::format("SP {}, Kp {}, Ti {}, Td {} give {} {}; the cycle is skipped",
                                          number_text(loop.sp), number_text(loop.Kp), number_text(loop.Ti),
                                          number_text(loop.Td), name, number_text(value)));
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
  // as it is (the proportional term, Kp x error, moves at once by the change of Kp times the error that
  // stands). The integral term grows at most until CO reaches the limit that it pushes CO towards;
  // while the output sits there the term holds, so a reversal of the error brings CO off the limit at
  // once. Without Ti the term holds its value.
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

bool loop_accepts(LoopVariable variable, double value) {
  const auto within = [value](WriteRange range) { return value >= range.lower && value <= range.upper; };
  switch (variable) {
    case LoopVariable::SP:
      return within(sp_write_range);
    case LoopVariable::CO:
      return within(co_write_range);
    case LoopVariable::KP:
      return within(kp_write_range);
    case LoopVariable::TI:
      return value <= 0.0 || within(ti_write_range);
    case LoopVariable::TD:
      return within(td_write_range);
    case LoopVariable::PV:
      return false;
  }
  return false;
}

void step(SimulatedLoop& loop, LoopVariables& variables, const NoiseSource& noise) {
  const double dt = cycle_dt;

  loop.sp = read_input(variables, LoopVariable::SP);
  loop.Kp = read_input(variables, LoopVariable::KP);
  loop.Ti = read_input(variables, LoopVariable::TI);
  loop.Td = read_input(variables, LoopVariable::TD);

  // The cycle works on a copy, taken over only when every value of it is a number.
  SimulatedLoop next = loop;
  if (next.mode == ControllerMode::MANUAL)
    next.co = read_input(variables, LoopVariable::CO);
  else
    run_controller(next, dt);

  move_valve(next, dt);

  next.delay_buffer.push_back(next.valve_pos);
  const double u_delayed = next.delay_buffer.front();
  next.delay_buffer.pop_front();
  const double obj_input = u_delayed - next.load_magnitude;

  advance_process(next, obj_input, dt);
  next.pv += noise(next.noise);
  const double margin = std::abs(next.pv_max - next.pv_min) / 10.0;
  next.pv = clip(next.pv, next.pv_min - margin, next.pv_max + margin);

  check_finite(next);
  loop = std::move(next);

  variables.write(LoopVariable::PV, loop.pv);
  variables.write(LoopVariable::CO, loop.co);
}

void step(SimulatedLoop& loop, LoopVariables& variables) {
  step(loop, variables, [](double sigma) { return random_normal(sigma); });
}

}  // namespace varnolo
