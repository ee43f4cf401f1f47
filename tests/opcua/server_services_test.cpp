/*
 * Drives the service layer without a socket or a server thread: each request is encoded to bytes,
 * handed to the services with a channel and a time, and the bytes that come back are decoded. The
 * fixture holds the session token, the channel and the clock as plain state, so a test changes who
 * calls and when by assigning to them. Services other than discovery need a session that was
 * created and activated on the calling channel, so most tests open one first. Failures come in two
 * forms: a fault for the whole request, which surfaces as an exception, and a status on one item
 * of an otherwise normal response.
 */
#include "opcua/server_services.hpp"

#include <gtest/gtest.h>

#include <set>

#include "opcua/secure_channel.hpp"

namespace opcua {
namespace {

using namespace std::chrono_literals;

// The services with the loop simulator's nodes, called the way a channel calls them, with the clock
// in the test's hands.
class Services : public ::testing::Test {
 protected:
  Services() : sessions(config.limits.max_sessions, config.limits.max_continuation_points) {
    // Limits this small can be reached by a test: three sessions fill the table, and 51 operations
    // are one too many.
    config.limits.max_sessions = 3;
    config.limits.max_operations_per_request = 50;
    // The initialiser list ran before the limits were lowered, so the table is built again here.
    // Without this the limit of 3 would not reach it. Assigning keeps `sessions` the same object
    // that `services` was constructed with.
    sessions = SessionTable(config.limits.max_sessions, config.limits.max_continuation_points);
    const auto ns = space.register_namespace("urn:test:loop");
    folder = space.add_folder(NodeId::numeric(ns0::OBJECTS), ns, "LoopSimulator");
    object = space.add_object(folder, ns, "PIC001");
    pv = space.add_variable(object, ns, "PV", 5.0, false);
    sp = space.add_variable(object, ns, "SP", 5.0, true);
  }

  // Sends one request as the current session and returns its decoded response; a fault is thrown
  // as StatusError. The request is taken by value, so stamping the token and handle leaves the
  // caller's copy as it was.
  template <class Response, class Request>
  Response call(Request request) {
    // Null until a test sets it, which is how requests without a session are made.
    request.request_header.authentication_token = token;
    request.request_header.request_handle = ++handle;
    const auto body = services.handle(channel, encode_message(request), now);
    return decode_response<Response>(body, message_name(Request::binary_encoding_id));
  }

  // The service result of a request answered with a fault (Good when it was answered normally).
  template <class Response, class Request>
  StatusCode fault_of(Request request) {
    // The response is dropped, so a successful CreateSession sent through here does not change
    // `token`. Only StatusError is turned into a result; another exception fails the test.
    try {
      call<Response>(std::move(request));
    } catch (const StatusError& error) {
      return error.code();
    }
    return status::Good;
  }

  // Creates and activates a session on the given channel, then puts the fixture's own channel id
  // back. `token` is left on the new session; an earlier session stays in the table but is no
  // longer the one `call` uses.
  NodeId open_session(std::uint32_t channel_id = 1) {
    const std::uint32_t saved = channel.channel_id;
    channel.channel_id = channel_id;
    CreateSessionRequest create;
    // In milliseconds, so moving the clock by 61 s takes an idle session past its end.
    create.requested_session_timeout = 60'000;
    const auto created = call<CreateSessionResponse>(create);
    // Has to be set before the activation, because `call` stamps it on that request to say which
    // session is meant.
    token = created.authentication_token;
    call<ActivateSessionResponse>(ActivateSessionRequest{});
    channel.channel_id = saved;
    return token;
  }

  // An empty index range and encoding ask for the whole value in its default form.
  ReadRequest read_of(const NodeId& node, AttributeId attribute = AttributeId::VALUE) {
    ReadRequest request;
    request.nodes_to_read.push_back(ReadValueId{node, attribute, "", {}});
    return request;
  }

