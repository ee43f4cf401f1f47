/*
 * Builds, parses and joins the chunks of a secure channel and drives the client's end of one.
 * Outgoing, ClientChannel encodes a request, append_secure_chunks splits and numbers it, and the
 * stream writes the chunks. Incoming, receive_response takes each chunk through
 * parse_secure_chunk, the channel, token and sequence checks and the Reassembler until the awaited
 * message is whole. The calls go in the order hello, open, then send_request and receive_response:
 * hello settles the size limits, and open supplies the channel id and token that later chunks
 * carry and are checked against.
 */
#include "opcua/secure_channel.hpp"

#include <algorithm>

namespace opcua {

namespace {

constexpr std::uint32_t sequence_wrap_limit = 0xFFFFFFFFu - 1024;
constexpr std::size_t sequence_header_size = 8;

bool is_secure_type(MessageType type) {
  return type == MessageType::OPEN || type == MessageType::MESSAGE || type == MessageType::CLOSE;
}

StatusError message_too_large(std::uint32_t limit) {
  return StatusError(status::BadTcpMessageTooLarge, "message larger than " + std::to_string(limit) + " bytes");
}

// Measured by encoding a default header, the same one append_secure_chunks writes into OPN chunks,
// so the computed overhead follows any change to that header's defaults.
std::size_t asymmetric_header_size() { return encode_to_bytes(AsymmetricSecurityHeader{}).size(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sequence numbers

std::uint32_t SequenceCounter::next() {
  // The highest number given out is the limit itself, 4294966271; the call after it returns 1.
  // Zero is not issued.
  _last = _last >= sequence_wrap_limit ? 1 : _last + 1;
  return _last;
}

void SequenceChecker::check(std::uint32_t n) {
  // The first number sets the starting point and is accepted whatever it is.
  if (_last) {
    // At 0xFFFFFFFF the addition would overflow to 0, so from there only the wrap rule below can
    // accept a number.
    const bool next = n == *_last + 1 && *_last != 0xFFFFFFFFu;
    // Past the limit a peer may wrap or keep counting: after 4294966271 both 4294966272 and 1
    // pass, while after 4294966270 only 4294966271 does.
    const bool wrapped = *_last >= sequence_wrap_limit && n < 1024;
    if (!next && !wrapped)
      throw StatusError(status::BadSequenceNumberInvalid,
                        "sequence number " + std::to_string(n) + " after " + std::to_string(*_last));
  }
  // Reached only when the number passed, so a rejected one leaves the expected position unchanged.
  _last = n;
}

// ---------------------------------------------------------------------------------------------
// Chunks

SecureChunk parse_secure_chunk(Chunk chunk) {
  if (!is_secure_type(chunk.header.type))
    throw StatusError(status::BadTcpMessageTypeInvalid,
                      std::string("unexpected ") + message_type_text(chunk.header.type) + " message");
  SecureChunk out;
  out.type = chunk.header.type;
  out.chunk = chunk.header.chunk;
  Decoder d(chunk.body);
  out.channel_id = d.read_u32();
  if (out.type == MessageType::OPEN) {
    // The policy decides how the rest of the chunk is to be read, so it is checked before the
    // sequence header is decoded. The peer's text is cut to 200 characters in the error.
    decode(d, out.security.emplace());
    if (out.security->security_policy_uri != security_policy_none_uri)
      throw StatusError(status::BadSecurityPolicyRejected,
                        "security policy '" + out.security->security_policy_uri.substr(0, 200) + "'");
  } else {
    out.token_id = d.read_u32();
  }
  decode(d, out.sequence);
  // The payload is what remains after the headers: the buffer is taken over whole, then the bytes
  // the decoder has consumed are cut from its front.
  out.body = std::move(chunk.body);
  out.body.erase(out.body.begin(), out.body.begin() + static_cast<std::ptrdiff_t>(d.position()));
  return out;
}

std::size_t secure_chunk_overhead(MessageType type) {
  // The 4 after the chunk header is the channel id. The second 4 is the token id, which MSG and
  // CLO chunks carry where an OPN chunk has its security header.
  return chunk_header_size + 4 + (type == MessageType::OPEN ? asymmetric_header_size() : 4) + sequence_header_size;
}

std::vector<std::vector<std::uint8_t>> make_secure_chunks(const ChunkAddress& address,
                                                          std::span<const std::uint8_t> body,
                                                          const TransportLimits& limits, SequenceCounter& sequence,
                                                          StatusCode too_large) {
  std::vector<std::vector<std::uint8_t>> chunks;
  append_secure_chunks(address, body, limits, sequence, too_large, chunks);
  return chunks;
}

void append_secure_chunks(const ChunkAddress& address, std::span<const std::uint8_t> body,
                          const TransportLimits& limits, SequenceCounter& sequence, StatusCode too_large,
                          std::vector<std::vector<std::uint8_t>>& chunks) {
  const std::size_t overhead = secure_chunk_overhead(address.type);
  // Without this check the subtraction below would wrap around to a huge size, or give 0 and then
  // a division by zero.
  if (limits.send_buffer_size <= overhead) throw StatusError(status::BadInternalError, "send buffer too small");
  const std::size_t per_chunk = limits.send_buffer_size - overhead;
  // Rounds up, with at least one chunk so that an empty body is still sent. With 100 bytes per
  // chunk, a body of 250 gives (250 + 99) / 100 = 3 chunks, of 100, 100 and 50 bytes.
  const std::size_t count = std::max<std::size_t>(1, (body.size() + per_chunk - 1) / per_chunk);
  // Both limits are tested before the loop calls sequence.next(). Numbers used up by a message
  // that is then refused would leave a gap, which a peer checking for consecutive numbers rejects.
  if (limits.max_message_size != 0 && body.size() > limits.max_message_size)
    throw StatusError(
        too_large, std::to_string(body.size()) + " bytes, the peer accepts " + std::to_string(limits.max_message_size));
  if (limits.max_chunk_count != 0 && count > limits.max_chunk_count)
    throw StatusError(too_large,
                      std::to_string(count) + " chunks, the peer accepts " + std::to_string(limits.max_chunk_count));
  // Only an empty list is reserved to its exact size; doing so on each append to a growing list
  // could reallocate it every time.
  if (chunks.empty()) chunks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * per_chunk;
    const std::size_t size = std::min(per_chunk, body.size() - begin);
    Encoder e;
    e.reserve(overhead + size);
    begin_chunk(e, address.type, i + 1 == count ? ChunkType::FINAL : ChunkType::INTERMEDIATE);
    e.write_u32(address.channel_id);
    if (address.type == MessageType::OPEN)
      encode(e, AsymmetricSecurityHeader{});
    else
      e.write_u32(address.token_id);
    encode(e, SequenceHeader{sequence.next(), address.request_id});
    e.write_bytes(body.subspan(begin, size));
    chunks.push_back(finish_chunk(e));
  }
}

// ---------------------------------------------------------------------------------------------
// Reassembly

std::optional<Reassembler::Message> Reassembler::add(SecureChunk chunk, Clock::time_point now) {
  const std::uint32_t request_id = chunk.sequence.request_id;
  auto found = _partial.find(request_id);
  if (chunk.chunk == ChunkType::ABORT) {
    // The partial goes before the abort body is decoded, so its bytes are released even if that
    // decoding fails. An abort for an id with nothing in progress is still reported to the caller.
    if (found != _partial.end()) _drop(found);
    Message message;
    message.type = chunk.type;
    message.request_id = request_id;
    message.abort = decode_from_bytes<ErrorMessage>(chunk.body, "abort chunk");
    return message;
  }
  // This path skips the map, so a single-chunk message gets through even when the number of
  // messages in progress is at its bound.
  if (found == _partial.end() && chunk.chunk == ChunkType::FINAL) {
    // A message in one chunk, the usual case: nothing to join or to keep.
    if (_max_message_size != 0 && chunk.body.size() > _max_message_size) throw message_too_large(_max_message_size);
    return Message{chunk.type, request_id, std::move(chunk.body), std::nullopt};
  }
  if (found == _partial.end()) {
    // Tested only for a new request id; messages already in progress can still continue and finish
    // at the bound.
    if (_partial.size() >= _max_in_progress)
      throw StatusError(status::BadTcpNotEnoughResources, "too many messages in progress at once");
    found = _partial.emplace(request_id, Partial{chunk.type, {}, 0, now}).first;
  }
  Partial& partial = found->second;
  if (partial.type != chunk.type) {
    _drop(found);
    throw DecodingError("chunks of different message types share request id " + std::to_string(request_id));
  }
  ++partial.chunks;
  if (_max_chunk_count != 0 && partial.chunks > _max_chunk_count) {
    _drop(found);
    throw StatusError(status::BadTcpMessageTooLarge, "more than " + std::to_string(_max_chunk_count) + " chunks");
  }
  // The sum covers all messages in progress. With a limit of 1000, A holding 600 and B holding
  // 300, a 200-byte chunk for B makes 1100: B is dropped, A stays and _held returns to 600.
  if (_max_message_size != 0 && _held + chunk.body.size() > _max_message_size) {
    // Decides which error is reported: whether this message alone fills the limit or shares it
    // with others. It has to be computed before _drop, which changes _held and destroys the entry
    // that `partial` refers to.
    const bool alone = partial.body.size() == _held;
    _drop(found);
    if (alone) throw message_too_large(_max_message_size);
    throw StatusError(status::BadTcpMessageTooLarge,
                      "messages in progress larger than " + std::to_string(_max_message_size) + " bytes together");
  }
  partial.body.insert(partial.body.end(), chunk.body.begin(), chunk.body.end());
  _held += chunk.body.size();
  partial.last_chunk = now;
  if (chunk.chunk != ChunkType::FINAL) return std::nullopt;
  // Must come before the move below, after which the body's size no longer tells how many bytes
  // were held.
  _held -= partial.body.size();
  Message message{partial.type, request_id, std::move(partial.body), std::nullopt};
  _partial.erase(found);
  return message;
}

// Removes a message in progress and gives its bytes back to the shared total. References and
// iterators to the entry are invalid afterwards.
void Reassembler::_drop(std::map<std::uint32_t, Partial>::iterator partial) {
  _held -= partial->second.body.size();
  _partial.erase(partial);
}

// Scans all entries, whose number _max_in_progress bounds; empty when nothing is in progress.
std::optional<Reassembler::Clock::time_point> Reassembler::waiting_since() const {
  std::optional<Clock::time_point> oldest;
  for (const auto& entry : _partial) {
    if (!oldest || entry.second.last_chunk < *oldest) oldest = entry.second.last_chunk;
  }
  return oldest;
}

// ---------------------------------------------------------------------------------------------
// Tokens

void SecurityTokens::activate(const ChannelSecurityToken& token, Clock::time_point now) {
  // The outgoing token is saved before it is overwritten. If the same id is activated again, only
  // its start time and data are renewed and the previous token stays. One previous token is kept,
  // so a further renewal replaces it even if it has not run out.
  if (_current && _current->token.token_id != token.token_id) _previous = _current;
  _current = Active{token, now};
}

bool SecurityTokens::accepts(std::uint32_t token_id, Clock::time_point now) const {
  // The current token passes whatever its age; its end is judged by expired() alone.
  if (_current && _current->token.token_id == token_id) return true;
  return _previous && _previous->token.token_id == token_id && now < _previous->activated + lifetime(*_previous);
}

bool SecurityTokens::renewal_due(Clock::time_point now) const {
  // A lifetime of 3,600,000 ms makes renewal due 45 minutes after activation. Without a token the
  // answer is false, so this does not tell a caller to open the channel.
  return _current && now >= _current->activated + lifetime(*_current) * 3 / 4;
}

bool SecurityTokens::expired(Clock::time_point now) const {
  // For the same one-hour lifetime this turns true after 75 minutes, 30 minutes after renewal fell
  // due.
  return _current && now >= _current->activated + lifetime(*_current) * 5 / 4;
}

// ---------------------------------------------------------------------------------------------
// ClientChannel

ClientChannel::ClientChannel(asio::ip::tcp::socket socket, ChannelSettings settings)
    : _stream(std::move(socket)),
      _settings(settings),
      _reassembler(settings.max_message_size, settings.max_chunk_count, 4) {
  // Provisional values from the client's own settings; hello replaces them with the limits derived
  // from the server's ACK. The reassembler keeps the settings' limits, the ones that hello
  // announces.
  _limits.receive_buffer_size = settings.receive_buffer_size;
  _limits.send_buffer_size = settings.send_buffer_size;
}

std::uint32_t ClientChannel::next_request_id() {
  // OPN, MSG and CLO share this counter. It skips 0 when it wraps, so 4294967295 is followed by 1.
  _last_request_id = _last_request_id == 0xFFFFFFFFu ? 1 : _last_request_id + 1;
  return _last_request_id;
}

namespace {

[[noreturn]] void throw_server_error(const Chunk& chunk) {
  const auto error = decode_from_bytes<ErrorMessage>(chunk.body, "ERR message");
  // A status that is not Bad is replaced, so the exception does not carry a code that reads as
  // success.
  const StatusCode code = error.error.is_bad() ? error.error : StatusCode(status::BadCommunicationError);
  throw StatusError(code, error.reason.empty() ? "the server closed the connection"
                                               : "the server closed the connection: " + error.reason.substr(0, 500));
}

}  // namespace

asio::awaitable<void> ClientChannel::hello(std::string endpoint_url) {
  HelloMessage hello;
  hello.receive_buffer_size = _settings.receive_buffer_size;
  hello.send_buffer_size = _settings.send_buffer_size;
  hello.max_message_size = _settings.max_message_size;
  hello.max_chunk_count = _settings.max_chunk_count;
  hello.endpoint_url = std::move(endpoint_url);
  co_await _stream.write(frame_hello(hello));
  // Read with the client's own buffer size, since nothing has been agreed yet.
  const Chunk chunk = co_await _stream.read_chunk(_settings.receive_buffer_size);
  if (chunk.header.type == MessageType::ERROR) throw_server_error(chunk);
  if (chunk.header.type != MessageType::ACKNOWLEDGE)
    throw StatusError(status::BadTcpMessageTypeInvalid,
                      std::string("expected ACK, received ") + message_type_text(chunk.header.type));
  const auto ack = decode_from_bytes<AcknowledgeMessage>(chunk.body, "ACK message");
  _limits = client_limits(hello, ack);
}

// The address and body are taken by value so that they live in the coroutine's frame while it is
// suspended. All chunks are built before the first write, so a message that is too large puts
// nothing on the wire.
asio::awaitable<void> ClientChannel::send_chunks(ChunkAddress address, std::vector<std::uint8_t> body,
                                                 StatusCode too_large) {
  auto chunks = make_secure_chunks(address, body, _limits, _send_sequence, too_large);
  for (auto& chunk : chunks) co_await _stream.write(std::move(chunk));
}

asio::awaitable<void> ClientChannel::open(SecurityTokenRequestType type, std::uint32_t timeout_hint_ms) {
  OpenSecureChannelRequest request;
  request.request_header.timestamp = DateTime::now();
  request.request_header.request_handle = 0;
  request.request_header.timeout_hint = timeout_hint_ms;
  request.request_type = type;
  request.requested_lifetime = _settings.requested_lifetime;
  const std::uint32_t request_id = next_request_id();
  // On the first call the channel id is still 0; a renewal carries the existing one. The token id
  // is 0 because OPN chunks do not encode it.
  ChunkAddress address{MessageType::OPEN, _channel_id, 0, request_id};
  co_await send_chunks(address, encode_message(request), status::BadRequestTooLarge);
  // Waiting here drops a complete answer to any other request, so renew only while no response is
  // still wanted.
  const std::vector<std::uint8_t> body = co_await receive_response(request_id);
  const auto response = decode_response<OpenSecureChannelResponse>(body, "OpenSecureChannel");
  const ChannelSecurityToken& token = response.security_token;
  // The first response may name any channel except 0; a renewal has to stay on the same one.
  if (token.channel_id == 0 || (_channel_id != 0 && token.channel_id != _channel_id))
    throw StatusError(status::BadSecureChannelIdInvalid,
                      "the server issued channel id " + std::to_string(token.channel_id));
  // With a lifetime of 0, renewal_due and expired would both be true from the moment of
  // activation.
  if (token.revised_lifetime == 0)
    throw StatusError(status::BadDecodingError, "the server issued a token without lifetime");
  // The state changes only after every check has passed, so a failed renewal leaves the old
  // channel id and token in use.
  _channel_id = token.channel_id;
  _tokens.activate(token, SecurityTokens::Clock::now());
}

asio::awaitable<std::uint32_t> ClientChannel::send_request(std::vector<std::uint8_t> body, StatusCode too_large) {
  if (!_tokens.has_token()) throw StatusError(status::BadSecureChannelClosed, "the secure channel is not open");
  const std::uint32_t request_id = next_request_id();
  // The token is chosen once, so all chunks of the request carry the same token id.
  ChunkAddress address{MessageType::MESSAGE, _channel_id, _tokens.current().token_id, request_id};
  co_await send_chunks(address, std::move(body), too_large);
  co_return request_id;
}

asio::awaitable<std::vector<std::uint8_t>> ClientChannel::receive_response(std::uint32_t request_id) {
  for (;;) {
    Chunk chunk = co_await _stream.read_chunk(_limits.receive_buffer_size);
    if (chunk.header.type == MessageType::ERROR) throw_server_error(chunk);
    SecureChunk secure = parse_secure_chunk(std::move(chunk));
    if (secure.type == MessageType::CLOSE) throw StatusError(status::BadSecureChannelClosed, "the server sent CLO");
    // During the first open no id is known yet, so any channel is let through and open checks the
    // id in the response.
    if (_channel_id != 0 && secure.channel_id != _channel_id)
      throw StatusError(status::BadSecureChannelIdInvalid, "chunk for channel " + std::to_string(secure.channel_id));
    const auto now = SecurityTokens::Clock::now();
    // OPN chunks are exempt because they carry no token id, and CLO has already thrown above.
    if (secure.type == MessageType::MESSAGE && !_tokens.accepts(secure.token_id, now))
      throw StatusError(status::BadSecureChannelTokenUnknown, "token " + std::to_string(secure.token_id));
    // Runs for chunks of every request, even ones whose message will be dropped, because the
    // numbers count chunks across the whole channel. It reads `secure` before the next line moves
    // it away.
    _receive_sequence.check(secure.sequence.sequence_number);
    auto message = _reassembler.add(std::move(secure), now);
    if (!message || message->request_id != request_id) continue;  // incomplete, or a late answer
    if (message->abort) {
      const StatusCode code =
          message->abort->error.is_bad() ? message->abort->error : StatusCode(status::BadCommunicationError);
      throw StatusError(code, "the server aborted the response: " + message->abort->reason.substr(0, 500));
    }
    co_return std::move(message->body);
  }
}

asio::awaitable<void> ClientChannel::send_close() {
  // Without a token no channel was opened, so there is nothing to close and the call ends quietly.
  if (!_tokens.has_token()) co_return;
  CloseSecureChannelRequest request;
  request.request_header.timestamp = DateTime::now();
  ChunkAddress address{MessageType::CLOSE, _channel_id, _tokens.current().token_id, next_request_id()};
  // No response is awaited, and the tokens are left in place, so has_token() stays true after
  // this.
  co_await send_chunks(address, encode_message(request), status::BadRequestTooLarge);
}

}  // namespace opcua
