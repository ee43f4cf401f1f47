/*
 * Plays the server side of one OPC UA connection on a loopback port, driven by the io_context it
 * is given. A coroutine accepts a client, answers HEL with ACK, then reads chunks until a message
 * is whole, lets answer() choose the reply and writes its chunks in order. Scripts run inside
 * answer() and normally build their replies with reply() or abort_chunk(), which share the
 * negotiated limits, the sequence counter and the last request handle. Replies therefore have to
 * be sent in the order they were built, or the sequence numbers arrive out of order.
 */
#pragma once
// A scripted OPC UA server on loopback for tests and benchmarks, built from the stack's own framing:
// it answers the connect sequence by default and lets its user decide how it answers (or ignores)
// every other request.

#include "opcua/messages.hpp"
#include "opcua/secure_channel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace opcua::test {

class ScriptedServer {
 public:
  using Reply = std::vector<std::vector<std::uint8_t>>;  // raw bytes to send; empty: stay silent
  // Returns nullopt for the default answer.
  using Script = std::function<std::optional<Reply>(ScriptedServer&, std::uint32_t type,
                                                    const std::vector<std::uint8_t>& body, std::uint32_t request_id)>;

  // Port 0 lets the system pick a free port, which url() then reports. The coroutine only starts
  // once io runs, so script and endpoints can still be set after construction.
  explicit ScriptedServer(asio::io_context& io) : _acceptor(io, {asio::ip::address_v4::loopback(), 0}) {
    UserTokenPolicy anonymous{"anon", UserTokenType::ANONYMOUS, "", "", ""};
    UserTokenPolicy plain{"plain", UserTokenType::USERNAME, "", "", ""};
    EndpointDescription none;
    none.security_mode = MessageSecurityMode::NONE;
    none.security_policy_uri = security_policy_none_uri;
    none.user_identity_tokens = {anonymous, plain};
    endpoints = {none};
    asio::co_spawn(io, serve(), asio::detached);
  }
  ~ScriptedServer() { _stream.reset(); }

  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(_acceptor.local_endpoint().port()); }

  // The response chunks, echoing the request handle of the request being answered.
  template <class Response>
  Reply reply(std::uint32_t request_id, Response response) {
    // This is the handle of the latest request that answer() decoded. A reply built later for an
    // earlier request would carry the newer handle.
    response.response_header.request_handle = _request_handle;
    // Channel 7 and token 1 are the ids that the OPN answer grants, so they have to change
    // together.
    return make_secure_chunks({MessageType::MESSAGE, 7, 1, request_id}, encode_message(response), _limits, _sequence,
                              status::BadResponseTooLarge);
  }
  // Leaves out a sequence number, as a lost chunk would.
  void skip_sequence_number() { _sequence.next(); }
  std::vector<std::uint8_t> abort_chunk(std::uint32_t request_id, ErrorMessage error) {
    Encoder e;
    begin_chunk(e, MessageType::MESSAGE, ChunkType::ABORT);
    // The chunk is laid out by hand: channel id, token id, sequence header, then the error in
    // place of a message body.
    e.write_u32(7);
    e.write_u32(1);
    encode(e, SequenceHeader{_sequence.next(), request_id});
    encode(e, error);
    return finish_chunk(e);
  }

  Script script;
  std::vector<EndpointDescription> endpoints;
  // Filled before the script is asked, and for OPN and CLO as well. The body still starts with its
  // type id.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> received;  // type and body of each request
  bool peer_closed = false;

 private:
  asio::awaitable<void> serve() {
    // There is a single accept, so a second connection to the same port is never served.
    auto socket = co_await _acceptor.async_accept(asio::use_awaitable);
    socket.set_option(asio::ip::tcp::no_delay(true));
    _stream.emplace(std::move(socket));
    try {
      const Chunk hello_chunk = co_await _stream->read_chunk(65535);
      const auto hello = decode_from_bytes<HelloMessage>(hello_chunk.body);
      // Our side offers 65,535-byte buffers, messages up to 16 MiB and no chunk limit. The limits
      // that result bound what the replies may use.
      const auto negotiated = server_limits(hello, AcknowledgeMessage{0, 65535, 65535, 1u << 24, 0});
      _limits = negotiated.limits;
      co_await _stream->write(frame_acknowledge(negotiated.ack));
      Reassembler reassembler(1u << 24, 0);
      for (;;) {
        Chunk chunk = co_await _stream->read_chunk(65535);
        auto message = reassembler.add(parse_secure_chunk(std::move(chunk)), Reassembler::Clock::now());
        // An intermediate chunk completes nothing yet, so the loop reads on.
        if (!message) continue;
        Reply out = answer(message->type, message->body, message->request_id);
        for (auto& bytes : out) co_await _stream->write(std::move(bytes));
      }
    } catch (const StatusError& error) {
      // Any other failure also ends the serving, but leaves peer_closed false.
      peer_closed = error.code() == StatusCode(status::BadConnectionClosed);
    } catch (const std::exception&) {
    }
  }

  Reply answer(MessageType kind, const std::vector<std::uint8_t>& body, std::uint32_t request_id) {
    Decoder d(body);
    const std::uint32_t type = decode_message_type(d);
    received.emplace_back(type, body);
    RequestHeader header;
    decode(d, header);
    _request_handle = header.request_handle;
    // OPN is settled before the script runs, so a script cannot change it. Each OPN, a renewal
    // included, gets token 1 with a lifetime of 3,600,000 ms, one hour.
    if (kind == MessageType::OPEN) {
      OpenSecureChannelResponse response;
      response.security_token = {7, 1, DateTime::now(), 3600000};
      return make_secure_chunks({MessageType::OPEN, 7, 0, request_id}, encode_message(response), _limits, _sequence,
                                status::BadResponseTooLarge);
    }
    if (kind == MessageType::CLOSE) return {};
    // An engaged but empty Reply means silence, while nullopt falls through to the defaults below.
    if (script)
      if (auto scripted = script(*this, type, body, request_id)) return std::move(*scripted);
    switch (type) {
      case GetEndpointsRequest::binary_encoding_id:
        return reply(request_id, GetEndpointsResponse{{}, endpoints});
      case CreateSessionRequest::binary_encoding_id: {
        CreateSessionResponse response;
        response.authentication_token = NodeId(0, ByteString({9, 9, 9}));
        return reply(request_id, response);
      }
      case ActivateSessionRequest::binary_encoding_id:
        return reply(request_id, ActivateSessionResponse{});
      case CloseSessionRequest::binary_encoding_id:
        return reply(request_id, CloseSessionResponse{});
      // An unknown request gets a fault rather than silence, so that the client's call ends at
      // once instead of timing out.
      default: {
        ServiceFault fault;
        fault.response_header.service_result = status::BadServiceUnsupported;
        return reply(request_id, fault);
      }
    }
  }

  asio::ip::tcp::acceptor _acceptor;
  std::optional<ChunkStream> _stream;
  TransportLimits _limits;
  SequenceCounter _sequence;
  std::uint32_t _request_handle = 0;
};

inline ReadResponse read_response_of(double value) {
  ReadResponse response;
  DataValue dv;
  dv.value = Variant(value);
  response.results.push_back(dv);
  return response;
}

}  // namespace opcua::test
