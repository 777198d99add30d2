// The decimal grammar and the UTF-8 decoder every text of the module is read with.

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/json/decimal.hpp"
#include "vantrel/json/utf8.hpp"

namespace {

namespace js = vantrel::json;

TEST(DecimalGrammar, AcceptedAndRefusedTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"7", 7.0},         {"+7", 7.0},           {"-7.25", -7.25},  {"5.", 5.0},
      {".5", 0.5},        {"007", 7.0},          {"1e2", 100.0},    {"1E-3", 0.001},
      {"2.5e+1", 25.0},   {"1e400", inf},        {"-1e400", -inf},  {"4e-324", 5e-324},
      {"Infinity", inf},  {"-INF", -inf},        {"", std::nullopt}, {"+", std::nullopt},
      {".", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"infin", std::nullopt},
      {"nan(1)", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> value = js::parse_decimal(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
  EXPECT_TRUE(std::isnan(*js::parse_decimal("NaN")));
  EXPECT_TRUE(std::signbit(*js::parse_decimal("-0.0")));
  EXPECT_TRUE(std::signbit(*js::parse_decimal("-1e-400")) && *js::parse_decimal("-1e-400") == 0.0);
}

TEST(DecimalGrammar, CorrectlyRoundedWhateverTheLocale) {
  // Under a comma-decimal locale where one is installed (the C conversion would stop at the point).
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
  }
  EXPECT_EQ(js::parse_decimal("0.5"), 0.5);
  EXPECT_EQ(js::parse_decimal("0.1"), 0.1);
  EXPECT_EQ(js::parse_decimal("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(js::decode_decimal<float>("0.1"), 0.1f);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Utf8Decoder, CodePointsAndBytesThatStandForThemselves) {
  const struct {
    std::string text;
    std::vector<char32_t> code_points;
    bool valid;
  } cases[] = {
      {"a\xC3\xA9", {U'a', 0xE9}, true},
      {"\xE2\x80\x8B\xF0\x9F\x98\x80", {0x200B, 0x1F600}, true},
      {"\xC2\x20", {0xC2, 0x20}, false},              // a lead byte without its continuation
      {"\xC0\xA0", {0xC0, 0xA0}, false},              // overlong
      {"\xED\xA0\x80", {0xED, 0xA0, 0x80}, false},    // a surrogate
      {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {"\xE2\x80", {0xE2, 0x80}, false},              // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char32_t> decoded;
    for (std::size_t i = 0; i < c.text.size();) decoded.push_back(js::next_code_point(c.text, i));
    EXPECT_EQ(decoded, c.code_points);
    EXPECT_EQ(js::valid_utf8(c.text), c.valid);
  }
  std::string encoded;
  for (char32_t cp : {char32_t{0x24}, char32_t{0xA2}, char32_t{0x20AC}, char32_t{0x10348}}) js::append_utf8(encoded, cp);
  EXPECT_EQ(encoded, "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88");
}

}  // namespace
