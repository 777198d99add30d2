#include <cmath>
#include <string>

#include "../unicode_space.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/geo_core/cell_ids.hpp"

namespace vantrel::geo_core {

namespace {

int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v;
}

// One leading "+" may come first; then at least one digit of the base, and the value fits 64 bits.
bool parse_cell_id_digits(std::string_view digits, unsigned base, std::uint64_t& out) {
  if (digits == "+" || digits == "-") return false;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return false;
    if (__builtin_mul_overflow(value, std::uint64_t{base}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(d), &value)) {
      return false;
    }
  }
  out = value;
  return true;
}

bool all_decimal_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct IdTexts {
  const char* empty;
  const char* negative;
  const char* unreadable;
};

std::uint64_t normalize_id_text(std::string_view raw, CellSystem system, const IdTexts& texts) {
  const std::string_view text = text::trim_unicode_space(raw);
  if (text.empty()) core::throw_invalid_input(texts.empty);
  if (text.front() == '-') core::throw_invalid_input(texts.negative);
  std::string_view digits = text;
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  } else if (system == CellSystem::H3 && !all_decimal_digits(text)) {
    base = 16;
  }
  std::uint64_t value = 0;
  if (!parse_cell_id_digits(digits, base, value)) core::throw_invalid_input(texts.unreadable);
  return value;
}

std::uint8_t normalize_range(std::uint64_t value, std::string_view field, std::uint8_t max) {
  if (value > max) {
    core::throw_invalid_input(std::string(field) + " must be between 0 and " + std::to_string(max));
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint64_t h3_normalize_id_text_impl(std::string_view text) {
  static constexpr IdTexts texts{"H3 IDs must not be empty", "H3 IDs must be non-negative",
                                 "H3 IDs must be decimal or hexadecimal integer strings"};
  return normalize_id_text(text, CellSystem::H3, texts);
}

std::uint64_t s2_normalize_id_text_impl(std::string_view text) {
  static constexpr IdTexts texts{"S2 IDs must not be empty", "S2 IDs must be non-negative",
                                 "S2 IDs must be decimal or 0x-prefixed integer strings"};
  return normalize_id_text(text, CellSystem::S2, texts);
}

std::uint8_t h3_normalize_resolution(std::uint64_t value, std::string_view field) {
  return normalize_range(value, field, kMaxH3Resolution);
}

std::uint8_t s2_normalize_level(std::uint64_t value, std::string_view field) {
  return normalize_range(value, field, kMaxS2Level);
}

double geo_normalize_coordinate(double value, std::string_view field) {
  if (!std::isfinite(value)) core::throw_invalid_input(std::string(field) + " must be a finite coordinate");
  return value;
}

void geo_validate_equal_row_count(std::string_view name, std::uint64_t actual, std::uint64_t expected) {
  if (actual != expected) {
    core::throw_invalid_input("coordinate feature '" + std::string(name) + "' has " + std::to_string(actual) +
                              " rows, expected " + std::to_string(expected));
  }
}

}  // namespace vantrel::geo_core
