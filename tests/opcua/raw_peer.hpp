#pragma once
// A client written chunk by chunk from the shared codec, for driving the server's connection
// handling without sockets (and, through `bytes_of`, for building what a socket test sends).

#include <optional>
#include <vector>

#include "opcua/secure_channel.hpp"
#include "opcua/server_connection.hpp"

namespace opcua::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The chunks of one byte stream from the server.
inline std::vector<Chunk> split_chunks(const Bytes& bytes) {
  std::vector<Chunk> chunks;
  std::size_t at = 0;
  while (bytes.size() - at >= chunk_header_size) {
    Chunk chunk;
    chunk.header = parse_chunk_header(
        std::span<const std::uint8_t, chunk_header_size>(bytes.data() + at, chunk_header_size), 1u << 30);
    chunk.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + chunk_header_size),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + chunk.header.size));
    at += chunk.header.size;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The status of the ERR among the server's chunks, if there is one.
inline std::optional<StatusCode> error_in(const Bytes& bytes) {
  for (const Chunk& chunk : split_chunks(bytes)) {
    if (chunk.header.type == MessageType::ERROR) return decode_from_bytes<ErrorMessage>(chunk.body).error;
  }
  return std::nullopt;
}

class RawPeer {
 public:
  RawPeer() { limits = TransportLimits{65535, 65535, 0, 0}; }

  Bytes hello_bytes(const std::string& url = "opc.tcp://127.0.0.1:4840/", std::uint32_t buffers = 65535) const {
    HelloMessage hello;
    hello.receive_buffer_size = buffers;
    hello.send_buffer_size = buffers;
    hello.max_message_size = 0;
    hello.max_chunk_count = 0;
    hello.endpoint_url = url;
    return frame_hello(hello);
  }

  Bytes open_bytes(SecurityTokenRequestType type = SecurityTokenRequestType::ISSUE, std::uint32_t lifetime = 600'000,
                   MessageSecurityMode mode = MessageSecurityMode::NONE) {
    OpenSecureChannelRequest request;
    request.request_type = type;
    request.security_mode = mode;
    request.requested_lifetime = lifetime;
    return join(make_secure_chunks({MessageType::OPEN, channel_id, 0, ++request_id}, encode_message(request), limits,
                                   sequence, status::BadRequestTooLarge));
  }

  Bytes message_bytes(const Bytes& body, MessageType type = MessageType::MESSAGE) {
    return join(make_secure_chunks({type, channel_id, token_id, ++request_id}, body, limits, sequence,
                                   status::BadRequestTooLarge));
  }

  // One MSG chunk of the given kind for `request`, whatever the body.
  Bytes chunk_bytes(ChunkType chunk, std::uint32_t request, std::span<const std::uint8_t> body) {
    Encoder e;
    begin_chunk(e, MessageType::MESSAGE, chunk);
    e.write_u32(channel_id);
    e.write_u32(token_id);
    encode(e, SequenceHeader{sequence.next(), request});
    e.write_bytes(body);
    return finish_chunk(e);
  }

  template <ServiceRequest Request>
  Bytes request_bytes(Request request) {
    request.request_header.authentication_token = authentication_token;
    return message_bytes(encode_message(request));
  }

  // Takes the server's OPN answer and adopts its token.
  ChannelSecurityToken take_open(const Bytes& bytes) {
    const auto body = reassemble(bytes);
    const auto response = decode_response<OpenSecureChannelResponse>(body, "OpenSecureChannel");
    channel_id = response.security_token.channel_id;
    token_id = response.security_token.token_id;
    return response.security_token;
  }

  // The message body that the server's chunks carry.
  static Bytes reassemble(const Bytes& bytes) {
    Bytes body;
    for (Chunk& chunk : split_chunks(bytes)) {
      SecureChunk secure = parse_secure_chunk(std::move(chunk));
      body.insert(body.end(), secure.body.begin(), secure.body.end());
    }
    return body;
  }

  TransportLimits limits;
  SequenceCounter sequence;
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;
  std::uint32_t request_id = 0;
  NodeId authentication_token;
};

}  // namespace opcua::test
