#include "app/window/chart_widget.hpp"

#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>

#include "app/window/slot_guard.hpp"

namespace varnolo {
namespace {

// Grid lines take the foreground colour (black) at opacity 0.3.
const QColor kGridColor(0, 0, 0, 77);
// The hidden model curve stays in the legend, greyed, so the legend keeps the order of the curves.
const QColor kHiddenLegendText(160, 160, 160);
// How near an edge of the time range (pixels) a press grabs that edge rather than the whole range.
constexpr double kEdgeGrab = 5.0;

// Whether the step from sample i - 1 to sample i is longer than `gap_after` (never when it is 0).
bool is_gap(std::span<const double> t, std::size_t i, double gap_after) {
  return gap_after > 0.0 && t[i] - t[i - 1] > gap_after;
}

// The point that breaks a line between two samples: the plot draws no line through a NaN value.
QCPGraphData gap_point(double before, double after) {
  return QCPGraphData((before + after) / 2.0, std::numeric_limits<double>::quiet_NaN());
}

// Whether sample i lies inside a run of equal values: a straight line is drawn through it either way.
bool inside_run(std::span<const double> t, std::span<const double> y, std::size_t i, std::size_t n, double gap_after) {
  return i > 0 && i + 1 < n && y[i] == y[i - 1] && y[i] == y[i + 1] && !is_gap(t, i, gap_after) &&
         !is_gap(t, i + 1, gap_after);
}

// What set_curve_data would make of a series whose times increase strictly, after one point was
// appended to it (and `dropped` points taken from its front), reached by changing the curve's points
// in place: the new point is added (after a break when it comes late), the old last point goes when
// it now lies inside a run, the dropped points (and breaks) go, and the new first point is put back
// should it have lain inside a run. False, with the curve untouched, when the curve does not hold
// what the series held before.
bool append_curve_point(QCPGraph* curve, std::span<const double> t, std::span<const double> y, std::size_t dropped,
                        double gap_after) {
  const std::size_t n = std::min(t.size(), y.size());
  QCPDataContainer<QCPGraphData>& points = *curve->data();
  if (n < 3 || points.isEmpty() || (points.constEnd() - 1)->key != t[n - 2]) return false;
  if (inside_run(t, y, n - 2, n, gap_after)) points.remove(t[n - 2]);
  if (is_gap(t, n - 1, gap_after)) points.add(gap_point(t[n - 2], t[n - 1]));
  points.add(QCPGraphData(t[n - 1], y[n - 1]));
  if (dropped > 0) {
    points.removeBefore(t.front());
    if (points.constBegin()->key != t.front()) points.add(QCPGraphData(t.front(), y.front()));
  }
  return true;
}

void set_curve_data(QCPGraph* curve, std::span<const double> t, std::span<const double> y, double gap_after = 0.0) {
  const std::size_t n = std::min(t.size(), y.size());
  QVector<QCPGraphData> points;
  points.reserve(static_cast<qsizetype>(n));
  // Inside a run of equal values a straight line is drawn either way: keep only each run's first and
  // last point (a set point that holds for an hour is two points, not 3600). Nothing visible is lost.
  // Where samples lie too far apart the line breaks, so that an outage is not drawn as data.
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && is_gap(t, i, gap_after)) points.append(gap_point(t[i - 1], t[i]));
    if (!inside_run(t, y, i, n, gap_after)) points.append(QCPGraphData(t[i], y[i]));
  }
  // The plot searches its data by time: sort a copy for drawing should a caller ever pass disordered
  // times (the stored series stay as given).
  curve->data()->set(points, std::is_sorted(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)));
}

void style_axis(QCPAxis* axis, const QString& label) {
  axis->setBasePen(QPen(Qt::black));
  axis->setTickPen(QPen(Qt::black));
  axis->setSubTickPen(QPen(Qt::black));
  axis->setTickLabelColor(Qt::black);
  axis->setLabelColor(Qt::black);
  axis->setLabel(label);
  axis->grid()->setVisible(true);
  axis->grid()->setPen(QPen(kGridColor, 1, Qt::SolidLine));
  axis->grid()->setZeroLinePen(QPen(kGridColor, 1, Qt::SolidLine));
  axis->grid()->setSubGridVisible(false);
}

