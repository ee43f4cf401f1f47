/*
 * Defines the messages as plain structures and the templates that turn them into bytes and back.
 * On the way out, encode_message writes the encoding id and then the fields; on the way in,
 * decode_message_type must consume that id before decode_message_body reads the fields and checks
 * that nothing is left. The caller picks the type between those two steps, since a ServiceFault
 * can stand where a response was expected. Identity tokens take another path: they travel inside
 * an ExtensionObject, whose type id plays the part of the leading id. The order of the calls in
 * each fields function is the wire format, so reordering them breaks the exchange with every peer.
 */
#pragma once
// The service structures of the UA TCP transport, the secure channel, discovery, sessions and the
// attribute, view and query services used here. Each structure declares its fields once, in wire
// order, so that both encode and decode work for it (binary.hpp). A service message also names its
// DefaultBinary encoding id (`binary_encoding_id`); a response's id is its request's id + 3.

#include "opcua/binary.hpp"
#include "opcua/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace opcua {

// ---------------------------------------------------------------------------------------------
// UA TCP connection messages (no encoding id; carried in HEL, ACK and ERR)

struct HelloMessage {
  // The sizes are in bytes and describe this side: the receive buffer bounds the chunks the peer
  // may send, the send buffer those it will get.
  std::uint32_t protocol_version = 0;
  std::uint32_t receive_buffer_size = 65535;
  std::uint32_t send_buffer_size = 65535;
  // 16 MiB is 16,777,216 bytes. With full chunks of 65,535 bytes this limit is reached at about
  // 257 chunks, long before the 4096 below; the chunk count bites first only when chunks average
  // less than 4096 bytes.
  std::uint32_t max_message_size = 16u * 1024 * 1024;
  std::uint32_t max_chunk_count = 4096;
  std::string endpoint_url;
  // s is deduced as const when a message is encoded and as mutable when it is decoded, which is
  // why one list serves both directions. A member that is declared but not passed to v would
  // silently stay off the wire and shift nothing in memory, yet misalign all that follows for the
  // peer.
  static void fields(auto& s, auto& v) {
    v(s.protocol_version);
    v(s.receive_buffer_size);
    v(s.send_buffer_size);
    v(s.max_message_size);
    v(s.max_chunk_count);
    v(s.endpoint_url);
  }
};

// The server's answer to a Hello, with the same numbers minus the URL. Its receive buffer limits
// what the client may send, so the two buffer sizes must be read crosswise.
struct AcknowledgeMessage {
  std::uint32_t protocol_version = 0;
  std::uint32_t receive_buffer_size = 65535;
  std::uint32_t send_buffer_size = 65535;
  // In this protocol 0 means that the server sets no limit, so a size check has to treat it apart
  // and not as "nothing allowed".
  std::uint32_t max_message_size = 0;
  std::uint32_t max_chunk_count = 0;
  static void fields(auto& s, auto& v) {
    v(s.protocol_version);
    v(s.receive_buffer_size);
    v(s.send_buffer_size);
    v(s.max_message_size);
    v(s.max_chunk_count);
  }
};

// Sent by a peer before it drops the connection. It has no request handle, so it concerns the
// connection as a whole and not one request.
struct ErrorMessage {
  StatusCode error;
  std::string reason;
  static void fields(auto& s, auto& v) {
    v(s.error);
    v(s.reason);
  }
};

// ---------------------------------------------------------------------------------------------
// Common headers

struct RequestHeader {
  // Stays a null NodeId for requests made outside a session, such as GetEndpoints and
  // CreateSession; afterwards it carries the token from CreateSessionResponse.
  NodeId authentication_token;
  DateTime timestamp;
  // Chosen by the client and returned in ResponseHeader::request_handle, which lets an answer be
  // matched with its request.
  std::uint32_t request_handle = 0;
  // A bit mask; 0 asks for no diagnostics, so the diagnostic fields of the response normally come
  // back empty.
  std::uint32_t return_diagnostics = 0;
  std::string audit_entry_id;
  // In milliseconds, and only a hint to the server; 0 gives none. The client still has to run its
  // own time-out.
  std::uint32_t timeout_hint = 0;
  ExtensionObject additional_header;
  static void fields(auto& s, auto& v) {
    v(s.authentication_token);
    v(s.timestamp);
    v(s.request_handle);
    v(s.return_diagnostics);
    v(s.audit_entry_id);
    v(s.timeout_hint);
    v(s.additional_header);
  }
};

