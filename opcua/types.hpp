/*
 * Defines the value types that the rest of the OPC UA stack passes around, with their text forms
 * and the errors thrown for bad ones. Most are plain structs with defaulted comparison, and they
 * nest: node ids hold GUIDs and byte strings, and a Variant holds one element or an array of them.
 * Several numbers are tied to the order of alternatives in a std::variant, so IdType and
 * VariantType must change together with those lists. Types that contain themselves go through
 * Boxed, which keeps value semantics on the heap. Vector and string members own their data, so a
 * copy is independent of its source.
 */
#pragma once
// The OPC UA built-in types: status codes, node ids, the structured built-ins, Variant and DataValue.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace opcua {

// ---------------------------------------------------------------------------------------------
// Status codes

namespace status {
// The top two bits give the severity: 00 good, 01 uncertain, 10 bad. The upper 16 bits identify
// the code, and the constants leave the low 16 clear, which status_name relies on when it masks a
// code before the search.
inline constexpr std::uint32_t Good = 0x00000000;
inline constexpr std::uint32_t Uncertain = 0x40000000;
inline constexpr std::uint32_t Bad = 0x80000000;
inline constexpr std::uint32_t BadUnexpectedError = 0x80010000;
inline constexpr std::uint32_t BadInternalError = 0x80020000;
inline constexpr std::uint32_t BadOutOfMemory = 0x80030000;
inline constexpr std::uint32_t BadResourceUnavailable = 0x80040000;
inline constexpr std::uint32_t BadCommunicationError = 0x80050000;
inline constexpr std::uint32_t BadEncodingError = 0x80060000;
inline constexpr std::uint32_t BadDecodingError = 0x80070000;
inline constexpr std::uint32_t BadEncodingLimitsExceeded = 0x80080000;
inline constexpr std::uint32_t BadRequestTooLarge = 0x80B80000;
inline constexpr std::uint32_t BadResponseTooLarge = 0x80B90000;
inline constexpr std::uint32_t BadUnknownResponse = 0x80090000;
inline constexpr std::uint32_t BadTimeout = 0x800A0000;
inline constexpr std::uint32_t BadServiceUnsupported = 0x800B0000;
inline constexpr std::uint32_t BadShutdown = 0x800C0000;
inline constexpr std::uint32_t BadServerNotConnected = 0x800D0000;
inline constexpr std::uint32_t BadServerHalted = 0x800E0000;
inline constexpr std::uint32_t BadNothingToDo = 0x800F0000;
inline constexpr std::uint32_t BadTooManyOperations = 0x80100000;
inline constexpr std::uint32_t BadDataTypeIdUnknown = 0x80110000;
inline constexpr std::uint32_t BadCertificateInvalid = 0x80120000;
inline constexpr std::uint32_t BadSecurityChecksFailed = 0x80130000;
inline constexpr std::uint32_t BadUserAccessDenied = 0x801F0000;
inline constexpr std::uint32_t BadIdentityTokenInvalid = 0x80200000;
inline constexpr std::uint32_t BadIdentityTokenRejected = 0x80210000;
inline constexpr std::uint32_t BadSecureChannelIdInvalid = 0x80220000;
inline constexpr std::uint32_t BadInvalidTimestamp = 0x80230000;
inline constexpr std::uint32_t BadNonceInvalid = 0x80240000;
inline constexpr std::uint32_t BadSessionIdInvalid = 0x80250000;
inline constexpr std::uint32_t BadSessionClosed = 0x80260000;
inline constexpr std::uint32_t BadSessionNotActivated = 0x80270000;
inline constexpr std::uint32_t BadSubscriptionIdInvalid = 0x80280000;
inline constexpr std::uint32_t BadRequestHeaderInvalid = 0x802A0000;
inline constexpr std::uint32_t BadTimestampsToReturnInvalid = 0x802B0000;
inline constexpr std::uint32_t BadRequestCancelledByClient = 0x802C0000;
inline constexpr std::uint32_t BadNoCommunication = 0x80310000;
inline constexpr std::uint32_t BadWaitingForInitialData = 0x80320000;
inline constexpr std::uint32_t BadNodeIdInvalid = 0x80330000;
inline constexpr std::uint32_t BadNodeIdUnknown = 0x80340000;
inline constexpr std::uint32_t BadAttributeIdInvalid = 0x80350000;
inline constexpr std::uint32_t BadIndexRangeInvalid = 0x80360000;
inline constexpr std::uint32_t BadIndexRangeNoData = 0x80370000;
inline constexpr std::uint32_t BadDataEncodingInvalid = 0x80380000;
inline constexpr std::uint32_t BadDataEncodingUnsupported = 0x80390000;
inline constexpr std::uint32_t BadNotReadable = 0x803A0000;
inline constexpr std::uint32_t BadNotWritable = 0x803B0000;
inline constexpr std::uint32_t BadOutOfRange = 0x803C0000;
inline constexpr std::uint32_t BadNotSupported = 0x803D0000;
inline constexpr std::uint32_t BadNotFound = 0x803E0000;
inline constexpr std::uint32_t BadObjectDeleted = 0x803F0000;
inline constexpr std::uint32_t BadNotImplemented = 0x80400000;
inline constexpr std::uint32_t BadMonitoringModeInvalid = 0x80410000;
inline constexpr std::uint32_t BadContinuationPointInvalid = 0x804A0000;
inline constexpr std::uint32_t BadNoContinuationPoints = 0x804B0000;
inline constexpr std::uint32_t BadReferenceTypeIdInvalid = 0x804C0000;
inline constexpr std::uint32_t BadBrowseDirectionInvalid = 0x804D0000;
inline constexpr std::uint32_t BadNodeNotInView = 0x804E0000;
inline constexpr std::uint32_t BadServerUriInvalid = 0x804F0000;
inline constexpr std::uint32_t BadServerNameMissing = 0x80500000;
inline constexpr std::uint32_t BadDiscoveryUrlMissing = 0x80510000;
// The spelling is visible at run time: status_name returns the identifier as written, so renaming
// the constant changes the printed text.
inline constexpr std::uint32_t BadSempahoreFileMissing = 0x80520000;
inline constexpr std::uint32_t BadRequestTypeInvalid = 0x80530000;
inline constexpr std::uint32_t BadSecurityModeRejected = 0x80540000;
inline constexpr std::uint32_t BadSecurityPolicyRejected = 0x80550000;
inline constexpr std::uint32_t BadTooManySessions = 0x80560000;
inline constexpr std::uint32_t BadUserSignatureInvalid = 0x80570000;
inline constexpr std::uint32_t BadApplicationSignatureInvalid = 0x80580000;
inline constexpr std::uint32_t BadNoValidCertificates = 0x80590000;
inline constexpr std::uint32_t BadRequestCancelledByRequest = 0x805A0000;
inline constexpr std::uint32_t BadParentNodeIdInvalid = 0x805B0000;
inline constexpr std::uint32_t BadReferenceNotAllowed = 0x805C0000;
inline constexpr std::uint32_t BadNodeIdRejected = 0x805D0000;
inline constexpr std::uint32_t BadNodeIdExists = 0x805E0000;
inline constexpr std::uint32_t BadNodeClassInvalid = 0x805F0000;
inline constexpr std::uint32_t BadBrowseNameInvalid = 0x80600000;
inline constexpr std::uint32_t BadBrowseNameDuplicated = 0x80610000;
inline constexpr std::uint32_t BadNodeAttributesInvalid = 0x80620000;
inline constexpr std::uint32_t BadTypeDefinitionInvalid = 0x80630000;
inline constexpr std::uint32_t BadSourceNodeIdInvalid = 0x80640000;
inline constexpr std::uint32_t BadTargetNodeIdInvalid = 0x80650000;
inline constexpr std::uint32_t BadDuplicateReferenceNotAllowed = 0x80660000;
inline constexpr std::uint32_t BadInvalidSelfReference = 0x80670000;
inline constexpr std::uint32_t BadReferenceLocalOnly = 0x80680000;
inline constexpr std::uint32_t BadNoDeleteRights = 0x80690000;
inline constexpr std::uint32_t BadServerIndexInvalid = 0x806A0000;
inline constexpr std::uint32_t BadViewIdUnknown = 0x806B0000;
inline constexpr std::uint32_t BadTooManyMatches = 0x806D0000;
inline constexpr std::uint32_t BadQueryTooComplex = 0x806E0000;
inline constexpr std::uint32_t BadNoMatch = 0x806F0000;
inline constexpr std::uint32_t BadMaxAgeInvalid = 0x80700000;
inline constexpr std::uint32_t BadHistoryOperationInvalid = 0x80710000;
inline constexpr std::uint32_t BadHistoryOperationUnsupported = 0x80720000;
inline constexpr std::uint32_t BadWriteNotSupported = 0x80730000;
inline constexpr std::uint32_t BadTypeMismatch = 0x80740000;
inline constexpr std::uint32_t BadMethodInvalid = 0x80750000;
inline constexpr std::uint32_t BadArgumentsMissing = 0x80760000;
inline constexpr std::uint32_t BadTooManySubscriptions = 0x80770000;
inline constexpr std::uint32_t BadTooManyPublishRequests = 0x80780000;
inline constexpr std::uint32_t BadNoSubscription = 0x80790000;
inline constexpr std::uint32_t BadSequenceNumberUnknown = 0x807A0000;
inline constexpr std::uint32_t BadMessageNotAvailable = 0x807B0000;
inline constexpr std::uint32_t BadInsufficientClientProfile = 0x807C0000;
inline constexpr std::uint32_t BadTcpServerTooBusy = 0x807D0000;
inline constexpr std::uint32_t BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr std::uint32_t BadTcpSecureChannelUnknown = 0x807F0000;
inline constexpr std::uint32_t BadTcpMessageTooLarge = 0x80800000;
inline constexpr std::uint32_t BadTcpNotEnoughResources = 0x80810000;
inline constexpr std::uint32_t BadTcpInternalError = 0x80820000;
inline constexpr std::uint32_t BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr std::uint32_t BadRequestInterrupted = 0x80840000;
inline constexpr std::uint32_t BadRequestTimeout = 0x80850000;
inline constexpr std::uint32_t BadSecureChannelClosed = 0x80860000;
inline constexpr std::uint32_t BadSecureChannelTokenUnknown = 0x80870000;
inline constexpr std::uint32_t BadSequenceNumberInvalid = 0x80880000;
inline constexpr std::uint32_t BadConfigurationError = 0x80890000;
inline constexpr std::uint32_t BadNotConnected = 0x808A0000;
inline constexpr std::uint32_t BadDeviceFailure = 0x808B0000;
inline constexpr std::uint32_t BadSensorFailure = 0x808C0000;
inline constexpr std::uint32_t BadOutOfService = 0x808D0000;
inline constexpr std::uint32_t BadDeadbandFilterInvalid = 0x808E0000;
inline constexpr std::uint32_t BadRefreshInProgress = 0x80970000;
inline constexpr std::uint32_t BadConditionAlreadyDisabled = 0x80980000;
inline constexpr std::uint32_t BadInvalidArgument = 0x80AB0000;
inline constexpr std::uint32_t BadConnectionRejected = 0x80AC0000;
inline constexpr std::uint32_t BadDisconnect = 0x80AD0000;
inline constexpr std::uint32_t BadConnectionClosed = 0x80AE0000;
inline constexpr std::uint32_t BadInvalidState = 0x80AF0000;
inline constexpr std::uint32_t BadEndOfStream = 0x80B00000;
inline constexpr std::uint32_t BadNoDataAvailable = 0x80B10000;
inline constexpr std::uint32_t BadWaitingForResponse = 0x80B20000;
inline constexpr std::uint32_t BadOperationAbandoned = 0x80B30000;
inline constexpr std::uint32_t BadExpectedStreamToBlock = 0x80B40000;
inline constexpr std::uint32_t BadWouldBlock = 0x80B50000;
inline constexpr std::uint32_t BadSyntaxError = 0x80B60000;
inline constexpr std::uint32_t BadMaxConnectionsReached = 0x80B70000;
inline constexpr std::uint32_t BadProtocolVersionUnsupported = 0x80BE0000;
inline constexpr std::uint32_t BadUserAccessDeniedLocked = 0x80E50000;
// From here the codes start with 0x40, so is_uncertain holds for them and is_bad does not.
inline constexpr std::uint32_t UncertainNoCommunicationLastUsableValue = 0x408F0000;
inline constexpr std::uint32_t UncertainLastUsableValue = 0x40900000;
inline constexpr std::uint32_t UncertainSubstituteValue = 0x40910000;
inline constexpr std::uint32_t UncertainInitialValue = 0x40920000;
inline constexpr std::uint32_t UncertainSensorNotAccurate = 0x40930000;
inline constexpr std::uint32_t UncertainEngineeringUnitsExceeded = 0x40940000;
inline constexpr std::uint32_t UncertainSubNormal = 0x40950000;
// A good code need not be zero. Test success with is_good, because comparing with Good would miss
// 0x002D0000.
inline constexpr std::uint32_t GoodSubscriptionTransferred = 0x002D0000;
inline constexpr std::uint32_t GoodCompletesAsynchronously = 0x002E0000;
inline constexpr std::uint32_t GoodOverload = 0x002F0000;
inline constexpr std::uint32_t GoodClamped = 0x30000000;
}  // namespace status

