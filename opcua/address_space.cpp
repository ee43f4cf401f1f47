/*
 * Keeps the server's nodes in one map keyed by NodeId and answers the clients' reads, writes and
 * browses from it. The constructor fills the map from the standard node table and sets the Server
 * object's values; after that the owner adds its folders, objects and variables through
 * _add_instance, which names, numbers and links them. References are stored at both ends, so
 * browsing and the walk up the type hierarchy need only the node at hand. Errors take two routes:
 * the owner's calls throw AddressSpaceError, while the clients' read, write and browse report a
 * status code.
 */
#include "opcua/address_space.hpp"

#include <cmath>

#include "opcua/server_messages.hpp"

namespace opcua {
namespace {

// Has to stay the first entry of _namespaces, because the ids made by ns0_id carry namespace index
// 0.
constexpr const char* UA_NAMESPACE = "http://opcfoundation.org/UA/";

NodeId ns0_id(std::uint32_t value) { return NodeId::numeric(value); }

// The element type is passed explicitly, so an empty list still makes an array of strings.
Variant string_array(const std::vector<std::string>& texts) {
  std::vector<VariantValue> elements(texts.begin(), texts.end());
  return Variant::make_array(VariantType::STRING, std::move(elements));
}

// Node has the fields of all classes at once, so this table decides which of them a given node
// really offers. read and write both ask it before they touch a field. An attribute number a
// client made up matches no case and ends in the default, which refuses it.
bool applies(NodeClass cls, AttributeId attribute) {
  using A = AttributeId;
  switch (attribute) {
    case A::NODE_ID:
    case A::NODE_CLASS:
    case A::BROWSE_NAME:
    case A::DISPLAY_NAME:
    case A::DESCRIPTION:
    case A::WRITE_MASK:
    case A::USER_WRITE_MASK:
      return true;
    case A::IS_ABSTRACT:
      return cls == NodeClass::OBJECT_TYPE || cls == NodeClass::VARIABLE_TYPE || cls == NodeClass::REFERENCE_TYPE ||
             cls == NodeClass::DATA_TYPE;
    case A::SYMMETRIC:
    case A::INVERSE_NAME:
      return cls == NodeClass::REFERENCE_TYPE;
    case A::CONTAINS_NO_LOOPS:
      return cls == NodeClass::VIEW;
    case A::EVENT_NOTIFIER:
      return cls == NodeClass::OBJECT || cls == NodeClass::VIEW;
    // Variable types pass here as well as variables, so write needs its own check to refuse a
    // Value on a type node.
    case A::VALUE:
    case A::DATA_TYPE:
    case A::VALUE_RANK:
    case A::ARRAY_DIMENSIONS:
      return cls == NodeClass::VARIABLE || cls == NodeClass::VARIABLE_TYPE;
    case A::ACCESS_LEVEL:
    case A::USER_ACCESS_LEVEL:
    case A::MINIMUM_SAMPLING_INTERVAL:
    case A::HISTORIZING:
    case A::ACCESS_LEVEL_EX:
      return cls == NodeClass::VARIABLE;
    case A::EXECUTABLE:
    case A::USER_EXECUTABLE:
      return cls == NodeClass::METHOD;
    default:  // DataTypeDefinition, role permissions and access restrictions are not kept
      return false;
  }
}

}  // namespace

// The URI is taken from the member, since the parameter has already been moved from. This relies
// on _identity being declared before _namespaces in the class.
AddressSpace::AddressSpace(ServerIdentity identity)
    : _identity(std::move(identity)), _namespaces{UA_NAMESPACE, _identity.application_uri} {
  _build_standard_nodes();
}

// Works in two passes over the table: the first creates the nodes and links them to their parents,
// the second adds the type definitions. A parent has to stand earlier in the table than its
// children, because _add_reference throws for a node that is not there yet.
void AddressSpace::_build_standard_nodes() {
  for (const StandardNode& entry : standard_nodes()) {
    Node node;
    node.node_id = ns0_id(entry.id);
    node.node_class = entry.node_class;
    node.browse_name = {0, entry.browse_name};
    node.display_name = {"", entry.browse_name};
    node.is_abstract = entry.is_abstract;
    node.symmetric = entry.symmetric;
    if (entry.inverse_name) node.inverse_name = LocalizedText{"", entry.inverse_name};
    if (entry.node_class == NodeClass::VARIABLE || entry.node_class == NodeClass::VARIABLE_TYPE) {
      node.data_type = ns0_id(entry.data_type);
      node.value_rank = entry.value_rank;
    }
    // A parent of 0 marks an entry without one; the null id makes _add_node skip the reference.
    const NodeId parent = entry.parent ? ns0_id(entry.parent) : NodeId{};
    _add_node(std::move(node), parent, entry.reference_type);
  }
  // Type definitions may come later in the table than their instances.
  for (const StandardNode& entry : standard_nodes()) {
    if (entry.type_definition) {
      _add_reference(ns0_id(entry.id), ns0::HAS_TYPE_DEFINITION, ns0_id(entry.type_definition));
    }
  }

  // Taken once, so that the start time, the build date and the server status all report the same
  // moment.
  const DateTime start = DateTime::now();
  set_value(ns0_id(ns0::SERVER_ARRAY), string_array({_identity.application_uri}));
  // Reads the list at each call, so namespaces registered later appear without another set_value.
  set_value_source(ns0_id(ns0::NAMESPACE_ARRAY), [this] { return string_array(_namespaces); });
  set_value(ns0_id(ns0::START_TIME), start);
  set_value_source(ns0_id(ns0::CURRENT_TIME), [] { return Variant(DateTime::now()); });
  set_value(ns0_id(ns0::STATE), std::int32_t{0});  // Running
  set_value(ns0_id(ns0::PRODUCT_URI), _identity.product_uri);
  set_value(ns0_id(ns0::MANUFACTURER_NAME), _identity.manufacturer_name);
  set_value(ns0_id(ns0::PRODUCT_NAME), _identity.application_name);
  set_value(ns0_id(ns0::SOFTWARE_VERSION), _identity.software_version);
  set_value(ns0_id(ns0::BUILD_NUMBER), _identity.build_number);
  set_value(ns0_id(ns0::BUILD_DATE), start);
  BuildInfo build{_identity.product_uri,      _identity.manufacturer_name, _identity.application_name,
                  _identity.software_version, _identity.build_number,      start};
  set_value(ns0_id(ns0::BUILD_INFO), to_extension_object(build));
  // Captures copies, because both locals are gone by the time a client reads the status. Only the
  // current time is taken anew on each read.
  set_value_source(ns0_id(ns0::SERVER_STATUS), [start, build] {
    ServerStatusDataType status;
    status.start_time = start;
    status.current_time = DateTime::now();
    status.build_info = build;
    return Variant(to_extension_object(status));
  });
  set_value(ns0_id(ns0::SECONDS_TILL_SHUTDOWN), std::uint32_t{0});
  set_value(ns0_id(ns0::SHUTDOWN_REASON), LocalizedText{});
  set_value(ns0_id(ns0::SERVICE_LEVEL), std::uint8_t{255});
  set_value(ns0_id(ns0::AUDITING), false);
  set_value(ns0_id(ns0::SERVER_PROFILE_ARRAY),
            string_array({"http://opcfoundation.org/UA-Profile/Server/NanoEmbeddedDevice2017"}));
  set_value(ns0_id(ns0::LOCALE_ID_ARRAY), string_array({"en"}));
  set_value(ns0_id(ns0::MIN_SUPPORTED_SAMPLE_RATE), 0.0);
  set_value(ns0_id(ns0::MAX_QUERY_CONTINUATION_POINTS), std::uint16_t{0});
  set_value(ns0_id(ns0::MAX_HISTORY_CONTINUATION_POINTS), std::uint16_t{0});
  set_value(ns0_id(ns0::ENABLED_FLAG), false);
  set_value(ns0_id(ns0::REDUNDANCY_SUPPORT), std::int32_t{0});  // None
}

// The id is copied first because the node is moved into the map, yet the error text and the
// reference still need it. A duplicate id throws and leaves the existing node as it was. The
// returned reference stays valid while other nodes are added, since std::map does not move its
// elements.
Node& AddressSpace::_add_node(Node node, const NodeId& parent, std::uint32_t reference_type) {
  const NodeId id = node.node_id;
  auto [it, inserted] = _nodes.emplace(id, std::move(node));
  if (!inserted) throw AddressSpaceError("node " + id.to_string() + " already exists");
  if (!parent.is_null()) _add_reference(parent, reference_type, id);
  return it->second;
}

// Writes one reference as two entries. For a variable PV under an object PIC001, PIC001 gets a
// forward HasComponent to PV and PV gets an inverse one to PIC001. Inverse browsing and
// is_subtype_of depend on the second entry.
void AddressSpace::_add_reference(const NodeId& source, std::uint32_t reference_type, const NodeId& target) {
  const NodeId type = ns0_id(reference_type);
  _node(source).references.push_back({type, target, true});
  _node(target).references.push_back({type, source, false});
}

Node& AddressSpace::_node(const NodeId& node) {
  auto it = _nodes.find(node);
  if (it == _nodes.end()) throw AddressSpaceError("unknown node " + node.to_string());
  return it->second;
}

// Shares the lookup and its exception with the overload above, which changes nothing itself; the
// result is const again for the caller.
const Node& AddressSpace::_node(const NodeId& node) const { return const_cast<AddressSpace*>(this)->_node(node); }

const Node* AddressSpace::find(const NodeId& node) const {
  auto it = _nodes.find(node);
  return it == _nodes.end() ? nullptr : &it->second;
}

// Asking again for a known URI gives its old index, so callers may repeat the call. Indexes are
// positions in the list, so entries must not be reordered or removed once nodes use them.
std::uint16_t AddressSpace::register_namespace(const std::string& uri) {
  for (std::size_t i = 0; i < _namespaces.size(); ++i) {
    if (_namespaces[i] == uri) return static_cast<std::uint16_t>(i);
  }
  // With 65,535 entries the next one still gets index 65535, the largest that fits 16 bits; with
  // 65,536 it is refused.
  if (_namespaces.size() > 0xFFFF) throw AddressSpaceError("too many namespaces");
  _namespaces.push_back(uri);
  return static_cast<std::uint16_t>(_namespaces.size() - 1);
}

// Each namespace has its own counter, which the map starts at 0 and which is raised before use, so
// the first id is 1. Index 0 is refused because it belongs to the standard nodes. The loop steps
// over ids that are already taken.
NodeId AddressSpace::_next_id(std::uint16_t ns) {
  if (ns == 0 || ns >= _namespaces.size()) {
    throw AddressSpaceError("namespace " + std::to_string(ns) + " is not registered for new nodes");
  }
  NodeId id;
  do {
    id = NodeId(ns, ++_last_id[ns]);
  } while (_nodes.contains(id));
  return id;
}

// An unknown parent, a taken browse name and an unregistered namespace each throw before the node
// is stored, so such a refusal adds nothing to the map.
Node& AddressSpace::_add_instance(const NodeId& parent, std::uint16_t ns, const std::string& browse_name,
                                  NodeClass node_class, std::uint32_t reference_type, std::uint32_t type_definition) {
  for (const Reference& ref : _node(parent).references) {
    const Node* child = ref.is_forward ? find(ref.target) : nullptr;
    // Only children reached by a hierarchical reference count, and the namespace is part of the
    // name: "PV" in namespace 2 does not clash with "PV" in namespace 3.
    if (child && child->browse_name == QualifiedName{ns, browse_name} &&
        is_subtype_of(ref.reference_type, ns0_id(ns0::HIERARCHICAL_REFERENCES))) {
      throw AddressSpaceError("browse name '" + browse_name + "' is already used under " + parent.to_string());
    }
  }
  Node node;
  node.node_id = _next_id(ns);
  node.node_class = node_class;
  node.browse_name = {ns, browse_name};
  node.display_name = {"", browse_name};
  Node& added = _add_node(std::move(node), parent, reference_type);
  _add_reference(added.node_id, ns0::HAS_TYPE_DEFINITION, ns0_id(type_definition));
  return added;
}

NodeId AddressSpace::add_folder(const NodeId& parent, std::uint16_t ns, const std::string& browse_name) {
  return _add_instance(parent, ns, browse_name, NodeClass::OBJECT, ns0::ORGANIZES, ns0::FOLDER_TYPE).node_id;
}

NodeId AddressSpace::add_object(const NodeId& parent, std::uint16_t ns, const std::string& browse_name) {
  return _add_instance(parent, ns, browse_name, NodeClass::OBJECT, ns0::HAS_COMPONENT, ns0::BASE_OBJECT_TYPE).node_id;
}

// `accepts` is kept for the clients' writes only; neither `initial` nor a later write_value is
// passed through it.
NodeId AddressSpace::add_variable(const NodeId& parent, std::uint16_t ns, const std::string& browse_name,
                                  double initial, bool writable, std::function<bool(double)> accepts) {
  Node& node =
      _add_instance(parent, ns, browse_name, NodeClass::VARIABLE, ns0::HAS_COMPONENT, ns0::BASE_DATA_VARIABLE_TYPE);
  node.data_type = ns0_id(ns0::DOUBLE);
  // In OPC UA a rank of -1 means a scalar.
  node.value_rank = -1;
  node.value = initial;
  node.source_timestamp = DateTime::now();
  node.access_level =
      writable ? (access_level::CURRENT_READ | access_level::CURRENT_WRITE) : access_level::CURRENT_READ;
  // In milliseconds, so clients are told that sampling faster than once a second is not supported.
  node.minimum_sampling_interval = 1000.0;
  node.accepts = std::move(accepts);
  return node.node_id;
}

// Looks at the stored value only; a value_source is not called here.
double AddressSpace::read_value(const NodeId& node) const {
  const Node& n = _node(node);
  const double* value = n.node_class == NodeClass::VARIABLE ? n.value.get_if<double>() : nullptr;
  if (!value) throw AddressSpaceError("node " + node.to_string() + " does not hold a Double");
  return *value;
}

void AddressSpace::write_value(const NodeId& node, double value) {
  Node& n = _node(node);
  // Checking the type before the assignment means this call can replace a Double but never turn
  // another kind of value into one. Range and finiteness are left to the caller.
  if (n.node_class != NodeClass::VARIABLE || !n.value.get_if<double>()) {
    throw AddressSpaceError("node " + node.to_string() + " does not hold a Double");
  }
  n.value = value;
  n.source_timestamp = DateTime::now();
}

void AddressSpace::set_value(const NodeId& node, Variant value) {
  Node& n = _node(node);
  n.value = std::move(value);
  // read prefers a source over the stored value, so a source left in place would hide the new
  // value.
  n.value_source = nullptr;
  n.source_timestamp = DateTime::now();
}

// The stored value stays in the node, but read ignores it for as long as a source is set.
void AddressSpace::set_value_source(const NodeId& node, std::function<Variant()> source) {
  _node(node).value_source = std::move(source);
}

DataValue AddressSpace::read(const NodeId& node_id, std::uint32_t attribute_id, TimestampsToReturn timestamps) const {
  DataValue result;
  const Node* node = find(node_id);
  if (!node) {
    result.status = status::BadNodeIdUnknown;
    return result;
  }
  const auto attribute = static_cast<AttributeId>(attribute_id);
  // Past this check the cases below can take their field without looking at the node class again.
  // Both early returns carry a status and no timestamps.
  if (!applies(node->node_class, attribute)) {
    result.status = status::BadAttributeIdInvalid;
    return result;
  }
  using A = AttributeId;
  Variant value;
  switch (attribute) {
    case A::NODE_ID:
      value = node->node_id;
      break;
    case A::NODE_CLASS:
      value = static_cast<std::int32_t>(node->node_class);
      break;
    case A::BROWSE_NAME:
      value = node->browse_name;
      break;
    case A::DISPLAY_NAME:
      value = node->display_name;
      break;
    case A::DESCRIPTION:
      value = node->description;
      break;
    case A::WRITE_MASK:
    case A::USER_WRITE_MASK:
      // A mask of 0 says that no attribute can be written, which agrees with write: it accepts
      // nothing but Value, whose permission is in the access level.
      value = std::uint32_t{0};
      break;
    case A::IS_ABSTRACT:
      value = node->is_abstract;
      break;
    case A::SYMMETRIC:
      value = node->symmetric;
      break;
    case A::INVERSE_NAME:
      value = node->inverse_name.value_or(LocalizedText{});
      break;
    case A::CONTAINS_NO_LOOPS:
      value = true;
      break;
    case A::EVENT_NOTIFIER:
      value = node->event_notifier;
      break;
    case A::VALUE:
      value = node->value_source ? node->value_source() : node->value;
      break;
    case A::DATA_TYPE:
      value = node->data_type;
      break;
    case A::VALUE_RANK:
      value = node->value_rank;
      break;
    case A::ARRAY_DIMENSIONS:
      // One zero for each dimension, where zero stands for a length that is not fixed: rank 1
      // gives [0], rank 2 gives [0, 0]. A scalar's rank of -1 leaves the value empty with a good
      // status.
      if (node->value_rank > 0) {
        value = Variant::make_array(
            VariantType::UINT32,
            std::vector<VariantValue>(static_cast<std::size_t>(node->value_rank), std::uint32_t{0}));
      }
      break;
    case A::ACCESS_LEVEL:
    // There are no rights per user, so both attributes give the same level.
    case A::USER_ACCESS_LEVEL:
      value = node->access_level;
      break;
    case A::MINIMUM_SAMPLING_INTERVAL:
      value = node->minimum_sampling_interval;
      break;
    case A::HISTORIZING:
      value = false;
      break;
    case A::ACCESS_LEVEL_EX:
      value = static_cast<std::uint32_t>(node->access_level);
      break;
    case A::EXECUTABLE:
    case A::USER_EXECUTABLE:
      value = false;
      break;
    default:
      break;
  }
  result.value = std::move(value);
  const bool is_value = attribute == A::VALUE;
  if (is_value && (timestamps == TimestampsToReturn::SOURCE || timestamps == TimestampsToReturn::BOTH)) {
    // A computed value is as new as this read, and the node's own timestamp is not updated when
    // the source runs.
    result.source_timestamp = node->value_source ? DateTime::now() : node->source_timestamp;
  }
  if (timestamps == TimestampsToReturn::SERVER || timestamps == TimestampsToReturn::BOTH) {
    result.server_timestamp = DateTime::now();
  }
  return result;
}

// The order of the checks decides which status a client sees. Writing Value on an object gives
// BadAttributeIdInvalid, since objects have no such attribute, while writing a BrowseName gives
// BadNotWritable, since the attribute exists but is fixed.
StatusCode AddressSpace::write(const NodeId& node_id, std::uint32_t attribute_id, const std::string& index_range,
                               const DataValue& value) {
  auto it = _nodes.find(node_id);
  if (it == _nodes.end()) return status::BadNodeIdUnknown;
  Node& node = it->second;
  const auto attribute = static_cast<AttributeId>(attribute_id);
  if (!applies(node.node_class, attribute)) return status::BadAttributeIdInvalid;
  if (attribute != AttributeId::VALUE || node.node_class != NodeClass::VARIABLE) return status::BadNotWritable;
  if (!(node.access_level & access_level::CURRENT_WRITE)) return status::BadNotWritable;
  if (!index_range.empty()) return status::BadWriteNotSupported;
  // The server keeps its own status and timestamps; a client may write the value alone.
  if (value.status || value.source_timestamp || value.source_picoseconds || value.server_timestamp ||
      value.server_picoseconds)
    return status::BadWriteNotSupported;
  // A missing value and a value of another type both end as BadTypeMismatch. Nothing is converted,
  // so an Int32 5 is refused where a Double 5.0 is taken.
  const double* number = value.value ? value.value->get_if<double>() : nullptr;
  if (!number) return status::BadTypeMismatch;
  // Stands before `accepts`, so that predicate is never asked about a NaN or an infinity.
  if (!std::isfinite(*number)) return status::BadOutOfRange;
  if (node.accepts && !node.accepts(*number)) return status::BadOutOfRange;
  node.value = *number;
  node.source_timestamp = DateTime::now();
  return status::Good;
}

// Climbs from `type` one supertype at a time until it meets `super` or runs out of parents. In the
// standard hierarchy HasComponent reaches HierarchicalReferences in three steps, through
// Aggregates and HasChild.
bool AddressSpace::is_subtype_of(const NodeId& type, const NodeId& super) const {
  NodeId current = type;
  // The hierarchy is a tree; the bound only guards against a loop.
  for (int depth = 0; depth < 64; ++depth) {
    // Compared before the lookup, so a type counts as its own subtype even when it has no node.
    if (current == super) return true;
    const Node* node = find(current);
    if (!node) return false;
    const NodeId* parent = nullptr;
    for (const Reference& ref : node->references) {
      // A supertype holds the forward HasSubtype, so the subtype finds it through the inverse
      // entry that _add_reference wrote.
      if (!ref.is_forward && ref.reference_type == ns0_id(ns0::HAS_SUBTYPE)) {
        parent = &ref.target;
        break;
      }
    }
    if (!parent) return false;
    current = *parent;
  }
  return false;
}

// Each path sets `status`. An empty list with Good means that the node exists but nothing matched.
// Matches come in the order in which the references were added.
std::vector<Reference> AddressSpace::browse(const NodeId& node_id, BrowseDirection direction,
                                            const NodeId& reference_type, bool include_subtypes,
                                            std::uint32_t node_class_mask, StatusCode& status) const {
  std::vector<Reference> out;
  const Node* node = find(node_id);
  if (!node) {
    // Before `::` the compiler looks only for namespaces and types, so `status::` still names the
    // namespace although a parameter has the same name.
    status = status::BadNodeIdUnknown;
    return out;
  }
  if (direction != BrowseDirection::FORWARD && direction != BrowseDirection::INVERSE &&
      direction != BrowseDirection::BOTH) {
    status = status::BadBrowseDirectionInvalid;
    return out;
  }
  if (!reference_type.is_null()) {
    const Node* type = find(reference_type);
    if (!type || type->node_class != NodeClass::REFERENCE_TYPE) {
      status = status::BadReferenceTypeIdInvalid;
      return out;
    }
  }
  status = status::Good;
  for (const Reference& ref : node->references) {
    if (direction == BrowseDirection::FORWARD && !ref.is_forward) continue;
    if (direction == BrowseDirection::INVERSE && ref.is_forward) continue;
    // The cheap equality test comes first; the walk up the hierarchy runs only for a different
    // type and only when subtypes are wanted.
    if (!reference_type.is_null() && ref.reference_type != reference_type &&
        !(include_subtypes && is_subtype_of(ref.reference_type, reference_type))) {
      continue;
    }
    // Node classes are single bits in OPC UA, with Object 1, Variable 2 and Method 4, so a mask of
    // 3 keeps objects and variables and drops methods.
    if (node_class_mask != 0) {
      const Node* target = find(ref.target);
      if (!target || !(static_cast<std::uint32_t>(target->node_class) & node_class_mask)) continue;
    }
    out.push_back(ref);
  }
  return out;
}

// An unknown node and a node without a type definition both give the null id, so a caller who must
// tell them apart has to use find first.
NodeId AddressSpace::type_definition(const NodeId& node_id) const {
  const Node* node = find(node_id);
  if (!node) return {};
  for (const Reference& ref : node->references) {
    if (ref.is_forward && ref.reference_type == ns0_id(ns0::HAS_TYPE_DEFINITION)) return ref.target;
  }
  return {};
}

}  // namespace opcua
