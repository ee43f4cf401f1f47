#include "opcua/server.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <set>
#include <utility>

#include "opcua/server_connection.hpp"
#include "opcua/transport.hpp"

namespace opcua {
namespace {

std::string url_for(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "opc.tcp://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

// Counts a running coroutine for as long as it lives; the last one to end wakes whoever waits on
// `all_ended`.
class Running {
 public:
  Running(std::size_t& count, asio::steady_timer& all_ended) : _count(count), _all_ended(all_ended) { ++_count; }
  ~Running() {
    if (--_count == 0) _all_ended.cancel();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::size_t& _count;
  asio::steady_timer& _all_ended;
};

// Best effort, without waiting on the peer: tells it that the server is too busy to serve it.
void tell_too_busy(asio::ip::tcp::socket& socket) {
  const auto error = frame_error(ErrorMessage{status::BadTcpServerTooBusy, "too many connections"});
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(error), ignored);
}

struct Connection {
  Connection(asio::ip::tcp::socket s, ServerServices& services, const ServerConfig& config, std::string local_url,
             std::uint32_t& next_channel_id, std::uint64_t number_)
      : socket(std::move(s)),
        timer(socket.get_executor()),
        handler(services, config, std::move(local_url), next_channel_id, Clock::now()),
        number(number_) {}

  void close() {
    done = true;
    asio::error_code ignored;
    socket.close(ignored);
    timer.cancel();
  }

  asio::ip::tcp::socket socket;
  asio::steady_timer timer;  // expires when the connection is to be dropped
  ServerConnection handler;
  std::uint64_t number;          // in the order of acceptance
  Clock::time_point kept_until;  // its place is not given away before
  bool writing = false;          // an answer is being sent
  bool done = false;
};

}  // namespace

// Everything the server's coroutines touch. Each coroutine holds a reference to it, so a Server
// destroyed while they are still suspended leaves them a live object to end with.
struct Server::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io_, ServerConfig config_)
      : io(io_),
        config(std::move(config_)),
        space(config.identity),
        sessions(config.limits.max_sessions, config.limits.max_continuation_points),
        services(space, sessions, config),
        acceptor(io_),
        accept_pause(io_),
        housekeeping_timer(io_),
        all_ended(io_) {}

  // Closes everything at once; the coroutines notice on their next turn.
  void shut_down() {
    running = false;
    asio::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    housekeeping_timer.cancel();
    for (const auto& connection : connections) connection->close();
    sessions.clear();
  }

  // What a full server can do for a newcomer.
  struct Room {
    bool made = false;  // a place was given away
    // Otherwise, when the first place that may go comes out of its grace; nothing when every place
    // holds a live session.
    std::optional<Clock::time_point> free_at;
  };

  // A full server makes room for a new connection by dropping the oldest one that holds no live
  // session (activated or not yet), whatever the stage of its handshake, once its grace has passed
  // (see ServerLimits). Connections thus go in the order they came: a flood of peers that
  // reconnect at once cannot make a client that takes its time the one that goes, and each peer
  // holds its place at least a grace.
  Room make_room(Clock::time_point now) {
    std::shared_ptr<Connection> dropped;
    Room room;
    for (const auto& connection : connections) {
      const Connection& c = *connection;
      if (c.done || (c.handler.channel_open() && sessions.has_live_session(c.handler.channel_id(), now))) continue;
      if (c.kept_until > now) {
        if (!room.free_at || c.kept_until < *room.free_at) room.free_at = c.kept_until;
      } else if (!dropped || c.number < dropped->number) {
        dropped = connection;
      }
    }
    if (!dropped) return room;
    if (!dropped->writing) tell_too_busy(dropped->socket);
    dropped->close();
    connections.erase(dropped);
    return Room{true, std::nullopt};
  }

  // A connection has ended: a newcomer waiting for a place gets it.
  void connection_ended(const std::shared_ptr<Connection>& connection) {
    connections.erase(connection);
    if (waiting_for_room) accept_pause.cancel();
  }

  asio::awaitable<void> stop(std::shared_ptr<State> self);
  asio::awaitable<void> accept_loop(std::shared_ptr<State> self);
  asio::awaitable<void> serve(std::shared_ptr<State> self, std::shared_ptr<Connection> connection);
  asio::awaitable<void> watch(std::shared_ptr<State> self, std::shared_ptr<Connection> connection);
  asio::awaitable<void> housekeeping(std::shared_ptr<State> self);

  asio::io_context& io;
  ServerConfig config;
  AddressSpace space;
  SessionTable sessions;
  ServerServices services;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer accept_pause;  // after a failed accept, and while a newcomer waits for a place
  asio::steady_timer housekeeping_timer;
  asio::steady_timer all_ended;  // cancelled when the last coroutine ends
  std::set<std::shared_ptr<Connection>> connections;
  std::size_t coroutines = 0;  // accept loop, housekeeping, and per connection its reader and watchdog
  std::uint32_t next_channel_id = 1;
  std::uint64_t next_connection_number = 0;
  std::uint16_t port = 0;
  bool waiting_for_room = false;
  bool running = false;
  bool started = false;
};

Server::Server(asio::io_context& io, ServerConfig config) : _state(std::make_shared<State>(io, std::move(config))) {}

Server::~Server() {
  if (_state->running) _state->shut_down();
}

