#pragma once

// A loop simulator served from a thread of its own for tests, on a port that the system chooses.

#include "app/opc/opc_simulator.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace varnolo::test {

// The longest a test waits for the simulator's thread: far above its real work, so that only a
// hang reaches it.
inline constexpr std::chrono::seconds thread_wait_limit{20};

// Whether `future`, set on another thread, is ready within thread_wait_limit.
template <class T>
bool ready_in_time(std::future<T>& future) {
  return future.wait_for(thread_wait_limit) == std::future_status::ready;
}

inline asio::awaitable<void> start_of(LoopSimulator& sim) { co_await sim.start(); }
inline asio::awaitable<void> stop_of(LoopSimulator& sim) { co_await sim.stop(); }

class SimulatorHost {
 public:
  // `configure` adjusts the simulator before its start (its port is 0 unless set here).
  explicit SimulatorHost(const std::function<void(LoopSimulator&)>& configure = {}) {
    sim.port = 0;
    if (configure) configure(sim);
    auto started = asio::co_spawn(_loop, start_of(sim), asio::use_future);
    _thread = std::thread([this] { _loop.run(); });
    try {
      if (!ready_in_time(started)) throw std::runtime_error("the simulator did not start within 20 s");
      started.get();
    } catch (...) {
      _loop.stop();
      _thread.join();
      throw;
    }
  }
  // The same, where `configure` also reaches the host: a noise source that keeps the history of the
  // cycles records each one through `after_current_work`.
  explicit SimulatorHost(const std::function<void(LoopSimulator&, SimulatorHost&)>& configure)
      : SimulatorHost([&](LoopSimulator& simulator) { configure(simulator, *this); }) {}
  ~SimulatorHost() { stop(); }
  SimulatorHost(const SimulatorHost&) = delete;
  SimulatorHost& operator=(const SimulatorHost&) = delete;

  void stop() {
    if (!_thread.joinable()) return;
    auto stopped = asio::co_spawn(_loop, stop_of(sim), asio::use_future);
    if (!ready_in_time(stopped)) {
      ADD_FAILURE() << "the simulator did not stop within 20 s";
      _loop.stop();
      _thread.join();
      return;
    }
    _thread.join();
    stopped.get();
  }

  // Runs `f` on the simulator's thread and gives its result.
  template <class F>
  auto call(F f) {
    auto result = asio::post(_loop, asio::use_future(std::move(f)));
    if (!ready_in_time(result)) throw std::runtime_error("the simulator's thread did not answer within 20 s");
    return result.get();
  }

  // Runs `f` on the simulator's thread once the work under way there is done. Called from a cycle (by
  // its noise source), `f` finds the cycle complete: the loop holds its SP, PV and CO, and the
  // server's variables its PV and CO. The noise itself is drawn while the cycle works on a copy of
  // the loop, which holds the cycle's SP but the PV and CO of the cycle before.
  void after_current_work(std::function<void()> f) { asio::post(_loop, std::move(f)); }

  std::string url() {
    return "opc.tcp://127.0.0.1:" + std::to_string(call([this] { return sim.bound_port(); })) + "/";
  }

  // The loop outlives the simulator, whose timers and sockets belong to it.
 private:
  asio::io_context _loop{1};

 public:
  LoopSimulator sim;

 private:
  std::thread _thread;
};

// A port on which nothing listened a moment ago.
inline int free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A port that refuses connections for as long as this lives: a socket is bound to it without
// listening, so that no other test can take the port in the meantime.
class RefusingPort {
 public:
  RefusingPort() : _socket(_io) {
    _socket.open(asio::ip::tcp::v4());
    _socket.bind({asio::ip::make_address("127.0.0.1"), 0});
  }
  int port() const { return _socket.local_endpoint().port(); }
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port()) + "/"; }

 private:
  asio::io_context _io;
  asio::ip::tcp::socket _socket;
};

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool listening(int port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

}  // namespace varnolo::test
