#pragma once
// The OPC UA server on Asio: listens on one address and port, serves each connection with a
// ServerConnection, expires idle sessions, and stops cleanly. When all its connection places are
// taken, a newcomer gets the place of the oldest connection that holds no live session, whatever
// the stage of its handshake, once that connection is out of its grace: a moment after it was
// accepted, and a longer one after each answer it got (new_connection_grace, answer_grace). While
// every such place is within its grace the newcomer waits; connections that hold a session keep
// their places, and once only they are left a newcomer is told BadTcpServerTooBusy. It owns its
// address space; the code that embeds it reads and writes its variables with plain calls.
// Everything, the server's coroutines and those calls, runs on the thread that runs the io_context.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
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
  // A server still running is shut down here: it stops accepting, closes every connection and
  // drops every session. Its coroutines end on their own the next time the io_context turns,
  // touching nothing of this object.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  AddressSpace& address_space();
  const ServerConfig& config() const;

  // The address-space building blocks (see AddressSpace). The Objects folder is NodeId(0, 85).
  std::uint16_t register_namespace(const std::string& uri) { return address_space().register_namespace(uri); }
  NodeId add_folder(const NodeId& parent, std::uint16_t ns, const std::string& browse_name) {
    return address_space().add_folder(parent, ns, browse_name);
  }
  NodeId add_object(const NodeId& parent, std::uint16_t ns, const std::string& browse_name) {
    return address_space().add_object(parent, ns, browse_name);
  }
  NodeId add_variable(const NodeId& parent, std::uint16_t ns, const std::string& browse_name, double initial,
                      bool writable) {
    return address_space().add_variable(parent, ns, browse_name, initial, writable);
  }
  double read_value(const NodeId& node) const;
  void write_value(const NodeId& node, double value) { address_space().write_value(node, value); }
  static NodeId objects_folder() { return NodeId::numeric(85); }

  // Binds and listens at once, so that a taken port or a bad address throws ServerError here; then
  // accepts clients on the io_context. Starting twice throws.
  void start();
  // Stops accepting, closes every connection, drops every session and frees the port; returns once
  // every connection's coroutine has ended. Stopping a server that is not running does nothing.
  asio::awaitable<void> stop();

  bool running() const;
  // The port bound (useful when the configuration asked for port 0).
  std::uint16_t port() const;
  std::size_t connection_count() const;
  std::size_t session_count() const;

 private:
  struct State;
  // Shared with the server's coroutines, so that they never outlive what they use.
  std::shared_ptr<State> _state;
};

}  // namespace opcua
