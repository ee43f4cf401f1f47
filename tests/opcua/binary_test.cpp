/*
 * Checks the binary encoding in both directions, and the text forms of node ids and status codes.
 * Fixed byte vectors pin the encoder; the samples from every_builtin() then go through encoder and
 * decoder and must come back equal. Cut short at every length, the same samples serve as hostile
 * input beside handmade and random bytes. Hostile input passes through decode_status_as(), which
 * decodes it once with a throwing decoder and once with a recording one and requires the same
 * status from both.
 */
#include "opcua/binary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace opcua {

// Lets GoogleTest print a Variant when a comparison fails. It is found by argument-dependent
// lookup in the namespace of Variant, so it must stay outside the unnamed namespace below.
void PrintTo(const Variant& v, std::ostream* out) { *out << variant_type_name(v.type) << " " << v.to_string(); }

namespace {

using Bytes = std::vector<std::uint8_t>;

// Digits must come in pairs, with spaces only between pairs: "0C 10" gives the bytes 12 and 16.
// The loop header has no increment because a space moves on by one and a byte by two.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Guid sample_guid() { return *Guid::parse("72962B91-FA75-4AE6-8D28-B404DC7DAF63"); }

DataValue data_value_of(Variant v, std::uint32_t code) {
  DataValue dv;
  dv.value = std::move(v);
  dv.status = StatusCode(code);
  return dv;
}

TEST(BinaryEncoding, KnownByteVectors) {
  struct Case {
    const char* name;
    // Filled while the table is built, so an encoder that throws ends the test before any row is
    // compared.
    Bytes encoded;
    Bytes expected;
  };
  // Numbers are little-endian: 1025 is 0x0401 and appears as 01 04, 70000 is 0x11170 and appears
  // as 70 11 01 00. A numeric node id takes the shortest form that holds it, hence three layouts
  // for 85, 1025 and 70000. In a Guid the first three groups are swapped and the last eight bytes
  // keep their order. C0 joins the flags for a namespace URI and a server index, 86 the array flag
  // with type 6, Int32. An empty string is written as length -1.
  const Case cases[] = {
      {"guid", encode_to_bytes(sample_guid()), hex("91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63")},
      {"two-byte node id", encode_to_bytes(NodeId::numeric(85)), hex("00 55")},
      {"four-byte node id", encode_to_bytes(NodeId(5, 1025u)), hex("01 05 01 04")},
      {"numeric node id", encode_to_bytes(NodeId(0, 70000u)), hex("02 00 00 70 11 01 00")},
      {"string node id", encode_to_bytes(NodeId(2, "PV")), hex("03 02 00 02 00 00 00 50 56")},
      {"guid node id", encode_to_bytes(NodeId(1, sample_guid())),
       hex("04 01 00 91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63")},
      {"opaque node id", encode_to_bytes(NodeId(1, ByteString({0xAB, 0xCD}))), hex("05 01 00 02 00 00 00 AB CD")},
      {"expanded node id", encode_to_bytes(ExpandedNodeId{NodeId::numeric(1), "u", 3}),
       hex("C0 01 01 00 00 00 75 03 00 00 00")},
      {"null string", encode_to_bytes(std::string()), hex("FF FF FF FF")},
      {"double", encode_to_bytes(1.0), hex("00 00 00 00 00 00 F0 3F")},
      {"localized text", encode_to_bytes(LocalizedText{"en", "A"}), hex("03 02 00 00 00 65 6E 01 00 00 00 41")},
      {"variant int32 array",
       encode_to_bytes(Variant::make_array(VariantType::INT32, {std::int32_t{1}, std::int32_t{2}})),
       hex("86 02 00 00 00 01 00 00 00 02 00 00 00")},
      {"data value", encode_to_bytes(data_value_of(Variant(true), status::BadNodeIdUnknown)),
       hex("03 01 01 00 00 34 80")},
      {"null extension object", encode_to_bytes(ExtensionObject{}), hex("00 00 00")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.name;
}

// One Variant of every built-in type, including the recursive ones.
std::vector<Variant> every_builtin() {
  // Outer and inner set different fields, so that together they cover the optional parts and one
  // level of recursion.
  DiagnosticInfo inner;
  inner.additional_info = "inner";
  inner.inner_status_code = StatusCode(status::BadTimeout);
  DiagnosticInfo diag;
  diag.symbolic_id = 1;
  diag.namespace_uri = 2;
  diag.localized_text = 3;
  diag.locale = 4;
  diag.inner_diagnostic_info = inner;
  // The source and server fields have different numbers, so a decoder that swapped them would fail
  // the comparison.
  DataValue dv;
  dv.value = Variant(2.5);
  dv.status = StatusCode(status::UncertainLastUsableValue);
  dv.source_timestamp = DateTime{1234};
  dv.source_picoseconds = 7;
  dv.server_timestamp = DateTime{5678};
  dv.server_picoseconds = 9;
  // 250, 60000, 4000000000 and 1 << 63 do not fit the signed type of their width, so a mix-up of
  // signed and unsigned shows. A Variant inside a Variant occurs only as an array element. The
  // last two rows are an array with dimensions (2 x 3 = 6 elements) and an empty array.
  return {
      Variant(),
      Variant(true),
      Variant(std::int8_t{-5}),
      Variant(std::uint8_t{250}),
      Variant(std::int16_t{-300}),
      Variant(std::uint16_t{60000}),
      Variant(std::int32_t{-70000}),
      Variant(std::uint32_t{4000000000u}),
      Variant(std::int64_t{-1} << 40),
      Variant(std::uint64_t{1} << 63),
      Variant(1.5f),
      Variant(-2.25),
      Variant(std::string("Привет")),
      Variant(DateTime{132000000000000000LL}),
      Variant(sample_guid()),
      Variant(ByteString({0, 1, 2, 255})),
      Variant(XmlElement{"<a/>"}),
      Variant(NodeId(3, "x;y=z")),
      Variant(ExpandedNodeId{NodeId(0, 7u), "urn:ns", 2}),
      Variant(StatusCode(status::BadTypeMismatch)),
      Variant(QualifiedName{2, "PV"}),
      Variant(LocalizedText{"ru", "текст"}),
      Variant(ExtensionObject{NodeId::numeric(864), ExtensionObject::Encoding::BINARY, ByteString({1, 2, 3})}),
      Variant(Boxed<DataValue>(dv)),
      Variant::make_array(VariantType::VARIANT, {Boxed<Variant>(Variant(1.0)), Boxed<Variant>(Variant("s"))}),
      Variant(Boxed<DiagnosticInfo>(diag)),
      Variant::make_array(VariantType::DOUBLE, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {2, 3}),
      Variant::make_array(VariantType::STRING, {}),
  };
}

// A mistake mirrored in encoder and decoder would pass here; for the forms it lists,
// KnownByteVectors catches it.
TEST(BinaryEncoding, EveryBuiltinRoundTripsInsideAVariant) {
  for (const auto& v : every_builtin()) {
    const Bytes bytes = encode_to_bytes(v);
    EXPECT_EQ(decode_from_bytes<Variant>(bytes), v) << variant_type_name(v.type);
  }
}

TEST(BinaryEncoding, FloatSpecialsRoundTripBitExact) {
  for (const double x : {std::numeric_limits<double>::infinity(), -0.0, std::numeric_limits<double>::denorm_min()}) {
    // Compares bits because -0.0 == 0.0 is true and would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decode_from_bytes<double>(encode_to_bytes(x))),
              std::bit_cast<std::uint64_t>(x));
  }
  // NaN is unequal even to itself, so only its being NaN is checked and not its bits.
  EXPECT_TRUE(std::isnan(decode_from_bytes<double>(encode_to_bytes(std::nan("")))));
}

TEST(BinaryEncoding, AnArrayWithAnElementOfAnotherTypeIsNotEncoded) {
  Variant mixed = Variant::make_array(VariantType::DOUBLE, {1.0});
  // Appends to the array directly, since make_array() refuses mixed elements itself, as the last
  // check shows. The encoder must therefore check each element against the declared type.
  mixed.array.push_back(std::int32_t{2});
  try {
    encode_to_bytes(mixed);
    FAIL() << "no error";
  } catch (const StatusError& error) {
    EXPECT_EQ(error.code(), StatusCode(status::BadEncodingError));
  }
  EXPECT_THROW(Variant::make_array(VariantType::DOUBLE, {1.0, std::int32_t{2}}), Error);
}

TEST(BinaryEncoding, EncoderRefusesToGrowBeyondItsLimit) {
  // The limit is inclusive: two 32-bit numbers fill the 8 bytes exactly, and the ninth byte is
  // refused.
  Encoder e(8);
  e.write_u32(1);
  e.write_u32(2);
  try {
    e.write_u8(3);
    FAIL() << "no error";
  } catch (const StatusError& error) {
    EXPECT_EQ(error.code(), StatusCode(status::BadEncodingLimitsExceeded));
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile input

// The status that decoding `bytes` as T ends with: the same whether the decoder throws its failure
// or records it and goes on to the end.
template <class T>
StatusCode decode_status_as(const Bytes& bytes) {
  // Stays Good when nothing is thrown. Only DecodingError is caught, so an exception of another
  // type fails the calling test.
  StatusCode thrown(status::Good);
  try {
    decode_from_bytes<T>(bytes);
  } catch (const DecodingError& error) {
    thrown = error.code();
  }
  // In this mode a failure does not stop decode(), which runs on with whatever `value` holds by
  // then; it must still come to an end on the same bytes.
  Decoder d(bytes, {}, Decoder::OnFailure::RECORD);
  T value{};
  decode(d, value);
  // Decoding a value does not by itself object to bytes left over. Without this call, input such
  // as 01 01 00, a Boolean and one byte more, would differ between the two modes.
  d.expect_end("value");
  EXPECT_EQ(d.failed() ? *d.failure() : StatusCode(status::Good), thrown) << "recorded and thrown differ";
  return thrown;
}

// The first byte of a Variant selects the built-in type, so this one entry reaches the decoders of
// all of them.
StatusCode decode_status(const Bytes& bytes) { return decode_status_as<Variant>(bytes); }

TEST(HostileDecoding, EveryTruncationOfEveryBuiltinIsADecodingError) {
  for (const auto& v : every_builtin()) {
    const Bytes bytes = encode_to_bytes(v);
    // Starts with empty input and stops one byte short of the whole. No proper prefix may pass for
    // a complete value, because type, flags and lengths announce what must follow.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_TRUE(decode_status(prefix).is_bad()) << variant_type_name(v.type) << " cut at " << n;
    }
  }
}

TEST(HostileDecoding, LengthsAndCountsAreBoundedBeforeAllocation) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t status;
  };
  // The expected status tells a size over a fixed limit from one that the input cannot back up. 10
  // 00 00 00 announces 16 bytes where two follow; 41 42 0F 00 is 1000001, one over the limit. FE
  // FF FF FF is -2, while -1 would be a null string. The array of Nulls has a count of 1048575,
  // also over a million, but expects BadDecodingError: its element type is refused first. In the
  // mismatched dimensions, one element stands against a single dimension of 2.
  const Case cases[] = {
      {"string longer than the bytes left", hex("0C 10 00 00 00 41 42"), status::BadDecodingError},
      {"string over 16 MiB", hex("0C 01 00 00 7F"), status::BadEncodingLimitsExceeded},
      {"negative string length", hex("0C FE FF FF FF"), status::BadDecodingError},
      {"array over one million", hex("86 41 42 0F 00"), status::BadEncodingLimitsExceeded},
      {"array longer than the bytes left", hex("86 10 00 00 00 01 00 00 00"), status::BadDecodingError},
      {"array of Null elements", hex("80 FF FF 0F 00"), status::BadDecodingError},
      {"huge byte string", hex("0F FF FF FF 7F"), status::BadEncodingLimitsExceeded},
      {"unknown variant type", hex("1A"), status::BadDecodingError},
      {"dimensions without array", hex("46 01 00 00 00"), status::BadDecodingError},
      {"dimensions that do not match", hex("C6 01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00"),
       status::BadDecodingError},
      {"unknown node id encoding", hex("11 07"), status::BadDecodingError},
      {"unknown extension object encoding", hex("16 00 00 03"), status::BadDecodingError},
      {"bytes after the end", hex("01 01 00"), status::BadDecodingError},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_status(c.bytes), StatusCode(c.status)) << c.name;
}

TEST(HostileDecoding, DeepNestingIsRefused) {
  // Variant arrays of one Variant, nested far beyond the limit.
  Bytes deep;
  // Each level is five bytes: an array of Variants with a count of one. A decoder that calls
  // itself for each level without a limit could exhaust the stack here.
  for (int i = 0; i < 100000; ++i) {
    const Bytes level = hex("98 01 00 00 00");
    deep.insert(deep.end(), level.begin(), level.end());
  }
  // A null Variant closes the innermost array, so depth is the only thing wrong with the input.
  deep.push_back(0);
  EXPECT_EQ(decode_status(deep), StatusCode(status::BadEncodingLimitsExceeded));

  // DiagnosticInfo inside DiagnosticInfo, and DataValue inside DataValue.
  Bytes diag{25};
  // 0x40 announces an inner DiagnosticInfo and nothing else, so every byte is one level deeper;
  // the final 0 is an empty one.
  for (int i = 0; i < 1000; ++i) diag.push_back(0x40);
  diag.push_back(0);
  EXPECT_EQ(decode_status(diag), StatusCode(status::BadEncodingLimitsExceeded));
  // Each pair says that a value follows and that it is again a DataValue. Nothing closes the
  // chain, so the depth limit must act before the bytes run out, which would give BadDecodingError
  // instead.
  Bytes data_value{23};
  for (int i = 0; i < 1000; ++i) {
    data_value.push_back(0x01);
    data_value.push_back(23);
  }
  EXPECT_EQ(decode_status(data_value), StatusCode(status::BadEncodingLimitsExceeded));

  // Just inside the limit still decodes.
  Bytes ok;
  // 31 arrays around one null Variant make 32 nested Variants.
  for (int i = 0; i < 31; ++i) {
    const Bytes level = hex("98 01 00 00 00");
    ok.insert(ok.end(), level.begin(), level.end());
  }
  ok.push_back(0);
  EXPECT_TRUE(decode_status(ok).is_good());
}

// `count` copies of `element` after an optional prefix and an Int32 count.
Bytes repeated(const Bytes& prefix, std::size_t count, const Bytes& element) {
  // Writes the count in little-endian order, lowest byte first: 1000000 is 0x0F4240 and becomes 40
  // 42 0F 00.
  Bytes out = prefix;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  out.reserve(out.size() + count * element.size());
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), element.begin(), element.end());
  return out;
}

