// The whole road of a piece of work on the built-in simulator, through the window's own widgets:
// record an SP step, identify the process, calculate the settings, detune them and write them to the
// simulated controller.

#include "app/window/main_window.hpp"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "opc/simulator_host.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

using namespace std::chrono_literals;

class WholeRoad : public test::WindowTest {
 public:
  // The node id that the browsed tree shows for its one item named `name`.
  std::string tree_node_id(const char* name) {
    const auto items =
        find<QTreeWidget>("opc_tree")->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
    EXPECT_EQ(items.size(), 1) << name;
    return items.empty() ? std::string() : items.front()->text(1).toStdString();
  }
  // Polls `ticks` times, letting the simulated loop run a few cycles between two ticks.
  void poll(int ticks) {
    for (int tick = 0; tick < ticks; ++tick) {
      access().poll_opc();
      std::this_thread::sleep_for(10ms);
    }
  }
};

TEST_F(WholeRoad, RecordIdentifyCalculateDetuneAndWrite) {
  // The loop runs fifty times faster than in the program, so a transient takes seconds.
  test::SimulatorHost host([](LoopSimulator& sim) {
    sim.period = 20ms;
    sim.loop.noise = 0.0;
  });
  find<QLineEdit>("url_edit")->setText(QString::fromStdString(host.url()));
  find<QPushButton>("btn_connect")->click();
  ASSERT_TRUE(access().opc().connected());
  find<QPushButton>("btn_browse")->click();
  for (const char* name : {"PV", "SP", "CO"}) double_click(name);
  find<QPushButton>("btn_poll")->click();
  ASSERT_TRUE(access().polling());

  poll(50);
  find<QDoubleSpinBox>("sp_write_spin")->setValue(6.0);
  find<QPushButton>("btn_write_sp")->click();
  poll(400);
  find<QPushButton>("btn_poll")->click();
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  TransientData& recorded = access().recorded();
  ASSERT_GT(recorded.time.size(), 400u);
  // The program's timer spaces its ticks evenly, and the fit takes its time step from the first
  // interval; a test's ticks come whenever a loaded machine lets them. The samples keep their values
  // and span, on an even grid.
  const double span = recorded.time.back() - recorded.time.front();
  const double step = span / static_cast<double>(recorded.time.size() - 1);
  for (std::size_t i = 0; i < recorded.time.size(); ++i)
    recorded.time[i] = recorded.time.front() + step * static_cast<double>(i);

  find<QDoubleSpinBox>("pv_max_spin")->setValue(10.0);
  find<QPushButton>("btn_identify")->click();
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  const ProcessModel model = access().model();
  EXPECT_GT(model.K, 0.0);
  EXPECT_FALSE(model.K == 1.0 && model.T1 == 10.0 && model.tau == 1.0) << "the model is still the default one";
  EXPECT_FALSE(model.reverse);

  access().btn_calculate()->click();
  ASSERT_TRUE(access().raw_settings().has_value());
  access().robust_slider()->setValue(40);
  const double kp = access().kp_spin()->value();
  const double ti = access().ti_spin()->value();
  const double td = access().td_spin()->value();
  EXPECT_GT(kp, 0.0);
  EXPECT_LT(kp, access().raw_settings()->Kp);  // a 40 % margin weakens the gain

  boxes.question_answers.push_back(true);
  access().btn_apply_pid()->click();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes.front().kind, "question");
  EXPECT_EQ(boxes.boxes.back().kind, "information") << boxes.boxes.back().text.toStdString();
  const std::vector<std::string> ids = {tree_node_id("Kp"), tree_node_id("Ti"), tree_node_id("Td")};
  const std::vector<double> written = access().async().run(access().opc().read_multiple(ids));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_DOUBLE_EQ(written[0], kp);
  EXPECT_DOUBLE_EQ(written[1], ti);
  EXPECT_DOUBLE_EQ(written[2], td);

  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace varnolo