  // With `max_references` at 0 the client sets no limit, so the answer is not split on its
  // account.
  BrowseRequest browse_of(const NodeId& node, std::uint32_t max_references = 0) {
    BrowseRequest request;
    request.requested_max_references_per_node = max_references;
    BrowseDescription description;
    description.node_id = node;
    description.reference_type_id = NodeId{};  // every reference
    request.nodes_to_browse.push_back(description);
    return request;
  }

  // The order of these members matters: `sessions` is initialised from `config`, and `services`
  // from `space`, `sessions` and `config`, so those must be declared first.
  ServerConfig config;
  AddressSpace space;
  SessionTable sessions;
  ServerServices services{space, sessions, config};
  ChannelContext channel{1, "opc.tcp://127.0.0.1:4840/", 0};
  // Stands still unless a test adds to it, so timeouts are reached without waiting.
  Clock::time_point now = Clock::now();
  NodeId token;
  std::uint32_t handle = 0;
  NodeId folder, object, pv, sp;
};

// No session is opened: discovery is answered with a null token. A usable URL in the request comes
// back in the endpoint, so the client sees the address it used itself.
TEST_F(Services, DiscoveryEchoesTheEndpointUrlAndFilters) {
  GetEndpointsRequest request;
  request.endpoint_url = "opc.tcp://plant-pc:4840/";
  auto endpoints = call<GetEndpointsResponse>(request).endpoints;
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].endpoint_url, "opc.tcp://plant-pc:4840/");
  EXPECT_EQ(endpoints[0].security_policy_uri, security_policy_none_uri);
  EXPECT_EQ(endpoints[0].security_mode, MessageSecurityMode::NONE);
  ASSERT_EQ(endpoints[0].user_identity_tokens.size(), 1u);
  EXPECT_EQ(endpoints[0].user_identity_tokens[0].token_type, UserTokenType::ANONYMOUS);

  // An empty URL, a wildcard address and a scheme other than opc.tcp cannot be handed back to a
  // client, so the channel's own URL takes their place.
  for (const char* unusable : {"", "opc.tcp://0.0.0.0:4840/", "http://plant-pc/"}) {
    request.endpoint_url = unusable;
    EXPECT_EQ(call<GetEndpointsResponse>(request).endpoints.at(0).endpoint_url, channel.endpoint_url) << unusable;
  }
  // A filter that nothing matches gives an empty list, not a fault; `call` would throw on a fault.
  request.profile_uris = {"http://opcfoundation.org/UA-Profile/Transport/https-uabinary"};
  EXPECT_TRUE(call<GetEndpointsResponse>(request).endpoints.empty());

  FindServersRequest find;
  EXPECT_EQ(call<FindServersResponse>(find).servers.at(0).application_uri, space.identity().application_uri);
  find.server_uris = {"urn:someone:else"};
  EXPECT_TRUE(call<FindServersResponse>(find).servers.empty());
}

