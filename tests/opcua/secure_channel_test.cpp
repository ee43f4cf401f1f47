/*
 * Checks the layers beneath a secure channel one by one: chunk headers, negotiated limits,
 * splitting and reassembly, sequence numbers and token lifetimes. No sockets are involved; chunks
 * made by the sending half are turned back into parsed ones by as_chunk() and handed to the
 * receiving half. Refusals are compared through status_of(), which turns a thrown StatusError into
 * a value. Time is passed in as an argument, so expiry is tested without waiting.
 */
#include "opcua/secure_channel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace opcua {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Good stands for "nothing was thrown". An exception other than StatusError passes through and
// fails the test.
StatusCode status_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const StatusError& error) {
    return error.code();
  }
  return StatusCode(status::Good);
}

// Needs at least the 8 header bytes. The size bound is a generous 1 GiB, so that the header parser
// does not refuse what a test wants to show to a later layer.
Chunk as_chunk(const Bytes& framed) {
  Chunk chunk;
  chunk.header =
      parse_chunk_header(std::span<const std::uint8_t, chunk_header_size>(framed.data(), chunk_header_size), 1u << 30);
  chunk.body.assign(framed.begin() + chunk_header_size, framed.end());
  return chunk;
}

TEST(ChunkHeader, RefusesUnknownTypesAndBadSizes) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t status;
  };
  // The last four bytes are the size, lowest byte first: 01 00 01 00 is 65,537, just above the
  // 65,535 allowed, and 7 is one less than the header itself.
  const Case cases[] = {
      {"unknown type", {'X', 'Y', 'Z', 'F', 8, 0, 0, 0}, status::BadTcpMessageTypeInvalid},
      {"unknown chunk letter", {'M', 'S', 'G', 'Q', 8, 0, 0, 0}, status::BadTcpMessageTypeInvalid},
      {"intermediate HEL", {'H', 'E', 'L', 'C', 8, 0, 0, 0}, status::BadTcpMessageTypeInvalid},
      {"size below the header", {'M', 'S', 'G', 'F', 7, 0, 0, 0}, status::BadTcpMessageTooLarge},
      {"size above the buffer", {'M', 'S', 'G', 'F', 0x01, 0x00, 0x01, 0x00}, status::BadTcpMessageTooLarge},
      {"huge size", {'M', 'S', 'G', 'F', 0xFF, 0xFF, 0xFF, 0xFF}, status::BadTcpMessageTooLarge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of([&] { parse_chunk_header(std::span<const std::uint8_t, 8>(c.bytes.data(), 8), 65535); }),
              StatusCode(c.status))
        << c.name;
  }
  // FF FF 00 00 is 65,535, exactly the limit, which shows that the bound is inclusive.
  const Bytes ok = {'M', 'S', 'G', 'C', 0xFF, 0xFF, 0, 0};
  const auto header = parse_chunk_header(std::span<const std::uint8_t, 8>(ok.data(), 8), 65535);
  EXPECT_EQ(header.type, MessageType::MESSAGE);
  EXPECT_EQ(header.chunk, ChunkType::INTERMEDIATE);
  EXPECT_EQ(header.size, 65535u);
}

