// varnolo-simulator [PORT]: serves the simulated loop on its own, on PORT (4840 by default), until
// Ctrl+C or a termination signal.

#include "app/opc/opc_simulator.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <charconv>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

// A TCP port from 1 to 65535 written in decimal digits, nothing else.
std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || text.size() > 5 || error != std::errc{} || end != text.data() + text.size() || port < 1 ||
      port > 65535)
    return std::nullopt;
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 4840;
  if (argc > 2) {
    std::cerr << "usage: varnolo-simulator [PORT]\n";
    return 2;
  }
  if (argc == 2) {
    const std::string_view text(argv[1]);
    const std::optional<int> parsed = parse_port(text);
    if (!parsed) {
      std::cerr << "varnolo-simulator: invalid port '" << text.substr(0, 40)
                << "': expected a number from 1 to 65535\nusage: varnolo-simulator [PORT]\n";
      return 2;
    }
    port = *parsed;
  }
  asio::io_context io(1);
  std::exception_ptr failure;
  asio::co_spawn(io, varnolo::run_simulator(port), [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << "varnolo-simulator: " << error.what() << "\n";
    } catch (...) {
      std::cerr << "varnolo-simulator: unknown error\n";
    }
    return 1;
  }
  return 0;
}
