// The server under a flood of peers that connect and say nothing, or open a secure channel and
// create no session, each connecting again as soon as the server closes it: a client that speaks at
// once is still served, so is one that takes a few hundred milliseconds between the steps of its
// handshake, and a client connected before the flood keeps working. A long queue of silent
// connections does not keep a newcomer waiting. The server, the flood and the clients each run on a
// thread of their own.

#include "opcua/server.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "opcua/client.hpp"
#include "opcua/peer_flood.hpp"
#include "opcua/run_until.hpp"
#include "opcua/server_thread.hpp"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using test::FloodPeer;
using test::PeerFlood;
using test::SilentQueue;
using test::sleep_for;

// The shared server thread, whose stop within the time limit is part of every test.
class ServerThread : public test::ServerThread {
 public:
  ~ServerThread() {
    if (!stop()) ADD_FAILURE() << "the server did not stop within 20 s";
  }
};

// How long a well-behaved client takes to connect, read SP and leave, trying again while the server
// turns it away, for at most `within`; nothing when it was not served in that time.
std::optional<Clock::duration> time_to_be_served(asio::io_context& io, const ServerThread& server,
                                                 Clock::duration within) {
  const auto start = Clock::now();
  return test::run_to_end(
      io,
      [&]() -> asio::awaitable<std::optional<Clock::duration>> {
        while (Clock::now() - start < within) {
          try {
            Client client(server.url);
            co_await client.connect();
            const Variant value = co_await client.read_value(server.sp);
            co_await client.disconnect();
            if (value.get_if<double>() && *value.get_if<double>() == 5.0) co_return Clock::now() - start;
          } catch (const Error&) {
            // turned away: the server is too busy
          }
          co_await sleep_for(50ms);
        }
        co_return std::nullopt;
      },
      within + test::run_limit);
}

// Fills every place the server has with the flood's peers; false when they did not within the time
// limit.
bool filled(ServerThread& server, const PeerFlood& flood, FloodPeer kind) {
  // Peers that open channels hold most of the places with an open channel.
  const std::size_t places = ServerConfig{}.limits.max_connections;
  const int channels = kind == FloodPeer::OPENS_CHANNEL ? static_cast<int>(places) / 2 : 0;
  const auto deadline = Clock::now() + test::run_limit;
  while ((server.connections() < places || flood.channels_open() < channels) && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return server.connections() == places && flood.channels_open() >= channels;
}

TEST(ServerUnderFlood, AClientThatSpeaksAtOnceIsServed) {
  struct Case {
    const char* name;
    FloodPeer kind;
    int peers;
  };
  for (const Case& c : {Case{"silent", FloodPeer::SILENT, 64}, Case{"silent", FloodPeer::SILENT, 70},
                        Case{"channel", FloodPeer::OPENS_CHANNEL, 70}}) {
    const std::string name = std::string(c.name) + "_" + std::to_string(c.peers);
    SCOPED_TRACE(name);
    ServerThread server;
    asio::io_context io;
    Client connected(server.url);
    test::run_to_end(io, [&]() -> asio::awaitable<void> { co_await connected.connect(); });

    PeerFlood flood(server.port, c.kind, c.peers);
    // The flood takes every place the connected client left.
    ASSERT_TRUE(filled(server, flood, c.kind));

    for (int client = 0; client < 3; ++client) {
      const auto served = time_to_be_served(io, server, 5s);
      ASSERT_TRUE(served) << "client " << client << " was not served within 5 s";
      RecordProperty("served_ms_" + name + "_" + std::to_string(client),
                     static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*served).count()));
    }
    EXPECT_TRUE(flood.active()) << "the flood ended early, after " << flood.connects() << " connections";

    // The client connected before the flood still has its session.
    test::run_to_end(io, [&]() -> asio::awaitable<void> {
      EXPECT_EQ(*(co_await connected.read_value(server.sp)).get_if<double>(), 5.0);
      co_await connected.disconnect();
    });
  }
}

// A client that waits up to 300 ms before each step after HEL (OPN, CreateSession,
// ActivateSession, Read) keeps its place while the flood's peers cycle through the others: a
// connection that has just been accepted, or has just been answered, keeps its place a moment, and
// places go oldest first, whatever the stage of the connection.
TEST(ServerUnderFlood, AClientThatTakesItsTimeIsServed) {
  struct Case {
    const char* name;
    FloodPeer kind;
    int peers;
  };
  for (const Case& c : {Case{"channel", FloodPeer::OPENS_CHANNEL, 70}, Case{"silent", FloodPeer::SILENT, 70}}) {
    const std::string name = std::string(c.name) + "_" + std::to_string(c.peers);
    SCOPED_TRACE(name);
    ServerThread server;
    PeerFlood flood(server.port, c.kind, c.peers, 40s);
    ASSERT_TRUE(filled(server, flood, c.kind));

    asio::io_context io;
    int served = 0;
    const std::vector<std::chrono::milliseconds> pauses{100ms, 200ms, 300ms, 300ms, 200ms, 300ms};
    for (const auto pause : pauses) {
      if (test::run_to_end(
              io, [&] { return test::served_with_pauses(server.port, server.sp, pause); }, 30s))
        ++served;
    }
    RecordProperty("pausing_served_" + name, served);
    // One refusal is left to chance: a place may go while the client is delayed on a loaded machine.
    EXPECT_GE(served, static_cast<int>(pauses.size()) - 1) << "served " << served << " of " << pauses.size();
    EXPECT_TRUE(flood.active()) << "the flood ended early, after " << flood.connects() << " connections";
  }
}

// Silent connections queued before a client: the server goes through them at once instead of
// making the client wait in line behind them.
TEST(ServerUnderFlood, AQueueOfSilentConnectionsDoesNotHoldANewcomerBack) {
  ServerThread server;
  const SilentQueue queue(server.port, 800);
  ASSERT_EQ(queue.size(), 800u);
  asio::io_context io;
  const auto served = time_to_be_served(io, server, 5s);
  ASSERT_TRUE(served) << "the client was not served within 5 s";
  RecordProperty("served_ms_behind_800",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*served).count()));
  EXPECT_LE(server.connections(), ServerConfig{}.limits.max_connections);
}

}  // namespace
}  // namespace opcua
