#include "driver.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QSlider>
#include <QTabWidget>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/window/chart_widget.hpp"
#include "app/window/dialogs.hpp"

namespace varnolo::screenshots {

using namespace std::chrono_literals;

std::vector<Step> steps(std::chrono::seconds polling) {
  // The loop starts at rest: a short stretch before the step, and the rest for the transient, which
  // takes a few minutes to settle.
  const auto before_step = std::min<std::chrono::seconds>(polling / 3, 20s);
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
         d.set_value("sp_write_spin", 70.0);
         d.click("btn_write_sp");
       },
       polling - before_step},
      // Steps of the analysis tabs go here, after the recording.
      // The simulator's PV lies on 0..100 %, the tab's default scale; the first fit takes the whole
      // recording with its SP step.
      {"identify the SP step", [](Driver& d) { d.click("btn_identify"); }, 500ms},
      // The selector marks what the fit took; a second fit of the part from shortly before the SP
      // step to the end of the recording, as the tab's guide asks.
      {"select from just before the SP step and fit again",
       [](Driver& d) {
         const TransientData& recording = d.access.recorded();
         double step_at = recording.time.front();
         for (std::size_t i = 1; i < recording.sp.size(); ++i)
           if (recording.sp[i] != recording.sp[0]) {
             step_at = recording.time[i];
             break;
           }
         TimeRegion* region = d.access.ident_chart()->region();
         if (region == nullptr) throw std::runtime_error("the identification chart has no selector");
         region->set_bounds(std::max(recording.time.front(), step_at - 5.0), recording.time.back());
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
      // The write asks first; the picture shows the question as the real box would, answered "Нет".
      {"ask before writing the settings to the controller",
       [](Driver& d) {
         d.click("btn_apply_pid");
         if (d.boxes->boxes.empty() || d.boxes->boxes.back().kind != QStringLiteral("question"))
           throw std::runtime_error("the write did not ask first");
         const test::ShownBox asked = d.boxes->boxes.back();
         d.boxes->boxes.pop_back();
         const std::unique_ptr<QMessageBox> box = question_box(&d.window, asked.title, asked.text);
         box->show();
         QApplication::processEvents();
         d.save_picture(*box, QStringLiteral("6_confirmation"));
       }},
  };
}

}  // namespace varnolo::screenshots
