#pragma once

// The runner through which the window's thread completes the OPC UA client's operations. It is a
// part of the main window's module (app/main_window.hpp includes it) and needs no Qt itself.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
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
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(loop, std::move(operation), Completion<T>{outcome});

    const InRun guard(_in_run);
    loop.restart();
    while (!outcome->done) {
      if (loop.run_one() == 0)
        throw std::logic_error("AsyncHelper: the operation waits for something that can never happen");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
  }

 private:
  template <class T>
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
  };
  template <class T>
  struct Completion {
    std::shared_ptr<Outcome<T>> outcome;
    void operator()(std::exception_ptr error, T value) {
      outcome->error = error;
      if (!error) outcome->value.emplace(std::move(value));
      outcome->done = true;
    }
  };
  struct InRun {
    explicit InRun(bool& flag) : _flag(flag) { _flag = true; }
    ~InRun() { _flag = false; }
    bool& _flag;
  };

  std::unique_ptr<asio::io_context> _loop;
  bool _in_run = false;
};

template <>
struct AsyncHelper::Outcome<void> {
  bool done = false;
  std::exception_ptr error;
};

template <>
struct AsyncHelper::Completion<void> {
  std::shared_ptr<Outcome<void>> outcome;
  void operator()(std::exception_ptr error) {
    outcome->error = error;
    outcome->done = true;
  }
};

}  // namespace varnolo