struct ResponseHeader {
  DateTime timestamp;
  std::uint32_t request_handle = 0;
  // The outcome of the call as a whole. A Good value here doesn't cover the single operations,
  // which report their own status in the results of the response.
  StatusCode service_result;
  DiagnosticInfo service_diagnostics;
  // Diagnostics refer to their texts by index into this table, so it must be kept together with
  // them.
  std::vector<std::string> string_table;
  ExtensionObject additional_header;
  static void fields(auto& s, auto& v) {
    v(s.timestamp);
    v(s.request_handle);
    v(s.service_result);
    v(s.service_diagnostics);
    v(s.string_table);
    v(s.additional_header);
  }
};

// A bare header, sent in place of the normal response when a service fails as a whole. Its id
// differs from that of any response, so the id has to be checked before a body is decoded as the
// expected type.
struct ServiceFault {
  static constexpr std::uint32_t binary_encoding_id = 397;
  ResponseHeader response_header;
  static void fields(auto& s, auto& v) { v(s.response_header); }
};

// The many responses that carry one result per operation and optional diagnostics.
template <class Result, std::uint32_t EncodingId>
struct ResultsResponse {
  // The id is a template parameter so that responses with the same result type remain different
  // types: Browse and BrowseNext both carry BrowseResult but use 530 and 536.
  static constexpr std::uint32_t binary_encoding_id = EncodingId;
  ResponseHeader response_header;
  // One entry per operation, in the order of the request. The count comes from the peer, so it
  // must be compared with the number of operations before indexing.
  std::vector<Result> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.results);
    v(s.diagnostic_infos);
  }
};

// ---------------------------------------------------------------------------------------------
// Secure channel

enum class SecurityTokenRequestType : std::int32_t { ISSUE = 0, RENEW = 1 };
// Zero is INVALID and not NONE, so a zeroed mode is no valid request for an unsecured channel; the
// structures below therefore default to NONE explicitly.
enum class MessageSecurityMode : std::int32_t { INVALID = 0, NONE = 1, SIGN = 2, SIGN_AND_ENCRYPT = 3 };

// These URIs are identifiers that are compared as whole strings, including the part after '#';
// they are never fetched.
inline constexpr const char* security_policy_none_uri = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* transport_profile_uatcp =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// channel_id stays the same for the life of the channel, while each renewal brings a new token_id.
// Later messages must carry the current pair.
struct ChannelSecurityToken {
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;
  DateTime created_at;
  // What the server granted, which may be less than what was requested, so the time for a renewal
  // has to be derived from this value.
  std::uint32_t revised_lifetime = 0;  // ms
  static void fields(auto& s, auto& v) {
    v(s.channel_id);
    v(s.token_id);
    v(s.created_at);
    v(s.revised_lifetime);
  }
};

struct OpenSecureChannelRequest {
  static constexpr std::uint32_t binary_encoding_id = 446;
  RequestHeader request_header;
  std::uint32_t client_protocol_version = 0;
  // A renewal has to set RENEW; with the default the server is asked for a new channel.
  SecurityTokenRequestType request_type = SecurityTokenRequestType::ISSUE;
  MessageSecurityMode security_mode = MessageSecurityMode::NONE;
  // Left empty with security mode NONE, where no keys are derived from it.
  ByteString client_nonce;
  // Milliseconds: 3,600,000 is one hour.
  std::uint32_t requested_lifetime = 3'600'000;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.client_protocol_version);
    v(s.request_type);
    v(s.security_mode);
    v(s.client_nonce);
    v(s.requested_lifetime);
  }
};

struct OpenSecureChannelResponse {
  static constexpr std::uint32_t binary_encoding_id = 449;
  ResponseHeader response_header;
  std::uint32_t server_protocol_version = 0;
  ChannelSecurityToken security_token;
  ByteString server_nonce;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.server_protocol_version);
    v(s.security_token);
    v(s.server_nonce);
  }
};

struct CloseSecureChannelRequest {
  static constexpr std::uint32_t binary_encoding_id = 452;
  RequestHeader request_header;
  static void fields(auto& s, auto& v) { v(s.request_header); }
};

struct CloseSecureChannelResponse {
  static constexpr std::uint32_t binary_encoding_id = 455;
  ResponseHeader response_header;
  static void fields(auto& s, auto& v) { v(s.response_header); }
};

