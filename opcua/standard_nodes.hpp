#pragma once
// The standard (namespace 0) nodes this server exposes, as a compact table: enough of the base
// address space for generic clients to browse from Root, resolve the types they meet and read the
// Server object. Values of the variables are filled in by the address space when it is built.

#include <cstdint>
#include <span>

#include "opcua/types.hpp"

namespace opcua {

// Numeric identifiers of the namespace-0 nodes the server code refers to by name.
namespace ns0 {
inline constexpr std::uint32_t BOOLEAN = 1, SBYTE = 2, BYTE = 3, INT16 = 4, UINT16 = 5, INT32 = 6, UINT32 = 7,
                               INT64 = 8, UINT64 = 9, FLOAT = 10, DOUBLE = 11, STRING = 12, DATE_TIME = 13,
                               BYTE_STRING = 15, LOCALIZED_TEXT = 21, STRUCTURE = 22, BASE_DATA_TYPE = 24;
inline constexpr std::uint32_t REFERENCES = 31, NON_HIERARCHICAL_REFERENCES = 32, HIERARCHICAL_REFERENCES = 33,
                               HAS_CHILD = 34, ORGANIZES = 35, HAS_ENCODING = 38, HAS_TYPE_DEFINITION = 40,
                               AGGREGATES = 44, HAS_SUBTYPE = 45, HAS_PROPERTY = 46, HAS_COMPONENT = 47;
inline constexpr std::uint32_t BASE_OBJECT_TYPE = 58, FOLDER_TYPE = 61, BASE_VARIABLE_TYPE = 62,
                               BASE_DATA_VARIABLE_TYPE = 63, PROPERTY_TYPE = 68, DATA_TYPE_ENCODING_TYPE = 76;
inline constexpr std::uint32_t ROOT = 84, OBJECTS = 85, TYPES = 86, VIEWS = 87;
inline constexpr std::uint32_t SERVER = 2253, SERVER_ARRAY = 2254, NAMESPACE_ARRAY = 2255, SERVER_STATUS = 2256,
                               START_TIME = 2257, CURRENT_TIME = 2258, STATE = 2259, BUILD_INFO = 2260,
                               PRODUCT_NAME = 2261, PRODUCT_URI = 2262, MANUFACTURER_NAME = 2263,
                               SOFTWARE_VERSION = 2264, BUILD_NUMBER = 2265, BUILD_DATE = 2266, SERVICE_LEVEL = 2267,
                               SERVER_PROFILE_ARRAY = 2269, LOCALE_ID_ARRAY = 2271, MIN_SUPPORTED_SAMPLE_RATE = 2272,
                               ENABLED_FLAG = 2294, MAX_BROWSE_CONTINUATION_POINTS = 2735,
                               MAX_QUERY_CONTINUATION_POINTS = 2736, MAX_HISTORY_CONTINUATION_POINTS = 2737,
                               SECONDS_TILL_SHUTDOWN = 2992, SHUTDOWN_REASON = 2993, AUDITING = 2994,
                               REDUNDANCY_SUPPORT = 3709, MAX_ARRAY_LENGTH = 11702, MAX_STRING_LENGTH = 11703,
                               MAX_NODES_PER_READ = 11705, MAX_NODES_PER_WRITE = 11707, MAX_NODES_PER_BROWSE = 11710,
                               MAX_NODES_PER_REGISTER_NODES = 11711, MAX_NODES_PER_TRANSLATE_BROWSE_PATHS = 11712;
inline constexpr std::uint32_t SERVER_STATUS_DATA_TYPE = 862, SERVER_STATUS_DATA_TYPE_ENCODING = 864,
                               BUILD_INFO_DATA_TYPE = 338, BUILD_INFO_ENCODING = 340;
}  // namespace ns0

// One standard node: where it hangs (parent and the reference from it), its type definition for
// instances, its data type and rank for variables, and the type attributes for type nodes.
struct StandardNode {
  std::uint32_t id;
  NodeClass node_class;
  const char* browse_name;
  std::uint32_t parent;          // 0 for Root
  std::uint32_t reference_type;  // reference from the parent to this node
  std::uint32_t type_definition = 0;
  std::uint32_t data_type = 0;
  std::int32_t value_rank = -1;
  bool is_abstract = false;
  bool symmetric = false;
  const char* inverse_name = nullptr;
};

// The whole table, parents before children.
std::span<const StandardNode> standard_nodes();

}  // namespace opcua
