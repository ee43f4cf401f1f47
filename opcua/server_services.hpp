#pragma once
// The server's services above the secure channel: discovery, sessions, Browse and BrowseNext,
// Read, Write, TranslateBrowsePathsToNodeIds and RegisterNodes; every other service is answered
// with a ServiceFault BadServiceUnsupported. No sockets: a request body goes in, a response body
// comes out, so tests and the fuzzer drive it directly.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/address_space.hpp"
#include "opcua/messages.hpp"
#include "opcua/server_session.hpp"

namespace opcua {

// Bounds on what peers may use.
struct ServerLimits {
  std::size_t max_connections = 64;
  std::size_t max_sessions = 64;
  std::size_t max_sessions_per_connection = 4;
  std::size_t max_operations_per_request = 1000;
  std::size_t max_references_per_node = 1000;
  std::size_t max_continuation_points = 10;  // per session
  std::uint32_t receive_buffer_size = 65535;
  std::uint32_t send_buffer_size = 65535;
  std::uint32_t max_message_size = 1024 * 1024;     // of a request
  std::uint32_t max_chunk_count = 32;               // of a request
  std::chrono::milliseconds hello_timeout{10'000};  // from connect to HEL, and from HEL to OPN
  // A full server gives a newcomer the place of its oldest connection without a live session, but
  // not before `new_connection_grace` has passed since that connection was accepted, nor before
  // `answer_grace` has passed since the server last answered it: a client that takes a few hundred
  // milliseconds between the steps of its handshake keeps its place while peers that connect again
  // at once when dropped cycle through the others, each at most once a grace. While every such
  // place is within its grace, the newcomer waits.
  std::chrono::milliseconds new_connection_grace{50};
  std::chrono::milliseconds answer_grace{1'000};
  // A channel that holds no activated session is closed after this long: from its opening, or from
  // the moment its last activated session went.
  std::chrono::milliseconds session_activation_timeout{10'000};
  std::chrono::milliseconds min_session_timeout{10'000};
  std::chrono::milliseconds max_session_timeout{3'600'000};
  std::chrono::milliseconds min_channel_lifetime{10'000};
  std::chrono::milliseconds max_channel_lifetime{3'600'000};
};

struct ServerConfig {
  std::string bind_address = "0.0.0.0";
  std::uint16_t port = 4840;  // 0: any free port (tests)
  ServerIdentity identity;
  ServerLimits limits;

  // Listens where an endpoint URL says ("opc.tcp://0.0.0.0:4840/": every interface, port 4840;
  // "localhost" stands for 127.0.0.1) under the given server name. Throws InvalidUrl.
  static ServerConfig for_endpoint(std::string_view endpoint_url, std::string server_name);
};

// A URL that may be handed back to clients as an endpoint: opc.tcp, and a host that names a real
// address (not the wildcard 0.0.0.0 or [::]), within 4096 bytes.
bool is_announceable_url(std::string_view url);

// What the services need to know of the channel a request came on.
struct ChannelContext {
  std::uint32_t channel_id = 0;
  // The endpoint URL to give back: the one the client used (HEL), else one made from the address it
  // reached.
  std::string endpoint_url;
  // The largest response the client takes (0: no limit of its own).
  std::uint32_t max_response_size = 0;
};

class ServerServices {
 public:
  // Also publishes the limits in the Server object's ServerCapabilities.
  ServerServices(AddressSpace& space, SessionTable& sessions, const ServerConfig& config);

  // Handles one request body (starting with its encoding id) and gives the response body. Never
  // throws for what a peer sends: bad input gives a ServiceFault.
  std::vector<std::uint8_t> handle(const ChannelContext& channel, std::span<const std::uint8_t> body,
                                   Clock::time_point now);

  // Whether a session of the channel is activated (a channel without one is not kept long).
  bool channel_has_activated_session(std::uint32_t channel_id) const {
    return _sessions.has_activated_session(channel_id);
  }

  std::vector<EndpointDescription> endpoints(const std::string& endpoint_url) const;
  ApplicationDescription application(const std::string& endpoint_url) const;

 private:
  template <class Request, class Handler>
  std::vector<std::uint8_t> _serve(const ChannelContext& channel, Decoder& d, Handler&& handler);
  // Decodes the request's type and answers it; an empty answer when the decoder failed.
  std::vector<std::uint8_t> _dispatch(const ChannelContext& channel, Decoder& d, Clock::time_point now);
  Session& _session(const ChannelContext& channel, const RequestHeader& header, Clock::time_point now);
  void _check_count(std::size_t count) const;

  GetEndpointsResponse _get_endpoints(const ChannelContext& channel, const GetEndpointsRequest& request);
  FindServersResponse _find_servers(const ChannelContext& channel, const FindServersRequest& request);
  CreateSessionResponse _create_session(const ChannelContext& channel, const CreateSessionRequest& request,
                                        Clock::time_point now);
  ActivateSessionResponse _activate_session(const ChannelContext& channel, const ActivateSessionRequest& request,
                                            Clock::time_point now);
  CloseSessionResponse _close_session(const ChannelContext& channel, const CloseSessionRequest& request,
                                      Clock::time_point now);
  BrowseResponse _browse(Session& session, const BrowseRequest& request);
  BrowseNextResponse _browse_next(Session& session, const BrowseNextRequest& request);
  ReadResponse _read(const ReadRequest& request);
  WriteResponse _write(const WriteRequest& request);
  TranslateBrowsePathsToNodeIdsResponse _translate(const TranslateBrowsePathsToNodeIdsRequest& request);
  BrowsePathResult _translate_one(const BrowsePath& path) const;
  BrowseResult _browse_batch(Session& session, std::vector<Reference> references, std::uint32_t result_mask,
                             std::size_t max_references);
  ReferenceDescription _describe(const Reference& reference, std::uint32_t result_mask) const;

  AddressSpace& _space;
  SessionTable& _sessions;
  const ServerConfig& _config;
};

}  // namespace opcua
