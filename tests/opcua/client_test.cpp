#include "opcua/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace opcua {

void PrintTo(const Variant& v, std::ostream* out) { *out << variant_type_name(v.type) << " " << v.to_string(); }

namespace {

using namespace std::chrono_literals;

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

TEST(EndpointUrl, RejectsMalformedUrls) {
  for (const char* url : {"", "http://host:4840", "opc.tcp://", "opc.tcp://:4840", "opc.tcp://host:", "opc.tcp://host:0",
                          "opc.tcp://host:65536", "opc.tcp://host:12ab", "opc.tcp://user:pw@host:4840",
                          "opc.tcp://[::1", "opc.tcp://[::1]x", "opc.tcp://ho st:4840"}) {
    try {
      EndpointUrl::parse(url);
      ADD_FAILURE() << "accepted " << url;
    } catch (const InvalidUrl& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(std::string("Invalid OPC UA endpoint URL '") + url + "': "))
          << error.what();
    }
  }
  EXPECT_THROW(Client("opc.tcp://"), InvalidUrl);
}

TEST(NumberToVariant, ConvertsOnlyWithoutChangingTheValue) {
  EXPECT_EQ(number_to_variant(12.5, VariantType::DOUBLE), Variant(12.5));
  EXPECT_EQ(number_to_variant(0.5, VariantType::FLOAT), Variant(0.5f));
  EXPECT_EQ(number_to_variant(-128, VariantType::SBYTE), Variant(std::int8_t{-128}));
  EXPECT_EQ(number_to_variant(65535, VariantType::UINT16), Variant(std::uint16_t{65535}));
  EXPECT_EQ(number_to_variant(-2147483648.0, VariantType::INT32), Variant(std::int32_t{-2147483647 - 1}));
  EXPECT_EQ(number_to_variant(9007199254740992.0, VariantType::INT64), Variant(std::int64_t{9007199254740992}));
  EXPECT_EQ(number_to_variant(1.0, VariantType::BOOLEAN), Variant(true));
  EXPECT_EQ(number_to_variant(0.0, VariantType::BOOLEAN), Variant(false));

  struct Refused {
    double value;
    VariantType type;
    const char* text;
  };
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

// Runs one client operation on a fresh context and returns its error text ("" on success).
template <class Op>
std::string run_error(asio::io_context& io, Op op) {
  auto future = asio::co_spawn(io, std::move(op), asio::use_future);
  io.restart();
  io.run();
  try {
    future.get();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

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
  const auto port = probe.local_endpoint().port();
  probe.close();
  Client client("opc.tcp://127.0.0.1:" + std::to_string(port));
  const std::string error = run_error(io, [&]() -> asio::awaitable<void> { co_await client.connect(); });
  EXPECT_TRUE(error.starts_with("BadCommunicationError (0x80050000): TCP connection to 127.0.0.1:" +
                                std::to_string(port) + " failed: "))
      << error;
  EXPECT_FALSE(client.is_connected());
}

TEST(ClientOffline, APeerThatAcceptsAndStaysSilentTimesOut) {
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket accepted(io);
  silent.async_accept(accepted, [](std::error_code) {});
  ClientOptions options;
  options.connect_timeout = 200ms;
  Client client("opc.tcp://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), options);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = run_error(io, [&]() -> asio::awaitable<void> { co_await client.connect(); });
  EXPECT_EQ(error, "BadTimeout (0x800A0000): Hello: no answer within 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace opcua
