#include "app/opc/opc_client.hpp"
#include "app/opc/async_helper.hpp"
#include "opc/error_of.hpp"
#include "opc/simulator_host.hpp"
#include "support/log_capture.hpp"

#include "opcua/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnolo {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// The window's view of the client: every operation run to completion through the runner.
class OpcClientTest : public ::testing::Test {
 protected:
  // A quiet simulator: no noise, and a period so long that only its first cycle runs.
  static void quiet(LoopSimulator& sim) {
    sim.loop.noise = 0.0;
    sim.period = std::chrono::hours(1);
  }

  void connect_to_simulator() { ASSERT_TRUE(runner.run(client.connect(host.url()))); }

  // The node id text of a variable of PIC001, found by browsing.
  std::string variable(const std::string& name) {
    for (const BrowseNode& folder : runner.run(client.browse_tree()))
      if (folder.name == "LoopSimulator")
        for (const BrowseNode& object : folder.children)
          for (const BrowseNode& child : object.children)
            if (child.name == name) return child.node_id;
    ADD_FAILURE() << "no variable " << name;
    return {};
  }

  template <class T>
  std::string error_of(asio::awaitable<T> operation) {
    return test::error_of(runner, std::move(operation));
  }

  test::SimulatorHost host{quiet};
  AsyncHelper runner;
  OpcClient client;
  test::LogCapture capture;
};

TEST_F(OpcClientTest, EveryOperationNeedsAConnection) {
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.url(), "");
  EXPECT_TRUE(runner.run(client.browse_tree()).empty());
  EXPECT_THROW(runner.run(client.read_value("ns=2;i=1")), OpcStateError);
  EXPECT_EQ(error_of(client.read_value("ns=2;i=1")), "Not connected");
  EXPECT_EQ(error_of(client.write_value("ns=2;i=1", 1.0)), "Not connected");
  EXPECT_EQ(error_of(client.read_multiple({})), "Not connected");
  runner.run(client.disconnect());
  EXPECT_FALSE(client.connected());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(OpcClientTest, BrowsesTheSimulatedLoop) {
  connect_to_simulator();
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.url(), host.url());

  const std::vector<BrowseNode> top = runner.run(client.browse_tree());
  const BrowseNode* folder = nullptr;
  for (const BrowseNode& node : top)
    if (node.name == "LoopSimulator") folder = &node;
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->node_class, "1");
  EXPECT_FALSE(folder->has_value);
  ASSERT_EQ(folder->children.size(), 1u);
  const BrowseNode& controller = folder->children[0];
  EXPECT_EQ(controller.name, "PIC001");
  EXPECT_EQ(controller.node_class, "1");

  Texts names;
  for (const BrowseNode& variable : controller.children) {
    names.push_back(variable.name);
    EXPECT_EQ(variable.node_class, "2");
    EXPECT_TRUE(variable.has_value);
    EXPECT_TRUE(variable.children.empty());
    EXPECT_TRUE(variable.node_id.starts_with("ns=2;")) << variable.node_id;
  }
  EXPECT_EQ(names, (Texts{"PV", "SP", "CO", "Kp", "Ti", "Td"}));

  const Texts lines = capture.texts("varnolo.opc");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("browse depth=0, node=i=85, children count=")) << lines[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "browse depth=1, node=" + folder->node_id + ", children count=1"),
            lines.end());

  // With max_depth 0 only the start node's children are listed.
  for (const BrowseNode& node : runner.run(client.browse_tree(std::nullopt, 0, 0)))
    EXPECT_TRUE(node.children.empty()) << node.name;
}

TEST_F(OpcClientTest, ReadsAndWritesTheLoop) {
  connect_to_simulator();
  const std::string pv = variable("PV"), sp = variable("SP"), co = variable("CO");
  // After the first cycle without noise the loop is still at rest: PV, SP and CO unchanged.
  EXPECT_EQ(runner.run(client.read_multiple({pv, sp, co})), (std::vector<double>{50.0, 50.0, 35.0}));
  EXPECT_EQ(capture.texts("varnolo.opc").back(), "read_value(" + co + "): raw=35.0, type=Double");

  runner.run(client.write_value(sp, 60.0));
  runner.run(client.write_value(variable("Kp"), 0.3));
  EXPECT_EQ(runner.run(client.read_value(sp)), 60.0);
  EXPECT_EQ(runner.run(client.read_value(variable("Kp"))), 0.3);

  // PV is read only: the refusal is an error, and the value stays.
  const std::string refused = error_of(client.write_value(pv, 1.0));
  EXPECT_NE(refused.find("BadNotWritable"), std::string::npos) << refused;
  EXPECT_EQ(runner.run(client.read_value(pv)), 50.0);
  // Only finite numbers reach the simulated loop.
  const std::string nan_refused = error_of(client.write_value(sp, std::nan("")));
  EXPECT_NE(nan_refused.find("BadOutOfRange"), std::string::npos) << nan_refused;
  EXPECT_EQ(runner.run(client.read_value(sp)), 60.0);
}

