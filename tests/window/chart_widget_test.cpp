/*
 * Checks the stacked-plot charts, TrendChart and SimulationChart, through the curves, axes,
 * legends and selector they expose, not by comparing pictures. Samples enter one at a time through
 * add_point or as a whole through set_data. The stored series keep the samples themselves, while
 * the curves hold a drawn form in which constant runs shrink to their ends and gaps get a NaN
 * point, so the two are checked separately. Tests that depend on pixels call lay_out first, then
 * send events straight to the graphics widget and read back the ranges.
 */
#include "app/window/chart_widget.hpp"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace varnolo {
namespace {

// Each value is computed from its index, not by adding up steps, so rounding does not build up and
// the ends can be compared exactly: 1201 values in steps of 0.5 end at 600.0.
std::vector<double> ramp(std::size_t n, double first, double step) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = first + step * static_cast<double>(i);
  return values;
}

// The keys as drawn: points dropped from constant runs are missing here, and the point inserted at
// a break is included.
std::vector<double> curve_keys(const QCPGraph* curve) {
  std::vector<double> keys;
  for (const QCPGraphData& point : *curve->data()) keys.push_back(point.key);
  return keys;
}

// The cast passes over legend items that do not stand for a curve. Hidden curves are still listed,
// as their entries stay in the legend.
QStringList legend_names(const QCPLegend* legend) {
  QStringList names;
  for (int i = 0; i < legend->itemCount(); ++i)
    if (auto* entry = qobject_cast<QCPPlottableLegendItem*>(legend->item(i))) names << entry->plottable()->name();
  return names;
}

// Lays the chart out at a realistic size so that pixel positions mean something.
void lay_out(StackedPlots& chart) {
  // Until this has run, the axis rectangles do not have their final size, and a position from
  // coordToPixel would not match where the events land.
  chart.resize(900, 600);
  chart.show();  // offscreen: this only delivers the pending resize events
  chart.layout()->activate();
  chart.graphics()->replot(QCustomPlot::rpImmediateRefresh);
}

