#pragma once

// The built-in OPC UA server that simulates one closed control loop for practice without a plant.

#include "app/opc/loop_cycle.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace opcua {
class Server;
struct NodeId;
}  // namespace opcua

namespace varnolo {

// Serves the simulated loop (PV, SP, CO, Kp, Ti, Td of "LoopSimulator/PIC001") and advances it once a
// period. Every operation runs on the one event loop that serves the server; started once, stopped
// once.
class LoopSimulator {
 public:
  explicit LoopSimulator(int port = 4840);
  // A simulator destroyed while running stops first: its cycle task ends without touching this
  // object and its server shuts down.
  ~LoopSimulator();
  LoopSimulator(const LoopSimulator&) = delete;
  LoopSimulator& operator=(const LoopSimulator&) = delete;

  // TCP port of the endpoint; 0 lets the system choose one (see `bound_port`).
  int port;
  // The address the server listens on: this machine only, since the server has no security and its
  // variables are writable.
  std::string host = "127.0.0.1";
  // Wall time between cycles; each cycle still advances the loop by `cycle_dt`.
  std::chrono::milliseconds period{1000};
  // Parameters and state of the loop.
  SimulatedLoop loop;
  // Where the cycle's noise comes from (the program's generator when empty).
  NoiseSource noise_source;

  // Builds the address space, starts listening and starts the cycle task on the current executor.
  // Errors of the server (a port in use, say) reach the caller; a `stop` that came first or while the
  // start ran leaves the server stopped.
  asio::awaitable<void> start();

  // Ends the cycle task and stops the server; returns at once for an instance never started.
  asio::awaitable<void> stop();

  // True from the end of a successful `start` until `stop`.
  bool running() const { return _running; }
  // The port the server really listens on, once started.
  int bound_port() const;
  // "opc.tcp://127.0.0.1:4840/": the endpoint as it is really served.
  std::string endpoint_url() const;

 private:
  void _serve(const asio::any_io_executor& executor);
  void _start_task(const asio::any_io_executor& executor);
  asio::awaitable<void> _simulation_loop();
  class Variables;

  std::unique_ptr<opcua::Server> _server;
  bool _running = false;
  bool _stop_called = false;
  bool _task_active = false;
  std::optional<asio::steady_timer> _sleep;      // the cycle's pause, cancelled by `stop`
  std::optional<asio::steady_timer> _task_done;  // expires (is cancelled) when the cycle task ends
  std::unique_ptr<Variables> _variables;
  // Cleared by the destructor: the cycle task, which may resume later, checks it first.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Runs a simulator on its own until cancelled: starts it, writes the endpoint and the tags to standard
// output, then sleeps in one-second steps; a cancellation stops the simulator and returns normally.
asio::awaitable<void> run_simulator(int port = 4840);

}  // namespace varnolo
