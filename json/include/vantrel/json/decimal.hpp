#pragma once

// The one decimal number grammar of the module: JSON documents, option texts such as
// "periodic:7.5" and text feature columns all read their numbers here, correctly rounded and
// whatever the process locale is (the C library's conversion would read "0.5" differently under a
// comma-decimal locale).
//
// The grammar: an optional sign; then digits with an optional fraction, at least one digit in all
// ("5", "5.", ".5", "5.25"), and an optional exponent ("e" or "E", an optional sign, at least one
// digit); or, after the optional sign, "inf", "infinity" or "nan" in any letter case. The numbers
// of JSON are the strict subset that its reader scans (no "+", no leading zeros, digits on both
// sides of a point, no inf or nan).
//
// Header-only, so that engine code that does not otherwise use the JSON layer can read numbers too.

#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace vantrel::json {

namespace detail {

inline bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

inline bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Whether unsigned digits-form text whose conversion was out of range is too large (rather than too
// small, which reads as zero): the decimal exponent of its first significant digit decides.
inline bool magnitude_overflows(std::string_view text) {
  std::size_t i = 0;
  long long integer_digits = 0;
  long long first_significant = -1;  // index among all mantissa digits
  long long digit_index = 0;
  bool in_fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction) ++integer_digits;
    if (first_significant < 0 && text[i] != '0') first_significant = digit_index;
    ++digit_index;
  }
  if (first_significant < 0) return false;
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      negative = text[i] == '-';
      ++i;
    }
    for (; i < text.size(); ++i) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - first_significant + exponent > 0;
}

}  // namespace detail

// The value of digits-form text known to match the grammar (an optional sign, no inf or nan): the
// nearest F; a magnitude too large for F is an infinity, one too small zero, both with the sign.
template <class F>
F decode_decimal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  F value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = detail::magnitude_overflows(text) ? std::numeric_limits<F>::infinity() : F(0);
  }
  return negative ? -value : value;
}

// The value of `text` when the whole text is a literal of the grammar, else nothing.
inline std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (detail::equals_ignoring_case(body, "inf") || detail::equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (detail::equals_ignoring_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && detail::decimal_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && detail::decimal_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && detail::decimal_digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  return decode_decimal<double>(text);
}

}  // namespace vantrel::json
