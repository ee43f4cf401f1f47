#include "app/core/log.hpp"
#include "app/opc/async_helper.hpp"
#include "app/opc/opc_client.hpp"
#include "app/opc/opc_simulator.hpp"
#include "opc/simulator_host.hpp"
#include "tests/opcua/run_until.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varnolo {
namespace {

using namespace std::chrono_literals;

// A client of a running simulator, with the node ids of its variables.
struct Probe {
  explicit Probe(const std::string& url) {
    runner.run(client.connect(url));
    for (const BrowseNode& folder : runner.run(client.browse_tree()))
      if (folder.name == "LoopSimulator")
        for (const BrowseNode& child : folder.children.at(0).children) ids[child.name] = child.node_id;
  }
  double read(const std::string& name) { return runner.run(client.read_value(ids.at(name))); }
  void write(const std::string& name, double value) { runner.run(client.write_value(ids.at(name), value)); }

  AsyncHelper runner;
  OpcClient client;
  std::map<std::string, std::string> ids;
};

// This machine's IPv4 addresses other than loopback ones.
std::vector<asio::ip::address_v4> network_addresses() {
  std::vector<asio::ip::address_v4> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const asio::ip::address_v4 v4(ntohl(address->sin_addr.s_addr));
    if (!v4.is_loopback()) found.push_back(v4);
  }
  ::freeifaddrs(list);
  return found;
}

TEST(LoopSimulator, ListensOnThisMachineOnly) {
  test::SimulatorHost host;
  const int port = host.call([&] { return host.sim.bound_port(); });
  EXPECT_GT(port, 0);
  EXPECT_EQ(host.call([&] { return host.sim.endpoint_url(); }), "opc.tcp://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_TRUE(host.call([&] { return host.sim.running(); }));
  EXPECT_TRUE(test::listening(port));

  // Not reachable through the machine's network interfaces.
  for (const auto& address : network_addresses()) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code ec;
    socket.connect({address, static_cast<unsigned short>(port)}, ec);
    EXPECT_TRUE(ec) << "reachable at " << address.to_string();
  }

  // Clients may name the machine as they like; "localhost" may resolve to ::1 first.
  Probe probe("opc.tcp://localhost:" + std::to_string(port) + "/");
  EXPECT_EQ(probe.ids.size(), 6u);
}

TEST(LoopSimulator, CyclesFollowTheClientsWrites) {
  int cycles = 0;  // counted on the simulator's thread, by the noise draw of each cycle
  test::SimulatorHost host([&cycles](LoopSimulator& sim) {
    sim.loop.noise = 0.0;
    sim.period = 100ms;
    sim.noise_source = [&cycles](double) {
      ++cycles;
      return 0.0;
    };
  });
  const auto cycles_now = [&] { return host.call([&] { return cycles; }); };
  Probe probe(host.url());
  ASSERT_EQ(probe.ids.size(), 6u);
  EXPECT_EQ(probe.read("Kp"), 0.25);
  EXPECT_EQ(probe.read("Ti"), 20.0);
  EXPECT_EQ(probe.read("Td"), 0.0);

  probe.write("SP", 60.0);
  probe.write("Ti", 0.0);
  probe.write("CO", 99.0);  // in automatic mode the next cycle overwrites it
  // Three cycles after the writes, however long a loaded machine takes for them.
  const int written = cycles_now();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (cycles_now() < written + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(cycles_now(), written + 3) << "the simulator stopped cycling";
  EXPECT_EQ(probe.read("SP"), 60.0);
  EXPECT_EQ(probe.read("Ti"), 0.0);
  EXPECT_EQ(host.call([&] { return host.sim.loop.sp; }), 60.0);
  EXPECT_EQ(host.call([&] { return host.sim.loop.Ti; }), 0.0);
  // The value served is the loop's own, read between two cycles (a cycle may slip in between the
  // two reads: then they are taken again).
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int before = cycles_now();
    const double co = probe.read("CO");
    const auto [after, loop_co] = host.call([&] { return std::pair(cycles, host.sim.loop.co); });
    if (after != before) continue;
    EXPECT_GT(co, 35.0);
    EXPECT_LT(co, 99.0);
    EXPECT_EQ(loop_co, co);
    return;
  }
  FAIL() << "a cycle came between every read of CO and of the loop";
}