// ---------------------------------------------------------------------------------------------
// Discovery

enum class ApplicationType : std::int32_t { SERVER = 0, CLIENT = 1, CLIENT_AND_SERVER = 2, DISCOVERY_SERVER = 3 };
// Each kind has its own token structure further down, and a token must be of the kind that its
// UserTokenPolicy names.
enum class UserTokenType : std::int32_t { ANONYMOUS = 0, USERNAME = 1, CERTIFICATE = 2, ISSUED_TOKEN = 3 };

struct ApplicationDescription {
  std::string application_uri;
  std::string product_uri;
  LocalizedText application_name;
  // The default suits descriptions received from servers. A client that describes itself in
  // CreateSessionRequest has to set CLIENT.
  ApplicationType application_type = ApplicationType::SERVER;
  std::string gateway_server_uri;
  std::string discovery_profile_uri;
  std::vector<std::string> discovery_urls;
  static void fields(auto& s, auto& v) {
    v(s.application_uri);
    v(s.product_uri);
    v(s.application_name);
    v(s.application_type);
    v(s.gateway_server_uri);
    v(s.discovery_profile_uri);
    v(s.discovery_urls);
  }
};

struct UserTokenPolicy {
  // Chosen by the server; the identity token has to repeat it so that the server knows which of
  // its policies is meant.
  std::string policy_id;
  UserTokenType token_type = UserTokenType::ANONYMOUS;
  std::string issued_token_type;
  std::string issuer_endpoint_url;
  std::string security_policy_uri;
  static void fields(auto& s, auto& v) {
    v(s.policy_id);
    v(s.token_type);
    v(s.issued_token_type);
    v(s.issuer_endpoint_url);
    v(s.security_policy_uri);
  }
};

// One way to reach a server: an address joined with a security mode, a policy and a transport. A
// server usually lists several with the same address, so a choice must look at mode, policy and
// transport together, not at the URL alone.
struct EndpointDescription {
  std::string endpoint_url;
  ApplicationDescription server;
  ByteString server_certificate;
  MessageSecurityMode security_mode = MessageSecurityMode::NONE;
  std::string security_policy_uri;
  std::vector<UserTokenPolicy> user_identity_tokens;
  std::string transport_profile_uri;
  // A relative rank given by the server, higher meaning more secure; it can be compared only
  // between endpoints of the same server.
  std::uint8_t security_level = 0;
  static void fields(auto& s, auto& v) {
    v(s.endpoint_url);
    v(s.server);
    v(s.server_certificate);
    v(s.security_mode);
    v(s.security_policy_uri);
    v(s.user_identity_tokens);
    v(s.transport_profile_uri);
    v(s.security_level);
  }
};

// Needs an open secure channel but no session, so it can run before CreateSession to find the
// endpoint and its token policies.
struct GetEndpointsRequest {
  static constexpr std::uint32_t binary_encoding_id = 428;
  RequestHeader request_header;
  std::string endpoint_url;
  std::vector<std::string> locale_ids;
  // Restricts the answer to endpoints with these transport profiles; an empty list asks for all of
  // them.
  std::vector<std::string> profile_uris;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.endpoint_url);
    v(s.locale_ids);
    v(s.profile_uris);
  }
};

struct GetEndpointsResponse {
  static constexpr std::uint32_t binary_encoding_id = 431;
  ResponseHeader response_header;
  std::vector<EndpointDescription> endpoints;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.endpoints);
  }
};

struct FindServersRequest {
  static constexpr std::uint32_t binary_encoding_id = 422;
  RequestHeader request_header;
  std::string endpoint_url;
  std::vector<std::string> locale_ids;
  std::vector<std::string> server_uris;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.endpoint_url);
    v(s.locale_ids);
    v(s.server_uris);
  }
};

struct FindServersResponse {
  static constexpr std::uint32_t binary_encoding_id = 425;
  ResponseHeader response_header;
  std::vector<ApplicationDescription> servers;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.servers);
  }
};

// ---------------------------------------------------------------------------------------------
// Sessions

struct SignatureData {
  // With policy None there is nothing to sign, and both members keep their defaults. The structure
  // is still encoded, because the fields after it depend on its place.
  std::string algorithm;
  ByteString signature;
  static void fields(auto& s, auto& v) {
    v(s.algorithm);
    v(s.signature);
  }
};

