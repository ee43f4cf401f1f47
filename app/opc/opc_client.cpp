/*
 * Connects one opcua::Client to a server, then browses, reads and writes through it, turning
 * answers into doubles and BrowseNode trees. A read passes the id text through _rewritten and
 * NodeId::parse, and the answer through _number_of to value_to_double. A browse lists the
 * references of a node, fetches two attributes per child with _read_attributes, checks them in
 * _describe_child and calls itself for objects; its levels share _browse_deadline and
 * _browse_cut_short. Where an exception needs more awaiting, it is kept in an exception_ptr and
 * handled after the catch block, because co_await is not allowed inside one.
 */
#include "app/opc/opc_client.hpp"

#include "app/core/log.hpp"
#include "app/core/logging_setup.hpp"
#include "app/core/number_text.hpp"
#include "app/opc/node_id_text.hpp"

#include "opcua/client.hpp"
#include "opcua/secret.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <type_traits>
#include <variant>

namespace varnolo {

double value_to_double(const opcua::Variant& value) {
  if (value.is_array) throw OpcConversionError("cannot convert an array value to a number: " + value.to_string());
  return std::visit(
      [&](const auto& element) -> double {
        using T = std::decay_t<decltype(element)>;
        // The branch is picked at compile time for each type the variant can hold; a type that
        // none of the first three covers compiles and throws when met. Integers beyond 2^53 may be
        // rounded: 9007199254740993 becomes 9007199254740992.
        if constexpr (std::is_same_v<T, bool>)
          return element ? 1.0 : 0.0;
        else if constexpr (std::is_arithmetic_v<T>)
          return static_cast<double>(element);
        else if constexpr (std::is_same_v<T, std::string>)
          return text_to_double(element);
        else
          throw OpcConversionError(std::string("cannot convert a value of type ") +
                                   std::string(opcua::variant_type_name(value.type)) +
                                   " to a number: " + value.to_string());
      },
      value.scalar);
}

std::string value_type_name(const opcua::Variant& value) {
  std::string name(opcua::variant_type_name(value.type));
  if (value.is_array) name += "[]";
  return name;
}

namespace {

spdlog::logger& opc_log() { return *log::get("varnolo.opc"); }

// The stack's own lines go to its logger, from WARNING up.
opcua::ClientOptions client_options() {
  opcua::ClientOptions options;
  options.log_level = opcua::LogLevel::WARNING;
  options.log = [](opcua::LogLevel level, const std::string& text) {
    static const std::shared_ptr<spdlog::logger> stack_log = log::get(opcua_logger_name);
    switch (level) {
      case opcua::LogLevel::DEBUG:
        stack_log->debug(text);
        break;
      case opcua::LogLevel::INFO:
        stack_log->info(text);
        break;
      case opcua::LogLevel::WARNING:
        stack_log->warn(text);
        break;
      case opcua::LogLevel::ERROR:
        stack_log->error(text);
        break;
    }
  };
  return options;
}

// The representation of a read value in the log: numbers as the log writes them everywhere.
std::string value_repr(const opcua::Variant& value) {
  if (const double* number = value.get_if<double>()) return number_text(*number);
  if (const float* number = value.get_if<float>()) return number_text(*number);
  return value.to_string();
}

std::string identifier_text(const opcua::NodeId& id) {
  return std::visit(
      [](const auto& identifier) -> std::string {
        using T = std::decay_t<decltype(identifier)>;
        if constexpr (std::is_same_v<T, std::uint32_t>)
          return std::to_string(identifier);
        else if constexpr (std::is_same_v<T, std::string>)
          return identifier;
        else if constexpr (std::is_same_v<T, opcua::Guid>)
          return identifier.to_string();
        else
          return opcua::base64_encode(identifier.data);
      },
      id.identifier);
}

using opcua::wipe;

}  // namespace

OpcClient::OpcClient() = default;

// Defined here because the header only forward-declares opcua::Client, and unique_ptr needs the
// full type to delete it. No disconnect is awaited.
OpcClient::~OpcClient() = default;

bool OpcClient::connected() const { return _connected && _client && _client->is_connected(); }

// Checks only that a connect has succeeded and no disconnect followed; with a lost link the error
// comes from the client's own call.
void OpcClient::_require_connection() const {
  if (!_connected || !_client) throw OpcStateError("Not connected");
}

asio::awaitable<bool> OpcClient::connect(std::string url, std::string security_mode, std::string username,
                                         std::string password) {
  // Only unsecured connections are offered: anything else must not quietly connect without security.
  if (security_mode != "None") {
    wipe(password);
    throw OpcConnectionError("OPC UA connection failed: security mode '" + security_mode +
                             "' is not supported; only None is");
  }
  // Kept apart from `_client` until it is connected, so that a failure leaves the current
  // connection in place.
  std::unique_ptr<opcua::Client> fresh;
  std::exception_ptr failure;
  try {
    fresh = std::make_unique<opcua::Client>(url, client_options());  // a malformed URL fails here
    // A typed user name is always sent, with the password as typed (empty too): the server decides,
    // and a session under a user name is never quietly opened as anonymous.
    if (!username.empty()) fresh->set_user(username, password);
    // Wiped before the wait below, so that this copy does not stay in the coroutine frame while
    // the network answers.
    wipe(password);
    co_await fresh->connect();
  } catch (...) {
    failure = std::current_exception();
  }
  // Covers the case where the constructor or set_user threw before the first wipe.
  wipe(password);
  if (failure) {
    // `fresh` is null when its constructor threw; otherwise a half-opened connection is closed
    // before the error goes out.
    if (fresh) co_await fresh->disconnect();
    throw OpcConnectionError("OPC UA connection failed: " + error_message(failure));
  }

  // The new connection is up: only now does the previous one close.
  if (_client && _connected) co_await _client->disconnect();
  _client = std::move(fresh);
  _url = std::move(url);
  _connected = true;
  co_return true;
}

asio::awaitable<void> OpcClient::disconnect() {
  if (_client && _connected) co_await _client->disconnect();
  _connected = false;
  _client.reset();
}

asio::awaitable<std::vector<BrowseNode>> OpcClient::browse_tree(std::optional<opcua::NodeId> node, int depth,
                                                                int max_depth) {
  std::vector<BrowseNode> result;
  if (!_connected || !_client) {
    // A set deadline marks a nested call; `_browse_error` speaks only for the start node.
    if (!_browse_deadline) _browse_error = "Not connected";
    co_return result;
  }
  const opcua::NodeId start = node.value_or(opcua::NodeId::numeric(opcua::id::ObjectsFolder));
  // The outermost call sets the bound of the whole browse and lifts it at its end.
  struct Bound {
    OpcClient& self;
    // Judged by the deadline alone, so browses of one client must not overlap: a second one would
    // take itself for a nested call.
    bool outermost;
    // Runs on every way out, exceptions included. A deadline left behind would make the next
    // browse keep the old time limit and cut-short flag.
    ~Bound() {
      if (outermost) self._browse_deadline.reset();
    }
  } bound{*this, !_browse_deadline};
  if (bound.outermost) {
    _browse_deadline = std::chrono::steady_clock::now() + _browse_time_limit;
    _browse_cut_short = false;
    _browse_error.reset();
  }
  if (_browse_time_is_up()) co_return result;

  std::exception_ptr failure;
  try {
    const std::vector<opcua::ReferenceDescription> references = co_await _client->browse(start);
    opc_log().debug("browse depth={}, node={}, children count={}", depth, start.to_string(), references.size());

    // The BrowseName and NodeClass of every child; each child is judged by its own two.
    std::vector<opcua::ReadValueId> items;
    std::vector<std::optional<opcua::NodeId>> children;
    for (const opcua::ReferenceDescription& reference : references) {
      std::optional<opcua::NodeId> child;
      if (reference.node_id.is_local()) child = reference.node_id.node_id;
      children.push_back(child);
      // A child on another server still takes its two slots, with a default id, so that child i
      // keeps its results at 2 * i and 2 * i + 1: child 3 at 6 and 7.
      const opcua::NodeId target = child.value_or(opcua::NodeId{});
      items.push_back({target, opcua::AttributeId::BROWSE_NAME, {}, {}});
      items.push_back({target, opcua::AttributeId::NODE_CLASS, {}, {}});
    }
    const std::vector<opcua::DataValue> attributes = co_await _read_attributes(std::move(items));

    for (std::size_t i = 0; i < children.size(); ++i) {
      std::exception_ptr child_failure;
      std::optional<BrowseNode> item;
      int node_class = 0;
      try {
        // at() throws when results are missing, and that too costs only this child. `children[i]`
        // is known to be set once this returns, which the recursion below relies on.
        item = _describe_child(children[i], references[i], attributes.at(2 * i), attributes.at(2 * i + 1), node_class);
      } catch (...) {
        child_failure = std::current_exception();
      }
      if (child_failure) {
        opc_log().warn("browse_tree: failed to read child node: {}", error_message(child_failure));
        continue;
      }
      // From depth 0 to a limit of 5 the tree has at most six levels: calls at depth 5 still list
      // children but do not descend. Visited nodes are not remembered, so a node under two parents
      // appears twice, and a loop of references ends only at the depth or time limit.
      if (depth < max_depth && node_class == static_cast<int>(opcua::NodeClass::OBJECT) && !_browse_time_is_up())
        item->children = co_await browse_tree(*children[i], depth + 1, max_depth);
      result.push_back(std::move(*item));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    opc_log().error("browse_tree: failed to get children at depth={}: {}", depth, error_message(failure));
    // A nested failure leaves its object without children and is only logged.
    if (bound.outermost) _browse_error = error_message(failure);
  }
  co_return result;
}

bool OpcClient::_browse_time_is_up() {
  // Once time is up the answer stays true for the rest of the browse, and the warning is logged
  // once.
  if (_browse_cut_short) return true;
  if (!_browse_deadline || std::chrono::steady_clock::now() < *_browse_deadline) return false;
  _browse_cut_short = true;
  opc_log().warn("browse_tree: stopped after {} s; the tree holds only the nodes gathered so far",
                 number_text(std::chrono::duration<double>(_browse_time_limit).count()));
  return true;
}

// Gives one value per item in the order of `items`, provided read does so for each batch;
// browse_tree finds its results by position.
asio::awaitable<std::vector<opcua::DataValue>> OpcClient::_read_attributes(std::vector<opcua::ReadValueId> items) {
  // In requests of a size that servers take (the stack splits them further to the server's own limit);
  // a request that fails is repeated item by item, so that one bad item costs only its own child.
  constexpr std::size_t batch = 1000;
  std::vector<opcua::DataValue> values;
  values.reserve(items.size());
  for (std::size_t begin = 0; begin < items.size(); begin += batch) {
    const std::vector<opcua::ReadValueId> part(
        items.begin() + static_cast<std::ptrdiff_t>(begin),
        items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), begin + batch)));
    std::exception_ptr failure;
    try {
      const std::vector<opcua::DataValue> read = co_await _client->read(part);
      // Added only after the whole batch was read, so the item-by-item repeat starts without
      // leftovers of the failed one.
      values.insert(values.end(), read.begin(), read.end());
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (!_client->is_connected()) std::rethrow_exception(failure);
    for (const opcua::ReadValueId& item : part) {
      // A repeat can mean up to 1000 single requests, so the time is checked before each. The
      // throw drops what this call has read, and browse_tree then returns no children for that
      // node.
      if (_browse_time_is_up()) throw opcua::Error("the browse ran out of time");
      opcua::StatusCode status = opcua::status::BadUnexpectedError;
      try {
        values.push_back(co_await _client->read_attribute(item.node_id, item.attribute_id));
        continue;
      } catch (const opcua::StatusError& error) {
        // Only a StatusError becomes a result; any other exception leaves the function and fails
        // the whole level.
        status = error.code();
      }
      if (!_client->is_connected()) throw opcua::StatusError(status, "Read of " + item.node_id.to_string());
      // An empty value with the refusal's status holds the item's place; _describe_child turns it
      // back into an error for that child.
      opcua::DataValue refused;
      refused.status = status;
      values.push_back(std::move(refused));
    }
  }
  co_return values;
}

