/*
 * Cuts one peer's byte stream into chunks, checks each against the connection's state and collects
 * the answers as framed bytes. Data goes from feed through _handle_chunk, which joins chunks into
 * messages, to the handler for the message's kind. The state moves from AWAIT_HELLO over
 * AWAIT_OPEN to OPEN, and an error or a CLO ends it in CLOSED. Code below feed reports a broken
 * rule by throwing, and feed turns that into the final ERR. Time comes in as `now`, so a caller
 * has to ask deadline again after each feed.
 */
#include "opcua/server_connection.hpp"

#include <algorithm>

namespace opcua {
// The wait for HEL starts at construction, not at the first byte. The services, the config and the
// channel id counter are held by reference and must outlive this object.
ServerConnection::ServerConnection(ServerServices& services, const ServerConfig& config, std::string local_endpoint_url,
                                   std::uint32_t& next_channel_id, Clock::time_point now)
    : _services(services),
      _config(config),
      _local_endpoint_url(std::move(local_endpoint_url)),
      _next_channel_id(next_channel_id),
      _state_deadline(now + config.limits.hello_timeout) {}

// The earliest of the limits that apply now. With a hello_timeout of 5 s, a state deadline at 100
// s and a partial chunk held since 20 s, the result is 25 s.
Clock::time_point ServerConnection::deadline() const {
  Clock::time_point deadline = _state_deadline;
  if (_partial_since) deadline = std::min(deadline, *_partial_since + _config.limits.hello_timeout);
  // A message of several chunks gets the same grace for each next chunk.
  const auto waiting = _reassembler ? _reassembler->waiting_since() : std::nullopt;
  if (waiting) deadline = std::min(deadline, *waiting + _config.limits.hello_timeout);
  if (_state == State::OPEN && _sessionless_since)
    deadline = std::min(deadline, *_sessionless_since + _config.limits.session_activation_timeout);
  return deadline;
}

// Input may be split anywhere: one call can complete several chunks or none. Answers made before a
// failing chunk stay in the result, ahead of the ERR.
std::vector<std::vector<std::uint8_t>> ServerConnection::feed(std::span<const std::uint8_t> bytes,
                                                              Clock::time_point now) {
  std::vector<std::vector<std::uint8_t>> out;
  if (_state == State::CLOSED) return out;
  // Whole chunks are taken straight from the bytes received; only an unfinished rest is kept.
  const bool buffered = !_buffer.empty();
  if (buffered) _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
  // Taken only after the insert above, which may move the buffer's storage. The buffer must stay
  // unchanged while the loop reads through this view.
  const std::span<const std::uint8_t> pending = buffered ? std::span<const std::uint8_t>(_buffer) : bytes;
  std::size_t used = 0;
  try {
    while (_state != State::CLOSED && pending.size() - used >= chunk_header_size) {
      // Before HEL the peer's buffer size is unknown: a HEL is small, so our own bound applies.
      const std::uint32_t max_chunk =
          _state == State::AWAIT_HELLO ? _config.limits.receive_buffer_size : _limits.receive_buffer_size;
      const ChunkHeader header = parse_chunk_header(pending.subspan(used).first<chunk_header_size>(), max_chunk);
      // A header announcing 100 bytes with only 60 at hand ends the loop; the 60 are kept, and the
      // header is parsed again on the next call.
      if (pending.size() - used < header.size) break;
      Chunk chunk;
      chunk.header = header;
      const auto body = pending.subspan(used + chunk_header_size, header.size - chunk_header_size);
      // The chunk needs its own copy, since a message of several chunks can outlast both the
      // caller's bytes and this buffer.
      chunk.body.assign(body.begin(), body.end());
      used += header.size;
      _handle_chunk(std::move(chunk), now, out);
    }
  } catch (const StatusError& error) {
    _fail(error.code(), error.what(), out);
  } catch (const std::exception& error) {
    _fail(status::BadTcpInternalError, error.what(), out);
  }
  // Whatever follows a CLO or a failed chunk is dropped unread.
  if (_state == State::CLOSED) {
    _buffer.clear();
  } else if (buffered) {
    // With 30 bytes kept earlier and 100 new ones, a chunk of 110 leaves the last 20 here.
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(used));
  } else {
    _buffer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
  }
  if (_buffer.empty()) {
    _partial_since.reset();
  } else if (!_partial_since) {
    // Set only when empty, so a peer that trickles in bytes of one chunk does not push its
    // deadline back.
    _partial_since = now;
  }
  return out;
}

