// The client against an independent OPC UA server (node-opcua, started once for the whole program).

#include "opcua/client.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace opcua {

// GoogleTest finds this by argument-dependent lookup, which ignores using-directives, so it must
// stand in Variant's own namespace and not in the unnamed one below. A failed comparison then
// shows the type beside the value.
void PrintTo(const Variant& v, std::ostream* out) { *out << variant_type_name(v.type) << " " << v.to_string(); }

namespace {

using namespace std::chrono_literals;

// The node-opcua server process: started once, ended when the program ends.
class NodeServer {
 public:
  // The static is built on the first call and destroyed at normal program exit. All tests of one
  // run therefore talk to the same process, and a value written by one test is still there for the
  // next.
  static NodeServer& instance() {
    static NodeServer server;
    return server;
  }
  // Empty when the server could not be started (the reason is in `failure`).
  const std::string& url() const { return _url; }
  const std::string& failure() const { return _failure; }
  // Freezes or thaws the server process.
  void pause(bool paused) const { ::kill(_pid, paused ? SIGSTOP : SIGCONT); }

  // A stopped process does not act on SIGTERM until it is continued, so SIGCONT goes first;
  // without it a server left frozen would keep waitpid blocked. The check on _pid matters because
  // kill with -1 would signal every process the user may signal.
  ~NodeServer() {
    if (_pid > 0) {
      ::close(_stdin);
      ::kill(_pid, SIGCONT);
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
    }
  }

 private:
  // Starts the server in a child process and waits for it to print its port. Each way of failing
  // leaves _url empty and puts the reason in _failure, which the fixture shows when it skips.
  NodeServer() {
    const std::filesystem::path dir = VARNOLO_INTEROP_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "node-opcua")) {
      _failure = "node_modules is missing; run npm ci in tests/interop";
      return;
    }
    // `out` carries the child's standard output to the test and `in` feeds its standard input;
    // index 0 is the reading end, index 1 the writing end.
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) {
      _failure = "pipe failed";
      return;
    }
    _pid = ::fork();
    if (_pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(in[0], STDIN_FILENO);
      ::close(out[0]);
      ::close(in[1]);
      const std::string script = (dir / "server.js").string();
      ::execlp(VARNOLO_NODE, VARNOLO_NODE, script.c_str(), VARNOLO_INTEROP_PKI, static_cast<char*>(nullptr));
      // Reached only if execlp fails. _Exit skips the exit handlers and static destructors copied
      // from the parent, and the parent notices the end through end of file on the pipe.
      std::_Exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // The writing end stays open while the server is in use; closing it in the destructor gives
    // the child end of file on its standard input.
    _stdin = in[1];
    // Certificates are made on the first start, which may take a while.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The wait is cut into slices of 500 ms so that the deadline is checked again even while the
      // server prints nothing.
      pollfd pfd{out[0], POLLIN, 0};
      if (::poll(&pfd, 1, 500) <= 0) continue;
      char c;
      // Zero bytes mean end of file: the child has closed its output, usually by exiting, so
      // waiting for the deadline would be pointless.
      if (::read(out[0], &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.starts_with("PORT ")) {
        _url = "opc.tcp://127.0.0.1:" + line.substr(5) + "/interop";
        break;
      }
      line.clear();
    }
    ::close(out[0]);
    if (_url.empty()) _failure = "the node-opcua server did not start";
  }

  pid_t _pid = -1;
  int _stdin = -1;
  std::string _url;
  std::string _failure;
};

// Gives each test its own event loop and a freshly connected client, while the server behind them
// is shared. Members are destroyed in reverse order, so the client goes before the loop its
// operations ran on.
class Interop : public ::testing::Test {
 protected:
  // Runs one coroutine to its end on the test's own thread and returns its result or rethrows its
  // exception. It takes the callable rather than an awaitable, because co_spawn keeps the
  // callable, and with it the lambda's captures, until the coroutine ends. Between two calls
  // nobody runs the loop, so nothing pending on it advances.
  template <class Op>
  auto run(Op op) {
    auto future = asio::co_spawn(_io, std::move(op), asio::use_future);
    // A loop that has run out of work stays stopped. Without the restart a second run() would
    // return at once and the future would block for ever.
    _io.restart();
    _io.run();
    return future.get();
  }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the client stays null and the test body is not run.
    if (NodeServer::instance().url().empty()) GTEST_SKIP() << NodeServer::instance().failure();
    _options.request_timeout = 5s;
    // A small limit forces longer listings into several answers: the 300 nodes under "Many" need
    // six.
    _options.max_references_per_node = 50;
    _client = std::make_unique<Client>(NodeServer::instance().url(), _options);
    run([this]() -> asio::awaitable<void> { co_await _client->connect(); });
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, when there is no client to disconnect.
    if (_client) run([this]() -> asio::awaitable<void> { co_await _client->disconnect(); });
  }

  // The error text of an operation that must fail.
  template <class Op>
  std::string error_of(Op op) {
    try {
      run(std::move(op));
    } catch (const std::exception& error) {
      return error.what();
    }
    // Returned as text so that an operation which wrongly succeeds shows up as a readable mismatch
    // in the caller's comparison.
    return "(no error)";
  }

  Variant read(const std::string& node) {
    return run([&]() -> asio::awaitable<Variant> { co_return co_await _client->read_value(NodeId::parse(node)); });
  }

  asio::io_context _io;
  ClientOptions _options;
  std::unique_ptr<Client> _client;
};

