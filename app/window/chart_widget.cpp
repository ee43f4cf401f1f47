#include "app/window/chart_widget.hpp"

// Placeholder bodies: the plots arrive with the QCustomPlot implementation.

namespace varnolo {

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {}

void TrendChart::add_point(double t, double pv, double sp, double co) {
  _t_data.push_back(t);
  _pv_data.push_back(pv);
  _sp_data.push_back(sp);
  _co_data.push_back(co);
}

void TrendChart::set_data(std::span<const double> t, std::span<const double> pv, std::span<const double> sp,
                          std::span<const double> co) {
  _t_data.assign(t.begin(), t.end());
  _pv_data.assign(pv.begin(), pv.end());
  _sp_data.assign(sp.begin(), sp.end());
  _co_data.assign(co.begin(), co.end());
}

void TrendChart::set_model_curve(std::span<const double>, std::span<const double>) {}
void TrendChart::hide_model_curve() {}
void TrendChart::add_simulation_overlay(std::span<const double>, std::span<const double>, std::span<const double>,
                                        const QString&, const QString&, const QString&) {}

void TrendChart::clear() {
  _t_data.clear();
  _pv_data.clear();
  _sp_data.clear();
  _co_data.clear();
}

TimeRegion* TrendChart::enable_region_selection() { return _region; }

std::pair<double, double> TrendChart::get_selected_range() const {
  if (!_t_data.empty()) return {_t_data.front(), _t_data.back()};
  return {0.0, 100.0};
}

void TrendChart::_update_curves() {}

SimulationChart::SimulationChart(QWidget* parent) : QWidget(parent) {}

void SimulationChart::plot_comparison(std::span<const double>, std::span<const double>, std::span<const double>,
                                      std::span<const double>, std::span<const double>, std::span<const double>,
                                      double) {}

}  // namespace varnolo
