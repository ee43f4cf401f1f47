#pragma once
// A server with the default limits and one writable variable "SP" (5.0), served on 127.0.0.1 by a
// thread of its own, for tests and benchmarks that drive it from other threads.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "opcua/run_until.hpp"
#include "opcua/server.hpp"

namespace opcua::test {

class ServerThread {
 public:
  ServerThread() {
    ServerConfig config;
    config.bind_address = "127.0.0.1";
    config.port = 0;
    _server.emplace(_io, config);
    sp = _server->add_variable(Server::objects_folder(), _server->register_namespace("urn:test:server-thread"), "SP",
                               5.0, true);
    _server->start();
    port = _server->port();
    url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/";
    _thread = std::thread([this] { _io.run(); });
  }
  ~ServerThread() { stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Stops the server and joins its thread; false when the server did not stop within run_limit (its
  // thread is stopped and joined all the same). Once stopped, true.
  bool stop() {
    if (!_thread.joinable()) return true;
    auto stopped = asio::co_spawn(
        _io, [this]() -> asio::awaitable<void> { co_await _server->stop(); }, asio::use_future);
    const bool in_time = stopped.wait_for(run_limit) == std::future_status::ready;
    if (!in_time) _io.stop();
    _thread.join();
    return in_time;
  }

  // The connections the server holds; throws WaitTimedOut when its thread does not answer.
  std::size_t connections() {
    auto count = asio::post(_io, asio::use_future([this] { return _server->connection_count(); }));
    if (count.wait_for(run_limit) != std::future_status::ready)
      throw WaitTimedOut("the server's thread did not answer within 20 s");
    return count.get();
  }

  NodeId sp;
  std::uint16_t port = 0;
  std::string url;

 private:
  asio::io_context _io{1};
  std::optional<Server> _server;
  std::thread _thread;
};

}  // namespace opcua::test
