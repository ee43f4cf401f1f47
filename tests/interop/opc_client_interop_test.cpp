// The program's OPC UA client (through its runner, as the window uses it) against node-opcua's server.

#include "app/opc/async_helper.hpp"
#include "app/opc/opc_client.hpp"
#include "opc/error_of.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Runs the OPC UA client against a real node-opcua server in a child process. The first test to
// need the server starts it, and later tests share it; one pipe carries commands to it and another
// brings back its port and replies. Each test connects a client of its own, drives its coroutines
// to completion through the runner, and disconnects afterwards. Values written stay on the shared
// server, so a test must not rely on a writable node's starting value. Where the server cannot
// start, the tests are skipped with the reason.
extern char** environ;

namespace varnolo {
namespace {

// server.js, run once for the program; it prints "PORT <n>" when it serves and ends with our stdin pipe.
class Peer {
 public:
  // The static is built on the first call and destroyed at program exit, which is when the child
  // is stopped.
  static Peer& get() {
    static Peer peer;
    return peer;
  }
  std::string url;
  // Set when start-up fails; url then stays empty, which is what the fixture tests before
  // skipping.
  std::string why_not;

  // Closes every session on the peer, as a restart or a session time-out would; gives how many.
  int drop_sessions() {
    std::fputs("drop-sessions\n", _to_peer);
    // A stdio stream on a pipe is fully buffered: without the flush the command would stay here
    // and the read below would wait for ever.
    std::fflush(_to_peer);
    char line[256];
    // Other output may come before the reply, so lines are passed over until the prefix matches;
    // "DROPPED 2" gives 2. End of file gives -1, which fails the callers' check for at least 1.
    while (_from_peer != nullptr && std::fgets(line, sizeof line, _from_peer) != nullptr)
      if (std::string(line).starts_with("DROPPED ")) return std::stoi(line + 8);
    return -1;
  }

  // Closing the pipes first gives the server its end of input; the signal covers a server that is
  // still running, and waitpid reaps the child so that no zombie is left.
  ~Peer() {
    if (_pid <= 0) return;
    if (_to_peer) std::fclose(_to_peer);
    if (_from_peer) std::fclose(_from_peer);
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }

 private:
  Peer() {
    const std::filesystem::path dir = VARNOLO_INTEROP_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "node-opcua")) {
      why_not = "node_modules is missing; run npm ci in tests/interop";
      return;
    }
    int from_peer[2], to_peer[2];
    if (::pipe(from_peer) != 0 || ::pipe(to_peer) != 0) {
      why_not = "no pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_peer[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, to_peer[0], STDIN_FILENO);
    // The child must not keep the parent's ends: holding the write end of its own stdin pipe, it
    // would never see end of file there.
    posix_spawn_file_actions_addclose(&actions, from_peer[0]);
    posix_spawn_file_actions_addclose(&actions, to_peer[1]);
    const std::string script = (dir / "server.js").string();
    // posix_spawn takes non-const pointers but leaves the strings alone. The array must end with a
    // null pointer, and script must outlive the call.
    std::vector<char*> argv{const_cast<char*>(VARNOLO_NODE), const_cast<char*>(script.c_str()),
                            const_cast<char*>(VARNOLO_INTEROP_PKI), nullptr};
    const int spawned = ::posix_spawn(&_pid, VARNOLO_NODE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(from_peer[1]);
    ::close(to_peer[0]);
    _to_peer = ::fdopen(to_peer[1], "w");
    if (spawned != 0) {
      // After a failed spawn the pid is unspecified; -1 keeps the destructor from signalling some
      // other process.
      _pid = -1;
      why_not = "node did not start";
      return;
    }
    // Certificates are made on the first start, which may take a while; the peer says when it serves.
    _from_peer = ::fdopen(from_peer[0], "r");
    if (FILE* lines = _from_peer) {
      char line[256];
      // The parent has closed its copy of the write end, so a server that exits early ends this
      // loop instead of blocking it.
      while (std::fgets(line, sizeof line, lines) != nullptr) {
        const std::string text(line);
        if (text.starts_with("PORT ")) {
          // Cuts the number out between the prefix and the line end: in "PORT 4840\n" the line end
          // is at 9, so 4 characters are taken from position 5.
          url = "opc.tcp://127.0.0.1:" + text.substr(5, text.find_first_of("\r\n") - 5) + "/interop";
          break;
        }
      }
    }
    if (url.empty()) why_not = "the node-opcua server did not start";
  }

  pid_t _pid = -1;
  FILE* _to_peer = nullptr;
  FILE* _from_peer = nullptr;
};

class OpcClientInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Peer::get().url.empty()) GTEST_SKIP() << Peer::get().why_not;
    ASSERT_TRUE(runner.run(client.connect(Peer::get().url)));
  }
  // GoogleTest calls this even when SetUp skipped or failed, so disconnect also runs on a client
  // that never connected.
  void TearDown() override { runner.run(client.disconnect()); }

  template <class T>
  std::string error_of(asio::awaitable<T> operation) {
    return test::error_of(runner, std::move(operation));
  }

  // Members are destroyed in reverse order, so the runner outlives the client whose operations it
  // runs.
  AsyncHelper runner;
  OpcClient client;
  test::LogCapture capture;
};

