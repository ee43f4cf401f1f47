/*
 * Turns UA TCP chunks into bytes and back, and settles the buffer sizes both ends may use.
 * Outgoing connection messages pass through an encoder that leaves room for the size and fills it
 * in at the end. Incoming bytes collect in the stream's buffer until the header, checked first,
 * says that a whole chunk is there. Protocol faults and lost connections surface as StatusError, a
 * cancelled operation as std::system_error.
 */
#include "opcua/transport.hpp"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace opcua {

namespace {

// Indexed by MessageType, so the order must match the enumeration; parsing converts a position
// here straight back into the enum.
constexpr std::array<const char*, 7> type_texts = {"HEL", "ACK", "ERR", "RHE", "OPN", "MSG", "CLO"};

// Connection messages are sent as one final chunk, the only form parse_chunk_header() accepts for
// them.
template <class T>
std::vector<std::uint8_t> frame(MessageType type, const T& message) {
  Encoder e;
  begin_chunk(e, type, ChunkType::FINAL);
  encode(e, message);
  return finish_chunk(e);
}

}  // namespace

const char* message_type_text(MessageType type) { return type_texts.at(static_cast<std::size_t>(type)); }

ChunkHeader parse_chunk_header(std::span<const std::uint8_t, chunk_header_size> bytes, std::uint32_t max_chunk_size) {
  ChunkHeader header;
  const auto found = std::find_if(type_texts.begin(), type_texts.end(),
                                  [&](const char* text) { return std::memcmp(text, bytes.data(), 3) == 0; });
  if (found == type_texts.end())
    throw StatusError(status::BadTcpMessageTypeInvalid, "unknown message type in a chunk header");
  header.type = static_cast<MessageType>(found - type_texts.begin());
  const char chunk = static_cast<char>(bytes[3]);
  if (chunk != 'F' && chunk != 'C' && chunk != 'A')
    throw StatusError(status::BadTcpMessageTypeInvalid, std::string("unknown chunk type '") + chunk + "'");
  // Connection messages are single chunks.
  if (chunk != 'F' && (header.type == MessageType::HELLO || header.type == MessageType::ACKNOWLEDGE ||
                       header.type == MessageType::ERROR || header.type == MessageType::REVERSE_HELLO))
    throw StatusError(status::BadTcpMessageTypeInvalid, "a connection message must be a final chunk");
  header.chunk = static_cast<ChunkType>(chunk);
  // Little-endian. Each byte is widened before the shift, since a byte of 0x80 or more shifted by
  // 24 would not fit an int. Bytes 00 20 00 00 give 8192.
  header.size = std::uint32_t{bytes[4]} | (std::uint32_t{bytes[5]} << 8) | (std::uint32_t{bytes[6]} << 16) |
                (std::uint32_t{bytes[7]} << 24);
  // Checked before the body is awaited, so a peer cannot make the buffer grow towards an arbitrary
  // announced size. Exactly 8 is accepted and means an empty body.
  if (header.size < chunk_header_size || header.size > max_chunk_size)
    throw StatusError(status::BadTcpMessageTooLarge, "chunk of " + std::to_string(header.size) +
                                                         " bytes, the limit is " + std::to_string(max_chunk_size));
  return header;
}

void begin_chunk(Encoder& e, MessageType type, ChunkType chunk) {
  const char* text = message_type_text(type);
  e.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text), 3));
  e.write_u8(static_cast<std::uint8_t>(chunk));
  e.write_u32(0);  // size, patched by finish_chunk
}

// The size field sits at offset 4 of the encoder, so the chunk must have been begun on an empty
// one. The size counts the header: a 40-byte body gives 48.
std::vector<std::uint8_t> finish_chunk(Encoder& e) {
  e.patch_u32(4, static_cast<std::uint32_t>(e.size()));
  return e.take();
}

std::vector<std::uint8_t> frame_hello(const HelloMessage& hello) { return frame(MessageType::HELLO, hello); }
std::vector<std::uint8_t> frame_acknowledge(const AcknowledgeMessage& ack) {
  return frame(MessageType::ACKNOWLEDGE, ack);
}
std::vector<std::uint8_t> frame_error(const ErrorMessage& error) { return frame(MessageType::ERROR, error); }

