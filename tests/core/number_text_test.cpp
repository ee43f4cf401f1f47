/*
 * Tests the conversion of doubles to text in two forms. The shortest form has to read back to the
 * same bits, which is checked on chosen values and on random bit patterns, while the fixed form
 * has to round the stored binary value correctly to a given number of decimals.
 */
#include "app/core/number_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace varnolo {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(NumberText, ShortestRoundTripForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // Exponents appear below 0.0001 and from 1e16 upwards. Whole numbers in between keep a trailing
  // ".0", and NaN loses its sign while zero and infinity keep theirs.
  const NumberCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {-2.75, "-2.75"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {-1.5e-05, "-1.5e-05"},
      {1e-300, "1e-300"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345e+20, "1.2345e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.789, "123456.789"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(NumberText, ReadsBackBitForBit) {
  std::mt19937_64 bits(12345);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const auto word = bits();
    static_assert(sizeof value == sizeof word);
    // Copying random bits reaches all magnitudes, including very small ones, which drawing from a
    // numeric range would hardly do.
    std::memcpy(&value, &word, sizeof value);
    // Infinities and NaN are left out, as a NaN need not return with the same bits.
    if (!std::isfinite(value)) continue;
    const std::string text = number_text(value);
    double back = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc{}) << text;
    // The whole text must be consumed, so trailing characters count as a failure.
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

struct FixedCase {
  double value;
  int decimals;
  const char* text;
};

TEST(NumberText, FixedIsCorrectlyRounded) {
  const FixedCase cases[] = {
      {0.25, 1, "0.2"},  // exact tie goes to even
      {0.35, 1, "0.3"},  // 0.35 is stored just below the tie
      {0.75, 1, "0.8"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {1.005, 2, "1.00"},  // stored as 1.00499999...
      {12.0, 6, "12.000000"},
      {-0.04, 1, "-0.0"},
      {1234.5678, 3, "1234.568"},
      {1e20, 2, "100000000000000000000.00"},
      {std::nan(""), 3, "nan"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.text;
}

}  // namespace
}  // namespace varnolo
