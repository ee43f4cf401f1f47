#include "app/opc/opc_simulator.hpp"

#include "app/core/log.hpp"
#include "app/core/random_normal.hpp"
#include "app/opc/opc_errors.hpp"

#include "opcua/server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace varnolo {

namespace {

constexpr const char* namespace_uri = "urn:varnolo:loop-simulator";
constexpr const char* server_name = "Varnolo Loop Simulator";

}  // namespace

// The six variables of "PIC001" in the server's own address space: the cycle reads and writes them
// directly, on the loop that serves the server.
class LoopSimulator::Variables final : public LoopVariables {
 public:
  Variables(opcua::AddressSpace& space, std::array<opcua::NodeId, 6> nodes) : _space(space), _nodes(std::move(nodes)) {}
  double read(LoopVariable variable) override { return _space.read_value(_nodes[index(variable)]); }
  void write(LoopVariable variable, double value) override { _space.write_value(_nodes[index(variable)], value); }

 private:
  static std::size_t index(LoopVariable variable) { return static_cast<std::size_t>(variable); }
  opcua::AddressSpace& _space;
  std::array<opcua::NodeId, 6> _nodes;
};

LoopSimulator::LoopSimulator(int port) : port(port) {}

LoopSimulator::~LoopSimulator() {
  *_alive = false;
  _running = false;
  if (_sleep) _sleep->cancel();
}

int LoopSimulator::bound_port() const { return _server ? _server->port() : 0; }

std::string LoopSimulator::endpoint_url() const {
  return "opc.tcp://" + host + ":" + std::to_string(_server ? bound_port() : port) + "/";
}

// Makes the server with the loop's address space and starts listening.
void LoopSimulator::_serve(const asio::any_io_executor& executor) {
  const auto* io_executor = executor.target<asio::io_context::executor_type>();
  if (io_executor == nullptr) throw std::logic_error("the loop simulator must run on an io_context");
  asio::io_context* io = &io_executor->context();
  if (port < 0 || port > 65535) throw std::invalid_argument("port " + std::to_string(port) + " is out of range");

  // The endpoint on this machine only: the server has no security and its variables are writable.
  opcua::ServerConfig config;
  config.bind_address = host;
  config.port = static_cast<std::uint16_t>(port);  // 0 lets the system choose
  config.identity.application_name = server_name;
  _server = std::make_unique<opcua::Server>(*io, config);

  opcua::AddressSpace& space = _server->address_space();
  const std::uint16_t idx = space.register_namespace(namespace_uri);
  const opcua::NodeId folder = space.add_folder(opcua::Server::objects_folder(), idx, "LoopSimulator");
  const opcua::NodeId controller = space.add_object(folder, idx, "PIC001");
  // Everything but PV is writable by clients; the variables take only finite Double values that the
  // loop can run on, and refuse others with BadOutOfRange.
  std::array<opcua::NodeId, 6> nodes;
  const std::array<std::pair<LoopVariable, double>, 6> initial{{{LoopVariable::PV, loop.pv},
                                                                {LoopVariable::SP, loop.sp},
                                                                {LoopVariable::CO, loop.co},
                                                                {LoopVariable::KP, loop.Kp},
                                                                {LoopVariable::TI, loop.Ti},
                                                                {LoopVariable::TD, loop.Td}}};
  for (const auto& [variable, value] : initial)
    nodes[static_cast<std::size_t>(variable)] =
        space.add_variable(controller, idx, std::string(loop_variable_name(variable)), value,
                           variable != LoopVariable::PV, [variable](double v) { return loop_accepts(variable, v); });
  _variables = std::make_unique<Variables>(space, nodes);

  start_at_rest(loop);

  _server->start();
}

asio::awaitable<void> LoopSimulator::start() {
  const auto executor = co_await asio::this_coro::executor;
  _serve(executor);
  if (_stop_called) {  // a stop came while the server was being set up: it must not stay up
    co_await _server->stop();
    co_return;
  }
  _running = true;

  _start_task(executor);
}

// Creates the cycle task; its end, however it comes, is signalled through `_task_done`.
void LoopSimulator::_start_task(const asio::any_io_executor& executor) {
  _sleep.emplace(executor);
  _task_done.emplace(executor, asio::steady_timer::time_point::max());
  _task_active = true;
  asio::co_spawn(executor, _simulation_loop(), [this, alive = _alive](std::exception_ptr error) {
    if (!*alive) return;
    _task_active = false;
    _task_done->cancel();
    if (error) log::write_console("[SIM] Error: " + error_message(error));
  });
}

asio::awaitable<void> LoopSimulator::_simulation_loop() {
  const std::shared_ptr<bool> alive = _alive;
  const NoiseSource noise =
      noise_source ? noise_source : NoiseSource([](double sigma) { return random_normal(sigma); });
  while (_running) {
    try {
      step(loop, *_variables, noise);
    } catch (const std::exception& e) {
      // The simulated loop does not log: its errors go to standard output, one line per cycle.
      log::write_console(std::string("[SIM] Error: ") + e.what());
    }
    _sleep->expires_after(period);
    std::error_code ec;
    co_await _sleep->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!*alive) co_return;                           // the simulator is gone
    if (ec == asio::error::operation_aborted) break;  // cancelled by `stop`
  }
}

asio::awaitable<void> LoopSimulator::stop() {
  if (_stop_called) co_return;  // stopped once already
  _stop_called = true;
  _running = false;
  if (_task_active) {
    _sleep->cancel();
    std::error_code ec;
    co_await _task_done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (_server) co_await _server->stop();
}

asio::awaitable<void> run_simulator(int port) {
  // A cancellation must still let the simulator be stopped below.
  co_await asio::this_coro::throw_if_cancelled(false);
  LoopSimulator sim(port);
  co_await sim.start();
  log::write_console("Loop Simulator running on " + sim.endpoint_url());
  log::write_console("Tags: /Root/Objects/LoopSimulator/PIC001/PV, SP, CO");

  // Serves until interrupted (Ctrl+C, a termination request) or cancelled.
  asio::signal_set interrupts(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  std::error_code ec;
  co_await interrupts.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await sim.stop();
}

}  // namespace varnolo