// Takes one session through its states by hand, since `open_session` would skip the one between
// creation and activation. The status code of the same Read tells the states apart.
TEST_F(Services, SessionLifecycle) {
  EXPECT_EQ(fault_of<ReadResponse>(read_of(sp)), StatusCode{status::BadSessionIdInvalid});

  CreateSessionRequest create;
  create.requested_session_timeout = 1.0;  // clamped up
  const auto created = call<CreateSessionResponse>(create);
  // The 1 ms asked for is raised to the minimum of 10 s.
  EXPECT_EQ(created.revised_session_timeout, 10'000.0);
  EXPECT_EQ(created.server_nonce.size(), 32u);
  EXPECT_EQ(created.authentication_token.type(), IdType::OPAQUE);
  EXPECT_EQ(created.server_endpoints.size(), 1u);
  token = created.authentication_token;
  EXPECT_EQ(fault_of<ReadResponse>(read_of(sp)), StatusCode{status::BadSessionNotActivated});

  // A refused identity does not end the session: the anonymous activation that follows uses the
  // same token and succeeds.
  ActivateSessionRequest user;
  user.user_identity_token = to_extension_object(UserNameIdentityToken{"user", "operator", {}, ""});
  EXPECT_EQ(fault_of<ActivateSessionResponse>(user), StatusCode{status::BadIdentityTokenRejected});
  ActivateSessionRequest anonymous;
  anonymous.user_identity_token = to_extension_object(AnonymousIdentityToken{"anonymous"});
  call<ActivateSessionResponse>(anonymous);
  EXPECT_EQ(*call<ReadResponse>(read_of(sp)).results.at(0).value->get_if<double>(), 5.0);

  // Another channel cannot use the session until it activates it there.
  channel.channel_id = 2;
  EXPECT_EQ(fault_of<ReadResponse>(read_of(sp)), StatusCode{status::BadSessionIdInvalid});
  channel.channel_id = 1;

  call<CloseSessionResponse>(CloseSessionRequest{});
  EXPECT_EQ(sessions.size(), 0u);
  EXPECT_EQ(fault_of<ReadResponse>(read_of(sp)), StatusCode{status::BadSessionIdInvalid});
}

TEST_F(Services, SessionsExpireWhenIdleAndAreBounded) {
  open_session();
  const NodeId first = token;
  now += 9s;
  call<ReadResponse>(read_of(sp));  // use keeps it alive
  now += 9s;
  call<ReadResponse>(read_of(sp));
  // Counted from the last read, 61 s is more than the 60 s `open_session` asks for.
  now += 61s;
  EXPECT_EQ(fault_of<ReadResponse>(read_of(sp)), StatusCode{status::BadSessionIdInvalid});

  // The expired session takes none of the three places, so three more can be opened and only the
  // fourth is refused.
  open_session();
  open_session();
  open_session();
  EXPECT_EQ(fault_of<CreateSessionResponse>(CreateSessionRequest{}), StatusCode{status::BadTooManySessions});
  now += 61s;  // the idle ones make room
  // No other request comes between the clock step and this one, so creating a session must itself
  // clear out the expired ones.
  EXPECT_EQ(fault_of<CreateSessionResponse>(CreateSessionRequest{}), StatusCode{status::Good});
  // `fault_of` dropped the last response, so this compares the third of the later sessions with
  // the very first.
  EXPECT_NE(token, first);
}

TEST_F(Services, BrowseNextWalksTheSameReferencesAsOneBrowse) {
  open_session();
  const NodeId server = NodeId::numeric(ns0::SERVER);
  const auto whole = call<BrowseResponse>(browse_of(server)).results.at(0);
  ASSERT_TRUE(whole.continuation_point.empty());
  // More than 6 references in parts of 3 means at least three parts, so a BrowseNext answer has to
  // carry a continuation point too. Seven, for example, would come as 3, 3 and 1.
  ASSERT_GT(whole.references.size(), 6u);

  auto part = call<BrowseResponse>(browse_of(server, 3)).results.at(0);
  std::vector<ReferenceDescription> walked = part.references;
  EXPECT_EQ(walked.size(), 3u);
  while (!part.continuation_point.empty()) {
    BrowseNextRequest next;
    // Each answer brings the point for the next step, and an empty one ends the walk.
    next.continuation_points = {part.continuation_point};
    part = call<BrowseNextResponse>(next).results.at(0);
    EXPECT_EQ(part.status_code, StatusCode{status::Good});
    walked.insert(walked.end(), part.references.begin(), part.references.end());
  }
  // Must stop the test on a mismatch, since the loop below indexes both lists by the length of
  // one.
  ASSERT_EQ(walked.size(), whole.references.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].node_id, whole.references[i].node_id);
    EXPECT_EQ(walked[i].browse_name, whole.references[i].browse_name);
  }
  // Reading to the end gives the point back to the session without an explicit release.
  EXPECT_TRUE(sessions.find(token, now)->continuation_points.empty());
}

