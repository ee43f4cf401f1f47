#pragma once

// Small pieces shared by the tuning and simulation tabs.

#include <QString>

#include "app/core/models.hpp"

namespace varnolo {

// The law combo's text as a law: "ПИ" PI, "ПИД" PID, "П" P, any other text PI.
ControlLaw law_of_text(const QString& text);

// A number in fixed notation with `decimals` digits after the point (the project's number text).
QString fixed_qtext(double value, int decimals);

// Why a method's settings cannot be chosen for `law` (a Kp, Ti or Td that is not finite, or a Ti not
// above 0 for PI and PID), or an empty text when they can.
QString unusable_settings_reason(const PIDSettings& settings, ControlLaw law);

}  // namespace varnolo