TEST_F(OpcClientInterop, ReadsEveryKindOfValueAsANumberOrNotANumber) {
  const std::vector<std::pair<std::string, double>> numbers{
      {"ns=1;s=Boolean", 1.0},     {"ns=1;s=SByte", -5.0},     {"ns=1;s=Byte", 200.0},  {"ns=1;s=Int16", -300.0},
      {"ns=1;s=UInt16", 60000.0},  {"ns=1;s=Int32", -70000.0}, {"ns=1;s=UInt32", 4e9},  {"ns=1;s=UInt64", 4294967296.0},
      {"ns=1;s=Float", 1.5},       {"ns=1;s=Double", 2.25},    {"ns=1;s=String", 12.5}, {"ns=1;s=ReadOnly", 42.0},
      {"ns=1;s=Duration", 1000.0}, {"ns=1;s=Number", 3.5}};
  std::vector<std::string> ids;
  for (const auto& [id, value] : numbers) ids.push_back(id);
  const std::vector<std::string> failing{"ns=1;s=DateTime",    "ns=1;s=ByteString", "ns=1;s=LocalizedText",
                                         "ns=1;s=DoubleArray", "ns=1;s=Failing",    "ns=1;s=NoSuchNode"};
  // The failing ids go last, so the index alone tells which results must be numbers and which NaN.
  ids.insert(ids.end(), failing.begin(), failing.end());

  const std::vector<double> values = runner.run(client.read_multiple(ids));
  ASSERT_EQ(values.size(), ids.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(values[i], numbers[i].second) << ids[i];
  for (std::size_t i = numbers.size(); i < ids.size(); ++i) EXPECT_TRUE(std::isnan(values[i])) << ids[i];
  EXPECT_EQ(runner.run(client.read_value("NodeId(Identifier='Double', NamespaceIndex=1)")), 2.25);

  std::vector<std::string> warnings;
  for (const auto& record : capture.records())
    if (record.level == spdlog::level::warn && record.logger == "varnolo.opc") warnings.push_back(record.text);
  ASSERT_EQ(warnings.size(), failing.size() + 1);  // and the long-form notice
  // Index 4 is the position of Failing in the failing list: the warnings follow the order of the
  // ids.
  EXPECT_TRUE(warnings[4].starts_with("read_value(ns=1;s=Failing) failed: BadDeviceFailure")) << warnings[4];
}

TEST_F(OpcClientInterop, WritesInTheNodesOwnTypeAndReportsRefusals) {
  runner.run(client.write_value("ns=1;s=Int16", 123.0));
  runner.run(client.write_value("ns=1;s=Float", 0.25));
  // Both values are exact in their node types, so they can be compared without a tolerance.
  EXPECT_EQ(runner.run(client.read_multiple({"ns=1;s=Int16", "ns=1;s=Float"})), (std::vector<double>{123.0, 0.25}));
  EXPECT_NE(error_of(client.write_value("ns=1;s=ReadOnly", 1.0)).find("BadNotWritable"), std::string::npos);
  EXPECT_NE(error_of(client.write_value("ns=1;s=Int16", 12.5)).find("does not fit Int16"), std::string::npos);
  EXPECT_NE(error_of(client.write_value("ns=1;s=String", 1.0)).find("String"), std::string::npos);
  // The refused write left the value as it was.
  EXPECT_EQ(runner.run(client.read_value("ns=1;s=ReadOnly")), 42.0);
}

TEST_F(OpcClientInterop, WritesANumberToAVariableOfAnAbstractType) {
  runner.run(client.write_value("ns=1;s=Anything", 42.0));  // written as the Int32 it holds
  EXPECT_EQ(runner.run(client.read_multiple({"ns=1;s=Anything"})), (std::vector<double>{42.0}));
  EXPECT_NE(error_of(client.write_value("ns=1;s=Anything", 0.5)).find("does not fit Int32"), std::string::npos);
}

TEST_F(OpcClientInterop, ASessionTheServerDropsIsRestoredForTheNextRequests) {
  ASSERT_EQ(runner.run(client.read_multiple({"ns=1;s=ReadOnly"})), (std::vector<double>{42.0}));
  // At least one session must really have been closed, or the reads below would prove nothing
  // about restoring it.
  ASSERT_GE(Peer::get().drop_sessions(), 1);
  EXPECT_EQ(runner.run(client.read_multiple({"ns=1;s=ReadOnly", "ns=1;s=Double"})), (std::vector<double>{42.0, 2.25}));
  EXPECT_TRUE(client.connected());
  ASSERT_GE(Peer::get().drop_sessions(), 1);
  // This time a write is the first request to meet the lost session; reading the value back shows
  // that it arrived.
  runner.run(client.write_value("ns=1;s=Int16", -12.0));
  EXPECT_EQ(runner.run(client.read_value("ns=1;s=Int16")), -12.0);
}

TEST_F(OpcClientInterop, BrowsesFoldersAndTheirVariables) {
  const std::vector<BrowseNode> top = runner.run(client.browse_tree());
  const auto folder =
      std::find_if(top.begin(), top.end(), [](const BrowseNode& node) { return node.name == "Interop"; });
  ASSERT_NE(folder, top.end());
  EXPECT_EQ(folder->node_id, "ns=1;s=Interop");
  // 1 is Object in the OPC UA NodeClass enumeration, the class a folder has.
  EXPECT_EQ(folder->node_class, "1");
  const auto many = std::find_if(folder->children.begin(), folder->children.end(),
                                 [](const BrowseNode& node) { return node.name == "Many"; });
  ASSERT_NE(many, folder->children.end());
  // Has to be an ASSERT, since index 299 is used below.
  ASSERT_EQ(many->children.size(), 300u);  // more children than one request's worth of attributes
  EXPECT_EQ(many->children[299].node_id, "ns=1;s=Many.299");
  EXPECT_TRUE(many->children[299].has_value);
}

TEST_F(OpcClientInterop, APasswordIsNeverSentUnencryptedOrLogged) {
  // SetUp has already connected without a user, so this is a second connect on a live client, and
  // its refusal must leave the first connection usable.
  const std::string refused = error_of(client.connect(Peer::get().url, "None", "operator", "secret"));
  EXPECT_TRUE(refused.starts_with("OPC UA connection failed: ")) << refused;
  EXPECT_NE(refused.find("encrypted password"), std::string::npos) << refused;
  EXPECT_TRUE(client.connected());  // the connection from before stays
  for (const auto& record : capture.records()) EXPECT_EQ(record.text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace varnolo
