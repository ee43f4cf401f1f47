#pragma once
// Peers that flood a server on 127.0.0.1 from a thread of their own, each connecting again as soon
// as the server closes it, within a bound in time and in connections: silent ones, ones that open a
// secure channel and never create a session, and ones that leave multi-chunk messages unfinished.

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
#include <thread>

#include "opcua/raw_peer.hpp"

namespace opcua::test {

inline asio::awaitable<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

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

  // HEL and OPN, and their answers; false when the server refused or closed.
  asio::awaitable<bool> _open_channel(tcp::socket& socket, RawPeer& peer) {
    asio::error_code ec;
    const Bytes hello_and_open = join({peer.hello_bytes(), peer.open_bytes()});
    co_await asio::async_write(socket, asio::buffer(hello_and_open), asio::redirect_error(asio::use_awaitable, ec));
    Bytes header(chunk_header_size);
    Bytes answer;
    for (int i = 0; i < 2 && !ec; ++i) {
      co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
      const std::uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) | (std::uint32_t{header[7]} << 24);
      if (ec || header[0] != (i == 0 ? 'A' : 'O') || size < chunk_header_size || size > 65535) co_return false;
      answer.assign(header.begin(), header.end());
      answer.resize(size);
      co_await asio::async_read(socket, asio::buffer(answer.data() + chunk_header_size, size - chunk_header_size),
                                asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return false;
    peer.take_open(answer);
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