AddressSpace& Server::address_space() { return _state->space; }
const ServerConfig& Server::config() const { return _state->config; }
double Server::read_value(const NodeId& node) const { return _state->space.read_value(node); }
bool Server::running() const { return _state->running; }
std::uint16_t Server::port() const { return _state->port; }
std::size_t Server::connection_count() const { return _state->connections.size(); }
std::size_t Server::session_count() const { return _state->sessions.size(); }

void Server::start() {
  State& s = *_state;
  if (s.started) throw ServerError("the server was already started");
  const std::string where = s.config.bind_address + ":" + std::to_string(s.config.port);
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(s.config.bind_address, ec);
  if (ec) throw ServerError("cannot listen on " + where + ": invalid address");
  const asio::ip::tcp::endpoint endpoint(address, s.config.port);
  try {
    s.acceptor.open(endpoint.protocol());
#ifdef _WIN32
    // Without this, Windows lets another socket bind the same port, and a taken port goes unnoticed.
    s.acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
    // On Linux this only allows a restart while old connections linger; a listening port stays exclusive.
    s.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
#endif
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
  } catch (const asio::system_error& error) {
    asio::error_code ignored;
    s.acceptor.close(ignored);
    throw ServerError("cannot listen on " + where + ": " + error.code().message());
  }
  s.port = s.acceptor.local_endpoint().port();
  s.started = true;
  s.running = true;
  asio::co_spawn(s.io, s.accept_loop(_state), asio::detached);
  asio::co_spawn(s.io, s.housekeeping(_state), asio::detached);
}

asio::awaitable<void> Server::stop() {
  // The state, not this object, is what the stop waits on.
  std::shared_ptr<State> state = _state;
  co_await state->stop(state);
}

asio::awaitable<void> Server::State::stop([[maybe_unused]] std::shared_ptr<State> self) {
  if (!running) co_return;
  shut_down();
  // Every coroutine sees its socket or timer closed on its next turn; the last one to end wakes this
  // wait at once.
  asio::error_code ignored;
  while (coroutines > 0) {
    all_ended.expires_at(asio::steady_timer::time_point::max());
    co_await all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> Server::State::accept_loop(std::shared_ptr<State> self) {
  Running counted(coroutines, all_ended);
  while (running) {
    asio::error_code ec;
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (!running) break;
    if (ec) {
      // Out of descriptors and the like: pause instead of spinning.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // A full server makes room for the newcomer, or has it wait until a place may go; once only
    // sessions hold the places, it turns the newcomer away.
    bool refused = false;
    while (running && connections.size() >= config.limits.max_connections) {
      const Room room = make_room(Clock::now());
      if (room.made) break;
      if (!room.free_at) {
        refused = true;
        break;
      }
      waiting_for_room = true;
      accept_pause.expires_at(*room.free_at);
      co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      waiting_for_room = false;
    }
    if (!running) break;
    if (refused) {
      tell_too_busy(socket);
      socket.close(ec);
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);  // answers go out at once
    const auto local = socket.local_endpoint(ec);
    const std::string local_url = ec ? "opc.tcp://localhost:" + std::to_string(port) + "/" : url_for(local);
    auto connection = std::make_shared<Connection>(std::move(socket), services, config, local_url, next_channel_id,
                                                   next_connection_number++);
    connection->kept_until = Clock::now() + config.limits.new_connection_grace;
    connections.insert(connection);
    asio::co_spawn(io, serve(self, connection), asio::detached);
    asio::co_spawn(io, watch(self, connection), asio::detached);
  }
}

asio::awaitable<void> Server::State::serve([[maybe_unused]] std::shared_ptr<State> self,
                                           std::shared_ptr<Connection> connection) {
  Running counted(coroutines, all_ended);
  Connection& c = *connection;
  c.timer.expires_at(c.handler.deadline());
  std::array<std::uint8_t, 16384> buffer;
  asio::error_code ec;
  while (!c.done) {
    const std::size_t n =
        co_await c.socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || c.done) break;
    const auto now = Clock::now();
    auto out = c.handler.feed(std::span<const std::uint8_t>(buffer.data(), n), now);
    if (!out.empty()) {
      c.kept_until = std::max(c.kept_until, now + config.limits.answer_grace);
      // A peer that does not read its answers is dropped after the same grace as a silent one.
      c.timer.expires_after(config.limits.hello_timeout);
      c.writing = true;
      for (const auto& bytes : out) {
        co_await asio::async_write(c.socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      c.writing = false;
      if (ec) break;
    }
    if (c.handler.closed()) {
      c.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      break;
    }
    c.timer.expires_at(c.handler.deadline());
  }
  c.close();
  connection_ended(connection);
  // Its sessions stay for a reconnect, but may be reclaimed for other clients.
  if (c.handler.channel_id() != 0) sessions.detach_channel(c.handler.channel_id());
}

asio::awaitable<void> Server::State::watch([[maybe_unused]] std::shared_ptr<State> self,
                                           std::shared_ptr<Connection> connection) {
  Running counted(coroutines, all_ended);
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

asio::awaitable<void> Server::State::housekeeping([[maybe_unused]] std::shared_ptr<State> self) {
  Running counted(coroutines, all_ended);
  while (running) {
    housekeeping_timer.expires_after(std::chrono::seconds(1));
    asio::error_code ec;
    co_await housekeeping_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!running) break;
    sessions.expire(Clock::now());
  }
}

}  // namespace opcua
