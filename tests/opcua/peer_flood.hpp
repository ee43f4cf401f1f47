#pragma once
// Peers that flood a server on 127.0.0.1 from a thread of their own, each connecting again as soon
// as the server closes it, within a bound in time and in connections: silent ones, ones that open a
// secure channel and never create a session, and ones that leave multi-chunk messages unfinished.
// Beside them: a client that takes its time between the steps of its handshake, and a queue of
// silent connections.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "opcua/raw_peer.hpp"

namespace opcua::test {

inline asio::awaitable<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// One message from the server on a raw socket: its chunks up to the final one, each within the
// default buffer size; nothing when the server answered with an ERR or closed.
inline asio::awaitable<std::optional<Bytes>> read_message(asio::ip::tcp::socket& socket) {
  Bytes all;
  for (int chunk = 0; chunk < 32; ++chunk) {
    Bytes header(chunk_header_size);
    asio::error_code ec;
    co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
    const std::uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) | (std::uint32_t{header[7]} << 24);
    if (ec || header[0] == 'E' || size < chunk_header_size || size > 65535) co_return std::nullopt;
    const std::size_t at = all.size();
    all.insert(all.end(), header.begin(), header.end());
    all.resize(at + size);
    co_await asio::async_read(socket, asio::buffer(all.data() + at + chunk_header_size, size - chunk_header_size),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    if (header[3] == 'F') co_return all;
  }
  co_return std::nullopt;
}

// Sends `bytes` and reads the answer; nothing when the server refused or closed.
inline asio::awaitable<std::optional<Bytes>> send_and_read(asio::ip::tcp::socket& socket, const Bytes& bytes) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return co_await read_message(socket);
}

// A well-behaved client on a raw socket that takes `pause` before each step after HEL: OPN,
// CreateSession, ActivateSession, Read of `node`, and then leaves (CloseSession, CLO). True when it
// read a double; false when the server turned it away or closed on it at any step.
inline asio::awaitable<bool> served_with_pauses(std::uint16_t port, NodeId node, Clock::duration pause) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  asio::error_code ec;
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  RawPeer peer;
  // Each request is made before it is awaited: temporaries within a co_await expression are not
  // safe with every compiler.
  try {
    const Bytes hello = peer.hello_bytes("opc.tcp://127.0.0.1:" + std::to_string(port) + "/");
    if (!co_await send_and_read(socket, hello)) co_return false;
    co_await sleep_for(pause);
    const Bytes open = peer.open_bytes();
    const auto opened = co_await send_and_read(socket, open);
    if (!opened) co_return false;
    peer.take_open(*opened);
    co_await sleep_for(pause);
    const Bytes create = peer.request_bytes(CreateSessionRequest{});
    const auto created = co_await send_and_read(socket, create);
    if (!created) co_return false;
    peer.authentication_token =
        decode_response<CreateSessionResponse>(RawPeer::reassemble(*created), "CreateSession").authentication_token;
    co_await sleep_for(pause);
    const Bytes activate = peer.request_bytes(ActivateSessionRequest{});
    const auto activated = co_await send_and_read(socket, activate);
    if (!activated) co_return false;
    decode_response<ActivateSessionResponse>(RawPeer::reassemble(*activated), "ActivateSession");
    co_await sleep_for(pause);
    ReadRequest read;
    read.nodes_to_read.push_back(ReadValueId{node, AttributeId::VALUE, "", {}});
    const Bytes read_sp = peer.request_bytes(read);
    const auto answer = co_await send_and_read(socket, read_sp);
    if (!answer) co_return false;
    const auto results = decode_response<ReadResponse>(RawPeer::reassemble(*answer), "Read").results;
    const bool read_a_double = results.size() == 1 && results[0].value && results[0].value->get_if<double>();
    const Bytes close_session = peer.request_bytes(CloseSessionRequest{});
    co_await send_and_read(socket, close_session);
    const Bytes close = peer.message_bytes(encode_message(CloseSecureChannelRequest{}), MessageType::CLOSE);
    co_await asio::async_write(socket, asio::buffer(close), asio::redirect_error(asio::use_awaitable, ec));
    co_return read_a_double;
  } catch (const Error&) {
    co_return false;  // an answer that is not the one asked for
  }
}

