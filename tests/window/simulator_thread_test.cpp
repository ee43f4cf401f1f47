/*
 * Runs SimulatorThread on real ports and judges it from three sides: its state, whether the port
 * answers, and the exact log lines. A thread goes from MADE to SERVING once the server is up and
 * to ENDED after a stop, or to FAILED when the port is taken. The tests cover a normal run, a stop
 * at various moments of the start, a busy port and destruction while serving.
 */
#include "app/window/simulator_thread.hpp"
#include "opc/simulator_host.hpp"
#include "support/log_capture.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace varnolo {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// The capture belongs to the fixture, so it outlives the threads declared in a test body and still
// receives the lines they log while being destroyed.
class SimulatorThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so they must be
    // static.
    static int argc = 1;
    static char name[] = "simulator_thread_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object at a time, so one that already exists is kept.
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }

  // Takes in errors as well as warnings, from every logger.
  std::vector<test::LogRecord> warnings() const {
    std::vector<test::LogRecord> found;
    for (const auto& record : capture.records())
      if (record.level >= spdlog::level::warn) found.push_back(record);
    return found;
  }

  test::LogCapture capture;
};

TEST_F(SimulatorThreadTest, DefaultsToPort4840AndStartsNothing) {
  SimulatorThread thread;
  EXPECT_EQ(thread.port, 4840);
  EXPECT_EQ(thread.state(), SimulatorState::MADE);
  thread.stop_simulator();  // before any start: nothing to stop, nothing logged
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(SimulatorThreadTest, StartsServesAndStops) {
  const int port = test::free_port();
  auto thread = std::make_unique<SimulatorThread>(port);
  thread->start();
  ASSERT_EQ(thread->wait_for_start(10s), SimulatorState::SERVING) << thread->error_text();
  EXPECT_EQ(thread->bound_port(), port);
  EXPECT_TRUE(test::listening(port));

  const auto before = std::chrono::steady_clock::now();
  thread->stop_simulator();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  // Checked without a wait: stop_simulator must return only after the thread has finished.
  EXPECT_TRUE(thread->isFinished());
  EXPECT_EQ(thread->state(), SimulatorState::ENDED);
  EXPECT_FALSE(test::listening(port));
  EXPECT_EQ(capture.texts("varnolo.ui"),
            (Texts{"[SIM] Starting simulator on port " + std::to_string(port), "[SIM] OPC UA server ready",
                   "[SIM] Stopping simulator...", "[SIM] Simulator thread stopped"}));
  EXPECT_TRUE(warnings().empty());

  // A second stop finds the loop ended: it logs and submits nothing.
  thread->stop_simulator();
  EXPECT_EQ(capture.texts("varnolo.ui").size(), 4u);
  // Destroys a thread that has already ended, while the last test destroys one that is still
  // serving.
  thread.reset();
}

TEST_F(SimulatorThreadTest, AStopDuringTheStartLeavesNoServer) {
  // Stops at every moment of the start, from before the body runs to just after the server is up.
  for (int delay_us : {0, 0, 50, 200, 1000, 5000, 20000}) {
    // A new port each round keeps one round's server from being mistaken for another's.
    const int port = test::free_port();
    SimulatorThread thread(port);
    thread.start();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    thread.stop_simulator();
    ASSERT_TRUE(thread.wait(5000)) << delay_us;
    // The state depends on how far the start got, so the one result ruled out is FAILED: an early
    // stop is not an error.
    EXPECT_NE(thread.state(), SimulatorState::FAILED) << thread.error_text();
    EXPECT_FALSE(test::listening(port)) << "after a stop " << delay_us << " us into the start";
  }
  // The capture spans all the rounds, so a warning from any of them fails here.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SimulatorThreadTest, APortInUseIsAFailedStart) {
  test::SimulatorHost holder;  // something that already listens on the port
  const int port = holder.call([&] { return holder.sim.bound_port(); });
  SimulatorThread thread(port);
  thread.start();
  EXPECT_EQ(thread.wait_for_start(10s), SimulatorState::FAILED);
  ASSERT_TRUE(thread.wait(5000));
  EXPECT_FALSE(thread.error_text().empty());

  const Texts texts = capture.texts("varnolo.ui");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "[SIM] Starting simulator on port " + std::to_string(port));
  EXPECT_EQ(texts[1], "[SIM] Thread error: " + thread.error_text());
  // The closing line is logged after a failed start too, which makes three lines in all.
  EXPECT_EQ(texts[2], "[SIM] Simulator thread stopped");
  // Indexes the records of all loggers, so it also relies on nothing else having logged before the
  // error.
  EXPECT_EQ(capture.records()[1].level, spdlog::level::err);

  // The thread has already ended by itself, so a stop must return quickly and leave the count at
  // three lines.
  const auto before = std::chrono::steady_clock::now();
  thread.stop_simulator();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(capture.texts("varnolo.ui").size(), 3u);
  EXPECT_TRUE(test::listening(port));  // the other server is untouched
}

TEST_F(SimulatorThreadTest, DestroyingARunningThreadStopsItFirst) {
  const int port = test::free_port();
  {
    // The inner scope destroys the thread without an explicit stop, so the destructor has to close
    // the port and wait for the last log line.
    SimulatorThread thread(port);
    thread.start();
    ASSERT_EQ(thread.wait_for_start(10s), SimulatorState::SERVING);
  }
  EXPECT_FALSE(test::listening(port));
  EXPECT_EQ(capture.texts("varnolo.ui").back(), "[SIM] Simulator thread stopped");
}

}  // namespace
}  // namespace varnolo