TEST_F(Services, ContinuationPointsAreBoundedReleasedAndChecked) {
  open_session();
  const NodeId server = NodeId::numeric(ns0::SERVER);
  std::vector<ByteString> points;
  // With one reference per answer each Browse leaves some over and so holds a point, until the
  // session has used up its allowance.
  for (std::size_t i = 0; i < config.limits.max_continuation_points; ++i) {
    points.push_back(call<BrowseResponse>(browse_of(server, 1)).results.at(0).continuation_point);
  }
  // The refusal is a status on the item; the request itself is answered normally.
  const auto refused = call<BrowseResponse>(browse_of(server, 1)).results.at(0);
  EXPECT_EQ(refused.status_code, StatusCode{status::BadNoContinuationPoints});

  // Releasing returns no references, and a point the session never gave out fails alone without
  // spoiling the release beside it. The Browse after it succeeds because one place is free again.
  BrowseNextRequest release;
  release.release_continuation_points = true;
  release.continuation_points = {points[0], ByteString::from_text("forged")};
  const auto released = call<BrowseNextResponse>(release).results;
  EXPECT_EQ(released.at(0).status_code, StatusCode{status::Good});
  EXPECT_TRUE(released.at(0).references.empty());
  EXPECT_EQ(released.at(1).status_code, StatusCode{status::BadContinuationPointInvalid});
  EXPECT_EQ(call<BrowseResponse>(browse_of(server, 1)).results.at(0).status_code, StatusCode{status::Good});

  // A continuation point belongs to its session.
  open_session();
  // `token` now names the second session, while points[1] is still held by the first and was never
  // released. Ownership is therefore the only reason to refuse it.
  BrowseNextRequest foreign;
  foreign.continuation_points = {points[1]};
  EXPECT_EQ(call<BrowseNextResponse>(foreign).results.at(0).status_code,
            StatusCode{status::BadContinuationPointInvalid});
}

TEST_F(Services, BrowseDescribesOnlyWhatTheMaskAsks) {
  open_session();
  BrowseRequest request = browse_of(object);
  request.nodes_to_browse[0].reference_type_id = NodeId::numeric(ns0::HIERARCHICAL_REFERENCES);
  request.nodes_to_browse[0].result_mask = browse_result::BROWSE_NAME | browse_result::TYPE_DEFINITION;
  const auto refs = call<BrowseResponse>(request).results.at(0).references;
  // PV and SP only: the filter on hierarchical references leaves out the object's reference to its
  // type. Fields the mask does not name keep their defaults, as the checks below show.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].browse_name.name, "PV");
  EXPECT_EQ(refs[0].type_definition.node_id, NodeId::numeric(ns0::BASE_DATA_VARIABLE_TYPE));
  EXPECT_TRUE(refs[0].display_name.text.empty());
  EXPECT_TRUE(refs[0].reference_type_id.is_null());
  EXPECT_EQ(refs[0].node_class, NodeClass::UNSPECIFIED);

  // An unknown view fails the whole request, while the bad node and bad direction further down
  // fail only their own items.
  BrowseRequest view = browse_of(object);
  view.view.view_id = NodeId::numeric(ns0::VIEWS);
  EXPECT_EQ(fault_of<BrowseResponse>(view), StatusCode{status::BadViewIdUnknown});
  BrowseRequest bad = browse_of(NodeId(7, "nowhere"));
  bad.nodes_to_browse.push_back(bad.nodes_to_browse[0]);
  // The second item gets a node that exists, so its direction is the only thing wrong with it.
  bad.nodes_to_browse[1].node_id = object;
  bad.nodes_to_browse[1].browse_direction = BrowseDirection::INVALID;
  const auto results = call<BrowseResponse>(bad).results;
  EXPECT_EQ(results.at(0).status_code, StatusCode{status::BadNodeIdUnknown});
  EXPECT_EQ(results.at(1).status_code, StatusCode{status::BadBrowseDirectionInvalid});
}

