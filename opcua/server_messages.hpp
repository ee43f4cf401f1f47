/*
 * Each struct lists its members once, in a static `fields` that hands them one by one to a
 * visitor, so the order of the calls there is the order the visitor sees. ServerStatusDataType
 * carries a whole BuildInfo and passes it on as a single field.
 */
#pragma once
// Structures that only the server sends: the values of the Server object's ServerStatus and BuildInfo.

#include <cstdint>
#include <string>

#include "opcua/binary.hpp"
#include "opcua/types.hpp"

namespace opcua {

struct BuildInfo {
  static constexpr std::uint32_t binary_encoding_id = 340;
  std::string product_uri;
  std::string manufacturer_name;
  std::string product_name;
  std::string software_version;
  std::string build_number;
  DateTime build_date;
  // Both parameters are deduced, so the same list serves const and mutable objects.
  static void fields(auto& s, auto& v) {
    v(s.product_uri);
    v(s.manufacturer_name);
    v(s.product_name);
    v(s.software_version);
    v(s.build_number);
    v(s.build_date);
  }
};

enum class ServerState : std::int32_t { RUNNING = 0, FAILED = 1, NO_CONFIGURATION = 2, SUSPENDED = 3, SHUTDOWN = 4 };

struct ServerStatusDataType {
  static constexpr std::uint32_t binary_encoding_id = 864;
  DateTime start_time;
  DateTime current_time;
  ServerState state = ServerState::RUNNING;
  BuildInfo build_info;
  std::uint32_t seconds_till_shutdown = 0;
  LocalizedText shutdown_reason;
  // The two shutdown fields are visited in every state, also while RUNNING.
  static void fields(auto& s, auto& v) {
    v(s.start_time);
    v(s.current_time);
    v(s.state);
    v(s.build_info);
    v(s.seconds_till_shutdown);
    v(s.shutdown_reason);
  }
};

}  // namespace opcua