// Connections to a server on 127.0.0.1 that say nothing, made one after the other at once, so that
// they wait in the server's queue of connections to accept; closed when this goes.
class SilentQueue {
 public:
  SilentQueue(std::uint16_t port, int connections) {
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    _sockets.reserve(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
      asio::ip::tcp::socket socket(_io);
      asio::error_code ec;
      socket.connect(server, ec);
      if (!ec) _sockets.push_back(std::move(socket));
    }
  }

  std::size_t size() const { return _sockets.size(); }

 private:
  asio::io_context _io{1};
  std::vector<asio::ip::tcp::socket> _sockets;
};

enum class FloodPeer {
  SILENT,         // connects and sends nothing
  OPENS_CHANNEL,  // HEL and OPN, then nothing
  // HEL and OPN, then four requests of 16 intermediate chunks each (1 MB apiece), never finished
  LEAVES_MESSAGES_UNFINISHED,
};

class PeerFlood {
 public:
  static constexpr int unfinished_messages = 4;
  static constexpr int chunks_per_message = 16;
  // The largest chunk body within the default buffer of 65535 bytes.
  static constexpr std::size_t chunk_body = 65535 - 24;

  PeerFlood(std::uint16_t port, FloodPeer kind, int peers, Clock::duration limit = std::chrono::seconds(15),
            long max_connects = 300'000)
      : _kind(kind), _peers(peers), _live(peers) {
    for (int i = 0; i < peers; ++i) asio::co_spawn(_io, _peer(port, max_connects), asio::detached);
    _thread = std::thread([this, limit] {
      _io.run_for(limit);
      _over = true;
    });
  }
  ~PeerFlood() {
    _io.stop();
    _thread.join();
  }
  PeerFlood(const PeerFlood&) = delete;
  PeerFlood& operator=(const PeerFlood&) = delete;

  // Every peer still floods.
  bool active() const { return !_over && _live == _peers; }
  long connects() const { return _connects; }
  // How many peers hold an open secure channel now.
  int channels_open() const { return _channels_open; }

 private:
  using tcp = asio::ip::tcp;

  asio::awaitable<void> _peer(std::uint16_t port, long max_connects) {
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    std::array<std::uint8_t, 256> buffer;
    while (_connects++ < max_connects) {
      tcp::socket socket(_io);
      asio::error_code ec;
      co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        co_await sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      RawPeer peer;
      const bool open = _kind != FloodPeer::SILENT && co_await _open_channel(socket, peer);
      if (open) ++_channels_open;
      if (open && _kind == FloodPeer::LEAVES_MESSAGES_UNFINISHED) co_await _send_unfinished(socket, peer);
      while (!ec) co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (open) --_channels_open;
    }
    --_live;
  }

  // HEL and OPN at once, and their answers; false when the server refused or closed.
  asio::awaitable<bool> _open_channel(tcp::socket& socket, RawPeer& peer) {
    const Bytes hello_and_open = join({peer.hello_bytes(), peer.open_bytes()});
    const auto acknowledged = co_await send_and_read(socket, hello_and_open);
    if (!acknowledged || acknowledged->front() != 'A') co_return false;
    const auto opened = co_await read_message(socket);
    if (!opened || opened->front() != 'O') co_return false;
    peer.take_open(*opened);
    co_return true;
  }

  // Sends the chunks of the unfinished requests, one chunk at a time, until the server stops them.
  asio::awaitable<void> _send_unfinished(tcp::socket& socket, RawPeer& peer) {
    const Bytes filler(chunk_body, 0);
    asio::error_code ec;
    for (int message = 0; message < unfinished_messages && !ec; ++message) {
      const std::uint32_t request_id = ++peer.request_id;
      for (int chunk = 0; chunk < chunks_per_message && !ec; ++chunk) {
        const Bytes bytes = peer.chunk_bytes(ChunkType::INTERMEDIATE, request_id, filler);
        co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }

  asio::io_context _io{1};
  const FloodPeer _kind;
  const int _peers;
  std::atomic<int> _live;
  std::atomic<int> _channels_open{0};
  std::atomic<long> _connects{0};
  std::atomic<bool> _over{false};
  std::thread _thread;
};

}  // namespace opcua::test