TEST_F(OpcClientTest, FailedReadsBecomeNotANumber) {
  connect_to_simulator();
  const std::string sp = variable("SP");
  capture.records();
  const std::vector<double> values = runner.run(client.read_multiple({sp, "ns=2;s=missing", "garbage", sp}));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 50.0);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_TRUE(std::isnan(values[2]));
  EXPECT_EQ(values[3], 50.0);

  Texts warnings;
  for (const auto& record : capture.records())
    if (record.level == spdlog::level::warn) warnings.push_back(record.text);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("read_value(ns=2;s=missing) failed: ")) << warnings[0];
  EXPECT_NE(warnings[0].find("BadNodeIdUnknown"), std::string::npos) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("read_value(garbage) failed: ")) << warnings[1];
}

TEST_F(OpcClientTest, ReadsANodeIdTypedInTheLongForm) {
  connect_to_simulator();
  const std::string sp = variable("SP");  // "ns=2;i=<n>"
  const std::string number = sp.substr(sp.find(";i=") + 3);
  const std::string typed = "NodeId(Identifier=" + number + ", NamespaceIndex=2, NodeIdType=<FourByte>)";
  EXPECT_EQ(runner.run(client.read_value(typed)), 50.0);
  const Texts lines = capture.texts("varnolo.opc");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "node_id has repr format, attempting parse: " + typed);
  EXPECT_EQ(lines[lines.size() - 2], "Parsed node_id to: " + sp);
  EXPECT_EQ(lines.back(), "read_value(" + sp + "): raw=50.0, type=Double");
  // Writing takes the text as it is, and the stack cannot parse it.
  EXPECT_THROW(runner.run(client.write_value(typed, 1.0)), std::exception);
}

TEST_F(OpcClientTest, AFailedConnectKeepsTheCurrentConnection) {
  connect_to_simulator();
  const std::string url = client.url();
  const test::RefusingPort nobody;
  EXPECT_TRUE(error_of(client.connect(nobody.url())).starts_with("OPC UA connection failed: "));
  const std::string secured = error_of(client.connect(url, "SignAndEncrypt"));
  EXPECT_TRUE(secured.starts_with("OPC UA connection failed: ")) << secured;
  EXPECT_NE(secured.find("SignAndEncrypt"), std::string::npos) << secured;
  // The simulator accepts anonymous users only: a user name with a password is refused, not dropped.
  EXPECT_TRUE(error_of(client.connect(url, "None", "operator", "secret")).starts_with("OPC UA connection failed: "));
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.url(), url);
  EXPECT_EQ(runner.run(client.read_value(variable("SP"))), 50.0);
  for (const auto& record : capture.records()) EXPECT_EQ(record.text.find("secret"), std::string::npos);
}

TEST_F(OpcClientTest, AUserNameIsSentEvenWithAnEmptyPasswordAndNeverBecomesAnonymous) {
  // The simulator takes anonymous users only: a user name, with or without a password, is refused.
  const std::string refused = error_of(client.connect(host.url(), "None", "operator", ""));
  EXPECT_EQ(refused, "OPC UA connection failed: server does not accept user names on its None endpoint");
  EXPECT_FALSE(client.connected());
  // A password without a user name names nobody: the session is anonymous.
  EXPECT_TRUE(runner.run(client.connect(host.url(), "None", "", "secret")));
  EXPECT_EQ(runner.run(client.read_value(variable("SP"))), 50.0);
}

TEST_F(OpcClientTest, AMalformedUrlFailsAsEveryConnectDoes) {
  connect_to_simulator();
  for (const std::string url : {"", "http//nowhere", "opc.tcp://"}) {
    SCOPED_TRACE(url);
    const std::string error = error_of(client.connect(url));
    EXPECT_TRUE(error.starts_with("OPC UA connection failed: Invalid OPC UA endpoint URL '" + url + "'")) << error;
    EXPECT_THROW(runner.run(client.connect(url)), OpcConnectionError);
  }
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.url(), host.url());
}

