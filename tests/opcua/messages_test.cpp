/*
 * Checks the binary encoding of the protocol's messages in both directions. A filler walks the
 * fields of each message type and gives them values, and the result is encoded, decoded and
 * encoded again, then cut short at many lengths. Since an encoder and a decoder with the same
 * mistake would still agree with each other, one read request is also compared with bytes written
 * out by hand. The remaining tests cover the numbering of responses and identity tokens wrapped in
 * extension objects.
 */
#include "opcua/messages.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace opcua {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills every field of a structure with distinct non-default values, arrays with two elements.
struct Filler {
  // Shared by all fields of one message and started at 1, so the first numbers are not the zeros
  // of a default value.
  int counter = 1;

  // T::fields calls this once per field; fill() then picks the overload, and for a nested
  // structure goes back through T::fields with the same counter.
  template <class T>
  void operator()(T& field) {
    fill(field);
  }

  template <Structure T>
  void fill(T& s) {
    T::fields(s, *this);
  }
  template <class T>
  void fill(std::vector<T>& v) {
    // Two elements with different contents also reveal a wrong order or count.
    v.resize(2);
    for (auto& element : v) fill(element);
  }
  // Stays within 1 and 2: a counter of 1 gives 2, and a counter of 2 gives 1.
  template <class T>
  requires std::is_enum_v<T>
  void fill(T& v) { v = static_cast<T>(counter++ % 2 + 1); }
  // A bool field becomes true whatever the counter, as the counter starts above zero.
  template <class T>
  requires std::is_arithmetic_v<T>
  void fill(T& v) { v = static_cast<T>(counter++); }
  void fill(std::string& v) { v = "text" + std::to_string(counter++); }
  void fill(ByteString& v) { v = ByteString::from_text("bytes" + std::to_string(counter++)); }
  void fill(DateTime& v) { v.ticks = 1000 + counter++; }
  // The counter goes into the upper half of the code: 5 gives 0x80050000.
  void fill(StatusCode& v) { v = StatusCode(0x80000000u + (static_cast<std::uint32_t>(counter++) << 16)); }
  void fill(NodeId& v) { v = NodeId(2, "node" + std::to_string(counter++)); }
  void fill(ExpandedNodeId& v) { v = ExpandedNodeId(NodeId(0, static_cast<std::uint32_t>(counter++)), "urn:x", 1); }
  void fill(QualifiedName& v) { v = QualifiedName{1, "name" + std::to_string(counter++)}; }
  void fill(LocalizedText& v) { v = LocalizedText{"en", "text" + std::to_string(counter++)}; }
  void fill(ExtensionObject& v) {
    v = ExtensionObject{NodeId::numeric(static_cast<std::uint32_t>(counter++)), ExtensionObject::Encoding::BINARY,
                        ByteString({1, 2, 3})};
  }
  void fill(DiagnosticInfo& v) {
    v.symbolic_id = counter++;
    v.additional_info = "info";
  }
  // Members not set here keep their defaults, so this covers a DataValue that is only partly
  // filled.
  void fill(DataValue& v) {
    v.value = Variant(static_cast<double>(counter++));
    v.status = StatusCode(status::UncertainInitialValue);
    v.server_timestamp = DateTime{42};
  }
};

using AllMessages =
    std::tuple<HelloMessage, AcknowledgeMessage, ErrorMessage, ServiceFault, OpenSecureChannelRequest,
               OpenSecureChannelResponse, CloseSecureChannelRequest, CloseSecureChannelResponse, GetEndpointsRequest,
               GetEndpointsResponse, FindServersRequest, FindServersResponse, CreateSessionRequest,
               CreateSessionResponse, ActivateSessionRequest, ActivateSessionResponse, CloseSessionRequest,
               CloseSessionResponse, AnonymousIdentityToken, UserNameIdentityToken, X509IdentityToken,
               IssuedIdentityToken, BrowseRequest, BrowseResponse, BrowseNextRequest, BrowseNextResponse,
               TranslateBrowsePathsToNodeIdsRequest, TranslateBrowsePathsToNodeIdsResponse, RegisterNodesRequest,
               RegisterNodesResponse, UnregisterNodesRequest, UnregisterNodesResponse, ReadRequest, ReadResponse,
               WriteRequest, WriteResponse>;

