/*
 * Drives a real Server over loopback TCP, on one io_context that the test's thread runs, so
 * server, clients and raw peers take turns and share state without locks. The Loopback fixture
 * builds the address space, starts the server on a free port and derives the URL; tests then act
 * as ordinary clients through Client, or as misbehaving ones by writing bytes from RawPeer to
 * plain sockets. Checks combine what a peer receives with the server's own counters. Much of the
 * order between peers rests on short sleeps, which let the server's coroutines catch up.
 */
#include "opcua/server.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <set>

#include "opcua/client.hpp"
#include "opcua/raw_peer.hpp"
#include "opcua/run_until.hpp"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using test::Bytes;

// Runs a coroutine on the io_context from the test's thread until it ends.
template <class F>
void run(asio::io_context& io, F body) {
  // Blocks until the body has ended, which is why the tests' lambdas can capture their locals by
  // reference.
  test::run_to_end(io, std::move(body));
}

// A well-behaved client connects, reads `sp` (5.0) and leaves.
asio::awaitable<void> expect_served(std::string url, NodeId sp) {
  Client client(url);
  co_await client.connect();
  // The pointer from get_if is dereferenced unchecked, so `sp` has to name a node that holds a
  // double.
  EXPECT_EQ(*(co_await client.read_value(sp)).get_if<double>(), 5.0);
  co_await client.disconnect();
}

// Suspends only the calling coroutine: the server shares the io_context and goes on working during
// the pause.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Completes once the TCP connection stands, which the system can grant from the listen queue
// before the server accepts it. Tests that need the accept to have happened use connect_accepted.
asio::awaitable<tcp::socket> connect_raw(std::uint16_t port) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  co_return socket;
}

// Everything the server sends until it closes the connection.
asio::awaitable<Bytes> read_until_closed(tcp::socket& socket) {
  Bytes all;
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    asio::error_code ec;
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // Appended before the error is looked at, so what arrived earlier is returned however the
    // connection ends. A reset ends the loop just as an orderly close does.
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (ec) co_return all;
  }
}

// Turns a StatusError into its code so that a test can compare it, and gives Good when the
// operation ends normally. The operation's result is discarded, and other exceptions pass through
// to the caller.
template <class T>
asio::awaitable<StatusCode> status_of(asio::awaitable<T> operation) {
  try {
    co_await std::move(operation);
  } catch (const StatusError& error) {
    co_return error.code();
  }
  co_return StatusCode{status::Good};
}

TEST(ServerConfig, FollowsTheEndpointUrl) {
  const auto every = ServerConfig::for_endpoint("opc.tcp://0.0.0.0:4840/", "Varnolo Loop Simulator");
  EXPECT_EQ(every.bind_address, "0.0.0.0");
  EXPECT_EQ(every.port, 4840);
  EXPECT_EQ(every.identity.application_name, "Varnolo Loop Simulator");
  const auto local = ServerConfig::for_endpoint("opc.tcp://localhost:5000", "x");
  EXPECT_EQ(local.bind_address, "127.0.0.1");
  EXPECT_EQ(local.port, 5000);
  EXPECT_EQ(ServerConfig::for_endpoint("opc.tcp://[::1]:4841/", "x").bind_address, "::1");
  EXPECT_THROW(ServerConfig::for_endpoint("http://0.0.0.0:4840/", "x"), InvalidUrl);
}

TEST(ServerLifecycle, StopWithoutStartAndStartTwice) {
  asio::io_context io;
  ServerConfig config;
  config.bind_address = "127.0.0.1";
  // Port 0 makes the system pick a free port, so tests do not collide with other programs. The
  // actual number is known only after start().
  config.port = 0;
  Server server(io, config);
  run(io, [&]() -> asio::awaitable<void> { co_await server.stop(); });  // returns at once
  server.start();
  EXPECT_THROW(server.start(), ServerError);
  run(io, [&]() -> asio::awaitable<void> { co_await server.stop(); });
  EXPECT_FALSE(server.running());
}