BrowseNode OpcClient::_describe_child(const std::optional<opcua::NodeId>& child,
                                      const opcua::ReferenceDescription& reference, const opcua::DataValue& browse_name,
                                      const opcua::DataValue& node_class, int& node_class_number) {
  if (!child) throw opcua::Error("node " + reference.node_id.to_string() + " is on another server");
  // The status goes before the value, so that a refused read is reported with its own code and not
  // as a missing attribute.
  for (const opcua::DataValue* value : {&browse_name, &node_class})
    if (value->status_code().is_bad()) throw opcua::StatusError(value->status_code(), child->to_string());
  const auto* name = browse_name.value ? browse_name.value->get_if<opcua::QualifiedName>() : nullptr;
  const auto* number = node_class.value ? node_class.value->get_if<std::int32_t>() : nullptr;
  if (name == nullptr) throw opcua::Error("node " + child->to_string() + " gave no BrowseName");
  if (number == nullptr) throw opcua::Error("node " + child->to_string() + " gave no NodeClass");

  BrowseNode item;
  item.name = name->name;
  item.node_id = browse_node_id_text(child->to_string(), child->namespace_index, child->type() == opcua::IdType::STRING,
                                     identifier_text(*child));
  item.node_class = std::to_string(*number);
  item.has_value = *number == static_cast<int>(opcua::NodeClass::VARIABLE);
  // Set only when all checks have passed; before that the caller's number stays as it was.
  node_class_number = *number;
  return item;
}

