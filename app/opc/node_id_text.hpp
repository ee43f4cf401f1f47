#pragma once

// Node id texts as they pass between the OPC UA client and its callers, besides the standard
// notation that the stack renders and parses ("ns=2;s=PV", "i=85"): the long form that starts with
// "NodeId(", and the conversion of texts read from a node into numbers.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnolo {

inline constexpr std::string_view long_form_prefix = "NodeId(";

bool is_long_form(std::string_view node_id);

// The text of a node id that the stack writes in its long form: "ns=" and the namespace index, then
// ";s=" and the identifier for a text identifier, or ";i=" and the identifier's text for any other
// (the namespace part is written for namespace 0 too).
std::string long_form_node_id_text(std::uint32_t namespace_index, bool text_identifier, std::string_view identifier);

// The node id text of a browsed node: the stack's `rendered` text, or the rule above when that text is
// in the long form.
std::string browse_node_id_text(std::string_view rendered, std::uint32_t namespace_index, bool text_identifier,
                                std::string_view identifier);

// The standard notation of a node id typed in the long form: a quoted identifier
// (Identifier='PV' ... NamespaceIndex=2) gives "ns=2;s=PV", a numeric one (Identifier=5 ...
// NamespaceIndex=2) "ns=2;i=5"; the quoted kind wins; the namespace index must follow the identifier
// on the same line. Any other text comes back unchanged. Linear in the length of the text.
std::string rewrite_long_form(std::string_view node_id);

// A number read as text: optional blanks around an optional sign and a decimal number (with an
// optional exponent), "inf", "infinity" or "nan" in any letter case. Throws OpcConversionError for a
// text that holds no number.
double text_to_double(std::string_view text);

}  // namespace varnolo
