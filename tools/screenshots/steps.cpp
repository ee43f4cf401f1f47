#include "driver.hpp"

#include <QSlider>
#include <QTabWidget>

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
         d.set_value("sp_write_spin", 70.0);
         d.click("btn_write_sp");
       },
       polling - before_step},
      // Steps of the analysis tabs go here, after the recording.
      // The simulator's PV lies on 0..100 %, the tab's default scale; the first fit takes the whole
      // recording with its SP step.
      {"identify the SP step", [](Driver& d) { d.click("btn_identify"); }, 500ms},
      {"calculate the PI settings and detune them by 40 %",
       [](Driver& d) {
         d.click("btn_calculate");
         d.find<QSlider>("robust_slider")->setValue(40);
       },
       500ms},
      {"compare base and expert settings after an SP step", [](Driver& d) { d.click("btn_simulate"); }, 500ms},
  };
}

}  // namespace varnolo::screenshots
