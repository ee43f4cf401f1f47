/*
 * Turns a scalar OPC UA variant into a double, or throws `OpcConversionError` for arrays and
 * non-numeric types, and names a variant's type.
 */
#include "app/opc_client.hpp"

#include "app/log.hpp"
#include "app/node_id_text.hpp"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

namespace varnolo {

double value_to_double(const opcua::Variant& value) {
  // Must come before the visit, which looks at `scalar` alone and would miss that the value is an
  // array.
  if (value.is_array) throw OpcConversionError("cannot convert an array value to a number: " + value.to_string());
  return std::visit(
      [&](const auto& element) -> double {
        using T = std::decay_t<decltype(element)>;
        // NaN and infinity pass through unchanged; an integer beyond 2^53 may be rounded, as
        // 9007199254740993 becomes 9007199254740992.
        if constexpr (std::is_same_v<T, bool>) return element ? 1.0 : 0.0;
        else if constexpr (std::is_arithmetic_v<T>) return static_cast<double>(element);
        else if constexpr (std::is_same_v<T, std::string>) return text_to_double(element);
        else
          throw OpcConversionError(std::string("cannot convert a value of type ") +
                                   std::string(opcua::variant_type_name(value.type)) + " to a number: " +
                                   value.to_string());
      },
      value.scalar);
}

std::string value_type_name(const opcua::Variant& value) {
  std::string name(opcua::variant_type_name(value.type));
  // Keeps an array distinct from a scalar of the same element type.
  if (value.is_array) name += "[]";
  return name;
}

}  // namespace varnolo