TEST(Negotiation, ServerAnswersWithTheSmallerBuffers) {
  HelloMessage hello;
  hello.receive_buffer_size = 20000;
  hello.send_buffer_size = 100000;
  hello.max_message_size = 1000000;
  hello.max_chunk_count = 7;
  AcknowledgeMessage ours{0, 65535, 65535, 1u << 20, 32};
  // The directions cross over: what we send is bounded by what the client can receive, min(65535,
  // 20000) = 20000, and what we receive by what it sends, min(65535, 100000) = 65535.
  const auto result = server_limits(hello, ours);
  EXPECT_EQ(result.ack.receive_buffer_size, 65535u);
  EXPECT_EQ(result.ack.send_buffer_size, 20000u);
  EXPECT_EQ(result.limits.send_buffer_size, 20000u);
  EXPECT_EQ(result.limits.max_message_size, 1000000u);
  EXPECT_EQ(result.limits.max_chunk_count, 7u);

  // The client reads the same ACK from the other end, so its two buffer sizes are swapped against
  // the server's.
  const auto client = client_limits(hello, result.ack);
  EXPECT_EQ(client.send_buffer_size, 65535u);
  EXPECT_EQ(client.receive_buffer_size, 20000u);

  // 8192 is the smallest buffer accepted. It is put back before the URL is made too long, so that
  // only the URL can cause the second refusal.
  hello.receive_buffer_size = 8191;
  EXPECT_EQ(status_of([&] { server_limits(hello, ours); }), StatusCode(status::BadTcpNotEnoughResources));
  hello.receive_buffer_size = 8192;
  hello.endpoint_url.assign(4097, 'x');
  EXPECT_EQ(status_of([&] { server_limits(hello, ours); }), StatusCode(status::BadTcpEndpointUrlInvalid));
}

TEST(Chunking, SplitsAtTheSendBufferAndReassemblesWithinLimits) {
  Bytes body(100000);
  // Counting bytes, wrapping after 255, make a lost or misplaced piece show up in the final
  // comparison.
  std::iota(body.begin(), body.end(), 0);
  TransportLimits limits;
  limits.send_buffer_size = 8192;
  SequenceCounter sequence;
  const ChunkAddress address{MessageType::MESSAGE, 5, 9, 77};
  const auto chunks = make_secure_chunks(address, body, limits, sequence, status::BadRequestTooLarge);
  // 24 bytes of each chunk are headers: 8 for the chunk, 4 each for channel and token id, 8 for
  // the sequence header. That leaves 8168, so 100,000 bytes need 13 chunks, the last with 1984.
  const std::size_t per_chunk = 8192 - 24;
  ASSERT_EQ(chunks.size(), (body.size() + per_chunk - 1) / per_chunk);

  Reassembler reassembler(200000, 20);
  const auto now = Reassembler::Clock::now();
  SequenceChecker checker;
  std::optional<Reassembler::Message> message;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_LE(chunks[i].size(), 8192u);
    // Only the last chunk may complete the message, so nothing may have come out before it.
    ASSERT_FALSE(message.has_value());
    SecureChunk secure = parse_secure_chunk(as_chunk(chunks[i]));
    EXPECT_EQ(secure.channel_id, 5u);
    EXPECT_EQ(secure.token_id, 9u);
    EXPECT_EQ(secure.sequence.sequence_number, i + 1);
    EXPECT_EQ(secure.chunk, i + 1 == chunks.size() ? ChunkType::FINAL : ChunkType::INTERMEDIATE);
    checker.check(secure.sequence.sequence_number);
    message = reassembler.add(std::move(secure), now);
  }
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->request_id, 77u);
  EXPECT_EQ(message->body, body);

  // The peer's limits are checked before anything is sent.
  limits.max_chunk_count = 12;
  // Twelve is one chunk fewer than the 13 this body needs.
  EXPECT_EQ(status_of([&] { make_secure_chunks(address, body, limits, sequence, status::BadRequestTooLarge); }),
            StatusCode(status::BadRequestTooLarge));
  limits.max_chunk_count = 0;
  // With the chunk limit off again, a size limit one byte below the body is the only possible
  // cause. The status is the one the caller passed in, which differs between requests and
  // responses.
  limits.max_message_size = 99999;
  EXPECT_EQ(status_of([&] { make_secure_chunks(address, body, limits, sequence, status::BadResponseTooLarge); }),
            StatusCode(status::BadResponseTooLarge));

  // And our own on the way in.
  Reassembler small_size(50000, 0);
  // Zero switches a limit off, so each reassembler can fail for one reason only: the first at the
  // seventh chunk, which would bring it to 57,176 bytes, the second at the sixth.
  Reassembler few_chunks(0, 5);
  for (Reassembler* r : {&small_size, &few_chunks}) {
    const StatusCode code = status_of([&] {
      for (const auto& chunk : chunks) r->add(parse_secure_chunk(as_chunk(chunk)), now);
    });
    EXPECT_EQ(code, StatusCode(status::BadTcpMessageTooLarge));
    // A refused message must give up the chunks it had gathered.
    EXPECT_EQ(r->in_progress(), 0u);
  }
}