// The button argument names the one that changed, and buttons the ones held afterwards: a move has
// no changed button but a held one, a release the reverse. sendEvent delivers before it returns,
// so the event can live on the stack and the effect can be checked on the next line.
void send_mouse(QWidget* target, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// The pointer passes through the middle before it reaches the end, so the target sees a movement
// in steps and must not count the distance twice.
void drag(QWidget* target, QPointF from, QPointF to) {
  send_mouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send_mouse(target, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  send_mouse(target, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send_mouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

TEST(TrendChart, BuildsTwoTitledPlotsWithTheCurvesPensAndLegend) {
  TrendChart chart;
  struct Expected {
    QCPGraph* curve;
    QCPAxisRect* plot;
    const char* name;
    const char* color;
    Qt::PenStyle style;
    bool visible;
  };
  // The model curve is the one that starts hidden, since a new chart has no model to show. It
  // shares the upper plot with PV and SP; CO has the lower one to itself.
  for (const Expected& e : {Expected{chart.pv_curve(), chart.pv_plot(), "PV", COLOR_PV, Qt::SolidLine, true},
                            Expected{chart.sp_curve(), chart.pv_plot(), "SP", COLOR_SP, Qt::DashLine, true},
                            Expected{chart.model_curve(), chart.pv_plot(), "Модель", COLOR_MODEL, Qt::SolidLine, false},
                            Expected{chart.co_curve(), chart.co_plot(), "CO", COLOR_CO, Qt::SolidLine, true}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.curve->name(), e.name);
    EXPECT_EQ(e.curve->keyAxis()->axisRect(), e.plot);
    EXPECT_EQ(e.curve->pen().color(), QColor(e.color));
    EXPECT_EQ(e.curve->pen().widthF(), 2.0);
    EXPECT_EQ(e.curve->pen().style(), e.style);
    EXPECT_EQ(e.curve->visible(), e.visible);
    EXPECT_EQ(e.curve->dataCount(), 0);
  }
  EXPECT_EQ(legend_names(chart.pv_legend()), (QStringList{"PV", "SP", "Модель"}));
  // With a single curve in the lower plot there is no legend, so callers have to allow for null
  // here.
  EXPECT_EQ(chart.co_legend(), nullptr);
  EXPECT_EQ(chart.pv_plot()->axis(QCPAxis::atLeft)->label(), "PV, SP");
  EXPECT_EQ(chart.co_plot()->axis(QCPAxis::atLeft)->label(), "CO, %");
  EXPECT_EQ(chart.pv_plot()->axis(QCPAxis::atBottom)->label(), "");
  // Titles and plots alternate in one column: title, PV plot, title, CO plot in rows 0 to 3. The
  // casts rely on the titles being in the even rows.
  QCPLayoutGrid* rows = chart.graphics()->plotLayout();
  EXPECT_EQ(static_cast<QCPTextElement*>(rows->element(0, 0))->text(), "PV / SP");
  EXPECT_EQ(rows->element(1, 0), chart.pv_plot());
  EXPECT_EQ(static_cast<QCPTextElement*>(rows->element(2, 0))->text(), "CO");
  EXPECT_EQ(rows->element(3, 0), chart.co_plot());
  for (QCPAxisRect* plot : {chart.pv_plot(), chart.co_plot()})
    for (auto type : {QCPAxis::atBottom, QCPAxis::atLeft}) {
      const QCPGrid* grid = plot->axis(type)->grid();
      EXPECT_TRUE(grid->visible());
      // The alpha of a color is stored in whole steps, so 0.3 comes back only approximately.
      EXPECT_NEAR(grid->pen().color().alphaF(), 0.3, 0.01);
    }
}

TEST(TrendChart, LegendSitsTenPixelsInsideTheUpperPlotsCorner) {
  SimulationChart comparison;
  TrendChart trend;
  // The base type in the list lets both charts go through the same checks. The trend chart has no
  // lower legend, hence the test for null inside the loop.
  for (StackedPlots* chart : std::initializer_list<StackedPlots*>{&trend, &comparison}) {
    lay_out(*chart);
    for (auto [plot, legend] :
         {std::pair{chart->pv_plot(), chart->pv_legend()}, std::pair{chart->co_plot(), chart->co_legend()}}) {
      if (!legend) continue;
      EXPECT_EQ(legend->outerRect().topLeft(), plot->rect().topLeft() + QPoint(10, 10));
    }
  }
}

TEST(TrendChart, NewChartReportsTheDefaultRangeAndOffersNoSelector) {
  TrendChart chart;
  // With no data there is no span to report, so the range falls back to 0..100, and a selector,
  // which takes its first bounds from the data, is not made.
  EXPECT_EQ(chart.get_selected_range(), std::pair(0.0, 100.0));
  EXPECT_EQ(chart.enable_region_selection(), nullptr);
  EXPECT_EQ(chart.region(), nullptr);
}

TEST(TrendChart, AddPointKeepsTheLast3600Points) {
  TrendChart chart;
  // Fills the chart exactly to its limit, so the next point is the first to push one out: the
  // series then runs from 2 to 3601.
  for (int i = 1; i <= 3600; ++i) chart.add_point(i, 10.0 * i, 1.0, 50.0);
  EXPECT_EQ(chart.times().size(), 3600u);
  chart.add_point(3601, 36010.0, 1.0, 50.0);
  ASSERT_EQ(chart.times().size(), 3600u);
  EXPECT_EQ(chart.times().front(), 2.0);
  EXPECT_EQ(chart.times().back(), 3601.0);
  EXPECT_EQ(chart.pv_values().front(), 20.0);
  // PV rises at each tick, so no point is left out of its curve. CO is constant and drawn by its
  // ends, and the start of that run has to move from 1 to 2 when the oldest sample leaves.
  EXPECT_EQ(chart.pv_curve()->dataCount(), 3600);
  EXPECT_EQ(chart.co_curve()->data()->begin()->key, 2.0);
}

// The points a curve holds, as (time, value) pairs; NaN values compare equal to each other.
std::vector<std::pair<double, double>> curve_points(const QCPGraph* curve) {
  // NaN is unequal even to itself, so two identical curves with breaks would never match. It is
  // replaced by -1e300, a value far outside the test data.
  std::vector<std::pair<double, double>> points;
  for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
    points.emplace_back(it->key, std::isnan(it->value) ? -1e300 : it->value);
  return points;
}

TEST(TrendChart, LiveTicksLeaveTheCurvesAsABuildFromTheWholeSeriesWould) {
  // Runs of equal values (which the curves shorten to their ends), gaps of NaN, late samples (which
  // break the lines) and steps of just 2.5 periods (which do not), more than an hour of ticks, so that
  // points also leave at the front, inside runs and outside, then a step back in time.
  TrendChart live, rebuilt;
  // Both need the same period, because it decides where a line breaks: here at steps above 2.5 s.
  live.set_sample_period(1.0);
  rebuilt.set_sample_period(1.0);
  double t = 0.0;
  for (int i = 0; i < 4500; ++i) {
    // The order of the conditions matters where they meet: tick 1403 is a multiple of both 61 and
    // 23 and gets the late step of 4.0. The first tick is a multiple of 61 as well, so the series
    // starts at 4.0 s.
    t += (i == 4200) ? -5.0 : i % 61 == 0 ? 4.0 : i % 23 == 0 ? 2.5 : 1.0;
    // PV is flat for 50 ticks of each 150 and a sine for the rest. SP uses integer division, so it
    // goes up by one every 700 ticks and its runs are long enough to be cut by the trimming. CO is
    // NaN for the first three of each 97 ticks and otherwise switches between 40 and 41.
    const double pv = (i / 50) % 3 == 0 ? 10.0 : std::sin(i * 0.1);
    const double sp = 20.0 + (i / 700);
    const double co = i % 97 < 3 ? std::nan("") : 40.0 + (i / 30) % 2;
    live.add_point(t, pv, sp, co);
    // A rebuild at each tick would be slow, so the curves are compared at every hundredth one and
    // at each of the last ten. From tick 3600 on the oldest points leave, so the later comparisons
    // cover trimming, and those after tick 4200 the step back in time too.
    if (i % 100 != 99 && i < 4490) continue;
    // The reference is built from the series that live itself has kept, already trimmed. A
    // difference can thus come only from the way the curves were updated point by point.
    rebuilt.set_data(live.times(), live.pv_values(), live.sp_values(), live.co_values());
    EXPECT_EQ(curve_points(live.pv_curve()), curve_points(rebuilt.pv_curve())) << "PV after tick " << i;
    EXPECT_EQ(curve_points(live.sp_curve()), curve_points(rebuilt.sp_curve())) << "SP after tick " << i;
    EXPECT_EQ(curve_points(live.co_curve()), curve_points(rebuilt.co_curve())) << "CO after tick " << i;
  }
}

TEST(TrendChart, LinesBreakWhereSamplesLieMoreThanTwoAndAHalfPeriodsApart) {
  const std::vector<double> t{0.0, 1.0, 2.0, 4.5, 8.0, 9.0};  // steps 1, 1, 2.5, 3.5, 1
  const std::vector<double> level(6, 5.0), ramp_values{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  TrendChart chart;
  chart.set_data(t, ramp_values, level, ramp_values);
  EXPECT_EQ(curve_keys(chart.pv_curve()), t);  // the period is not known yet: no break
  // Setting the period redraws the samples already present; no new data is needed. Only the step
  // from 4.5 to 8.0 exceeds 2.5 periods, and its NaN point sits halfway, at 6.25. The step of
  // exactly 2.5 stays joined.
  chart.set_sample_period(1.0);
  EXPECT_EQ(curve_points(chart.pv_curve()),
            (std::vector<std::pair<double, double>>{
                {0.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}, {4.5, 4.0}, {6.25, -1e300}, {8.0, 5.0}, {9.0, 6.0}}));
  // A constant run keeps its ends on both sides of the break.
  EXPECT_EQ(curve_keys(chart.sp_curve()), (std::vector<double>{0.0, 4.5, 6.25, 8.0, 9.0}));
  EXPECT_EQ(chart.times(), t);  // the stored series keep only the real samples
  EXPECT_TRUE(std::none_of(chart.sp_values().begin(), chart.sp_values().end(), [](double v) { return std::isnan(v); }));
  // The plots fit the real values, not the breaks.
  EXPECT_EQ(chart.pv_plot()->axis(QCPAxis::atBottom)->range(), QCPRange(0.0, 9.0));
}

TEST(TrendChart, SetDataKeepsEveryPointAndAFollowingAddPointTrims) {
  TrendChart chart;
  const auto t = ramp(5000, 0.0, 1.0), pv = ramp(5000, 3.0, 0.5);
  const std::vector<double> sp(5000, 7.0), co(5000, 40.0);
  chart.set_data(t, pv, sp, co);
  EXPECT_EQ(chart.times().size(), 5000u);
  EXPECT_EQ(chart.pv_values(), pv);
  EXPECT_EQ(curve_keys(chart.pv_curve()), t);
  // A constant run is drawn as the straight line between its ends.
  EXPECT_EQ(curve_keys(chart.sp_curve()), (std::vector<double>{0.0, 4999.0}));
  // The limit of 3600 applies again as soon as a live point arrives: 5001 points lose the oldest
  // 1401, at 0 to 1400 s, so the series begins at 1401.
  chart.add_point(5000.0, 1.0, 2.0, 3.0);
  EXPECT_EQ(chart.times().size(), 3600u);
  EXPECT_EQ(chart.times().front(), 1401.0);
}

TEST(TrendChart, RangeWithoutSelectorIsTheStoredSpan) {
  TrendChart chart;
  const std::vector<double> t{12.0, 100.0, 250.0}, v{1.0, 2.0, 3.0};
  chart.set_data(t, v, v, v);
  EXPECT_EQ(chart.get_selected_range(), std::pair(12.0, 250.0));
}

TEST(TrendChart, SelectorCoversTheMiddleSixtyPercentAndOutlivesNewData) {
  TrendChart chart;
  const auto t = ramp(101, 0.0, 1.0);
  chart.set_data(t, t, t, t);
  TimeRegion* region = chart.enable_region_selection();
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->brush().color(), QColor(100, 180, 255, 40));
  // For data from 0 to 100 s a fifth is left free on each side, which gives 20..80.
  EXPECT_EQ(chart.get_selected_range(), std::pair(20.0, 80.0));
  region->set_bounds(30.0, 60.0);
  // A second call must return the same selector and leave its bounds alone; going back to the
  // middle would throw away the user's choice.
  EXPECT_EQ(chart.enable_region_selection(), region);
  EXPECT_EQ(chart.get_selected_range(), std::pair(30.0, 60.0));
  region->set_bounds(20.0, 80.0);
  // The middle of 0..500 would be 100..400. That the bounds stay at 20..80 shows they are worked
  // out once, when the selector is made, and not on each new set of data.
  const auto longer = ramp(501, 0.0, 1.0);
  chart.set_data(longer, longer, longer, longer);
  EXPECT_EQ(chart.get_selected_range(), std::pair(20.0, 80.0));
  // The bounds are read back lower first, however the edges lie.
  region->set_bounds(90.0, 40.0);
  EXPECT_EQ(chart.get_selected_range(), std::pair(40.0, 90.0));
}

TEST(TrendChart, SelectorOverASinglePointHasBothBoundsThere) {
  TrendChart chart;
  chart.add_point(7.0, 1.0, 1.0, 1.0);
  ASSERT_NE(chart.enable_region_selection(), nullptr);
  // The span is zero, so both margins are too and the bounds fall together at 7.0, not at the
  // default range of an empty chart.
  EXPECT_EQ(chart.get_selected_range(), std::pair(7.0, 7.0));
}

TEST(TrendChart, SelectorDragsAsAWholeOrByEitherEdge) {
  TrendChart chart;
  lay_out(chart);
  const auto t = ramp(101, 0.0, 1.0);
  chart.set_data(t, t, t, t);
  ASSERT_NE(chart.enable_region_selection(), nullptr);
  chart.graphics()->replot(QCustomPlot::rpImmediateRefresh);
  // Any height inside the plot would do for grabbing the selector; the middle keeps clear of the
  // legend in the corner.
  QCPAxis* time = chart.pv_plot()->axis(QCPAxis::atBottom);
  const double y = chart.pv_plot()->rect().center().y();
  const auto at = [&](double seconds) { return QPointF(time->coordToPixel(seconds), y); };
  // The width of ten seconds in pixels, measured as a difference so that the offset of the plot
  // within the widget cancels out.
  const double ten_seconds = time->coordToPixel(10.0) - time->coordToPixel(0.0);
  const QCPRange before = time->range();

  struct Case {
    const char* what;
    double from;
    double to;
    std::pair<double, double> bounds;
  };
  // Each drag starts from the bounds the last one left. The selector begins at 20..80; moving it
  // by ten seconds gives 30..90, and pulling the lower edge from 30 to 10 gives 10..90. Taking the
  // upper edge from 90 to 0 then crosses the lower one, and the bounds are read back in order as
  // 0..10.
  for (const Case& c : {Case{"whole", 50.0, 60.0, {30.0, 90.0}}, Case{"lower edge", 30.0, 10.0, {10.0, 90.0}},
                        Case{"upper edge past the lower", 90.0, 0.0, {0.0, 10.0}}}) {
    SCOPED_TRACE(c.what);
    drag(chart.graphics(), at(c.from), at(c.from) + QPointF((c.to - c.from) / 10.0 * ten_seconds, 0.0));
    const auto [lower, upper] = chart.get_selected_range();
    // Positions pass through pixels on the way, so the bounds are close to the whole seconds but
    // not exact.
    EXPECT_NEAR(lower, c.bounds.first, 0.2);
    EXPECT_NEAR(upper, c.bounds.second, 0.2);
  }
  // Dragging the selector never pans the plot.
  EXPECT_EQ(time->range(), before);
}

TEST(TrendChart, ClearEmptiesTheCurvesHidesTheModelAndKeepsTheSelector) {
  TrendChart chart;
  const auto t = ramp(11, 0.0, 10.0);
  chart.set_data(t, t, t, t);
  chart.set_model_curve(t, t);
  TimeRegion* region = chart.enable_region_selection();
  chart.clear();
  EXPECT_TRUE(chart.times().empty());
  EXPECT_TRUE(chart.pv_values().empty() && chart.sp_values().empty() && chart.co_values().empty());
  for (QCPGraph* curve : {chart.pv_curve(), chart.sp_curve(), chart.co_curve()}) EXPECT_EQ(curve->dataCount(), 0);
  EXPECT_FALSE(chart.model_curve()->visible());
  // Hiding the model is not the same as emptying it: the 11 points remain in the curve, while PV,
  // SP and CO lose theirs.
  EXPECT_EQ(chart.model_curve()->dataCount(), 11);
  EXPECT_EQ(chart.region(), region);
  EXPECT_EQ(chart.get_selected_range(), std::pair(20.0, 80.0));
  // The first point after clearing stands alone, with no line back to the samples from before.
  chart.add_point(500.0, 1.0, 2.0, 3.0);
  EXPECT_EQ(curve_keys(chart.pv_curve()), std::vector<double>{500.0});
}

TEST(TrendChart, ModelCurveKeepsItsOwnPointsAndOverlaysStay) {
  TrendChart chart;
  const auto model_t = ramp(50, 0.0, 2.0);
  // Set before any samples, on times of its own: 50 points up to 98 s. Data arriving later, 300
  // points up to 299 s, must neither resample nor hide it.
  chart.set_model_curve(model_t, model_t);
  EXPECT_TRUE(chart.model_curve()->visible());
  const auto t = ramp(300, 0.0, 1.0);
  chart.set_data(t, t, t, t);
  EXPECT_TRUE(chart.model_curve()->visible());
  EXPECT_EQ(curve_keys(chart.model_curve()), model_t);
  chart.hide_model_curve();
  EXPECT_FALSE(chart.model_curve()->visible());
  EXPECT_EQ(chart.model_curve()->dataCount(), 50);

  // One call adds a dotted curve to each plot. Overlays are not part of the recorded series, so
  // clear() leaves them with their points and legend entries.
  chart.add_simulation_overlay(t, t, t);
  chart.clear();
  EXPECT_EQ(legend_names(chart.pv_legend()), (QStringList{"PV", "SP", "Модель", "PV (Базовые)"}));
  ASSERT_EQ(chart.co_plot()->graphs().size(), 2);
  const QCPGraph* co_overlay = chart.co_plot()->graphs().back();
  EXPECT_EQ(co_overlay->name(), "CO (Базовые)");
  EXPECT_EQ(co_overlay->pen().style(), Qt::DotLine);
  EXPECT_EQ(co_overlay->pen().color(), QColor("#A0D0A0"));
  EXPECT_EQ(co_overlay->dataCount(), 300);
}

TEST(TrendChart, PlotsFollowTheCurvesUntilTheUserZoomsAndADoubleClickFitsAgain) {
  TrendChart chart;
  lay_out(chart);
  QCPAxis* pv_time = chart.pv_plot()->axis(QCPAxis::atBottom);
  QCPAxis* co_time = chart.co_plot()->axis(QCPAxis::atBottom);
  QCPAxis* pv_values = chart.pv_plot()->axis(QCPAxis::atLeft);
  // No range has been touched yet, so both time axes follow the data from the first point on.
  for (int i = 0; i <= 10; ++i) chart.add_point(i, 50.0 + i, 55.0, 20.0);
  EXPECT_EQ(pv_time->range(), QCPRange(0.0, 10.0));
  EXPECT_EQ(co_time->range(), QCPRange(0.0, 10.0));
  EXPECT_LE(pv_values->range().lower, 50.0);
  EXPECT_GE(pv_values->range().upper, 60.0);

  // The user zooms the lower plot's time axis: both plots keep that range as data arrive.
  co_time->setRange(2.0, 4.0);
  EXPECT_EQ(pv_time->range(), QCPRange(2.0, 4.0));
  // The point lies outside the held time range and far above the earlier values, so it shows that
  // time and values are held independently of each other.
  chart.add_point(11, 200.0, 55.0, 20.0);
  EXPECT_EQ(pv_time->range(), QCPRange(2.0, 4.0));
  EXPECT_GE(pv_values->range().upper, 200.0);  // the values were not zoomed, so they still follow

  const QPointF inside = chart.pv_plot()->rect().center();
  // Qt delivers the first click of a double-click as an ordinary press and release, so the
  // sequence is sent in full; that first click alone must not disturb the ranges.
  send_mouse(chart.graphics(), QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
  send_mouse(chart.graphics(), QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
  send_mouse(chart.graphics(), QEvent::MouseButtonDblClick, inside, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(chart.fits_time());
  EXPECT_EQ(pv_time->range(), QCPRange(0.0, 11.0));
  EXPECT_EQ(co_time->range(), QCPRange(0.0, 11.0));
}

void wheel(QWidget* target, QPointF pos, int steps) {
  // An ordinary mouse wheel reports 120 units per notch, so steps counts notches, and a negative
  // number turns it the other way.
  QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

void double_click(QWidget* target, QPointF pos) {
  send_mouse(target, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
  send_mouse(target, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
  send_mouse(target, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
}

TEST(TrendChart, AHeldPlotSaysSoUntilADoubleClickFitsItAgain) {
  TrendChart chart;
  lay_out(chart);
  for (int i = 0; i <= 20; ++i) chart.add_point(i, 50.0 + i, 55.0, 20.0 + i % 3);
  // Each plot has a note of its own, since the values can be held in one plot and not in the
  // other.
  QCPTextElement* upper = chart.held_note(chart.pv_plot());
  QCPTextElement* lower = chart.held_note(chart.co_plot());
  ASSERT_NE(upper, lower);
  EXPECT_FALSE(upper->visible());
  EXPECT_FALSE(lower->visible());

  // One wheel step over the upper plot: both plots share the time axis, so both stop following.
  const QPointF in_upper = chart.pv_plot()->rect().center(), in_lower = chart.co_plot()->rect().center();
  wheel(chart.graphics(), in_upper, 1);
  EXPECT_FALSE(chart.fits_time());
  for (QCPTextElement* note : {upper, lower}) {
    EXPECT_TRUE(note->visible());
    EXPECT_EQ(note->text(), "Масштаб зафиксирован: двойной щелчок — по данным");
  }
  chart.graphics()->replot(QCustomPlot::rpImmediateRefresh);
  EXPECT_TRUE(chart.pv_plot()->rect().contains(upper->outerRect()));
  EXPECT_TRUE(chart.co_plot()->rect().contains(lower->outerRect()));
  // In the top right corner, clear of the legend at the top left.
  EXPECT_EQ(upper->outerRect().top(), chart.pv_plot()->rect().top() + 10);
  EXPECT_NEAR(chart.pv_plot()->rect().right() - upper->outerRect().right(), 10, 1);

  double_click(chart.graphics(), in_upper);
  EXPECT_FALSE(upper->visible());
  EXPECT_FALSE(lower->visible());  // its values were never moved

  // A drag on the lower plot holds its values and the shared time: a double-click on the upper plot
  // fits the time and the upper values, and the lower plot still holds its values.
  drag(chart.graphics(), in_lower, in_lower + QPointF(40, 30));
  EXPECT_TRUE(upper->visible());
  EXPECT_TRUE(lower->visible());
  double_click(chart.graphics(), in_upper);
  EXPECT_FALSE(upper->visible());
  EXPECT_TRUE(lower->visible());
  // The time is already fitted again, and this brings the lower values back as well, after which
  // nothing is held in either plot.
  double_click(chart.graphics(), in_lower);
  EXPECT_FALSE(lower->visible());
}

TEST(TrendChart, LegendsShowOnlyOverCurvesAndLetThemShowThrough) {
  SimulationChart comparison;
  TrendChart trend;
  EXPECT_FALSE(comparison.pv_legend()->visible());
  EXPECT_FALSE(comparison.co_legend()->visible());
  EXPECT_FALSE(trend.pv_legend()->visible());
  // Alpha goes from 0 to 255, so at 160 or less a curve passing behind the legend can still be
  // seen.
  for (const QCPLegend* legend : {comparison.pv_legend(), comparison.co_legend(), trend.pv_legend()})
    EXPECT_LE(legend->brush().color().alpha(), 160);

  const auto t = ramp(11, 0.0, 1.0);
  comparison.plot_comparison(t, t, t, t, t, t, 1.0);
  EXPECT_TRUE(comparison.pv_legend()->visible());
  EXPECT_TRUE(comparison.co_legend()->visible());
  trend.add_point(1.0, 2.0, 3.0, 4.0);
  EXPECT_TRUE(trend.pv_legend()->visible());
  // Clearing takes the last samples away and the legend with them. A model curve alone is then
  // enough to bring it back, so visibility depends on what is shown and not just on recorded data.
  trend.clear();
  EXPECT_FALSE(trend.pv_legend()->visible());
  trend.set_model_curve(t, t);
  EXPECT_TRUE(trend.pv_legend()->visible());
}

TEST(SimulationChart, ASecondComparisonReplacesTheFirst) {
  SimulationChart chart;
  EXPECT_EQ(static_cast<QCPTextElement*>(chart.graphics()->plotLayout()->element(0, 0))->text(), "PV");
  EXPECT_EQ(chart.pv_plot()->axis(QCPAxis::atLeft)->label(), "");
  EXPECT_EQ(chart.co_plot()->axis(QCPAxis::atLeft)->label(), "");
  const auto t1 = ramp(11, 0.0, 1.0);
  // A first comparison with another setpoint and a shorter time. If the second call added curves
  // instead of replacing these, the counts of three and two below would be exceeded.
  chart.plot_comparison(t1, t1, t1, t1, t1, t1, 2.0);
  // The runs differ in step and length: the base run takes 300 s in steps of 1 s, the expert run
  // 600 s in steps of 0.5 s. Mixing up their times would show at the last key.
  const auto t_base = ramp(301, 0.0, 1.0), t_expert = ramp(1201, 0.0, 0.5);
  const std::vector<double> pv_base(301, 0.5), co_base(301, 30.0), pv_expert(1201, 0.7), co_expert(1201, 40.0);
  chart.plot_comparison(t_base, pv_base, co_base, t_expert, pv_expert, co_expert, 1.0);

  EXPECT_EQ(legend_names(chart.pv_legend()), (QStringList{"SP", "PV (базовые)", "PV (экспертные)"}));
  EXPECT_EQ(legend_names(chart.co_legend()), (QStringList{"CO (базовые)", "CO (экспертные)"}));
  struct Expected {
    const char* name;
    QColor color;
    double width;
    Qt::PenStyle style;
    // A reference, so the series have to outlive the table; both are locals of this test.
    const std::vector<double>& t;
    double y;
  };
  const QList<QCPGraph*> upper = chart.pv_plot()->graphs(), lower = chart.co_plot()->graphs();
  ASSERT_EQ(upper.size(), 3);
  ASSERT_EQ(lower.size(), 2);
  // The curves of the two plots are put in the order of the table below, so that one index serves
  // both.
  const QList<QCPGraph*> in_order{upper[0], upper[1], lower[0], upper[2], lower[1]};
  const Expected expected[] = {{"SP", QColor(COLOR_SP), 1.5, Qt::DashLine, t_base, 1.0},
                               {"PV (базовые)", QColor("#90B0E0"), 2.0, Qt::SolidLine, t_base, 0.5},
                               {"CO (базовые)", QColor("#80C090"), 2.0, Qt::SolidLine, t_base, 30.0},
                               {"PV (экспертные)", QColor(COLOR_PV), 2.0, Qt::SolidLine, t_expert, 0.7},
                               {"CO (экспертные)", QColor(COLOR_CO), 2.0, Qt::SolidLine, t_expert, 40.0}};
  for (int i = 0; i < 5; ++i) {
    const Expected& e = expected[i];
    const QCPGraph* curve = in_order[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(curve->name(), e.name);
    EXPECT_EQ(curve->pen().color(), e.color);
    EXPECT_EQ(curve->pen().widthF(), e.width);
    EXPECT_EQ(curve->pen().style(), e.style);
    // Only the ends are compared, because constant series may be drawn without the points between
    // them.
    const std::vector<double> keys = curve_keys(curve);  // the SP line spans the base run's times only
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), e.t.front());
    EXPECT_EQ(keys.back(), e.t.back());
    EXPECT_EQ(curve->data()->at(curve->dataCount() - 1)->value, e.y);
  }
  // Both plots fit the longer expert run.
  EXPECT_EQ(chart.pv_plot()->axis(QCPAxis::atBottom)->range(), QCPRange(0.0, 600.0));
}

TEST(SimulationChart, TimeAxesPanAndZoomTogether) {
  SimulationChart chart;
  const auto t = ramp(301, 0.0, 1.0);
  chart.plot_comparison(t, t, t, t, t, t, 1.0);
  QCPAxis* upper = chart.pv_plot()->axis(QCPAxis::atBottom);
  QCPAxis* lower = chart.co_plot()->axis(QCPAxis::atBottom);
  // The link is tried in both directions: a range set on either time axis has to appear on the
  // other.
  lower->setRange(50.0, 70.0);
  EXPECT_EQ(upper->range(), QCPRange(50.0, 70.0));
  upper->setRange(10.0, 20.0);
  EXPECT_EQ(lower->range(), QCPRange(10.0, 20.0));
  // A new comparison keeps the range the user chose.
  chart.plot_comparison(t, t, t, t, t, t, 2.0);
  EXPECT_EQ(lower->range(), QCPRange(10.0, 20.0));
}

}  // namespace
}  // namespace varnolo