void style_legend(QCPLegend* legend) {
  legend->setVisible(false);  // until its plot area holds a curve
  // Translucent, so that a curve under the legend stays visible.
  legend->setBrush(QColor(255, 255, 255, 150));
  legend->setBorderPen(QPen(QColor(0, 0, 0, 77)));
  legend->setTextColor(Qt::black);
}

// The two values, smaller first (by value: std::minmax would return references to temporaries).
std::pair<double, double> sorted(double a, double b) { return a <= b ? std::pair(a, b) : std::pair(b, a); }

// A range that shows `range`, opened up where it is a single value.
QCPRange widened(QCPRange range, double pad_fraction) {
  if (range.size() <= 0.0) {
    const double half = range.lower == 0.0 ? 0.5 : std::abs(range.lower) * 0.05;
    return {range.lower - half, range.upper + half};
  }
  const double pad = range.size() * pad_fraction;
  return {range.lower - pad, range.upper + pad};
}

// A small boxed text inside a plot area.
class BoxedNote : public QCPTextElement {
 public:
  BoxedNote(QCustomPlot* plot, const QString& text) : QCPTextElement(plot, text, QFont(plot->font().family(), 8)) {
    setTextColor(QColor(90, 90, 90));
    setMargins(QMargins(6, 3, 6, 3));
    setLayer(QStringLiteral("legend"));
    setVisible(false);
  }

 protected:
  void draw(QCPPainter* painter) override {
    painter->setPen(QPen(QColor(0, 0, 0, 77)));
    painter->setBrush(QColor(255, 248, 225, 150));  // translucent: a curve under it stays visible
    painter->drawRect(QRectF(mOuterRect).adjusted(0.5, 0.5, -0.5, -0.5));
    QCPTextElement::draw(painter);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TimeRegion

TimeRegion::TimeRegion(QCustomPlot* plot, QCPAxisRect* axis_rect, double lower, double upper)
    : QCPAbstractItem(plot),
      _edge_a(createPosition(QStringLiteral("lower"))),
      _edge_b(createPosition(QStringLiteral("upper"))),
      _brush(QColor(100, 180, 255, 40)),
      _edge_pen(QColor(100, 180, 255, 200), 1) {
  setClipAxisRect(axis_rect);
  for (QCPItemPosition* edge : {_edge_a, _edge_b}) {
    edge->setAxes(axis_rect->axis(QCPAxis::atBottom), axis_rect->axis(QCPAxis::atLeft));
    edge->setAxisRect(axis_rect);
    edge->setTypeX(QCPItemPosition::ptPlotCoords);
    edge->setTypeY(QCPItemPosition::ptAxisRectRatio);
  }
  set_bounds(lower, upper);
}

std::pair<double, double> TimeRegion::bounds() const { return sorted(_edge_a->coords().x(), _edge_b->coords().x()); }

void TimeRegion::set_bounds(double lower, double upper) {
  _edge_a->setCoords(lower, 0.0);
  _edge_b->setCoords(upper, 1.0);
}

double TimeRegion::selectTest(const QPointF& pos, bool only_selectable, QVariant*) const {
  if (only_selectable && !mSelectable) return -1;
  const QRect area = clipRect();
  if (pos.y() < area.top() || pos.y() > area.bottom()) return -1;
  const auto [a, b] = sorted(_edge_a->pixelPosition().x(), _edge_b->pixelPosition().x());
  if (pos.x() >= a && pos.x() <= b) return 0.0;
  const double gap = pos.x() < a ? a - pos.x() : pos.x() - b;
  return gap <= kEdgeGrab ? gap : -1;
}

void TimeRegion::draw(QCPPainter* painter) {
  const QRect area = clipRect();
  const auto [a, b] = sorted(_edge_a->pixelPosition().x(), _edge_b->pixelPosition().x());
  if (b < area.left() - 1 || a > area.right() + 1) return;
  painter->setPen(Qt::NoPen);
  painter->setBrush(_brush);
  painter->drawRect(QRectF(QPointF(a, area.top()), QPointF(b, area.bottom())));
  painter->setPen(_edge_pen);
  painter->drawLine(QLineF(a, area.top(), a, area.bottom()));
  painter->drawLine(QLineF(b, area.top(), b, area.bottom()));
}

void TimeRegion::mousePressEvent(QMouseEvent* event, const QVariant&) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const double x = event->position().x();
  const double da = std::abs(x - _edge_a->pixelPosition().x());
  const double db = std::abs(x - _edge_b->pixelPosition().x());
  if (std::min(da, db) <= kEdgeGrab)
    _drag = da <= db ? Drag::EDGE_A : Drag::EDGE_B;
  else
    _drag = Drag::WHOLE;
  _drag_a = _edge_a->coords().x();
  _drag_b = _edge_b->coords().x();
  mParentPlot->setCursor(_drag == Drag::WHOLE ? Qt::ClosedHandCursor : Qt::SizeHorCursor);
  event->accept();
}

void TimeRegion::mouseMoveEvent(QMouseEvent* event, const QPointF& start_pos) {
  if (_drag == Drag::NONE) return;
  const QCPAxis* time_axis = _edge_a->keyAxis();
  const double shift = time_axis->pixelToCoord(event->position().x()) - time_axis->pixelToCoord(start_pos.x());
  const double a = _drag == Drag::EDGE_B ? _drag_a : _drag_a + shift;
  const double b = _drag == Drag::EDGE_A ? _drag_b : _drag_b + shift;
  _edge_a->setCoords(a, 0.0);
  _edge_b->setCoords(b, 1.0);
  mParentPlot->replot(QCustomPlot::rpQueuedReplot);
}

void TimeRegion::mouseReleaseEvent(QMouseEvent*, const QPointF&) {
  _drag = Drag::NONE;
  mParentPlot->unsetCursor();
}

// ---------------------------------------------------------------------------------------------------
// StackedPlots

StackedPlots::StackedPlots(QWidget* parent, const Titles& titles) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  _graphics = new QCustomPlot(this);
  layout->addWidget(_graphics);
  // The look every chart shares: antialiased drawing, white background, black axes and texts.
  _graphics->setAntialiasedElements(QCP::aePlottables | QCP::aeItems | QCP::aeLegendItems | QCP::aeFills);
  // Wide antialiased curves are stroked as plain polylines: the joins of the fine stroker cost a
  // hundred times more on noisy data and make no visible difference at two pixels.
  _graphics->setPlottingHint(QCP::phFastPolylines, true);
  _graphics->setBackground(Qt::white);
  _graphics->setAutoAddPlottableToLegend(false);
  _graphics->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  _graphics->setNoAntialiasingOnDrag(true);  // panning a day of data stays fluid

