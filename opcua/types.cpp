/*
 * Converts the built-in values to text and parses node ids, GUIDs and Base64 back from text. Two
 * constant tables supply the names: one is searched by status code, the other is indexed by the
 * built-in type number. The node id parsers consume a prefix at a time and hand the body to the
 * GUID, Base64 or decimal helper; those helpers report bad input through an empty optional or
 * false, and the parsers turn that into InvalidNodeIdText carrying the caller's text. Variant
 * printing dispatches on the held type, reuses the same formatters and recurses for nested
 * Variants.
 */
#include "opcua/types.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>

namespace opcua {

namespace {

// One row of the lookup table. The name is a view of a string literal, so views handed out by
// status_name stay valid for the whole program.
struct StatusName {
  std::uint32_t code;
  std::string_view name;
};

// Builds the code and its text from one identifier, so the two cannot drift apart. The macro is
// undefined right after the table.
#define OPCUA_STATUS(n) \
  StatusName { status::n, #n }
// Searched from the top, with codes whose low 16 bits are zero. A constant added to namespace
// status also needs a row here, otherwise status_name reports just its severity.
constexpr StatusName status_names[] = {
    OPCUA_STATUS(Good),
    OPCUA_STATUS(Uncertain),
    OPCUA_STATUS(Bad),
    OPCUA_STATUS(BadUnexpectedError),
    OPCUA_STATUS(BadInternalError),
    OPCUA_STATUS(BadOutOfMemory),
    OPCUA_STATUS(BadResourceUnavailable),
    OPCUA_STATUS(BadCommunicationError),
    OPCUA_STATUS(BadEncodingError),
    OPCUA_STATUS(BadDecodingError),
    OPCUA_STATUS(BadEncodingLimitsExceeded),
    OPCUA_STATUS(BadRequestTooLarge),
    OPCUA_STATUS(BadResponseTooLarge),
    OPCUA_STATUS(BadUnknownResponse),
    OPCUA_STATUS(BadTimeout),
    OPCUA_STATUS(BadServiceUnsupported),
    OPCUA_STATUS(BadShutdown),
    OPCUA_STATUS(BadServerNotConnected),
    OPCUA_STATUS(BadServerHalted),
    OPCUA_STATUS(BadNothingToDo),
    OPCUA_STATUS(BadTooManyOperations),
    OPCUA_STATUS(BadDataTypeIdUnknown),
    OPCUA_STATUS(BadCertificateInvalid),
    OPCUA_STATUS(BadSecurityChecksFailed),
    OPCUA_STATUS(BadUserAccessDenied),
    OPCUA_STATUS(BadIdentityTokenInvalid),
    OPCUA_STATUS(BadIdentityTokenRejected),
    OPCUA_STATUS(BadSecureChannelIdInvalid),
    OPCUA_STATUS(BadInvalidTimestamp),
    OPCUA_STATUS(BadNonceInvalid),
    OPCUA_STATUS(BadSessionIdInvalid),
    OPCUA_STATUS(BadSessionClosed),
    OPCUA_STATUS(BadSessionNotActivated),
    OPCUA_STATUS(BadSubscriptionIdInvalid),
    OPCUA_STATUS(BadRequestHeaderInvalid),
    OPCUA_STATUS(BadTimestampsToReturnInvalid),
    OPCUA_STATUS(BadRequestCancelledByClient),
    OPCUA_STATUS(BadNoCommunication),
    OPCUA_STATUS(BadWaitingForInitialData),
    OPCUA_STATUS(BadNodeIdInvalid),
    OPCUA_STATUS(BadNodeIdUnknown),
    OPCUA_STATUS(BadAttributeIdInvalid),
    OPCUA_STATUS(BadIndexRangeInvalid),
    OPCUA_STATUS(BadIndexRangeNoData),
    OPCUA_STATUS(BadDataEncodingInvalid),
    OPCUA_STATUS(BadDataEncodingUnsupported),
    OPCUA_STATUS(BadNotReadable),
    OPCUA_STATUS(BadNotWritable),
    OPCUA_STATUS(BadOutOfRange),
    OPCUA_STATUS(BadNotSupported),
    OPCUA_STATUS(BadNotFound),
    OPCUA_STATUS(BadObjectDeleted),
    OPCUA_STATUS(BadNotImplemented),
    OPCUA_STATUS(BadMonitoringModeInvalid),
    OPCUA_STATUS(BadContinuationPointInvalid),
    OPCUA_STATUS(BadNoContinuationPoints),
    OPCUA_STATUS(BadReferenceTypeIdInvalid),
    OPCUA_STATUS(BadBrowseDirectionInvalid),
    OPCUA_STATUS(BadNodeNotInView),
    OPCUA_STATUS(BadServerUriInvalid),
    OPCUA_STATUS(BadServerNameMissing),
    OPCUA_STATUS(BadDiscoveryUrlMissing),
    OPCUA_STATUS(BadSempahoreFileMissing),
    OPCUA_STATUS(BadRequestTypeInvalid),
    OPCUA_STATUS(BadSecurityModeRejected),
    OPCUA_STATUS(BadSecurityPolicyRejected),
    OPCUA_STATUS(BadTooManySessions),
    OPCUA_STATUS(BadUserSignatureInvalid),
    OPCUA_STATUS(BadApplicationSignatureInvalid),
    OPCUA_STATUS(BadNoValidCertificates),
    OPCUA_STATUS(BadRequestCancelledByRequest),
    OPCUA_STATUS(BadParentNodeIdInvalid),
    OPCUA_STATUS(BadReferenceNotAllowed),
    OPCUA_STATUS(BadNodeIdRejected),
    OPCUA_STATUS(BadNodeIdExists),
    OPCUA_STATUS(BadNodeClassInvalid),
    OPCUA_STATUS(BadBrowseNameInvalid),
    OPCUA_STATUS(BadBrowseNameDuplicated),
    OPCUA_STATUS(BadNodeAttributesInvalid),
    OPCUA_STATUS(BadTypeDefinitionInvalid),
    OPCUA_STATUS(BadSourceNodeIdInvalid),
    OPCUA_STATUS(BadTargetNodeIdInvalid),
    OPCUA_STATUS(BadDuplicateReferenceNotAllowed),
    OPCUA_STATUS(BadInvalidSelfReference),
    OPCUA_STATUS(BadReferenceLocalOnly),
    OPCUA_STATUS(BadNoDeleteRights),
    OPCUA_STATUS(BadServerIndexInvalid),
    OPCUA_STATUS(BadViewIdUnknown),
    OPCUA_STATUS(BadTooManyMatches),
    OPCUA_STATUS(BadQueryTooComplex),
    OPCUA_STATUS(BadNoMatch),
    OPCUA_STATUS(BadMaxAgeInvalid),
    OPCUA_STATUS(BadHistoryOperationInvalid),
    OPCUA_STATUS(BadHistoryOperationUnsupported),
    OPCUA_STATUS(BadWriteNotSupported),
    OPCUA_STATUS(BadTypeMismatch),
    OPCUA_STATUS(BadMethodInvalid),
    OPCUA_STATUS(BadArgumentsMissing),
    OPCUA_STATUS(BadTooManySubscriptions),
    OPCUA_STATUS(BadTooManyPublishRequests),
    OPCUA_STATUS(BadNoSubscription),
    OPCUA_STATUS(BadSequenceNumberUnknown),
    OPCUA_STATUS(BadMessageNotAvailable),
    OPCUA_STATUS(BadInsufficientClientProfile),
    OPCUA_STATUS(BadTcpServerTooBusy),
    OPCUA_STATUS(BadTcpMessageTypeInvalid),
    OPCUA_STATUS(BadTcpSecureChannelUnknown),
    OPCUA_STATUS(BadTcpMessageTooLarge),
    OPCUA_STATUS(BadTcpNotEnoughResources),
    OPCUA_STATUS(BadTcpInternalError),
    OPCUA_STATUS(BadTcpEndpointUrlInvalid),
    OPCUA_STATUS(BadRequestInterrupted),
    OPCUA_STATUS(BadRequestTimeout),
    OPCUA_STATUS(BadSecureChannelClosed),
    OPCUA_STATUS(BadSecureChannelTokenUnknown),
    OPCUA_STATUS(BadSequenceNumberInvalid),
    OPCUA_STATUS(BadConfigurationError),
    OPCUA_STATUS(BadNotConnected),
    OPCUA_STATUS(BadDeviceFailure),
    OPCUA_STATUS(BadSensorFailure),
    OPCUA_STATUS(BadOutOfService),
    OPCUA_STATUS(BadDeadbandFilterInvalid),
    OPCUA_STATUS(BadRefreshInProgress),
    OPCUA_STATUS(BadConditionAlreadyDisabled),
    OPCUA_STATUS(BadInvalidArgument),
    OPCUA_STATUS(BadConnectionRejected),
    OPCUA_STATUS(BadDisconnect),
    OPCUA_STATUS(BadConnectionClosed),
    OPCUA_STATUS(BadInvalidState),
    OPCUA_STATUS(BadEndOfStream),
    OPCUA_STATUS(BadNoDataAvailable),
    OPCUA_STATUS(BadWaitingForResponse),
    OPCUA_STATUS(BadOperationAbandoned),
    OPCUA_STATUS(BadExpectedStreamToBlock),
    OPCUA_STATUS(BadWouldBlock),
    OPCUA_STATUS(BadSyntaxError),
    OPCUA_STATUS(BadMaxConnectionsReached),
    OPCUA_STATUS(BadProtocolVersionUnsupported),
    OPCUA_STATUS(BadUserAccessDeniedLocked),
    OPCUA_STATUS(UncertainNoCommunicationLastUsableValue),
    OPCUA_STATUS(UncertainLastUsableValue),
    OPCUA_STATUS(UncertainSubstituteValue),
    OPCUA_STATUS(UncertainInitialValue),
    OPCUA_STATUS(UncertainSensorNotAccurate),
    OPCUA_STATUS(UncertainEngineeringUnitsExceeded),
    OPCUA_STATUS(UncertainSubNormal),
    OPCUA_STATUS(GoodSubscriptionTransferred),
    OPCUA_STATUS(GoodCompletesAsynchronously),
    OPCUA_STATUS(GoodOverload),
    OPCUA_STATUS(GoodClamped),
};
#undef OPCUA_STATUS

// Indexed directly by the numeric VariantType, so the order must follow that enum: entry 11 is
// "Double" because DOUBLE is 11.
constexpr std::string_view variant_type_names[] = {
    "Null",          "Boolean",         "SByte",      "Byte",    "Int16",          "UInt16",     "Int32",
    "UInt32",        "Int64",           "UInt64",     "Float",   "Double",         "String",     "DateTime",
    "Guid",          "ByteString",      "XmlElement", "NodeId",  "ExpandedNodeId", "StatusCode", "QualifiedName",
    "LocalizedText", "ExtensionObject", "DataValue",  "Variant", "DiagnosticInfo"};

// Upper bound in characters, checked by both node id parsers before they scan or copy anything.
constexpr std::size_t max_node_id_text = 4096;

// Returns 0 to 15, or -1 for any other character, so callers can test for a negative result: 'b'
// gives 11 and '-' gives -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts decimal digits only: no sign, no spaces, no empty text. Leading zeros are allowed, so
// "007" gives 7. The caller picks the range through T.
template <class T>
bool parse_unsigned(std::string_view text, T& out) {
  // Twenty digits are enough for the largest 64-bit value, 18446744073709551615.
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // Digits alone do not prove that the value fits. For a 32-bit T, "4294967296" makes from_chars
  // report out of range, and the function returns false.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// Looks up the code without its info bits, then falls back to the severity, so there is a name for
// every possible value.
std::string_view status_name(StatusCode code) {
  // Drops the info bits: 0x80340001 becomes 0x80340000 and is found as BadNodeIdUnknown.
  const std::uint32_t key = code.value & 0xFFFF0000u;
  for (const auto& entry : status_names)
    if (entry.code == key) return entry.name;
  // Reached for codes without a row. Whatever is neither bad nor uncertain has both top bits clear
  // and is therefore good.
  if (code.is_bad()) return "Bad";
  if (code.is_uncertain()) return "Uncertain";
  return "Good";
}

// Prints the complete value, info bits included, although the name ignores them: 0x80340001 gives
// "BadNodeIdUnknown (0x80340001)".
std::string status_text(StatusCode code) {
  // Needs 11 bytes: "0x", eight digits and the terminator.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code.value));
  return std::string(status_name(code)) + " (" + hex + ")";
}

// The message is composed once for what(), while the code is stored beside it. An empty context
// adds no trailing ": ".
StatusError::StatusError(StatusCode code, const std::string& context)
    : Error(context.empty() ? status_text(code) : status_text(code) + ": " + context), _code(code) {}

// Reads the system clock, whose epoch is 1970, and moves it to the 1601 epoch. The time is cut to
// whole microseconds, so the ticks are a multiple of 10.
DateTime DateTime::now() {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return from_unix_microseconds(us);
}

// Prints the integer fields most significant digit first and data4 in array order, which is the
// order that parse reads back.
std::string Guid::to_string() const {
  // Holds the 36 characters and the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(data1),
                static_cast<unsigned>(data2), static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3],
                data4[4], data4[5], data4[6], data4[7]);
  return text;
}

// Checks the length and the four hyphens first, then collects 16 bytes from pairs of hex digits
// and assembles the fields. Braces or surrounding spaces change the length and give nullopt.
std::optional<Guid> Guid::parse(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Hyphens are skipped only where a pair would start; inside a pair hex_digit rejects them.
    if (text[i] == '-') {
      ++i;
      continue;
    }
    const int hi = hex_digit(text[i]);
    // The bound matters when a stray hyphen shifts the pairs in the last group and leaves the
    // final character without a partner.
    const int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0 || n >= bytes.size()) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // Two stray hyphens in place of a pair are skipped above and leave 15 bytes, which this count
  // catches.
  if (n != 16) return std::nullopt;
  Guid g;
  // The text has the most significant byte first, so "00112233" becomes data1 = 0x00112233 on any
  // host byte order.
  g.data1 =
      (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  // The last eight bytes are not an integer field and keep their text order.
  std::copy(bytes.begin() + 8, bytes.end(), g.data4.begin());
  return g;
}

// Fills 122 bits from two 64-bit draws and fixes the other six to mark a version 4 GUID. Each
// thread seeds and uses its own engine, so calls need no lock.
Guid Guid::random() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t a = engine();
  const std::uint64_t b = engine();
  Guid g;
  g.data1 = static_cast<std::uint32_t>(a >> 32);
  g.data2 = static_cast<std::uint16_t>(a >> 16);
  // The top four bits are the version: low bits 0xABCD become 0x4BCD. data1 and data2 take the
  // other bits of the same draw, so nothing is used twice.
  g.data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
  // The top two bits are the variant and must be binary 10: 0xFF becomes 0xBF. The fourth text
  // group therefore starts with 8, 9, a or b.
  g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g;
}

// ---------------------------------------------------------------------------------------------
// Base64 (standard alphabet, with padding)

namespace {
// The position of a character is its 6-bit value; base64_value computes the inverse and must agree
// with this order.
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for characters outside the alphabet, including '=', so the decoder has to deal with
// padding before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Packs three bytes into 24 bits and emits four 6-bit characters. The single byte 0x4D gives n =
// 0x4D0000, indexes 19 and 16, then two pads: "TQ==". Empty input gives empty text.
std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero here; the pads below tell the decoder that they were
    // absent.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += base64_alphabet[(n >> 18) & 63];
    out += base64_alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? base64_alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? base64_alphabet[n & 63] : '=';
  }
  return out;
}

