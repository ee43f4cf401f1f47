#pragma once

// Small pieces shared by the tuning and simulation tabs.

#include <QString>

class QTableWidget;

#include "app/core/models.hpp"

namespace varnolo {

// The law combo's text as a law: "ПИ" PI, "ПИД" PID, "П" P, any other text PI.
ControlLaw law_of_text(const QString& text);

// A number in fixed notation with `decimals` digits after the point (the project's number text).
QString fixed_qtext(double value, int decimals);

// Kp, Ti and Td as the simulation tab's "Кп/Ти/Тд:" row shows them: "{kp:.4f} / {ti:.2f} / {td:.3f}".
QString settings_qtext(double kp, double ti, double td);

// Gives `table` the height that shows `rows` rows under its header without a scroll bar.
void fit_rows(QTableWidget* table, int rows);

// Why a method's settings cannot be chosen for `law` (a Kp, Ti or Td that is not finite, or a Ti not
// above 0 for PI and PID), or an empty text when they can.
QString unusable_settings_reason(const PIDSettings& settings, ControlLaw law);

}  // namespace varnolo
