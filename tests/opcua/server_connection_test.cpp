/*
 * Drives the server's connection handling entirely in memory: a RawPeer makes the client's bytes,
 * feed() passes them to a ServerConnection, and the bytes that come back are parsed for answers or
 * an ERR. The fixture owns the clock, which moves only when a test adds to it, so deadlines can be
 * compared exactly. A test first opens a connection, then a channel, and needs a session token in
 * the peer for the session services. Sessions and channel ids live in the fixture and outlast a
 * connection, while peer and connection are replaced together.
 */
#include "opcua/server_connection.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "opcua/raw_peer.hpp"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::error_in;
using test::join;
using test::RawPeer;

// Members are destroyed in reverse order, so the connection goes before the services, the session
// table and the configuration it was built with.
class Connection : public ::testing::Test {
 protected:
  Connection() {
    const auto ns = space.register_namespace("urn:test:loop");
    sp = space.add_variable(NodeId::numeric(ns0::OBJECTS), ns, "SP", 5.0, true);
  }

  // Replaces the old connection, if there was one, and resets the peer with it, because a new
  // connection expects sequence numbers and ids from the start. Channel ids continue: the second
  // channel of a test gets 2. A change to config belongs before this call.
  ServerConnection& fresh() {
    connection.emplace(services, config, "opc.tcp://10.0.0.5:4840/", next_channel_id, now);
    peer = RawPeer{};
    return *connection;
  }

  Bytes feed(const Bytes& bytes) { return join(connection->feed(bytes, now)); }

  // HEL, then OPN Issue: the channel is open.
  void open_channel(const std::string& url = "opc.tcp://127.0.0.1:4840/") {
    fresh();
    ASSERT_FALSE(error_in(feed(peer.hello_bytes(url))));
    peer.take_open(feed(peer.open_bytes()));
  }

  // One request and its answer, in a single feed. A fault from the service leaves here as a
  // StatusError, which some tests rely on.
  template <class Response, class Request>
  Response call(Request request) {
    return decode_response<Response>(RawPeer::reassemble(feed(peer.request_bytes(request))), "call");
  }

  ServerConfig config;
  AddressSpace space;
  SessionTable sessions{4, 4};
  ServerServices services{space, sessions, config};
  std::uint32_t next_channel_id = 1;
  Clock::time_point now = Clock::now();
  std::optional<ServerConnection> connection;
  RawPeer peer;
  NodeId sp;
};

