/*
 * Rewrites node ids spelled as "NodeId(...)" into the "ns=...;s=..." or "ns=...;i=..." notation,
 * and parses decimal text into a double. rewrite_long_form builds one NamespaceFinder over the
 * text and passes it to the quoted matcher, then to the numeric one; each pairs an identifier with
 * the namespace index behind it and joins them in standard_text. A text that matches neither comes
 * back as it was, without an error. text_to_double is independent of this and rejects bad input
 * with an exception.
 */
#include "app/opc/node_id_text.hpp"

#include "app/opc/opc_errors.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varnolo {

namespace {

constexpr std::string_view identifier_key = "Identifier=";
constexpr std::string_view namespace_key = "NamespaceIndex=";
constexpr std::size_t none = std::string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

// For every position, the first "NamespaceIndex=<digit>" that starts there or later on the same line.
// One backward pass, so that each candidate identifier is checked in constant time.
class NamespaceFinder {
 public:
  // The table has one entry more than the text, so that a lookup just past the last character is
  // valid; that entry stays `none`.
  explicit NamespaceFinder(std::string_view text) : _text(text), _next(text.size() + 1, none) {
    std::size_t next = none;
    for (std::size_t i = text.size(); i-- > 0;) {
      // A line break forgets the key found below it, so an identifier never pairs with an index on
      // a later line.
      if (text[i] == '\n')
        next = none;
      else if (text.substr(i, namespace_key.size()) == namespace_key && is_digit(at(i + namespace_key.size())))
        next = i;
      // In "Identifier=5, NamespaceIndex=2" the key starts at 14: entries 0 to 14 hold 14, later
      // ones `none`. A lookup from 12, behind the 5, gives 14, and the digits begin at 14 + 15 =
      // 29.
      _next[i] = next;
    }
  }

  // The digits of the namespace index that follows `from` on its line, if any.
  std::optional<std::string_view> after(std::size_t from) const {
    const std::size_t key = _next[std::min(from, _text.size())];
    if (key == none) return std::nullopt;
    const std::size_t begin = key + namespace_key.size();
    return _text.substr(begin, digits_end(_text, begin) - begin);
  }

 private:
  // A key at the very end of the text has no character behind it; '\0' is no digit, so such a key
  // does not count.
  char at(std::size_t i) const { return i < _text.size() ? _text[i] : '\0'; }
  // Only a view: the text must outlive the finder and the digits that `after` returns.
  std::string_view _text;
  std::vector<std::size_t> _next;
};

std::string standard_text(std::string_view namespace_index, std::string_view kind, std::string_view identifier) {
  std::string result = "ns=";
  result.append(namespace_index).append(kind).append(identifier);
  return result;
}

// Identifier='(text)' ... NamespaceIndex=(digits): the first match anywhere.
std::optional<std::string> quoted_identifier(std::string_view text, const NamespaceFinder& namespaces) {
  const std::string_view key = "Identifier='";
  for (std::size_t at = text.find(key); at != none; at = text.find(key, at + 1)) {
    const std::size_t begin = at + key.size();
    // The identifier may run over line breaks; only the stretch from its closing quote to the
    // namespace index must stay on one line.
    const std::size_t end = text.find('\'', begin);
    if (end == none) return std::nullopt;  // no closing quote here, so none for any later key either
    if (end == begin) continue;            // an empty identifier does not count
    if (const auto index = namespaces.after(end + 1))
      return standard_text(*index, ";s=", text.substr(begin, end - begin));
  }
  return std::nullopt;
}

// Identifier=(digits) ... NamespaceIndex=(digits): the first match anywhere.
std::optional<std::string> numeric_identifier(std::string_view text, const NamespaceFinder& namespaces) {
  for (std::size_t at = text.find(identifier_key); at != none; at = text.find(identifier_key, at + 1)) {
    const std::size_t begin = at + identifier_key.size();
    const std::size_t end = digits_end(text, begin);
    if (end == begin) continue;
    if (const auto index = namespaces.after(end)) return standard_text(*index, ";i=", text.substr(begin, end - begin));
  }
  return std::nullopt;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Roughly the power of ten of a decimal number too large or too small for a double: positive for an
// overflow, negative for an underflow. Saturates, so a wild exponent cannot overflow an integer.
long long decimal_magnitude(std::string_view number) {
  // Expects text that from_chars has accepted in full, so the exponent holds only digits after its
  // sign.
  const std::size_t exponent_at = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponent_at);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  long long magnitude = 0;
  // Counted from the first nonzero digit to the point: "1e400" gives 1 + 400 = 401, "0.001e-400"
  // gives -3 - 400 = -403. A mantissa of zeros only leaves 0 here.
  if (first != none)
    magnitude = first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point);
  if (exponent_at != none) {
    std::string_view exponent = number.substr(exponent_at + 1);
    const bool negative = exponent.starts_with('-');
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.remove_prefix(1);
    long long value = 0;
    // Capped after each digit, so value * 10 stays near ten billion at most, well within long
    // long.
    for (const char c : exponent) value = std::min(value * 10 + (c - '0'), 1'000'000'000LL);
    magnitude += negative ? -value : value;
  }
  return magnitude;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool is_long_form(std::string_view node_id) { return node_id.starts_with(long_form_prefix); }

std::string long_form_node_id_text(std::uint32_t namespace_index, bool text_identifier, std::string_view identifier) {
  return standard_text(std::to_string(namespace_index), text_identifier ? ";s=" : ";i=", identifier);
}

std::string browse_node_id_text(std::string_view rendered, std::uint32_t namespace_index, bool text_identifier,
                                std::string_view identifier) {
  if (is_long_form(rendered)) return long_form_node_id_text(namespace_index, text_identifier, identifier);
  return std::string(rendered);
}

std::string rewrite_long_form(std::string_view node_id) {
  const NamespaceFinder namespaces(node_id);
  if (auto text = quoted_identifier(node_id, namespaces)) return *text;
  if (auto number = numeric_identifier(node_id, namespaces)) return *number;
  return std::string(node_id);
}

double text_to_double(std::string_view text) {
  const std::string_view original = text;
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);

  // The sign is taken off by hand because from_chars accepts no leading plus. Only one is removed,
  // so "+-5" fails the digit check below.
  double sign = 1.0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') sign = -1.0;
    text.remove_prefix(1);
  }
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Only digits, one point and an exponent: from_chars alone would also take "inf" spellings and hex.
  const bool plain = !text.empty() && (is_digit(text.front()) || text.front() == '.');
  double value = 0.0;
  // from_chars stops at the first character that does not fit, so `end` must reach the end of the
  // text: "12abc" and "1.5e" are refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!plain || error == std::errc::invalid_argument || end != text.data() + text.size())
    throw OpcConversionError("could not convert string to float: '" + std::string(original) + "'");
  // The same error code stands for too large and too small, and `value` is left untouched, so the
  // magnitude decides: "-1e400" becomes minus infinity, "1e-400" becomes 0.0.
  if (error == std::errc::result_out_of_range)
    return sign * (decimal_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0);
  return sign * value;
}

}  // namespace varnolo
