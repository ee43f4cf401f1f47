/*
 * Exercises the OPC UA client from URL parsing and number conversion up to whole conversations
 * over loopback TCP. The offline tests run a client with no OPC UA server behind it, while the
 * later ones pair it with a scripted server on the same io_context, so both ends advance only
 * while a test runs that context. A script sees each request type and either returns nothing,
 * which leaves the request to the server's ordinary answer, or returns the chunks to send instead.
 * Scripts must be set before the requests they answer. Failures are mostly compared as text, so
 * the wording of the client's errors is part of what is fixed here.
 */
#include "opcua/client.hpp"
#include "tests/opcua/run_until.hpp"
#include "tests/opcua/scripted_server.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace opcua {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of Variant itself and not in the unnamed namespace below.
void PrintTo(const Variant& v, std::ostream* out) { *out << variant_type_name(v.type) << " " << v.to_string(); }

namespace {

using namespace std::chrono_literals;
using test::read_response_of;
using test::ScriptedServer;

// The rows fix the defaults: a missing port becomes 4840, a missing path stays empty instead of
// turning into "/", and the scheme matches in either case. Brackets are stripped from an IPv6
// host, but the "%25" before a zone name is kept as written.
TEST(EndpointUrl, ParsesHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"opc.tcp://127.0.0.1:4840/", "127.0.0.1", 4840, "/"},
      {"opc.tcp://plant-server", "plant-server", 4840, ""},
      {"OPC.TCP://host:48010/UA/Server", "host", 48010, "/UA/Server"},
      {"opc.tcp://[::1]:4841/x", "::1", 4841, "/x"},
      {"opc.tcp://[fe80::1%25eth0]", "fe80::1%25eth0", 4840, ""},
  };
  for (const auto& c : cases) {
    const auto url = EndpointUrl::parse(c.url);
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.path, c.path) << c.url;
  }
}

// The port rows sit on the edges of the range: 0 and 65536 are both refused, as are an empty port
// and one with trailing letters. User information before the host is refused rather than dropped.
TEST(EndpointUrl, RejectsMalformedUrls) {
  for (const char* url :
       {"", "http://host:4840", "opc.tcp://", "opc.tcp://:4840", "opc.tcp://host:", "opc.tcp://host:0",
        "opc.tcp://host:65536", "opc.tcp://host:12ab", "opc.tcp://user:pw@host:4840", "opc.tcp://[::1",
        "opc.tcp://[::1]x", "opc.tcp://ho st:4840"}) {
    try {
      EndpointUrl::parse(url);
      ADD_FAILURE() << "accepted " << url;
    } catch (const InvalidUrl& error) {
      // The message must quote the URL unchanged and follow it with a colon and a reason; the
      // reason itself is left open.
      EXPECT_TRUE(std::string(error.what()).starts_with(std::string("Invalid OPC UA endpoint URL '") + url + "': "))
          << error.what();
    }
  }
  // The constructor parses the URL, so a bad one throws before there is a connection attempt.
  EXPECT_THROW(Client("opc.tcp://"), InvalidUrl);
}

