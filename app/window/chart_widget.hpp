#pragma once

// The two chart widgets: the trend of one loop's PV, SP and CO (with the model's response over it and
// a draggable time range) and the comparison of two simulated closed-loop runs.
//
// Both stack two plot areas in one QCustomPlot with linked time axes. Each plot area fits its axes to
// the curves it shows until the user pans or zooms it (a note inside it says so meanwhile); a
// double-click fits it again. A legend shows only while its plot area holds a curve with points.
// Curves hold every point they are given; long curves are drawn with the plot's per-pixel-column
// min/max sampling, so drawing costs about the same for an hour or a day of data and no peak is lost.

#include <QString>
#include <QWidget>

#include <qcustomplot.h>

#include <span>
#include <utility>
#include <vector>

namespace varnolo {

inline constexpr const char* COLOR_PV = "#3678F5";
inline constexpr const char* COLOR_SP = "#F22738";
inline constexpr const char* COLOR_CO = "#44A754";
inline constexpr const char* COLOR_MODEL = "#EC8F4C";

// The draggable time range of a trend chart: an interval of the time axis spanning the plot area's
// full height, moved as a whole by dragging inside it or resized by dragging either edge.
class TimeRegion : public QCPAbstractItem {
 public:
  TimeRegion(QCustomPlot* plot, QCPAxisRect* axis_rect, double lower, double upper);

  // The bounds, lower first (an edge dragged past the other swaps their roles).
  std::pair<double, double> bounds() const;
  void set_bounds(double lower, double upper);
  QBrush brush() const { return _brush; }

  double selectTest(const QPointF& pos, bool only_selectable, QVariant* details = nullptr) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void mousePressEvent(QMouseEvent* event, const QVariant& details) override;
  void mouseMoveEvent(QMouseEvent* event, const QPointF& start_pos) override;
  void mouseReleaseEvent(QMouseEvent* event, const QPointF& start_pos) override;

 private:
  enum class Drag { NONE, WHOLE, EDGE_A, EDGE_B };

  QCPItemPosition* const _edge_a;
  QCPItemPosition* const _edge_b;
  QBrush _brush;
  QPen _edge_pen;
  Drag _drag = Drag::NONE;
  double _drag_a = 0.0, _drag_b = 0.0;
};

// Two plot areas stacked in one column (titles above them), linked time axes, grids, legends inside
// the plot areas at offset (10, 10), and fitting to the curves until the user pans or zooms.
class StackedPlots : public QWidget {
 public:
  QCustomPlot* graphics() const { return _graphics; }
  QCPAxisRect* pv_plot() const { return _pv_plot; }
  QCPAxisRect* co_plot() const { return _co_plot; }
  QCPLegend* pv_legend() const { return _pv_legend; }
  // Null when the lower plot area has no legend.
  QCPLegend* co_legend() const { return _co_legend; }
  // Whether the time axes, and each plot area's value axis, still follow the curves.
  bool fits_time() const { return _fit_time; }
  bool fits_values(const QCPAxisRect* plot) const { return plot == _pv_plot ? _fit_pv : _fit_co; }
  // What a double-click on `plot` does: fit the time axes and that plot area's values again.
  void fit_again(const QCPAxisRect* plot);
  // The note shown inside `plot` while it does not follow its curves.
  QCPTextElement* held_note(const QCPAxisRect* plot) const { return plot == _pv_plot ? _pv_held : _co_held; }

 protected:
  struct Titles {
    QString pv_title, pv_label, co_title, co_label;
    bool co_legend = false;
  };
  StackedPlots(QWidget* parent, const Titles& titles);

  QCPGraph* _add_curve(QCPAxisRect* plot, const QString& name, const QPen& pen);
  // Fits the axes that follow the curves, shows or hides the legends and notes, and schedules one
  // repaint.
  void _redraw();

  QCustomPlot* _graphics = nullptr;
  QCPAxisRect* _pv_plot = nullptr;
  QCPAxisRect* _co_plot = nullptr;
  QCPLegend* _pv_legend = nullptr;
  QCPLegend* _co_legend = nullptr;

 private:
  void _fit();
  // Each legend while its plot area holds a visible curve with points; each held note while its plot
  // area does not follow the curves.
  void _show_legends_and_notes();
  // The user moved an axis whose fit flag is `fit`: it keeps its range from now on.
  void _hold(bool& fit);

  QCPTextElement* _pv_held = nullptr;
  QCPTextElement* _co_held = nullptr;
  bool _fit_time = true, _fit_pv = true, _fit_co = true;
  bool _fitting = false;
};

class TrendChart : public StackedPlots {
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
  // The time between two samples as they are taken (0, the default: not known). The lines break
  // where two consecutive samples lie more than 2.5 such periods apart; the stored series keep only
  // the real samples.
  void set_sample_period(double seconds);
  // The time-range selector, made on the first call that finds stored points; null before that.
  TimeRegion* enable_region_selection();
  // Removes the time-range selector, so that the next enable_region_selection places it anew.
  void remove_region_selection();
  // The selector's bounds, lower first; else the span of the stored times; else (0, 100).
  std::pair<double, double> get_selected_range() const;

  // The stored series (at most the last 3600 points after add_point; set_data keeps all it is given).
  const std::vector<double>& times() const { return _t_data; }
  const std::vector<double>& pv_values() const { return _pv_data; }
  const std::vector<double>& sp_values() const { return _sp_data; }
  const std::vector<double>& co_values() const { return _co_data; }
  QCPGraph* pv_curve() const { return _pv_curve; }
  QCPGraph* sp_curve() const { return _sp_curve; }
  QCPGraph* model_curve() const { return _model_curve; }
  QCPGraph* co_curve() const { return _co_curve; }
  TimeRegion* region() const { return _region; }

 private:
  void _update_curves();

  int _max_points = 3600;
  double _gap_after = 0.0;  // a longer step between samples breaks the lines; 0: never
  QCPGraph* _pv_curve = nullptr;
  QCPGraph* _sp_curve = nullptr;
  QCPGraph* _model_curve = nullptr;
  QCPGraph* _co_curve = nullptr;
  std::vector<double> _t_data, _pv_data, _sp_data, _co_data;
  TimeRegion* _region = nullptr;
};

class SimulationChart : public StackedPlots {
 public:
  explicit SimulationChart(QWidget* parent = nullptr);

  void plot_comparison(std::span<const double> t_base, std::span<const double> pv_base, std::span<const double> co_base,
                       std::span<const double> t_expert, std::span<const double> pv_expert,
                       std::span<const double> co_expert, double sp_value);
};

}  // namespace varnolo