// Each test calls start() itself, because the limits it wants have to be in the config before the
// server is built.
class Loopback : public ::testing::Test {
 protected:
  // Overrides the address and port of the given config and keeps its limits. The nodes are in
  // place before the server listens, and the URL is built last because it needs the port the
  // system chose.
  void start(ServerConfig config = {}) {
    config.bind_address = "127.0.0.1";
    config.port = 0;
    server.emplace(io, config);
    ns = server->register_namespace("urn:test:loop");
    const NodeId folder = server->add_folder(Server::objects_folder(), ns, "LoopSimulator");
    const NodeId object = server->add_object(folder, ns, "PIC001");
    pv = server->add_variable(object, ns, "PV", 5.0, false);
    sp = server->add_variable(object, ns, "SP", 5.0, true);
    server->start();
    url = "opc.tcp://127.0.0.1:" + std::to_string(server->port()) + "/";
  }

  // A server that drops silent or stalled peers after 300 ms.
  void start_impatient() {
    ServerConfig config;
    config.limits.hello_timeout = 300ms;
    start(config);
  }

  void TearDown() override {
    // A test that never called start() has no server to stop. One that stopped it already causes a
    // second stop, which must be harmless.
    if (server) run(io, [&]() -> asio::awaitable<void> { co_await server->stop(); });
  }

  // Declared before the server, so it is destroyed after it: the server's coroutines and sockets
  // depend on it.
  asio::io_context io;
  std::optional<Server> server;
  std::uint16_t ns = 0;
  NodeId pv, sp;
  std::string url;
};

TEST_F(Loopback, OurClientBrowsesReadsAndWrites) {
  start();
  run(io, [&]() -> asio::awaitable<void> {
    Client client(url);
    co_await client.connect();

    // The whole address space, from Root along every forward reference.
    std::set<NodeId> seen{NodeId::numeric(ns0::ROOT)};
    std::vector<NodeId> pending{NodeId::numeric(ns0::ROOT)};
    std::set<std::string> names;
    while (!pending.empty()) {
      const NodeId node = pending.back();
      pending.pop_back();
      BrowseDescription forward;
      forward.node_id = node;
      forward.reference_type_id = NodeId::numeric(ns0::REFERENCES);
      for (const auto& ref : co_await client.browse(forward)) {
        names.insert(ref.browse_name.name);
        // Only a node seen for the first time is queued, so cycles in the references do not keep
        // the walk going for ever.
        if (seen.insert(ref.node_id.node_id).second) pending.push_back(ref.node_id.node_id);
      }
    }
    EXPECT_TRUE(seen.contains(pv));
    // Equal sizes mean that no node is unreachable from Root. Root itself counts because `seen`
    // starts with it.
    EXPECT_EQ(seen.size(), server->address_space().size());
    for (const char* name : {"Server", "NamespaceArray", "ServerStatus", "State", "MaxNodesPerRead", "HasComponent",
                             "Double", "FolderType"}) {
      EXPECT_TRUE(names.contains(name)) << name;
    }

    std::vector<ReadValueId> all;
    // Answers come in the order of the requests, so index i holds attribute i + 1: values[12] is
    // attribute 13, the value, and values[7] is attribute 8. An attribute the variable lacks
    // yields a bad status in its own place and leaves the other answers intact.
    for (std::uint32_t attribute = 1; attribute <= 27; ++attribute) {
      all.push_back({pv, static_cast<AttributeId>(attribute), "", {}});
    }
    const auto values = co_await client.read(all);
    EXPECT_EQ(values.size(), 27u);
    EXPECT_EQ(*values[12].value->get_if<double>(), 5.0);
    EXPECT_EQ(values[7].status_code(), StatusCode{status::BadAttributeIdInvalid});  // IsAbstract

    co_await client.write_number(sp, 6.5);
    // Read from the server directly, so this shows that the write reached the address space and
    // not just that the client got a good answer.
    EXPECT_EQ(server->read_value(sp), 6.5);
    EXPECT_EQ(co_await status_of(client.write_number(pv, 1.0)), StatusCode{status::BadNotWritable});
    // The read-only flag binds clients only; the program that owns the server can still change PV.
    server->write_value(pv, 4.55);
    EXPECT_EQ(*(co_await client.read_value(pv)).get_if<double>(), 4.55);
    EXPECT_EQ(*(co_await client.read_value(NodeId::numeric(ns0::MAX_NODES_PER_READ))).get_if<std::uint32_t>(), 1000u);
    EXPECT_EQ(
        *(co_await client.read_value(NodeId::numeric(ns0::MAX_BROWSE_CONTINUATION_POINTS))).get_if<std::uint16_t>(),
        10u);
    const auto namespaces = co_await client.namespace_array();
    EXPECT_EQ(namespaces.at(ns), "urn:test:loop");
    co_await client.disconnect();
  });
  // Disconnecting has to end the session on the server, not merely close the socket.
  EXPECT_EQ(server->session_count(), 0u);
}