TEST_F(Services, RequestWideChecks) {
  // Needed even though every request here fails: without a session the answer would be the session
  // fault instead of the one under test.
  open_session();
  ReadRequest empty;
  EXPECT_EQ(fault_of<ReadResponse>(empty), StatusCode{status::BadNothingToDo});
  ReadRequest many;
  // 51 valid reads against the limit of 50, so the count alone is at fault.
  many.nodes_to_read.assign(config.limits.max_operations_per_request + 1, ReadValueId{sp, AttributeId::VALUE, "", {}});
  EXPECT_EQ(fault_of<ReadResponse>(many), StatusCode{status::BadTooManyOperations});
  ReadRequest old = read_of(sp);
  old.max_age = -1.0;
  EXPECT_EQ(fault_of<ReadResponse>(old), StatusCode{status::BadMaxAgeInvalid});
  ReadRequest stamps = read_of(sp);
  stamps.timestamps_to_return = TimestampsToReturn::INVALID;
  EXPECT_EQ(fault_of<ReadResponse>(stamps), StatusCode{status::BadTimestampsToReturnInvalid});
  EXPECT_EQ(fault_of<WriteResponse>(WriteRequest{}), StatusCode{status::BadNothingToDo});
  EXPECT_EQ(fault_of<BrowseNextResponse>(BrowseNextRequest{}), StatusCode{status::BadNothingToDo});
  EXPECT_EQ(fault_of<RegisterNodesResponse>(RegisterNodesRequest{}), StatusCode{status::BadNothingToDo});
}

TEST_F(Services, ReadItemChecks) {
  open_session();
  ReadRequest request;
  request.timestamps_to_return = TimestampsToReturn::BOTH;
  // One good item, then four that each break one rule: an index range on a scalar, an encoding for
  // an attribute other than Value, a Value asked of an object, and an unknown node. Results keep
  // the order of the request, and the bad items do not affect the good one.
  request.nodes_to_read = {
      {sp, AttributeId::VALUE, "", {}},
      {sp, AttributeId::VALUE, "1:2", {}},
      {sp, AttributeId::DISPLAY_NAME, "", {0, "Default Binary"}},
      {object, AttributeId::VALUE, "", {}},
      {NodeId(2, 12345u), AttributeId::VALUE, "", {}},
  };
  const auto results = call<ReadResponse>(request).results;
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(*results[0].value->get_if<double>(), 5.0);
  EXPECT_TRUE(results[0].source_timestamp && results[0].server_timestamp);
  EXPECT_EQ(results[1].status_code(), StatusCode{status::BadIndexRangeInvalid});
  EXPECT_EQ(results[2].status_code(), StatusCode{status::BadDataEncodingInvalid});
  EXPECT_EQ(results[3].status_code(), StatusCode{status::BadAttributeIdInvalid});
  EXPECT_EQ(results[4].status_code(), StatusCode{status::BadNodeIdUnknown});
}

TEST_F(Services, WritesReachTheAddressSpaceOnlyWhereAllowed) {
  open_session();
  WriteRequest request;
  DataValue six;
  six.value = Variant(6.0);
  // `sp` was added as writable and `pv` was not. The refusal of one does not undo the write to the
  // other, which is checked in the address space itself.
  request.nodes_to_write = {{sp, AttributeId::VALUE, "", six}, {pv, AttributeId::VALUE, "", six}};
  const auto results = call<WriteResponse>(request).results;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], StatusCode{status::Good});
  EXPECT_EQ(results[1], StatusCode{status::BadNotWritable});
  EXPECT_EQ(space.read_value(sp), 6.0);
  EXPECT_EQ(space.read_value(pv), 5.0);
}

