#pragma once

// The vocabulary every computation, archive file and window handler exchanges: the enumerations of
// the loop's kinds and the records of a process model, controller settings, scales, loop
// configuration, a recorded transient and its quality figures.

#include <fmt/format.h>

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnolo {

// ---------------------------------------------------------------------------------------------
// Enumerations

enum class ObjectType { SELF_REGULATING, INTEGRATING };
enum class ControlLaw { P, PI, PID };
enum class ControllerStructure { PID, PI_D, I_PD };
enum class TransientType { STEP_SP, STEP_CO_OPEN, PULSE_SP, PULSE_CO };
enum class TuningMethod { ZIEGLER_NICHOLS, COHEN_COON, LAMBDA, IMC, ITAE_LOAD, ITAE_SETPOINT, MIN_TIME };

template <class E>
struct EnumEntry {
  E member;
  std::string_view name;   // "STEP_SP"
  std::string_view value;  // "step_sp": what files store and labels show
};

// Per enumeration: its name and its members in declaration order.
template <class E>
struct EnumTraits;

template <>
struct EnumTraits<ObjectType> {
  static constexpr std::string_view type_name = "ObjectType";
  static constexpr std::array<EnumEntry<ObjectType>, 2> entries{{
      {ObjectType::SELF_REGULATING, "SELF_REGULATING", "self_regulating"},
      {ObjectType::INTEGRATING, "INTEGRATING", "integrating"},
  }};
};

template <>
struct EnumTraits<ControlLaw> {
  static constexpr std::string_view type_name = "ControlLaw";
  static constexpr std::array<EnumEntry<ControlLaw>, 3> entries{{
      {ControlLaw::P, "P", "P"},
      {ControlLaw::PI, "PI", "PI"},
      {ControlLaw::PID, "PID", "PID"},
  }};
};

template <>
struct EnumTraits<ControllerStructure> {
  static constexpr std::string_view type_name = "ControllerStructure";
  static constexpr std::array<EnumEntry<ControllerStructure>, 3> entries{{
      {ControllerStructure::PID, "PID", "PID"},
      {ControllerStructure::PI_D, "PI_D", "PI-D"},
      {ControllerStructure::I_PD, "I_PD", "I-PD"},
  }};
};

template <>
struct EnumTraits<TransientType> {
  static constexpr std::string_view type_name = "TransientType";
  static constexpr std::array<EnumEntry<TransientType>, 4> entries{{
      {TransientType::STEP_SP, "STEP_SP", "step_sp"},
      {TransientType::STEP_CO_OPEN, "STEP_CO_OPEN", "step_co_open"},
      {TransientType::PULSE_SP, "PULSE_SP", "pulse_sp"},
      {TransientType::PULSE_CO, "PULSE_CO", "pulse_co"},
  }};
};

template <>
struct EnumTraits<TuningMethod> {
  static constexpr std::string_view type_name = "TuningMethod";
  static constexpr std::array<EnumEntry<TuningMethod>, 7> entries{{
      {TuningMethod::ZIEGLER_NICHOLS, "ZIEGLER_NICHOLS", "Ziegler-Nichols"},
      {TuningMethod::COHEN_COON, "COHEN_COON", "Cohen-Coon"},
      {TuningMethod::LAMBDA, "LAMBDA", "Lambda"},
      {TuningMethod::IMC, "IMC", "IMC"},
      {TuningMethod::ITAE_LOAD, "ITAE_LOAD", "ITAE (нагрузка)"},
      {TuningMethod::ITAE_SETPOINT, "ITAE_SETPOINT", "ITAE (задание)"},
      {TuningMethod::MIN_TIME, "MIN_TIME", "Мин. время регулирования"},
  }};
};

template <class E>
concept LoopEnum = requires {
  EnumTraits<E>::entries;
};

template <LoopEnum E>
constexpr const EnumEntry<E>& enum_entry(E member) {
  return EnumTraits<E>::entries[static_cast<std::size_t>(member)];
}

// The members in declaration order.
template <LoopEnum E>
constexpr auto enum_members() {
  std::array<E, EnumTraits<E>::entries.size()> members{};
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = EnumTraits<E>::entries[i].member;
  return members;
}

// The member's text value ("step_sp", "ITAE (задание)").
template <LoopEnum E>
constexpr std::string_view enum_value(E member) {
  return enum_entry(member).value;
}

// The member's name ("STEP_SP").
template <LoopEnum E>
constexpr std::string_view enum_name(E member) {
  return enum_entry(member).name;
}

// The member as messages write it: "TransientType.STEP_SP".
template <LoopEnum E>
std::string enum_text(E member) {
  return std::string(EnumTraits<E>::type_name) + "." + std::string(enum_name(member));
}

// The member whose text value is exactly `value`; std::invalid_argument when none is.
template <LoopEnum E>
E enum_from_value(std::string_view value) {
  for (const auto& entry : EnumTraits<E>::entries)
    if (entry.value == value) return entry.member;
  throw std::invalid_argument("'" + std::string(value) + "' is not a valid " + std::string(EnumTraits<E>::type_name));
}

// ---------------------------------------------------------------------------------------------
// Records

// Identified process model: first order plus dead time, or second order when |T2| >= 1e-6.
struct ProcessModel {
  ObjectType object_type = ObjectType::SELF_REGULATING;
  double K = 1.0;    // gain; per second for an integrating process
  double T1 = 10.0;  // s
  double T2 = 0.0;   // s
  double tau = 1.0;  // dead time, s
  bool reverse = false;

  // The controller's action switch SWPN: "ON (Reverse)" or "OFF (Direct)".
  std::string action_swpn() const { return reverse ? "ON (Reverse)" : "OFF (Direct)"; }
  bool is_fopdt() const;

  // Response to an input step of `delta_u` made at time 0, as the deviation of PV from rest.
  std::vector<double> step_response(std::span<const double> t, double delta_u = 1.0) const;
  // Response to the input trajectory `u` (deviation from its start) on the uniform grid whose step
  // is t[1] - t[0]. Only T1 of a second-order model enters.
  std::vector<double> simulate_response(std::span<const double> t, std::span<const double> u) const;
  // The same two responses written into `out` (t.size() elements) without allocating, for cost
  // functions evaluated thousands of times.
  void step_response(std::span<const double> t, double delta_u, std::span<double> out) const;
  void simulate_response(std::span<const double> t, std::span<const double> u, std::span<double> out) const;

  bool operator==(const ProcessModel&) const = default;
};

// Controller settings; PB = 100 / Kp in percent, as the controllers show it.
struct PIDSettings {
  double Kp = 1.0;
  double Ti = 10.0;  // s
  double Td = 0.0;   // s
  double Tf = 0.0;   // s
  double deadband = 0.0;
  double Kd = 10.0;

  double PB() const;
  // The settings under the controller's short labels: PB, Кп, Ти, Тд, Тф, ЗН.
  std::vector<std::pair<std::string, double>> as_dict() const;

  bool operator==(const PIDSettings&) const = default;
};

// PV and CO scales; identification and tuning work in percent of scale.
struct Scales {
  double pv_min = 0.0;
  double pv_max = 100.0;
  std::string pv_unit = "%";
  double co_min = 0.0;
  double co_max = 100.0;
  std::string co_unit = "%";
  bool normalized = true;

  double pv_span() const { return pv_max - pv_min; }
  double co_span() const { return co_max - co_min; }

  double normalize_pv(double value) const;
  std::vector<double> normalize_pv(std::span<const double> values) const;
  double denormalize_pv(double percent) const;
  std::vector<double> denormalize_pv(std::span<const double> percents) const;
  double normalize_co(double value) const;
  std::vector<double> normalize_co(std::span<const double> values) const;
  double denormalize_co(double percent) const;
  std::vector<double> denormalize_co(std::span<const double> percents) const;

  bool operator==(const Scales&) const = default;
};

struct LoopConfig {
  std::string name;
  std::string description;
  std::string opc_server_url = "opc.tcp://127.0.0.1:4840/";
  std::string pv_tag;
  std::string sp_tag;
  std::string co_tag;
  double cycle_time = 1.0;  // s
  ControlLaw control_law = ControlLaw::PI;
  ControllerStructure structure = ControllerStructure::PID;
  Scales scales;

  bool operator==(const LoopConfig&) const = default;
};

// One recorded transient: four arrays of equal length, one sample per index.
struct TransientData {
  std::vector<double> time;  // s
  std::vector<double> pv;
  std::vector<double> sp;
  std::vector<double> co;  // percent
  TransientType transient_type = TransientType::STEP_SP;

  bool operator==(const TransientData&) const = default;
};

// Quality figures of one transient.
struct TransientMetrics {
  double settling_time = 0.0;   // s
  double overshoot = 0.0;       // fraction of the set point
  double peak_deviation = 0.0;  // PV units
  double co_travel = 0.0;       // percent
  int co_reversals = 0;
  double iae = 0.0;
  double ise = 0.0;

  bool operator==(const TransientMetrics&) const = default;
};

}  // namespace varnolo

// Enumeration members in log lines read as "TransientType.STEP_SP".
template <varnolo::LoopEnum E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(E member, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(varnolo::enum_text(member), ctx);
  }
};
