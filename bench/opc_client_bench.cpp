// The program's client against the project's own server over loopback: what a poll tick, a write and a
// browse of a large folder cost, in time and in requests.

#include "app/opc/async_helper.hpp"
#include "app/opc/opc_client.hpp"

#include "opcua/client.hpp"
#include "opcua/server.hpp"

#include <benchmark/benchmark.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <optional>
#include <string>
#include <thread>

namespace {

using namespace varnolo;

// A server on a thread of its own: PIC001 with PV, SP and CO, and a folder of `many` variables.
class Loopback {
 public:
  explicit Loopback(std::size_t max_nodes_per_read = 1000, int many = 0) {
    opcua::ServerConfig config;
    config.bind_address = "127.0.0.1";
    config.port = 0;
    config.limits.max_operations_per_request = max_nodes_per_read;
    _server.emplace(_io, config);
    const std::uint16_t ns = _server->register_namespace("urn:varnolo:bench");
    const opcua::NodeId loop = _server->add_object(opcua::Server::objects_folder(), ns, "PIC001");
    for (const char* name : {"PV", "SP", "CO"})
      tags.push_back(_server->add_variable(loop, ns, name, 1.0, true).to_string());
    const opcua::NodeId folder = _server->add_folder(opcua::Server::objects_folder(), ns, "Many");
    for (int i = 0; i < many; ++i) _server->add_variable(folder, ns, "Item" + std::to_string(i), i, false);
    _server->start();
    _thread = std::thread([this] { _io.run(); });
    url = "opc.tcp://127.0.0.1:" + std::to_string(_server->port()) + "/";
  }
  ~Loopback() {
    asio::co_spawn(_io, _server->stop(), asio::use_future).get();
    _thread.join();
  }

  std::string url;
  std::vector<std::string> tags;

 private:
  asio::io_context _io{1};
  std::optional<opcua::Server> _server;
  std::thread _thread;
};

// A poll tick: read_multiple of PV, SP and CO.
void BM_PollTick(benchmark::State& state) {
  Loopback server;
  AsyncHelper runner;
  OpcClient client;
  runner.run(client.connect(server.url));
  for (auto _ : state) benchmark::DoNotOptimize(runner.run(client.read_multiple(server.tags)));
  runner.run(client.disconnect());
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMicrosecond);

// A write of SP, as the window writes it.
void BM_WriteValue(benchmark::State& state) {
  Loopback server;
  AsyncHelper runner;
  OpcClient client;
  runner.run(client.connect(server.url));
  double value = 0.0;
  for (auto _ : state) runner.run(client.write_value(server.tags[1], value += 1.0));
  runner.run(client.disconnect());
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMicrosecond);

// A browse of a folder of 2000 variables on a server that takes at most 64 nodes per Read.
void BM_BrowseUnderSmallReadLimit(benchmark::State& state) {
  Loopback server(64, 2000);
  AsyncHelper runner;
  OpcClient client;
  runner.run(client.connect(server.url));
  for (auto _ : state) benchmark::DoNotOptimize(runner.run(client.browse_tree()));
  runner.run(client.disconnect());
}
BENCHMARK(BM_BrowseUnderSmallReadLimit)->Unit(benchmark::kMillisecond);

// The stack's requests (round trips) for a write of a number, the first of a session and later ones.
void BM_WriteNumberRequests(benchmark::State& state) {
  Loopback server;
  AsyncHelper runner;
  opcua::Client client(server.url);
  runner.run(client.connect());
  const opcua::NodeId sp = opcua::NodeId::parse(server.tags[1]);
  std::uint64_t before = client.requests_sent();
  runner.run(client.write_number(sp, 1.0));
  state.counters["first_write_requests"] = static_cast<double>(client.requests_sent() - before);
  before = client.requests_sent();
  double value = 1.0;
  for (auto _ : state) runner.run(client.write_number(sp, value += 1.0));
  state.counters["requests_per_write"] =
      static_cast<double>(client.requests_sent() - before) / static_cast<double>(state.iterations());
  runner.run(client.disconnect());
}
BENCHMARK(BM_WriteNumberRequests)->Unit(benchmark::kMicrosecond);

}  // namespace