// The directions cross: what the server receives bounds what the client sends. With 8192 in the
// ACK and 65535 offered, the client sends chunks of at most 8192.
TransportLimits client_limits(const HelloMessage& hello, const AcknowledgeMessage& ack) {
  if (ack.receive_buffer_size < min_buffer_size || ack.send_buffer_size < min_buffer_size)
    throw StatusError(status::BadTcpNotEnoughResources, "the server's buffers are below 8192 bytes");
  TransportLimits limits;
  // We never send more than the server receives, nor accept more than we offered.
  limits.send_buffer_size = std::min(ack.receive_buffer_size, hello.send_buffer_size);
  limits.receive_buffer_size = hello.receive_buffer_size;
  // These two restrict what we send, so they come from the peer.
  limits.max_message_size = ack.max_message_size;
  limits.max_chunk_count = ack.max_chunk_count;
  return limits;
}

ServerNegotiation server_limits(const HelloMessage& hello, const AcknowledgeMessage& ours) {
  if (hello.endpoint_url.size() > max_endpoint_url_length)
    throw StatusError(status::BadTcpEndpointUrlInvalid, "endpoint URL longer than 4096 bytes");
  if (hello.receive_buffer_size < min_buffer_size || hello.send_buffer_size < min_buffer_size)
    throw StatusError(status::BadTcpNotEnoughResources, "the client's buffers are below 8192 bytes");
  ServerNegotiation result;
  // Starting from a copy keeps our own message and chunk limits in the ACK, while the limits below
  // take the client's.
  result.ack = ours;
  result.ack.protocol_version = 0;
  // If we offer 65535 both ways and the client sends 16384 and receives 8192, the ACK says receive
  // 16384, send 8192.
  result.ack.receive_buffer_size = std::min(ours.receive_buffer_size, hello.send_buffer_size);
  result.ack.send_buffer_size = std::min(ours.send_buffer_size, hello.receive_buffer_size);
  result.limits.receive_buffer_size = result.ack.receive_buffer_size;
  result.limits.send_buffer_size = result.ack.send_buffer_size;
  result.limits.max_message_size = hello.max_message_size;
  result.limits.max_chunk_count = hello.max_chunk_count;
  return result;
}

// ---------------------------------------------------------------------------------------------
// ChunkStream

bool ChunkStream::take_chunk(std::uint32_t max_chunk_size, Chunk& out) {
  if (_buffer.size() < chunk_header_size) return false;
  const ChunkHeader header = parse_chunk_header(
      std::span<const std::uint8_t, chunk_header_size>(_buffer.data(), chunk_header_size), max_chunk_size);
  // The header stays in the buffer and is parsed again on the next call; `out` is untouched until
  // the chunk is complete.
  if (_buffer.size() < header.size) return false;
  out.header = header;
  out.body.assign(_buffer.begin() + chunk_header_size, _buffer.begin() + header.size);
  // Later bytes belong to the next chunk: from 30 buffered bytes and a size of 20, the body gets
  // 12 and 10 remain.
  _buffer.erase(_buffer.begin(), _buffer.begin() + header.size);
  return true;
}

asio::awaitable<Chunk> ChunkStream::read_chunk(std::uint32_t max_chunk_size) {
  Chunk chunk;
  std::array<std::uint8_t, 16384> scratch;
  // The buffer is tried first, because one read may have brought several chunks.
  while (!take_chunk(max_chunk_size, chunk)) {
    std::error_code error;
    const std::size_t n =
        co_await _socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, error));
    // Bytes that arrived are kept even when the read reports an error with them.
    _buffer.insert(_buffer.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    if (error == asio::error::eof) throw StatusError(status::BadConnectionClosed, "the peer closed the connection");
    // Kept distinct from a lost connection, so a caller can tell its own cancellation apart and
    // read again.
    if (error == asio::error::operation_aborted) throw std::system_error(error);
    if (error) throw StatusError(status::BadConnectionClosed, error.message());
  }
  co_return chunk;
}

// Taking the bytes by value keeps them alive in the coroutine while the write is suspended. Writes
// must not overlap, or their chunks could interleave.
asio::awaitable<void> ChunkStream::write(std::vector<std::uint8_t> bytes) {
  std::error_code error;
  co_await asio::async_write(_socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  if (error == asio::error::operation_aborted) throw std::system_error(error);
  if (error) throw StatusError(status::BadConnectionClosed, error.message());
}

void ChunkStream::close() {
  std::error_code ignored;
  // Shutdown fails on a socket that is no longer connected; the close must still follow.
  _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  _socket.close(ignored);
}

}  // namespace opcua