// Makes the ERR the last thing sent: in CLOSED, feed ignores further input.
void ServerConnection::_fail(StatusCode code, const std::string& reason, std::vector<std::vector<std::uint8_t>>& out) {
  out.push_back(frame_error(ErrorMessage{code, reason.substr(0, 1000)}));
  _state = State::CLOSED;
  _buffer.clear();
}

void ServerConnection::_handle_chunk(Chunk chunk, Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out) {
  // Read now, because the chunk is moved away below.
  const MessageType type = chunk.header.type;
  if (type == MessageType::HELLO) {
    if (_state != State::AWAIT_HELLO) throw StatusError(status::BadTcpMessageTypeInvalid, "a second HEL");
    _handle_hello(chunk, now, out);
    return;
  }
  if (_state == State::AWAIT_HELLO) throw StatusError(status::BadTcpMessageTypeInvalid, "expected HEL");
  if (type != MessageType::OPEN && type != MessageType::MESSAGE && type != MessageType::CLOSE) {
    throw StatusError(status::BadTcpMessageTypeInvalid, std::string("unexpected ") + message_type_text(type));
  }

  SecureChunk secure = parse_secure_chunk(std::move(chunk));
  if (_state == State::OPEN) {
    // Applies to a renewing OPN too. Before the first OPN is answered there is no channel id to
    // compare with.
    if (secure.channel_id != _channel_id) throw StatusError(status::BadSecureChannelIdInvalid);
    if (_tokens.expired(now)) throw StatusError(status::BadSecureChannelClosed, "the security token expired");
  } else if (type != MessageType::OPEN) {
    throw StatusError(status::BadSecureChannelIdInvalid, "no secure channel is open");
  }
  // An OPN is exempt because it carries no token id; it is what asks for a token.
  if (type != MessageType::OPEN && !_tokens.accepts(secure.token_id, now)) {
    throw StatusError(status::BadSecureChannelTokenUnknown);
  }
  _receive_sequence.check(secure.sequence.sequence_number);
  // Saved before the move. For a message of several chunks, the answer uses the token of the last
  // one.
  const std::uint32_t token_id = secure.token_id;
  auto message = _reassembler->add(std::move(secure), now);
  if (!message || message->abort) return;  // more chunks to come, or the peer gave the request up

  switch (message->type) {
    case MessageType::OPEN:
      _handle_open(*message, now, out);
      break;
    case MessageType::CLOSE:
      // A CLO gets no answer; the state alone ends feed's loop.
      _state = State::CLOSED;
      break;
    default:
      _handle_request(*message, token_id, now, out);
      break;
  }
}

void ServerConnection::_handle_hello(const Chunk& chunk, Clock::time_point now,
                                     std::vector<std::vector<std::uint8_t>>& out) {
  if (chunk.header.chunk != ChunkType::FINAL) throw StatusError(status::BadTcpMessageTypeInvalid, "HEL not final");
  const auto hello = decode_from_bytes<HelloMessage>(chunk.body, "HEL message");
  const auto& limits = _config.limits;
  AcknowledgeMessage ours;
  ours.receive_buffer_size = limits.receive_buffer_size;
  ours.send_buffer_size = limits.send_buffer_size;
  ours.max_message_size = limits.max_message_size;
  ours.max_chunk_count = limits.max_chunk_count;
  ServerNegotiation negotiation = server_limits(hello, ours);
  _limits = negotiation.limits;
  // Created before the state leaves AWAIT_HELLO, so later chunks can use it without a test.
  _reassembler.emplace(limits.max_message_size, limits.max_chunk_count, 4);

  _context.endpoint_url = is_announceable_url(hello.endpoint_url) ? hello.endpoint_url : _local_endpoint_url;
  // The largest response body the client takes, in size and in chunks.
  std::uint64_t max_response = _limits.max_message_size ? _limits.max_message_size : UINT32_MAX;
  // Zero means no limit on chunks. At 8000 body bytes per chunk and 5 chunks, a 65536-byte message
  // limit shrinks to 40000. The product is taken in 64 bits because it can exceed 32.
  if (_limits.max_chunk_count != 0) {
    const std::uint64_t per_chunk = _limits.send_buffer_size - secure_chunk_overhead(MessageType::MESSAGE);
    max_response = std::min<std::uint64_t>(max_response, per_chunk * _limits.max_chunk_count);
  }
  _context.max_response_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_response, UINT32_MAX));

  out.push_back(frame_acknowledge(negotiation.ack));
  _state = State::AWAIT_OPEN;
  // The OPN gets a full timeout of its own, counted from the HEL.
  _state_deadline = now + limits.hello_timeout;
}

