#pragma once
// The OPC UA server on Asio: listens on one address and port, serves each connection with a
// ServerConnection, expires idle sessions, and stops cleanly. It owns its address space; the code
// that embeds it reads and writes its variables with plain calls. Everything, the server's
// coroutines and those calls, runs on the thread that runs the io_context.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "opcua/address_space.hpp"
#include "opcua/server_services.hpp"
#include "opcua/server_session.hpp"

namespace opcua {

// The server could not start (bad bind address, port taken).
class ServerError : public Error {
 public:
  using Error::Error;
};

class Server {
 public:
  Server(asio::io_context& io, ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  AddressSpace& address_space() { return _space; }
  const ServerConfig& config() const { return _config; }

  // The address-space building blocks (see AddressSpace). The Objects folder is NodeId(0, 85).
  std::uint16_t register_namespace(const std::string& uri) { return _space.register_namespace(uri); }
  NodeId add_folder(const NodeId& parent, std::uint16_t ns, const std::string& browse_name) {
    return _space.add_folder(parent, ns, browse_name);
  }
  NodeId add_object(const NodeId& parent, std::uint16_t ns, const std::string& browse_name) {
    return _space.add_object(parent, ns, browse_name);
  }
  NodeId add_variable(const NodeId& parent, std::uint16_t ns, const std::string& browse_name, double initial,
                      bool writable) {
    return _space.add_variable(parent, ns, browse_name, initial, writable);
  }
  double read_value(const NodeId& node) const { return _space.read_value(node); }
  void write_value(const NodeId& node, double value) { _space.write_value(node, value); }
  static NodeId objects_folder() { return NodeId::numeric(85); }

  // Binds and listens at once, so that a taken port or a bad address throws ServerError here; then
  // accepts clients on the io_context. Starting twice throws.
  void start();
  // Stops accepting, closes every connection, drops every session and frees the port; returns once
  // every connection's coroutine has ended. Stopping a server that is not running does nothing.
  // A started server must be stopped before it is destroyed while its io_context still runs.
  asio::awaitable<void> stop();

  bool running() const { return _running; }
  // The port bound (useful when the configuration asked for port 0).
  std::uint16_t port() const { return _port; }
  std::size_t connection_count() const { return _connections.size(); }
  std::size_t session_count() const { return _sessions.size(); }

 private:
  struct Connection;

  asio::awaitable<void> _accept_loop();
  asio::awaitable<void> _serve(std::shared_ptr<Connection> connection);
  asio::awaitable<void> _watch(std::shared_ptr<Connection> connection);
  asio::awaitable<void> _housekeeping();

  asio::io_context& _io;
  ServerConfig _config;
  AddressSpace _space;
  SessionTable _sessions;
  ServerServices _services;
  asio::ip::tcp::acceptor _acceptor;
  asio::steady_timer _housekeeping_timer;
  std::set<std::shared_ptr<Connection>> _connections;
  std::shared_ptr<std::size_t> _coroutines =
      std::make_shared<std::size_t>(0);  // accept loop, housekeeping, and per connection its reader and watchdog
  std::uint32_t _next_channel_id = 1;
  std::uint16_t _port = 0;
  bool _running = false;
  bool _started = false;
};

}  // namespace opcua
