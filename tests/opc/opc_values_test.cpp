/*
 * Checks how one OPC UA value becomes a double: numbers, booleans and numeric text convert, while
 * other text, node ids, localized texts and arrays throw OpcConversionError.
 */
#include "app/opc/opc_client.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace varnolo {
namespace {

TEST(OpcValues, NumbersBooleansAndTextsConvert) {
  EXPECT_EQ(value_to_double(opcua::Variant(12.5)), 12.5);
  // 2.25 is exact in binary, so widening from float leaves nothing to round and exact equality
  // holds.
  EXPECT_EQ(value_to_double(opcua::Variant(2.25f)), 2.25);
  EXPECT_EQ(value_to_double(opcua::Variant(std::int16_t{-7})), -7.0);
  // 2^40 needs more than 32 bits, so a detour through a 32-bit integer would show, yet it stays
  // below 2^53, where doubles hold every integer exactly.
  EXPECT_EQ(value_to_double(opcua::Variant(std::uint64_t{1} << 40)), 1099511627776.0);
  EXPECT_EQ(value_to_double(opcua::Variant(std::uint8_t{200})), 200.0);
  EXPECT_EQ(value_to_double(opcua::Variant(true)), 1.0);
  EXPECT_EQ(value_to_double(opcua::Variant(false)), 0.0);
  EXPECT_EQ(value_to_double(opcua::Variant("12.5")), 12.5);
  EXPECT_EQ(value_type_name(opcua::Variant("12.5")), "String");
}

TEST(OpcValues, OtherValuesFailToConvert) {
  // The localized text holds "5", which would parse as a plain String: its type alone makes it
  // fail.
  const opcua::Variant others[] = {
      opcua::Variant("no number"),
      opcua::Variant(opcua::NodeId(2, "PV")),
      opcua::Variant(opcua::LocalizedText{"en", "5"}),
      opcua::Variant::make_array(opcua::VariantType::DOUBLE, {1.0, 2.0}),
  };
  for (const auto& value : others) EXPECT_THROW(value_to_double(value), OpcConversionError) << value.to_string();
  EXPECT_EQ(value_type_name(opcua::Variant::make_array(opcua::VariantType::DOUBLE, {1.0})), "Double[]");
}

}  // namespace
}  // namespace varnolo
