#include "opcua/standard_nodes.hpp"

#include <array>

namespace opcua {
namespace {

using NC = NodeClass;

constexpr StandardNode folder(std::uint32_t node, const char* name, std::uint32_t parent) {
    return {node, NC::OBJECT, name, parent, id::ORGANIZES, id::FOLDER_TYPE};
}
constexpr StandardNode object(std::uint32_t node, const char* name, std::uint32_t parent, std::uint32_t type) {
    return {node, NC::OBJECT, name, parent, id::HAS_COMPONENT, type};
}
constexpr StandardNode property(std::uint32_t node, const char* name, std::uint32_t parent, std::uint32_t data_type,
                                std::int32_t rank = -1) {
    return {node, NC::VARIABLE, name, parent, id::HAS_PROPERTY, id::PROPERTY_TYPE, data_type, rank};
}
constexpr StandardNode component(std::uint32_t node, const char* name, std::uint32_t parent,
                                 std::uint32_t data_type, std::uint32_t type = id::BASE_DATA_VARIABLE_TYPE) {
    return {node, NC::VARIABLE, name, parent, id::HAS_COMPONENT, type, data_type};
}
constexpr StandardNode object_type(std::uint32_t node, const char* name, std::uint32_t super,
                                   bool is_abstract = false) {
    return {node, NC::OBJECT_TYPE, name, super, id::HAS_SUBTYPE, 0, 0, -1, is_abstract};
}
constexpr StandardNode variable_type(std::uint32_t node, const char* name, std::uint32_t super,
                                     std::uint32_t data_type, bool is_abstract = false) {
    return {node, NC::VARIABLE_TYPE, name, super, id::HAS_SUBTYPE, 0, data_type, -2, is_abstract};
}
constexpr StandardNode data_type(std::uint32_t node, const char* name, std::uint32_t super,
                                 bool is_abstract = false) {
    return {node, NC::DATA_TYPE, name, super, id::HAS_SUBTYPE, 0, 0, -1, is_abstract};
}
constexpr StandardNode reference_type(std::uint32_t node, const char* name, std::uint32_t super,
                                      const char* inverse_name, bool is_abstract = false, bool symmetric = false) {
    return {node, NC::REFERENCE_TYPE, name, super, id::HAS_SUBTYPE, 0, 0, -1, is_abstract, symmetric, inverse_name};
}
constexpr StandardNode encoding(std::uint32_t node, std::uint32_t owner) {
    return {node, NC::OBJECT, "Default Binary", owner, id::HAS_ENCODING, id::DATA_TYPE_ENCODING_TYPE};
}

constexpr std::uint32_t OBJECT_TYPES = 88, VARIABLE_TYPES = 89, DATA_TYPES = 90, REFERENCE_TYPES = 91;
constexpr std::uint32_t SERVER_TYPE = 2004, SERVER_CAPABILITIES_TYPE = 2013, SERVER_DIAGNOSTICS_TYPE = 2020,
                        VENDOR_SERVER_INFO_TYPE = 2033, SERVER_REDUNDANCY_TYPE = 2034, OPERATION_LIMITS_TYPE = 11564,
                        SERVER_STATUS_TYPE = 2138, BUILD_INFO_TYPE = 3051;
constexpr std::uint32_t NUMBER = 26, INTEGER = 27, UINTEGER = 28, ENUMERATION = 29, DURATION = 290, UTC_TIME = 294,
                        LOCALE_ID = 295, SERVER_STATE = 852, REDUNDANCY_SUPPORT_TYPE = 851;
constexpr std::uint32_t SERVER_CAPABILITIES = 2268, SERVER_DIAGNOSTICS = 2274, VENDOR_SERVER_INFO = 2295,
                        SERVER_REDUNDANCY = 2296, OPERATION_LIMITS = 11704;

constexpr auto TABLE = std::to_array<StandardNode>({
    {id::ROOT, NC::OBJECT, "Root", 0, 0, id::FOLDER_TYPE},
    folder(id::OBJECTS, "Objects", id::ROOT),
    folder(id::TYPES, "Types", id::ROOT),
    folder(id::VIEWS, "Views", id::ROOT),
    folder(OBJECT_TYPES, "ObjectTypes", id::TYPES),
    folder(VARIABLE_TYPES, "VariableTypes", id::TYPES),
    folder(DATA_TYPES, "DataTypes", id::TYPES),
    folder(REFERENCE_TYPES, "ReferenceTypes", id::TYPES),

    // Reference types.
    {id::REFERENCES, NC::REFERENCE_TYPE, "References", REFERENCE_TYPES, id::ORGANIZES, 0, 0, -1, true, true},
    reference_type(id::NON_HIERARCHICAL_REFERENCES, "NonHierarchicalReferences", id::REFERENCES, nullptr, true,
                   true),
    reference_type(id::HIERARCHICAL_REFERENCES, "HierarchicalReferences", id::REFERENCES,
                   "InverseHierarchicalReferences", true),
    reference_type(id::HAS_CHILD, "HasChild", id::HIERARCHICAL_REFERENCES, "ChildOf", true),
    reference_type(id::ORGANIZES, "Organizes", id::HIERARCHICAL_REFERENCES, "OrganizedBy"),
    reference_type(36, "HasEventSource", id::HIERARCHICAL_REFERENCES, "EventSourceOf"),
    reference_type(48, "HasNotifier", 36, "NotifierOf"),
    reference_type(id::AGGREGATES, "Aggregates", id::HAS_CHILD, "AggregatedBy", true),
    reference_type(id::HAS_SUBTYPE, "HasSubtype", id::HAS_CHILD, "SubtypeOf"),
    reference_type(id::HAS_PROPERTY, "HasProperty", id::AGGREGATES, "PropertyOf"),
    reference_type(id::HAS_COMPONENT, "HasComponent", id::AGGREGATES, "ComponentOf"),
    reference_type(49, "HasOrderedComponent", id::HAS_COMPONENT, "OrderedComponentOf"),
    reference_type(37, "HasModellingRule", id::NON_HIERARCHICAL_REFERENCES, "ModellingRuleOf"),
    reference_type(id::HAS_ENCODING, "HasEncoding", id::NON_HIERARCHICAL_REFERENCES, "EncodingOf"),
    reference_type(39, "HasDescription", id::NON_HIERARCHICAL_REFERENCES, "DescriptionOf"),
    reference_type(id::HAS_TYPE_DEFINITION, "HasTypeDefinition", id::NON_HIERARCHICAL_REFERENCES,
                   "TypeDefinitionOf"),
    reference_type(41, "GeneratesEvent", id::NON_HIERARCHICAL_REFERENCES, "GeneratedBy"),

    // Object types.
    {id::BASE_OBJECT_TYPE, NC::OBJECT_TYPE, "BaseObjectType", OBJECT_TYPES, id::ORGANIZES},
    object_type(id::FOLDER_TYPE, "FolderType", id::BASE_OBJECT_TYPE),
    object_type(id::DATA_TYPE_ENCODING_TYPE, "DataTypeEncodingType", id::BASE_OBJECT_TYPE),
    object_type(SERVER_TYPE, "ServerType", id::BASE_OBJECT_TYPE),
    object_type(SERVER_CAPABILITIES_TYPE, "ServerCapabilitiesType", id::BASE_OBJECT_TYPE),
    object_type(SERVER_DIAGNOSTICS_TYPE, "ServerDiagnosticsType", id::BASE_OBJECT_TYPE),
    object_type(VENDOR_SERVER_INFO_TYPE, "VendorServerInfoType", id::BASE_OBJECT_TYPE),
    object_type(SERVER_REDUNDANCY_TYPE, "ServerRedundancyType", id::BASE_OBJECT_TYPE),
    object_type(OPERATION_LIMITS_TYPE, "OperationLimitsType", id::FOLDER_TYPE),

    // Variable types.
    {id::BASE_VARIABLE_TYPE, NC::VARIABLE_TYPE, "BaseVariableType", VARIABLE_TYPES, id::ORGANIZES, 0,
     id::BASE_DATA_TYPE, -2, true},
    variable_type(id::BASE_DATA_VARIABLE_TYPE, "BaseDataVariableType", id::BASE_VARIABLE_TYPE, id::BASE_DATA_TYPE),
    variable_type(id::PROPERTY_TYPE, "PropertyType", id::BASE_VARIABLE_TYPE, id::BASE_DATA_TYPE),
    variable_type(SERVER_STATUS_TYPE, "ServerStatusType", id::BASE_DATA_VARIABLE_TYPE, id::SERVER_STATUS_DATA_TYPE),
    variable_type(BUILD_INFO_TYPE, "BuildInfoType", id::BASE_DATA_VARIABLE_TYPE, id::BUILD_INFO_DATA_TYPE),

    // Data types.
    {id::BASE_DATA_TYPE, NC::DATA_TYPE, "BaseDataType", DATA_TYPES, id::ORGANIZES, 0, 0, -1, true},
    data_type(id::BOOLEAN, "Boolean", id::BASE_DATA_TYPE),
    data_type(id::STRING, "String", id::BASE_DATA_TYPE),
    data_type(LOCALE_ID, "LocaleId", id::STRING),
    data_type(id::DATE_TIME, "DateTime", id::BASE_DATA_TYPE),
    data_type(UTC_TIME, "UtcTime", id::DATE_TIME),
    data_type(14, "Guid", id::BASE_DATA_TYPE),
    data_type(id::BYTE_STRING, "ByteString", id::BASE_DATA_TYPE),
    data_type(16, "XmlElement", id::BASE_DATA_TYPE),
    data_type(17, "NodeId", id::BASE_DATA_TYPE),
    data_type(18, "ExpandedNodeId", id::BASE_DATA_TYPE),
    data_type(19, "StatusCode", id::BASE_DATA_TYPE),
    data_type(20, "QualifiedName", id::BASE_DATA_TYPE),
    data_type(id::LOCALIZED_TEXT, "LocalizedText", id::BASE_DATA_TYPE),
    data_type(23, "DataValue", id::BASE_DATA_TYPE),
    data_type(25, "DiagnosticInfo", id::BASE_DATA_TYPE),
    data_type(NUMBER, "Number", id::BASE_DATA_TYPE, true),
    data_type(id::FLOAT, "Float", NUMBER),
    data_type(id::DOUBLE, "Double", NUMBER),
    data_type(DURATION, "Duration", id::DOUBLE),
    data_type(INTEGER, "Integer", NUMBER, true),
    data_type(id::SBYTE, "SByte", INTEGER),
    data_type(id::INT16, "Int16", INTEGER),
    data_type(id::INT32, "Int32", INTEGER),
    data_type(id::INT64, "Int64", INTEGER),
    data_type(UINTEGER, "UInteger", NUMBER, true),
    data_type(id::BYTE, "Byte", UINTEGER),
    data_type(id::UINT16, "UInt16", UINTEGER),
    data_type(id::UINT32, "UInt32", UINTEGER),
    data_type(id::UINT64, "UInt64", UINTEGER),
    data_type(ENUMERATION, "Enumeration", id::BASE_DATA_TYPE, true),
    data_type(SERVER_STATE, "ServerState", ENUMERATION),
    data_type(REDUNDANCY_SUPPORT_TYPE, "RedundancySupport", ENUMERATION),
    data_type(id::STRUCTURE, "Structure", id::BASE_DATA_TYPE, true),
    data_type(id::SERVER_STATUS_DATA_TYPE, "ServerStatusDataType", id::STRUCTURE),
    encoding(id::SERVER_STATUS_DATA_TYPE_ENCODING, id::SERVER_STATUS_DATA_TYPE),
    data_type(id::BUILD_INFO_DATA_TYPE, "BuildInfo", id::STRUCTURE),
    encoding(id::BUILD_INFO_ENCODING, id::BUILD_INFO_DATA_TYPE),

    // The Server object.
    {id::SERVER, NC::OBJECT, "Server", id::OBJECTS, id::ORGANIZES, SERVER_TYPE},
    property(id::SERVER_ARRAY, "ServerArray", id::SERVER, id::STRING, 1),
    property(id::NAMESPACE_ARRAY, "NamespaceArray", id::SERVER, id::STRING, 1),
    component(id::SERVER_STATUS, "ServerStatus", id::SERVER, id::SERVER_STATUS_DATA_TYPE, SERVER_STATUS_TYPE),
    component(id::START_TIME, "StartTime", id::SERVER_STATUS, UTC_TIME),
    component(id::CURRENT_TIME, "CurrentTime", id::SERVER_STATUS, UTC_TIME),
    component(id::STATE, "State", id::SERVER_STATUS, SERVER_STATE),
    component(id::BUILD_INFO, "BuildInfo", id::SERVER_STATUS, id::BUILD_INFO_DATA_TYPE, BUILD_INFO_TYPE),
    component(id::PRODUCT_URI, "ProductUri", id::BUILD_INFO, id::STRING),
    component(id::MANUFACTURER_NAME, "ManufacturerName", id::BUILD_INFO, id::STRING),
    component(id::PRODUCT_NAME, "ProductName", id::BUILD_INFO, id::STRING),
    component(id::SOFTWARE_VERSION, "SoftwareVersion", id::BUILD_INFO, id::STRING),
    component(id::BUILD_NUMBER, "BuildNumber", id::BUILD_INFO, id::STRING),
    component(id::BUILD_DATE, "BuildDate", id::BUILD_INFO, UTC_TIME),
    component(id::SECONDS_TILL_SHUTDOWN, "SecondsTillShutdown", id::SERVER_STATUS, id::UINT32),
    component(id::SHUTDOWN_REASON, "ShutdownReason", id::SERVER_STATUS, id::LOCALIZED_TEXT),
    property(id::SERVICE_LEVEL, "ServiceLevel", id::SERVER, id::BYTE),
    property(id::AUDITING, "Auditing", id::SERVER, id::BOOLEAN),
    object(SERVER_CAPABILITIES, "ServerCapabilities", id::SERVER, SERVER_CAPABILITIES_TYPE),
    property(id::SERVER_PROFILE_ARRAY, "ServerProfileArray", SERVER_CAPABILITIES, id::STRING, 1),
    property(id::LOCALE_ID_ARRAY, "LocaleIdArray", SERVER_CAPABILITIES, LOCALE_ID, 1),
    property(id::MIN_SUPPORTED_SAMPLE_RATE, "MinSupportedSampleRate", SERVER_CAPABILITIES, DURATION),
    property(id::MAX_BROWSE_CONTINUATION_POINTS, "MaxBrowseContinuationPoints", SERVER_CAPABILITIES, id::UINT16),
    property(id::MAX_QUERY_CONTINUATION_POINTS, "MaxQueryContinuationPoints", SERVER_CAPABILITIES, id::UINT16),
    property(id::MAX_HISTORY_CONTINUATION_POINTS, "MaxHistoryContinuationPoints", SERVER_CAPABILITIES,
             id::UINT16),
    property(id::MAX_ARRAY_LENGTH, "MaxArrayLength", SERVER_CAPABILITIES, id::UINT32),
    property(id::MAX_STRING_LENGTH, "MaxStringLength", SERVER_CAPABILITIES, id::UINT32),
    object(OPERATION_LIMITS, "OperationLimits", SERVER_CAPABILITIES, OPERATION_LIMITS_TYPE),
    property(id::MAX_NODES_PER_READ, "MaxNodesPerRead", OPERATION_LIMITS, id::UINT32),
    property(id::MAX_NODES_PER_WRITE, "MaxNodesPerWrite", OPERATION_LIMITS, id::UINT32),
    property(id::MAX_NODES_PER_BROWSE, "MaxNodesPerBrowse", OPERATION_LIMITS, id::UINT32),
    property(id::MAX_NODES_PER_REGISTER_NODES, "MaxNodesPerRegisterNodes", OPERATION_LIMITS, id::UINT32),
    property(id::MAX_NODES_PER_TRANSLATE_BROWSE_PATHS, "MaxNodesPerTranslateBrowsePathsToNodeIds",
             OPERATION_LIMITS, id::UINT32),
    object(SERVER_DIAGNOSTICS, "ServerDiagnostics", id::SERVER, SERVER_DIAGNOSTICS_TYPE),
    property(id::ENABLED_FLAG, "EnabledFlag", SERVER_DIAGNOSTICS, id::BOOLEAN),
    object(VENDOR_SERVER_INFO, "VendorServerInfo", id::SERVER, VENDOR_SERVER_INFO_TYPE),
    object(SERVER_REDUNDANCY, "ServerRedundancy", id::SERVER, SERVER_REDUNDANCY_TYPE),
    property(id::REDUNDANCY_SUPPORT, "RedundancySupport", SERVER_REDUNDANCY, REDUNDANCY_SUPPORT_TYPE),
});

}  // namespace

std::span<const StandardNode> standard_nodes() { return TABLE; }

}  // namespace opcua
