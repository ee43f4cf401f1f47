#pragma once
// UA TCP: the chunk header, the connection messages (HEL, ACK, ERR), buffer-size negotiation, and a
// TCP stream that reads whole chunks without losing bytes when a read is cancelled.

#include "opcua/messages.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace opcua {

enum class MessageType : std::uint8_t { HELLO, ACKNOWLEDGE, ERROR, REVERSE_HELLO, OPEN, MESSAGE, CLOSE };
enum class ChunkType : char { FINAL = 'F', INTERMEDIATE = 'C', ABORT = 'A' };

inline constexpr std::size_t chunk_header_size = 8;
// The smallest buffer a peer may announce.
inline constexpr std::uint32_t min_buffer_size = 8192;
inline constexpr std::size_t max_endpoint_url_length = 4096;

// "HEL", "ACK", ...
const char* message_type_text(MessageType type);

struct ChunkHeader {
  MessageType type = MessageType::MESSAGE;
  ChunkType chunk = ChunkType::FINAL;
  std::uint32_t size = 0;  // including the header
};

// Parses the eight header bytes of a chunk from a peer. An unknown type or chunk letter fails with
// BadTcpMessageTypeInvalid; a size below the header's or above `max_chunk_size` with
// BadTcpMessageTooLarge.
ChunkHeader parse_chunk_header(std::span<const std::uint8_t, chunk_header_size> bytes, std::uint32_t max_chunk_size);

// Writes a chunk header; the size is patched in by finish_chunk().
void begin_chunk(Encoder& e, MessageType type, ChunkType chunk);
std::vector<std::uint8_t> finish_chunk(Encoder& e);

// One chunk as received: its header and the bytes after the header.
struct Chunk {
  ChunkHeader header;
  std::vector<std::uint8_t> body;
};

// HEL, ACK and ERR as whole chunks.
std::vector<std::uint8_t> frame_hello(const HelloMessage& hello);
std::vector<std::uint8_t> frame_acknowledge(const AcknowledgeMessage& ack);
std::vector<std::uint8_t> frame_error(const ErrorMessage& error);

// The sizes that apply to one direction of a connection after HEL/ACK.
struct TransportLimits {
  std::uint32_t receive_buffer_size = 65535;  // largest chunk we accept
  std::uint32_t send_buffer_size = 65535;     // largest chunk we send
  std::uint32_t max_message_size = 0;         // largest message the peer accepts (0: no limit)
  std::uint32_t max_chunk_count = 0;          // most chunks per message the peer accepts (0: no limit)
};

// The client's limits after sending `hello` and receiving `ack`; an ACK whose numbers break the
// rules (protocol version, buffers below 8192 or larger than offered) fails.
TransportLimits client_limits(const HelloMessage& hello, const AcknowledgeMessage& ack);

// The server's answer to `hello` given its own buffer sizes and limits (in `ours`, whose
// max_message_size and max_chunk_count are what the server accepts), and the server's limits for
// sending. Fails with BadProtocolVersionUnsupported, BadTcpEndpointUrlInvalid or
// BadTcpNotEnoughResources (buffers below 8192).
struct ServerNegotiation {
  AcknowledgeMessage ack;
  TransportLimits limits;
};
ServerNegotiation server_limits(const HelloMessage& hello, const AcknowledgeMessage& ours);

// A TCP connection read chunk by chunk. Received bytes that do not yet form a chunk stay in the
// object, so a read that is cancelled (time-out) loses nothing.
class ChunkStream {
 public:
  explicit ChunkStream(asio::ip::tcp::socket socket) : _socket(std::move(socket)) {}

  // The next whole chunk. Fails with BadConnectionClosed when the peer closes, with the header
  // errors of parse_chunk_header, or with the socket's error.
  asio::awaitable<Chunk> read_chunk(std::uint32_t max_chunk_size);
  asio::awaitable<void> write(std::vector<std::uint8_t> bytes);
  // Closes the socket, ignoring errors.
  void close();
  bool is_open() const { return _socket.is_open(); }
  asio::ip::tcp::socket& socket() { return _socket; }

 private:
  // Takes a whole chunk from the front of the buffer, if there is one.
  bool take_chunk(std::uint32_t max_chunk_size, Chunk& out);

  asio::ip::tcp::socket _socket;
  std::vector<std::uint8_t> _buffer;
};

}  // namespace opcua