TEST_F(Interop, ReadsValuesOfManyBuiltinTypes) {
  EXPECT_EQ(read("ns=1;s=Boolean"), Variant(true));
  EXPECT_EQ(read("ns=1;s=SByte"), Variant(std::int8_t{-5}));
  EXPECT_EQ(read("ns=1;s=Byte"), Variant(std::uint8_t{200}));
  EXPECT_EQ(read("ns=1;s=Int16"), Variant(std::int16_t{-300}));
  EXPECT_EQ(read("ns=1;s=UInt16"), Variant(std::uint16_t{60000}));
  EXPECT_EQ(read("ns=1;s=Int32"), Variant(std::int32_t{-70000}));
  // Above the Int32 maximum of 2147483647, so a decoder that took the bits as signed would give a
  // negative number.
  EXPECT_EQ(read("ns=1;s=UInt32"), Variant(std::uint32_t{4000000000u}));
  EXPECT_EQ(read("ns=1;s=Int64"), Variant(std::int64_t{0x7fffffffffffffff}));
  // This is 2 to the power 32, whose lower four bytes are zero: reading only half of the value
  // would give 0.
  EXPECT_EQ(read("ns=1;s=UInt64"), Variant(std::uint64_t{0x100000000}));
  EXPECT_EQ(read("ns=1;s=Float"), Variant(1.5f));
  EXPECT_EQ(read("ns=1;s=Double"), Variant(2.25));
  EXPECT_EQ(read("ns=1;s=String"), Variant("12.5"));
  // 2024-01-02T03:04:05Z
  EXPECT_EQ(read("ns=1;s=DateTime"), Variant(DateTime::from_unix_microseconds(1704164645LL * 1000000)));
  EXPECT_EQ(read("ns=1;s=ByteString"), Variant(ByteString({1, 2, 3})));
  EXPECT_EQ(read("ns=1;s=LocalizedText"), Variant(LocalizedText{"en", "hello"}));
  EXPECT_EQ(read("ns=1;s=DoubleArray"), Variant::make_array(VariantType::DOUBLE, {1.0, 2.0, 3.0}));
  // Standard nodes: the server state (Int32 0 = Running) and the namespace table.
  EXPECT_EQ(read("i=2259"), Variant(std::int32_t{0}));
  const auto namespaces =
      run([&]() -> asio::awaitable<std::vector<std::string>> { co_return co_await _client->namespace_array(); });
  // The next lines index entry 1, so a shorter table has to end the test here.
  ASSERT_GE(namespaces.size(), 2u);
  EXPECT_EQ(namespaces[0], "http://opcfoundation.org/UA/");
  // An id that names its namespace by URI is turned into one with the server's index. The URI is
  // taken from entry 1, so the index must come back as 1.
  const NodeId local = run([&]() -> asio::awaitable<NodeId> {
    co_return co_await _client->local_node_id(ExpandedNodeId::parse("nsu=" + namespaces[1] + ";s=Double"));
  });
  EXPECT_EQ(local, NodeId(1, "Double"));
}

TEST_F(Interop, BrowsesHundredsOfNodesThroughContinuationPoints) {
  // Fifty references per answer: six continuation points per listing, and more listings than the
  // server keeps points for, so every point must have been given back.
  for (int round = 0; round < 8; ++round) {
    const auto references = run([&]() -> asio::awaitable<std::vector<ReferenceDescription>> {
      co_return co_await _client->browse(NodeId(1, "Many"));
    });
    ASSERT_EQ(references.size(), 300u);
    // Steps of 37 give the nine indexes 0, 37, 74 and so on to 296, which touch each of the six
    // pages of fifty at least once.
    for (int i = 0; i < 300; i += 37) {
      char name[16];
      // Browse names are padded to three digits but node ids are not: index 37 is "Item037" with
      // the id "Many.37".
      std::snprintf(name, sizeof name, "Item%03d", i);
      EXPECT_EQ(references[i].browse_name.name, name);
      EXPECT_EQ(references[i].node_class, NodeClass::VARIABLE);
      EXPECT_EQ(references[i].node_id.node_id, NodeId(1, "Many." + std::to_string(i)));
    }
  }
  const auto objects = run([&]() -> asio::awaitable<std::vector<ReferenceDescription>> {
    co_return co_await _client->browse(NodeId::numeric(id::ObjectsFolder));
  });
  EXPECT_TRUE(
      std::any_of(objects.begin(), objects.end(), [](const auto& r) { return r.browse_name.name == "Interop"; }));
}

