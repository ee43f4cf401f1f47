// The road of a new user against the built-in simulator, started from its button on a free port, and
// the trends tab's rules against a simulator served in the test.

#include "app/window/main_window.hpp"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "opc/simulator_host.hpp"
#include "support/log_capture.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

using namespace std::chrono_literals;

class LiveRoad : public test::WindowTest {
 public:
  QString status() { return find<QLabel>("status_label")->text(); }

  // Reads one node of the connected server through the window's own client.
  double read(const std::string& node_id) { return access().async().run(access().opc().read_value(node_id)); }

  // Lets the double-click interval pass, so that the next click on the polling button toggles it.
  static void wait_out_double_click() {
    std::this_thread::sleep_for(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
  }

  test::LogCapture capture;
};

TEST_F(LiveRoad, SimulatorConnectTreeTagsPollingWriteAndClose) {
  access().set_sim_port(0);
  find<QPushButton>("btn_sim")->click();
  ASSERT_TRUE(access().sim_running()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text.toStdString());
  const int port = access().sim_thread()->bound_port();
  const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1/").arg(port);
  EXPECT_EQ(find<QPushButton>("btn_sim")->text(), "Остановить симулятор");
  EXPECT_EQ(status(), "Симулятор запущен на " + url);
  EXPECT_EQ(find<QLineEdit>("url_edit")->text(), url);

  find<QPushButton>("btn_connect")->click();
  ASSERT_TRUE(access().opc().connected()) << find<QLabel>("connect_status")->text().toStdString();
  find<QPushButton>("btn_browse")->click();
  EXPECT_TRUE(boxes.boxes.empty());
  for (const char* name : {"PV", "SP", "CO"}) double_click(name);
  const QString pv_tag = find<QLineEdit>("pv_tag_edit")->text();
  EXPECT_FALSE(pv_tag.isEmpty());
  EXPECT_FALSE(find<QLineEdit>("co_tag_edit")->text().isEmpty());

  find<QPushButton>("btn_poll")->click();
  ASSERT_TRUE(access().polling());
  EXPECT_EQ(find<QTabWidget>("tabs")->currentIndex(), 1);
  EXPECT_EQ(find<QPushButton>("btn_poll")->text(), "Остановить опрос");
  EXPECT_EQ(access().config().pv_tag, pv_tag.toStdString());
  EXPECT_EQ(access().poll_timer().interval(), 1000);
  for (int tick = 0; tick < 3; ++tick) access().poll_opc();
  const TransientData& recorded = access().recorded();
  ASSERT_EQ(recorded.time.size(), 3u);
  EXPECT_EQ(recorded.co.size(), 3u);
  EXPECT_GT(recorded.time[0], 0.0);
  EXPECT_LE(recorded.time[0], recorded.time[1]);
  EXPECT_LE(recorded.time[1], recorded.time[2]);
  EXPECT_TRUE(status().startsWith("Опрос: t=")) << status().toStdString();

  // An SP step reaches the server, and the loop's PV moves from there.
  const double pv_before = read(access().config().pv_tag);
  find<QDoubleSpinBox>("sp_write_spin")->setValue(75.0);
  find<QPushButton>("btn_write_sp")->click();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_DOUBLE_EQ(read(access().config().sp_tag), 75.0);
  bool moved = false;
  for (const auto deadline = std::chrono::steady_clock::now() + test::thread_wait_limit;
       !moved && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
    moved = read(access().config().pv_tag) != pv_before;
  EXPECT_TRUE(moved);
  find<QPushButton>("btn_write_co")->click();
  EXPECT_TRUE(boxes.boxes.empty());

  wait_out_double_click();
  find<QPushButton>("btn_poll")->click();
  EXPECT_FALSE(access().polling());
  EXPECT_FALSE(access().poll_timer().isActive());
  EXPECT_EQ(recorded.time.size(), 3u);  // stopping keeps the recording

  // A new start begins a new, empty recording (three samples are not worth a question).
  wait_out_double_click();
  find<QPushButton>("btn_poll")->click();
  EXPECT_TRUE(access().recorded().time.empty());
  access().poll_opc();
  EXPECT_EQ(access().recorded().time.size(), 1u);
  wait_out_double_click();
  find<QPushButton>("btn_poll")->click();
  EXPECT_FALSE(access().polling());

  // Closing disconnects the client, then stops the simulator.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(access().opc().connected());
  EXPECT_FALSE(access().sim_running());
  EXPECT_EQ(access().sim_thread(), nullptr);
  EXPECT_FALSE(test::listening(port));
  const auto ui = capture.texts("varnolo.ui");
  EXPECT_NE(std::find(ui.begin(), ui.end(), "Simulator stopped"), ui.end());
  for (const auto& record : capture.records()) EXPECT_LT(record.level, spdlog::level::err) << record.text;
}

TEST_F(LiveRoad, SimulatorThatCannotStartStaysStopped) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  access().set_sim_port(taken.local_endpoint().port());
  const QString url_before = find<QLineEdit>("url_edit")->text();
  access().toggle_simulator();
  EXPECT_FALSE(access().sim_running());
  EXPECT_EQ(find<QPushButton>("btn_sim")->text(), "Запустить симулятор");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Ошибка");
  EXPECT_TRUE(boxes.boxes[0].text.startsWith("Не удалось запустить симулятор: ")) << boxes.boxes[0].text.toStdString();
  EXPECT_EQ(find<QLineEdit>("url_edit")->text(), url_before);
  EXPECT_EQ(status(), "Не подключено");

  // A stop with no simulator still resets the button and says so.
  access().toggle_simulator();  // starts again on the taken port: fails again
  window->close();
  const auto ui = capture.texts("varnolo.ui");
  EXPECT_EQ(std::count_if(ui.begin(), ui.end(),
                          [](const std::string& line) { return line.starts_with("Failed to start simulator: "); }),
            2);
  EXPECT_EQ(ui.back(), "Simulator stopped");
}

TEST_F(LiveRoad, PollingNeedsAllThreeTagsAndWritesUseTheCommittedOnes) {
  test::SimulatorHost host;
  find<QLineEdit>("url_edit")->setText(QString::fromStdString(host.url()));
  access().do_connect();
  ASSERT_TRUE(access().opc().connected());

  // Before any start of polling no node id is committed.
  access().write_sp();
  access().write_co();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "Тег SP не назначен");
  EXPECT_EQ(boxes.boxes[1].text, "Тег CO не назначен");