TEST_F(Loopback, ContinuationPointsGiveTheSameReferences) {
  start();
  run(io, [&]() -> asio::awaitable<void> {
    ClientOptions small;
    // With two references to a page, the more than ten expected below take at least six pages, so
    // the client must follow continuation points repeatedly.
    small.max_references_per_node = 2;
    Client paged(url, small);
    Client whole(url);
    co_await paged.connect();
    co_await whole.connect();
    BrowseDescription everything;
    everything.node_id = NodeId::numeric(ns0::SERVER);
    // A null reference type means no filter, and with both directions this gives the longest list
    // the node offers.
    everything.reference_type_id = NodeId{};
    everything.browse_direction = BrowseDirection::BOTH;
    const auto a = co_await paged.browse(everything);
    const auto b = co_await whole.browse(everything);
    EXPECT_GT(a.size(), 10u);
    EXPECT_EQ(a.size(), b.size());
    // The bound is the shorter list because a failed EXPECT_EQ on the sizes does not end the test.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) EXPECT_EQ(a[i].node_id, b[i].node_id);
    co_await paged.disconnect();
    co_await whole.disconnect();
  });
}

TEST_F(Loopback, ChannelRenewalsKeepAClientServed) {
  ServerConfig config;
  // Lowers the server's floor so that it can grant the 200 ms the client asks for.
  config.limits.min_channel_lifetime = 200ms;
  start(config);
  run(io, [&]() -> asio::awaitable<void> {
    ClientOptions options;
    // In milliseconds: 75 % is 150, so a pause of 160 is past the renewal point but still inside
    // the lifetime. The four pauses add up to 640 ms, well beyond what a single token would last.
    options.channel.requested_lifetime = 200;
    Client client(url, options);
    co_await client.connect();
    // Each pause passes 75 % of the lifetime, so each read renews first; without renewals the
    // server would drop the channel after 250 ms.
    for (int i = 0; i < 4; ++i) {
      co_await sleep_for(160ms);
      EXPECT_EQ(*(co_await client.read_value(sp)).get_if<double>(), 5.0);
    }
    co_await client.disconnect();
  });
}

TEST_F(Loopback, IdleSessionsExpire) {
  ServerConfig config;
  // Equal bounds pin the time-out to 100 ms, whatever the client requests.
  config.limits.min_session_timeout = 100ms;
  config.limits.max_session_timeout = 100ms;
  start(config);
  run(io, [&]() -> asio::awaitable<void> {
    Client client(url);
    co_await client.connect();
    co_await sleep_for(50ms);
    // Comes within the time-out and counts as activity, so the session is still there for the next
    // check.
    co_await client.read_value(sp);
    EXPECT_EQ(server->session_count(), 1u);
    co_await sleep_for(1200ms);  // past the time-out and the next sweep
    EXPECT_EQ(server->session_count(), 0u);
    // The client opens a new session for its next request.
    EXPECT_EQ(co_await status_of(client.read_value(sp)), StatusCode{status::Good});
    EXPECT_EQ(server->session_count(), 1u);
  });
}