// A status code with its severity tests.
struct StatusCode {
  // A default-constructed code means success.
  std::uint32_t value = status::Good;

  constexpr StatusCode() = default;
  // The implicit conversion lets a constant such as status::BadTimeout be passed wherever a
  // StatusCode is expected.
  constexpr StatusCode(std::uint32_t code) : value(code) {}  // NOLINT: codes are plain numbers
  // Masks the two severity bits, so info bits and the code number have no influence: 0x002D0000 is
  // good.
  constexpr bool is_good() const { return (value & 0xC0000000u) == 0; }
  constexpr bool is_uncertain() const { return (value & 0xC0000000u) == 0x40000000u; }
  // Looks at the top bit alone, so the unassigned severity 11 counts as bad too. With that,
  // exactly one of the three tests holds for any value.
  constexpr bool is_bad() const { return (value & 0x80000000u) != 0; }
  // Compares all 32 bits. 0x80340001 and 0x80340000 have the same name but are not equal.
  friend constexpr bool operator==(StatusCode, StatusCode) = default;
};

// The symbolic name of a status code ("BadNodeIdUnknown"); the severity's name ("Good", "Uncertain",
// "Bad") for a code that is not in the table. The low 16 bits (info bits) are ignored.
std::string_view status_name(StatusCode code);