  // Rows: title, upper plot area, title, lower plot area. The default plot area becomes the upper one.
  QCPLayoutGrid* rows = _graphics->plotLayout();
  _pv_plot = _graphics->axisRect();
  _pv_legend = _graphics->legend;
  _co_plot = new QCPAxisRect(_graphics);
  rows->insertRow(0);
  rows->addElement(2, 0, _co_plot);
  rows->insertRow(2);
  const QFont title_font(font().family(), 10, QFont::Bold);
  for (const auto& [row, text] : {std::pair{0, titles.pv_title}, std::pair{2, titles.co_title}}) {
    auto* title = new QCPTextElement(_graphics, text, title_font);
    title->setTextColor(Qt::black);
    rows->addElement(row, 0, title);
  }
  rows->setRowStretchFactors({0.01, 1.0, 0.01, 1.0});
  rows->setRowSpacing(0);

  auto* margins = new QCPMarginGroup(_graphics);
  for (QCPAxisRect* plot : {_pv_plot, _co_plot}) {
    plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    style_axis(plot->axis(QCPAxis::atBottom), QString());
    style_axis(plot->axis(QCPAxis::atLeft), plot == _pv_plot ? titles.pv_label : titles.co_label);
    plot->axis(QCPAxis::atTop)->grid()->setVisible(false);
    plot->axis(QCPAxis::atRight)->grid()->setVisible(false);
    plot->insetLayout()->setMargins(QMargins(10, 10, 10, 10));
  }
  // Like the default plot area, the new one lies under the grid, curves and any time range.
  _co_plot->setLayer(QStringLiteral("background"));
  for (QCPAxis* axis : _co_plot->axes()) axis->grid()->setLayer(QStringLiteral("grid"));