struct SignedSoftwareCertificate {
  ByteString certificate_data;
  ByteString signature;
  static void fields(auto& s, auto& v) {
    v(s.certificate_data);
    v(s.signature);
  }
};

struct CreateSessionRequest {
  static constexpr std::uint32_t binary_encoding_id = 461;
  RequestHeader request_header;
  ApplicationDescription client_description;
  std::string server_uri;
  std::string endpoint_url;
  std::string session_name;
  ByteString client_nonce;
  ByteString client_certificate;
  // Milliseconds again, but a double here, unlike the channel lifetime: 3,600,000.0 is one hour.
  double requested_session_timeout = 3'600'000.0;
  // 0 leaves the size of responses unlimited by the session; the limits of the Hello still hold.
  std::uint32_t max_response_message_size = 0;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.client_description);
    v(s.server_uri);
    v(s.endpoint_url);
    v(s.session_name);
    v(s.client_nonce);
    v(s.client_certificate);
    v(s.requested_session_timeout);
    v(s.max_response_message_size);
  }
};

struct CreateSessionResponse {
  static constexpr std::uint32_t binary_encoding_id = 464;
  ResponseHeader response_header;
  NodeId session_id;
  // The value that goes into RequestHeader::authentication_token, not session_id. It acts as the
  // key to the session and so doesn't belong in logs.
  NodeId authentication_token;
  // The idle time that the server grants, in milliseconds. It may be shorter than requested, so
  // keeping a session alive must follow this value.
  double revised_session_timeout = 0.0;
  ByteString server_nonce;
  ByteString server_certificate;
  std::vector<EndpointDescription> server_endpoints;
  std::vector<SignedSoftwareCertificate> server_software_certificates;
  SignatureData server_signature;
  std::uint32_t max_request_message_size = 0;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.session_id);
    v(s.authentication_token);
    v(s.revised_session_timeout);
    v(s.server_nonce);
    v(s.server_certificate);
    v(s.server_endpoints);
    v(s.server_software_certificates);
    v(s.server_signature);
    v(s.max_request_message_size);
  }
};

// A session made by CreateSession can't be used until this succeeds. It can also be sent again on
// a live session, for example to change the user.
struct ActivateSessionRequest {
  static constexpr std::uint32_t binary_encoding_id = 467;
  RequestHeader request_header;
  SignatureData client_signature;
  std::vector<SignedSoftwareCertificate> client_software_certificates;
  std::vector<std::string> locale_ids;
  // Built with to_extension_object from one of the identity tokens below, so that the server can
  // tell from the type id which kind it got.
  ExtensionObject user_identity_token;
  SignatureData user_token_signature;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.client_signature);
    v(s.client_software_certificates);
    v(s.locale_ids);
    v(s.user_identity_token);
    v(s.user_token_signature);
  }
};

struct ActivateSessionResponse {
  static constexpr std::uint32_t binary_encoding_id = 470;
  ResponseHeader response_header;
  ByteString server_nonce;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnostic_infos;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.server_nonce);
    v(s.results);
    v(s.diagnostic_infos);
  }
};

struct CloseSessionRequest {
  static constexpr std::uint32_t binary_encoding_id = 473;
  RequestHeader request_header;
  // True lets the server discard the subscriptions of the session with it; false leaves them until
  // their own lifetime ends.
  bool delete_subscriptions = true;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.delete_subscriptions);
  }
};

struct CloseSessionResponse {
  static constexpr std::uint32_t binary_encoding_id = 476;
  ResponseHeader response_header;
  static void fields(auto& s, auto& v) { v(s.response_header); }
};

// Identity tokens, carried in ActivateSessionRequest::user_identity_token.
struct AnonymousIdentityToken {
  // Used as the type id of an ExtensionObject and not as the start of a message body. The tokens
  // have no header, so they satisfy ServiceMessage but neither ServiceRequest nor ServiceResponse.
  static constexpr std::uint32_t binary_encoding_id = 321;
  std::string policy_id;
  static void fields(auto& s, auto& v) { v(s.policy_id); }
};

struct UserNameIdentityToken {
  static constexpr std::uint32_t binary_encoding_id = 324;
  std::string policy_id;
  std::string user_name;
  // Bytes and not a string, because an encrypted password is arbitrary binary data;
  // encryption_algorithm tells the server how to read it.
  ByteString password;
  std::string encryption_algorithm;
  static void fields(auto& s, auto& v) {
    v(s.policy_id);
    v(s.user_name);
    v(s.password);
    v(s.encryption_algorithm);
  }
};