// Reverses base64_encode a group of four at a time. Empty text is valid and gives an empty vector,
// not nullopt. Line breaks and spaces are not skipped: they are outside the alphabet and fail the
// decoding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // A pad counts only in the last two places of the last group. Anywhere else '=' reaches
      // base64_value, gets -1 and ends in nullopt.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // For "TQ==" the values 19, 16, 0, 0 give 0x4D0000; two pads mean that only the top byte,
    // 0x4D, is kept.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// NodeId

InvalidNodeIdText::InvalidNodeIdText(std::string_view text)
    : Error("Invalid node id text: '" + std::string(text.substr(0, 200)) + (text.size() > 200 ? "...'" : "'")) {}

// Only namespace 0 has null ids, so "ns=1;i=0" is not null. Within it, each identifier type has
// its own empty value.
bool NodeId::is_null() const {
  if (namespace_index != 0) return false;
  switch (type()) {
    case IdType::NUMERIC:
      return std::get<std::uint32_t>(identifier) == 0;
    case IdType::STRING:
      return std::get<std::string>(identifier).empty();
    case IdType::GUID:
      return std::get<Guid>(identifier) == Guid{};
    case IdType::OPAQUE:
      return std::get<ByteString>(identifier).empty();
  }
  // Not reached while identifier holds one of its four alternatives.
  return false;
}