TEST_F(OpcClientTest, ReconnectAndDisconnect) {
  connect_to_simulator();
  connect_to_simulator();  // the new connection first, then the old one closes
  EXPECT_EQ(runner.run(client.read_value(variable("CO"))), 35.0);
  runner.run(client.disconnect());
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.url(), host.url());
  EXPECT_EQ(error_of(client.read_multiple({"ns=2;i=1"})), "Not connected");
  EXPECT_TRUE(runner.run(client.browse_tree()).empty());
  runner.run(client.disconnect());
}

TEST_F(OpcClientTest, ALostServerFailsTheNextOperationsAtOnce) {
  connect_to_simulator();
  const std::string sp = variable("SP");
  host.stop();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_THROW(runner.run(client.read_multiple({sp, sp, sp})), std::exception);
  EXPECT_THROW(runner.run(client.read_value(sp)), std::exception);
  EXPECT_THROW(runner.run(client.write_value(sp, 1.0)), std::exception);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(client.connected());  // a lost connection is not shown as connected
  runner.run(client.disconnect());
  EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace varnolo

namespace varnolo {
namespace {

// The project's server on a thread of its own, its address space built by `build` before it starts.
class ServedSpace {
 public:
  ServedSpace(opcua::ServerLimits limits, const std::function<void(opcua::Server&, std::uint16_t)>& build) {
    opcua::ServerConfig config;
    config.bind_address = "127.0.0.1";
    config.port = 0;
    config.limits = limits;
    server.emplace(io, config);
    build(*server, server->register_namespace("urn:varnolo:test"));
    server->start();
    url = "opc.tcp://127.0.0.1:" + std::to_string(server->port()) + "/";
    serving = std::thread([this] { io.run(); });
  }
  ~ServedSpace() {
    auto stopped = asio::co_spawn(io, stop_server(*server), asio::use_future);
    if (!test::ready_in_time(stopped)) {
      ADD_FAILURE() << "the server did not stop within 20 s";
      io.stop();
    }
    serving.join();
  }
  static asio::awaitable<void> stop_server(opcua::Server& s) { co_await s.stop(); }

  asio::io_context io{1};
  std::optional<opcua::Server> server;
  std::string url;
  std::thread serving;
};

// A server whose Objects folder holds a chain of objects Level0/Level1/.../Level7.
class DeepTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner.run(client.connect(served.url))); }
  ~DeepTree() override { runner.run(client.disconnect()); }

  ServedSpace served{{}, [](opcua::Server& server, std::uint16_t ns) {
                       opcua::NodeId parent = opcua::Server::objects_folder();
                       for (int level = 0; level < 8; ++level)
                         parent = server.add_object(parent, ns, "Level" + std::to_string(level));
                     }};

  // How many levels of Level objects the browse result holds.
  static int levels(const std::vector<BrowseNode>& nodes) {
    for (const BrowseNode& node : nodes)
      if (node.name.starts_with("Level")) return 1 + levels(node.children);
    return 0;
  }

  AsyncHelper runner;
  OpcClient client;
  test::LogCapture capture;
};

TEST_F(DeepTree, DescendsObjectsDownToTheDepthLimit) {
  EXPECT_EQ(levels(runner.run(client.browse_tree())), 6);  // depths 0 to 5; Level5 has no children listed
  EXPECT_EQ(levels(runner.run(client.browse_tree(std::nullopt, 0, 2))), 3);
  EXPECT_EQ(levels(runner.run(client.browse_tree(std::nullopt, 0, 0))), 1);
}

TEST_F(DeepTree, TheWholeBrowseIsBoundedAndReturnsWhatItGathered) {
  client.set_browse_time_limit(0ms);
  EXPECT_TRUE(runner.run(client.browse_tree()).empty());
  Texts warnings;
  for (const auto& record : capture.records())
    if (record.level == spdlog::level::warn) warnings.push_back(record.text);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("browse_tree: stopped after 0.0 s")) << warnings[0];
  // The bound holds for one browse at a time.
  client.set_browse_time_limit(30s);
  EXPECT_EQ(levels(runner.run(client.browse_tree())), 6);
}