// Accepted values include the exact limits of their types, such as -128 for SByte and 65535 for
// UInt16. Each comparison is with a Variant of the exact C++ type, so a right number under a wrong
// type should not pass.
TEST(NumberToVariant, ConvertsOnlyWithoutChangingTheValue) {
  EXPECT_EQ(number_to_variant(12.5, VariantType::DOUBLE), Variant(12.5));
  EXPECT_EQ(number_to_variant(0.5, VariantType::FLOAT), Variant(0.5f));
  EXPECT_EQ(number_to_variant(-128, VariantType::SBYTE), Variant(std::int8_t{-128}));
  EXPECT_EQ(number_to_variant(65535, VariantType::UINT16), Variant(std::uint16_t{65535}));
  // The minimum is written as a subtraction because 2147483648, read before its minus sign, does
  // not fit a 32-bit int.
  EXPECT_EQ(number_to_variant(-2147483648.0, VariantType::INT32), Variant(std::int32_t{-2147483647 - 1}));
  // This is 2^53; up to here a double holds every integer exactly.
  EXPECT_EQ(number_to_variant(9007199254740992.0, VariantType::INT64), Variant(std::int64_t{9007199254740992}));
  EXPECT_EQ(number_to_variant(1.0, VariantType::BOOLEAN), Variant(true));
  EXPECT_EQ(number_to_variant(0.0, VariantType::BOOLEAN), Variant(false));

  struct Refused {
    double value;
    VariantType type;
    const char* text;
  };
  // The 64-bit rows are 2^63 and 2^64, each one above the largest value of its type. Those largest
  // values have no exact double and round up to these very numbers, so a plain "not greater than
  // the maximum" test done in double would let them in. 1e39 lies above the float maximum of about
  // 3.4e38, and infinity is refused although a float could hold it. String and DateTime fail
  // because of the type, whatever the value, and so have a different message.
  const Refused cases[] = {
      {12.5, VariantType::INT16, "value 12.5 does not fit Int16"},
      {32768, VariantType::INT16, "value 32768 does not fit Int16"},
      {-1, VariantType::UINT32, "value -1 does not fit UInt32"},
      {256, VariantType::BYTE, "value 256 does not fit Byte"},
      {9223372036854775808.0, VariantType::INT64, "value 9223372036854775808 does not fit Int64"},
      {18446744073709551616.0, VariantType::UINT64, "value 18446744073709551616 does not fit UInt64"},
      {std::nan(""), VariantType::INT32, "value nan does not fit Int32"},
      {1e39, VariantType::FLOAT, "value 1e+39 does not fit Float"},
      {std::numeric_limits<double>::infinity(), VariantType::FLOAT, "value inf does not fit Float"},
      {0.5, VariantType::BOOLEAN, "value 0.5 does not fit Boolean"},
      {1, VariantType::STRING, "cannot write a number to a node of type String"},
      {1, VariantType::DATE_TIME, "cannot write a number to a node of type DateTime"},
  };
  for (const auto& c : cases) {
    try {
      number_to_variant(c.value, c.type);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ConversionError& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// Runs one client operation to its end (other work on the context may go on) and returns its error
// text ("" on success).
template <class Op>
std::string run_error(asio::io_context& io, Op op) {
  // A time-out of the waiting helper is passed on, so a hang fails the test instead of being
  // compared as if it were the client's own error text.
  try {
    test::run_to_end(io, std::move(op));
  } catch (const test::WaitTimedOut&) {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Before a connect, a read fails with a status that names the endpoint, while a disconnect has
// nothing to do and succeeds.
TEST(ClientOffline, OperationsBeforeConnectFailClearly) {
  asio::io_context io;
  Client client("opc.tcp://127.0.0.1:4840/");
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(run_error(io, [&]() -> asio::awaitable<void> { co_await client.read_value(NodeId::numeric(2259)); }),
            "BadServerNotConnected (0x800D0000): not connected to opc.tcp://127.0.0.1:4840/");
  EXPECT_EQ(run_error(io, [&]() -> asio::awaitable<void> { co_await client.disconnect(); }), "");
}

TEST(ClientOffline, ConnectionRefusedNamesTheAddress) {
  asio::io_context io;
  // A port that was free a moment ago.
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  // Binding to port 0 lets the system pick the port, which must be read while the acceptor is
  // still open. Closing it then leaves nobody listening there.
  const auto port = probe.local_endpoint().port();
  probe.close();
  Client client("opc.tcp://127.0.0.1:" + std::to_string(port));
  const std::string error = run_error(io, [&]() -> asio::awaitable<void> { co_await client.connect(); });
  EXPECT_TRUE(error.starts_with(
      "BadCommunicationError (0x80050000): TCP connection to 127.0.0.1:" + std::to_string(port) + " failed: "))
      << error;
  EXPECT_FALSE(client.is_connected());
}

// TCP connects normally here, so the failure has to come from the wait for the answer to the Hello
// and not from the connection itself.
TEST(ClientOffline, APeerThatAcceptsAndStaysSilentTimesOut) {
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket accepted(io);
  // The accepted socket is a local of the test, so the peer stays open and mute until the end
  // instead of closing, which would give another error.
  silent.async_accept(accepted, [](std::error_code) {});
  ClientOptions options;
  options.connect_timeout = 200ms;
  Client client("opc.tcp://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), options);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = run_error(io, [&]() -> asio::awaitable<void> { co_await client.connect(); });
  EXPECT_EQ(error, "BadTimeout (0x800A0000): Hello: no answer within 200 ms");
  // The bound is ten times the time-out: wide enough for a slow machine, yet it shows that
  // connect_timeout ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Holds one scripted server and one client on a shared io_context. A test sets the script, calls
// connect(), and then reads through read_error() or starts operations of its own; each run()
// drives both ends until the operation has finished.
class ClientScripted : public ::testing::Test {
 protected:
  // Requests time out after `request_timeout`: short where a test waits for a time-out, long enough
  // elsewhere that a loaded machine does not turn an answer into one.
  void connect(std::chrono::milliseconds request_timeout = 5s) {
    // The options are completed before the client is built from them, and each call builds a new
    // client in place of the previous one.
    _options.request_timeout = request_timeout;
    _options.log = [this](LogLevel level, const std::string& text) { _log.emplace_back(level, text); };
    _options.log_level = LogLevel::DEBUG;
    _client.emplace(_server.url(), _options);
    // On failure ASSERT_EQ returns without a value, so this helper has to stay void.
    ASSERT_EQ(run([&]() -> asio::awaitable<void> { co_await _client->connect(); }), "");
  }
  template <class Op>
  std::string run(Op op) {
    return run_error(_io, std::move(op));
  }
  // Connects the client already in place without building another, so a user set on it beforehand
  // is kept.
  void connect_with_user() {
    ASSERT_EQ(run([&]() -> asio::awaitable<void> { co_await _client->connect(); }), "");
  }
  // The value read is discarded; an empty string means that the read succeeded. What comes back is
  // up to the script.
  std::string read_error() {
    return run([&]() -> asio::awaitable<void> { co_await _client->read_value(NodeId(1, "PV")); });
  }

  // Declared first because the server is built on it; members are destroyed in reverse, so it
  // outlives both the server and the client.
  asio::io_context _io;
  ScriptedServer _server{_io};
  ClientOptions _options;
  // Empty until the test has chosen its options, since the client takes them when it is
  // constructed.
  std::optional<Client> _client;
  std::vector<std::pair<LogLevel, std::string>> _log;
};

TEST_F(ClientScripted, ATimedOutRequestBreaksTheConnectionAndLaterCallsFailAtOnce) {
  _server.script = [](ScriptedServer&, std::uint32_t type, const auto&,
                      std::uint32_t) -> std::optional<ScriptedServer::Reply> {
    // An empty reply sends nothing at all, whereas nullopt would let the server answer the read as
    // usual.
    if (type == ReadRequest::binary_encoding_id) return ScriptedServer::Reply{};  // silence
    return std::nullopt;
  };
  connect(200ms);
  EXPECT_EQ(read_error(), "BadTimeout (0x800A0000): Read: no answer within 200 ms");
  EXPECT_FALSE(_client->is_connected());
  // A later call sends nothing and waits for nothing: it ends while only the ready handlers run.
  const std::size_t requests = _server.received.size();
  auto later = test::spawn(_io, _client->read_value(NodeId(1, "PV")));
  // poll() returns at once on a stopped io_context, and running out of work leaves it stopped, so
  // it is restarted first.
  _io.restart();
  _io.poll();
  ASSERT_TRUE(later.ready());
  try {
    later.get();
    ADD_FAILURE() << "a read on a broken connection succeeded";
  } catch (const std::exception& error) {
    // The later error has a status of its own and carries the first failure in brackets, so the
    // original cause is still visible to a caller who only sees the second call.
    EXPECT_EQ(std::string(error.what()),
              "BadConnectionClosed (0x80AE0000): the connection to " + _server.url() +
                  " is broken (BadTimeout (0x800A0000): Read: no answer within 200 ms); reconnect");
  }
  EXPECT_EQ(_server.received.size(), requests);
  ASSERT_FALSE(_log.empty());
  // The log takes entries down to DEBUG, so a more detailed one written after the warning would
  // show up here.
  EXPECT_EQ(_log.back().first, LogLevel::WARNING);
}

TEST_F(ClientScripted, DisconnectWhileARequestWaitsEndsTheRequestSafely) {
  _server.script = [](ScriptedServer&, std::uint32_t type, const auto&,
                      std::uint32_t) -> std::optional<ScriptedServer::Reply> {
    if (type == ReadRequest::binary_encoding_id) return ScriptedServer::Reply{};  // silence
    return std::nullopt;
  };
  // The default time-out of 5 s keeps the unanswered read from ending by itself before the
  // disconnect does it.
  connect();
  auto pending = test::spawn(_io, _client->read_value(NodeId(1, "PV")));
  for (int i = 0; i < 10; ++i) _io.poll();
  EXPECT_EQ(run([&]() -> asio::awaitable<void> { co_await _client->disconnect(); }), "");
  test::run_until(_io, [&] { return pending.ready(); });
  // Only the fact that the waiting read throws is fixed, not its text.
  EXPECT_THROW(pending.get(), std::exception);
  EXPECT_FALSE(_client->is_connected());
  // After a disconnect the client reports itself as not connected, not as broken, which is the
  // state a time-out leaves behind.
  EXPECT_TRUE(read_error().starts_with("BadServerNotConnected (0x800D0000): not connected to "));
}

TEST_F(ClientScripted, AnswersToOtherRequestIdsAreDropped) {
  _server.script = [](ScriptedServer& server, std::uint32_t type, const auto&,
                      std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    // The stray answer is built and sent first, so a client that took whatever came next would
    // return 1.0. Building both in sending order also keeps their sequence numbers consecutive.
    auto late = server.reply(request_id - 1, read_response_of(1.0));
    auto real = server.reply(request_id, read_response_of(2.0));
    late.insert(late.end(), real.begin(), real.end());
    return late;
  };
  connect();
  std::optional<Variant> read;
  EXPECT_EQ(run([&]() -> asio::awaitable<void> { read = co_await _client->read_value(NodeId(1, "PV")); }), "");
  EXPECT_EQ(read, Variant(2.0));
}

// The second read is refused locally, with a plain text and no status code, while the first is
// still under way. The refusal must not disturb the first read or the connection.
TEST_F(ClientScripted, OneRequestAtATime) {
  _server.script = [](ScriptedServer& server, std::uint32_t type, const auto&,
                      std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    return server.reply(request_id, read_response_of(1.0));
  };
  connect();
  auto first = test::spawn(_io, _client->read_value(NodeId(1, "PV")));
  EXPECT_EQ(read_error(), "another OPC UA request is in progress");
  test::run_until(_io, [&] { return first.ready(); });
  EXPECT_EQ(first.get(), Variant(1.0));
  EXPECT_TRUE(_client->is_connected());
}

TEST_F(ClientScripted, AnAnswerToAnotherRequestHandleIsRefused) {
  _server.script = [](ScriptedServer& server, std::uint32_t type, const auto&,
                      std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    auto reply = server.reply(request_id, read_response_of(1.0));
    // Integers are little-endian, so this is the lowest byte of the request handle and a handle of
    // 7 would come back as 6. The request id in the chunk is untouched; otherwise the answer would
    // be dropped as belonging to another request and never reach this check.
    reply.back()[36] ^= 0x01;  // 24 bytes of headers, the encoding id (4) and the timestamp (8)
    return reply;
  };
  connect();
  const std::string error = read_error();
  EXPECT_TRUE(error.starts_with("BadUnknownResponse (0x80090000): Read answered request handle ")) << error;
}

TEST_F(ClientScripted, AGapInTheSequenceNumbersBreaksTheConnection) {
  _server.script = [](ScriptedServer& server, std::uint32_t type, const auto&,
                      std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    // The number is skipped before the reply is built, so the gap lies directly in front of this
    // answer.
    server.skip_sequence_number();
    return server.reply(request_id, read_response_of(1.0));
  };
  connect();
  EXPECT_TRUE(read_error().starts_with("BadSequenceNumberInvalid (0x80880000): sequence number "));
  EXPECT_FALSE(_client->is_connected());
}

TEST_F(ClientScripted, AnAbortedResponseFailsOnlyThatRequest) {
  _server.script = [](ScriptedServer& server, std::uint32_t type, const auto&,
                      std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    // A single abort chunk is the whole reply. Both its status and its reason must reach the error
    // text.
    return ScriptedServer::Reply{server.abort_chunk(request_id, {StatusCode(status::BadResponseTooLarge), "too big"})};
  };
  connect();
  EXPECT_EQ(read_error(), "BadResponseTooLarge (0x80B90000): the server aborted the response: too big");
}

TEST_F(ClientScripted, HostileAnswersAreErrorsNotCrashes) {
  int round = 0;
  _server.script = [&round](ScriptedServer& server, std::uint32_t type, const auto&,
                            std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    // Counts reads only, because the requests of the handshake have already returned above.
    ++round;
    if (round == 1) {
      // A ReadResponse claiming a million results in a few bytes.
      auto reply = server.reply(request_id, ReadResponse{});
      auto& bytes = reply.back();
      bytes[bytes.size() - 8] = 0x40;
      bytes[bytes.size() - 7] = 0x42;
      bytes[bytes.size() - 6] = 0x0F;
      return reply;
    }
    // The size field reads 0x7FFFFFFF, or 2147483647. No body follows these eight bytes, so the
    // client has to refuse on the header alone instead of waiting for the rest.
    return ScriptedServer::Reply{{'M', 'S', 'G', 'F', 0xFF, 0xFF, 0xFF, 0x7F}};
  };
  connect();
  EXPECT_TRUE(read_error().starts_with("BadDecodingError (0x80070000): array length 1000000 exceeds the "));
  EXPECT_TRUE(_client->is_connected());  // the framing was intact
  EXPECT_EQ(read_error(), "BadTcpMessageTooLarge (0x80800000): chunk of 2147483647 bytes, the limit is 65535");
  EXPECT_FALSE(_client->is_connected());
}

// The browse result carries a continuation point, which makes the client ask for more. The script
// answers each BrowseNext with a fault, the releasing one included, so the connection also has to
// survive a failed release.
TEST_F(ClientScripted, AContinuationPointIsReleasedWhenBrowseNextFails) {
  _server.script = [](ScriptedServer& server, std::uint32_t type, const auto&,
                      std::uint32_t request_id) -> std::optional<ScriptedServer::Reply> {
    if (type == BrowseRequest::binary_encoding_id) {
      BrowseResponse response;
      response.results.push_back({StatusCode(), ByteString({1, 2, 3}), {ReferenceDescription{}}});
      return server.reply(request_id, response);
    }
    if (type == BrowseNextRequest::binary_encoding_id) {
      ServiceFault fault;
      fault.response_header.service_result = status::BadTooManyOperations;
      return server.reply(request_id, fault);
    }
    return std::nullopt;
  };
  connect();
  EXPECT_EQ(run([&]() -> asio::awaitable<void> { co_await _client->browse(NodeId::numeric(85)); }),
            "BadTooManyOperations (0x80100000): BrowseNext");
  // The last request released the point the failed BrowseNext had asked for.
  const auto& last = _server.received.back();
  ASSERT_EQ(last.first, BrowseNextRequest::binary_encoding_id);
  // Recorded requests begin with their encoding id, which must be consumed before the body can be
  // decoded.
  Decoder d(last.second);
  decode_message_type(d);
  const auto release = decode_message_body<BrowseNextRequest>(d);
  EXPECT_TRUE(release.release_continuation_points);
  ASSERT_EQ(release.continuation_points.size(), 1u);
  EXPECT_EQ(release.continuation_points[0], ByteString({1, 2, 3}));
  EXPECT_TRUE(_client->is_connected());
}

TEST_F(ClientScripted, APlainPasswordGoesOnlyWhereThePolicyAllowsItAndIsNeverLogged) {
  _options.log = [this](LogLevel level, const std::string& text) { _log.emplace_back(level, text); };
  _options.log_level = LogLevel::DEBUG;
  // The steps of connect() are written out here because the user has to be set between building
  // the client and connecting it; calling connect() would replace the client and lose the user.
  _client.emplace(_server.url(), _options);
  _client->set_user("operator", "secret");
  connect_with_user();
  const auto activate = std::find_if(_server.received.begin(), _server.received.end(), [](const auto& r) {
    return r.first == ActivateSessionRequest::binary_encoding_id;
  });
  ASSERT_NE(activate, _server.received.end());
  Decoder d(activate->second);
  decode_message_type(d);
  const auto request = decode_message_body<ActivateSessionRequest>(d);
  const auto token = from_extension_object<UserNameIdentityToken>(request.user_identity_token);
  // The conversion yields an empty optional when the object holds another type of token, so it is
  // checked before its members are read.
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->policy_id, "plain");
  EXPECT_EQ(token->user_name, "operator");
  EXPECT_EQ(token->password, ByteString::from_text("secret"));
  EXPECT_EQ(token->encryption_algorithm, "");
  for (const auto& [level, text] : _log) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(ClientScripted, ConnectFailsClearlyWithoutANoneEndpointOrAnAcceptableIdentity) {
  struct Case {
    std::vector<UserTokenPolicy> policies;
    std::string policy_uri;
    const char* error;
  };
  // Each row breaks one condition only: the first accepts anonymous users but offers a different
  // security policy, the second offers None but takes user names alone.
  const Case cases[] = {
      {{{"anon", UserTokenType::ANONYMOUS, "", "", ""}},
       "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
       "server offers no endpoint with security policy None"},
      {{{"user", UserTokenType::USERNAME, "", "", ""}},
       security_policy_none_uri,
       "server does not accept anonymous users on its None endpoint"},
  };
  for (const auto& c : cases) {
    // Every case has its own context and server, so neither received requests nor the closed flag
    // carry over from the case before.
    asio::io_context io;
    ScriptedServer server(io);
    server.endpoints[0].user_identity_tokens = c.policies;
    server.endpoints[0].security_policy_uri = c.policy_uri;
    Client client(server.url());
    EXPECT_EQ(run_error(io, [&]() -> asio::awaitable<void> { co_await client.connect(); }), c.error);
    EXPECT_FALSE(client.is_connected());
    // Nothing is left open: no session was created and the connection was closed.
    test::run_until(io, [&] { return server.peer_closed; });
    // Checked after the peer has closed, when no further request can arrive on that connection.
    EXPECT_TRUE(std::none_of(server.received.begin(), server.received.end(),
                             [](const auto& r) { return r.first == CreateSessionRequest::binary_encoding_id; }));
  }
}

}  // namespace
}  // namespace opcua