TEST(HostileDecoding, SmallElementsDoNotUnfoldIntoHugeStructures) {
  // About one megabyte each, of elements that take one to nine bytes on the wire and a hundred
  // times that in memory.
  constexpr std::size_t N = 1'000'000;
  struct Case {
    const char* name;
    // Points to the decode_status_as() of the row's type, so vectors and Variants share one table.
    StatusCode (*decode)(const Bytes&);
    Bytes bytes;
  };
  // The counts do not exceed one million and the elements are complete, so the refusal has to come
  // from the memory they would take. The divisors keep each input near a megabyte: a
  // DiagnosticInfo with its inner one takes 2 bytes, and an array of four null Variants 1 + 4 + 4
  // = 9.
  const Case cases[] = {
      {"empty DataValues", decode_status_as<std::vector<DataValue>>, repeated({}, N, {0x00})},
      {"empty Variants", decode_status_as<std::vector<Variant>>, repeated({}, N, {0x00})},
      {"LocalizedTexts without parts", decode_status_as<std::vector<LocalizedText>>, repeated({}, N, {0x00})},
      {"DiagnosticInfos holding one inner", decode_status_as<std::vector<DiagnosticInfo>>,
       repeated({}, N / 2, {0x40, 0x00})},
      {"Variant array of null Variants", decode_status_as<Variant>, repeated({0x98}, N, {0x00})},
      {"Variant array of empty DataValues", decode_status_as<Variant>, repeated({0x97}, N, {0x00})},
      {"Variant array of Booleans", decode_status_as<Variant>, repeated({0x81}, N, {0x01})},
      {"Variant array of Variant arrays", decode_status_as<Variant>,
       repeated({0x98}, N / 9, hex("98 04 00 00 00 00 00 00 00"))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.bytes), StatusCode(status::BadDecodingError)) << c.name;
}