// "BadNodeIdUnknown (0x80340000)".
std::string status_text(StatusCode code);

// Every failure that the stack reports derives from Error.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure named by an OPC UA status code: "<Name> (0x%08X)", optionally followed by ": context".
class StatusError : public Error {
 public:
  // Builds the what() text through status_text; the code itself remains available from code().
  explicit StatusError(StatusCode code, const std::string& context = {});
  StatusCode code() const { return _code; }

 private:
  // Kept apart from the message so that a handler can act on the code without parsing text.
  StatusCode _code;
};

// Bytes from a peer that do not decode (BadDecodingError) or exceed a decoding limit.
class DecodingError : public StatusError {
 public:
  // The code can be replaced, for instance by BadEncodingLimitsExceeded when a limit is the
  // reason. Handlers for StatusError or Error catch this type as well.
  explicit DecodingError(const std::string& context, StatusCode code = status::BadDecodingError)
      : StatusError(code, context) {}
};

// ---------------------------------------------------------------------------------------------
// Scalar built-ins

// 100-nanosecond ticks since 1601-01-01 UTC.
struct DateTime {
  // Signed, so times before 1601 are negative. The default 0 is the 1601 epoch itself, not 1970.
  std::int64_t ticks = 0;

  // The current system time, in steps of a microsecond.
  static DateTime now();
  // The ticks between 1601-01-01 and 1970-01-01.
  static constexpr std::int64_t unix_epoch_ticks = 116444736000000000LL;
  // One microsecond is ten ticks: one second, 1000000, adds 10000000 ticks to the 1970 offset.
  // Negative input gives times before 1970.
  static constexpr DateTime from_unix_microseconds(std::int64_t us) { return DateTime{unix_epoch_ticks + us * 10}; }
  // Orders by ticks, which is chronological order.
  friend constexpr auto operator<=>(DateTime, DateTime) = default;
};

