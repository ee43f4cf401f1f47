/*
 * Turns one request body into one response body. `handle` sets up a decoder that records failures,
 * `_dispatch` picks the service from the encoding id, and `_serve` decodes the request, runs the
 * handler and encodes what it returns. A handler refuses a whole request by throwing StatusError,
 * which becomes a ServiceFault, while the failure of a single item goes into that item's own
 * result. Services that work on nodes pass through `_session` first. The address space, session
 * table and configuration are held by reference, so they must outlive the services object.
 */
#include "opcua/server_services.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "opcua/client.hpp"
#include "opcua/transport.hpp"

namespace opcua {
namespace {

// Bound on the nodes one TranslateBrowsePaths path may fan out to.
constexpr std::size_t MAX_PATH_TARGETS = 1000;

// Copies the request handle back, by which the client matches the answer to its request.
ResponseHeader response_header(const RequestHeader& request, StatusCode result = status::Good) {
  ResponseHeader header;
  header.timestamp = DateTime::now();
  header.request_handle = request.request_handle;
  header.service_result = result;
  return header;
}

// Takes the bare handle rather than a RequestHeader, because `decoding_fault` may have no header
// to give.
std::vector<std::uint8_t> fault(std::uint32_t request_handle, StatusCode code) {
  ServiceFault message;
  message.response_header.timestamp = DateTime::now();
  message.response_header.request_handle = request_handle;
  message.response_header.service_result = code;
  return encode_message(message);
}

// The answer to a request that does not decode: with its request handle when at least its header does.
std::vector<std::uint8_t> decoding_fault(std::span<const std::uint8_t> body, StatusCode code) {
  // Starts again from the first byte with a fresh decoder, since the failed one stopped somewhere
  // inside the body. Recording keeps a second failure from throwing; the handle is then sent as 0.
  Decoder d(body, {}, Decoder::OnFailure::RECORD);
  decode_message_type(d);
  RequestHeader header;
  decode(d, header);
  // Only the code for exceeded limits is passed on as it is; each other one is reported as
  // BadDecodingError.
  return fault(d.failed() ? 0 : header.request_handle,
               code == status::BadEncodingLimitsExceeded ? code : StatusCode{status::BadDecodingError});
}

// Brings a requested time into the range from low to high. With 10000 and 3600000 as bounds, 0
// gives 10000, 15000.7 gives 15000 and 1e12 gives 3600000. The bounds are compared as doubles
// before the cast, because converting a double that does not fit the integer is undefined.
std::chrono::milliseconds clamp_duration(double requested_ms, std::chrono::milliseconds low,
                                         std::chrono::milliseconds high) {
  if (!(requested_ms >= static_cast<double>(low.count()))) return low;  // also NaN
  if (requested_ms >= static_cast<double>(high.count())) return high;
  return std::chrono::milliseconds(static_cast<std::int64_t>(requested_ms));
}

}  // namespace

bool is_announceable_url(std::string_view url) {
  constexpr std::string_view scheme = "opc.tcp://";
  if (!url.starts_with(scheme) || url.size() <= scheme.size() || url.size() > max_endpoint_url_length) return false;
  const std::string_view host = url.substr(scheme.size());
  return !host.starts_with("0.0.0.0") && !host.starts_with("[::]");
}

ServerConfig ServerConfig::for_endpoint(std::string_view endpoint_url, std::string server_name) {
  const EndpointUrl endpoint = EndpointUrl::parse(endpoint_url);
  // Only the address, port and application name are set here; the limits and the rest of the
  // identity keep their defaults.
  ServerConfig config;
  config.bind_address = endpoint.host == "localhost" ? "127.0.0.1" : endpoint.host;
  config.port = endpoint.port;
  config.identity.application_name = std::move(server_name);
  return config;
}

ServerServices::ServerServices(AddressSpace& space, SessionTable& sessions, const ServerConfig& config)
    : _space(space), _sessions(sessions), _config(config) {
  // One number serves all five nodes because `_check_count` holds each of these services to the
  // same limit. The nodes are written once, here, whereas `_check_count` reads the configuration
  // on every call, so a limit changed later would no longer match what clients read.
  const auto operations = static_cast<std::uint32_t>(config.limits.max_operations_per_request);
  for (std::uint32_t limit : {ns0::MAX_NODES_PER_READ, ns0::MAX_NODES_PER_WRITE, ns0::MAX_NODES_PER_BROWSE,
                              ns0::MAX_NODES_PER_REGISTER_NODES, ns0::MAX_NODES_PER_TRANSLATE_BROWSE_PATHS}) {
    _space.set_value(NodeId::numeric(limit), operations);
  }
  // The value is published as 16 bits, so it is capped first: 70000 becomes 65535, where the cast
  // alone would wrap it to 4464.
  _space.set_value(NodeId::numeric(ns0::MAX_BROWSE_CONTINUATION_POINTS),
                   static_cast<std::uint16_t>(std::min<std::size_t>(config.limits.max_continuation_points, 0xFFFF)));
}

// ---------------------------------------------------------------------------------------------
// Dispatch

template <class Request, class Handler>
std::vector<std::uint8_t> ServerServices::_serve(const ChannelContext& channel, Decoder& d, Handler&& handler) {
  Request request{};
  decode(d, request);
  // Bytes left over after the request count as a decoding failure too, so this must come before
  // the test of `failed`.
  d.expect_end(message_name(Request::binary_encoding_id));
  // The handler must not run on a half-decoded request. The empty vector is a placeholder that
  // `handle` replaces, as it sees the failure in the same decoder.
  if (d.failed()) return {};  // the caller answers
  try {
    auto response = handler(request);
    // Filled in after the handler returns, so handlers leave the header alone.
    response.response_header = response_header(request.request_header);
    // 0 stands for no limit and has to become the largest size before the minimum is taken, or no
    // response would fit. A client limit of 8192 stays 8192; 0 gives 64 MiB.
    const std::size_t client_limit = channel.max_response_size ? channel.max_response_size : SIZE_MAX;
    Encoder e(std::min<std::size_t>(client_limit, 64u * 1024 * 1024));
    try {
      encode_message(e, response);
    } catch (const StatusError& error) {
      // Only running over the size limit means that the response is too large. Another error
      // thrown again here is still inside the outer try, so the handlers below deal with it.
      if (error.code() != status::BadEncodingLimitsExceeded) throw;
      return fault(request.request_header.request_handle, status::BadResponseTooLarge);
    }
    return e.take();
  } catch (const DecodingError&) {
    // Stands before the StatusError handler so that a value inside the request that fails to
    // decode reaches `handle` and is answered there by `decoding_fault`.
    throw;
  } catch (const StatusError& error) {
    return fault(request.request_header.request_handle, error.code());
  }
}

std::vector<std::uint8_t> ServerServices::handle(const ChannelContext& channel, std::span<const std::uint8_t> body,
                                                 Clock::time_point now) {
  // A malformed request is common from a hostile or broken peer: the decoder records the failure
  // rather than throwing it, and the fault is made here.
  Decoder d(body, {}, Decoder::OnFailure::RECORD);
  try {
    std::vector<std::uint8_t> answer = _dispatch(channel, d, now);
    // Tested once `_dispatch` has returned, and a failure wins over the answer. The default case
    // of `_dispatch` builds a fault even from a header that did not decode, and that one is
    // dropped here.
    return d.failed() ? decoding_fault(body, *d.failure()) : answer;
  } catch (const DecodingError& error) {  // a value inside the request, decoded on its own
    return decoding_fault(body, error.code());
  }
}

std::vector<std::uint8_t> ServerServices::_dispatch(const ChannelContext& channel, Decoder& d, Clock::time_point now) {
  const std::uint32_t type = decode_message_type(d);
  // The session check runs inside the lambdas, within the try of `_serve`, so a refusal becomes a
  // fault with the right request handle. Discovery and CreateSession need no session;
  // ActivateSession and CloseSession look theirs up themselves, as their conditions differ from
  // those of `_session`.
  switch (type) {
    case GetEndpointsRequest::binary_encoding_id:
      return _serve<GetEndpointsRequest>(channel, d, [&](const auto& r) { return _get_endpoints(channel, r); });
    case FindServersRequest::binary_encoding_id:
      return _serve<FindServersRequest>(channel, d, [&](const auto& r) { return _find_servers(channel, r); });
    case CreateSessionRequest::binary_encoding_id:
      return _serve<CreateSessionRequest>(channel, d,
                                          [&](const auto& r) { return _create_session(channel, r, now); });
    case ActivateSessionRequest::binary_encoding_id:
      return _serve<ActivateSessionRequest>(channel, d,
                                            [&](const auto& r) { return _activate_session(channel, r, now); });
    case CloseSessionRequest::binary_encoding_id:
      return _serve<CloseSessionRequest>(channel, d, [&](const auto& r) { return _close_session(channel, r, now); });
    case BrowseRequest::binary_encoding_id:
      return _serve<BrowseRequest>(
          channel, d, [&](const auto& r) { return _browse(_session(channel, r.request_header, now), r); });
    case BrowseNextRequest::binary_encoding_id:
      return _serve<BrowseNextRequest>(
          channel, d, [&](const auto& r) { return _browse_next(_session(channel, r.request_header, now), r); });
    case ReadRequest::binary_encoding_id:
      return _serve<ReadRequest>(channel, d, [&](const auto& r) {
        // Called for its checks and for renewing the session's last use; the session itself is not
        // needed.
        _session(channel, r.request_header, now);
        return _read(r);
      });
    case WriteRequest::binary_encoding_id:
      return _serve<WriteRequest>(channel, d, [&](const auto& r) {
        _session(channel, r.request_header, now);
        return _write(r);
      });
    case TranslateBrowsePathsToNodeIdsRequest::binary_encoding_id:
      return _serve<TranslateBrowsePathsToNodeIdsRequest>(channel, d, [&](const auto& r) {
        _session(channel, r.request_header, now);
        return _translate(r);
      });
    case RegisterNodesRequest::binary_encoding_id:
      return _serve<RegisterNodesRequest>(channel, d, [&](const auto& r) {
        _session(channel, r.request_header, now);
        _check_count(r.nodes_to_register.size());
        RegisterNodesResponse response;
        // The ids go back unchanged and are not looked up. No aliases are made, so UnregisterNodes
        // has nothing to release and checks only the count.
        response.registered_node_ids = r.nodes_to_register;
        return response;
      });
    case UnregisterNodesRequest::binary_encoding_id:
      return _serve<UnregisterNodesRequest>(channel, d, [&](const auto& r) {
        _session(channel, r.request_header, now);
        _check_count(r.nodes_to_unregister.size());
        return UnregisterNodesResponse{};
      });
    default: {
      // The header comes first in a request, so it can be read without knowing the type, and its
      // handle goes into the fault.
      RequestHeader header;
      decode(d, header);
      return fault(header.request_handle, status::BadServiceUnsupported);
    }
  }
}

// Gives the activated session that the token names, provided it belongs to this channel. `find`
// gives null for unknown and expired tokens alike, and a token used on another channel gets the
// same code, so the peer cannot tell these cases apart. The reference is good until the session is
// erased from the table.
Session& ServerServices::_session(const ChannelContext& channel, const RequestHeader& header, Clock::time_point now) {
  Session* session = _sessions.find(header.authentication_token, now);
  if (!session || session->channel_id != channel.channel_id) throw StatusError(status::BadSessionIdInvalid);
  if (!session->activated) throw StatusError(status::BadSessionNotActivated);
  return *session;
}

// Handlers call this before they reserve results or start work, so the count a peer sends cannot
// drive either past the limit. With a limit of 1000, 1000 items pass while 0 and 1001 are refused.
void ServerServices::_check_count(std::size_t count) const {
  if (count == 0) throw StatusError(status::BadNothingToDo);
  if (count > _config.limits.max_operations_per_request) throw StatusError(status::BadTooManyOperations);
}

// ---------------------------------------------------------------------------------------------
// Discovery

ApplicationDescription ServerServices::application(const std::string& endpoint_url) const {
  ApplicationDescription description;
  // The identity comes from the address space, not from `_config`; `_find_servers` compares
  // against the same source.
  description.application_uri = _space.identity().application_uri;
  description.product_uri = _space.identity().product_uri;
  description.application_name = {"", _space.identity().application_name};
  description.application_type = ApplicationType::SERVER;
  description.discovery_urls = {endpoint_url};
  return description;
}

std::vector<EndpointDescription> ServerServices::endpoints(const std::string& endpoint_url) const {
  // There is a single endpoint, without message security and for anonymous users. This has to
  // agree with `_activate_session`, which accepts no other kind of user: a policy added here needs
  // a case there.
  EndpointDescription endpoint;
  endpoint.endpoint_url = endpoint_url;
  endpoint.server = application(endpoint_url);
  endpoint.security_mode = MessageSecurityMode::NONE;
  endpoint.security_policy_uri = security_policy_none_uri;
  endpoint.user_identity_tokens = {UserTokenPolicy{"anonymous", UserTokenType::ANONYMOUS, "", "", ""}};
  endpoint.transport_profile_uri = transport_profile_uatcp;
  endpoint.security_level = 0;
  return {endpoint};
}

GetEndpointsResponse ServerServices::_get_endpoints(const ChannelContext& channel, const GetEndpointsRequest& request) {
  GetEndpointsResponse response;
  const auto& profiles = request.profile_uris;
  // An empty list means no filter. A list that lacks the UA TCP profile is no error; it gives a
  // response without endpoints.
  if (!profiles.empty() && std::find(profiles.begin(), profiles.end(), transport_profile_uatcp) == profiles.end()) {
    return response;
  }
  response.endpoints =
      endpoints(is_announceable_url(request.endpoint_url) ? request.endpoint_url : channel.endpoint_url);
  return response;
}

FindServersResponse ServerServices::_find_servers(const ChannelContext& channel, const FindServersRequest& request) {
  FindServersResponse response;
  const auto& uris = request.server_uris;
  // An empty list asks for any server; otherwise this server answers only if its own URI is
  // listed, and the list of servers is empty if not.
  if (uris.empty() || std::find(uris.begin(), uris.end(), _space.identity().application_uri) != uris.end()) {
    response.servers = {application(channel.endpoint_url)};
  }
  return response;
}

// ---------------------------------------------------------------------------------------------
// Sessions

CreateSessionResponse ServerServices::_create_session(const ChannelContext& channel,
                                                      const CreateSessionRequest& request, Clock::time_point now) {
  const auto& limits = _config.limits;
  const auto timeout =
      clamp_duration(request.requested_session_timeout, limits.min_session_timeout, limits.max_session_timeout);
  // Comes before `create`, which may push out a detached session when the table is full: a channel
  // already at its limit must not cause that. With a limit of 4, the fifth session is refused.
  if (_sessions.count_on_channel(channel.channel_id) >= limits.max_sessions_per_connection) {
    throw StatusError(status::BadTooManySessions);
  }
  // The name is chosen by the peer and kept as long as the session, so it is cut to 256 bytes.
  Session* session = _sessions.create(channel.channel_id, timeout, request.session_name.substr(0, 256), now);
  // Null means that the table is full and holds neither an expired nor a detached session to give
  // way.
  if (!session) throw StatusError(status::BadTooManySessions);
  CreateSessionResponse response;
  response.session_id = session->session_id;
  response.authentication_token = session->authentication_token;
  // The client gets the timeout after clamping, which is the one the table applies, in
  // milliseconds.
  response.revised_session_timeout = static_cast<double>(timeout.count());
  response.server_nonce = ByteString(random_bytes(32));
  response.server_endpoints = endpoints(channel.endpoint_url);
  response.max_request_message_size = limits.max_message_size;
  return response;
}

ActivateSessionResponse ServerServices::_activate_session(const ChannelContext& channel,
                                                          const ActivateSessionRequest& request,
                                                          Clock::time_point now) {
  // Does not use `_session`, which would refuse a session that is not yet activated or that
  // belongs to another channel, and both are allowed here.
  Session* session = _sessions.find(request.request_header.authentication_token, now);
  if (!session) throw StatusError(status::BadSessionIdInvalid);
  const ExtensionObject& token = request.user_identity_token;
  // A type id that is not a number in namespace 0 becomes 0 and ends in the default case as an
  // invalid token.
  const auto type = token.type_id.ns0_numeric().value_or(0);
  // A null token is accepted and counts as anonymous.
  if (!token.is_null()) {
    switch (type) {
      case AnonymousIdentityToken::binary_encoding_id:
        try {
          // Decoded only to check the body; the value is dropped. The catch reports a malformed
          // token as an invalid token rather than as a malformed request.
          from_extension_object<AnonymousIdentityToken>(token);
        } catch (const Error&) {
          throw StatusError(status::BadIdentityTokenInvalid);
        }
        // A token in any other encoding is refused, even if the call above let it through.
        if (token.encoding != ExtensionObject::Encoding::BINARY) throw StatusError(status::BadIdentityTokenInvalid);
        break;
      case UserNameIdentityToken::binary_encoding_id:
      case X509IdentityToken::binary_encoding_id:
      case IssuedIdentityToken::binary_encoding_id:
        // These kinds are known but not offered by `endpoints`, so they are rejected; an unknown
        // type is called invalid instead.
        throw StatusError(status::BadIdentityTokenRejected);
      default:
        throw StatusError(status::BadIdentityTokenInvalid);
    }
  }
  // An anonymous session may be taken over by a new channel of the same client (a reconnect).
  session->channel_id = channel.channel_id;
  // Channel and flag change only after the token has passed, so a refused activation leaves both
  // as they were. From here on `_session` accepts the token on this channel and no longer on an
  // earlier one.
  session->activated = true;
  ActivateSessionResponse response;
  response.server_nonce = ByteString(random_bytes(32));
  return response;
}

CloseSessionResponse ServerServices::_close_session(const ChannelContext& channel, const CloseSessionRequest& request,
                                                    Clock::time_point now) {
  Session* session = _sessions.find(request.request_header.authentication_token, now);
  // The session must belong to this channel but need not be activated, so a client can close one
  // it never used.
  if (!session || session->channel_id != channel.channel_id) throw StatusError(status::BadSessionIdInvalid);
  // Destroys the session together with its continuation points; `session` dangles after this.
  _sessions.close(request.request_header.authentication_token);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Browse

ReferenceDescription ServerServices::_describe(const Reference& reference, std::uint32_t result_mask) const {
  ReferenceDescription description;
  description.node_id = reference.target;
  // A bit missing from the mask leaves its field at a neutral value. Only the node id is filled in
  // regardless of the mask.
  description.is_forward = (result_mask & browse_result::IS_FORWARD) ? reference.is_forward : false;
  if (result_mask & browse_result::REFERENCE_TYPE) description.reference_type_id = reference.reference_type;
  const Node* target = _space.find(reference.target);
  // A reference may point to a node that the address space does not hold. It is still returned,
  // with just the fields that come from the reference itself.
  if (!target) return description;
  if (result_mask & browse_result::NODE_CLASS) description.node_class = target->node_class;
  if (result_mask & browse_result::BROWSE_NAME) description.browse_name = target->browse_name;
  if (result_mask & browse_result::DISPLAY_NAME) description.display_name = target->display_name;
  // Only objects and variables have a type definition; for other classes the field stays at its
  // default.
  if ((result_mask & browse_result::TYPE_DEFINITION) &&
      (target->node_class == NodeClass::OBJECT || target->node_class == NodeClass::VARIABLE)) {
    description.type_definition = _space.type_definition(target->node_id);
  }
  return description;
}

BrowseResult ServerServices::_browse_batch(Session& session, std::vector<Reference> references,
                                           std::uint32_t result_mask, std::size_t max_references) {
  // Returns the first part of the list and stores the rest in the session for BrowseNext. With
  // 2500 references and a maximum of 1000, Browse returns 1000 and keeps 1500, the next call
  // returns 1000 and keeps 500, and the last returns 500 without a continuation point.
  BrowseResult result;
  const std::size_t count = std::min(references.size(), max_references);
  result.references.reserve(count);
  for (std::size_t i = 0; i < count; ++i) result.references.push_back(_describe(references[i], result_mask));
  if (count < references.size()) {
    BrowseContinuation rest;
    rest.remaining.assign(references.begin() + static_cast<std::ptrdiff_t>(count), references.end());
    // BrowseNext sends neither mask nor batch size, so both are kept with the remaining
    // references.
    rest.result_mask = result_mask;
    rest.max_references = max_references;
    auto point = _sessions.add_continuation(session, std::move(rest));
    // The references already described are dropped as well: a shortened list without a
    // continuation point would look complete.
    if (!point) return BrowseResult{status::BadNoContinuationPoints, {}, {}};
    result.continuation_point = std::move(*point);
  }
  return result;
}

BrowseResponse ServerServices::_browse(Session& session, const BrowseRequest& request) {
  // No views are offered, so a request that names one is refused as a whole.
  if (!request.view.view_id.is_null()) throw StatusError(status::BadViewIdUnknown);
  _check_count(request.nodes_to_browse.size());
  const std::size_t limit = _config.limits.max_references_per_node;
  // 0 leaves the number to the server. With a limit of 1000, 0 gives 1000, 50 gives 50 and 5000
  // gives 1000.
  const std::size_t max_references = request.requested_max_references_per_node == 0
                                         ? limit
                                         : std::min<std::size_t>(request.requested_max_references_per_node, limit);
  BrowseResponse response;
  response.results.reserve(request.nodes_to_browse.size());
  for (const BrowseDescription& description : request.nodes_to_browse) {
    StatusCode status;
    auto references = _space.browse(description.node_id, description.browse_direction, description.reference_type_id,
                                    description.include_subtypes, description.node_class_mask, status);
    // A node that cannot be browsed gets its own bad result and the loop goes on, so results stay
    // in step with the nodes requested.
    if (status.is_bad()) {
      response.results.push_back(BrowseResult{status, {}, {}});
      continue;
    }
    response.results.push_back(_browse_batch(session, std::move(references), description.result_mask, max_references));
  }
  return response;
}

BrowseNextResponse ServerServices::_browse_next(Session& session, const BrowseNextRequest& request) {
  _check_count(request.continuation_points.size());
  BrowseNextResponse response;
  for (const ByteString& point : request.continuation_points) {
    // Taking removes the point, so each id works once. It also frees a place before
    // `_browse_batch` may need one for the remainder: a session with all its points in use can
    // still carry on.
    auto continuation = _sessions.take_continuation(session, point);
    if (!continuation) {
      response.results.push_back(BrowseResult{status::BadContinuationPointInvalid, {}, {}});
    } else if (request.release_continuation_points) {
      // The point is already out of the session; its references go when `continuation` leaves
      // scope.
      response.results.push_back(BrowseResult{});
    } else {
      response.results.push_back(_browse_batch(session, std::move(continuation->remaining), continuation->result_mask,
                                               continuation->max_references));
    }
  }
  return response;
}

// ---------------------------------------------------------------------------------------------
// Read and Write

ReadResponse ServerServices::_read(const ReadRequest& request) {
  _check_count(request.nodes_to_read.size());
  // Written as a negation so that NaN is refused along with negative ages; 0 passes.
  if (!(request.max_age >= 0.0)) throw StatusError(status::BadMaxAgeInvalid);
  const auto timestamps = request.timestamps_to_return;
  // The number comes from the peer and may match no enumerator, so the range is checked before the
  // value is used.
  if (static_cast<std::int32_t>(timestamps) < 0 || static_cast<std::int32_t>(timestamps) > 3) {
    throw StatusError(status::BadTimestampsToReturnInvalid);
  }
  ReadResponse response;
  response.results.reserve(request.nodes_to_read.size());
  for (const ReadValueId& item : request.nodes_to_read) {
    DataValue result;
    const QualifiedName& encoding = item.data_encoding;
    // An empty name is accepted for every attribute, but "Default Binary" only for Value: naming
    // it while reading another attribute gives BadDataEncodingInvalid.
    const bool default_encoding =
        encoding.name.empty() ||
        (encoding.namespace_index == 0 && encoding.name == "Default Binary" && item.attribute_id == AttributeId::VALUE);
    // An index range is refused for its item alone, without reading the node; the other items are
    // still read.
    if (!item.index_range.empty()) {
      result.status = status::BadIndexRangeInvalid;
    } else if (!default_encoding) {
      result.status = status::BadDataEncodingInvalid;
    } else {
      result = _space.read(item.node_id, static_cast<std::uint32_t>(item.attribute_id), timestamps);
    }
    response.results.push_back(std::move(result));
  }
  return response;
}

WriteResponse ServerServices::_write(const WriteRequest& request) {
  _check_count(request.nodes_to_write.size());
  WriteResponse response;
  response.results.reserve(request.nodes_to_write.size());
  for (const WriteValue& item : request.nodes_to_write) {
    // Attribute, range and value are judged by the address space, one status for each item in
    // request order. Items are written one after the other, and a later failure does not undo
    // earlier writes.
    response.results.push_back(
        _space.write(item.node_id, static_cast<std::uint32_t>(item.attribute_id), item.index_range, item.value));
  }
  return response;
}

// ---------------------------------------------------------------------------------------------
// TranslateBrowsePathsToNodeIds

BrowsePathResult ServerServices::_translate_one(const BrowsePath& path) const {
  if (!_space.find(path.starting_node)) return {status::BadNodeIdUnknown, {}};
  const auto& elements = path.relative_path.elements;
  if (elements.empty()) return {status::BadNothingToDo, {}};
  // Walks the path level by level: `current` holds the nodes reached so far and `next` those that
  // the present element leads to. If two nodes match the first element and each has three matching
  // children, up to six targets result. As these are sets, a node reached by two ways is followed
  // and reported once.
  std::set<NodeId> current{path.starting_node};
  for (const RelativePathElement& element : elements) {
    if (element.target_name.name.empty()) return {status::BadBrowseNameInvalid, {}};
    std::set<NodeId> next;
    for (const NodeId& node : current) {
      StatusCode status;
      const auto direction = element.is_inverse ? BrowseDirection::INVERSE : BrowseDirection::FORWARD;
      for (const Reference& ref :
           _space.browse(node, direction, element.reference_type_id, element.include_subtypes, 0, status)) {
        // A target missing from the address space has no browse name to compare, so it cannot
        // match.
        const Node* target = _space.find(ref.target);
        if (target && target->browse_name == element.target_name) next.insert(ref.target);
        // Checked inside the loop so that `next` never grows past 1001 entries; exactly 1000 still
        // pass.
        if (next.size() > MAX_PATH_TARGETS) return {status::BadTooManyMatches, {}};
      }
      // An invalid reference type belongs to the element, not to the node, so it ends the path
      // with its own code. After other statuses the walk goes on with the next node.
      if (status == status::BadReferenceTypeIdInvalid) return {status, {}};
    }
    // Stops at the first element without a match, as later ones would have nowhere to start.
    if (next.empty()) return {status::BadNoMatch, {}};
    current = std::move(next);
  }
  BrowsePathResult result;
  for (const NodeId& node : current) result.targets.push_back(BrowsePathTarget{node, 0xFFFFFFFFu});
  return result;
}

TranslateBrowsePathsToNodeIdsResponse ServerServices::_translate(const TranslateBrowsePathsToNodeIdsRequest& request) {
  _check_count(request.browse_paths.size());
  TranslateBrowsePathsToNodeIdsResponse response;
  // Each path is resolved by itself, so one that fails leaves the others untouched.
  for (const BrowsePath& path : request.browse_paths) response.results.push_back(_translate_one(path));
  return response;
}

}  // namespace opcua