  _pv_plot->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
  style_legend(_pv_legend);
  if (titles.co_legend) {
    _co_legend = new QCPLegend;
    _co_plot->insetLayout()->addElement(_co_legend, Qt::AlignTop | Qt::AlignLeft);
    _co_legend->setLayer(QStringLiteral("legend"));
    style_legend(_co_legend);
  }
  // Inside each plot area, at the top right: the note that it no longer follows its curves.
  for (auto [plot, note] : {std::pair{_pv_plot, &_pv_held}, std::pair{_co_plot, &_co_held}}) {
    *note = new BoxedNote(_graphics, QStringLiteral("Масштаб зафиксирован: двойной щелчок — по данным"));
    plot->insetLayout()->addElement(*note, Qt::AlignTop | Qt::AlignRight);
  }

  // Linked time axes: a range set on either goes to the other. A range that the charts did not set
  // themselves comes from the user, and from then on that axis keeps it.
  QCPAxis* pv_time = _pv_plot->axis(QCPAxis::atBottom);
  QCPAxis* co_time = _co_plot->axis(QCPAxis::atBottom);
  const auto range_changed = qOverload<const QCPRange&>(&QCPAxis::rangeChanged);
  connect(pv_time, range_changed, this, [this, co_time](const QCPRange& range) {
    if (!_fitting) _hold(_fit_time);
    if (co_time->range() != range) co_time->setRange(range);
  });
  connect(co_time, range_changed, this, [this, pv_time](const QCPRange& range) {
    if (!_fitting) _hold(_fit_time);
    if (pv_time->range() != range) pv_time->setRange(range);
  });
  connect(_pv_plot->axis(QCPAxis::atLeft), range_changed, this, [this] {
    if (!_fitting) _hold(_fit_pv);
  });
  connect(_co_plot->axis(QCPAxis::atLeft), range_changed, this, [this] {
    if (!_fitting) _hold(_fit_co);
  });
  connect(_graphics, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent* event) {
    run_guarded("chart_double_click", [&] { fit_again(_graphics->axisRectAt(event->position())); });
  });
}