TEST_F(DeepTree, AFailedListingIsLoggedAndGivesWhatWasGathered) {
  EXPECT_TRUE(runner.run(client.browse_tree(opcua::NodeId(7, "nowhere"))).empty());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_TRUE(records[0].text.starts_with("browse_tree: failed to get children at depth=0: BadNodeIdUnknown"))
      << records[0].text;
  // The caller can tell a refused listing from an empty one; the next good browse forgets it.
  ASSERT_TRUE(client.last_browse_error());
  EXPECT_TRUE(client.last_browse_error()->starts_with("BadNodeIdUnknown")) << *client.last_browse_error();
  EXPECT_EQ(levels(runner.run(client.browse_tree())), 6);
  EXPECT_FALSE(client.last_browse_error());
  runner.run(client.disconnect());
  EXPECT_TRUE(runner.run(client.browse_tree()).empty());
  EXPECT_EQ(client.last_browse_error(), "Not connected");
}

}  // namespace
}  // namespace varnolo

namespace varnolo {
namespace {

// A server that grants sessions of a fraction of a second, with room for `sessions` of them.
class ShortSessions : public ::testing::Test {
 protected:
  static opcua::ServerLimits limits(std::size_t sessions) {
    opcua::ServerLimits limits;
    limits.max_sessions = sessions;
    limits.min_session_timeout = session_timeout;
    limits.max_session_timeout = session_timeout;
    return limits;
  }
  static void build(opcua::Server& server, std::uint16_t ns) {
    const opcua::NodeId loop = server.add_object(opcua::Server::objects_folder(), ns, "PIC001");
    for (const char* name : {"PV", "SP"}) server.add_variable(loop, ns, name, 5.0, true);
  }
  // Lets the session time out on the server's side.
  static void idle() { std::this_thread::sleep_for(session_timeout * 3); }

  std::string tag(const char* name) {
    for (const BrowseNode& object : runner.run(client.browse_tree()))
      for (const BrowseNode& child : object.children)
        if (child.name == name) return child.node_id;
    ADD_FAILURE() << "no variable " << name;
    return {};
  }

  static constexpr std::chrono::milliseconds session_timeout{200};
  AsyncHelper runner;
  OpcClient client;
  test::LogCapture capture;
};

TEST_F(ShortSessions, AnIdleSessionTheServerDroppedIsRestoredForTheNextReadsAndWrites) {
  ServedSpace served(limits(4), build);
  ASSERT_TRUE(runner.run(client.connect(served.url)));
  const std::string pv = tag("PV"), sp = tag("SP");
  for (int poll = 0; poll < 3; ++poll) {
    idle();
    EXPECT_EQ(runner.run(client.read_multiple({pv, sp})), (std::vector<double>{5.0, 5.0})) << poll;
    EXPECT_TRUE(client.connected());
  }
  idle();
  runner.run(client.write_value(sp, 6.0));
  EXPECT_EQ(runner.run(client.read_value(sp)), 6.0);
  runner.run(client.disconnect());
}

TEST_F(ShortSessions, ASessionThatCannotBeRestoredLeavesTheClientNotConnected) {
  ServedSpace served(limits(1), build);
  ASSERT_TRUE(runner.run(client.connect(served.url)));
  const std::string pv = tag("PV");
  idle();
  // Another client takes the one place that the dropped session left.
  OpcClient other;
  ASSERT_TRUE(runner.run(other.connect(served.url)));

  const std::string lost = test::error_of(runner, client.read_multiple({pv}));
  EXPECT_NE(lost.find("could not be restored"), std::string::npos) << lost;
  EXPECT_NE(lost.find("BadTooManySessions"), std::string::npos) << lost;
  EXPECT_FALSE(client.connected());
  // Every later operation fails at once with the same reason, and a new connect starts afresh.
  for (const std::string& error :
       {test::error_of(runner, client.read_multiple({pv})), test::error_of(runner, client.read_value(pv)),
        test::error_of(runner, client.write_value(pv, 1.0))})
    EXPECT_NE(error.find("could not be restored"), std::string::npos) << error;
  runner.run(other.disconnect());
  ASSERT_TRUE(runner.run(client.connect(served.url)));
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(runner.run(client.read_multiple({pv})), (std::vector<double>{5.0}));
  runner.run(client.disconnect());
}

}  // namespace
}  // namespace varnolo