void ServerConnection::_handle_open(const Reassembler::Message& message, Clock::time_point now,
                                    std::vector<std::vector<std::uint8_t>>& out) {
  Decoder d(message.body);
  if (decode_message_type(d) != OpenSecureChannelRequest::binary_encoding_id) {
    throw StatusError(status::BadDecodingError, "OPN without an OpenSecureChannelRequest");
  }
  const auto request = decode_message_body<OpenSecureChannelRequest>(d);
  const bool issue = request.request_type == SecurityTokenRequestType::ISSUE;
  // AWAIT_OPEN takes only ISSUE and OPEN only RENEW. The second test catches an unknown type on an
  // open channel, which the first lets through.
  if (issue != (_state == State::AWAIT_OPEN) || (!issue && request.request_type != SecurityTokenRequestType::RENEW)) {
    throw StatusError(status::BadRequestTypeInvalid, issue ? "the channel is already open" : "no channel to renew");
  }
  if (request.security_mode != MessageSecurityMode::NONE) throw StatusError(status::BadSecurityModeRejected);

  if (issue) {
    _channel_id = _next_channel_id++;
    // Zero stands for no channel, so the counter goes from 4294967295 to 1.
    if (_next_channel_id == 0) _next_channel_id = 1;
    _context.channel_id = _channel_id;
  }
  const auto& limits = _config.limits;
  // A request outside the limits is adjusted, not refused; the response tells the client the
  // lifetime it really got.
  const auto lifetime = std::clamp(std::chrono::milliseconds(request.requested_lifetime), limits.min_channel_lifetime,
                                   limits.max_channel_lifetime);
  OpenSecureChannelResponse response;
  response.response_header.timestamp = DateTime::now();
  response.response_header.request_handle = request.request_header.request_handle;
  response.security_token.channel_id = _channel_id;
  // A renewal keeps the channel id and gets the next token id; the first is 1.
  response.security_token.token_id = ++_last_token_id;
  response.security_token.created_at = DateTime::now();
  response.security_token.revised_lifetime = static_cast<std::uint32_t>(lifetime.count());
  _tokens.activate(response.security_token, now);

  const ChunkAddress address{MessageType::OPEN, _channel_id, 0, message.request_id};
  append_secure_chunks(address, encode_message(response), _limits, _send_sequence, status::BadResponseTooLarge, out);
  _state = State::OPEN;
  // A quarter more than the lifetime: 3600 s gives 4500 s.
  _state_deadline = now + lifetime * 5 / 4;
  // Not on a renewal, or a client could put off the session deadline by renewing again and again.
  if (issue) _sessionless_since = now;
}

void ServerConnection::_handle_request(const Reassembler::Message& message, std::uint32_t token_id,
                                       Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out) {
  const std::vector<std::uint8_t> response = _services.handle(_context, message.body, now);
  // Answer with the token the request came with, as long as the client still uses the old one.
  const ChunkAddress address{MessageType::MESSAGE, _channel_id, token_id, message.request_id};
  append_secure_chunks(address, response, _limits, _send_sequence, status::BadResponseTooLarge, out);
  // Asked after the request was handled, since that request may itself have activated or ended a
  // session.
  if (_services.channel_has_activated_session(_channel_id)) {
    _sessionless_since.reset();
  } else if (!_sessionless_since) {
    // An earlier start is kept, so requests without an activated session do not extend the wait.
    _sessionless_since = now;
  }
}

}  // namespace opcua