struct X509IdentityToken {
  static constexpr std::uint32_t binary_encoding_id = 327;
  std::string policy_id;
  ByteString certificate_data;
  static void fields(auto& s, auto& v) {
    v(s.policy_id);
    v(s.certificate_data);
  }
};

struct IssuedIdentityToken {
  // Does not continue the series 321, 324, 327 of the other tokens, so such ids must be looked up
  // and not derived.
  static constexpr std::uint32_t binary_encoding_id = 940;
  std::string policy_id;
  ByteString token_data;
  std::string encryption_algorithm;
  static void fields(auto& s, auto& v) {
    v(s.policy_id);
    v(s.token_data);
    v(s.encryption_algorithm);
  }
};

// ---------------------------------------------------------------------------------------------
// View services

enum class BrowseDirection : std::int32_t { FORWARD = 0, INVERSE = 1, BOTH = 2, INVALID = 3 };

// BrowseDescription::result_mask bits.
namespace browse_result {
inline constexpr std::uint32_t REFERENCE_TYPE = 1;
inline constexpr std::uint32_t IS_FORWARD = 2;
inline constexpr std::uint32_t NODE_CLASS = 4;
inline constexpr std::uint32_t BROWSE_NAME = 8;
inline constexpr std::uint32_t DISPLAY_NAME = 16;
inline constexpr std::uint32_t TYPE_DEFINITION = 32;
// The sum of the six bits: 1 + 2 + 4 + 8 + 16 + 32 = 63. A new bit has to be added here as well.
inline constexpr std::uint32_t ALL = 63;
}  // namespace browse_result

// All defaults, with a null view_id, mean the whole address space and not a particular view.
struct ViewDescription {
  NodeId view_id;
  DateTime timestamp;
  std::uint32_t view_version = 0;
  static void fields(auto& s, auto& v) {
    v(s.view_id);
    v(s.timestamp);
    v(s.view_version);
  }
};

struct BrowseDescription {
  NodeId node_id;
  BrowseDirection browse_direction = BrowseDirection::FORWARD;
  NodeId reference_type_id = NodeId::numeric(id::HierarchicalReferences);
  // Needed with the default reference type: HierarchicalReferences is abstract, so actual
  // references are of its subtypes and would not match without this.
  bool include_subtypes = true;
  // 0 applies no filter, so nodes of all classes are returned.
  std::uint32_t node_class_mask = 0;
  std::uint32_t result_mask = browse_result::ALL;
  static void fields(auto& s, auto& v) {
    v(s.node_id);
    v(s.browse_direction);
    v(s.reference_type_id);
    v(s.include_subtypes);
    v(s.node_class_mask);
    v(s.result_mask);
  }
};

struct ReferenceDescription {
  NodeId reference_type_id;
  bool is_forward = true;
  // Expanded, because the target may lie on another server or be named by a namespace URI; it has
  // to be resolved before it is used as a plain NodeId in a request.
  ExpandedNodeId node_id;
  QualifiedName browse_name;
  LocalizedText display_name;
  NodeClass node_class = NodeClass::UNSPECIFIED;
  ExpandedNodeId type_definition;
  static void fields(auto& s, auto& v) {
    v(s.reference_type_id);
    v(s.is_forward);
    v(s.node_id);
    v(s.browse_name);
    v(s.display_name);
    v(s.node_class);
    v(s.type_definition);
  }
};

struct BrowseResult {
  StatusCode status_code;
  // Not empty when the server holds more references. It must then be passed to BrowseNext, either
  // to get the next part or to release it, since it occupies resources of the session.
  ByteString continuation_point;
  std::vector<ReferenceDescription> references;
  static void fields(auto& s, auto& v) {
    v(s.status_code);
    v(s.continuation_point);
    v(s.references);
  }
};

struct BrowseRequest {
  static constexpr std::uint32_t binary_encoding_id = 527;
  RequestHeader request_header;
  ViewDescription view;
  // 0 sets no limit from the client's side. With 1000 and a node of 2500 references, a server that
  // fills each part returns 1000 here and then 1000 and 500 through BrowseNext.
  std::uint32_t requested_max_references_per_node = 0;
  std::vector<BrowseDescription> nodes_to_browse;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.view);
    v(s.requested_max_references_per_node);
    v(s.nodes_to_browse);
  }
};