// A text that cannot be rewritten goes on as it is, and NodeId::parse has to judge it.
std::string OpcClient::_rewritten(std::string node_id) {
  if (is_long_form(node_id)) {
    opc_log().warn("node_id has repr format, attempting parse: {}", node_id);
    node_id = rewrite_long_form(node_id);
    opc_log().info("Parsed node_id to: {}", node_id);
  }
  return node_id;
}

double OpcClient::_number_of(const std::string& node_id, const opcua::Variant& value) {
  opc_log().debug("read_value({}): raw={}, type={}", node_id, value_repr(value), value_type_name(value));
  if (value.is_null()) throw OpcValueError("Node " + node_id + " returned None");
  return value_to_double(value);
}

asio::awaitable<double> OpcClient::read_value(std::string node_id) {
  _require_connection();
  node_id = _rewritten(std::move(node_id));
  // Parsed before any request, so a malformed id throws without reaching the server.
  const opcua::NodeId id = opcua::NodeId::parse(node_id);
  const opcua::Variant value = co_await _client->read_value(id);
  co_return _number_of(node_id, value);
}

asio::awaitable<void> OpcClient::write_value(std::string node_id, double value) {
  _require_connection();
  // In the node's own data type; a refusal by the server is an error of the stack.
  co_await _client->write_number(opcua::NodeId::parse(node_id), value);
}