// Lets callers compare with the constants in namespace id. The null id yields 0, not nullopt.
std::optional<std::uint32_t> NodeId::ns0_numeric() const {
  if (namespace_index != 0 || type() != IdType::NUMERIC) return std::nullopt;
  return std::get<std::uint32_t>(identifier);
}

// Leaves out the prefix for namespace 0. A string identifier is written without escaping, since
// parse takes everything after "s=" as the identifier, semicolons included.
std::string NodeId::to_string() const {
  std::string out;
  if (namespace_index != 0) out = "ns=" + std::to_string(namespace_index) + ";";
  switch (type()) {
    case IdType::NUMERIC:
      return out + "i=" + std::to_string(std::get<std::uint32_t>(identifier));
    case IdType::STRING:
      return out + "s=" + std::get<std::string>(identifier);
    case IdType::GUID:
      return out + "g=" + std::get<Guid>(identifier).to_string();
    case IdType::OPAQUE:
      return out + "b=" + base64_encode(std::get<ByteString>(identifier).data);
  }
  return out;
}

// Strips an optional "ns=" prefix, then chooses the identifier type by its letter. For "ns=2;s=PV"
// the semicolon is at 4, the index is "2", and the rest "s=PV" gives kind 's' and body "PV".
NodeId NodeId::parse(std::string_view text) {
  if (text.size() > max_node_id_text) throw InvalidNodeIdText(text);
  // Only this view is shortened; text stays whole for the error messages.
  std::string_view rest = text;
  std::uint16_t ns = 0;
  if (rest.starts_with("ns=")) {
    const auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) throw InvalidNodeIdText(text);
    std::uint32_t value = 0;
    // Parsing into 32 bits lets 65536 be read and then refused, instead of being cut to 0 by the
    // cast below.
    if (!parse_unsigned(rest.substr(3, semicolon - 3), value) || value > 0xFFFF) throw InvalidNodeIdText(text);
    ns = static_cast<std::uint16_t>(value);
    rest.remove_prefix(semicolon + 1);
  }
  // The size test must come first, because rest[1] is read right after it. "i=" passes here, and
  // its empty body fails in the case below.
  if (rest.size() < 2 || rest[1] != '=') throw InvalidNodeIdText(text);
  const char kind = rest[0];
  const std::string_view body = rest.substr(2);
  switch (kind) {
    case 'i': {
      std::uint32_t value = 0;
      if (!parse_unsigned(body, value)) throw InvalidNodeIdText(text);
      return NodeId(ns, value);
    }
    case 's':
      if (body.empty()) throw InvalidNodeIdText(text);
      return NodeId(ns, std::string(body));
    case 'g': {
      const auto guid = Guid::parse(body);
      if (!guid) throw InvalidNodeIdText(text);
      return NodeId(ns, *guid);
    }
    case 'b': {
      auto bytes = base64_decode(body);
      // Valid Base64 of nothing is still refused, in line with the empty string identifier above.
      if (!bytes || bytes->empty()) throw InvalidNodeIdText(text);
      return NodeId(ns, ByteString(std::move(*bytes)));
    }
    default:
      throw InvalidNodeIdText(text);
  }
}