TEST_F(Loopback, ATakenPortIsAnErrorAndStopFreesIt) {
  start();
  // Kept in a local so that the second and third server can ask for exactly this port.
  const std::uint16_t port = server->port();
  ServerConfig same;
  same.bind_address = "127.0.0.1";
  same.port = port;
  Server second(io, same);
  EXPECT_THROW(second.start(), ServerError);
  ServerConfig nonsense = same;
  nonsense.bind_address = "not-an-address";
  // Construction and start are inside the same check, so it does not matter which of them rejects
  // the address.
  EXPECT_THROW(Server(io, nonsense).start(), ServerError);

  run(io, [&]() -> asio::awaitable<void> {
    Client client(url);
    co_await client.connect();
    co_await server->stop();
    EXPECT_EQ(server->connection_count(), 0u);
    // Expects the general Error, since the failure may come from the lost connection rather than
    // from a status the server sent.
    EXPECT_THROW(co_await client.read_value(sp), Error);
  });
  Server third(io, same);
  // The client's connection on this port was closed a moment ago, and its remains must not block
  // the new bind.
  EXPECT_NO_THROW(third.start());
  run(io, [&]() -> asio::awaitable<void> { co_await third.stop(); });
}

TEST_F(Loopback, HostilePeersDoNotDisturbOthers) {
  start_impatient();
  run(io, [&]() -> asio::awaitable<void> {
    Client client(url);
    co_await client.connect();
    auto silent = co_await connect_raw(server->port());
    auto garbage = co_await connect_raw(server->port());
    auto oversized = co_await connect_raw(server->port());
    auto half = co_await connect_raw(server->port());
    const Bytes hello = test::RawPeer{}.hello_bytes(url);
    const Bytes noise(64, 0x5A);
    // A message header alone: the type HEL, the final-chunk mark F and a little-endian size of
    // 0x7FFFFFFF, about 2 GB. The server has to refuse it on the announced size, as no body ever
    // follows.
    const Bytes huge{'H', 'E', 'L', 'F', 0xFF, 0xFF, 0xFF, 0x7F};
    co_await asio::async_write(garbage, asio::buffer(noise), asio::use_awaitable);
    co_await asio::async_write(oversized, asio::buffer(huge), asio::use_awaitable);
    // The header is valid but the body is cut short, so the server can only wait for the rest
    // until its time-out.
    co_await asio::async_write(half, asio::buffer(hello.data(), hello.size() / 2), asio::use_awaitable);
    EXPECT_EQ(test::error_in(co_await read_until_closed(garbage)), StatusCode{status::BadTcpMessageTypeInvalid});
    EXPECT_EQ(test::error_in(co_await read_until_closed(oversized)), StatusCode{status::BadTcpMessageTooLarge});
    EXPECT_EQ(*(co_await client.read_value(sp)).get_if<double>(), 5.0);
    // The silent and the stalled peer are dropped after the grace period, without an answer.
    const auto before = Clock::now();
    EXPECT_TRUE((co_await read_until_closed(silent)).empty());
    EXPECT_TRUE((co_await read_until_closed(half)).empty());
    // The limit is 300 ms; two seconds leave room for a slow machine and still show that a
    // time-out was at work.
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_EQ(*(co_await client.read_value(sp)).get_if<double>(), 5.0);
    co_await client.disconnect();
  });
}

