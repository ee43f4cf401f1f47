#include "driver.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QSlider>
#include <QTabWidget>

#include <memory>
#include <stdexcept>

#include "app/window/dialogs.hpp"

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