// The loop starts at rest: without noise PV and CO hold their starting values through the first
// minute of cycles, and a client reads them so.
TEST(LoopSimulator, StartsAtRest) {
  std::vector<std::pair<double, double>> cycles;  // PV and CO of each cycle, on the simulator's thread
  test::SimulatorHost host([&cycles](LoopSimulator& sim, test::SimulatorHost& self) {
    sim.loop.noise = 0.0;
    sim.period = 5ms;
    // The noise is drawn once a cycle, on a copy of the loop that is kept when the cycle is complete:
    // the cycle's PV and CO are recorded after that.
    sim.noise_source = [&cycles, &sim, &self](double) {
      self.after_current_work([&cycles, &sim] { cycles.emplace_back(sim.loop.pv, sim.loop.co); });
      return 0.0;
    };
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (host.call([&] { return cycles.size(); }) < 60 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  Probe probe(host.url());
  const auto seen = host.call([&] { return cycles; });
  ASSERT_GE(seen.size(), 60u) << "the simulator stopped cycling";
  double lowest = 50.0;
  for (std::size_t k = 0; k < 60; ++k) {
    lowest = std::min(lowest, seen[k].first);
    EXPECT_EQ(seen[k].second, 35.0) << "cycle " << k + 1;
  }
  EXPECT_EQ(lowest, 50.0) << "PV's lowest value in the first minute";
  EXPECT_EQ(probe.read("PV"), 50.0);
  EXPECT_EQ(probe.read("CO"), 35.0);
}

// Clients' writes that the loop cannot run on are refused, and the loop's values stay; the writes of
// Kp and Td of 1e308 that would make CO not a number among them.
TEST(LoopSimulator, RefusesWritesTheLoopCannotRunOn) {
  test::SimulatorHost host([](LoopSimulator& sim) {
    sim.loop.noise = 0.0;
    sim.period = 5ms;
  });
  Probe probe(host.url());
  struct Case {
    const char* name;
    double value;
    bool accepted;
  };
  const Case cases[] = {{"Kp", 1e308, false}, {"Td", 1e308, false}, {"Kp", -1001.0, false}, {"Td", -1.0, false},
                        {"Ti", 0.001, false}, {"Ti", 2e5, false},   {"SP", 1e6, false},     {"CO", 150.0, false},
                        {"Kp", 1000.0, true}, {"Kp", 0.25, true},   {"Td", 10000.0, true},  {"Td", 0.0, true},
                        {"Ti", 0.0, true},    {"Ti", -5.0, true},   {"Ti", 20.0, true},     {"SP", 55.0, true}};
  for (const Case& c : cases) {
    const double before = probe.read(c.name);
    std::string error;
    try {
      probe.write(c.name, c.value);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (c.accepted) {
      EXPECT_EQ(error, "") << c.name << " " << c.value;
      EXPECT_EQ(probe.read(c.name), c.value) << c.name;
    } else {
      EXPECT_NE(error.find("BadOutOfRange"), std::string::npos) << c.name << " " << c.value << ": " << error;
      if (c.name != std::string("CO")) {
        EXPECT_EQ(probe.read(c.name), before) << c.name << " " << c.value;
      }
    }
  }
  // The cycles go on publishing numbers.
  std::this_thread::sleep_for(50ms);
  for (const char* name : {"PV", "CO"}) EXPECT_TRUE(std::isfinite(probe.read(name))) << name;
}

// A cycle that would publish a value that is not a number is reported and skipped: the variables
// keep the last good values.
TEST(LoopSimulator, ACycleGivingNotANumberPublishesNothing) {
  int cycles = 0;
  ::testing::internal::CaptureStdout();
  {
    test::SimulatorHost host([&cycles](LoopSimulator& sim) {
      sim.period = 5ms;
      sim.noise_source = [&cycles](double) {
        ++cycles;
        return std::nan("");
      };
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (host.call([&] { return cycles; }) < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    Probe probe(host.url());
    EXPECT_EQ(probe.read("PV"), 50.0);
    EXPECT_EQ(probe.read("CO"), 35.0);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string line = "[SIM] Error: SP 50.0, Kp 0.25, Ti 20.0, Td 0.0 give PV nan; the cycle is skipped\n";
  EXPECT_TRUE(out.starts_with(line + line + line)) << out;
}

TEST(LoopSimulator, ACycleErrorIsReportedOnStandardOutputEachCycle) {
  ::testing::internal::CaptureStdout();
  {
    test::SimulatorHost host([](LoopSimulator& sim) {
      sim.period = 30ms;
      sim.noise_source = [](double) -> double { throw std::runtime_error("noise generator broke"); };
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(host.call([&] { return host.sim.running(); }));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string line = "[SIM] Error: noise generator broke\n";
  std::size_t count = 0;
  for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_GE(count, 2u) << out;
  EXPECT_EQ(out.size(), count * line.size()) << out;
}

// A cycle's error line waits while a log line is being written to standard output, so that it cannot
// cut into it.
TEST(LoopSimulator, ACycleErrorLineTakesTheConsoleLock) {
  std::atomic<int> cycles = 0;
  ::testing::internal::CaptureStdout();
  {
    test::SimulatorHost host([&cycles](LoopSimulator& sim) {
      sim.period = 1ms;
      sim.noise_source = [&cycles](double) -> double {
        ++cycles;
        throw std::runtime_error("noise generator broke");
      };
    });
    {
      const auto console = log::lock_console();
      const int before = cycles;
      std::this_thread::sleep_for(200ms);
      // The cycle under way may still throw; its line then waits, and with it the next cycle.
      EXPECT_LE(cycles, before + 1);
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string line = "[SIM] Error: noise generator broke\n";
  EXPECT_EQ(out.size() % line.size(), 0u) << out;
  for (std::size_t at = 0; at < out.size(); at += line.size()) ASSERT_EQ(out.substr(at, line.size()), line) << out;
}

TEST(LoopSimulator, StopBeforeStartAndTwice) {
  asio::io_context io;
  LoopSimulator never_started;
  opcua::test::run_to_end(io, test::stop_of(never_started));
  EXPECT_FALSE(never_started.running());

  test::SimulatorHost host;
  const int port = host.call([&] { return host.sim.bound_port(); });
  host.stop();
  EXPECT_FALSE(test::listening(port));
  EXPECT_FALSE(host.sim.running());
}

TEST(LoopSimulator, AStopDuringAPauseEndsTheTaskPromptly) {
  test::SimulatorHost host([](LoopSimulator& sim) { sim.period = std::chrono::hours(1); });
  const auto before = std::chrono::steady_clock::now();
  host.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(LoopSimulator, DestroyingARunningSimulatorStopsIt) {
  asio::io_context io;
  auto sim = std::make_unique<LoopSimulator>(0);
  sim->period = 10ms;
  opcua::test::run_to_end(io, [&]() -> asio::awaitable<void> { co_await sim->start(); });
  const int port = sim->bound_port();
  EXPECT_TRUE(test::listening(port));
  sim.reset();  // its cycle task and its server's coroutines are suspended
  opcua::test::run_to_end(io, []() -> asio::awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
    co_await pause.async_wait(asio::use_awaitable);
  });
  EXPECT_FALSE(test::listening(port));
}

TEST(LoopSimulator, APortInUseFailsTheStart) {
  test::SimulatorHost first;
  const int port = first.call([&] { return first.sim.bound_port(); });
  EXPECT_THROW(test::SimulatorHost second([port](LoopSimulator& sim) { sim.port = port; }), std::exception);
}

TEST(LoopSimulator, StandaloneRunnerAnnouncesItselfAndStopsWhenCancelled) {
  const int port = test::free_port();
  asio::io_context io;
  asio::cancellation_signal cancel;
  ::testing::internal::CaptureStdout();
  auto done = asio::co_spawn(io, run_simulator(port), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  std::thread serving([&] { io.run(); });
  for (int i = 0; i < 2000 && !test::listening(port); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(test::listening(port));
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  const bool stopped = test::ready_in_time(done);
  EXPECT_TRUE(stopped) << "the runner did not stop when cancelled";
  if (!stopped) io.stop();
  serving.join();
  if (stopped) done.get();  // returns normally
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Loop Simulator running on opc.tcp://127.0.0.1:" + std::to_string(port) +
                              "/\nTags: /Root/Objects/LoopSimulator/PIC001/PV, SP, CO\n"))
      << out;
  EXPECT_FALSE(test::listening(port));
}

}  // namespace
}  // namespace varnolo