TEST_F(Loopback, APeerThatStopsReadingIsDropped) {
  start_impatient();
  run(io, [&]() -> asio::awaitable<void> {
    Client client(url);
    co_await client.connect();
    tcp::socket stalled(io);
    stalled.open(tcp::v4());
    // The socket is opened by hand so that the small buffer is set before connecting, when TCP
    // settles its window. The less the peer's side can hold, the sooner the server's writes stall.
    stalled.set_option(asio::socket_base::receive_buffer_size(4096));
    co_await stalled.async_connect({asio::ip::make_address("127.0.0.1"), server->port()}, asio::use_awaitable);
    test::RawPeer peer;
    const Bytes hello = peer.hello_bytes(url);
    co_await asio::async_write(stalled, asio::buffer(hello), asio::use_awaitable);
    // An acknowledge is 28 bytes long: a header of 8 and five 32-bit numbers.
    std::array<std::uint8_t, 28> ack;
    co_await asio::async_read(stalled, asio::buffer(ack), asio::use_awaitable);
    const Bytes open = peer.open_bytes();
    co_await asio::async_write(stalled, asio::buffer(open), asio::use_awaitable);
    Bytes opened(chunk_header_size);
    co_await asio::async_read(stalled, asio::buffer(opened), asio::use_awaitable);
    // The size in the header includes the header itself, so the read below fetches size - 8 bytes:
    // for a size of 136, another 128.
    opened.resize(
        parse_chunk_header(std::span<const std::uint8_t, chunk_header_size>(opened.data(), 8), 1u << 20).size);
    co_await asio::async_read(stalled, asio::buffer(opened.data() + 8, opened.size() - 8), asio::use_awaitable);
    // The peer learns its channel from the answer and needs it for the requests built next.
    peer.take_open(opened);
    // Requests whose answers it never reads: the server's writes to it stall, then it is dropped.
    Bytes flood;
    for (int i = 0; i < 20000; ++i) {
      const Bytes request = peer.request_bytes(GetEndpointsRequest{});
      flood.insert(flood.end(), request.begin(), request.end());
    }
    // Meanwhile another client is served as usual.
    int reads = 0;
    // Runs whenever the writes below are suspended. It uses `reads` and `client` by reference, so
    // the test waits for the fifth read before it leaves.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 5; ++i) {
            co_await sleep_for(40ms);
            if ((co_await client.read_value(sp)).get_if<double>()) ++reads;
          }
        },
        asio::detached);
    asio::error_code ec;
    const auto before = Clock::now();
    while (!ec && Clock::now() - before < 5s) {
      // The error is stored rather than thrown, because a failed write is the expected outcome: it
      // shows that the server dropped the connection.
      co_await asio::async_write(stalled, asio::buffer(flood), asio::redirect_error(asio::use_awaitable, ec));
    }
    EXPECT_TRUE(ec) << "the server kept taking requests it could not answer";
    while (reads < 5 && Clock::now() - before < 5s) co_await sleep_for(10ms);
    EXPECT_EQ(reads, 5);
    co_await client.disconnect();
  });
}

// Sends `bytes` and gives the server a moment to take them in.
asio::awaitable<void> say(tcp::socket& socket, const Bytes& bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
  // Without the pause, the next peer's action could reach the server before this one's bytes are
  // handled, and tests that depend on the order of events would become unsteady.
  co_await sleep_for(50ms);
}

// Opens a channel without reading the answers, which stay in the socket ahead of any later error
// message. The peer is discarded, so no further requests can follow on this channel; open_channel
// is for those.
asio::awaitable<void> handshake(tcp::socket& socket, const std::string& url) {
  test::RawPeer peer;
  Bytes bytes = peer.hello_bytes(url);
  const Bytes open = peer.open_bytes();
  bytes.insert(bytes.end(), open.begin(), open.end());
  co_await say(socket, bytes);
}

// A raw peer, once the server has accepted it.
asio::awaitable<tcp::socket> connect_accepted(std::uint16_t port) {
  tcp::socket socket = co_await connect_raw(port);
  // Makes the server accept connections in the order of the calls, which decides who counts as
  // oldest.
  co_await sleep_for(50ms);
  co_return socket;
}

// Waits for the server to close the connection. A close without the "too busy" error counts as
// false.
asio::awaitable<bool> turned_away(tcp::socket& socket) {
  co_return test::error_in(co_await read_until_closed(socket)) == StatusCode{status::BadTcpServerTooBusy};
}

// HEL and OPN from `peer`, which then knows its channel.
asio::awaitable<void> open_channel(tcp::socket& socket, test::RawPeer& peer, const std::string& url) {
  const Bytes hello_and_open = test::join({peer.hello_bytes(url), peer.open_bytes()});
  co_await say(socket, hello_and_open);
  Bytes answer(4096);
  // A single read has to catch both answers, which works because say() has already waited for them
  // to arrive.
  const std::size_t n = co_await socket.async_read_some(asio::buffer(answer), asio::use_awaitable);
  answer.resize(n);
  // For an acknowledge of 28 bytes, the channel's answer starts at offset 28.
  const std::uint32_t acknowledge = test::split_chunks(answer).at(0).header.size;  // ACK, then OPN's answer
  peer.take_open(Bytes(answer.begin() + acknowledge, answer.end()));
}

