#pragma once
// Driving an io_context from a test's own thread, always within a bound: a test that waits for
// something that never happens fails with a clear message instead of hanging until the test
// runner kills it.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "opcua/outcome.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace opcua::test {

// The longest a test waits for one step. Far above every time-out of the client and the server,
// so that only a hang reaches it, also on a loaded machine with sanitizers.
inline constexpr std::chrono::seconds run_limit{20};

// A wait that did not end within its bound.
class WaitTimedOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs handlers of `io` on this thread until `done()` holds. Fails with WaitTimedOut when `limit`
// passes first, or at once when `io` runs out of work (nothing could make `done()` hold then).
template <class Done>
void run_until(asio::io_context& io, Done done, std::chrono::steady_clock::duration limit = run_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw WaitTimedOut("the awaited event did not happen within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) + " ms");
    if (io.run_one_until(deadline) == 0 && io.stopped()) {
      if (done()) break;
      throw WaitTimedOut("the io_context ran out of work before the awaited event happened");
    }
  }
}

// A coroutine spawned on an io_context whose end is recorded by a handler that runs on that same
// io_context (never on another thread, as with asio::use_future), so that run_until sees it.
template <class T>
class Spawned {
 public:
  bool ready() const { return _outcome->done(); }
  // The coroutine's result; rethrows its failure. Only once ready.
  T get() { return _outcome->take(); }

 private:
  template <class U, class Op>
  friend Spawned<U> spawn_as(asio::io_context& io, Op op);
  std::shared_ptr<Outcome<T>> _outcome = std::make_shared<Outcome<T>>();
};

template <class T, class Op>
Spawned<T> spawn_as(asio::io_context& io, Op op) {
  Spawned<T> spawned;
  asio::co_spawn(io, std::move(op), [outcome = spawned._outcome](std::exception_ptr failure, auto&&... result) {
    outcome->complete(std::move(failure), std::forward<decltype(result)>(result)...);
  });
  return spawned;
}

template <class Op>
struct awaited {
  using type = typename std::invoke_result_t<Op>::value_type;
};
template <class T, class Executor>
struct awaited<asio::awaitable<T, Executor>> {
  using type = T;
};

// Spawns `op` (an awaitable, or a function that returns one) on `io`; nothing runs until `io` does.
template <class Op>
auto spawn(asio::io_context& io, Op op) {
  return spawn_as<typename awaited<Op>::type>(io, std::move(op));
}

// Runs `op` to its end on `io` (other work on `io` goes on meanwhile) and returns its result.
template <class Op>
auto run_to_end(asio::io_context& io, Op op, std::chrono::steady_clock::duration limit = run_limit) {
  auto spawned = spawn(io, std::move(op));
  run_until(
      io, [&] { return spawned.ready(); }, limit);
  return spawned.get();
}

}  // namespace opcua::test
