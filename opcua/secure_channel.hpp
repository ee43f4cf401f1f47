#pragma once
// The secure conversation layer with SecurityPolicy None: OPN, MSG and CLO chunks, sequence numbers,
// splitting messages into chunks and reassembling them within limits, security tokens and their
// renewal, and the client's side of a channel.

#include "opcua/messages.hpp"
#include "opcua/transport.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace opcua {

struct AsymmetricSecurityHeader {
  std::string security_policy_uri = security_policy_none_uri;
  ByteString sender_certificate;
  ByteString receiver_certificate_thumbprint;
  static void fields(auto& s, auto& v) {
    v(s.security_policy_uri);
    v(s.sender_certificate);
    v(s.receiver_certificate_thumbprint);
  }
};

struct SequenceHeader {
  std::uint32_t sequence_number = 0;
  std::uint32_t request_id = 0;
  static void fields(auto& s, auto& v) {
    v(s.sequence_number);
    v(s.request_id);
  }
};

// The sequence numbers that one side gives its chunks: 1, 2, ..., wrapping to 1 after
// UInt32.max - 1024.
class SequenceCounter {
 public:
  std::uint32_t next();

 private:
  std::uint32_t _last = 0;
};

// Checks that a peer's sequence numbers increase by one per chunk (or wrap below 1024 after
// UInt32.max - 1024); fails with BadSequenceNumberInvalid.
class SequenceChecker {
 public:
  void check(std::uint32_t sequence_number);

 private:
  std::optional<std::uint32_t> _last;
};

// An OPN, MSG or CLO chunk from a peer, with its security and sequence headers decoded.
struct SecureChunk {
  MessageType type = MessageType::MESSAGE;
  ChunkType chunk = ChunkType::FINAL;
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;                        // MSG and CLO
  std::optional<AsymmetricSecurityHeader> security;  // OPN
  SequenceHeader sequence;
  std::vector<std::uint8_t> body;
};

// Decodes the headers of a secure conversation chunk. Fails with BadDecodingError for a truncated
// header, BadTcpMessageTypeInvalid for a connection message, and BadSecurityPolicyRejected for an
// OPN that asks for a policy other than None.
SecureChunk parse_secure_chunk(Chunk chunk);

// Which message the chunks carry.
struct ChunkAddress {
  MessageType type = MessageType::MESSAGE;
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;  // MSG and CLO
  std::uint32_t request_id = 0;
};

// Splits a message body into chunks no larger than limits.send_buffer_size. A message that exceeds
// the peer's max_message_size or max_chunk_count fails with `too_large` (BadRequestTooLarge for a
// client, BadResponseTooLarge for a server) before anything is numbered.
std::vector<std::vector<std::uint8_t>> make_secure_chunks(const ChunkAddress& address,
                                                          std::span<const std::uint8_t> body,
                                                          const TransportLimits& limits, SequenceCounter& sequence,
                                                          StatusCode too_large);
// The same chunks, appended to `out` (a connection's bytes to send).
void append_secure_chunks(const ChunkAddress& address, std::span<const std::uint8_t> body,
                          const TransportLimits& limits, SequenceCounter& sequence, StatusCode too_large,
                          std::vector<std::vector<std::uint8_t>>& out);

// The bytes a chunk of `type` carries before its body with policy None.
std::size_t secure_chunk_overhead(MessageType type);

// Joins the chunks of messages, per request id, within a message size and a chunk count (0 = no
// limit) and a bound on the messages in progress at once. The messages in progress together hold
// at most the message size, so a peer that leaves several unfinished holds no more than one.
class Reassembler {
 public:
  using Clock = std::chrono::steady_clock;

  struct Message {
    MessageType type = MessageType::MESSAGE;
    std::uint32_t request_id = 0;
    std::vector<std::uint8_t> body;
    std::optional<ErrorMessage> abort;  // set when the sender aborted the message
  };

  Reassembler(std::uint32_t max_message_size, std::uint32_t max_chunk_count, std::size_t max_in_progress = 16)
      : _max_message_size(max_message_size), _max_chunk_count(max_chunk_count), _max_in_progress(max_in_progress) {}

  // Adds a chunk received at `now` (the time that waiting_since reports); returns the message once
  // its final or abort chunk has arrived. Exceeding the limits fails with BadTcpMessageTooLarge
  // (BadTcpNotEnoughResources for too many messages).
  std::optional<Message> add(SecureChunk chunk, Clock::time_point now);
  std::size_t in_progress() const { return _partial.size(); }
  // When the message in progress that has waited longest for its next chunk got its last one.
  std::optional<Clock::time_point> waiting_since() const;

 private:
  struct Partial {
    MessageType type;
    std::vector<std::uint8_t> body;
    std::uint32_t chunks = 0;
    Clock::time_point last_chunk;
  };
  void _drop(std::map<std::uint32_t, Partial>::iterator partial);