// Holds three integers and eight bytes instead of 16 raw bytes, so the numeric fields do not
// depend on the host's byte order. The default has all fields zero, which NodeId::is_null treats
// as null.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  // The fourth text group is the first two bytes, and the last group is the other six.
  std::array<std::uint8_t, 8> data4{};

  // Lower case 8-4-4-4-12 text.
  std::string to_string() const;
  // Accepts either letter case; nullopt when the text is not a GUID.
  static std::optional<Guid> parse(std::string_view text);
  // A random version 4 GUID; to_string shows '4' as the first digit of its third group.
  static Guid random();
  // Compares data1, data2, data3 and then the bytes of data4, which matches the order of the lower
  // case text.
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

// A byte string. An empty one is encoded as null.
struct ByteString {
  // Owned bytes of any value; zero bytes are ordinary content.
  std::vector<std::uint8_t> data;

  ByteString() = default;
  // Explicit, so a vector does not turn into a ByteString unnoticed. Callers that pass an rvalue
  // avoid a copy.
  explicit ByteString(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}
  // Copies the characters as they are, with no decoding: "AB" gives the bytes 0x41 and 0x42.
  static ByteString from_text(std::string_view text) { return ByteString({text.begin(), text.end()}); }
  bool empty() const { return data.empty(); }
  std::size_t size() const { return data.size(); }
  // Orders byte by byte, and a prefix sorts before the longer string.
  friend auto operator<=>(const ByteString&, const ByteString&) = default;
};

