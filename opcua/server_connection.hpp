#pragma once
// One client connection of the server, without its socket: bytes from the peer go in, the chunks to
// send come out. It runs HEL/ACK, the secure channel with policy None (OPN issue and renew, CLO),
// reassembles requests within the server's limits and hands them to the services. A peer that breaks
// the protocol gets an ERR, after which the connection is closed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opcua/secure_channel.hpp"
#include "opcua/server_services.hpp"
#include "opcua/transport.hpp"

namespace opcua {

class ServerConnection {
 public:
  // `local_endpoint_url` is the URL to announce when the client names none (made from the address
  // the client reached); `next_channel_id` is the server's counter of channel ids.
  ServerConnection(ServerServices& services, const ServerConfig& config, std::string local_endpoint_url,
                   std::uint32_t& next_channel_id, Clock::time_point now);

  // Takes bytes received from the peer and gives the bytes to send back, in order.
  std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes, Clock::time_point now);

  // Once true, the connection sends what feed gave last and then closes: after an ERR or a CLO.
  bool closed() const { return _state == State::CLOSED; }
  // The connection is dropped when this moment passes without progress: no HEL or OPN in time, a
  // chunk left incomplete too long, a message of several chunks whose next chunk did not come in
  // the same time, the channel's token expired without renewal, or the channel held no activated
  // session for too long.
  Clock::time_point deadline() const;
  std::uint32_t channel_id() const { return _channel_id; }
  // The secure channel is open (and the connection not closing).
  bool channel_open() const { return _state == State::OPEN; }

 private:
  enum class State { AWAIT_HELLO, AWAIT_OPEN, OPEN, CLOSED };

  void _handle_chunk(Chunk chunk, Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out);
  void _handle_hello(const Chunk& chunk, Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out);
  void _handle_open(const Reassembler::Message& message, Clock::time_point now,
                    std::vector<std::vector<std::uint8_t>>& out);
  void _handle_request(const Reassembler::Message& message, std::uint32_t token_id, Clock::time_point now,
                       std::vector<std::vector<std::uint8_t>>& out);
  void _fail(StatusCode code, const std::string& reason, std::vector<std::vector<std::uint8_t>>& out);

  ServerServices& _services;
  const ServerConfig& _config;
  std::string _local_endpoint_url;
  std::uint32_t& _next_channel_id;

  State _state = State::AWAIT_HELLO;
  Clock::time_point _state_deadline;
  std::optional<Clock::time_point> _partial_since;      // when the unfinished chunk in _buffer began
  std::optional<Clock::time_point> _sessionless_since;  // since when the open channel holds no activated session
  std::vector<std::uint8_t> _buffer;
  TransportLimits _limits;
  std::optional<Reassembler> _reassembler;
  SequenceCounter _send_sequence;
  SequenceChecker _receive_sequence;
  SecurityTokens _tokens;
  ChannelContext _context;
  std::uint32_t _channel_id = 0;
  std::uint32_t _last_token_id = 0;
};

}  // namespace opcua
