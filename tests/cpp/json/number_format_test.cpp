// Number text: layout of doubles and floats, and exact round trips through the reader.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/json/json.hpp"

namespace {

namespace js = vantrel::json;

struct DoubleCase {
  double value;
  const char* text;
};

TEST(NumberFormat, DoubleLayout) {
  const std::vector<DoubleCase> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {1500.0, "1500.0"},
      {12.34, "12.34"},
      {0.07, "0.07"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {1e-8, "1e-8"},
      {1e15, "1000000000000000.0"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789.0, "123456789.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js::format_double(c.value), c.text);
  }
}

struct FloatCase {
  float value;
  const char* text;
};

TEST(NumberFormat, FloatLayoutUsesSinglePrecisionDigitsAndRange) {
  const std::vector<FloatCase> cases = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {1.1f, "1.1"},
      {0.3f, "0.3"},
      {16777216.0f, "16777216.0"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js::format_float(c.value), c.text);
  }
  // The same value as a double needs more digits.
  EXPECT_EQ(js::format_double(static_cast<double>(1.1f)), "1.100000023841858");
}

template <class F, class Bits>
F from_bits(Bits bits) {
  F value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(NumberFormat, EveryFiniteValueReadsBackBitForBit) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const double d = from_bits<double>(random());
    if (!std::isfinite(d)) continue;
    const std::string text = js::format_double(d);
    js::Reader r(text);
    const double back = r.read_f64();
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    r.finish();

    const float f = from_bits<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(f)) continue;
    const std::string ftext = js::format_float(f);
    js::Reader fr(ftext);
    const float fback = fr.read_f32();
    ASSERT_EQ(std::memcmp(&fback, &f, sizeof f), 0) << ftext;
  }
}

TEST(NumberFormat, IntegersAreExact) {
  std::string out;
  js::append_integer(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  js::append_integer(out, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808");
}

}  // namespace
