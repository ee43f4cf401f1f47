/*
 * Checks the way from the Kp, Ti and Td fields to a controller on an OPC UA server.
 * apply_pid_to_opc() finds the target among the browsed objects, asks for confirmation, writes the
 * three values and reports the outcome in a box. FakeDialogs records the boxes and answers from a
 * queue, so a test that wants the write must push true before the call. Results are read back
 * through the client or straight from the test server, and the last test gives hand-made trees to
 * find_pid_nodes() without a connection.
 */
#include "app/window/main_window.hpp"

#include <QDoubleSpinBox>
#include <QLabel>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opc/simulator_host.hpp"
#include "opcua/server.hpp"
#include "support/log_capture.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"

namespace varnolo {
namespace {

// A server with three controller objects under "Plant": "LoopA" and "LoopB" with writable Kp, Ti,
// Td and a PV, and "Locked" whose Kp, Ti, Td refuse writes.
class ThreeLoopServer {
 public:
  // The address space is built before the thread exists, so it needs no locking. start() comes
  // before run(), because run() returns at once when the io_context has no work.
  ThreeLoopServer() {
    opcua::ServerConfig config;
    config.bind_address = "127.0.0.1";
    // The system picks a free port, and url() asks the server which one it got.
    config.port = 0;
    server = std::make_unique<opcua::Server>(_io, config);
    const std::uint16_t ns = server->register_namespace("urn:test:three-loops");
    const opcua::NodeId plant = server->add_folder(opcua::Server::objects_folder(), ns, "Plant");
    for (const char* name : {"LoopA", "LoopB", "Locked"}) {
      const bool writable = std::string(name) != "Locked";
      const opcua::NodeId loop = server->add_object(plant, ns, name);
      server->add_variable(loop, ns, "PV", 50.0, false);
      // The order Kp, Ti, Td is what values() returns, and the loop index follows the name list: 0
      // is LoopA, 1 is LoopB, 2 is Locked.
      loops.push_back({server->add_variable(loop, ns, "Kp", 1.0, writable),
                       server->add_variable(loop, ns, "Ti", 10.0, writable),
                       server->add_variable(loop, ns, "Td", 0.0, writable)});
    }
    server->start();
    _thread = std::thread([this] { _io.run(); });
  }
  ~ThreeLoopServer() {
    // stop() runs as a coroutine on the server thread, which must still be running. If it does not
    // finish in time, stopping the io_context makes run() return, since join() would otherwise
    // wait forever.
    auto stopped = asio::co_spawn(_io, server->stop(), asio::use_future);
    if (!test::ready_in_time(stopped)) _io.stop();
    _thread.join();
  }
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(server->port()) + "/"; }
  // Kp, Ti, Td of one loop as the server holds them (a value that is not a Double throws).
  std::vector<double> values(std::size_t loop) {
    // The read runs on the server thread, so it cannot overlap a client's write being handled
    // there. get() blocks and passes on an exception from the read; calling this from the server
    // thread itself would deadlock.
    auto read = asio::post(_io, asio::use_future([this, loop] {
                             std::vector<double> out;
                             for (const auto& node : loops[loop]) out.push_back(server->read_value(node));
                             return out;
                           }));
    return read.get();
  }

 private:
  // Declared before the server, which is built on it, so that it is destroyed after the server.
  asio::io_context _io{1};

 public:
  std::unique_ptr<opcua::Server> server;
  std::vector<std::vector<opcua::NodeId>> loops;

 private:
  std::thread _thread;
};

class ControllerWrite : public ::testing::Test {
 protected:
  ControllerWrite() { window.set_dialogs(std::make_unique<test::FakeDialogs>(dialogs)); }

  // Uses the client directly, without the connection tab's fields.
  void connect(const std::string& url) { access.async().run(access.opc().connect(url)); }
  void set_fields(double kp, double ti, double td) {
    access.kp_spin()->setValue(kp);
    access.ti_spin()->setValue(ti);
    access.td_spin()->setValue(td);
  }
  // The node id of the variable `name` of the object `object` in the browsed tree.
  std::string node_id(const std::string& object, const std::string& name) {
    const auto tree = access.async().run(access.opc().browse_tree());
    std::string found;
    // `inside` is worked out anew for each level, so only direct children of the object match, not
    // deeper ones. The last match wins, and no match gives an empty string.
    const std::function<void(const std::vector<BrowseNode>&, bool)> visit = [&](const std::vector<BrowseNode>& nodes,
                                                                                bool inside) {
      for (const BrowseNode& node : nodes) {
        if (inside && node.name == name) found = node.node_id;
        visit(node.children, node.name == object);
      }
    };
    visit(tree, false);
    return found;
  }
  // Needs at least one recorded box, as back() on an empty vector is undefined.
  const test::ShownBox& last_box() { return dialogs.boxes.back(); }