// A type of its own, so that VariantValue can tell XML text from an ordinary string. The text is
// stored without being checked for well-formed XML.
struct XmlElement {
  std::string text;
  friend auto operator<=>(const XmlElement&, const XmlElement&) = default;
};

// Output length is a multiple of four, filled up with '='.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// Gives nullopt for a length that is not a multiple of four, a character outside the alphabet or
// misplaced padding. Empty text decodes to an empty vector.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// ---------------------------------------------------------------------------------------------
// NodeId and ExpandedNodeId

enum class IdType : std::uint8_t { NUMERIC = 0, STRING = 1, GUID = 2, OPAQUE = 3 };

// Derives from Error directly and so carries no status code; a handler for StatusError does not
// catch it.
class InvalidNodeIdText : public Error {
 public:
  // Quotes at most the first 200 characters of the text and marks a cut with "...", so oversized
  // input does not fill the message.
  explicit InvalidNodeIdText(std::string_view text);
};

// A namespace index with an identifier of one of four types. The type belongs to the identity:
// "i=5" and "s=5" are different ids.
struct NodeId {
  std::uint16_t namespace_index = 0;
  // The order of the alternatives must match IdType, because type() casts the index. The initial
  // value is numeric 0, which makes a default NodeId the null id.
  std::variant<std::uint32_t, std::string, Guid, ByteString> identifier{std::uint32_t{0}};

  NodeId() = default;
  NodeId(std::uint16_t ns, std::uint32_t id) : namespace_index(ns), identifier(id) {}
  NodeId(std::uint16_t ns, std::string id) : namespace_index(ns), identifier(std::move(id)) {}
  // Copies the text into a std::string, so id must not be null and need not outlive the call.
  NodeId(std::uint16_t ns, const char* id) : namespace_index(ns), identifier(std::string(id)) {}
  NodeId(std::uint16_t ns, Guid id) : namespace_index(ns), identifier(id) {}
  NodeId(std::uint16_t ns, ByteString id) : namespace_index(ns), identifier(std::move(id)) {}
  // A numeric id in namespace 0.
  static NodeId numeric(std::uint32_t id) { return NodeId(0, id); }

  // Turns the index of the held alternative into the enum: a Guid is alternative 2, which is
  // IdType::GUID.
  IdType type() const { return static_cast<IdType>(identifier.index()); }
  // The null node id: ns=0;i=0 (or an empty string, GUID or opaque identifier in namespace 0).
  bool is_null() const;
  // The numeric identifier in namespace 0, if that is what this is.
  std::optional<std::uint32_t> ns0_numeric() const;

  // Standard notation: "i=85", "ns=2;s=PV", "ns=1;g=<lower case guid>", "ns=1;b=<base64>".
  std::string to_string() const;
  // Parses the standard notation (no trimming, at most 4096 characters); throws InvalidNodeIdText.
  static NodeId parse(std::string_view text);

  // Compares the namespace first, then the identifier type, then the value, so within a namespace
  // every numeric id sorts before every string id. This allows use as a key in ordered containers.
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

// A node id that may also name its namespace by URI and the server it belongs to.
struct ExpandedNodeId {
  // When namespace_uri is set, to_string leaves out the namespace index held here, and parse
  // leaves that index at 0.
  NodeId node_id;
  std::string namespace_uri;  // empty: none
  // 0 adds no "svr=" prefix to the text and counts as local.
  std::uint32_t server_index = 0;

