// What peers on loopback can make the server hold, with its default limits. One run each; the
// figures are counters:
// - BM_ServerUnfinishedMessages: 60 connections each try to leave four requests of 1 MB unfinished,
//   connecting again whenever the server drops them. peak_MB is the process's peak resident memory
//   (before_MB: its resident memory before the flood), served 1 when a client connects, reads and
//   leaves meanwhile;
// - BM_ServerChannelFlood/peers: that many peers keep opening secure channels and never create a
//   session. Every 4.5 s a client that speaks at once tries, then one that waits 100 to 300 ms
//   before each step after HEL; served and pausing_served count how many of the eight attempts of
//   each were served; peak_MB as above;
// - BM_ServerSilentQueue/connections: that many silent connections wait in the server's queue of
//   connections to accept, then a client tries, again while it is turned away; wait_s is how long
//   it took to be served (the run gives up after 30 s).

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <string>
#include <thread>

#include "opcua/client.hpp"
#include "opcua/peer_flood.hpp"
#include "opcua/server.hpp"
#include "opcua/server_thread.hpp"

namespace {

using namespace std::chrono_literals;
using opcua::test::FloodPeer;
using opcua::test::PeerFlood;
using opcua::test::ServerThread;

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in MB; 0 where there is none.
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0.0;
}

// One attempt of a client that takes `pause` before each step after HEL.
bool served_with_pauses(const ServerThread& server, std::chrono::milliseconds pause) {
  asio::io_context io;
  auto done = asio::co_spawn(
      io, [&] { return opcua::test::served_with_pauses(server.port, server.sp, pause); }, asio::use_future);
  io.run();
  return done.get();
}

// One attempt of a client: connect, read the variable, leave.
bool served(const ServerThread& server) {
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<bool> {
        try {
          opcua::Client client(server.url);
          co_await client.connect();
          const opcua::Variant value = co_await client.read_value(server.sp);
          co_await client.disconnect();
          co_return value.get_if<double>() != nullptr;
        } catch (const opcua::Error&) {
          co_return false;
        }
      },
      asio::use_future);
  io.run();
  return done.get();
}

void BM_ServerUnfinishedMessages(benchmark::State& state) {
  for (auto _ : state) {
    ServerThread server;
    const double before = status_mb("VmRSS:");
    PeerFlood flood(server.port, FloodPeer::LEAVES_MESSAGES_UNFINISHED, 60, 20s);
    std::this_thread::sleep_for(3s);
    state.counters["served"] = served(server) ? 1 : 0;
    std::this_thread::sleep_for(2s);
    state.counters["before_MB"] = before;
    state.counters["peak_MB"] = status_mb("VmHWM:");
    state.counters["connects"] = static_cast<double>(flood.connects());
  }
}

void BM_ServerChannelFlood(benchmark::State& state) {
  for (auto _ : state) {
    ServerThread server;
    PeerFlood flood(server.port, FloodPeer::OPENS_CHANNEL, static_cast<int>(state.range(0)), 60s);
    const auto full_by = std::chrono::steady_clock::now() + 20s;
    while (server.connections() < opcua::ServerConfig{}.limits.max_connections &&
           std::chrono::steady_clock::now() < full_by)
      std::this_thread::sleep_for(5ms);
    int count = 0;
    int pausing = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const auto next = std::chrono::steady_clock::now() + 4500ms;
      if (served(server)) ++count;
      if (served_with_pauses(server, std::chrono::milliseconds(100 * (1 + attempt % 3)))) ++pausing;
      std::this_thread::sleep_until(next);
    }
    state.counters["served"] = count;
    state.counters["pausing_served"] = pausing;
    state.counters["attempts"] = 8;
    state.counters["connects"] = static_cast<double>(flood.connects());
    state.counters["peak_MB"] = status_mb("VmHWM:");
  }
}

void BM_ServerSilentQueue(benchmark::State& state) {
  for (auto _ : state) {
    ServerThread server;
    const opcua::test::SilentQueue queue(server.port, static_cast<int>(state.range(0)));
    const auto start = std::chrono::steady_clock::now();
    int attempts = 1;
    while (!served(server) && std::chrono::steady_clock::now() - start < 30s) ++attempts;
    state.counters["wait_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["attempts"] = attempts;
    state.counters["queued"] = static_cast<double>(queue.size());
  }
}

BENCHMARK(BM_ServerUnfinishedMessages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerChannelFlood)->Arg(70)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerSilentQueue)->Arg(200)->Arg(800)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
