#include "opcua/server.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "opcua/server_connection.hpp"
#include "opcua/transport.hpp"

namespace opcua {
namespace {

std::string url_for(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "opc.tcp://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

// Counts a running coroutine for as long as it lives. The count is shared so that coroutine frames
// destroyed with their io_context after the server has gone touch nothing of the server.
class Running {
 public:
  explicit Running(std::shared_ptr<std::size_t> count) : _count(std::move(count)) { ++*_count; }
  ~Running() { --*_count; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::shared_ptr<std::size_t> _count;
};

}  // namespace

struct Server::Connection {
  Connection(asio::ip::tcp::socket s, ServerServices& services, const ServerConfig& config, std::string local_url,
             std::uint32_t& next_channel_id)
      : socket(std::move(s)),
        timer(socket.get_executor()),
        handler(services, config, std::move(local_url), next_channel_id, Clock::now()) {}

  void close() {
    done = true;
    asio::error_code ignored;
    socket.close(ignored);
    timer.cancel();
  }

  asio::ip::tcp::socket socket;
  asio::steady_timer timer;  // expires when the connection is to be dropped
  ServerConnection handler;
  bool done = false;
};

Server::Server(asio::io_context& io, ServerConfig config)
    : _io(io),
      _config(std::move(config)),
      _space(_config.identity),
      _sessions(_config.limits.max_sessions, _config.limits.max_continuation_points),
      _services(_space, _sessions, _config),
      _acceptor(io),
      _housekeeping_timer(io) {}

Server::~Server() {
  // A server destroyed without stop(): close what is open; the coroutines end with errors.
  asio::error_code ignored;
  _acceptor.close(ignored);
  for (const auto& connection : _connections) connection->close();
}

void Server::start() {
  if (_started) throw ServerError("the server was already started");
  const std::string where = _config.bind_address + ":" + std::to_string(_config.port);
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(_config.bind_address, ec);
  if (ec) throw ServerError("cannot listen on " + where + ": invalid address");
  const asio::ip::tcp::endpoint endpoint(address, _config.port);
  try {
    _acceptor.open(endpoint.protocol());
#ifdef _WIN32
    // Without this, Windows lets another socket bind the same port, and a taken port goes unnoticed.
    _acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
    // On Linux this only allows a restart while old connections linger; a listening port stays exclusive.
    _acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
#endif
    _acceptor.bind(endpoint);
    _acceptor.listen();
  } catch (const asio::system_error& error) {
    asio::error_code ignored;
    _acceptor.close(ignored);
    throw ServerError("cannot listen on " + where + ": " + error.code().message());
  }
  _port = _acceptor.local_endpoint().port();
  _started = true;
  _running = true;
  asio::co_spawn(_io, _accept_loop(), asio::detached);
  asio::co_spawn(_io, _housekeeping(), asio::detached);
}

asio::awaitable<void> Server::stop() {
  if (!_running) co_return;
  _running = false;
  asio::error_code ignored;
  _acceptor.close(ignored);
  _housekeeping_timer.cancel();
  for (const auto& connection : _connections) connection->close();
  _sessions.clear();
  // Every coroutine sees its socket or timer closed on its next turn.
  asio::steady_timer pause(_io);
  while (*_coroutines > 0) {
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> Server::_accept_loop() {
  Running running(_coroutines);
  while (_running) {
    asio::error_code ec;
    asio::ip::tcp::socket socket = co_await _acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (!_running) break;
    if (ec) {
      // Out of descriptors and the like: pause instead of spinning.
      asio::steady_timer pause(_io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (_connections.size() >= _config.limits.max_connections) {
      // Best effort: tell the peer, without waiting on it.
      const auto error = frame_error(ErrorMessage{status::BadTcpServerTooBusy, "too many connections"});
      socket.non_blocking(true, ec);
      socket.write_some(asio::buffer(error), ec);
      socket.close(ec);
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);  // answers go out at once
    const auto local = socket.local_endpoint(ec);
    const std::string local_url = ec ? "opc.tcp://localhost:" + std::to_string(_port) + "/" : url_for(local);
    auto connection = std::make_shared<Connection>(std::move(socket), _services, _config, local_url, _next_channel_id);
    _connections.insert(connection);
    asio::co_spawn(_io, _serve(connection), asio::detached);
    asio::co_spawn(_io, _watch(connection), asio::detached);
  }
}

asio::awaitable<void> Server::_serve(std::shared_ptr<Connection> connection) {
  Running running(_coroutines);
  Connection& c = *connection;
  c.timer.expires_at(c.handler.deadline());
  std::array<std::uint8_t, 16384> buffer;
  asio::error_code ec;
  while (!c.done) {
    const std::size_t n =
        co_await c.socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || c.done) break;
    auto out = c.handler.feed(std::span<const std::uint8_t>(buffer.data(), n), Clock::now());
    if (!out.empty()) {
      // A peer that does not read its answers is dropped after the same grace as a silent one.
      c.timer.expires_after(_config.limits.hello_timeout);
      for (const auto& bytes : out) {
        co_await asio::async_write(c.socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (ec) break;
    }
    if (c.handler.closed()) {
      c.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      break;
    }
    c.timer.expires_at(c.handler.deadline());
  }
  c.close();
  _connections.erase(connection);
}

asio::awaitable<void> Server::_watch(std::shared_ptr<Connection> connection) {
  Running running(_coroutines);
  Connection& c = *connection;
  while (!c.done) {
    asio::error_code ec;
    co_await c.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (c.done) break;
    // A cancelled wait means the deadline moved; a completed one that it passed.
    if (Clock::now() >= c.timer.expiry()) {
      c.close();
      break;
    }
  }
}

asio::awaitable<void> Server::_housekeeping() {
  Running running(_coroutines);
  while (_running) {
    _housekeeping_timer.expires_after(std::chrono::seconds(1));
    asio::error_code ec;
    co_await _housekeeping_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!_running) break;
    _sessions.expire(Clock::now());
  }
}

}  // namespace opcua