  // A start that fails for an empty PV still commits the other fields' trimmed texts.
  find<QLineEdit>("pv_tag_edit")->setText("   ");
  find<QLineEdit>("sp_tag_edit")->setText(" ns=2;s=NoSuchNode ");
  find<QLineEdit>("co_tag_edit")->setText("x");
  access().toggle_polling();
  EXPECT_FALSE(access().polling());
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].text, "Укажите теги PV, SP, CO");
  EXPECT_EQ(access().config().sp_tag, "ns=2;s=NoSuchNode");
  access().write_sp();  // the server has no such node: the error is shown
  ASSERT_EQ(boxes.boxes.size(), 4u);
  EXPECT_TRUE(boxes.boxes[3].text.startsWith("Не удалось записать SP: ")) << boxes.boxes[3].text.toStdString();
}

TEST_F(LiveRoad, TicksDropSamplesWithFailedReadsAndStopWithoutAConnection) {
  test::SimulatorHost host;
  find<QLineEdit>("url_edit")->setText(QString::fromStdString(host.url()));
  access().do_connect();
  ASSERT_TRUE(access().opc().connected());
  access().do_browse();
  for (const char* name : {"PV", "SP"}) double_click(name);
  find<QLineEdit>("co_tag_edit")->setText("ns=2;s=NoSuchNode");
  access().toggle_polling();
  ASSERT_TRUE(access().polling());

  access().poll_opc();  // CO fails: the whole sample is dropped
  EXPECT_EQ(status(), "Опрос: NaN — проверьте NodeId тегов");
  const TransientData& recorded = access().recorded();
  EXPECT_TRUE(recorded.time.empty() && recorded.pv.empty() && recorded.sp.empty() && recorded.co.empty());

  access().async().run(access().opc().disconnect());
  access().poll_opc();  // not connected: polling stops and says why
  EXPECT_FALSE(access().polling());
  EXPECT_EQ(status(), "Соединение потеряно: Not connected");
  const auto ui = capture.texts("varnolo.ui");
  EXPECT_EQ(ui.back(), "OPC UA connection lost: Not connected");
  EXPECT_TRUE(recorded.time.empty());
}

TEST_F(LiveRoad, AValueThatIsNoFiniteNumberDropsTheSample) {
  test::SimulatorHost host([](LoopSimulator& sim) {
    sim.period = std::chrono::hours(1);  // no cycle replaces the value
    sim.loop.sp = std::numeric_limits<double>::infinity();
  });
  find<QLineEdit>("url_edit")->setText(QString::fromStdString(host.url()));
  access().do_connect();
  access().do_browse();
  for (const char* name : {"PV", "SP", "CO"}) double_click(name);
  access().toggle_polling();
  ASSERT_TRUE(access().polling());
  access().poll_opc();
  EXPECT_EQ(status(), "Опрос: NaN — проверьте NodeId тегов");
  EXPECT_TRUE(access().recorded().time.empty());
}
}  // namespace
}  // namespace varnolo