  ExpandedNodeId() = default;
  // Implicit, so a function that takes an ExpandedNodeId can be called with a plain NodeId; the
  // result is local.
  ExpandedNodeId(NodeId id) : node_id(std::move(id)) {}  // NOLINT: a local node id is an expanded one
  ExpandedNodeId(NodeId id, std::string uri, std::uint32_t server)
      : node_id(std::move(id)), namespace_uri(std::move(uri)), server_index(server) {}
  // Depends on the URI and the server index alone. A null node_id can still be local.
  bool is_local() const { return namespace_uri.empty() && server_index == 0; }
  // "svr=<index>;" and "nsu=<uri>;" (the URI up to the next ';') before a node id's text, or
  // the text of a node id alone.
  std::string to_string() const;
  // Parses that text; throws InvalidNodeIdText.
  static ExpandedNodeId parse(std::string_view text);
  // Compares node_id, then the URI, then the server index. The same node written once by index and
  // once by URI is not equal, since nothing here resolves a URI.
  friend auto operator<=>(const ExpandedNodeId&, const ExpandedNodeId&) = default;
};

// ---------------------------------------------------------------------------------------------
// Structured built-ins

struct QualifiedName {
  // Compared before the name, so {1, "Z"} sorts before {2, "A"}.
  std::uint16_t namespace_index = 0;
  std::string name;
  std::string to_string() const;
  friend auto operator<=>(const QualifiedName&, const QualifiedName&) = default;
};

struct LocalizedText {
  // Takes part in comparison: equal texts in different locales are different values. The printed
  // form of a Variant shows the text without it.
  std::string locale;
  std::string text;
  friend auto operator<=>(const LocalizedText&, const LocalizedText&) = default;
};

// A structure carried as its encoding id and its body. The stack decodes the bodies it knows on
// demand (messages.hpp); every other body stays as opaque bytes.
struct ExtensionObject {
  // NONE means that no body is present; the other two tell how the bytes in body are encoded.
  enum class Encoding : std::uint8_t { NONE = 0, BINARY = 1, XML = 2 };
  // Names the encoding of the body. Variant::to_string prints this id and never the body.
  NodeId type_id;
  // Must be set along with body, because a default object says that it has none.
  Encoding encoding = Encoding::NONE;
  ByteString body;

  // Both parts must be empty: an object with a type id and no body is not null. The body itself is
  // not examined.
  bool is_null() const { return encoding == Encoding::NONE && type_id.is_null(); }
  friend auto operator<=>(const ExtensionObject&, const ExtensionObject&) = default;
};

// A heap box with value semantics, for the built-ins that contain themselves.
template <class T>
class Boxed {
 public:
  // Allocates a default T at once, so a box can be dereferenced without a test.
  Boxed() : _p(std::make_unique<T>()) {}
  Boxed(T value) : _p(std::make_unique<T>(std::move(value))) {}  // NOLINT: boxing is transparent
  // Copies the content, so changing one box leaves the other alone.
  Boxed(const Boxed& other) : _p(std::make_unique<T>(*other._p)) {}
  // Takes over the pointer without allocating. The source is left without a value and must not be
  // dereferenced, copied or compared until it is assigned to again.
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    // The new value is built before the old one is released, so the box is unchanged if the copy
    // throws. The test spares a self-assignment the needless copy.
    if (this != &other) _p = std::make_unique<T>(*other._p);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T& operator*() { return *_p; }
  // Constness reaches the content: a const box gives a const T, which unique_ptr alone would not
  // ensure.
  const T& operator*() const { return *_p; }
  T* operator->() { return _p.get(); }
  const T* operator->() const { return _p.get(); }
  // Compares the contents, not the addresses. No ordering is offered, so VariantValue and the
  // types built on it have equality but no less-than.
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a._p == *b._p; }

 private:
  std::unique_ptr<T> _p;  // never null (a moved-from box is only assigned to or destroyed)
};

// Each field is optional, so an absent one stays distinct from a zero or an empty string.
struct DiagnosticInfo {
  // By the OPC UA standard this and the next three integers are indexes into a string table sent
  // with the response, not the texts themselves.
  std::optional<std::int32_t> symbolic_id;
  std::optional<std::int32_t> namespace_uri;
  std::optional<std::int32_t> localized_text;
  std::optional<std::int32_t> locale;
  std::optional<std::string> additional_info;
  std::optional<StatusCode> inner_status_code;
  // The box is needed because a struct cannot contain itself by value. The optional ends the
  // chain: a default Boxed creates a default DiagnosticInfo, which would otherwise create another
  // one without end.
  std::optional<Boxed<DiagnosticInfo>> inner_diagnostic_info;
  bool operator==(const DiagnosticInfo&) const = default;
};