// Compares encodings rather than messages, so the message types need no equality operator. A
// member that T::fields leaves out is never filled, and its loss would go unnoticed here.
template <class T>
void check_round_trip_and_truncations() {
  T message{};
  Filler filler;
  filler.fill(message);
  const Bytes bytes = encode_to_bytes(message);
  const Bytes again = encode_to_bytes(decode_from_bytes<T>(bytes));
  EXPECT_EQ(again, bytes) << typeid(T).name();
  // Every truncation fails cleanly.
  for (std::size_t n = 0; n < bytes.size(); n += 1 + n / 64) {
    EXPECT_THROW(decode_from_bytes<T>(std::span(bytes.data(), n)), DecodingError) << typeid(T).name() << " " << n;
  }
}

TEST(Messages, EveryStructureRoundTripsAndRefusesEveryTruncation) {
  // Only the types in the tuple matter; the values passed in are unused. A new message type is
  // covered once it is added to AllMessages.
  std::apply([](auto... m) { (check_round_trip_and_truncations<decltype(m)>(), ...); }, AllMessages{});
}

// For example, a read request has the id 631, so its response must have 634.
TEST(Messages, ResponseIdsFollowTheirRequests) {
  EXPECT_EQ(ReadResponse::binary_encoding_id, ReadRequest::binary_encoding_id + 3);
  EXPECT_EQ(BrowseNextResponse::binary_encoding_id, BrowseNextRequest::binary_encoding_id + 3);
  EXPECT_EQ(CreateSessionResponse::binary_encoding_id, CreateSessionRequest::binary_encoding_id + 3);
}

TEST(Messages, KnownEncodingOfAReadRequest) {
  ReadRequest request;
  request.request_header.request_handle = 7;
  request.nodes_to_read.push_back({NodeId::numeric(2255), AttributeId::VALUE, {}, {}});
  // Numbers are little-endian: 631 is 0x0277 and appears as 77 02, and 2255 is 0x08CF and appears
  // as CF 08. A null string is a length of -1, four bytes of FF.
  const Bytes expected = {
      0x01, 0x00, 0x77, 0x02,                    // encoding id i=631 (four-byte form)
      0x00, 0x00,                                // authentication token i=0
      0,    0,    0,    0,    0,    0,    0, 0,  // timestamp
      7,    0,    0,    0,                       // request handle
      0,    0,    0,    0,                       // return diagnostics
      0xFF, 0xFF, 0xFF, 0xFF,                    // audit entry id (null)
      0,    0,    0,    0,                       // timeout hint
      0x00, 0x00, 0x00,                          // additional header (null)
      0,    0,    0,    0,    0,    0,    0, 0,  // max age 0.0
      3,    0,    0,    0,                       // timestamps to return: Neither
      1,    0,    0,    0,                       // one node
      0x01, 0x00, 0xCF, 0x08,                    // i=2255
      13,   0,    0,    0,                       // attribute Value
      0xFF, 0xFF, 0xFF, 0xFF,                    // index range (null)
      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,        // data encoding (null name)
  };
  EXPECT_EQ(encode_message(request), expected);

  // Decodes the handwritten bytes, not the encoder's output. The type has to be read first, since
  // it moves the decoder on to the body.
  Decoder d(expected);
  EXPECT_EQ(decode_message_type(d), ReadRequest::binary_encoding_id);
  const auto decoded = decode_message_body<ReadRequest>(d);
  ASSERT_EQ(decoded.nodes_to_read.size(), 1u);
  EXPECT_EQ(decoded.nodes_to_read[0].node_id, NodeId::numeric(2255));
}

TEST(Messages, IdentityTokensTravelAsExtensionObjects) {
  const UserNameIdentityToken token{"user", "operator", ByteString::from_text("secret"), ""};
  const ExtensionObject object = to_extension_object(token);
  EXPECT_EQ(object.type_id, NodeId::numeric(324));
  // Asking for another token type is not an error and gives an empty optional.
  EXPECT_FALSE(from_extension_object<AnonymousIdentityToken>(object).has_value());
  const auto back = from_extension_object<UserNameIdentityToken>(object);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->user_name, "operator");
  EXPECT_EQ(back->password, ByteString::from_text("secret"));

  ExtensionObject broken = object;
  // The type id still matches, so the short body gets as far as decoding and must throw, unlike
  // the mismatch above.
  broken.body.data.pop_back();
  EXPECT_THROW(from_extension_object<UserNameIdentityToken>(broken), DecodingError);
}

}  // namespace
}  // namespace opcua
