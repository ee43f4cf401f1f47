#pragma once

// The worker thread that hosts the built-in loop simulator's server. It is a part of the main
// window's module (app/main_window.hpp includes it).

#include <QThread>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace varnolo {

class LoopSimulator;

// How far the simulator thread has come.
enum class SimulatorState {
  MADE,      // not started yet
  STARTING,  // the thread runs and the server is being started
  SERVING,   // the server answers clients
  FAILED,    // the start failed (see `error_text`); the thread ends or has ended
  ENDED,     // stopped after serving, or stopped before its server started
};

// Runs a `LoopSimulator` on an event loop of its own in a worker thread. The window's thread makes,
// starts (`start()`, inherited) and stops it; nothing else passes between the threads.
class SimulatorThread : public QThread {
 public:
  explicit SimulatorThread(int port = 4840, QObject* parent = nullptr);
  // Stops the simulator and waits for the thread when it still runs: a running thread is never
  // destroyed.
  ~SimulatorThread() override;

  const int port;

  // Stops the simulator from the window's thread: submits the stop to the worker's loop and waits up
  // to 5 s for it, then waits up to 3000 ms for the thread to end. Safe before, during and after the
  // start, and more than once. Logs a warning for a failed or late stop; throws nothing.
  void stop_simulator() noexcept;

  SimulatorState state() const { return _state.load(); }
  // Waits until the start has succeeded or failed, at most `timeout`; gives the state then.
  SimulatorState wait_for_start(std::chrono::milliseconds timeout) const;
  // The failure of the start, once `state()` is FAILED.
  std::string error_text() const;
  // The port the server listens on, once serving (the system's choice when `port` is 0).
  int bound_port() const { return _bound_port.load(); }

  // How long a stop may take on the worker's loop, and the wait for the thread after it.
  static constexpr std::chrono::milliseconds stop_timeout{5000};
  static constexpr unsigned long thread_wait_ms = 3000;

 protected:
  void run() override;

 private:
  asio::awaitable<void> _run_sim(std::shared_ptr<LoopSimulator> sim);
  void _fail(const std::string& text);

  // Written once by the worker, read by the window's thread.
  std::atomic<std::shared_ptr<asio::io_context>> _loop;
  std::atomic<std::shared_ptr<LoopSimulator>> _sim;
  std::atomic<bool> _loop_running{false};
  std::atomic<bool> _stop_requested{false};
  std::atomic<bool> _abandon{false};
  std::atomic<int> _submitting{0};
  std::atomic<int> _bound_port{0};
  std::atomic<SimulatorState> _state{SimulatorState::MADE};
  std::string _error_text;  // written before `_state` turns FAILED
};

}  // namespace varnolo
