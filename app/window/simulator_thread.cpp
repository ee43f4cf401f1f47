#include "app/window/simulator_thread.hpp"

#include "app/core/log.hpp"
#include "app/opc/opc_errors.hpp"
#include "app/opc/opc_simulator.hpp"

#include <QDeadlineTimer>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <exception>
#include <future>
#include <optional>
#include <thread>

namespace varnolo {

namespace {

using namespace std::chrono_literals;

spdlog::logger& ui_log() { return *log::get("varnolo.ui"); }

asio::awaitable<void> stop_of(std::shared_ptr<LoopSimulator> sim) { co_await sim->stop(); }

// Counts a submission to the worker's loop while it is under way (see `run`).
class Submitting {
 public:
  explicit Submitting(std::atomic<int>& count) : _count(count) { _count.fetch_add(1); }
  ~Submitting() { _count.fetch_sub(1); }
  Submitting(const Submitting&) = delete;
  Submitting& operator=(const Submitting&) = delete;

 private:
  std::atomic<int>& _count;
};

}  // namespace

SimulatorThread::SimulatorThread(int port, QObject* parent) : QThread(parent), port(port) {}

SimulatorThread::~SimulatorThread() {
  if (!isRunning()) return;
  stop_simulator();
  if (!isRunning()) return;
  // The stop did not end the thread in time: abandon the loop's remaining work. The thread must end
  // before the object goes, so this wait has no limit; the loop returns once it is told to stop.
  _abandon.store(true);
  if (const auto loop = _loop.load()) loop->stop();
  wait();
}

void SimulatorThread::_fail(const std::string& text) {
  _error_text = text;
  _state.store(SimulatorState::FAILED);
}

void SimulatorThread::run() {
  std::shared_ptr<asio::io_context> loop;
  std::shared_ptr<LoopSimulator> sim;
  try {
    _state.store(SimulatorState::STARTING);
    loop = std::make_shared<asio::io_context>(1);
    sim = std::make_shared<LoopSimulator>(port);
    _loop.store(loop);
    _sim.store(sim);
    ui_log().info("[SIM] Starting simulator on port {}", port);

    std::exception_ptr failure;
    asio::co_spawn(*loop, _run_sim(sim), [&failure](std::exception_ptr error) { failure = error; });
    // `_run_sim` is queued before the window can see the loop running, so a stop that the window
    // submits always runs after it has begun.
    _loop_running.store(true);
    loop->run();  // returns when `_run_sim`, a submitted stop and the server's own work are all done
    _loop_running.store(false);
    // A stop submitted just as the loop ran out of work is still queued: let it finish, unless the
    // window has given up on the loop.
    while (_submitting.load() != 0) std::this_thread::yield();
    loop->restart();
    if (!_abandon.load()) loop->run();

    if (failure) {
      const std::string text = error_message(failure);
      ui_log().error("[SIM] Thread error: {}", text);
      _fail(text);
    } else {
      _state.store(SimulatorState::ENDED);
    }
  } catch (...) {
    _loop_running.store(false);
    const std::string text = error_message(std::current_exception());
    ui_log().error("[SIM] Thread error: {}", text);
    _fail(text);
  }
  // The server goes before the loop that its sockets belong to; the closed loop stays with the object.
  _sim.store(nullptr);
  sim.reset();
  ui_log().info("[SIM] Simulator thread stopped");
}

asio::awaitable<void> SimulatorThread::_run_sim(std::shared_ptr<LoopSimulator> sim) {
  if (_stop_requested.load()) co_return;  // stopped before the server was started
  co_await sim->start();
  if (!sim->running()) co_return;  // stopped while it was starting
  _bound_port.store(sim->bound_port());
  _state.store(SimulatorState::SERVING);
  ui_log().info("[SIM] OPC UA server ready");

  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (sim->running()) {
    pause.expires_after(500ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

void SimulatorThread::stop_simulator() noexcept {
  try {
    _stop_requested.store(true);
    std::optional<std::future<void>> stopped;
    std::shared_ptr<asio::io_context> loop;
    {
      const Submitting submitting(_submitting);
      const auto sim = _sim.load();
      loop = _loop.load();
      if (sim && loop && _loop_running.load()) {
        ui_log().info("[SIM] Stopping simulator...");
        stopped = asio::co_spawn(*loop, stop_of(sim), asio::use_future);
      }
    }
    if (stopped) {
      if (stopped->wait_for(stop_timeout) != std::future_status::ready) {
        ui_log().warn("[SIM] Stop error: the stop did not complete within {} s", stop_timeout.count() / 1000);
      } else {
        try {
          stopped->get();
        } catch (...) {
          ui_log().warn("[SIM] Stop error: {}", error_message(std::current_exception()));
        }
      }
    }
  } catch (...) {
    // Logging or the submission itself failed: nothing more to do than wait for the thread.
  }
  wait(QDeadlineTimer(static_cast<qint64>(thread_wait_ms)));
}

SimulatorState SimulatorThread::wait_for_start(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const SimulatorState now = state();
    if ((now != SimulatorState::MADE && now != SimulatorState::STARTING) ||
        std::chrono::steady_clock::now() >= deadline)
      return now;
    std::this_thread::sleep_for(5ms);
  }
}

std::string SimulatorThread::error_text() const {
  return state() == SimulatorState::FAILED ? _error_text : std::string();
}

}  // namespace varnolo
