#pragma once

// The runner through which the window's thread completes the OPC UA client's operations. It is a
// part of the main window's module (app/main_window.hpp includes it) and needs no Qt itself.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "opcua/outcome.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace varnolo {

// Keeps one private event loop and runs one operation at a time to completion on it, on the calling
// thread, which it holds until the operation has ended. The loop turns only inside `run`: what an
// operation leaves on it waits, untouched, for the next `run`. No Qt event is processed meanwhile.
class AsyncHelper {
 public:
  AsyncHelper() = default;
  AsyncHelper(const AsyncHelper&) = delete;
  AsyncHelper& operator=(const AsyncHelper&) = delete;

  // The runner's loop, made on first use; never made the thread's current loop, never closed here.
  asio::io_context& ensure_loop() {
    if (!_loop) _loop = std::make_unique<asio::io_context>(1);
    return *_loop;
  }

  // Whether the loop exists yet.
  bool has_loop() const { return _loop != nullptr; }

  // Drops the loop and everything still queued on it; the next `run` makes a fresh one.
  void close() {
    if (_in_run) throw std::logic_error("AsyncHelper: cannot close the loop while an operation runs");
    _loop.reset();
  }

  // Runs `operation` to completion and returns its result; its error reaches the caller unchanged.
  // Starting a `run` from inside an operation that `run` is running is a logic error.
  template <class T>
  T run(asio::awaitable<T> operation) {
    if (_in_run) throw std::logic_error("AsyncHelper: run is not re-entrant");
    asio::io_context& loop = ensure_loop();

    // The outcome lives on the heap, so a completion that arrives after an abandoned run is harmless.
    auto outcome = std::make_shared<opcua::Outcome<T>>();
    asio::co_spawn(loop, std::move(operation), [outcome](std::exception_ptr error, auto&&... result) {
      outcome->complete(std::move(error), std::forward<decltype(result)>(result)...);
    });

    const InRun guard(_in_run);
    loop.restart();
    while (!outcome->done()) {
      if (loop.run_one() == 0)
        throw std::logic_error("AsyncHelper: the operation waits for something that can never happen");
    }
    return outcome->take();
  }

 private:
  struct InRun {
    explicit InRun(bool& flag) : flag(flag) { flag = true; }
    ~InRun() { flag = false; }
    bool& flag;
  };

  std::unique_ptr<asio::io_context> _loop;
  bool _in_run = false;
};

}  // namespace varnolo