// A namespace URI takes the place of the namespace index: the index is cleared in a copy so that
// no "ns=" appears after "nsu=".
std::string ExpandedNodeId::to_string() const {
  std::string out;
  if (server_index != 0) out += "svr=" + std::to_string(server_index) + ";";
  if (!namespace_uri.empty()) {
    NodeId local = node_id;
    local.namespace_index = 0;
    return out + "nsu=" + namespace_uri + ";" + local.to_string();
  }
  return out + node_id.to_string();
}

// Reads the prefixes in the fixed order "svr=", "nsu=" and leaves the rest to NodeId::parse.
// "svr=1;nsu=urn:x;s=PV" gives server 1, URI "urn:x" and string id "PV".
ExpandedNodeId ExpandedNodeId::parse(std::string_view text) {
  if (text.size() > max_node_id_text) throw InvalidNodeIdText(text);
  std::string_view rest = text;
  ExpandedNodeId out;
  if (rest.starts_with("svr=")) {
    const auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos || !parse_unsigned(rest.substr(4, semicolon - 4), out.server_index))
      throw InvalidNodeIdText(text);
    rest.remove_prefix(semicolon + 1);
  }
  if (rest.starts_with("nsu=")) {
    const auto semicolon = rest.find(';');
    // A semicolon at 4 directly follows "nsu=", which means an empty URI. That is refused because
    // an empty namespace_uri stands for no URI.
    if (semicolon == std::string_view::npos || semicolon == 4) throw InvalidNodeIdText(text);
    out.namespace_uri = std::string(rest.substr(4, semicolon - 4));
    rest.remove_prefix(semicolon + 1);
    // The namespace may be given by URI or by index, not by both.
    if (rest.starts_with("ns=")) throw InvalidNodeIdText(text);
  }
  try {
    out.node_id = NodeId::parse(rest);
  } catch (const InvalidNodeIdText&) {
    // Thrown again so that the message quotes the full input and not just the part after the
    // prefixes.
    throw InvalidNodeIdText(text);
  }
  return out;
}