QCPGraph* StackedPlots::_add_curve(QCPAxisRect* plot, const QString& name, const QPen& pen) {
  QCPGraph* curve = _graphics->addGraph(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
  curve->setName(name);
  curve->setPen(pen);
  curve->setLineStyle(QCPGraph::lsLine);
  curve->setScatterStyle(QCPScatterStyle::ssNone);
  // Per pixel column the plot draws only the extremes of the points that fall into it.
  curve->setAdaptiveSampling(true);
  QCPLegend* legend = plot == _pv_plot ? _pv_legend : _co_legend;
  if (legend) curve->addToLegend(legend);
  return curve;
}

void StackedPlots::fit_again(const QCPAxisRect* plot) {
  _fit_time = true;
  if (plot == nullptr || plot == _pv_plot) _fit_pv = true;
  if (plot == nullptr || plot == _co_plot) _fit_co = true;
  _redraw();
}

void StackedPlots::_redraw() {
  _fit();
  _show_legends_and_notes();
  _graphics->replot(QCustomPlot::rpQueuedReplot);
}

void StackedPlots::_hold(bool& fit) {
  if (!fit) return;
  fit = false;
  _show_legends_and_notes();
}

void StackedPlots::_show_legends_and_notes() {
  for (auto [plot, legend] : {std::pair{_pv_plot, _pv_legend}, std::pair{_co_plot, _co_legend}}) {
    if (legend) {
      const QList<QCPGraph*> curves = plot->graphs();
      legend->setVisible(std::any_of(curves.begin(), curves.end(),
                                     [](const QCPGraph* curve) { return curve->visible() && curve->dataCount() > 0; }));
    }
    held_note(plot)->setVisible(!_fit_time || !fits_values(plot));
  }
}

void StackedPlots::_fit() {
  const QScopedValueRollback fitting(_fitting, true);
  const auto visible_curves = [](const QCPAxisRect* plot) {
    QList<QCPGraph*> curves = plot->graphs();
    curves.removeIf([](const QCPGraph* curve) { return !curve->visible() || curve->dataCount() == 0; });
    return curves;
  };
  // The union of what `range_of` reports for the visible curves of `plots`; nothing when none reports.
  const auto span_of = [&](std::initializer_list<const QCPAxisRect*> plots, auto range_of) {
    std::optional<QCPRange> span;
    for (const QCPAxisRect* plot : plots) {
      for (const QCPGraph* curve : visible_curves(plot)) {
        bool found = false;
        const QCPRange range = range_of(curve, found);
        if (!found) continue;
        if (span)
          span->expand(range);
        else
          span = range;
      }
    }
    return span;
  };
  const auto keys_of = [](const QCPGraph* curve, bool& found) { return curve->getKeyRange(found); };
  const auto values_of = [](const QCPGraph* curve, bool& found) { return curve->getValueRange(found); };
  if (_fit_time) {
    if (const auto time = span_of({_pv_plot, _co_plot}, keys_of))
      _pv_plot->axis(QCPAxis::atBottom)->setRange(widened(*time, 0.0));
  }
  for (QCPAxisRect* plot : {_pv_plot, _co_plot}) {
    if (!fits_values(plot)) continue;
    if (const auto values = span_of({plot}, values_of)) plot->axis(QCPAxis::atLeft)->setRange(widened(*values, 0.05));
  }
}

// ---------------------------------------------------------------------------------------------------
// TrendChart

TrendChart::TrendChart(QWidget* parent)
    : StackedPlots(parent, {.pv_title = QStringLiteral("PV / SP"),
                            .pv_label = QStringLiteral("PV, SP"),
                            .co_title = QStringLiteral("CO"),
                            .co_label = QStringLiteral("CO, %"),
                            .co_legend = false}) {
  _pv_curve = _add_curve(_pv_plot, QStringLiteral("PV"), QPen(QColor(COLOR_PV), 2, Qt::SolidLine));
  _sp_curve = _add_curve(_pv_plot, QStringLiteral("SP"), QPen(QColor(COLOR_SP), 2, Qt::DashLine));
  _model_curve = _add_curve(_pv_plot, QStringLiteral("Модель"), QPen(QColor(COLOR_MODEL), 2, Qt::SolidLine));
  hide_model_curve();
  _co_curve = _add_curve(_co_plot, QStringLiteral("CO"), QPen(QColor(COLOR_CO), 2, Qt::SolidLine));
}

void TrendChart::add_point(double t, double pv, double sp, double co) {
  _t_data.push_back(t);
  _pv_data.push_back(pv);
  _sp_data.push_back(sp);
  _co_data.push_back(co);
  std::size_t dropped = 0;
  if (_t_data.size() > static_cast<std::size_t>(_max_points)) {
    dropped = _t_data.size() - static_cast<std::size_t>(_max_points);
    for (auto* series : {&_t_data, &_pv_data, &_sp_data, &_co_data})
      series->erase(series->begin(), series->begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  // A live tick changes each curve by a point or two; rebuilding 3600 points each second would cost
  // more than drawing them.
  bool appended = std::adjacent_find(_t_data.begin(), _t_data.end(), std::greater_equal<>()) == _t_data.end();
  for (auto [curve, values] : {std::pair{_pv_curve, &_pv_data}, {_sp_curve, &_sp_data}, {_co_curve, &_co_data}}) {
    appended = appended && append_curve_point(curve, _t_data, *values, dropped, _gap_after);
  }
  if (appended) {
    _redraw();
  } else {
    _update_curves();
  }
}

void TrendChart::set_data(std::span<const double> t, std::span<const double> pv, std::span<const double> sp,
                          std::span<const double> co) {
  _t_data.assign(t.begin(), t.end());
  _pv_data.assign(pv.begin(), pv.end());
  _sp_data.assign(sp.begin(), sp.end());
  _co_data.assign(co.begin(), co.end());
  _update_curves();
}

void TrendChart::set_model_curve(std::span<const double> t, std::span<const double> y) {
  set_curve_data(_model_curve, t, y);
  _model_curve->setVisible(true);
  if (auto* entry = _pv_legend->itemWithPlottable(_model_curve)) entry->setTextColor(Qt::black);
  _redraw();
}

void TrendChart::hide_model_curve() {
  _model_curve->setVisible(false);
  if (auto* entry = _pv_legend->itemWithPlottable(_model_curve)) entry->setTextColor(kHiddenLegendText);
  _redraw();
}

void TrendChart::add_simulation_overlay(std::span<const double> t, std::span<const double> pv,
                                        std::span<const double> co, const QString& label, const QString& color_pv,
                                        const QString& color_co) {
  const QPen pen_pv(QColor(color_pv), 2, Qt::DotLine);
  const QPen pen_co(QColor(color_co), 2, Qt::DotLine);
  set_curve_data(_add_curve(_pv_plot, QStringLiteral("PV (%1)").arg(label), pen_pv), t, pv);
  set_curve_data(_add_curve(_co_plot, QStringLiteral("CO (%1)").arg(label), pen_co), t, co);
  _redraw();
}

void TrendChart::clear() {
  for (auto* series : {&_t_data, &_pv_data, &_sp_data, &_co_data}) series->clear();
  _update_curves();
  hide_model_curve();
  // A range the user held on the old curves would hide the new ones.
  fit_again(nullptr);
}

TimeRegion* TrendChart::enable_region_selection() {
  if (_region) return _region;
  if (_t_data.empty()) return nullptr;
  const double first = _t_data.front();
  const double last = _t_data.back();
  const double mid = (first + last) / 2.0;
  const double half = (last - first) * 0.3;
  if (!_graphics->layer(QStringLiteral("region")))
    _graphics->addLayer(QStringLiteral("region"), _graphics->layer(QStringLiteral("grid")), QCustomPlot::limAbove);
  _region = new TimeRegion(_graphics, _pv_plot, mid - half, mid + half);
  _region->setLayer(QStringLiteral("region"));
  _graphics->replot(QCustomPlot::rpQueuedReplot);
  return _region;
}

void TrendChart::remove_region_selection() {
  if (!_region) return;
  _graphics->removeItem(_region);
  _region = nullptr;
  _graphics->replot(QCustomPlot::rpQueuedReplot);
}

std::pair<double, double> TrendChart::get_selected_range() const {
  if (_region) return _region->bounds();
  if (!_t_data.empty()) return {_t_data.front(), _t_data.back()};
  return {0.0, 100.0};
}

void TrendChart::set_sample_period(double seconds) {
  _gap_after = seconds > 0.0 ? 2.5 * seconds : 0.0;
  _update_curves();
}

void TrendChart::_update_curves() {
  set_curve_data(_pv_curve, _t_data, _pv_data, _gap_after);
  set_curve_data(_sp_curve, _t_data, _sp_data, _gap_after);
  set_curve_data(_co_curve, _t_data, _co_data, _gap_after);
  _redraw();
}

// ---------------------------------------------------------------------------------------------------
// SimulationChart

SimulationChart::SimulationChart(QWidget* parent)
    : StackedPlots(parent, {.pv_title = QStringLiteral("PV"),
                            .pv_label = QString(),
                            .co_title = QStringLiteral("CO"),
                            .co_label = QString(),
                            .co_legend = true}) {}

void SimulationChart::plot_comparison(std::span<const double> t_base, std::span<const double> pv_base,
                                      std::span<const double> co_base, std::span<const double> t_expert,
                                      std::span<const double> pv_expert, std::span<const double> co_expert,
                                      double sp_value) {
  for (QCPAxisRect* plot : {_pv_plot, _co_plot}) {
    for (QCPGraph* curve : plot->graphs()) {
      if (_co_legend) curve->removeFromLegend(_co_legend);
      _graphics->removeGraph(curve);
    }
  }
  const std::vector<double> sp(t_base.size(), sp_value);
  const QPen sp_pen(QColor(COLOR_SP), 1.5, Qt::DashLine);
  set_curve_data(_add_curve(_pv_plot, QStringLiteral("SP"), sp_pen), t_base, sp);
  set_curve_data(_add_curve(_pv_plot, QStringLiteral("PV (базовые)"), QPen(QColor("#90B0E0"), 2)), t_base, pv_base);
  set_curve_data(_add_curve(_co_plot, QStringLiteral("CO (базовые)"), QPen(QColor("#80C090"), 2)), t_base, co_base);
  set_curve_data(_add_curve(_pv_plot, QStringLiteral("PV (экспертные)"), QPen(QColor(COLOR_PV), 2)), t_expert,
                 pv_expert);
  set_curve_data(_add_curve(_co_plot, QStringLiteral("CO (экспертные)"), QPen(QColor(COLOR_CO), 2)), t_expert,
                 co_expert);
  _redraw();
}

}  // namespace varnolo
