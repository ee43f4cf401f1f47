#pragma once

// The two chart widgets: the trend of one loop's PV, SP and CO (with the model's response over it and
// a draggable time range) and the comparison of two simulated closed-loop runs.

#include <QString>
#include <QWidget>

#include <span>
#include <utility>
#include <vector>

namespace varnolo {

inline constexpr const char* COLOR_PV = "#3678F5";
inline constexpr const char* COLOR_SP = "#F22738";
inline constexpr const char* COLOR_CO = "#44A754";
inline constexpr const char* COLOR_MODEL = "#EC8F4C";

// The draggable time range of a trend chart.
class TimeRegion;

class TrendChart : public QWidget {
 public:
  explicit TrendChart(QWidget* parent = nullptr);

  void add_point(double t, double pv, double sp, double co);
  void set_data(std::span<const double> t, std::span<const double> pv, std::span<const double> sp,
                std::span<const double> co);
  void set_model_curve(std::span<const double> t, std::span<const double> y);
  void hide_model_curve();
  void add_simulation_overlay(std::span<const double> t, std::span<const double> pv, std::span<const double> co,
                              const QString& label = QStringLiteral("Базовые"),
                              const QString& color_pv = QStringLiteral("#90C0FF"),
                              const QString& color_co = QStringLiteral("#A0D0A0"));
  void clear();
  // The time-range selector, made on the first call that finds stored points; null before that.
  TimeRegion* enable_region_selection();
  // The selector's bounds, lower first; else the span of the stored times; else (0, 100).
  std::pair<double, double> get_selected_range() const;

 private:
  void _update_curves();

  int _max_points = 3600;
  std::vector<double> _t_data, _pv_data, _sp_data, _co_data;
  TimeRegion* _region = nullptr;
};

class SimulationChart : public QWidget {
 public:
  explicit SimulationChart(QWidget* parent = nullptr);

  void plot_comparison(std::span<const double> t_base, std::span<const double> pv_base,
                       std::span<const double> co_base, std::span<const double> t_expert,
                       std::span<const double> pv_expert, std::span<const double> co_expert, double sp_value);
};

}  // namespace varnolo