TEST(Chunking, AnAbortChunkEndsOnlyItsMessage) {
  Reassembler reassembler(0, 0);
  const auto now = Reassembler::Clock::now();
  TransportLimits limits;
  limits.send_buffer_size = 8192;
  SequenceCounter sequence;
  // 10,000 bytes make two chunks, 8168 and 1832, so each message is still open after its first.
  const Bytes body(10000, 1);
  const auto first =
      make_secure_chunks({MessageType::MESSAGE, 1, 1, 10}, body, limits, sequence, status::BadRequestTooLarge);
  const auto second =
      make_secure_chunks({MessageType::MESSAGE, 1, 1, 11}, body, limits, sequence, status::BadRequestTooLarge);
  EXPECT_FALSE(reassembler.add(parse_secure_chunk(as_chunk(first[0])), now));
  EXPECT_FALSE(reassembler.add(parse_secure_chunk(as_chunk(second[0])), now));

  // Built directly, since the reassembler matches an abort to its message by the request id alone.
  SecureChunk abort;
  abort.chunk = ChunkType::ABORT;
  abort.sequence.request_id = 10;
  abort.body = encode_to_bytes(ErrorMessage{StatusCode(status::BadResponseTooLarge), "too big"});
  const auto aborted = reassembler.add(abort, now);
  ASSERT_TRUE(aborted && aborted->abort);
  EXPECT_EQ(aborted->abort->error, StatusCode(status::BadResponseTooLarge));
  EXPECT_EQ(aborted->abort->reason, "too big");

  // Message 11 still has its first chunk, although message 10 was dropped in between.
  const auto completed = reassembler.add(parse_secure_chunk(as_chunk(second[1])), now);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->request_id, 11u);
  EXPECT_EQ(completed->body, body);
}

TEST(Chunking, BoundsTheMessagesInProgress) {
  // The third argument is the number of messages that may be unfinished at once.
  Reassembler reassembler(0, 0, 2);
  const auto now = Reassembler::Clock::now();
  SecureChunk chunk;
  chunk.chunk = ChunkType::INTERMEDIATE;
  chunk.body = {1};
  for (std::uint32_t id = 1; id <= 2; ++id) {
    chunk.sequence.request_id = id;
    reassembler.add(chunk, now);
  }
  // A new id would need a third place. Another chunk of request 1 or 2 would not.
  chunk.sequence.request_id = 3;
  EXPECT_EQ(status_of([&] { reassembler.add(chunk, now); }), StatusCode(status::BadTcpNotEnoughResources));
}

TEST(SecureChunk, RefusesTruncatedHeadersAndOtherPolicies) {
  TransportLimits limits;
  SequenceCounter sequence;
  const auto opn =
      make_secure_chunks({MessageType::OPEN, 0, 0, 1}, Bytes{1, 2, 3}, limits, sequence, status::BadRequestTooLarge)[0];
  const Chunk whole = as_chunk(opn);
  EXPECT_EQ(parse_secure_chunk(whole).security->security_policy_uri, security_policy_none_uri);
  // The last 3 bytes are the payload, so each length tried here ends somewhere inside the headers.
  for (std::size_t n = 0; n < whole.body.size() - 3; ++n) {
    Chunk cut = whole;
    cut.body.resize(n);
    EXPECT_EQ(status_of([&] { parse_secure_chunk(cut); }), StatusCode(status::BadDecodingError)) << n;
  }
  Encoder e;
  begin_chunk(e, MessageType::OPEN, ChunkType::FINAL);
  e.write_u32(0);
  // All else in the chunk is well formed, so the policy alone can be the reason for the refusal.
  encode(e, AsymmetricSecurityHeader{"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", {}, {}});
  encode(e, SequenceHeader{1, 1});
  EXPECT_EQ(status_of([&] { parse_secure_chunk(as_chunk(finish_chunk(e))); }),
            StatusCode(status::BadSecurityPolicyRejected));
}