asio::awaitable<std::vector<double>> OpcClient::read_multiple(std::vector<std::string> node_ids) {
  _require_connection();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Every tag that parses goes into one Read; each is then judged by its own result, as a read of
  // its own would be.
  std::vector<double> values(node_ids.size(), nan);
  std::vector<std::optional<std::string>> failures(node_ids.size());
  std::vector<std::string> used(node_ids.size());
  std::vector<opcua::ReadValueId> items;
  // Maps a result back to its tag: if the second of three ids does not parse, this holds 0 and 2,
  // and results[1] belongs to node_ids[2].
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    try {
      used[i] = _rewritten(node_ids[i]);
      items.push_back({opcua::NodeId::parse(used[i]), opcua::AttributeId::VALUE, {}, {}});
      positions.push_back(i);
    } catch (const std::exception& error) {
      failures[i] = error.what();
    }
  }
  std::exception_ptr failure;
  std::vector<opcua::DataValue> results;
  // With no id that parses, no request is sent and each tag ends as NaN.
  if (!items.empty()) {
    try {
      results = co_await _client->read(items);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // A dead link is not a failed tag: the caller hears of it instead of reading NaN.
  if (failure && !_client->is_connected()) std::rethrow_exception(failure);
  if (!failure) {
    for (std::size_t k = 0; k < positions.size(); ++k) {
      const std::size_t i = positions[k];
      try {
        const opcua::StatusCode code = results[k].status_code();
        if (code.is_bad())
          throw opcua::StatusError(code, "Read of attribute " +
                                             std::to_string(static_cast<std::uint32_t>(opcua::AttributeId::VALUE)) +
                                             " of " + items[k].node_id.to_string());
        // A result without a value becomes a default Variant, so that _number_of judges it as it
        // does in read_value.
        values[i] = _number_of(used[i], results[k].value.value_or(opcua::Variant{}));
      } catch (const std::exception& error) {
        failures[i] = error.what();
      }
    }
    for (std::size_t i = 0; i < node_ids.size(); ++i)
      if (failures[i]) opc_log().warn("read_value({}) failed: {}", node_ids[i], *failures[i]);
    co_return values;
  }
  // The server refused the Read as a whole: each tag on its own, so that each gets its own answer.
  values.clear();
  // Each turn appends exactly one number or throws, so the results match `node_ids` by position.
  // Ids that did not parse above fail again in read_value, and that failure is logged only now.
  for (const std::string& node_id : node_ids) {
    std::exception_ptr failure;
    try {
      values.push_back(co_await read_value(node_id));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    // A dead link is not a failed tag: the caller hears of it instead of reading NaN.
    if (!_client->is_connected()) std::rethrow_exception(failure);
    opc_log().warn("read_value({}) failed: {}", node_id, error_message(failure));
    values.push_back(std::numeric_limits<double>::quiet_NaN());
  }
  co_return values;
}

}  // namespace varnolo
