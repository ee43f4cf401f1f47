// Feeds arbitrary bytes to one server connection, the way a peer's socket would, in three ways:
// raw from the first byte; after a proper HEL and OPN, so that the secure channel's parsing is
// reached; and as service requests with a valid session, each framed correctly, so that every
// service's decoding and handling is reached.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "opcua/raw_peer.hpp"
#include "opcua/server_connection.hpp"

namespace {

using opcua::test::Bytes;

// Every service the server knows, and some it answers with a fault.
constexpr std::uint32_t REQUEST_TYPES[] = {422, 428, 461, 467, 473, 527, 533, 554, 560, 566, 631, 673, 787, 826};

constexpr int MAX_REQUESTS = 4;

// The address space is built once: requests only change variable values in it.
opcua::AddressSpace& shared_space() {
  static opcua::AddressSpace space;
  static const bool built = [] {
    const auto ns = space.register_namespace("urn:fuzz:loop");
    const auto object = space.add_object(opcua::NodeId::numeric(opcua::ns0::OBJECTS), ns, "PIC001");
    space.add_variable(object, ns, "PV", 5.0, false);
    space.add_variable(object, ns, "SP", 5.0, true);
    return true;
  }();
  (void)built;
  return space;
}

// The services are made once. The handshakes (HEL and OPN; then CreateSession and
// ActivateSession) are made once too, and each input starts from a copy of the connection as it
// stood after them, so that inputs are spent on what follows. Whenever an input left the sessions
// otherwise than it found them, or the channel's token nears its end, everything is made afresh.
struct Fixture {
  Fixture() {
    config.limits.max_continuation_points = 3;
    config.limits.max_sessions = 4;
  }

  void rebuild(opcua::Clock::time_point now) {
    sessions.clear();
    next_channel_id = 1;
    built_at = now;
    fresh.emplace(services, config, URL, next_channel_id, now);
    opened_peer = opcua::test::RawPeer{};
    opened.emplace(*fresh);
    opened->feed(opened_peer.hello_bytes(URL), now);
    opened_peer.take_open(opcua::test::join(opened->feed(opened_peer.open_bytes(), now)));
    session_peer = opened_peer;
    in_session.emplace(*opened);
    const auto created = opcua::decode_response<opcua::CreateSessionResponse>(
        opcua::test::RawPeer::reassemble(
            opcua::test::join(in_session->feed(session_peer.request_bytes(opcua::CreateSessionRequest{}), now))),
        "CreateSession");
    session_peer.authentication_token = created.authentication_token;
    in_session->feed(session_peer.request_bytes(opcua::ActivateSessionRequest{}), now);
    for (std::size_t i = 0; i < std::size(REQUEST_TYPES); ++i) {
      opcua::Encoder e;
      encode(e, opcua::NodeId::numeric(REQUEST_TYPES[i]));
      opcua::RequestHeader header;
      header.authentication_token = session_peer.authentication_token;
      encode(e, header);
      request_starts[i] = e.take();
    }
  }

  // One MSG chunk of the session's channel: the request's type and header, then `rest`.
  const Bytes& request_chunk(opcua::test::RawPeer& peer, std::size_t type, std::span<const std::uint8_t> rest) {
    const Bytes& start = request_starts[type];
    const auto size = static_cast<std::uint32_t>(opcua::secure_chunk_overhead(opcua::MessageType::MESSAGE) +
                                                 start.size() + rest.size());
    const std::uint32_t words[] = {size, peer.channel_id, peer.token_id, peer.sequence.next(), ++peer.request_id};
    std::uint8_t header[4 + sizeof(words)] = {'M', 'S', 'G', 'F'};
    for (std::size_t w = 0; w < std::size(words); ++w) {
      for (std::size_t i = 0; i < 4; ++i) header[4 + 4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    }
    chunk.assign(std::begin(header), std::end(header));
    chunk.insert(chunk.end(), start.begin(), start.end());
    chunk.insert(chunk.end(), rest.begin(), rest.end());
    return chunk;
  }

  // Whether the sessions are as the handshake left them: only its session, activated, on its
  // channel, with no continuation points.
  bool intact(opcua::Clock::time_point now) {
    if (!in_session || sessions.size() != 1 || now - built_at > std::chrono::seconds(5)) return false;
    const opcua::Session* session = sessions.find(session_peer.authentication_token, now);
    return session && session->activated && session->channel_id == in_session->channel_id() &&
           session->continuation_points.empty();
  }

  // Short enough to be kept inside a string, so that copying a connection copies no text on the heap.
  static constexpr const char* URL = "opc.tcp://f:1/";

  opcua::ServerConfig config;
  opcua::SessionTable sessions{4, 3};
  opcua::ServerServices services{shared_space(), sessions, config};
  std::uint32_t next_channel_id = 1;
  opcua::Clock::time_point built_at;
  std::optional<opcua::ServerConnection> fresh, opened, in_session;
  opcua::test::RawPeer opened_peer, session_peer;
  Bytes request_starts[std::size(REQUEST_TYPES)];
  Bytes chunk;  // reused, so that an input costs no allocations of its own
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Fixture f;
  const auto now = opcua::Clock::now();
  if (!f.intact(now)) f.rebuild(now);
  const std::uint8_t mode = data[0] % 3;
  std::span<const std::uint8_t> rest(data + 1, size - 1);

  if (mode == 0) {
    // Two pieces, so that chunks split across reads are exercised too.
    opcua::ServerConnection connection(*f.fresh);
    const std::size_t half = rest.size() / 2;
    connection.feed(rest.first(half), now);
    connection.feed(rest.subspan(half), now);
    return 0;
  }
  if (mode == 1) {
    opcua::ServerConnection connection(*f.opened);
    connection.feed(rest, now);
    return 0;
  }

  opcua::ServerConnection connection(*f.in_session);
  // The copied connection expects the peer's counters as they stood after the handshake.
  opcua::test::RawPeer& peer = f.session_peer;
  const auto sequence = peer.sequence;
  const auto request_id = peer.request_id;
  // Each request: a type byte, a length byte, and that many bytes after the request header. A few
  // requests an input are enough for every interplay of the services (a session, its continuation
  // points); more would only make each input slower to run and its coverage harder to tell apart.
  for (int requests = 0; requests < MAX_REQUESTS && rest.size() >= 2 && !connection.closed(); ++requests) {
    const std::size_t type = rest[0] % std::size(REQUEST_TYPES);
    const std::size_t length = std::min<std::size_t>(rest[1] * 4u, rest.size() - 2);
    connection.feed(f.request_chunk(peer, type, rest.subspan(2, length)), now);
    rest = rest.subspan(2 + length);
  }
  peer.sequence = sequence;
  peer.request_id = request_id;
  return 0;
}