  std::uint32_t _max_message_size;
  std::uint32_t _max_chunk_count;
  std::size_t _max_in_progress;
  std::map<std::uint32_t, Partial> _partial;
  std::size_t _held = 0;  // the bytes of all messages in progress
};

// The tokens of one channel: the current one, and the previous one, which stays valid until it
// expires after a renewal.
class SecurityTokens {
 public:
  using Clock = std::chrono::steady_clock;

  void activate(const ChannelSecurityToken& token, Clock::time_point now);
  bool has_token() const { return _current.has_value(); }
  const ChannelSecurityToken& current() const { return _current->token; }
  // True for the current token, and for the previous one until its lifetime has passed.
  bool accepts(std::uint32_t token_id, Clock::time_point now) const;
  // At least 75 % of the current token's lifetime has passed.
  bool renewal_due(Clock::time_point now) const;
  // The current token's lifetime plus 25 % has passed.
  bool expired(Clock::time_point now) const;

 private:
  struct Active {
    ChannelSecurityToken token;
    Clock::time_point activated;
  };
  static Clock::duration lifetime(const Active& a) { return std::chrono::milliseconds(a.token.revised_lifetime); }
  std::optional<Active> _current;
  std::optional<Active> _previous;
};

// Decodes a response body: the encoding id, then T, or a ServiceFault. A fault, a Bad service
// result, another message type or leftover bytes fail with a StatusError that names `service`.
template <ServiceResponse T>
T decode_response(std::span<const std::uint8_t> body, const char* service) {
  Decoder d(body);
  const std::uint32_t type = decode_message_type(d);
  if (type == ServiceFault::binary_encoding_id) {
    const auto fault = decode_message_body<ServiceFault>(d);
    const StatusCode code = fault.response_header.service_result.is_bad() ? fault.response_header.service_result
                                                                          : StatusCode(status::BadUnexpectedError);
    throw StatusError(code, service);
  }
  if (type != T::binary_encoding_id)
    throw StatusError(status::BadUnknownResponse, std::string(service) + " answered with " + message_name(type) + " (" +
                                                      std::to_string(type) + ")");
  T response = decode_message_body<T>(d);
  if (response.response_header.service_result.is_bad())
    throw StatusError(response.response_header.service_result, service);
  return response;
}

// The sizes a client offers in its HEL and the lifetime it asks for.
struct ChannelSettings {
  std::uint32_t receive_buffer_size = 65535;
  std::uint32_t send_buffer_size = 65535;
  std::uint32_t max_message_size = 16u * 1024 * 1024;
  std::uint32_t max_chunk_count = 4096;
  std::uint32_t requested_lifetime = 3'600'000;  // ms
};

// The client's side of one secure channel over one TCP connection. It runs no task of its own: a
// response is read while the caller awaits it. Time-outs are the caller's (cancel the await); the
// state then kept is consistent, but the caller should treat the connection as broken.
class ClientChannel {
 public:
  ClientChannel(asio::ip::tcp::socket socket, ChannelSettings settings = {});

  // HEL, then ACK (or ERR, which fails with the server's status and reason).
  asio::awaitable<void> hello(std::string endpoint_url);
  // OPN Issue (the first time) or Renew, and its response; the new token applies from then on.
  asio::awaitable<void> open(SecurityTokenRequestType type, std::uint32_t timeout_hint_ms);
  // Sends a MSG whose body is `body` (an encoded request); returns its request id.
  asio::awaitable<std::uint32_t> send_request(std::vector<std::uint8_t> body,
                                              StatusCode too_large = status::BadRequestTooLarge);
  // Reads until the message with `request_id` is complete and returns its body. Complete messages
  // for other request ids (late answers) are dropped; an abort chunk for this one fails with its
  // status; an ERR fails with the server's status and reason.
  asio::awaitable<std::vector<std::uint8_t>> receive_response(std::uint32_t request_id);
  // CLO (fire and forget).
  asio::awaitable<void> send_close();
  void close_socket() { _stream.close(); }

  bool renewal_due() const { return _tokens.renewal_due(SecurityTokens::Clock::now()); }
  std::uint32_t channel_id() const { return _channel_id; }
  const TransportLimits& limits() const { return _limits; }
  const SecurityTokens& tokens() const { return _tokens; }

 private:
  std::uint32_t next_request_id();
  asio::awaitable<void> send_chunks(ChunkAddress address, std::vector<std::uint8_t> body, StatusCode too_large);

  ChunkStream _stream;
  ChannelSettings _settings;
  TransportLimits _limits;
  Reassembler _reassembler;
  SequenceCounter _send_sequence;
  SequenceChecker _receive_sequence;
  SecurityTokens _tokens;
  std::uint32_t _channel_id = 0;
  std::uint32_t _last_request_id = 0;
};

}  // namespace opcua