// A full server gives a newcomer the place of the oldest connection that holds no session, whatever
// the stage of its handshake. Connections that hold a session keep theirs, and once only they are
// left a newcomer is turned away.
TEST_F(Loopback, ConnectionsAreBounded) {
  ServerConfig config;
  config.limits.max_connections = 4;
  // With both graces at zero, a connection without a session can be displaced at once, so the test
  // needs no waiting.
  config.limits.new_connection_grace = 0ms;
  config.limits.answer_grace = 0ms;
  start(config);
  run(io, [&]() -> asio::awaitable<void> {
    auto channel = co_await connect_accepted(server->port());
    co_await handshake(channel, url);
    auto hello = co_await connect_accepted(server->port());
    co_await say(hello, test::RawPeer{}.hello_bytes(url));
    auto silent = co_await connect_accepted(server->port());
    // A session created on this channel keeps it there, activated or not.
    auto creating = co_await connect_accepted(server->port());
    test::RawPeer peer;
    // This takes the fourth and last place. It must be the youngest of the four, or the order of
    // displacement checked below would not match.
    co_await open_channel(creating, peer, url);
    const Bytes create_session = peer.request_bytes(CreateSessionRequest{});
    co_await say(creating, create_session);

    // The newcomers take the places of the others, oldest first: the open channel, the one that
    // said only HEL, the silent one.
    std::vector<tcp::socket> newcomers;
    // The list follows the order of connecting. Each newcomer finds the server full and costs
    // exactly one older connection its place.
    for (tcp::socket* dropped : {&channel, &hello, &silent}) {
      newcomers.push_back(co_await connect_accepted(server->port()));
      EXPECT_TRUE(co_await turned_away(*dropped));
    }
    // Then the newcomers themselves go, oldest first, for clients that create sessions.
    std::vector<std::unique_ptr<Client>> clients;
    for (tcp::socket& dropped : newcomers) {
      clients.push_back(std::make_unique<Client>(url));
      // Displaces a newcomer while the connection has no session yet, then creates one and so
      // becomes immune itself.
      co_await clients.back()->connect();
      EXPECT_TRUE(co_await turned_away(dropped));
    }

    // Only sessions are left: they keep their places.
    auto refused = co_await connect_raw(server->port());
    EXPECT_TRUE(co_await turned_away(refused));
    // The four are the raw peer with its created session and the three clients.
    EXPECT_EQ(server->connection_count(), 4u);
    for (auto& client : clients) co_await client->disconnect();
  });
}

// A connection keeps its place for a grace after each answer it got: a newcomer waits for the
// oldest grace to pass, and takes at once the place of a connection that ends meanwhile.
TEST_F(Loopback, ANewcomerWaitsForAPlaceToComeOutOfItsGrace) {
  ServerConfig config;
  config.limits.max_connections = 2;
  config.limits.answer_grace = 2s;
  start(config);
  run(io, [&]() -> asio::awaitable<void> {
    auto first = co_await connect_accepted(server->port());
    co_await handshake(first, url);
    // Taken after the 50 ms pause in handshake(), so the grace began slightly earlier. Two seconds
    // counted from the answer can end about 1950 ms after this moment, hence the bound of 1900 ms
    // below.
    const auto first_answered = Clock::now();
    auto second = co_await connect_accepted(server->port());
    test::RawPeer second_peer;
    co_await open_channel(second, second_peer, url);

    // Not before the first one's grace has passed does the newcomer get its place.
    auto newcomer = co_await connect_raw(server->port());
    EXPECT_TRUE(co_await turned_away(first));
    EXPECT_GE(Clock::now() - first_answered, 1900ms);
    test::RawPeer newcomer_peer;
    co_await open_channel(newcomer, newcomer_peer, url);

    // Both places in their grace again; one that ends goes at once to the connection that waits.
    for (auto [socket, peer] : {std::pair(&second, &second_peer), std::pair(&newcomer, &newcomer_peer)}) {
      const Bytes get_endpoints = peer->request_bytes(GetEndpointsRequest{});
      // Each request brings an answer, and that starts the connection's grace anew.
      co_await say(*socket, get_endpoints);
    }
    auto waiting = co_await connect_raw(server->port());
    const auto before = Clock::now();
    second.close();
    test::RawPeer waiting_peer;
    // Returns only after the server has answered, so the elapsed time includes the wait for a
    // place. Under one second, it cannot be the two-second grace that freed it.
    co_await open_channel(waiting, waiting_peer, url);
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(server->connection_count(), 2u);
  });
}