TEST_F(Connection, HandshakeNegotiatesAndEchoesTheUrlTheClientUsed) {
  fresh();
  // The client's 8192 is below the server's own buffers, so it decides both directions.
  const auto chunks = test::split_chunks(feed(peer.hello_bytes("opc.tcp://plant-pc:4840/", 8192)));
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_EQ(chunks[0].header.type, MessageType::ACKNOWLEDGE);
  const auto ack = decode_from_bytes<AcknowledgeMessage>(chunks[0].body);
  EXPECT_EQ(ack.receive_buffer_size, 8192u);
  EXPECT_EQ(ack.send_buffer_size, 8192u);
  EXPECT_EQ(ack.max_message_size, config.limits.max_message_size);
  EXPECT_EQ(ack.max_chunk_count, config.limits.max_chunk_count);
  // A lifetime of 1000 ms is asked for and 10,000 ms is granted.
  const auto token = peer.take_open(feed(peer.open_bytes(SecurityTokenRequestType::ISSUE, 1000)));
  EXPECT_EQ(token.channel_id, 1u);
  EXPECT_EQ(token.revised_lifetime, 10'000u);  // clamped up
  EXPECT_EQ(call<GetEndpointsResponse>(GetEndpointsRequest{}).endpoints.at(0).endpoint_url, "opc.tcp://plant-pc:4840/");

  // A client that dialled the wildcard address gets the address it reached instead.
  open_channel("opc.tcp://0.0.0.0:4840/");
  EXPECT_EQ(peer.channel_id, 2u);
  EXPECT_EQ(call<GetEndpointsResponse>(GetEndpointsRequest{}).endpoints.at(0).endpoint_url, "opc.tcp://10.0.0.5:4840/");
}

TEST_F(Connection, RenewalKeepsTheOldTokenUntilItExpires) {
  open_channel();
  // Kept because take_open() overwrites the peer's token with the renewed one.
  const std::uint32_t first = peer.token_id;
  const auto renewed = peer.take_open(feed(peer.open_bytes(SecurityTokenRequestType::RENEW, 600'000)));
  EXPECT_EQ(renewed.channel_id, 1u);
  EXPECT_NE(renewed.token_id, first);
  call<GetEndpointsResponse>(GetEndpointsRequest{});
  peer.token_id = first;  // a request still under way with the old token
  call<GetEndpointsResponse>(GetEndpointsRequest{});
  // 601 s is past the old token's 600 s but within the renewed one's time, so the token is refused
  // as unknown and not the whole channel as closed.
  now += 601s;
  EXPECT_EQ(error_in(feed(peer.request_bytes(GetEndpointsRequest{}))),
            StatusCode{status::BadSecureChannelTokenUnknown});
  EXPECT_TRUE(connection->closed());
}

TEST_F(Connection, AChannelNotRenewedInTimeIsDropped) {
  config.limits.session_activation_timeout = 10'000s;  // the channel's own lifetime is what counts here
  fresh();
  // Before HEL the client has only the hello time-out.
  EXPECT_EQ(connection->deadline(), now + config.limits.hello_timeout);
  feed(peer.hello_bytes());
  peer.take_open(feed(peer.open_bytes(SecurityTokenRequestType::ISSUE, 600'000)));
  // The channel lasts a quarter longer than its lifetime: 600 s times 1.25 is 750 s.
  EXPECT_EQ(connection->deadline(), now + 750s);
  // Half a chunk must be completed within the grace period.
  const Bytes request = peer.request_bytes(GetEndpointsRequest{});
  // Ten bytes are the chunk header and two more, so the connection knows a chunk has begun and
  // waits for the rest.
  feed(Bytes(request.begin(), request.begin() + 10));
  EXPECT_EQ(connection->deadline(), now + config.limits.hello_timeout);
  now += 1s;
  feed(Bytes(request.begin() + 10, request.end()));
  // Finishing the chunk brings back the old deadline, still counted from the opening one second
  // ago. Traffic does not extend it.
  EXPECT_EQ(connection->deadline(), now - 1s + 750s);
  // 752 s have now passed in all, beyond the 750.
  now += 751s;
  EXPECT_EQ(error_in(feed(peer.request_bytes(GetEndpointsRequest{}))), StatusCode{status::BadSecureChannelClosed});
}

TEST_F(Connection, BytesMayArriveOneAtATimeAndLargeResponsesAreChunked) {
  fresh();
  Bytes out;
  const Bytes hello = peer.hello_bytes("opc.tcp://127.0.0.1:4840/", 8192);
  // The connection has to gather the bytes across calls. A single chunk in the combined output
  // shows that nothing was answered early or twice.
  for (std::uint8_t byte : hello) {
    const Bytes part = feed(Bytes{byte});
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(test::split_chunks(out).size(), 1u);
  // The peer does not take over the negotiated size by itself, and a larger chunk would be
  // refused.
  peer.limits.send_buffer_size = 8192;
  peer.take_open(feed(peer.open_bytes()));
  ReadRequest read;
  // A thousand results do not fit in one 8192-byte chunk, so the answer has to be split.
  read.nodes_to_read.assign(1000, ReadValueId{sp, AttributeId::BROWSE_NAME, "", {}});
  sessions.clear();
  CreateSessionRequest create;
  // request_bytes() puts this token into each later request, so it has to be stored before the
  // session is activated.
  peer.authentication_token = call<CreateSessionResponse>(create).authentication_token;
  call<ActivateSessionResponse>(ActivateSessionRequest{});
  const Bytes answer = feed(peer.request_bytes(read));
  EXPECT_GT(test::split_chunks(answer).size(), 1u);
  const auto response = decode_response<ReadResponse>(RawPeer::reassemble(answer), "Read");
  EXPECT_EQ(response.results.size(), 1000u);
}

TEST_F(Connection, CloseEndsTheConnectionWithoutAnswer) {
  open_channel();
  EXPECT_TRUE(feed(peer.message_bytes(encode_message(CloseSecureChannelRequest{}), MessageType::CLOSE)).empty());
  EXPECT_TRUE(connection->closed());
  // Once closed, the connection ignores further bytes without even an ERR.
  EXPECT_TRUE(feed(peer.request_bytes(GetEndpointsRequest{})).empty());
}

// What a hostile or broken peer sends after the given start, and the ERR it must get.
struct Hostile {
  const char* what;
  int start;  // 0: nothing, 1: after HEL, 2: after HEL and OPN
  // Gets the peer by reference, so that a case can bend its ids, limits or sequence before it
  // builds the bytes.
  std::function<Bytes(RawPeer&)> bytes;
  std::uint32_t error;
};

// The size field is written as given, lowest byte first, and need not match the zero bytes that
// follow. This lets a case announce a huge chunk without sending it. The type needs three letters.
Bytes raw_chunk(const char* type, char chunk, std::uint32_t size, std::size_t body = 0) {
  Bytes bytes{static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
              static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(chunk)};
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  bytes.resize(bytes.size() + body, 0);
  return bytes;
}

TEST_F(Connection, HostilePeersGetAnErrorAndAreDisconnected) {
  // Each case breaks one rule and keeps to the others. The message above the size limit, for
  // example, has 1,048,577 bytes but takes only 17 chunks at the peer's usual size, far fewer than
  // the case with too many chunks.
  const std::vector<Hostile> cases{
      {"unknown message type", 0, [](RawPeer&) { return raw_chunk("XYZ", 'F', 16, 8); },
       status::BadTcpMessageTypeInvalid},
      {"MSG before HEL", 0,
       [](RawPeer& p) {
         return p.message_bytes({1, 2, 3});
       },
       status::BadTcpMessageTypeInvalid},
      {"oversized chunk", 0, [](RawPeer&) { return raw_chunk("HEL", 'F', 0xFFFFFFFF); }, status::BadTcpMessageTooLarge},
      {"truncated HEL", 0, [](RawPeer&) { return raw_chunk("HEL", 'F', 12, 4); }, status::BadDecodingError},
      {"tiny buffers", 0, [](RawPeer& p) { return p.hello_bytes("opc.tcp://x/", 100); },
       status::BadTcpNotEnoughResources},
      {"long URL", 0, [](RawPeer& p) { return p.hello_bytes("opc.tcp://" + std::string(5000, 'a')); },
       status::BadTcpEndpointUrlInvalid},
      {"MSG without channel", 1, [](RawPeer& p) { return p.request_bytes(GetEndpointsRequest{}); },
       status::BadSecureChannelIdInvalid},
      {"signing asked", 1,
       [](RawPeer& p) { return p.open_bytes(SecurityTokenRequestType::ISSUE, 60'000, MessageSecurityMode::SIGN); },
       status::BadSecurityModeRejected},
      {"renew before issue", 1, [](RawPeer& p) { return p.open_bytes(SecurityTokenRequestType::RENEW); },
       status::BadRequestTypeInvalid},
      {"other policy", 1,
       [](RawPeer& p) {
         // Changing the last letter within the framed bytes keeps all lengths right, so the chunk
         // still parses and only the policy is unknown.
         Bytes bytes = p.open_bytes();
         const std::string none = security_policy_none_uri;
         const auto at = std::search(bytes.begin(), bytes.end(), none.begin(), none.end());
         *(at + static_cast<std::ptrdiff_t>(none.size()) - 1) = 'X';
         return bytes;
       },
       status::BadSecurityPolicyRejected},
      {"second HEL", 2, [](RawPeer& p) { return p.hello_bytes(); }, status::BadTcpMessageTypeInvalid},
      {"ACK from a client", 2, [](RawPeer&) { return frame_acknowledge(AcknowledgeMessage{}); },
       status::BadTcpMessageTypeInvalid},
      {"second issue", 2, [](RawPeer& p) { return p.open_bytes(); }, status::BadRequestTypeInvalid},
      {"wrong channel", 2,
       [](RawPeer& p) {
         ++p.channel_id;
         return p.request_bytes(GetEndpointsRequest{});
       },
       status::BadSecureChannelIdInvalid},
      {"wrong token", 2,
       [](RawPeer& p) {
         p.token_id += 7;
         return p.request_bytes(GetEndpointsRequest{});
       },
       status::BadSecureChannelTokenUnknown},
      {"skipped sequence number", 2,
       [](RawPeer& p) {
         // Drops one number, so the request arrives with a gap before it.
         p.sequence.next();
         return p.request_bytes(GetEndpointsRequest{});
       },
       status::BadSequenceNumberInvalid},
      {"chunk above the negotiated buffer", 2, [](RawPeer&) { return raw_chunk("MSG", 'F', 70000, 70000 - 8); },
       status::BadTcpMessageTooLarge},
      {"too many chunks", 2,
       [](RawPeer& p) {
         // 264,000 bytes at 8168 a chunk make 33 chunks, while the total stays well below 1 MiB.
         // With the usual larger buffer the same body would take only 5.
         p.limits.send_buffer_size = 8192;
         return p.message_bytes(Bytes(33 * 8000, 0));
       },
       status::BadTcpMessageTooLarge},
      {"message above the size limit", 2, [](RawPeer& p) { return p.message_bytes(Bytes(1024 * 1024 + 1, 0)); },
       status::BadTcpMessageTooLarge},
  };
  // A new connection for each case, since the one before was closed by its error.
  for (const Hostile& c : cases) {
    fresh();
    if (c.start >= 1) feed(peer.hello_bytes());
    if (c.start >= 2) peer.take_open(feed(peer.open_bytes()));
    EXPECT_EQ(error_in(feed(c.bytes(peer))), StatusCode{c.error}) << c.what;
    EXPECT_TRUE(connection->closed()) << c.what;
  }
}

TEST_F(Connection, AChannelWithoutAnActivatedSessionIsDroppedSoon) {
  open_channel();
  const auto opened = now;
  const auto grace = config.limits.session_activation_timeout;
  // The grace for activating a session ends before the channel's own 750 s, so it sets the
  // deadline.
  EXPECT_EQ(connection->deadline(), opened + grace);
  now += 1s;
  call<GetEndpointsResponse>(GetEndpointsRequest{});  // discovery alone does not keep the channel
  peer.authentication_token = call<CreateSessionResponse>(CreateSessionRequest{}).authentication_token;
  // Creating a session is not enough: the deadline still counts from the opening.
  EXPECT_EQ(connection->deadline(), opened + grace);
  call<ActivateSessionResponse>(ActivateSessionRequest{});
  EXPECT_EQ(connection->deadline(), opened + 750s);  // the channel's lifetime again
  now += 2s;
  call<CloseSessionResponse>(CloseSessionRequest{});
  // With its only active session closed, the channel gets a new grace, counted from now and not
  // from the opening.
  EXPECT_EQ(connection->deadline(), now + grace);
}

TEST_F(Connection, SessionsPerConnectionAreCappedAndReclaimedOnceTheChannelIsGone) {
  config.limits.max_sessions_per_connection = 2;
  open_channel();
  for (int i = 0; i < 2; ++i) call<CreateSessionResponse>(CreateSessionRequest{});
  // The table still has room for two more here, so the refusal comes from the limit per
  // connection.
  try {
    call<CreateSessionResponse>(CreateSessionRequest{});
    ADD_FAILURE() << "a third session on one connection";
  } catch (const StatusError& error) {
    EXPECT_EQ(error.code(), StatusCode{status::BadTooManySessions});
  }
  // Another channel fills the table (4 sessions), then both channels close, as when their clients
  // crash: a new client still gets sessions, in place of the abandoned ones.
  const std::uint32_t first = connection->channel_id();
  // This replaces the first connection, but its two sessions stay in the table, as the count of 4
  // below shows.
  open_channel();
  const std::uint32_t second = connection->channel_id();
  for (int i = 0; i < 2; ++i) call<CreateSessionResponse>(CreateSessionRequest{});
  EXPECT_EQ(sessions.size(), 4u);
  // Replacing a connection does not mark its sessions as abandoned, so the test does it for both
  // channels.
  sessions.detach_channel(first);
  sessions.detach_channel(second);
  open_channel();
  // The table is full at this point. Each new session takes the place of an abandoned one, so the
  // count stays at 4.
  for (int i = 0; i < 2; ++i) {
    peer.authentication_token = call<CreateSessionResponse>(CreateSessionRequest{}).authentication_token;
    call<ActivateSessionResponse>(ActivateSessionRequest{});
  }
  EXPECT_EQ(sessions.size(), 4u);
}

TEST_F(Connection, UnfinishedMessagesHoldAtMostTheMessageSizeInAll) {
  // Requests of 600,000 bytes in chunks of 60,000: one at a time is served however often, since a
  // finished or aborted request gives back what it held; a second one begun while the first is
  // unfinished passes the 1 MiB that the connection may hold.
  const Bytes part(60'000, 0);
  // Sends the same part several times as chunks of one request and returns all that the server
  // answered, joined.
  const auto send = [&](ChunkType type, std::uint32_t request, int chunks) {
    Bytes answers;
    for (int i = 0; i < chunks; ++i) {
      const Bytes answer = feed(peer.chunk_bytes(type, request, part));
      answers.insert(answers.end(), answer.begin(), answer.end());
    }
    return answers;
  };
  open_channel();
  EXPECT_TRUE(send(ChunkType::INTERMEDIATE, 1, 9).empty());
  // The tenth chunk completes 600,000 zero bytes. They are no known request, so a fault comes
  // back, but not an ERR, and the channel stays open.
  const Bytes fault = send(ChunkType::FINAL, 1, 1);
  EXPECT_FALSE(fault.empty());
  EXPECT_FALSE(error_in(fault));
  EXPECT_TRUE(send(ChunkType::INTERMEDIATE, 2, 10).empty());
  EXPECT_TRUE(
      feed(peer.chunk_bytes(ChunkType::ABORT, 2, encode_to_bytes(ErrorMessage{status::BadTimeout, ""}))).empty());
  // Request 3 fits only because the abort released request 2. Both together would hold 1,200,000
  // bytes, more than the 1,048,576 allowed.
  EXPECT_TRUE(send(ChunkType::INTERMEDIATE, 3, 10).empty());
  EXPECT_FALSE(connection->closed());

  // Request 3 still holds 600,000 bytes. Seven more chunks make 1,020,000 and fit; the eighth
  // would make 1,080,000 and ends the connection.
  EXPECT_EQ(error_in(send(ChunkType::INTERMEDIATE, 4, 8)), StatusCode{status::BadTcpMessageTooLarge});
  EXPECT_TRUE(connection->closed());
}

TEST_F(Connection, AMessageWhoseNextChunkStallsIsDropped) {
  config.limits.session_activation_timeout = 10'000s;  // the channel's own lifetime is what counts here
  open_channel();
  const auto opened = now;
  const auto grace = config.limits.hello_timeout;
  const Bytes part(1000, 0);
  feed(peer.chunk_bytes(ChunkType::INTERMEDIATE, 7, part));
  // An unfinished message shortens the deadline to the hello time-out, as half a chunk does.
  EXPECT_EQ(connection->deadline(), now + grace);
  now += 5s;
  feed(peer.chunk_bytes(ChunkType::INTERMEDIATE, 7, part));
  EXPECT_EQ(connection->deadline(), now + grace);  // each chunk gives the message its grace again
  const auto seventh = now;
  now += 1s;
  feed(peer.chunk_bytes(ChunkType::INTERMEDIATE, 8, part));
  // Request 7 was last heard of one second before request 8, so its grace runs out first.
  EXPECT_EQ(connection->deadline(), seventh + grace);  // the message that waits longest counts
  now += 1s;
  feed(peer.chunk_bytes(ChunkType::FINAL, 7, part));
  // With request 7 complete, request 8 is the one waiting, and its last chunk came one second ago.
  EXPECT_EQ(connection->deadline(), now - 1s + grace);
  feed(peer.chunk_bytes(ChunkType::FINAL, 8, part));
  EXPECT_EQ(connection->deadline(), opened + 750s);  // the channel's lifetime again
  EXPECT_FALSE(connection->closed());
}

TEST_F(Connection, AbortedAndUndecodableRequestsLeaveTheChannelUsable) {
  open_channel();
  // A body that is no request gets a fault; an aborted request gets nothing.
  const Bytes garbage = RawPeer::reassemble(feed(peer.message_bytes({0xFF, 0xFF, 0xFF})));
  EXPECT_THROW(decode_response<GetEndpointsResponse>(garbage, "x"), StatusError);
  Encoder abort;
  begin_chunk(abort, MessageType::MESSAGE, ChunkType::ABORT);
  abort.write_u32(peer.channel_id);
  abort.write_u32(peer.token_id);
  // No chunk of request 999 came before, so there is nothing to drop. The number is taken from the
  // peer's counter, as the server counts this chunk too.
  encode(abort, SequenceHeader{peer.sequence.next(), 999});
  encode(abort, ErrorMessage{status::BadRequestCancelledByClient, "never mind"});
  EXPECT_TRUE(feed(finish_chunk(abort)).empty());
  EXPECT_FALSE(connection->closed());
  // A normal answer shows that the sequence numbers still agree and the channel is in use as
  // before.
  EXPECT_EQ(call<GetEndpointsResponse>(GetEndpointsRequest{}).endpoints.size(), 1u);
}

}  // namespace
}  // namespace opcua