  // Declared before the window, because the dialogs that the window owns keep a reference to this
  // log until they are destroyed.
  test::FakeDialogs::Log dialogs;
  MainWindow window;
  MainWindowAccess access{window};
};

TEST_F(ControllerWrite, WritesTheBuiltInSimulatorsControllerOnlyAfterYes) {
  test::SimulatorHost host;
  connect(host.url());
  set_fields(0.7861, 25.58, 0.0);
  const std::vector<std::string> ids = {node_id("PIC001", "Kp"), node_id("PIC001", "Ti"), node_id("PIC001", "Td")};
  const std::vector<double> before = access.async().run(access.opc().read_multiple(ids));
  // If the simulator already held these values, neither the refused nor the confirmed write could
  // be told from no write at all.
  ASSERT_NE(before, (std::vector<double>{0.7861, 25.58, 0.0}));
  // Kp is shown with four decimals, Ti with two and Td with three.
  const QString question = "Записать в контроллер PIC001: Kp=0.7861, Ti=25.58, Td=0.000?";

  // "Нет": the question alone, nothing written, no status text, one INFO line.
  access.status_label()->setText("before");
  std::vector<test::LogRecord> lines;
  {
    test::LogCapture logs;
    // No answer is queued, so the question returns false.
    access.apply_pid_to_opc();
    for (const auto& record : logs.records())
      if (record.logger == "varnolo.ui") lines.push_back(record);
  }
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(last_box().kind, "question");
  EXPECT_EQ(last_box().title, "Подтверждение");
  EXPECT_EQ(last_box().text, question);
  EXPECT_EQ(access.async().run(access.opc().read_multiple(ids)), before);
  EXPECT_EQ(access.status_label()->text(), "before");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().level, spdlog::level::info);
  EXPECT_EQ(lines.front().text, "PID write to PIC001 cancelled: Kp=0.7861, Ti=25.58, Td=0.000 not written");

  // "Да": the same question, then the write.
  dialogs.boxes.clear();
  dialogs.question_answers.push_back(true);
  access.apply_pid_to_opc();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes.front().text, question);
  EXPECT_EQ(last_box().kind, "information");
  EXPECT_EQ(last_box().title, "Готово");
  EXPECT_EQ(last_box().text,
            "Настройки записаны в контроллер:\nКп = 0.7861\nТи = 25.58\nТд = 0.000\n\n"
            "Измените SP на вкладке Тренды, чтобы проверить.");
  EXPECT_EQ(access.status_label()->text(), "Записано в контроллер: Кп=0.7861  Ти=25.58  Тд=0.000");
  const std::vector<double> values = access.async().run(access.opc().read_multiple(ids));
  // The comparison is exact: a trip through a 32-bit float would change 0.7861 and 25.58.
  EXPECT_EQ(values, (std::vector<double>{0.7861, 25.58, 0.0}));
}

TEST_F(ControllerWrite, SeveralControllersNeedThePvTagToChoose) {
  ThreeLoopServer server;
  connect(server.url());
  set_fields(3.0, 15.0, 1.5);

  access.apply_pid_to_opc();
  // The choice fails before any question is asked. Locked counts among the three, so refusing
  // writes does not rule an object out as a candidate.
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(last_box().kind, "warning");
  EXPECT_TRUE(last_box().text.startsWith("Переменные Kp/Ti/Td есть у нескольких объектов OPC (3)"))
      << last_box().text.toStdString();
  for (std::size_t loop = 0; loop < 3; ++loop) EXPECT_EQ(server.values(loop), (std::vector<double>{1.0, 10.0, 0.0}));

  // With the PV tag of LoopB committed, LoopB alone is written, in Double.
  access.config().pv_tag = node_id("LoopB", "PV");
  dialogs.question_answers.push_back(true);
  access.apply_pid_to_opc();
  // Box 0 is the warning from the first call, so the question is box 1 and the report comes after
  // it.
  EXPECT_EQ(dialogs.boxes[1].text, "Записать в контроллер LoopB: Kp=3.0000, Ti=15.00, Td=1.500?");
  EXPECT_EQ(last_box().kind, "information");
  EXPECT_EQ(server.values(1), (std::vector<double>{3.0, 15.0, 1.5}));
  EXPECT_EQ(server.values(0), (std::vector<double>{1.0, 10.0, 0.0}));

  // A controller that refuses the write: the error is shown, nothing reports success.
  access.config().pv_tag = node_id("Locked", "PV");
  // Locked is chosen and confirmed like any other controller; the refusal shows only when the
  // write is tried.
  dialogs.question_answers.push_back(true);
  access.apply_pid_to_opc();
  EXPECT_EQ(last_box().kind, "warning");
  EXPECT_TRUE(last_box().text.startsWith("Не удалось записать настройки: ")) << last_box().text.toStdString();
  EXPECT_EQ(server.values(2), (std::vector<double>{1.0, 10.0, 0.0}));
}

