/*
 * Drives AsyncHelper with small coroutines to fix how blocking code may use one event loop. The
 * loop appears with the first run, serves later runs and is made anew after close(). Results and
 * exceptions come back to the caller, work left behind moves only while a run is in progress, and
 * a run inside a run is refused. The coroutines wait on short timers, so the loop really has to
 * turn before they finish.
 */
#include "app/opc/async_helper.hpp"

#include <gtest/gtest.h>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace varnolo {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::string> answer_after_a_pause(std::string text) {
  co_await pause(5ms);
  co_return text;
}

asio::awaitable<int> fail_after_a_pause() {
  co_await pause(1ms);
  throw std::invalid_argument("bad node id");
}

// Gives the address of the loop the coroutine runs on, so that two runs can be compared. The cast
// holds only while that loop is an io_context.
asio::awaitable<asio::io_context*> the_loop() {
  co_return &static_cast<asio::io_context&>((co_await asio::this_coro::executor).context());
}

TEST(AsyncHelper, MakesOneLoopOnFirstUseAndKeepsIt) {
  AsyncHelper helper;
  EXPECT_FALSE(helper.has_loop());
  asio::io_context* first = helper.run(the_loop());
  EXPECT_TRUE(helper.has_loop());
  EXPECT_EQ(helper.run(the_loop()), first);
  EXPECT_EQ(&helper.ensure_loop(), first);
  EXPECT_EQ(helper.run(answer_after_a_pause("ns=2;s=PV")), "ns=2;s=PV");
}

TEST(AsyncHelper, PassesTheErrorUnchangedAndStaysUsable) {
  AsyncHelper helper;
  EXPECT_THROW(
      {
        try {
          helper.run(fail_after_a_pause());
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(error.what(), "bad node id");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_EQ(helper.run(answer_after_a_pause("again")), "again");
}

asio::awaitable<void> tick_forever(std::shared_ptr<int> counter) {
  for (;;) {
    co_await pause(2ms);
    ++*counter;
  }
}

// Returns at once and leaves the endless ticker pending on the loop; the shared pointer keeps the
// counter alive as long as the ticker exists.
asio::awaitable<void> start_ticker(std::shared_ptr<int> counter) {
  asio::co_spawn(co_await asio::this_coro::executor, tick_forever(counter), asio::detached);
}

asio::awaitable<void> run_inside(AsyncHelper& outer) {
  outer.run(answer_after_a_pause("inner"));
  co_return;
}

TEST(AsyncHelper, LeftOverWorkAdvancesOnlyDuringARun) {
  auto ticks = std::make_shared<int>(0);
  AsyncHelper helper;
  helper.run(start_ticker(ticks));
  const int after_start = *ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(*ticks, after_start);
  helper.run(pause(30ms));
  EXPECT_GT(*ticks, after_start);
}

TEST(AsyncHelper, RefusesToRunInsideARun) {
  AsyncHelper helper;
  // The refusal is thrown inside the running coroutine and travels out through the outer run,
  // which must leave the helper usable.
  EXPECT_THROW(helper.run(run_inside(helper)), std::logic_error);
  EXPECT_EQ(helper.run(answer_after_a_pause("after")), "after");
}

TEST(AsyncHelper, AClosedLoopIsMadeAfresh) {
  AsyncHelper helper;
  helper.run(pause(1ms));
  helper.close();
  EXPECT_FALSE(helper.has_loop());
  helper.run(pause(1ms));
  EXPECT_TRUE(helper.has_loop());
}

}  // namespace
}  // namespace varnolo