// The counterpart of the test above: a budget tightened too far would refuse these ordinary
// answers.
TEST(HostileDecoding, TheMemoryBudgetLeavesRoomForRealAnswers) {
  // A thousand Boolean results, a thousand Doubles, and a large byte string.
  std::vector<DataValue> booleans(1000, data_value_of(Variant(true), status::Good));
  std::vector<DataValue> doubles(1000, data_value_of(Variant(2.5), status::Good));
  EXPECT_EQ(decode_from_bytes<std::vector<DataValue>>(encode_to_bytes(booleans)), booleans);
  EXPECT_EQ(decode_from_bytes<std::vector<DataValue>>(encode_to_bytes(doubles)), doubles);
  // 4u << 20 is 4 MiB, well below the 16 MiB limit on strings. The parentheses matter: Bytes with
  // braces would take the two numbers as elements.
  const Variant blob(ByteString(Bytes(4u << 20, 0xAB)));
  EXPECT_EQ(decode_from_bytes<Variant>(encode_to_bytes(blob)), blob);
}

TEST(HostileDecoding, RandomBytesNeverCrash) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes(1 + round % 40);
    for (auto& b : bytes) b = next();
    // Brings the type into 0 to 25 and keeps the two flag bits for array and dimensions: 0xD7 is
    // 215, 215 % 26 is 7, and with 0xC0 the byte becomes 0xC7. Left alone, many rounds would end
    // at once with an unknown type.
    bytes[0] = static_cast<std::uint8_t>(bytes[0] % 26 | (bytes[0] & 0xC0));
    // The status is not used, but the comparison of throwing and recording inside still applies to
    // each round.
    decode_status(bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// Node id text and status texts

TEST(NodeIdText, RendersAndParsesTheStandardNotation) {
  // Namespace 0 is left out of the text. The identifier runs to the end, so a;b=c keeps its
  // separators without escapes. The last row has the largest 16-bit namespace and 32-bit number.
  const std::pair<NodeId, const char*> cases[] = {
      {NodeId::numeric(85), "i=85"},
      {NodeId(2, 5u), "ns=2;i=5"},
      {NodeId(2, "PV"), "ns=2;s=PV"},
      {NodeId(3, "a;b=c"), "ns=3;s=a;b=c"},
      {NodeId(1, *Guid::parse("09087e75-8e5e-499b-954f-f2a9603db28a")), "ns=1;g=09087e75-8e5e-499b-954f-f2a9603db28a"},
      {NodeId(1, ByteString(*base64_decode("M/RbKBsRVkePCePcx24oRA=="))), "ns=1;b=M/RbKBsRVkePCePcx24oRA=="},
      {NodeId(65535, 4294967295u), "ns=65535;i=4294967295"},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(id.to_string(), text);
    EXPECT_EQ(NodeId::parse(text), id) << text;
  }
  // Upper-case digits are accepted but written back in lower case, so the text of a Guid id need
  // not survive a round trip.
  EXPECT_EQ(NodeId::parse("ns=1;g=09087E75-8E5E-499B-954F-F2A9603DB28A").to_string(),
            "ns=1;g=09087e75-8e5e-499b-954f-f2a9603db28a");
}

TEST(NodeIdText, RejectsMalformedText) {
  // Includes the first values out of range, 65536 and 4294967296, spaces at either end, which are
  // not trimmed, and base64 with one padding sign missing.
  for (const char* text : {"", "i=", "i=-1", "i=4294967296", "ns=65536;i=1", "ns=;i=1", "ns=1", "s=", "x=1", " i=85",
                           "i=85 ", "g=1234", "b=@@@@", "b=", "ns=1;b=QQ=", "NodeId(Identifier=5)"}) {
    try {
      NodeId::parse(text);
      // Records the failure and goes on to the next text, where FAIL() would leave the test.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const InvalidNodeIdText& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Invalid node id text: '") + text + "'");
    }
  }
  // The form is valid; only the length of the identifier gets it refused.
  EXPECT_THROW(NodeId::parse("s=" + std::string(5000, 'x')), InvalidNodeIdText);
}

TEST(NodeIdText, ExpandedNodeIdsNameTheirNamespaceByUri) {
  // A URI takes the place of the namespace index, and the server index comes first, left out when
  // it is 0.
  const std::pair<ExpandedNodeId, const char*> cases[] = {
      {ExpandedNodeId(NodeId(2, "PV")), "ns=2;s=PV"},
      {ExpandedNodeId(NodeId(0, 5u), "urn:varnolo:loop-simulator", 0), "nsu=urn:varnolo:loop-simulator;i=5"},
      {ExpandedNodeId(NodeId(0, "a;b"), "urn:x", 3), "svr=3;nsu=urn:x;s=a;b"},
      {ExpandedNodeId(NodeId(1, 7u), "", 2), "svr=2;ns=1;i=7"},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(id.to_string(), text);
    EXPECT_EQ(ExpandedNodeId::parse(text), id) << text;
  }
  // A URI and an index together are refused, as they would name the namespace twice.
  for (const char* text : {"nsu=;i=1", "nsu=urn:x", "nsu=urn:x;ns=1;i=1", "svr=x;i=1", "svr=1;", "nsu=urn:x;q=1"})
    EXPECT_THROW(ExpandedNodeId::parse(text), InvalidNodeIdText) << text;
}

TEST(StatusText, NamesTheCode) {
  EXPECT_EQ(status_text(StatusCode(status::BadNodeIdUnknown)), "BadNodeIdUnknown (0x80340000)");
  EXPECT_EQ(status_text(StatusCode(0x80AE0000)), "BadConnectionClosed (0x80AE0000)");
  // A code without a name of its own falls back to its severity, Bad, and keeps the number.
  EXPECT_EQ(status_text(StatusCode(0x80FF0000)), "Bad (0x80FF0000)");
  EXPECT_EQ(std::string(StatusError(status::BadTimeout, "Read").what()), "BadTimeout (0x800A0000): Read");
}

}  // namespace
}  // namespace opcua
