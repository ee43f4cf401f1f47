#pragma once
// The OPC UA client: one connection (TCP, secure channel with policy None, session), one request at
// a time, each under a time-out. Every operation is an asio::awaitable that runs on the caller's
// executor; the client has no task of its own.

#include "opcua/messages.hpp"
#include "opcua/secure_channel.hpp"
#include "opcua/types.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opcua {

enum class LogLevel { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };
using LogSink = std::function<void(LogLevel, const std::string&)>;

// A malformed endpoint URL.
class InvalidUrl : public Error {
 public:
  InvalidUrl(std::string_view url, const std::string& reason);
};

// A value that cannot be written in the node's data type without changing it.
class ConversionError : public Error {
 public:
  using Error::Error;
};

// opc.tcp://host[:port][/path]; the host may be an IPv6 address in brackets; the port defaults to 4840.
struct EndpointUrl {
  std::string host;  // without brackets
  std::uint16_t port = 4840;
  std::string path;  // from the first '/' on, possibly empty
  // Throws InvalidUrl.
  static EndpointUrl parse(std::string_view url);
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{5000};         // each step of connect
  std::chrono::milliseconds connect_total_timeout{10000};  // the whole connect
  std::chrono::milliseconds request_timeout{5000};         // each request
  std::chrono::milliseconds close_timeout{2000};           // CloseSession at disconnect
  ChannelSettings channel;
  std::uint32_t max_references_per_node = 1000;  // asked of Browse; smaller values force continuation points
  std::string application_uri = "urn:varnolo:client";
  std::string product_uri = "urn:varnolo";
  std::string application_name = "Varnolo";
  std::string session_name = "Varnolo";
  LogSink log;                             // none: nothing is logged
  LogLevel log_level = LogLevel::WARNING;  // lines below this level are dropped
};

// The strict conversion of a number into a Variant of a built-in type: integral values inside the
// integer type's range, 0 or 1 for a Boolean, a finite value within the Float range (rounded to the
// nearest Float); anything else fails with ConversionError ("value 12.5 does not fit Int16",
// "cannot write a number to a node of type String").
Variant number_to_variant(double value, VariantType type);

class Client {
 public:
  // Parses the URL (InvalidUrl); nothing happens on the network yet.
  explicit Client(std::string url, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The identity for the next connect; an empty user name means anonymous. The password is kept
  // only until the session is activated.
  void set_user(std::string user_name, std::string password);

  // TCP, HEL/ACK, OPN, GetEndpoints, the choice of the None endpoint, CreateSession and
  // ActivateSession. Fails with the cause; a failed connect leaves nothing open.
  asio::awaitable<void> connect();
  // CloseSession (within close_timeout), CLO and close; never fails.
  asio::awaitable<void> disconnect();

  const std::string& url() const { return _url; }
  // A session is open and no failure has broken the connection.
  bool is_connected() const { return _session.has_value() && !_broken; }

  // The references of a node (default: forward hierarchical references with subtypes, every
  // result field), following continuation points, which are released on every failure.
  asio::awaitable<std::vector<ReferenceDescription>> browse(NodeId node);
  asio::awaitable<std::vector<ReferenceDescription>> browse(BrowseDescription description);

  // A Read of several items; the result has one DataValue per item. A server that refuses that many
  // items at once is asked for its MaxNodesPerRead (once per session) and given the items in parts.
  asio::awaitable<std::vector<DataValue>> read(std::vector<ReadValueId> items);
  // One attribute; a Bad status fails with that status.
  asio::awaitable<DataValue> read_attribute(NodeId node, AttributeId attribute);
  // The Value attribute (a null Variant when the server has no value).
  asio::awaitable<Variant> read_value(NodeId node);
  // The built-in type in which a variable's value is written, from its DataType: built-in types
  // directly, enumerations as Int32, other types through their supertypes, abstract types
  // (BaseDataType, Number, Integer, UInteger) through the current value. Structures fail. The
  // DataType and the value come in one Read; a concrete type is remembered for the session.
  asio::awaitable<VariantType> read_builtin_type(NodeId node);
  // Writes the Value attribute; a refused write fails with the server's status.
  asio::awaitable<void> write_value(NodeId node, Variant value);
  // Writes a number in the variable's own built-in type (number_to_variant).
  asio::awaitable<void> write_number(NodeId node, double value);
  // How many requests this client has sent (each a round trip), for measurements.
  std::uint64_t requests_sent() const { return _requests_sent; }
  // The server's namespace table (read once per connection).
  asio::awaitable<std::vector<std::string>> namespace_array();
  // The node id on this server that an expanded node id names: a namespace URI is looked up in the
  // namespace table; a node on another server (server index) fails.
  asio::awaitable<NodeId> local_node_id(ExpandedNodeId id);

 private:
  struct Session {
    NodeId authentication_token;
    // The time-out the server granted, and when the session was last used: a server drops a session
    // that has been idle for longer.
    std::chrono::steady_clock::duration timeout{};
    std::chrono::steady_clock::time_point last_used;
  };

  // A Read as one request.
  asio::awaitable<std::vector<DataValue>> read_once(std::vector<ReadValueId> items);
  // The server's MaxNodesPerRead, 0 when it names none or cannot be read.
  asio::awaitable<std::size_t> read_limit();
  // A new session on the same channel in place of one the server no longer has; on failure the
  // connection is marked broken with the reason.
  asio::awaitable<void> restore_session(std::string reason);

  // A request of the session: one that finds the session gone (idle past its time-out, or dropped by
  // the server) is repeated once on a restored session.
  template <class Response, class Request>
  asio::awaitable<Response> session_call(Request request, const char* service);
  template <class Response, class Request>
  asio::awaitable<Response> call(Request request, const char* service, std::chrono::milliseconds timeout);
  asio::awaitable<std::vector<std::uint8_t>> exchange(std::vector<std::uint8_t> body, const char* service,
                                                      std::chrono::milliseconds timeout);
  static asio::awaitable<std::vector<std::uint8_t>> send_and_receive(std::shared_ptr<ClientChannel> channel,
                                                                     std::vector<std::uint8_t> body);
  asio::awaitable<void> open_connection();
  asio::awaitable<void> open_session(EndpointDescription endpoint);
  asio::awaitable<void> release_continuation_point(ByteString point);
  ExtensionObject identity_token(const EndpointDescription& endpoint) const;
  void ensure_usable() const;
  void mark_broken(const std::exception_ptr& failure);
  void reset();
  void log(LogLevel level, const std::string& text) const;

  std::string _url;
  EndpointUrl _endpoint;
  ClientOptions _options;
  std::string _user_name;
  std::string _password;
  // Shared with the request in flight, which keeps it alive through a disconnect.
  std::shared_ptr<ClientChannel> _channel;
  NodeId _authentication_token;
  std::optional<Session> _session;                       // set once the session is activated
  std::optional<std::string> _broken;                    // why the connection can no longer be used
  std::optional<EndpointDescription> _session_endpoint;  // the endpoint the session was opened on
  std::optional<std::vector<std::string>> _namespaces;
  std::optional<std::size_t> _read_limit;      // the server's MaxNodesPerRead once asked (0: none)
  std::map<NodeId, VariantType> _write_types;  // the built-in types of concrete DataTypes written to
  std::uint64_t _requests_sent = 0;
  std::uint32_t _request_handle = 0;
  bool _busy = false;
};

}  // namespace opcua
