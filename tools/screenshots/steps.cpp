#include "driver.hpp"

#include <QApplication>
#include <QSlider>
#include <QTabWidget>
#include <QWheelEvent>

#include <thread>

#include "app/window/chart_widget.hpp"

namespace varnolo::screenshots {

using namespace std::chrono_literals;

std::vector<Step> steps(std::chrono::seconds polling) {
  const auto before_step = polling / 3;
  return {
      // The built-in simulator, on a port that the system chooses.
      {"start the simulator",
       [](Driver& d) {
         d.access.set_sim_port(0);
         d.click("btn_sim");
       }},
      {"connect", [](Driver& d) { d.click("btn_connect"); }},
      {"load the tree", [](Driver& d) { d.click("btn_browse"); }},
      {"assign PV, SP, CO",
       [](Driver& d) {
         for (const char* name : {"PV", "SP", "CO"}) d.double_click_tree_item(name);
       }},
      {"show the connection tab", [](Driver& d) { d.find<QTabWidget>("tabs")->setCurrentIndex(0); }, 500ms},
      {"start polling", [](Driver& d) { d.click("btn_poll"); }, before_step},
      {"step SP",
       [](Driver& d) {
         d.set_value("sp_write_spin", 7.0);
         d.click("btn_write_sp");
       },
       polling - before_step},
      // Steps of the analysis tabs go here, after the recording.
      // The simulator's PV lies on 0..10; the first fit takes the whole recording with its SP step.
      {"identify the SP step",
       [](Driver& d) {
         d.set_value("pv_max_spin", 10.0);
         d.click("btn_identify");
       },
       500ms},
      {"calculate the PI settings and detune them by 40 %",
       [](Driver& d) {
         d.click("btn_calculate");
         d.find<QSlider>("robust_slider")->setValue(40);
       },
       500ms},
      {"compare base and expert settings after an SP step", [](Driver& d) { d.click("btn_simulate"); }, 500ms},
      // A window that stood still for 4 s (as a slow server makes it): the trend breaks its lines.
      {"stall the window for 4 s", [](Driver&) { std::this_thread::sleep_for(4s); }, 3s},
      // One wheel step out over the trend: it no longer follows new samples and says so.
      {"zoom the trend out by one wheel step",
       [](Driver& d) {
         d.find<QTabWidget>("tabs")->setCurrentIndex(1);
         QApplication::processEvents();
         QCustomPlot* plot = d.access.trend_chart()->graphics();
         plot->replot(QCustomPlot::rpImmediateRefresh);
         const QPointF centre = d.access.trend_chart()->pv_plot()->rect().center();
         QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(plot, &wheel);
       },
       1500ms},
  };
}

}  // namespace varnolo::screenshots