// Gives "2:PV" for namespace 2 and plain "PV" for namespace 0.
std::string QualifiedName::to_string() const {
  return namespace_index == 0 ? name : std::to_string(namespace_index) + ":" + name;
}

// ---------------------------------------------------------------------------------------------
// Variant

std::string_view variant_type_name(VariantType type) {
  // The number may come from a cast, so it is checked against the table before use.
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(variant_type_names) ? variant_type_names[index] : "Unknown";
}

// The type is taken from the stored value and so cannot disagree with it. A monostate gives a null
// Variant.
Variant Variant::make_scalar(VariantValue value) {
  Variant v;
  v.scalar = std::move(value);
  v.type = static_cast<VariantType>(v.scalar.index());
  return v;
}

// Checks the elements before it builds anything and throws Error at the first mismatch. An empty
// list passes for any element type, which is why the type is a parameter. The dimensions are
// stored as given, without comparing their product with the element count.
Variant Variant::make_array(VariantType element_type, std::vector<VariantValue> elements,
                            std::vector<std::int32_t> dimensions) {
  for (const auto& e : elements)
    if (e.index() != static_cast<std::size_t>(element_type))
      throw Error("Variant array element of type " +
                  std::string(variant_type_name(static_cast<VariantType>(e.index()))) + " in an array of " +
                  std::string(variant_type_name(element_type)));
  Variant v;
  v.type = element_type;
  v.is_array = true;
  v.array = std::move(elements);
  v.dimensions = std::move(dimensions);
  return v;
}

