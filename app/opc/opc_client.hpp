#pragma once

// The program's OPC UA client: one connection at a time, its operations as awaitables that the
// window's thread runs to completion through `AsyncHelper`.

#include "app/opc/opc_errors.hpp"

#include "opcua/types.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace opcua {
class Client;
struct ReadValueId;
struct ReferenceDescription;
}  // namespace opcua

namespace varnolo {

// One node of the browsed address space.
struct BrowseNode {
  std::string name;                  // the name part of the BrowseName
  std::string node_id;               // node id text
  std::string node_class;            // the NodeClass number in decimal: "1" object, "2" variable, ...
  bool has_value = false;            // true for a variable
  std::vector<BrowseNode> children;  // only for objects above the depth limit
};

// A value read from a node, as a double: numbers by their value, a boolean as 1.0 or 0.0, a text by
// parsing it. Throws OpcConversionError for anything else (arrays, texts without a number, ...).
double value_to_double(const opcua::Variant& value);

// "Double", "String", "Double[]": the type of a read value for the log.
std::string value_type_name(const opcua::Variant& value);

class OpcClient {
 public:
  OpcClient();
  ~OpcClient();
  OpcClient(const OpcClient&) = delete;
  OpcClient& operator=(const OpcClient&) = delete;

  // True from a successful `connect` until `disconnect`, and while the connection is usable: a
  // connection lost for good (its session dropped and not restorable, the server gone) makes it false,
  // and every operation then fails at once with the reason.
  bool connected() const;
  // The endpoint URL of the last successful `connect`.
  const std::string& url() const { return _url; }

  // Opens a new connection and makes it the current one, then closes the previous one. Only the
  // security mode "None" is offered. A user name is sent with its password, empty or not; without a
  // user name the session is anonymous. Every failure, a malformed URL's included, throws
  // OpcConnectionError "OPC UA connection failed: ..." and leaves the current connection as it was.
  asio::awaitable<bool> connect(std::string url, std::string security_mode = "None", std::string username = {},
                                std::string password = {});

  // Closes the current connection, if any; never fails.
  asio::awaitable<void> disconnect();

  // The children of `node` (the Objects folder when empty), objects descended while `depth` is below
  // `max_depth`. Failures are logged and leave nodes out; an empty list when not connected. The whole
  // browse stops after `browse_time_limit` (checked before each request) with what it has gathered.
  asio::awaitable<std::vector<BrowseNode>> browse_tree(std::optional<opcua::NodeId> node = std::nullopt, int depth = 0,
                                                       int max_depth = 5);

  // The value of a node as a double; a node id typed in the long form "NodeId(...)" is rewritten first.
  asio::awaitable<double> read_value(std::string node_id);

  // Writes `value` to a node in the node's own data type; a refused write throws.
  asio::awaitable<void> write_value(std::string node_id, double value);

  // Reads the nodes in one request; NaN for each read that fails.
  asio::awaitable<std::vector<double>> read_multiple(std::vector<std::string> node_ids);

  // Why the last `browse_tree` could not list the children of its start node (the server refused, the
  // link is gone, or there was no connection); none when it could.
  const std::optional<std::string>& last_browse_error() const { return _browse_error; }

  // The bound on one whole `browse_tree` (30 s).
  void set_browse_time_limit(std::chrono::milliseconds limit) { _browse_time_limit = limit; }

 private:
  void _require_connection() const;
  static std::string _rewritten(std::string node_id);
  static double _number_of(const std::string& node_id, const opcua::Variant& value);
  bool _browse_time_is_up();
  asio::awaitable<std::vector<opcua::DataValue>> _read_attributes(std::vector<opcua::ReadValueId> items);
  static BrowseNode _describe_child(const std::optional<opcua::NodeId>& child,
                                    const opcua::ReferenceDescription& reference, const opcua::DataValue& browse_name,
                                    const opcua::DataValue& node_class, int& node_class_number);

  std::unique_ptr<opcua::Client> _client;
  std::string _url;
  bool _connected = false;
  std::chrono::milliseconds _browse_time_limit{30'000};
  // While a browse runs: when it must end, and whether it has ended early.
  std::optional<std::chrono::steady_clock::time_point> _browse_deadline;
  bool _browse_cut_short = false;
  std::optional<std::string> _browse_error;
};

}  // namespace varnolo