TEST_F(ControllerWrite, RefusesGainsNotAboveZero) {
  test::SimulatorHost host;
  connect(host.url());
  const std::string kp_node = node_id("PIC001", "Kp");
  const double before = access.async().run(access.opc().read_value(kp_node));
  struct Case {
    double kp;
    const char* start;
  };
  // Zero is the boundary and is refused too. A single box per case means that the check comes
  // before the question.
  for (const Case& c : std::vector<Case>{{0.0, "Настройки не записаны: Кп = 0.0000, а должен быть больше 0."},
                                         {-2.0, "Настройки не записаны: Кп = -2.0000, а должен быть больше 0."}}) {
    dialogs.boxes.clear();
    set_fields(c.kp, 20.0, 0.0);
    access.apply_pid_to_opc();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(last_box().kind, "warning");
    EXPECT_EQ(last_box().title, "Ошибка");
    EXPECT_TRUE(last_box().text.startsWith(QString::fromUtf8(c.start))) << last_box().text.toStdString();
  }
  EXPECT_EQ(access.async().run(access.opc().read_value(kp_node)), before);
  // The fields cannot hold a value that is not a number: Qt puts NaN at the field's maximum.
  access.kp_spin()->setValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isfinite(access.kp_spin()->value()));
}

// The gains are valid, so the missing connection is the one reason left for a warning, and no
// question may come before it.
TEST_F(ControllerWrite, NotConnectedShowsOnlyTheWarning) {
  set_fields(2.0, 20.0, 0.0);
  access.apply_pid_to_opc();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(last_box().text, "Нет подключения к OPC UA");
}

TEST(FindPidNodes, ChoosesOneControllerOrNone) {
  const auto var = [](const std::string& name, const std::string& id) { return BrowseNode{name, id, "2", true, {}}; };
  const auto obj = [](const std::string& name, std::vector<BrowseNode> children) {
    return BrowseNode{name, "obj:" + name, "1", false, std::move(children)};
  };
  const BrowseNode a = obj("A", {var("PV", "a.pv"), var("Kp", "a.kp"), var("Ti", "a.ti"), var("Td", "a.td")});
  const BrowseNode b = obj("B", {var("PV", "b.pv"), var("Kp", "b.kp"), var("Ti", "b.ti"), var("Td", "b.td")});
  const BrowseNode partial = obj("C", {var("PV", "c.pv"), var("Kp", "c.kp"), var("Ti", "c.ti")});
  const BrowseNode wrong_case = obj("D", {var("KP", "d.kp"), var("ti", "d.ti"), var("Td1", "d.td")});
  // All three names occur here, but Ti and Td sit one level below Kp. They must be direct children
  // of the same object, so this gives no candidate.
  const BrowseNode spread = obj("E", {var("Kp", "e.kp"), obj("Inner", {var("Ti", "e.ti"), var("Td", "e.td")})});
  struct Case {
    std::vector<BrowseNode> tree;
    std::string pv_tag, kp;
    int candidates;
  };
  // `candidates` counts complete controllers even when the tag settles the choice: A and B with
  // "b.pv" give b.kp and 2. A sole candidate is taken whatever the tag says, as "c.pv" with C and
  // B gives b.kp. With several candidates, a tag that belongs to none of them gives no choice.
  const std::vector<Case> cases = {
      {{obj("Folder", {a})}, "", "a.kp", 1},
      {{a, b}, "", "", 2},
      {{a, b}, "b.pv", "b.kp", 2},
      {{a, b}, "a.pv", "a.kp", 2},
      {{a, b}, "c.pv", "", 2},
      {{partial, b}, "c.pv", "b.kp", 1},
      {{partial}, "c.pv", "", 0},
      {{wrong_case}, "", "", 0},
      {{spread}, "", "", 0},
  };
  for (const Case& c : cases) {
    const auto found = MainWindowAccess::find_pid_nodes(c.tree, c.pv_tag);
    EXPECT_EQ(found.kp, c.kp) << c.pv_tag;
    EXPECT_EQ(found.candidates, c.candidates) << c.pv_tag;
    // The object names are single capitals matching the id prefix, so "b.kp" gives "B".
    EXPECT_EQ(found.object, c.kp.empty() ? "" : std::string(1, static_cast<char>(std::toupper(c.kp[0])))) << c.pv_tag;
    if (!c.kp.empty()) {
      // The shared prefix, such as "b.", proves that the three nodes come from one object.
      EXPECT_EQ(found.ti.substr(0, 2), c.kp.substr(0, 2));
      EXPECT_EQ(found.td.substr(0, 2), c.kp.substr(0, 2));
    }
  }
}

}  // namespace
}  // namespace varnolo
