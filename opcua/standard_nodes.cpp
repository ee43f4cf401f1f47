/*
 * Builds a fixed compile-time table of address-space nodes and hands it out as a read-only view.
 * Small constexpr helpers turn the few facts that differ between rows into full StandardNode
 * aggregates, so each helper decides the node class, the reference from the parent and the type
 * definition for its kind of row. Rows point at each other by numeric id rather than by address: a
 * parent stands in an earlier row, while a type definition, data type or reference type may be
 * described further down. A reader can therefore link parents in one pass but must not expect the
 * other ids to be resolvable yet.
 */
#include "opcua/standard_nodes.hpp"

#include <array>

namespace opcua {
namespace {

using NC = NodeClass;

// Folders hang from their parent by Organizes, not HasComponent, which is what sets this helper
// apart from object(). The fields left out keep their defaults: no data type, rank -1, not
// abstract.
constexpr StandardNode folder(std::uint32_t node, const char* name, std::uint32_t parent) {
  // Aggregate initialisation is positional, so the order here must follow the members of
  // StandardNode. The id fields share one integer type, and swapping two of them would still
  // compile. folder(ns0::OBJECTS, "Objects", ns0::ROOT) gives {85, OBJECT, "Objects", 84, 35, 61}.
  return {node, NC::OBJECT, name, parent, ns0::ORGANIZES, ns0::FOLDER_TYPE};
}
// For an object that is a part of its parent. The caller passes the type because these objects
// each have their own, whereas folder() and encoding() fix it.
constexpr StandardNode object(std::uint32_t node, const char* name, std::uint32_t parent, std::uint32_t type) {
  return {node, NC::OBJECT, name, parent, ns0::HAS_COMPONENT, type};
}
// The property's type definition is always PropertyType; what varies is the data type and the
// rank. Rank -1 means a scalar and 1 a one-dimensional array, so rows holding lists must pass the
// 1 explicitly.
constexpr StandardNode property(std::uint32_t node, const char* name, std::uint32_t parent, std::uint32_t data_type,
                                std::int32_t rank = -1) {
  // The parameter data_type hides the function of the same name declared further down. For
  // ServerArray the row becomes {2254, VARIABLE, "ServerArray", 2253, 46, 68, 12, 1}: a
  // HasProperty child of Server holding an array of String.
  return {node, NC::VARIABLE, name, parent, ns0::HAS_PROPERTY, ns0::PROPERTY_TYPE, data_type, rank};
}
// A variable that is a component of its parent, which may itself be a variable: StartTime hangs
// below ServerStatus. Structured variables such as ServerStatus and BuildInfo pass their own
// variable type as the last argument; plain ones take BaseDataVariableType. There is no rank
// parameter, so these rows are scalars.
constexpr StandardNode component(std::uint32_t node, const char* name, std::uint32_t parent, std::uint32_t data_type,
                                 std::uint32_t type = ns0::BASE_DATA_VARIABLE_TYPE) {
  return {node, NC::VARIABLE, name, parent, ns0::HAS_COMPONENT, type, data_type};
}
// The parent of a type row is its supertype, reached by HasSubtype. A type placed under the wrong
// supertype would change what clients conclude about inheritance.
constexpr StandardNode object_type(std::uint32_t node, const char* name, std::uint32_t super,
                                   bool is_abstract = false) {
  // A type node has no type definition, hence the first 0. The second 0 and the -1 only repeat the
  // defaults for data type and rank, but they have to be written out to reach is_abstract, which
  // comes after them.
  return {node, NC::OBJECT_TYPE, name, super, ns0::HAS_SUBTYPE, 0, 0, -1, is_abstract};
}
// Unlike object_type(), this one carries a data type, because a variable type states which values
// its instances may hold. ServerStatusType narrows it to the ServerStatus structure, while
// PropertyType leaves it at BaseDataType.
constexpr StandardNode variable_type(std::uint32_t node, const char* name, std::uint32_t super, std::uint32_t data_type,
                                     bool is_abstract = false) {
  // Rank -2 means any rank, scalar or array. PropertyType needs this, since its instances include
  // both the scalar ServiceLevel and the array ServerArray.
  return {node, NC::VARIABLE_TYPE, name, super, ns0::HAS_SUBTYPE, 0, data_type, -2, is_abstract};
}
// Describes a data type as a node of its own. The data_type member stays 0 here: it belongs to
// variables and variable types, and the supertype is given by the parent instead.
constexpr StandardNode data_type(std::uint32_t node, const char* name, std::uint32_t super, bool is_abstract = false) {
  return {node, NC::DATA_TYPE, name, super, ns0::HAS_SUBTYPE, 0, 0, -1, is_abstract};
}
// The inverse name comes before the two flags in the parameters but after them in StandardNode, so
// the body reorders them. A symmetric type reads the same in both directions and therefore passes
// nullptr for the inverse name, as NonHierarchicalReferences does.
constexpr StandardNode reference_type(std::uint32_t node, const char* name, std::uint32_t super,
                                      const char* inverse_name, bool is_abstract = false, bool symmetric = false) {
  return {node, NC::REFERENCE_TYPE, name, super, ns0::HAS_SUBTYPE, 0, 0, -1, is_abstract, symmetric, inverse_name};
}
// The node that stands for the binary encoding of a structured data type. Its id differs from the
// data type's: 862 is the ServerStatus type and 864 its encoding. The owner must be the data type,
// because HasEncoding leads from there to this node.
constexpr StandardNode encoding(std::uint32_t node, std::uint32_t owner) {
  return {node, NC::OBJECT, "Default Binary", owner, ns0::HAS_ENCODING, ns0::DATA_TYPE_ENCODING_TYPE};
}

// Ids used only to build the table; those shared with other code live in ns0 and keep that prefix
// below. These four are the folders under Types that hold the roots of the type hierarchies.
constexpr std::uint32_t OBJECT_TYPES = 88, VARIABLE_TYPES = 89, DATA_TYPES = 90, REFERENCE_TYPES = 91;
// Type nodes, to be used as type definitions. Each must be kept apart from the instance with a
// similar name: SERVER_CAPABILITIES_TYPE is 2013, the object SERVER_CAPABILITIES is 2268, and the
// compiler accepts either in both places.
constexpr std::uint32_t SERVER_TYPE = 2004, SERVER_CAPABILITIES_TYPE = 2013, SERVER_DIAGNOSTICS_TYPE = 2020,
                        VENDOR_SERVER_INFO_TYPE = 2033, SERVER_REDUNDANCY_TYPE = 2034, OPERATION_LIMITS_TYPE = 11564,
                        SERVER_STATUS_TYPE = 2138, BUILD_INFO_TYPE = 3051;
// Data types. SERVER_STATE is the enumeration type 852, whereas ns0::STATE is the variable 2259
// that holds such a value; likewise REDUNDANCY_SUPPORT_TYPE is the type of the property
// ns0::REDUNDANCY_SUPPORT, although both nodes carry the browse name RedundancySupport.
constexpr std::uint32_t NUMBER = 26, INTEGER = 27, UINTEGER = 28, ENUMERATION = 29, DURATION = 290, UTC_TIME = 294,
                        LOCALE_ID = 295, SERVER_STATE = 852, REDUNDANCY_SUPPORT_TYPE = 851;
// Objects below Server that serve as parents for further rows or are leaves themselves.
// OPERATION_LIMITS sits one level deeper, under SERVER_CAPABILITIES.
constexpr std::uint32_t SERVER_CAPABILITIES = 2268, SERVER_DIAGNOSTICS = 2274, VENDOR_SERVER_INFO = 2295,
                        SERVER_REDUNDANCY = 2296, OPERATION_LIMITS = 11704;

// A new row must come after its parent's row; std::to_array counts the rows, so no size needs
// updating. Rows written with plain braces fit no helper: Root has parent 0 and no incoming
// reference, the root of each type hierarchy is organised by a folder instead of being a subtype,
// and Server is organised by Objects yet has a type other than FolderType. In those rows the
// trailing values are, in order, type definition, data type, rank, abstract and symmetric.
constexpr auto TABLE = std::to_array<StandardNode>({
    {ns0::ROOT, NC::OBJECT, "Root", 0, 0, ns0::FOLDER_TYPE},
    folder(ns0::OBJECTS, "Objects", ns0::ROOT),
    folder(ns0::TYPES, "Types", ns0::ROOT),
    folder(ns0::VIEWS, "Views", ns0::ROOT),
    folder(OBJECT_TYPES, "ObjectTypes", ns0::TYPES),
    folder(VARIABLE_TYPES, "VariableTypes", ns0::TYPES),
    folder(DATA_TYPES, "DataTypes", ns0::TYPES),
    folder(REFERENCE_TYPES, "ReferenceTypes", ns0::TYPES),

    // Reference types.
    {ns0::REFERENCES, NC::REFERENCE_TYPE, "References", REFERENCE_TYPES, ns0::ORGANIZES, 0, 0, -1, true, true},
    reference_type(ns0::NON_HIERARCHICAL_REFERENCES, "NonHierarchicalReferences", ns0::REFERENCES, nullptr, true, true),
    reference_type(ns0::HIERARCHICAL_REFERENCES, "HierarchicalReferences", ns0::REFERENCES,
                   "InverseHierarchicalReferences", true),
    reference_type(ns0::HAS_CHILD, "HasChild", ns0::HIERARCHICAL_REFERENCES, "ChildOf", true),
    reference_type(ns0::ORGANIZES, "Organizes", ns0::HIERARCHICAL_REFERENCES, "OrganizedBy"),
    reference_type(36, "HasEventSource", ns0::HIERARCHICAL_REFERENCES, "EventSourceOf"),
    reference_type(48, "HasNotifier", 36, "NotifierOf"),
    reference_type(ns0::AGGREGATES, "Aggregates", ns0::HAS_CHILD, "AggregatedBy", true),
    reference_type(ns0::HAS_SUBTYPE, "HasSubtype", ns0::HAS_CHILD, "SubtypeOf"),
    reference_type(ns0::HAS_PROPERTY, "HasProperty", ns0::AGGREGATES, "PropertyOf"),
    reference_type(ns0::HAS_COMPONENT, "HasComponent", ns0::AGGREGATES, "ComponentOf"),
    reference_type(49, "HasOrderedComponent", ns0::HAS_COMPONENT, "OrderedComponentOf"),
    reference_type(37, "HasModellingRule", ns0::NON_HIERARCHICAL_REFERENCES, "ModellingRuleOf"),
    reference_type(ns0::HAS_ENCODING, "HasEncoding", ns0::NON_HIERARCHICAL_REFERENCES, "EncodingOf"),
    reference_type(39, "HasDescription", ns0::NON_HIERARCHICAL_REFERENCES, "DescriptionOf"),
    reference_type(ns0::HAS_TYPE_DEFINITION, "HasTypeDefinition", ns0::NON_HIERARCHICAL_REFERENCES, "TypeDefinitionOf"),
    reference_type(41, "GeneratesEvent", ns0::NON_HIERARCHICAL_REFERENCES, "GeneratedBy"),

    // Object types.
    {ns0::BASE_OBJECT_TYPE, NC::OBJECT_TYPE, "BaseObjectType", OBJECT_TYPES, ns0::ORGANIZES},
    object_type(ns0::FOLDER_TYPE, "FolderType", ns0::BASE_OBJECT_TYPE),
    object_type(ns0::DATA_TYPE_ENCODING_TYPE, "DataTypeEncodingType", ns0::BASE_OBJECT_TYPE),
    object_type(SERVER_TYPE, "ServerType", ns0::BASE_OBJECT_TYPE),
    object_type(SERVER_CAPABILITIES_TYPE, "ServerCapabilitiesType", ns0::BASE_OBJECT_TYPE),
    object_type(SERVER_DIAGNOSTICS_TYPE, "ServerDiagnosticsType", ns0::BASE_OBJECT_TYPE),
    object_type(VENDOR_SERVER_INFO_TYPE, "VendorServerInfoType", ns0::BASE_OBJECT_TYPE),
    object_type(SERVER_REDUNDANCY_TYPE, "ServerRedundancyType", ns0::BASE_OBJECT_TYPE),
    object_type(OPERATION_LIMITS_TYPE, "OperationLimitsType", ns0::FOLDER_TYPE),

    // Variable types.
    {ns0::BASE_VARIABLE_TYPE, NC::VARIABLE_TYPE, "BaseVariableType", VARIABLE_TYPES, ns0::ORGANIZES, 0,
     ns0::BASE_DATA_TYPE, -2, true},
    variable_type(ns0::BASE_DATA_VARIABLE_TYPE, "BaseDataVariableType", ns0::BASE_VARIABLE_TYPE, ns0::BASE_DATA_TYPE),
    variable_type(ns0::PROPERTY_TYPE, "PropertyType", ns0::BASE_VARIABLE_TYPE, ns0::BASE_DATA_TYPE),
    variable_type(SERVER_STATUS_TYPE, "ServerStatusType", ns0::BASE_DATA_VARIABLE_TYPE, ns0::SERVER_STATUS_DATA_TYPE),
    variable_type(BUILD_INFO_TYPE, "BuildInfoType", ns0::BASE_DATA_VARIABLE_TYPE, ns0::BUILD_INFO_DATA_TYPE),

    // Data types.
    {ns0::BASE_DATA_TYPE, NC::DATA_TYPE, "BaseDataType", DATA_TYPES, ns0::ORGANIZES, 0, 0, -1, true},
    data_type(ns0::BOOLEAN, "Boolean", ns0::BASE_DATA_TYPE),
    data_type(ns0::STRING, "String", ns0::BASE_DATA_TYPE),
    data_type(LOCALE_ID, "LocaleId", ns0::STRING),
    data_type(ns0::DATE_TIME, "DateTime", ns0::BASE_DATA_TYPE),
    data_type(UTC_TIME, "UtcTime", ns0::DATE_TIME),
    data_type(14, "Guid", ns0::BASE_DATA_TYPE),
    data_type(ns0::BYTE_STRING, "ByteString", ns0::BASE_DATA_TYPE),
    data_type(16, "XmlElement", ns0::BASE_DATA_TYPE),
    data_type(17, "NodeId", ns0::BASE_DATA_TYPE),
    data_type(18, "ExpandedNodeId", ns0::BASE_DATA_TYPE),
    data_type(19, "StatusCode", ns0::BASE_DATA_TYPE),
    data_type(20, "QualifiedName", ns0::BASE_DATA_TYPE),
    data_type(ns0::LOCALIZED_TEXT, "LocalizedText", ns0::BASE_DATA_TYPE),
    data_type(23, "DataValue", ns0::BASE_DATA_TYPE),
    data_type(25, "DiagnosticInfo", ns0::BASE_DATA_TYPE),
    data_type(NUMBER, "Number", ns0::BASE_DATA_TYPE, true),
    data_type(ns0::FLOAT, "Float", NUMBER),
    data_type(ns0::DOUBLE, "Double", NUMBER),
    data_type(DURATION, "Duration", ns0::DOUBLE),
    data_type(INTEGER, "Integer", NUMBER, true),
    data_type(ns0::SBYTE, "SByte", INTEGER),
    data_type(ns0::INT16, "Int16", INTEGER),
    data_type(ns0::INT32, "Int32", INTEGER),
    data_type(ns0::INT64, "Int64", INTEGER),
    data_type(UINTEGER, "UInteger", NUMBER, true),
    data_type(ns0::BYTE, "Byte", UINTEGER),
    data_type(ns0::UINT16, "UInt16", UINTEGER),
    data_type(ns0::UINT32, "UInt32", UINTEGER),
    data_type(ns0::UINT64, "UInt64", UINTEGER),
    data_type(ENUMERATION, "Enumeration", ns0::BASE_DATA_TYPE, true),
    data_type(SERVER_STATE, "ServerState", ENUMERATION),
    data_type(REDUNDANCY_SUPPORT_TYPE, "RedundancySupport", ENUMERATION),
    data_type(ns0::STRUCTURE, "Structure", ns0::BASE_DATA_TYPE, true),
    data_type(ns0::SERVER_STATUS_DATA_TYPE, "ServerStatusDataType", ns0::STRUCTURE),
    encoding(ns0::SERVER_STATUS_DATA_TYPE_ENCODING, ns0::SERVER_STATUS_DATA_TYPE),
    data_type(ns0::BUILD_INFO_DATA_TYPE, "BuildInfo", ns0::STRUCTURE),
    encoding(ns0::BUILD_INFO_ENCODING, ns0::BUILD_INFO_DATA_TYPE),

    // The Server object.
    {ns0::SERVER, NC::OBJECT, "Server", ns0::OBJECTS, ns0::ORGANIZES, SERVER_TYPE},
    property(ns0::SERVER_ARRAY, "ServerArray", ns0::SERVER, ns0::STRING, 1),
    property(ns0::NAMESPACE_ARRAY, "NamespaceArray", ns0::SERVER, ns0::STRING, 1),
    component(ns0::SERVER_STATUS, "ServerStatus", ns0::SERVER, ns0::SERVER_STATUS_DATA_TYPE, SERVER_STATUS_TYPE),
    component(ns0::START_TIME, "StartTime", ns0::SERVER_STATUS, UTC_TIME),
    component(ns0::CURRENT_TIME, "CurrentTime", ns0::SERVER_STATUS, UTC_TIME),
    component(ns0::STATE, "State", ns0::SERVER_STATUS, SERVER_STATE),
    component(ns0::BUILD_INFO, "BuildInfo", ns0::SERVER_STATUS, ns0::BUILD_INFO_DATA_TYPE, BUILD_INFO_TYPE),
    component(ns0::PRODUCT_URI, "ProductUri", ns0::BUILD_INFO, ns0::STRING),
    component(ns0::MANUFACTURER_NAME, "ManufacturerName", ns0::BUILD_INFO, ns0::STRING),
    component(ns0::PRODUCT_NAME, "ProductName", ns0::BUILD_INFO, ns0::STRING),
    component(ns0::SOFTWARE_VERSION, "SoftwareVersion", ns0::BUILD_INFO, ns0::STRING),
    component(ns0::BUILD_NUMBER, "BuildNumber", ns0::BUILD_INFO, ns0::STRING),
    component(ns0::BUILD_DATE, "BuildDate", ns0::BUILD_INFO, UTC_TIME),
    component(ns0::SECONDS_TILL_SHUTDOWN, "SecondsTillShutdown", ns0::SERVER_STATUS, ns0::UINT32),
    component(ns0::SHUTDOWN_REASON, "ShutdownReason", ns0::SERVER_STATUS, ns0::LOCALIZED_TEXT),
    property(ns0::SERVICE_LEVEL, "ServiceLevel", ns0::SERVER, ns0::BYTE),
    property(ns0::AUDITING, "Auditing", ns0::SERVER, ns0::BOOLEAN),
    object(SERVER_CAPABILITIES, "ServerCapabilities", ns0::SERVER, SERVER_CAPABILITIES_TYPE),
    property(ns0::SERVER_PROFILE_ARRAY, "ServerProfileArray", SERVER_CAPABILITIES, ns0::STRING, 1),
    property(ns0::LOCALE_ID_ARRAY, "LocaleIdArray", SERVER_CAPABILITIES, LOCALE_ID, 1),
    property(ns0::MIN_SUPPORTED_SAMPLE_RATE, "MinSupportedSampleRate", SERVER_CAPABILITIES, DURATION),
    property(ns0::MAX_BROWSE_CONTINUATION_POINTS, "MaxBrowseContinuationPoints", SERVER_CAPABILITIES, ns0::UINT16),
    property(ns0::MAX_QUERY_CONTINUATION_POINTS, "MaxQueryContinuationPoints", SERVER_CAPABILITIES, ns0::UINT16),
    property(ns0::MAX_HISTORY_CONTINUATION_POINTS, "MaxHistoryContinuationPoints", SERVER_CAPABILITIES, ns0::UINT16),
    object(OPERATION_LIMITS, "OperationLimits", SERVER_CAPABILITIES, OPERATION_LIMITS_TYPE),
    property(ns0::MAX_NODES_PER_READ, "MaxNodesPerRead", OPERATION_LIMITS, ns0::UINT32),
    property(ns0::MAX_NODES_PER_WRITE, "MaxNodesPerWrite", OPERATION_LIMITS, ns0::UINT32),
    property(ns0::MAX_NODES_PER_BROWSE, "MaxNodesPerBrowse", OPERATION_LIMITS, ns0::UINT32),
    property(ns0::MAX_NODES_PER_REGISTER_NODES, "MaxNodesPerRegisterNodes", OPERATION_LIMITS, ns0::UINT32),
    property(ns0::MAX_NODES_PER_TRANSLATE_BROWSE_PATHS, "MaxNodesPerTranslateBrowsePathsToNodeIds", OPERATION_LIMITS,
             ns0::UINT32),
    object(SERVER_DIAGNOSTICS, "ServerDiagnostics", ns0::SERVER, SERVER_DIAGNOSTICS_TYPE),
    property(ns0::ENABLED_FLAG, "EnabledFlag", SERVER_DIAGNOSTICS, ns0::BOOLEAN),
    object(VENDOR_SERVER_INFO, "VendorServerInfo", ns0::SERVER, VENDOR_SERVER_INFO_TYPE),
    object(SERVER_REDUNDANCY, "ServerRedundancy", ns0::SERVER, SERVER_REDUNDANCY_TYPE),
    property(ns0::REDUNDANCY_SUPPORT, "RedundancySupport", SERVER_REDUNDANCY, REDUNDANCY_SUPPORT_TYPE),
});

}  // namespace

// The span refers to the static table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const StandardNode> standard_nodes() { return TABLE; }

}  // namespace opcua