// Declared early because VariantValue names Boxed<DataValue> and Boxed<Variant> before either
// struct is complete. The box holds just a pointer, so its size is already known.
struct DataValue;
struct Variant;

// ---------------------------------------------------------------------------------------------
// Variant

// The built-in type ids; Null is 0.
enum class VariantType : std::uint8_t {
  // These numbers are also the indexes of the alternatives in VariantValue and of the names in
  // variant_type_names. A change to one of the three lists must be made in all of them, or casts
  // between them give the wrong type.
  NULL_TYPE = 0,
  BOOLEAN = 1,
  SBYTE = 2,
  BYTE = 3,
  INT16 = 4,
  UINT16 = 5,
  INT32 = 6,
  UINT32 = 7,
  INT64 = 8,
  UINT64 = 9,
  FLOAT = 10,
  DOUBLE = 11,
  STRING = 12,
  DATE_TIME = 13,
  GUID = 14,
  BYTE_STRING = 15,
  XML_ELEMENT = 16,
  NODE_ID = 17,
  EXPANDED_NODE_ID = 18,
  STATUS_CODE = 19,
  QUALIFIED_NAME = 20,
  LOCALIZED_TEXT = 21,
  EXTENSION_OBJECT = 22,
  DATA_VALUE = 23,
  VARIANT = 24,
  DIAGNOSTIC_INFO = 25,
};

// "Double", "Int16", ... ("Null" for 0, "Unknown" beyond 25).
std::string_view variant_type_name(VariantType type);

// One element of a Variant; its index is the built-in type id.
using VariantValue =
    std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                 std::uint32_t, std::int64_t, std::uint64_t, float, double, std::string, DateTime, Guid, ByteString,
                 XmlElement, NodeId, ExpandedNodeId, StatusCode, QualifiedName, LocalizedText, ExtensionObject,
                 Boxed<DataValue>, Boxed<Variant>, Boxed<DiagnosticInfo>>;

// Either a scalar, an array or null, as told by type and is_array. The members are public, so code
// that sets them directly must keep type in step with the stored value; the constructors and the
// two make functions do that.
struct Variant {
  VariantType type = VariantType::NULL_TYPE;
  // A scalar holds one element in `scalar`; an array holds its elements (all of `type`) in `array`.
  bool is_array = false;
  // Starts as monostate, index 0, which agrees with NULL_TYPE. In an array made by make_array it
  // keeps that state.
  VariantValue scalar;
  std::vector<VariantValue> array;
  // Only for multi-dimensional arrays (the product must equal the element count).
  std::vector<std::int32_t> dimensions;

  Variant() = default;
  // A scalar of the built-in type that corresponds to T.
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, Variant> && !std::is_same_v<std::decay_t<T>, VariantValue>)
      Variant(T&& value)  // NOLINT: a Variant is made from any built-in value
      : scalar(std::forward<T>(value)) {
    // Reads the type from what was actually stored: 12.5 is held as double, index 11, so type is
    // DOUBLE, and a plain int becomes INT32.
    type = static_cast<VariantType>(scalar.index());
  }
  // Stores a copy as std::string, so a literal gives type STRING. The text must not be null.
  Variant(const char* text) : Variant(std::string(text)) {}  // NOLINT
  // For a VariantValue that is already built, for example by a decoder. The converting constructor
  // above excludes that type.
  static Variant make_scalar(VariantValue value);
  // An array of `element_type`; every element must hold that type.
  static Variant make_array(VariantType element_type, std::vector<VariantValue> elements,
                            std::vector<std::int32_t> dimensions = {});

  // Looks at type alone and not at is_array.
  bool is_null() const { return type == VariantType::NULL_TYPE; }
  // False for a null Variant as well as for an array, so it is not simply the opposite of
  // is_array.
  bool is_scalar() const { return !is_array && !is_null(); }
  template <class T>
  const T* get_if() const {
    // Gives nullptr for an array or when another type is held. Nothing is converted:
    // get_if<double>() on an INT32 returns nullptr. The pointer refers into this Variant and ends
    // with it or with the next change of scalar.
    return is_array ? nullptr : std::get_if<T>(&scalar);
  }
  // A short representation for logs: "12.5", "'text'", "[1, 2]", "None".
  std::string to_string() const;
  // Compares every member, dimensions included, so the same elements in another shape are not
  // equal. A floating-point NaN makes a Variant unequal to itself.
  bool operator==(const Variant&) const = default;
};

