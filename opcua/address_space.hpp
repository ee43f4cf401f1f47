#pragma once
// The server's address space: nodes with their attributes by node class, references in both
// directions with the reference-type hierarchy, the standard namespace-0 nodes, namespaces, and the
// application's own folders, objects and Double variables. Single-threaded: the server and the code
// that owns it use it from the server's io_context thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "opcua/messages.hpp"
#include "opcua/standard_nodes.hpp"
#include "opcua/types.hpp"

namespace opcua {

// One end of a reference as the node that holds it sees it.
struct Reference {
  NodeId reference_type;
  NodeId target;
  bool is_forward = true;
};

struct Node {
  NodeId node_id;
  NodeClass node_class = NodeClass::OBJECT;
  QualifiedName browse_name;
  LocalizedText display_name;
  LocalizedText description;
  std::vector<Reference> references;

  // Objects and views.
  std::uint8_t event_notifier = 0;
  // Variables and variable types.
  Variant value;
  std::function<Variant()> value_source;  // set for values computed on each read
  std::function<bool(double)> accepts;    // set for Double variables whose clients' values are bounded
  DateTime source_timestamp;
  NodeId data_type;
  std::int32_t value_rank = -1;
  std::uint8_t access_level = access_level::CURRENT_READ;
  double minimum_sampling_interval = 0.0;
  // Type nodes.
  bool is_abstract = false;
  bool symmetric = false;
  std::optional<LocalizedText> inverse_name;
};

// What the server tells about itself in the Server object.
struct ServerIdentity {
  std::string application_uri = "urn:varnolo:server";
  std::string product_uri = "urn:varnolo";
  std::string application_name = "Varnolo OPC UA Server";
  std::string manufacturer_name = "Varnolo";
  std::string software_version = "0.1.0";
  std::string build_number = "1";
};

// The address space could not do what was asked of it (unknown node, wrong node class, duplicate).
class AddressSpaceError : public Error {
 public:
  using Error::Error;
};

class AddressSpace {
 public:
  explicit AddressSpace(ServerIdentity identity = {});
  // Computed values refer to the address space itself, so it stays where it was made.
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  const ServerIdentity& identity() const { return _identity; }

  // Adds a namespace URI (or finds it) and gives its index; index 0 is OPC UA's, 1 the server's own.
  std::uint16_t register_namespace(const std::string& uri);
  const std::vector<std::string>& namespaces() const { return _namespaces; }

  // New nodes get numeric ids in namespace `ns`, numbered from 1 up in the order they are added.
  // A folder (FolderType) is organized by its parent; an object (BaseObjectType) and a variable
  // (BaseDataVariableType, Double scalar) are components of it. Throws AddressSpaceError for an
  // unknown parent, an unregistered namespace, or a browse name already used under that parent.
  // A client's write of a value that `accepts` refuses gets BadOutOfRange; without it every finite
  // value is taken.
  NodeId add_folder(const NodeId& parent, std::uint16_t ns, const std::string& browse_name);
  NodeId add_object(const NodeId& parent, std::uint16_t ns, const std::string& browse_name);
  NodeId add_variable(const NodeId& parent, std::uint16_t ns, const std::string& browse_name, double initial,
                      bool writable, std::function<bool(double)> accepts = {});

  // The server's own access to a Double variable (no access-level check); throws AddressSpaceError
  // when the node is not a variable holding a Double scalar.
  double read_value(const NodeId& node) const;
  void write_value(const NodeId& node, double value);

  // Replaces a variable's value (standard nodes), or makes it computed on each read.
  void set_value(const NodeId& node, Variant value);
  void set_value_source(const NodeId& node, std::function<Variant()> source);

  const Node* find(const NodeId& node) const;
  std::size_t size() const { return _nodes.size(); }

  // Reads one attribute as a client sees it: a Bad status where the node is unknown or the
  // attribute does not apply to its class. Timestamps go only where asked, the source one only on
  // Value.
  DataValue read(const NodeId& node, std::uint32_t attribute_id, TimestampsToReturn timestamps) const;

  // A client's write of one attribute: only a writable variable's Value, only a finite Double
  // scalar, no index range, no status or timestamps. Gives Good or the Bad status that refuses it.
  StatusCode write(const NodeId& node, std::uint32_t attribute_id, const std::string& index_range,
                   const DataValue& value);

  // True when `type` is `super` or one of its subtypes (following HasSubtype backwards).
  bool is_subtype_of(const NodeId& type, const NodeId& super) const;

  // The references of `node` that match a Browse description: direction, reference type (a null
  // type matches all; `include_subtypes` widens it to its subtypes) and target node class mask
  // (0 = all). Gives BadNodeIdUnknown, BadReferenceTypeIdInvalid or BadBrowseDirectionInvalid in
  // `status` and no references on error.
  std::vector<Reference> browse(const NodeId& node, BrowseDirection direction, const NodeId& reference_type,
                                bool include_subtypes, std::uint32_t node_class_mask, StatusCode& status) const;

  // The target's type definition (its forward HasTypeDefinition), or null.
  NodeId type_definition(const NodeId& node) const;

 private:
  Node& _add_node(Node node, const NodeId& parent, std::uint32_t reference_type);
  Node& _add_instance(const NodeId& parent, std::uint16_t ns, const std::string& browse_name, NodeClass node_class,
                      std::uint32_t reference_type, std::uint32_t type_definition);
  void _add_reference(const NodeId& source, std::uint32_t reference_type, const NodeId& target);
  Node& _node(const NodeId& node);
  const Node& _node(const NodeId& node) const;
  NodeId _next_id(std::uint16_t ns);
  void _build_standard_nodes();

  ServerIdentity _identity;
  std::vector<std::string> _namespaces;
  std::map<NodeId, Node> _nodes;
  std::map<std::uint16_t, std::uint32_t> _last_id;
};

}  // namespace opcua
