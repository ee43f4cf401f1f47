#include "app/opc/node_id_text.hpp"
#include "app/opc/opc_errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace varnolo {
namespace {

TEST(NodeIdText, LongFormRewrittenForReading) {
  const std::pair<std::string, std::string> cases[] = {
      {"NodeId(Identifier='PV', NamespaceIndex=2, NodeIdType=<NodeIdType.String: 3>)", "ns=2;s=PV"},
      {"NodeId(Identifier=5, NamespaceIndex=2, NodeIdType=<NodeIdType.FourByte: 1>)", "ns=2;i=5"},
      {"NodeId(Identifier=1234, NamespaceIndex=17)", "ns=17;i=1234"},
      // The quoted kind wins wherever it stands.
      {"NodeId(Identifier=7, Identifier='Kp', NamespaceIndex=3)", "ns=3;s=Kp"},
      // A quoted identifier may hold anything but a quote, a line break included.
      {"NodeId(Identifier='a b\nc', NamespaceIndex=4)", "ns=4;s=a b\nc"},
      // The first identifier that has a namespace index after it on its line.
      {"NodeId(Identifier='x'\nIdentifier='y' NamespaceIndex=5)", "ns=5;s=y"},
      {"NodeId(Identifier='x'\nNamespaceIndex=5)", "NodeId(Identifier='x'\nNamespaceIndex=5)"},
      {"NodeId(Identifier='', NamespaceIndex=2)", "NodeId(Identifier='', NamespaceIndex=2)"},
      {"NodeId(Identifier='', Identifier=9 NamespaceIndex=2)", "ns=2;i=9"},
      // The namespace index before the identifier matches neither: the text stays as it is.
      {"NodeId(NamespaceIndex=2, Identifier='PV')", "NodeId(NamespaceIndex=2, Identifier='PV')"},
      {"NodeId(Identifier=abc, NamespaceIndex=2)", "NodeId(Identifier=abc, NamespaceIndex=2)"},
      {"NodeId(Identifier='PV', NamespaceIndex=)", "NodeId(Identifier='PV', NamespaceIndex=)"},
      {"NodeId(", "NodeId("},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(rewrite_long_form(typed), expected) << typed;
}

TEST(NodeIdText, LongInputIsScannedWithoutBlowingUp) {
  // Many identifiers without a namespace index on their line: a naive search would go quadratic, a
  // recursive pattern matcher would run out of stack.
  std::string quoted = "NodeId(";
  std::string numeric = "NodeId(";
  for (int i = 0; i < 200000; ++i) {
    quoted += "Identifier='a' ";
    numeric += "Identifier=1 ";
  }
  quoted += "\nNamespaceIndex=2";
  numeric += "\nNamespaceIndex=2 Identifier='z' NamespaceIndex=3";
  EXPECT_EQ(rewrite_long_form(quoted), quoted);
  EXPECT_EQ(rewrite_long_form(numeric), "ns=3;s=z");
}

TEST(NodeIdText, BrowsedLongFormsBecomeStandardText) {
  EXPECT_EQ(browse_node_id_text("ns=2;i=5", 2, false, "5"), "ns=2;i=5");
  EXPECT_EQ(browse_node_id_text("i=85", 0, false, "85"), "i=85");
  EXPECT_EQ(browse_node_id_text("NodeId(...)", 0, false, "85"), "ns=0;i=85");
  EXPECT_EQ(browse_node_id_text("NodeId(...)", 2, true, "PIC001.PV"), "ns=2;s=PIC001.PV");
  EXPECT_TRUE(is_long_form("NodeId(Identifier=1)"));
  EXPECT_FALSE(is_long_form(" NodeId("));
}

TEST(NodeIdText, TextsToNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> numbers[] = {
      {"12.5", 12.5},
      {" 12.5\n", 12.5},
      {"-3", -3.0},
      {"+.5", 0.5},
      {"1e3", 1000.0},
      {"7.", 7.0},
      {"INF", inf},
      {"-Infinity", -inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000001",
       0.0},
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(text_to_double(text), value) << text;
  EXPECT_TRUE(std::isnan(text_to_double("nan")));

  for (const char* text : {"", " ", "abc", "12.5 V", "0x10", "1e", "--1", "+", ".", "1,5", "infinite", "1e+"})
    EXPECT_THROW(text_to_double(text), OpcConversionError) << text;
}

}  // namespace
}  // namespace varnolo