using BrowseResponse = ResultsResponse<BrowseResult, 530>;

struct BrowseNextRequest {
  static constexpr std::uint32_t binary_encoding_id = 533;
  RequestHeader request_header;
  // True frees the listed points without returning further references, which is how a browse is
  // given up halfway.
  bool release_continuation_points = false;
  std::vector<ByteString> continuation_points;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.release_continuation_points);
    v(s.continuation_points);
  }
};

using BrowseNextResponse = ResultsResponse<BrowseResult, 536>;

struct RelativePathElement {
  NodeId reference_type_id = NodeId::numeric(id::HierarchicalReferences);
  bool is_inverse = false;
  bool include_subtypes = true;
  QualifiedName target_name;
  static void fields(auto& s, auto& v) {
    v(s.reference_type_id);
    v(s.is_inverse);
    v(s.include_subtypes);
    v(s.target_name);
  }
};

struct RelativePath {
  std::vector<RelativePathElement> elements;
  static void fields(auto& s, auto& v) { v(s.elements); }
};

struct BrowsePath {
  NodeId starting_node;
  RelativePath relative_path;
  static void fields(auto& s, auto& v) {
    v(s.starting_node);
    v(s.relative_path);
  }
};

struct BrowsePathTarget {
  ExpandedNodeId target_id;
  // The largest UInt32 means that the whole path was resolved. Any other value is the index of the
  // first element still to be followed, when the path leads to another server.
  std::uint32_t remaining_path_index = 0xFFFFFFFFu;
  static void fields(auto& s, auto& v) {
    v(s.target_id);
    v(s.remaining_path_index);
  }
};

struct BrowsePathResult {
  StatusCode status_code;
  // A path can match several nodes, because browse names need not be unique, so a caller that
  // wants one node must check the size.
  std::vector<BrowsePathTarget> targets;
  static void fields(auto& s, auto& v) {
    v(s.status_code);
    v(s.targets);
  }
};

struct TranslateBrowsePathsToNodeIdsRequest {
  static constexpr std::uint32_t binary_encoding_id = 554;
  RequestHeader request_header;
  std::vector<BrowsePath> browse_paths;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.browse_paths);
  }
};

using TranslateBrowsePathsToNodeIdsResponse = ResultsResponse<BrowsePathResult, 557>;

struct RegisterNodesRequest {
  static constexpr std::uint32_t binary_encoding_id = 560;
  RequestHeader request_header;
  std::vector<NodeId> nodes_to_register;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.nodes_to_register);
  }
};

struct RegisterNodesResponse {
  static constexpr std::uint32_t binary_encoding_id = 563;
  ResponseHeader response_header;
  // In the order of nodes_to_register. The ids may be aliases that hold only for the session, so
  // they must not be stored beyond it.
  std::vector<NodeId> registered_node_ids;
  static void fields(auto& s, auto& v) {
    v(s.response_header);
    v(s.registered_node_ids);
  }
};

struct UnregisterNodesRequest {
  static constexpr std::uint32_t binary_encoding_id = 566;
  RequestHeader request_header;
  std::vector<NodeId> nodes_to_unregister;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.nodes_to_unregister);
  }
};

struct UnregisterNodesResponse {
  static constexpr std::uint32_t binary_encoding_id = 569;
  ResponseHeader response_header;
  static void fields(auto& s, auto& v) { v(s.response_header); }
};

// ---------------------------------------------------------------------------------------------
// Attribute services

enum class TimestampsToReturn : std::int32_t { SOURCE = 0, SERVER = 1, BOTH = 2, NEITHER = 3, INVALID = 4 };

// AccessLevel bits.
namespace access_level {
// Bits to be tested with &, as a node's level may have several set: 0x03 is both readable and
// writable.
inline constexpr std::uint8_t CURRENT_READ = 0x01;
inline constexpr std::uint8_t CURRENT_WRITE = 0x02;
}  // namespace access_level

struct ReadValueId {
  NodeId node_id;
  AttributeId attribute_id = AttributeId::VALUE;
  // Selects part of an array; left at its default, the whole value is read.
  std::string index_range;
  QualifiedName data_encoding;
  static void fields(auto& s, auto& v) {
    v(s.node_id);
    v(s.attribute_id);
    v(s.index_range);
    v(s.data_encoding);
  }
};