// A value with its quality and times. Each part can be missing, and missing is kept apart from a
// default: an absent status and an explicit Good are not equal, though status_code() returns Good
// for both.
struct DataValue {
  // Absent differs from present but null; test the optional before calling the Variant's methods.
  std::optional<Variant> value;
  std::optional<StatusCode> status;
  std::optional<DateTime> source_timestamp;
  // Refines source_timestamp below its 100 ns tick; the standard counts it in units of 10
  // picoseconds.
  std::optional<std::uint16_t> source_picoseconds;
  std::optional<DateTime> server_timestamp;
  std::optional<std::uint16_t> server_picoseconds;

  // A missing status reads as Good, so callers need not test the optional.
  StatusCode status_code() const { return status.value_or(StatusCode{}); }
  bool operator==(const DataValue&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Well-known numeric node ids in namespace 0

namespace id {
// Plain numbers without a namespace. Use NodeId::numeric to make an id from one, and ns0_numeric
// to compare an existing id: ObjectsFolder, 85, prints as "i=85".
inline constexpr std::uint32_t BaseDataType = 24;
inline constexpr std::uint32_t Structure = 22;
inline constexpr std::uint32_t Number = 26;
inline constexpr std::uint32_t Integer = 27;
inline constexpr std::uint32_t UInteger = 28;
inline constexpr std::uint32_t Enumeration = 29;
inline constexpr std::uint32_t References = 31;
inline constexpr std::uint32_t HierarchicalReferences = 33;
inline constexpr std::uint32_t HasSubtype = 45;
inline constexpr std::uint32_t Organizes = 35;
inline constexpr std::uint32_t HasComponent = 47;
inline constexpr std::uint32_t HasProperty = 46;
inline constexpr std::uint32_t HasTypeDefinition = 40;
inline constexpr std::uint32_t RootFolder = 84;
inline constexpr std::uint32_t ObjectsFolder = 85;
inline constexpr std::uint32_t Server_NamespaceArray = 2255;
inline constexpr std::uint32_t Server_ServerStatus_State = 2259;
}  // namespace id

// Attribute ids.
enum class AttributeId : std::uint32_t {
  // This numbering is unrelated to VariantType: NODE_ID is 1 as an attribute but 17 as a built-in
  // type. The ids run from 1 to 27 without a gap, and 0 is not an attribute.
  NODE_ID = 1,
  NODE_CLASS = 2,
  BROWSE_NAME = 3,
  DISPLAY_NAME = 4,
  DESCRIPTION = 5,
  WRITE_MASK = 6,
  USER_WRITE_MASK = 7,
  IS_ABSTRACT = 8,
  SYMMETRIC = 9,
  INVERSE_NAME = 10,
  CONTAINS_NO_LOOPS = 11,
  EVENT_NOTIFIER = 12,
  VALUE = 13,
  DATA_TYPE = 14,
  VALUE_RANK = 15,
  ARRAY_DIMENSIONS = 16,
  ACCESS_LEVEL = 17,
  USER_ACCESS_LEVEL = 18,
  MINIMUM_SAMPLING_INTERVAL = 19,
  HISTORIZING = 20,
  EXECUTABLE = 21,
  USER_EXECUTABLE = 22,
  DATA_TYPE_DEFINITION = 23,
  ROLE_PERMISSIONS = 24,
  USER_ROLE_PERMISSIONS = 25,
  ACCESS_RESTRICTIONS = 26,
  ACCESS_LEVEL_EX = 27,
};

// Apart from 0 the values are single bits, so several classes fit into one integer mask: OBJECT
// and VARIABLE together are 1 | 2 = 3. A scoped enum has no built-in |, so cast to the integer
// type first.
enum class NodeClass : std::int32_t {
  // Sets no bit and therefore adds nothing to a mask.
  UNSPECIFIED = 0,
  OBJECT = 1,
  VARIABLE = 2,
  METHOD = 4,
  OBJECT_TYPE = 8,
  VARIABLE_TYPE = 16,
  REFERENCE_TYPE = 32,
  DATA_TYPE = 64,
  VIEW = 128,
};

}  // namespace opcua
