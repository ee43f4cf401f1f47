// Reads per second that the server answers on loopback: each client reads three Doubles in one Read
// request, all clients at once; the server runs on a thread of its own, as the simulator's does.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "opcua/client.hpp"
#include "opcua/server.hpp"

namespace {

// The parameter body lives until run() has returned, which matters because the coroutine reaches
// its captures through that lambda object.
template <class F>
void run_all(asio::io_context& io, F body) {
  asio::co_spawn(io, body(), asio::detached);
  // A run() that ran out of work leaves the context stopped, and without restart() the next run()
  // would return at once with nothing done.
  io.restart();
  io.run();
}

void BM_ServerReadThreeDoubles(benchmark::State& state) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  opcua::ServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.limits.max_connections = 128;
  config.limits.max_sessions = 128;
  asio::io_context server_io;
  opcua::Server server(server_io, config);
  const auto ns = server.register_namespace("urn:bench:loop");
  const auto object = server.add_object(opcua::Server::objects_folder(), ns, "PIC001");
  std::vector<opcua::ReadValueId> items;
  for (const char* name : {"PV", "SP", "CO"}) {
    items.push_back({server.add_variable(object, ns, name, 5.0, true), opcua::AttributeId::VALUE, "", {}});
  }
  server.start();
  // The variables are added before this thread starts, so the setup does not change the address
  // space while the server is running.
  std::thread server_thread([&] { server_io.run(); });
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server.port()) + "/";

  asio::io_context client_io;
  std::vector<std::unique_ptr<opcua::Client>> connected;
  for (std::size_t i = 0; i < clients; ++i) {
    connected.push_back(std::make_unique<opcua::Client>(url));
    run_all(client_io, [&]() -> asio::awaitable<void> { co_await connected.back()->connect(); });
  }

  for (auto _ : state) {
    for (auto& client : connected) {
      // The reads are only queued here; none starts until run() below, which returns when the last
      // one has finished. With 64 clients one iteration is therefore 64 Reads in flight together.
      asio::co_spawn(
          client_io,
          [&]() -> asio::awaitable<void> {
            const auto values = co_await client->read(items);
            benchmark::DoNotOptimize(values.data());
          },
          asio::detached);
    }
    client_io.restart();
    client_io.run();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * clients));
  state.SetLabel("items = Read requests of three Doubles");

  for (auto& client : connected) {
    run_all(client_io, [&]() -> asio::awaitable<void> { co_await client->disconnect(); });
  }
  // stop() runs on the server's thread, and get() waits for it to finish before the join.
  asio::co_spawn(server_io, server.stop(), asio::use_future).get();
  server_thread.join();
}

// Real time is used because the main thread's CPU time leaves out the work done on the server's
// thread.
BENCHMARK(BM_ServerReadThreeDoubles)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
