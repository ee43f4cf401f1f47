#include "app/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace varnolo {

namespace {

// Texts for the values that have no digits; nullptr for a finite value.
const char* non_finite_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return nullptr;
}

}  // namespace

std::string number_text(double value) {
  if (const char* text = non_finite_text(value)) return text;

  // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) throw std::runtime_error("number_text: conversion failed");
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));

  const std::size_t e_pos = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e_pos);
  const int exponent = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());

  std::string sign;
  if (!mantissa.empty() && mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  // The value is 0.<digits> x 10^point.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());

  if (value != 0.0 && (point < -3 || point > 16)) {
    std::string text = sign + digits.substr(0, 1);
    if (count > 1) text += "." + digits.substr(1);
    text += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) text += '0';
    text += std::to_string(magnitude);
    return text;
  }

  std::string text = sign;
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

std::string fixed_text(double value, int decimals) {
  if (const char* text = non_finite_text(value)) return text;
  if (decimals < 0) throw std::invalid_argument("fixed_text: negative number of decimals");

  // to_chars with a precision is exact (as printf in the "C" locale), so ties on the exact binary
  // value go to the even digit. 1e308 with 20 decimals needs about 330 characters.
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) throw std::invalid_argument("fixed_text: too many decimals");
  return std::string(buffer, end);
}

}  // namespace varnolo