TEST_F(Loopback, SessionsOfCrashedClientsDoNotLockOthersOut) {
  ServerConfig config;
  config.limits.max_sessions = 3;
  start(config);
  run(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      Client crashed(url);
      co_await crashed.connect();
    }  // each dropped with its session open, as by a killed process
    while (server->connection_count() > 0) co_await sleep_for(5ms);
    // Sessions outlive their connections, so all three still fill the limit. The client below can
    // be served only if the server gives up one of these abandoned sessions.
    EXPECT_EQ(server->session_count(), 3u);
    co_await expect_served(url, sp);
  });
}

TEST_F(Loopback, SilentChannelsDoNotLockOthersOut) {
  ServerConfig config;
  config.limits.max_connections = 3;
  // This is the limit that has to end the silent channels, as nothing in them ever creates a
  // session.
  config.limits.session_activation_timeout = 300ms;
  start(config);
  run(io, [&]() -> asio::awaitable<void> {
    // Peers that open a secure channel with a long lifetime, then say nothing more.
    std::vector<tcp::socket> silent;
    for (int i = 0; i < 3; ++i) {
      silent.push_back(co_await connect_raw(server->port()));
      test::RawPeer peer;
      Bytes handshake = peer.hello_bytes(url);
      // A requested lifetime of 3,600,000 ms is one hour, so the expiry of the channel cannot be
      // what frees the places.
      const Bytes open = peer.open_bytes(SecurityTokenRequestType::ISSUE, 3'600'000);
      handshake.insert(handshake.end(), open.begin(), open.end());
      co_await asio::async_write(silent.back(), asio::buffer(handshake), asio::use_awaitable);
    }
    // The server closes these connections without sending an error message.
    for (auto& socket : silent) EXPECT_FALSE(test::error_in(co_await read_until_closed(socket)));
    while (server->connection_count() > 0) co_await sleep_for(5ms);
    co_await expect_served(url, sp);
  });
}

TEST(ServerLifecycle, DestroyingARunningServerStopsIt) {
  asio::io_context io;
  ServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  // Held by pointer so that the test can destroy it while the io_context and the client live on.
  auto server = std::make_unique<Server>(io, config);
  const NodeId sp =
      server->add_variable(Server::objects_folder(), server->register_namespace("urn:test:loop"), "SP", 5.0, true);
  server->start();
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server->port()) + "/";
  Client client(url);
  test::run_to_end(io, [&]() -> asio::awaitable<void> {
    co_await client.connect();
    EXPECT_EQ(*(co_await client.read_value(sp)).get_if<double>(), 5.0);
  });
  // Destroyed with its accept loop, housekeeping and connection suspended; they resume afterwards.
  server.reset();
  test::run_to_end(io, [&]() -> asio::awaitable<void> {
    EXPECT_THROW(co_await client.read_value(sp), Error);
    // Keeps the io_context running for a while, so that coroutines left over from the destroyed
    // server resume and finish within the test.
    co_await sleep_for(20ms);
  });
}

TEST_F(Loopback, ManyClientsAtOnce) {
  ServerConfig config;
  // More than the 12 clients, so no session is given up for lack of room.
  config.limits.max_sessions = 16;
  start(config);
  constexpr int CLIENTS = 12;
  int finished = 0;
  for (int i = 0; i < CLIENTS; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          Client client(url);
          co_await client.connect();
          // The values of different clients never overlap: client 3, for example, writes 300 to
          // 319.
          for (int k = 0; k < 20; ++k) co_await client.write_number(sp, i * 100 + k);
          EXPECT_TRUE((co_await client.read_value(pv)).get_if<double>());
          co_await client.disconnect();
          ++finished;
        },
        asio::detached);
  }
  // An exception in a detached coroutine is not reported; it would show only as `finished` staying
  // below 12. The count rises after the disconnect, so no session may remain once it is complete.
  test::run_until(io, [&] { return finished == CLIENTS; });
  EXPECT_EQ(server->session_count(), 0u);
}

}  // namespace
}  // namespace opcua
