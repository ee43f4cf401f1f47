// varnolo-simulator as a user starts it: a process that serves until it is told to end.

#include "app/opc/async_helper.hpp"
#include "app/opc/opc_client.hpp"
#include "opc/simulator_host.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace varnolo {
namespace {

using namespace std::chrono_literals;

// The program with its arguments, its standard output and error in one pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), VARNOLO_SIMULATOR_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&_pid, VARNOLO_SIMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    _out = out[0];
  }
  ~Program() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    if (_out >= 0) ::close(_out);
  }

  // What the program has written until it has written `count` lines or closed its output.
  std::string lines(int count) {
    const auto deadline = std::chrono::steady_clock::now() + test::thread_wait_limit;
    while (std::count(_text.begin(), _text.end(), '\n') < count && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{_out, POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(_out, buffer, sizeof buffer);
      if (n <= 0) break;
      _text.append(buffer, static_cast<std::size_t>(n));
    }
    return _text;
  }

  // Sends `signal` (none: only waits) and gives the exit status, or -1 when it did not end normally
  // within `limit`.
  int end(int signal = 0, std::chrono::milliseconds limit = test::thread_wait_limit) {
    if (signal != 0) ::kill(_pid, signal);
    int status = 0;
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
      if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10'000);
    }
    return -1;
  }

 private:
  pid_t _pid = -1;
  int _out = -1;
  std::string _text;
};

TEST(SimulatorProgram, ServesTheLoopUntilTerminated) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const int port = test::free_port();
    Program program({std::to_string(port)});
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(program.lines(2),
              "Loop Simulator running on " + url + "\nTags: /Root/Objects/LoopSimulator/PIC001/PV, SP, CO\n");

    AsyncHelper runner;
    OpcClient client;
    ASSERT_TRUE(runner.run(client.connect(url)));
    std::string pv;
    for (const BrowseNode& folder : runner.run(client.browse_tree()))
      for (const BrowseNode& object : folder.children)
        for (const BrowseNode& child : object.children)
          if (folder.name == "LoopSimulator" && child.name == "PV") pv = child.node_id;
    ASSERT_FALSE(pv.empty());
    EXPECT_TRUE(std::isfinite(runner.run(client.read_multiple({pv}))[0]));
    runner.run(client.disconnect());

    EXPECT_EQ(program.end(signal), 0) << signal;
    EXPECT_FALSE(test::listening(port));
  }
}

// The program ends within a second of the signal, also while clients are still connected: one with
// its session open, one that never said a word.
TEST(SimulatorProgram, EndsPromptlyWithClientsConnected) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const int port = test::free_port();
    Program program({std::to_string(port)});
    ASSERT_NE(program.lines(2).find("Tags:"), std::string::npos);
    AsyncHelper runner;
    OpcClient client;
    ASSERT_TRUE(runner.run(client.connect("opc.tcp://127.0.0.1:" + std::to_string(port) + "/")));
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    silent.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ::usleep(100'000);  // the simulator runs its cycle meanwhile

    EXPECT_EQ(program.end(signal, 1000ms), 0) << signal;
    EXPECT_FALSE(test::listening(port));
  }
}

TEST(SimulatorProgram, RefusesABadPortOrATakenOne) {
  for (const char* bad : {"abc", "0", "65536", "-1", "80x", ""}) {
    Program program({bad});
    EXPECT_EQ(program.end(), 2) << bad;
    EXPECT_NE(program.lines(3).find("invalid port '" + std::string(bad) + "'"), std::string::npos) << program.lines(3);
  }
  test::SimulatorHost taken;
  Program program({std::to_string(taken.call([&] { return taken.sim.bound_port(); }))});
  EXPECT_EQ(program.end(), 1);
  EXPECT_TRUE(program.lines(1).starts_with("varnolo-simulator: ")) << program.lines(1);
}

}  // namespace
}  // namespace varnolo