TEST_F(Services, AWriteCarryingStatusOrTimestampsIsNotSupportedAndChangesNothing) {
  open_session();
  // Builds a value of 6.0 and lets the caller add a single extra field, so each case differs from
  // the plain one in one respect.
  const auto stamped = [](auto set) {
    DataValue value;
    value.value = Variant(6.0);
    set(value);
    return value;
  };
  const DateTime noon = DateTime::from_unix_microseconds(1'700'000'000'000'000);
  struct Case {
    const char* what;
    DataValue value;
    std::uint32_t expected;
  };
  // Even an explicit Good is refused: what counts is that a status is present, not what it says.
  // The plain value is the control that shows the same write going through without extras.
  const std::vector<Case> cases{
      {"status Good", stamped([](DataValue& v) { v.status = StatusCode{status::Good}; }), status::BadWriteNotSupported},
      {"status Uncertain", stamped([](DataValue& v) { v.status = StatusCode{0x40000000}; }),
       status::BadWriteNotSupported},
      {"source timestamp", stamped([&](DataValue& v) { v.source_timestamp = noon; }), status::BadWriteNotSupported},
      {"server timestamp", stamped([&](DataValue& v) { v.server_timestamp = noon; }), status::BadWriteNotSupported},
      {"plain value", stamped([](DataValue&) {}), status::Good},
  };
  for (const Case& c : cases) {
    // Puts the value back to 5.0, so a refused write that still changed it to 6.0 would show.
    space.write_value(sp, 5.0);
    const DataValue before = space.read(sp, 13, TimestampsToReturn::SOURCE);
    now += 1s;
    WriteRequest request;
    request.nodes_to_write = {{sp, AttributeId::VALUE, "", c.value}};
    const auto results = call<WriteResponse>(request).results;
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0], StatusCode{c.expected}) << c.what;
    const DataValue after = space.read(sp, 13, TimestampsToReturn::SOURCE);
    if (c.expected == status::Good) {
      EXPECT_EQ(after.value, Variant(6.0)) << c.what;
    } else {
      // Compares the whole DataValue, so a write that altered only the status or source timestamp
      // would be caught as well.
      EXPECT_EQ(after, before) << c.what;
    }
  }
}

TEST_F(Services, TranslateAndRegister) {
  open_session();
  // The fixture registered this URI already; registering it again gives the index in use, which
  // the path below depends on.
  const auto ns = space.register_namespace("urn:test:loop");
  BrowsePath path;
  path.starting_node = NodeId::numeric(ns0::OBJECTS);
  for (const char* name : {"LoopSimulator", "PIC001", "PV"}) {
    // Each step goes forward and accepts subtypes of the hierarchical reference, which is how one
    // reference type covers the folder, the object and the variable.
    path.relative_path.elements.push_back(
        RelativePathElement{NodeId::numeric(ns0::HIERARCHICAL_REFERENCES), false, true, QualifiedName{ns, name}});
  }
  // Differs from the good path only in its last name, as `wrong_start` does only in its first
  // node, so each failure has a single cause.
  BrowsePath missing = path;
  missing.relative_path.elements.back().target_name.name = "XX";
  BrowsePath wrong_start = path;
  wrong_start.starting_node = NodeId(5, 5u);
  TranslateBrowsePathsToNodeIdsRequest request;
  request.browse_paths = {path, missing, wrong_start};
  const auto results = call<TranslateBrowsePathsToNodeIdsResponse>(request).results;
  ASSERT_EQ(results.size(), 3u);
  ASSERT_EQ(results[0].targets.size(), 1u);
  EXPECT_EQ(results[0].targets[0].target_id.node_id, pv);
  EXPECT_EQ(results[1].status_code, StatusCode{status::BadNoMatch});
  EXPECT_EQ(results[2].status_code, StatusCode{status::BadNodeIdUnknown});

  RegisterNodesRequest reg;
  reg.nodes_to_register = {sp, pv};
  EXPECT_EQ(call<RegisterNodesResponse>(reg).registered_node_ids, reg.nodes_to_register);
}