namespace {

// Picks the format at compile time from the alternative held. The order of the branches matters:
// bool is also an integral type and has to be handled before the integers, or it would print as 1
// or 0.
std::string value_text(const VariantValue& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "True" : "False";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          char buffer[64];
          // Gives the shortest text that reads back as the same value, independent of the locale:
          // 12.5 prints as "12.5".
          const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x);
          return error == std::errc{} ? std::string(buffer, end) : "?";
        } else if constexpr (std::is_integral_v<T>) {
          // The 8-bit types are promoted to int here, so they print as numbers and not as
          // characters.
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "'" + x + "'";
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return "DateTime(" + std::to_string(x.ticks) + ")";
        } else if constexpr (std::is_same_v<T, Guid>) {
          return x.to_string();
        } else if constexpr (std::is_same_v<T, ByteString>) {
          return "b'" + base64_encode(x.data) + "'";
        } else if constexpr (std::is_same_v<T, XmlElement>) {
          return x.text;
        } else if constexpr (std::is_same_v<T, NodeId> || std::is_same_v<T, ExpandedNodeId> ||
                             std::is_same_v<T, QualifiedName>) {
          return x.to_string();
        } else if constexpr (std::is_same_v<T, StatusCode>) {
          return status_text(x);
        } else if constexpr (std::is_same_v<T, LocalizedText>) {
          return x.text;
        } else if constexpr (std::is_same_v<T, ExtensionObject>) {
          return "ExtensionObject(" + x.type_id.to_string() + ")";
        } else if constexpr (std::is_same_v<T, Boxed<Variant>>) {
          // Recurses through Variant::to_string, so a nested array is bracketed and shortened in
          // the same way.
          return x->to_string();
        } else if constexpr (std::is_same_v<T, Boxed<DataValue>>) {
          // Shows the value only; status and timestamps are left out. An absent value and a null
          // Variant both read as "None".
          return "DataValue(" + (x->value ? x->value->to_string() : std::string("None")) + ")";
        } else {
          // Takes Boxed<DiagnosticInfo>, the one alternative not tested above. A new alternative
          // without its own branch would also print this.
          return "DiagnosticInfo";
        }
      },
      value);
}

}  // namespace

// Prints at most 16 elements, which keeps log lines short, and does not show the dimensions.
std::string Variant::to_string() const {
  if (!is_array) return value_text(scalar);
  std::string out = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ", ";
    // Runs after the separator is added, so an array of 17 ends in ", ...]" while one of exactly
    // 16 is printed in full.
    if (i == 16) {
      out += "...";
      break;
    }
    out += value_text(array[i]);
  }
  return out + "]";
}

}  // namespace opcua