struct ReadRequest {
  static constexpr std::uint32_t binary_encoding_id = 631;
  RequestHeader request_header;
  // Milliseconds; 0 asks the server for a fresh value instead of a cached one.
  double max_age = 0.0;
  // Timestamps are left out unless a caller asks for them, which keeps responses small.
  TimestampsToReturn timestamps_to_return = TimestampsToReturn::NEITHER;
  std::vector<ReadValueId> nodes_to_read;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.max_age);
    v(s.timestamps_to_return);
    v(s.nodes_to_read);
  }
};

using ReadResponse = ResultsResponse<DataValue, 634>;

struct WriteValue {
  NodeId node_id;
  AttributeId attribute_id = AttributeId::VALUE;
  std::string index_range;
  // A full DataValue, so a status and timestamps can be written along with the value; servers that
  // don't support this may refuse the write.
  DataValue value;
  static void fields(auto& s, auto& v) {
    v(s.node_id);
    v(s.attribute_id);
    v(s.index_range);
    v(s.value);
  }
};

struct WriteRequest {
  static constexpr std::uint32_t binary_encoding_id = 673;
  RequestHeader request_header;
  std::vector<WriteValue> nodes_to_write;
  static void fields(auto& s, auto& v) {
    v(s.request_header);
    v(s.nodes_to_write);
  }
};

using WriteResponse = ResultsResponse<StatusCode, 676>;

// ---------------------------------------------------------------------------------------------
// Service messages: a body starts with the NodeId of its DefaultBinary encoding.

template <class T>
concept ServiceMessage = Structure<T> && requires {
  T::binary_encoding_id;
};

// Checks only that a member of this name exists, not its type. It lets generic code fill in the
// header before encoding.
template <class T>
concept ServiceRequest = ServiceMessage<T> && requires(T t) {
  t.request_header;
};

// A ServiceFault satisfies this too, as it has a response_header.
template <class T>
concept ServiceResponse = ServiceMessage<T> && requires(T t) {
  t.response_header;
};

// The id goes first because decode_message_type reads it before the type of the rest is known. For
// a ReadRequest the body begins with the NodeId 631 in namespace 0.
template <ServiceMessage T>
void encode_message(Encoder& e, const T& message) {
  encode(e, NodeId::numeric(T::binary_encoding_id));
  encode(e, message);
}

// For a complete body in a buffer of its own; use the overload with an Encoder to append to data
// already written.
template <ServiceMessage T>
std::vector<std::uint8_t> encode_message(const T& message) {
  Encoder e;
  encode_message(e, message);
  return e.take();
}

// The encoding id at the start of a message body (the decoder is left just after it); 0 when the
// NodeId is not a numeric id in namespace 0.
std::uint32_t decode_message_type(Decoder& d);

// "ReadRequest", "ServiceFault", ... for the encoding ids above; "message" for others.
const char* message_name(std::uint32_t binary_encoding_id);

// Decodes a whole message body of type T (after its encoding id); fails on leftover bytes.
template <ServiceMessage T>
T decode_message_body(Decoder& d) {
  // Value initialisation gives each field its declared default before decoding overwrites it.
  T message{};
  decode(d, message);
  // Leftover bytes show that the peer's structure and this one differ, so the values just read
  // can't be relied on. The name goes into the error.
  d.expect_end(message_name(T::binary_encoding_id));
  return message;
}

// A structure packed into a binary ExtensionObject, and unpacked when the type id matches.
template <ServiceMessage T>
ExtensionObject to_extension_object(const T& value) {
  ExtensionObject object;
  object.type_id = NodeId::numeric(T::binary_encoding_id);
  object.encoding = ExtensionObject::Encoding::BINARY;
  // Only the fields are packed: the encoding id is already in type_id, and writing it here too
  // would shift all the fields for the reader.
  object.body = ByteString(encode_to_bytes(value));
  return object;
}

// The caller can try one type after another, because a mismatch gives nullopt and leaves the
// object unchanged.
template <ServiceMessage T>
std::optional<T> from_extension_object(const ExtensionObject& object) {
  // Both tests come before decoding: a body that isn't binary, or belongs to another type, could
  // otherwise be read as plausible but wrong fields.
  if (object.encoding != ExtensionObject::Encoding::BINARY || object.type_id != NodeId::numeric(T::binary_encoding_id))
    return std::nullopt;
  return decode_from_bytes<T>(object.body.data, message_name(T::binary_encoding_id));
}

}  // namespace opcua