// A request body built by hand: its encoding id, a request header and whatever follows.
std::vector<std::uint8_t> raw_request(std::uint32_t type, std::uint32_t request_handle,
                                      const std::vector<std::uint8_t>& rest = {}) {
  // The encoding id goes first because it tells the decoder which message follows. `rest` is
  // written as it is, which lets a test break the body off or fill it with anything.
  Encoder e;
  encode(e, NodeId::numeric(type));
  RequestHeader header;
  header.request_handle = request_handle;
  encode(e, header);
  e.write_bytes(rest);
  return e.take();
}

ServiceFault fault_in(const std::vector<std::uint8_t>& body) {
  Decoder d(body);
  // Also moves the decoder past the id, so it must come before the body is decoded.
  EXPECT_EQ(decode_message_type(d), ServiceFault::binary_encoding_id);
  return decode_message_body<ServiceFault>(d);
}

TEST_F(Services, OtherServicesAndBadBodiesGetFaults) {
  // CreateSubscription, Publish, Call, and an id no service has.
  for (std::uint32_t type : {787u, 826u, 712u, 4242u}) {
    // The three bytes after the header belong to no valid request, yet the answer is "unsupported"
    // and not a decoding error: the body of such a service is not decoded. Its header is, since
    // the handle comes back.
    const auto fault = fault_in(services.handle(channel, raw_request(type, 77, {1, 2, 3}), now));
    EXPECT_EQ(fault.response_header.service_result, StatusCode{status::BadServiceUnsupported}) << type;
    EXPECT_EQ(fault.response_header.request_handle, 77u);
  }
  // A Read whose body stops short, one with bytes left over, and bytes that are no message at all.
  auto truncated = raw_request(ReadRequest::binary_encoding_id, 9, {0, 0, 0, 0});
  // A complete Read with one byte too many, so a body must be used up exactly.
  auto trailing = encode_message(read_of(sp));
  trailing.push_back(0);
  for (const auto& body : {truncated, trailing, std::vector<std::uint8_t>{0xFF, 0x01}}) {
    // This test opens no session, and still the answer is the decoding error and not the session
    // fault: the body is decoded before the session is looked up.
    EXPECT_EQ(fault_in(services.handle(channel, body, now)).response_header.service_result,
              StatusCode{status::BadDecodingError});
  }
  // The body breaks off after 4 of the 8 bytes of max age, but the header was read by then, so its
  // handle can be echoed.
  EXPECT_EQ(fault_in(services.handle(channel, truncated, now)).response_header.request_handle, 9u);
  // A Read of more nodes than any array may hold: max age, timestamps, then the count.
  const auto oversized = fault_in(services.handle(
      channel, raw_request(ReadRequest::binary_encoding_id, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x42, 0x0F, 0}),
      now));
  // The last four bytes are the count, little-endian 0x000F4241, or 1'000'001. No elements follow
  // it, so the count is judged before any element is read; otherwise this would be one more
  // truncated body.
  EXPECT_EQ(oversized.response_header.service_result, StatusCode{status::BadEncodingLimitsExceeded});
  EXPECT_EQ(oversized.response_header.request_handle, 9u);
}

TEST_F(Services, ResponsesLargerThanTheClientTakesAreRefused) {
  open_session();
  // Set after the session is open, so the limit applies only to the two requests below.
  channel.max_response_size = 200;
  EXPECT_EQ(fault_of<BrowseResponse>(browse_of(NodeId::numeric(ns0::SERVER))), StatusCode{status::BadResponseTooLarge});
  // The refused Browse leaves the session usable, and a single value fits in 200 bytes.
  EXPECT_EQ(fault_of<ReadResponse>(read_of(sp)), StatusCode{status::Good});
}

}  // namespace
}  // namespace opcua