TEST_F(Interop, SplitsAndReassemblesMessagesLargerThanTheBuffers) {
  // Over a thousand items each way: both the request and the response span many 8 KiB chunks.
  std::vector<ReadValueId> items;
  // Only 300 nodes exist, so the ids repeat after 300 items. Odd items ask for the value and even
  // ones for the browse name, so neighbouring results differ in type.
  for (int i = 0; i < 1200; ++i) {
    ReadValueId item;
    item.node_id = NodeId(1, "Many." + std::to_string(i % 300));
    item.attribute_id = i % 2 ? AttributeId::VALUE : AttributeId::BROWSE_NAME;
    items.push_back(item);
  }
  const auto values =
      run([&]() -> asio::awaitable<std::vector<DataValue>> { co_return co_await _client->read(items); });
  ASSERT_EQ(values.size(), items.size());
  // Results are matched to items by position. Item 1199 is odd and 1199 % 300 = 299, so the last
  // result must be the value 299; a lost or swapped chunk would show here. Item 2 is even and
  // gives a name.
  EXPECT_EQ(values[1].value, Variant(std::int32_t{1}));
  EXPECT_EQ(values[1199].value, Variant(std::int32_t{299}));
  EXPECT_EQ(values[2].value, Variant(QualifiedName{1, "Item002"}));
}

// write_number takes a double and has to send it in the type of the node; the read back checks the
// type that arrived. The new values stay in the shared server, and the test of the builtin types
// expects the starting values of several of these nodes, so it stands before this one.
TEST_F(Interop, WritesInTheNodesOwnType) {
  struct Case {
    const char* node;
    double value;
    Variant expected;
  };
  // The UInt64 row is 2 to the power 35, which a double holds exactly and 32 bits cannot.
  const Case cases[] = {
      {"ns=1;s=Int16", 123, Variant(std::int16_t{123})},
      {"ns=1;s=Byte", 7, Variant(std::uint8_t{7})},
      {"ns=1;s=Float", 0.25, Variant(0.25f)},
      {"ns=1;s=Double", 12.5, Variant(12.5)},
      {"ns=1;s=Boolean", 0, Variant(false)},
      {"ns=1;s=UInt64", 4294967296.0 * 8, Variant(std::uint64_t{34359738368})},
      {"ns=1;s=Duration", 250, Variant(250.0)},       // Duration is a Double
      {"ns=1;s=State", 2, Variant(std::int32_t{2})},  // an enumeration
      {"ns=1;s=Number", 4.5, Variant(4.5f)},          // abstract: the value's own type
  };
  for (const auto& c : cases) {
    run([&]() -> asio::awaitable<void> { co_await _client->write_number(NodeId::parse(c.node), c.value); });
    EXPECT_EQ(read(c.node), c.expected) << c.node;
  }
  // The fraction cannot be kept in an Int16. The message carries no status code, unlike the
  // server's own refusals in the next test.
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->write_number(NodeId(1, "Int16"), 12.5); }),
            "value 12.5 does not fit Int16");
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->write_number(NodeId(1, "String"), 1); }),
            "cannot write a number to a node of type String");
  // Still the 123 from the first row of the table: the refused 12.5 changed nothing.
  EXPECT_EQ(read("ns=1;s=Int16"), Variant(std::int16_t{123}));
}

TEST_F(Interop, RefusedOperationsFailWithTheServersStatusAndKeepTheConnection) {
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->write_number(NodeId(1, "ReadOnly"), 1); }),
            "BadNotWritable (0x803B0000): Write of ns=1;s=ReadOnly");
  EXPECT_EQ(
      error_of([&]() -> asio::awaitable<void> { co_await _client->write_value(NodeId(1, "Double"), Variant("x")); }),
      "BadTypeMismatch (0x80740000): Write of ns=1;s=Double");
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->read_value(NodeId(1, "NoSuchNode")); }),
            "BadNodeIdUnknown (0x80340000): Read of attribute 13 of ns=1;s=NoSuchNode");
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->read_value(NodeId(1, "Failing")); }),
            "BadDeviceFailure (0x808B0000): Read of attribute 13 of ns=1;s=Failing");
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->browse(NodeId(1, "NoSuchNode")); }),
            "BadNodeIdUnknown (0x80340000): Browse of ns=1;s=NoSuchNode");
  // Five refusals in a row concern single operations, not the transport, so the same connection
  // must still serve a read.
  EXPECT_TRUE(_client->is_connected());
  EXPECT_EQ(read("ns=1;s=ReadOnly"), Variant(42.0));
}