TEST(SecureChunk, RandomChunksNeverCrashTheParserOrTheReassembler) {
  // A fixed seed makes each run produce the same chunks, so a failing round can be repeated. The
  // generator returns bits 16 to 23, as the low bits of such a sequence repeat quickly.
  std::uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  Reassembler reassembler(4096, 8, 4);
  const auto now = Reassembler::Clock::now();
  const MessageType types[] = {MessageType::OPEN, MessageType::MESSAGE, MessageType::CLOSE};
  const ChunkType kinds[] = {ChunkType::FINAL, ChunkType::INTERMEDIATE, ChunkType::ABORT};
  for (int round = 0; round < 20000; ++round) {
    Chunk chunk;
    chunk.header.type = types[next() % 3];
    chunk.header.chunk = kinds[next() % 3];
    chunk.body.resize(next() % 64);
    // At least a quarter or so of the bytes become 0xFF, so that length fields often read as
    // negative or huge.
    for (auto& b : chunk.body) b = next() % 4 == 0 ? 0xFF : next();
    try {
      // StatusError is the one accepted outcome besides success. Any other exception escapes and
      // fails the test.
      reassembler.add(parse_secure_chunk(chunk), now);
    } catch (const StatusError&) {
    }
  }
  EXPECT_LE(reassembler.in_progress(), 4u);
}

TEST(SequenceNumbers, IncreaseByOneAndWrapBelow1024) {
  SequenceCounter counter;
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_EQ(counter.next(), 2u);

  SequenceChecker checker;
  // 4294966271 is the largest 32-bit value minus 1024. From there on the count may start again at
  // a number below 1024, and 5 need not be the first of them.
  checker.check(4294966270u);
  checker.check(4294966271u);
  checker.check(5);  // wrapped
  checker.check(6);
  EXPECT_EQ(status_of([&] { checker.check(6); }), StatusCode(status::BadSequenceNumberInvalid));
  SequenceChecker other;
  // The first number seen is taken as the start, whatever it is. After 10 only 11 would do.
  other.check(10);
  EXPECT_EQ(status_of([&] { other.check(12); }), StatusCode(status::BadSequenceNumberInvalid));
}

TEST(SecurityTokens, RenewAt75PercentAndKeepThePreviousUntilItExpires) {
  using namespace std::chrono_literals;
  SecurityTokens tokens;
  const auto t0 = SecurityTokens::Clock::now();
  // A lifetime of 10,000 ms makes renewal due at 7500 and lets the channel live to 12,500, a
  // quarter beyond the lifetime.
  tokens.activate(ChannelSecurityToken{1, 1, {}, 10000}, t0);
  EXPECT_FALSE(tokens.renewal_due(t0 + 7499ms));
  EXPECT_TRUE(tokens.renewal_due(t0 + 7500ms));
  EXPECT_FALSE(tokens.expired(t0 + 12499ms));
  EXPECT_TRUE(tokens.expired(t0 + 12500ms));

  // After the renewal at 8 s the old token ends at its plain lifetime, 10 s, without the extra
  // quarter. The new one falls due at 8 + 7.5 = 15.5 s, so not yet at 15 s.
  tokens.activate(ChannelSecurityToken{1, 2, {}, 10000}, t0 + 8s);
  EXPECT_TRUE(tokens.accepts(2, t0 + 9s));
  EXPECT_TRUE(tokens.accepts(1, t0 + 9s));
  EXPECT_FALSE(tokens.accepts(1, t0 + 10s));
  EXPECT_FALSE(tokens.accepts(3, t0 + 9s));
  EXPECT_FALSE(tokens.renewal_due(t0 + 15s));
}

}  // namespace
}  // namespace opcua