TEST_F(Interop, RenewsTheChannelTokenBeforeItExpires) {
  // The server grants 2.5 s tokens and drops a channel 25 % after expiry; each pause passes 75 %.
  int renewals = 0;
  _options.log_level = LogLevel::DEBUG;
  _options.log = [&renewals](LogLevel, const std::string& text) {
    renewals += text == "renewing the secure channel token";
  };
  // The client made by SetUp was given options without this log callback, so it is replaced and
  // the new one connected.
  _client = std::make_unique<Client>(NodeServer::instance().url(), _options);
  run([this]() -> asio::awaitable<void> { co_await _client->connect(); });
  for (int i = 0; i < 3; ++i) {
    // Sleeping blocks the thread that runs the loop, so no timer of the client can fire and the
    // renewal has to come with the next read. Two seconds lie past 75 % of the token's life (1.875
    // s) and before the server drops the channel (3.125 s).
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read("i=2259"), Variant(std::int32_t{0})) << "after pause " << i;
  }
  EXPECT_EQ(renewals, 3);
}

// Uses a second client, because the credentials are set before connecting; the fixture's client
// stays as it is.
TEST_F(Interop, APasswordIsNeverSentInPlainTextToAServerThatWantsItEncrypted) {
  Client client(NodeServer::instance().url(), _options);
  client.set_user("operator", "secret");
  const std::string error = error_of([&]() -> asio::awaitable<void> { co_await client.connect(); });
  EXPECT_TRUE(
      error.starts_with("server requires an encrypted password (policy http://opcfoundation.org/UA/SecurityPolicy#"))
      << error;
  // The refusal must not carry the password into error texts, which often end up in logs.
  EXPECT_EQ(error.find("secret"), std::string::npos);
  EXPECT_FALSE(client.is_connected());
}

TEST_F(Interop, AServerThatStopsAnsweringTimesOutAndLaterCallsFailAtOnce) {
  _options.request_timeout = 500ms;
  _client = std::make_unique<Client>(NodeServer::instance().url(), _options);
  run([this]() -> asio::awaitable<void> { co_await _client->connect(); });
  // A frozen process keeps its sockets open, so the client meets silence and not a closed
  // connection; only its own timeout can end the wait.
  NodeServer::instance().pause(true);
  const std::string timed_out =
      error_of([&]() -> asio::awaitable<void> { co_await _client->read_value(NodeId::numeric(2259)); });
  const auto start = std::chrono::steady_clock::now();
  const std::string fast =
      error_of([&]() -> asio::awaitable<void> { co_await _client->read_value(NodeId::numeric(2259)); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Thawed before the results are checked, as the server is shared with the tests that follow.
  NodeServer::instance().pause(false);
  EXPECT_EQ(timed_out, "BadTimeout (0x800A0000): Read: no answer within 500 ms");
  EXPECT_TRUE(fast.starts_with("BadConnectionClosed (0x80AE0000): the connection to ")) << fast;
  // Far below the 500 ms timeout, which shows that the second call did not wait for an answer: the
  // first timeout had already given up the connection.
  EXPECT_LT(elapsed, 100ms);
  EXPECT_FALSE(_client->is_connected());
  // Once the server answers again, a new connection works.
  run([this]() -> asio::awaitable<void> { co_await _client->connect(); });
  EXPECT_EQ(read("i=2259"), Variant(std::int32_t{0}));
}

// A deliberate disconnect gives BadServerNotConnected, where a lost connection gives
// BadConnectionClosed. The same client object can be connected again afterwards.
TEST_F(Interop, AfterDisconnectOperationsFailAtOnce) {
  run([&]() -> asio::awaitable<void> { co_await _client->disconnect(); });
  EXPECT_FALSE(_client->is_connected());
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> { co_await _client->read_value(NodeId::numeric(2259)); }),
            "BadServerNotConnected (0x800D0000): not connected to " + NodeServer::instance().url());
  // And the client connects again.
  run([&]() -> asio::awaitable<void> { co_await _client->connect(); });
  EXPECT_EQ(read("ns=1;s=ReadOnly"), Variant(42.0));
}

}  // namespace
}  // namespace opcua
